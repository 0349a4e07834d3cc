// Reads and writes INI files with the semantics of the Windows profile-string
// functions, for the settings files shared with the suite's other programs
// (`Narvos2000.ini`, `vproc.ini`, `Narvosrec.ini`, driver files, ...).
//
// File format and rules:
// - On disk the file is in the Windows ANSI code page 1252; in memory every
//   text is UTF-8 (characters CP1252 lacks are written as '?'). A UTF-8
//   byte-order mark at the start of the file is skipped when reading and
//   kept when writing; every other byte is CP1252. Lines end in
//   CR LF or LF when read. A write gives the whole file one line ending, the
//   one most of its lines had (LF when more lines end in LF than in CR LF,
//   else CR LF; a new file CR LF): the lines it adds or rewrites end so, and
//   every other line keeps its bytes, and its ending when that was the
//   file's.
// - "[name]" starts a section (the name is what lies between '[' and the
//   first ']', blanks trimmed). "key=value" lines belong to the section above
//   them; key and value are trimmed of blanks (spaces and tabs), and a value
//   enclosed in one pair of matching quotes ('...' or "...") loses them.
//   A line inside a section with no '=' is a key without a value: it is
//   listed among the keys, and reading it gives the caller's default. Blank
//   lines and lines starting with ';' are comments and never keys. Lines
//   before the first section are kept but belong to no section.
// - Section and key names compare without regard to case (ASCII letters only,
//   the folding rule of values.h). The first section with a name is the
//   section: a later section of the same name is never read. Within it the
//   first line with a key wins.
// - A missing file, section or key gives the caller's default; a key with
//   nothing after '=' gives the empty text.
// - File names are resolved without regard to case (paths::ResolvePathNoCase),
//   so "narvos2000.ini" finds `Narvos2000.ini`.
// - A write reads the file, changes what it was asked to and replaces the file
//   through a temporary file and a rename (paths::AtomicFileWriter): an existing
//   key's line is rewritten as "key=value" (the key keeps its spelling on
//   disk), a new key goes after the last key line of its section (right after
//   the header when the section has none), a new section goes at the end of
//   the file after a blank line, a missing file is created. Every other line,
//   comments included, is kept as it was (its line ending as said above).
// - A file whose owner lacks write permission (mode without 0200) is
//   read-only, as a file with the read-only attribute is to the profile
//   functions: every write that would change it fails with
//   std::errc::permission_denied and leaves it as it was, whoever runs it.
// - A file named `Narvos2000.ini` (any case) may hold a database password
//   (`PwdID`): every write gives it mode 0600 (owner read/write only), when it
//   is created and when it is replaced. WriteOptions::owner_only does the same
//   for any other file. Other files keep the mode they had (a new one gets
//   0644 less the umask).
// - WriteOptions::only_into makes a write go into the file its caller read
//   and no other: a file that is gone is not created, and one that another
//   file has replaced (a new inode at the name) is left alone.
// - A file of more than kMaxFileSize bytes is refused unread, as a file that
//   cannot be read: every key gives its default and every write fails, with
//   the cause (paths::ReadRefusal::kTooLarge; IniSnapshot::Cause names the
//   file and its size).
// - Nothing is cached: every call reads the file afresh, but for IniSnapshot,
//   which reads it once and answers from what it read. Files are not locked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace narvos::ini {

// The buffer sizes below count characters, as the ANSI profile functions do
// (one byte per character in CP1252); the returned text is UTF-8.
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// The most bytes a settings file is read with. No real one comes near it
// (the largest, a PBX driver, holds a few kilobytes): a file beyond it, one
// padded or sparse by mistake, is refused before a byte of it is read.
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 20;
// Why `file`, of `size` bytes, is not read as a settings file, as the user
// reads it: its size and the bound, then its full path.
std::string TooLargeCause(const std::filesystem::path& file, uint64_t size);

// --- The faithful interface (GetPrivateProfileString/WritePrivateProfileString) ---

// Reads as GetPrivateProfileString does with a buffer of `size` characters.
// `buffer` receives what the Windows function places in its buffer, NULs
// included (never the untouched rest of the buffer); the result is the count
// of characters the function returns. Callers keep Utf8Left(*buffer, result),
// as the programs take "the first n characters of the buffer".
//
// - section and key given: the value (or `default_value` when the file,
//   section or key is missing) followed by one NUL. A value longer than
//   size - 1 characters is cut to size - 1 and the result is size - 1.
// - key not given (std::nullopt): the names of the section's keys, each
//   followed by a NUL, and one more NUL at the end; the result counts every
//   character but that last NUL (names "A" and "BC" in a buffer of 6 or more
//   give "A\0BC\0\0" and the result 5). The keys are those of the first
//   section of that name, one per key line in file order (a key written on
//   two lines is listed twice). A missing file or section, or a section
//   without keys, gives `default_value` as for a value (so a sentinel default
//   holds no NUL, and an empty default gives one NUL and the result 0).
// - section not given: the same for the names of the sections, each name
//   once, in file order.
// - A list that does not fit: the names are copied while they fit, the last
//   one cut, and the buffer ends in two NULs at its last two places; the
//   result is size - 2. The first (size - 2) characters then hold, separated by
//   NULs, exactly the names that fit completely together with their NUL, and
//   the cut name after the last such NUL. Example: "Alfa", "Beta", size 8 ->
//   "Alfa\0B\0\0", result 6; the first 6 characters hold one NUL, one name.
// - size 0: nothing is copied, result 0. Size 1: one NUL, result 0.
std::size_t GetProfileString(std::optional<std::string_view> section,
                             std::optional<std::string_view> key, std::string_view default_value,
                             std::string* buffer, std::size_t size,
                             const std::filesystem::path& file);

// Writes as WritePrivateProfileString does: with a value, sets the key
// (creating the file and section as needed); without a value (std::nullopt),
// deletes every line of the key in the section; without a key, deletes the
// section (every section of that name) with all its lines. Deleting what does
// not exist succeeds and leaves the file untouched (a missing file is not
// created). Without a section, nothing is done and the result is false.
// True on success; `ec` (when given) receives the cause of a failure.
struct WriteOptions {
  bool owner_only = false;  // give the file mode 0600 (always so for Narvos2000.ini)
  // Set: the file the caller read (paths::IdentityOf), the only one the write
  // may replace. When the name leads to no file the write fails with the
  // cause (ENOENT: gone) and creates nothing; when it leads to another file
  // it fails with paths::WriteRefusal::kReplaced. Checked before the file is
  // read and again right before the replacement is renamed in.
  std::optional<paths::FileIdentity> only_into = std::nullopt;
};
bool WriteProfileString(std::optional<std::string_view> section,
                        std::optional<std::string_view> key,
                        std::optional<std::string_view> value, const std::filesystem::path& file,
                        const WriteOptions& options = {}, std::error_code* ec = nullptr);

// Why `file` (its name found without regard to case) cannot be read: the
// cause when it exists but cannot be opened or read (no right to read it, a
// folder of that name, an input error); empty when it reads, and when it does
// not exist. The profile functions read such a file as a missing one, every
// key giving its default: a program that must tell the two apart asks here.
std::error_code ReadError(const std::filesystem::path& file);

// True when `file`'s name is `Narvos2000.ini` in any case: the settings file
// that may hold a password.
bool IsPasswordFile(const std::filesystem::path& file);

// One change of a batch: a key set (key and value), a key deleted (key, no
// value) or a section deleted (no key), as one WriteProfileString call.
struct Change {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;

  static Change Set(std::string_view section, std::string_view key, std::string_view value);
  static Change DeleteKey(std::string_view section, std::string_view key);
  static Change DeleteSection(std::string_view section);
  bool operator==(const Change&) const = default;
};

// Applies `changes` in order, each as WriteProfileString would, and replaces
// the file once at the end: readers see the file before or after the whole
// batch, never in between. When the changes change nothing (deletions of
// what does not exist, or no changes) the file is left untouched and a
// missing file is not created. On failure nothing is written and the file is
// as it was; `ec` receives the cause and `concerns` what it concerns: the
// file, or its folder when the replacement could not be created beside the
// file (a folder its user may not write).
bool WriteProfileStrings(const std::filesystem::path& file, std::span<const Change> changes,
                         const WriteOptions& options = {}, std::error_code* ec = nullptr,
                         std::filesystem::path* concerns = nullptr);

// What WriteProfileStrings would write, without writing it: the bytes the
// file (its name found without regard to case) holds after `changes`, in
// `bytes`, and in `mode` the mode the write would give it (0600 for
// `Narvos2000.ini` or WriteOptions::owner_only, else paths::kKeepMode).
// False when the changes change nothing (`bytes` is then empty) and when the
// file cannot be read or is read-only (`ec` says why), as the write would
// fail. For a program that writes the file through a step of its own.
bool RenderProfileStrings(const std::filesystem::path& file, std::span<const Change> changes,
                          std::string* bytes, mode_t* mode, const WriteOptions& options = {},
                          std::error_code* ec = nullptr);

// How a file's text is kept on disk.
enum class Encoding {
  // The suite's shared settings files, as said above: CP1252, a new file's
  // lines ending in CR LF.
  kCp1252,
  // A file other programs of this system read byte for byte, as unixODBC
  // reads odbc.ini and odbcinst.ini: its bytes stay as they stand (a UTF-8
  // file stays UTF-8), what is written goes as given (UTF-8), and a new
  // file's lines end in LF.
  kBytes,
};

// The bytes of a file that holds `bytes` once `changes` are applied in order,
// each as WriteProfileString would apply it, the file kept as `encoding`
// says; nullopt when the changes change nothing. Nothing is read or written:
// for a program that writes the file through a step of its own.
std::optional<std::string> EditProfileBytes(std::string_view bytes, std::span<const Change> changes,
                                            Encoding encoding);

// --- A file read once -----------------------------------------------------------

// A settings file read once: its bytes and what they say, from one read, so
// that a program that takes several keys of a file (and perhaps a copy of
// it) reads it once, and takes them all from the same content. Each member
// answers as the profile-string call of the same name would have answered
// at the moment of the read. Copies share what was read.
class IniSnapshot {
 public:
  // Reads `file`, its name found without regard to case, its links
  // followed (paths::ReadFile, at most kMaxFileSize bytes). A file that
  // cannot be read reads as a missing one: every key gives its default.
  static IniSnapshot Load(const std::filesystem::path& file);

  // The file's name as found.
  const std::filesystem::path& path() const;
  // Why the file could not be read: empty when it was read, and when there
  // is none (missing() then says so).
  std::error_code error() const;
  bool missing() const;
  // Why it could not be read as the user reads it: the cause, the file's
  // full path, the system's own text; for a file too large its size and
  // the bound. Empty when it was read or is missing.
  std::string Cause() const;
  // The file's bytes as on disk (empty when it was not read), and what the
  // read saw of it: its size, whether its name was a symbolic link, the file.
  const std::string& bytes() const;
  const paths::ReadInfo& info() const;

  // As GetProfileString on the file (see above).
  std::size_t GetProfileString(std::optional<std::string_view> section,
                               std::optional<std::string_view> key,
                               std::string_view default_value, std::string* buffer,
                               std::size_t size) const;
  // As the members of IniFile below.
  std::string Read(std::string_view section, std::string_view key,
                   std::string_view default_value, std::size_t buffer_size = kNoLimit) const;
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<std::string> Sections() const;
  bool HasSection(std::string_view section) const;

  struct State;

 private:
  explicit IniSnapshot(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// --- The convenient interface -------------------------------------------------

// One INI file. Each member is one profile-string call on the file.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path, WriteOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // The value, or `default_value` when the file, section or key is missing;
  // cut to `buffer_size` - 1 characters as a read into that buffer would be.
  std::string Read(std::string_view section, std::string_view key,
                   std::string_view default_value, std::size_t buffer_size = kNoLimit) const;
  // The value, or nullopt when the file, section or key is missing (or the key
  // has no '=').
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The key names of a section, one per key line in file order (empty when
  // the file or section is missing), and the section names in file order
  // (each name once).
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<std::string> Sections() const;
  bool HasSection(std::string_view section) const;

  // Rewrites only the key's line; every other line of the file is kept.
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::error_code* ec = nullptr) const;
  bool DeleteKey(std::string_view section, std::string_view key,
                 std::error_code* ec = nullptr) const;
  bool DeleteSection(std::string_view section, std::error_code* ec = nullptr) const;
  // Several changes in one replacement of the file (WriteProfileStrings);
  // with `only_into`, into that file only (WriteOptions::only_into).
  bool Apply(std::span<const Change> changes, std::error_code* ec = nullptr,
             std::filesystem::path* concerns = nullptr,
             std::optional<paths::FileIdentity> only_into = std::nullopt) const;
  // The file the name leads to now (found without regard to case), by its
  // identity; nullopt, and `ec` set, when there is none.
  std::optional<paths::FileIdentity> Identity(std::error_code* ec = nullptr) const;

 private:
  std::filesystem::path path_;
  WriteOptions options_;
};

}  // namespace narvos::ini

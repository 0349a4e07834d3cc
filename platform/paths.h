// Folders and file names, one way for every program.
//
// The program folder is $NARVOS_HOME when that is set and not empty, else the
// folder of the running executable. File names found in settings and data mix
// letter cases ("narvos2000.ini" for `Narvos2000.ini`); on Linux they are
// resolved through ResolveNoCase/ResolvePathNoCase, the one case-insensitive
// resolver of the system (ASCII letters only, the folding rule of values.h).
// Directory listings are sorted by name without regard to case.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace narvos::paths {

// $NARVOS_HOME when set and not empty, else the folder of /proc/self/exe.
// Read afresh at every call.
std::filesystem::path ProgramFolder();
// The folder of the running executable (/proc/self/exe), whatever NARVOS_HOME says.
std::filesystem::path ExecutableFolder();

// Looks in `dir` for an entry named `name` ignoring ASCII case. An entry whose
// name matches exactly wins; otherwise the first case-insensitive match in
// byte order of the names. Returns dir / name (the name as given) when no entry
// matches or the folder cannot be listed.
std::filesystem::path ResolveNoCase(const std::filesystem::path& dir, std::string_view name);

// Resolves every component of `path` with ResolveNoCase, from the first
// component on. Components that match nothing are kept as given, and so is
// everything after them; so a path that matches nothing comes back as given,
// and a new file's path in an existing folder spelt in another case comes back
// with that folder's real spelling. "." and ".." components are kept.
std::filesystem::path ResolvePathNoCase(const std::filesystem::path& path);

// True when the resolved path names an existing entry.
bool ExistsNoCase(const std::filesystem::path& path);

struct DirEntry {
  std::string name;  // file name only, as on disk
  bool is_directory = false;
  bool is_regular = false;
};
// The entries of `dir` ("." and ".." left out), sorted by name without regard
// to case (ties in byte order). An unreadable or missing folder gives an empty
// list; `ec` (when given) receives the reason.
std::vector<DirEntry> ListDirNoCase(const std::filesystem::path& dir, std::error_code* ec = nullptr);

// Matches `name` against a pattern with '*' (any run of characters, empty
// included) and '?' (exactly one character), ignoring ASCII case; every other
// character stands for itself. Works on UTF-8 characters, so '?' matches "à".
bool MatchPattern(std::string_view pattern, std::string_view name);
// The entries of `dir` whose names match `pattern`, sorted as ListDirNoCase.
std::vector<DirEntry> ListMatching(const std::filesystem::path& dir, std::string_view pattern);

// `path` made whole: absolute, with its symbolic links resolved, a link to
// a file that does not exist yet included (a write through it creates that
// file, and this names it). Two paths that name the same file, or the same
// file to be, come back equal.
std::filesystem::path ResolveLinks(std::filesystem::path path);

// Why a file cannot be written where a program was told to write it, beyond
// what the system says (the messages are Italian: a user reads them).
enum class WriteRefusal {
  kNoReader = 1,  // a FIFO that no program is reading
  kDirectory,     // a folder
  kSocket,        // a socket: nothing is written to one as to a file
  kBlockDevice,   // a disk or a partition
  kReplaced,      // another file stands at the name than the one read there
};
const std::error_category& WriteRefusalCategory();
std::error_code make_error_code(WriteRefusal refusal);

// Why a file is not read where a program was told to read one: reading
// it as a file would wait for a writer or never end.
enum class ReadRefusal {
  kFifo = 1,  // a FIFO
  kDevice,    // a character or block device (a terminal, a disk)
  kSocket,    // a socket
  kTooLarge,  // more bytes than the reader takes (ReadFile's `max_size`)
};
const std::error_category& ReadRefusalCategory();
std::error_code make_error_code(ReadRefusal refusal);

// What a writer does with an entry already at the path it writes.
enum class Existing {
  // An output a user names: a symbolic link is followed (the file it leads
  // to is replaced, the link stays), and a FIFO or a character device is
  // written in place.
  kFollow,
  // A file a program makes afresh in a folder of its own (the collector's
  // copies): whatever entry has that name (a symbolic link, a FIFO, a
  // device node, a file) is replaced by the new file and never written
  // through; a folder is refused (WriteRefusal::kDirectory) and stays.
  kReplace,
  // A file a program names before it makes it (so that a record of its own
  // can name it first): `path` is created exclusively (EEXIST when any entry
  // has that name, a link included) and written in place, with no temporary
  // file; Commit() flushes it to disk and closes it, and a writer that does
  // not commit removes it.
  kCreateNew,
};

// A file as the system knows it, whatever name or link leads to it: its
// device and inode. A file written anew under the same name (replaced
// through a rename, removed and created again) is another file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` leads to, its links followed; nullopt, and
// `ec` set (ENOENT when nothing is there), when there is none to give.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path,
                                       std::error_code* ec = nullptr);
// The identity of the entry `path` names itself: a symbolic link is not
// followed (the link's own). nullopt, and `ec` set, when there is none.
std::optional<FileIdentity> EntryIdentityOf(const std::filesystem::path& path,
                                            std::error_code* ec = nullptr);

// Whether `path` still leads (its links followed) to the file `identity`
// names: no error when it does; the cause when it leads to none (ENOENT:
// gone), WriteRefusal::kReplaced when it leads to another file.
std::error_code StillLeadsTo(const std::filesystem::path& path, const FileIdentity& identity);

// Removes the entry `path` names, whatever it is: a file, a symbolic link
// (never what it leads to), a FIFO, a socket, a device node. A folder is
// refused (EISDIR) and stays; no entry is no error. For a file another
// program is about to create under that name.
std::error_code RemoveEntry(const std::filesystem::path& path);

// Replaces `path` with `data`: writes a temporary file beside it, flushes it to
// disk, gives it `mode` (or, when `mode` is kKeepMode, the permission bits of
// the file it replaces, never its set-user-ID, set-group-ID or sticky bit;
// 0644 less the umask for a new file) and renames it over `path`.
// On failure the old file is untouched, no temporary file is left behind, and
// the result says why.
//
// With Existing::kFollow, through a symbolic link the file it leads to is
// replaced, beside itself, and the link stays; links that lead round in a
// loop are refused (ELOOP) and stay. A FIFO or a character device (a
// terminal, /dev/null), reached directly or through links, is written in
// place instead, as any program writes to one: it stays what it is and keeps
// its mode. A FIFO is opened without waiting: one that no program is reading
// is refused (WriteRefusal::kNoReader), and a reader that goes away, before
// or during a write, makes the write fail with EPIPE, never ends the
// process. A folder, a socket or a block device is refused before anything
// is written.
//
// With Existing::kReplace the entry named `path` is replaced, whatever it is
// (see Existing); only a regular file there gives kKeepMode its mode.
inline constexpr mode_t kKeepMode = static_cast<mode_t>(-1);
inline constexpr mode_t kOwnerOnly = 0600;
std::error_code AtomicWriteFile(const std::filesystem::path& path, std::string_view data,
                                mode_t mode = kKeepMode, Existing existing = Existing::kFollow);

// The same written in pieces, for data too large to hold in memory: Open()
// creates the temporary file beside `path` and gives it its mode, Write()
// appends to it (buffered), Commit() flushes it to disk and renames it over
// `path`.
// Until Commit() succeeds `path` is untouched; a writer destroyed without a
// successful Commit() removes its temporary file. After a failure every later
// call returns that failure. With Existing::kFollow a FIFO or a character
// device is written in place (see AtomicWriteFile): what was written before
// a failure has reached it.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path path, mode_t mode = kKeepMode,
                            Existing existing = Existing::kFollow);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::error_code Open();
  std::error_code Write(std::string_view data);
  // With `only_into`, the temporary replaces only that file: when the name
  // no longer leads to it (StillLeadsTo, checked after the flush, right
  // before the rename) nothing is renamed and the result says why.
  std::error_code Commit(std::optional<FileIdentity> only_into = std::nullopt);
  // The folder in which Open() could not create the temporary file (a
  // folder its user may not write, on a read-only or full file system, gone): the
  // failure concerns the folder, not the file. Empty after any other
  // failure, and while there is none.
  const std::filesystem::path& failed_folder() const { return failed_folder_; }
  // Whether Open() found a FIFO or a character device, written in place.
  bool in_place() const { return in_place_; }
  // The temporary file Open() made, for a writer that fills it by other
  // means (SQLite's backup) and then commits it here: it must have closed
  // the file by then. Empty when the writer writes in place.
  const std::string& temporary() const { return tmp_; }

 private:
  std::error_code OpenInPlace();
  std::error_code Flush();
  void Discard();

  std::filesystem::path path_;
  std::filesystem::path replaced_;  // path_, its links followed
  mode_t mode_;
  Existing existing_;
  std::string tmp_;
  int fd_ = -1;
  bool in_place_ = false;
  std::string buffer_;
  std::error_code failed_;
  std::filesystem::path failed_folder_;
  bool committed_ = false;
};

// Appends `text` to `path`, a log, creating it with `mode` (less the umask)
// when missing, and closes it again. What is there already is written in
// place, as by AtomicFileWriter: a FIFO is opened without waiting (one that
// nobody reads is refused at once, WriteRefusal::kNoReader) and a reader
// that goes away gives EPIPE, never the signal that would end the process;
// a folder, a socket or a block device is refused. The text goes in one
// write(2), so that the lines two programs append at once never mix.
std::error_code AppendToFile(const std::filesystem::path& path, std::string_view text,
                             mode_t mode);

// A log a program appends to line by line for as long as it runs, opened
// once (at the first line) and kept open, so that a FIFO's reader sees every
// line and end-of-file only when the program is done. It is opened as
// AppendToFile opens it (created with `mode` less the umask when missing; a
// FIFO without waiting, refused at once when nobody reads it; a folder, a
// socket or a block device refused) and each text goes in one write(2). A
// write that fails (EPIPE once the reader has gone, never the signal) closes
// it: the next line opens the file afresh. So does a line once the name no
// longer gives the open file (removed or replaced meanwhile).
class AppendingFile {
 public:
  AppendingFile(std::filesystem::path path, mode_t mode);
  ~AppendingFile();
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;

  std::error_code Append(std::string_view text);
  const std::filesystem::path& path() const { return path_; }

 private:
  void Close();

  std::filesystem::path path_;
  mode_t mode_;
  int fd_ = -1;
};

// The descriptor of this process that `path` names: "/dev/stdin",
// "/dev/stdout" and "/dev/stderr" (0, 1, 2), "/dev/fd/N", "/proc/self/fd/N",
// "/proc/thread-self/fd/N" and "/proc/<this process's id>/fd/N" give N, and
// so does a symbolic link that leads to one of them. A program told to
// write there writes through that descriptor, where and as it writes (at
// its offset, appending where it appends): opening the name again would
// make another file of it, from its start. nullopt for any other path.
std::optional<int> DescriptorNamed(const std::filesystem::path& path);

// Flushes the folder `path` to disk, so that the entries last made, renamed
// or removed in it stay so after a crash. A folder that cannot be opened is
// left as it is: the entries are there all the same.
void SyncFolder(const std::filesystem::path& path);

// Reads a whole file into `out`. False (and `ec` set) when it cannot be read.
// Only a regular file is read: a FIFO, a device or a socket, reached
// directly or through links, is refused (ReadRefusal) without waiting for
// a writer.
bool ReadFile(const std::filesystem::path& path, std::string* out, std::error_code* ec = nullptr);

// What ReadFile learnt of the file it opened, also of one it refused.
struct ReadInfo {
  uint64_t size = 0;          // its size (for one too large: as found, at least max_size + 1)
  bool through_link = false;  // the path's last part was a symbolic link, followed
  FileIdentity identity;      // the file read, whatever name leads to it by then
};
// The same, reading at most `max_size` bytes: a file of more is refused
// (ReadRefusal::kTooLarge) as soon as its size says so, before a byte is
// read, and so is one that grows past it while it is read. `info`, when
// given, says what was opened.
bool ReadFile(const std::filesystem::path& path, std::string* out, std::error_code* ec,
              uint64_t max_size, ReadInfo* info = nullptr);

// The mode a program gives a file it makes from `source_mode` (the mode of
// the file it copies): the permission bits alone, without set-user-ID,
// set-group-ID and sticky, less the process's umask, as a new file gets
// them. Never a mode read from an entry the new file replaces.
mode_t OwnMode(mode_t source_mode);

}  // namespace narvos::paths

template <>
struct std::is_error_code_enum<narvos::paths::WriteRefusal> : std::true_type {};
template <>
struct std::is_error_code_enum<narvos::paths::ReadRefusal> : std::true_type {};

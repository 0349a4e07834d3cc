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

#include <filesystem>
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

// Replaces `path` with `data`: writes a temporary file beside it, flushes it to
// disk, gives it `mode` (or, when `mode` is kKeepMode, the mode of the file it
// replaces, 0644 less the umask for a new file) and renames it over `path`.
// On failure the old file is untouched, no temporary file is left behind, and
// the result says why. Symbolic links are not followed: the link is replaced.
inline constexpr mode_t kKeepMode = static_cast<mode_t>(-1);
inline constexpr mode_t kOwnerOnly = 0600;
std::error_code AtomicWriteFile(const std::filesystem::path& path, std::string_view data,
                                mode_t mode = kKeepMode);

// The same written in pieces, for data too large to hold in memory: Open()
// creates the temporary file beside `path`, Write() appends to it (buffered),
// Commit() flushes it to disk, gives it its mode and renames it over `path`.
// Until Commit() succeeds `path` is untouched; a writer destroyed without a
// successful Commit() removes its temporary file. After a failure every later
// call returns that failure.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path path, mode_t mode = kKeepMode);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::error_code Open();
  std::error_code Write(std::string_view data);
  std::error_code Commit();
  // The temporary file Open() made, for a writer that fills it by other
  // means (SQLite's backup) and then commits it here: it must have closed
  // the file by then.
  const std::string& temporary() const { return tmp_; }

 private:
  std::error_code Flush();
  void Discard();

  std::filesystem::path path_;
  mode_t mode_;
  std::string tmp_;
  int fd_ = -1;
  std::string buffer_;
  std::error_code failed_;
  bool committed_ = false;
};

// Reads a whole file into `out`. False (and `ec` set) when it cannot be read.
bool ReadFile(const std::filesystem::path& path, std::string* out, std::error_code* ec = nullptr);

}  // namespace narvos::paths

#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/db/values.h"

namespace narvos::paths {
namespace fs = std::filesystem;

namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

class WriteRefusalCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "narvos.write"; }
  std::string message(int value) const override {
    switch (static_cast<WriteRefusal>(value)) {
      case WriteRefusal::kNoReader:
        return "è una FIFO senza nessun lettore";
      case WriteRefusal::kDirectory:
        return "è una cartella, non un file";
      case WriteRefusal::kSocket:
        return "è un socket, non un file";
      case WriteRefusal::kBlockDevice:
        return "è un dispositivo a blocchi (un disco), non un file";
      case WriteRefusal::kReplaced:
        return "è stato sostituito da un altro file dopo che è stato letto";
    }
    return "scrittura rifiutata";
  }
};

class ReadRefusalCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "narvos.read"; }
  std::string message(int value) const override {
    switch (static_cast<ReadRefusal>(value)) {
      case ReadRefusal::kFifo:
        return "è una FIFO, non un file: non si legge come un file";
      case ReadRefusal::kDevice:
        return "è un dispositivo, non un file: non si legge come un file";
      case ReadRefusal::kSocket:
        return "è un socket, non un file: non si legge come un file";
      case ReadRefusal::kTooLarge:
        return "è troppo grande per essere letto";
    }
    return "lettura rifiutata";
  }
};

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// write(2) on a FIFO whose reader has gone: EPIPE, without the SIGPIPE that
// would end the process. The signal is blocked for the call, and one the
// call raised is taken back before the mask is restored: the kernel raises
// it also when the reader went away during a write that had passed part of
// the data, which then returns that part (the next write gives EPIPE).
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool was_pending = SigpipePending();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (!was_pending && SigpipePending()) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

// Writes all of `data` to `fd`: one write(2) unless it is cut short (a
// signal, a full disk), then the rest. A FIFO whose reader has gone gives
// EPIPE.
std::error_code WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = WriteWithoutSigpipe(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// What is found, its links followed, where a file is to be written: a
// FIFO or a character device (`in_place`), a file or nothing (replaced), or
// something no file may replace (refused).
std::error_code Classify(const fs::path& path, bool* in_place) {
  struct stat st;
  *in_place = false;
  if (stat(path.c_str(), &st) != 0) {
    // Nothing there (or a link to a file still to be made): the rename
    // decides. Links that lead round in a loop, or a path that cannot be
    // followed, would be renamed over: refused.
    return errno == ENOENT ? std::error_code() : LastError();
  }
  *in_place = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
  if (S_ISDIR(st.st_mode)) return WriteRefusal::kDirectory;
  if (S_ISSOCK(st.st_mode)) return WriteRefusal::kSocket;
  if (S_ISBLK(st.st_mode)) return WriteRefusal::kBlockDevice;
  return {};
}

// open(2) for writing that never waits: without O_NONBLOCK, opening a FIFO
// that nobody reads would wait for a reader for ever; with it the open fails
// at once (ENXIO, which a socket gives too). The descriptor is made blocking
// again for the writes. A folder, a socket or a block device is refused.
int OpenWithoutWaiting(const fs::path& path, int flags, mode_t mode, std::error_code* ec) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      *ec = WriteRefusal::kSocket;
    } else if (error == ENXIO) {
      *ec = WriteRefusal::kNoReader;
    } else if (error == EISDIR) {
      *ec = WriteRefusal::kDirectory;
    } else {
      *ec = std::error_code(error, std::generic_category());
    }
    return -1;
  }
  struct stat st;
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    *ec = LastError();
  } else if (S_ISBLK(st.st_mode)) {
    *ec = WriteRefusal::kBlockDevice;
  } else {
    ec->clear();
    return fd;
  }
  close(fd);
  return -1;
}

bool SortLess(const DirEntry& a, const DirEntry& b) {
  const int c = CompareNoCase(a.name, b.name);
  if (c != 0) return c < 0;
  return a.name < b.name;
}

// The names in `dir`, in byte order; empty when it cannot be listed.
std::vector<std::string> RawNames(const fs::path& dir, std::error_code* ec) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (ec) *ec = LastError();
    return names;
  }
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  if (ec) ec->clear();
  return names;
}

// Decodes one UTF-8 character at `i` (a stray byte counts as one character).
size_t CharLen(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if ((b & 0xE0) == 0xC0) n = 2;
  else if ((b & 0xF0) == 0xE0) n = 3;
  else if ((b & 0xF8) == 0xF0) n = 4;
  if (i + n > s.size()) n = s.size() - i;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return k;
  }
  return n;
}

bool MatchFrom(std::string_view p, size_t pi, std::string_view s, size_t si) {
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_s = si;
      continue;
    }
    if (pi < p.size()) {
      const size_t pl = CharLen(p, pi), sl = CharLen(s, si);
      if (p[pi] == '?' ) {
        pi += 1;
        si += sl;
        continue;
      }
      if (pl == sl && EqualsNoCase(p.substr(pi, pl), s.substr(si, sl))) {
        pi += pl;
        si += sl;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    star_s += CharLen(s, star_s);
    si = star_s;
    pi = star_p;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path ProgramFolder() {
  const char* home = std::getenv("NARVOS_HOME");
  if (home != nullptr && *home != '\0') return fs::path(home);
  return ExecutableFolder();
}

fs::path ResolveNoCase(const fs::path& dir, std::string_view name) {
  const fs::path given = dir / fs::path(std::string(name));
  if (name.empty() || name == "." || name == "..") return given;
  struct stat st;
  if (lstat(given.c_str(), &st) == 0) return given;  // exact spelling exists
  for (const std::string& n : RawNames(dir, nullptr)) {
    if (EqualsNoCase(n, name)) return dir / n;
  }
  return given;
}

fs::path ResolvePathNoCase(const fs::path& path) {
  fs::path out;
  bool resolving = true;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    // The root, the empty element of a trailing separator, "." and "..", and
    // everything after the first component that matched nothing, as given.
    if (!resolving || s.empty() || s == "/" || s == "." || s == "..") {
      out /= part;
      continue;
    }
    fs::path r = ResolveNoCase(out, s);
    struct stat st;
    if (lstat(r.c_str(), &st) != 0) resolving = false;
    out = std::move(r);
  }
  return out;
}

fs::path ResolveLinks(fs::path path) {
  std::error_code ec;
  constexpr int kMostLinks = 40;
  for (int i = 0; i < kMostLinks && fs::is_symlink(path, ec); ++i) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path whole = fs::weakly_canonical(path, ec);
  if (ec) whole = fs::absolute(path, ec).lexically_normal();
  return whole;
}

bool ExistsNoCase(const fs::path& path) {
  struct stat st;
  return stat(ResolvePathNoCase(path).c_str(), &st) == 0;
}

std::vector<DirEntry> ListDirNoCase(const fs::path& dir, std::error_code* ec) {
  std::vector<DirEntry> out;
  for (std::string& n : RawNames(dir, ec)) {
    DirEntry e;
    struct stat st;
    const fs::path full = dir / n;
    if (stat(full.c_str(), &st) == 0) {
      e.is_directory = S_ISDIR(st.st_mode);
      e.is_regular = S_ISREG(st.st_mode);
    }
    e.name = std::move(n);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), SortLess);
  return out;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  return MatchFrom(pattern, 0, name, 0);
}

std::vector<DirEntry> ListMatching(const fs::path& dir, std::string_view pattern) {
  std::vector<DirEntry> all = ListDirNoCase(dir);
  std::vector<DirEntry> out;
  for (DirEntry& e : all) {
    if (MatchPattern(pattern, e.name)) out.push_back(std::move(e));
  }
  return out;
}

const std::error_category& WriteRefusalCategory() {
  static const WriteRefusalCategoryImpl category;
  return category;
}

std::error_code make_error_code(WriteRefusal refusal) {
  return {static_cast<int>(refusal), WriteRefusalCategory()};
}

const std::error_category& ReadRefusalCategory() {
  static const ReadRefusalCategoryImpl category;
  return category;
}

std::error_code make_error_code(ReadRefusal refusal) {
  return {static_cast<int>(refusal), ReadRefusalCategory()};
}

std::error_code RemoveEntry(const fs::path& path) {
  // unlink(2) removes a link itself and refuses a folder (EISDIR).
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return LastError();
  return {};
}

namespace {

// The mode a writer's new file is created with, before fchmod gives it
// `final_mode`: private (0600) unless it is to keep what it is created with
// (kKeepMode: 0644 less the umask), so that no other user opens it in between
// and reads through that descriptor what it was not to see (a password of
// an owner-only file, the content of a file its mode keeps from others).
mode_t CreationMode(mode_t final_mode) { return final_mode == kKeepMode ? 0644 : 0600; }

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path path, mode_t mode, Existing existing)
    : path_(std::move(path)), mode_(mode), existing_(existing) {}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!in_place_ && !tmp_.empty() && !committed_) unlink(tmp_.c_str());
  tmp_.clear();
}

std::error_code AtomicFileWriter::OpenInPlace() {
  fd_ = OpenWithoutWaiting(path_, 0, 0, &failed_);
  if (fd_ < 0) return failed_;
  struct stat st;
  if (fstat(fd_, &st) != 0 || (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))) {
    // Replaced by a file meanwhile: that one is replaced whole, as any file.
    close(fd_);
    fd_ = -1;
    return {};
  }
  in_place_ = true;
  return {};
}

std::error_code AtomicFileWriter::Open() {
  if (failed_ || fd_ >= 0) return failed_;
  mode_t final_mode = mode_;
  if (existing_ == Existing::kCreateNew) {
    tmp_ = path_.string();
    fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               CreationMode(final_mode));
    if (fd_ < 0) {
      failed_ = LastError();
      tmp_.clear();
      return failed_;
    }
    if (final_mode != kKeepMode && fchmod(fd_, final_mode) != 0) {
      failed_ = LastError();
      Discard();
    }
    return failed_;
  }
  if (existing_ == Existing::kReplace) {
    // The entry itself is renamed over, whatever it is: a link is never
    // followed. A folder is refused now, not by the rename after the copy.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return failed_ = WriteRefusal::kDirectory;
      if (mode_ == kKeepMode && S_ISREG(st.st_mode)) final_mode = st.st_mode & 0777;
    }
    replaced_ = path_;
  } else {
    bool in_place = false;
    if (std::error_code refused = Classify(path_, &in_place)) return failed_ = refused;
    if (in_place && (OpenInPlace() || in_place_)) return failed_;
    // Through a link, the file it leads to (there or still to be made) is
    // replaced and the link stays; any other path is renamed over as named.
    std::error_code link_ec;
    replaced_ = fs::is_symlink(fs::symlink_status(path_, link_ec)) ? ResolveLinks(path_) : path_;
    if (mode_ == kKeepMode) {
      struct stat st;
      if (stat(replaced_.c_str(), &st) == 0) final_mode = st.st_mode & 0777;
    }
  }
  const fs::path dir = replaced_.has_parent_path() ? replaced_.parent_path() : fs::path(".");
  // The temporary is created 0644 less the umask when it is to keep that
  // (what a new file gets when no mode is asked for), else private and then
  // given its mode before any data (CreationMode).
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = (dir / ("." + replaced_.filename().string() + ".tmp" + std::to_string(getpid()) + "-" +
                   std::to_string(counter++) + "-" + std::to_string(rd() % 100000)))
               .string();
    fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(final_mode));
    if (fd_ < 0 && errno != EEXIST) {
      const int e = errno;
      failed_ = LastError();
      // What concerns the folder: its permissions, its file system's (read
      // only, full), or the folder gone; not the process's own limits.
      if (e == EACCES || e == EPERM || e == EROFS || e == ENOENT || e == ENOTDIR || e == ELOOP ||
          e == ENOSPC || e == EDQUOT) {
        failed_folder_ = dir;
      }
      tmp_.clear();
      return failed_;
    }
  }
  if (fd_ < 0) {
    tmp_.clear();
    return failed_ = std::make_error_code(std::errc::file_exists);
  }
  if (final_mode != kKeepMode && fchmod(fd_, final_mode) != 0) {
    failed_ = LastError();
    Discard();
  }
  return failed_;
}

std::error_code AtomicFileWriter::Write(std::string_view data) {
  if (failed_) return failed_;
  if (fd_ < 0) return failed_ = std::make_error_code(std::errc::bad_file_descriptor);
  constexpr size_t kBuffer = 1 << 16;
  buffer_.append(data);
  if (buffer_.size() >= kBuffer) return Flush();
  return {};
}

std::error_code AtomicFileWriter::Flush() {
  if (std::error_code ec = WriteAll(fd_, buffer_)) {
    failed_ = ec;
    Discard();
    return failed_;
  }
  buffer_.clear();
  return {};
}

std::error_code AtomicFileWriter::Commit(std::optional<FileIdentity> only_into) {
  if (failed_) return failed_;
  if (fd_ < 0) return failed_ = std::make_error_code(std::errc::bad_file_descriptor);
  if (Flush()) return failed_;
  if (in_place_) {
    // Nothing to make durable or to rename: the data has reached the
    // reader or the device.
    if (close(fd_) != 0) failed_ = LastError();
    fd_ = -1;
    committed_ = !failed_;
    return failed_;
  }
  if (fsync(fd_) != 0) failed_ = LastError();
  if (close(fd_) != 0 && !failed_) failed_ = LastError();
  fd_ = -1;
  if (existing_ == Existing::kCreateNew) {
    // The file is its own: there is nothing to rename.
    if (failed_) {
      Discard();
      return failed_;
    }
    committed_ = true;
    tmp_.clear();
    return {};
  }
  if (!failed_ && only_into) failed_ = StillLeadsTo(replaced_, *only_into);
  if (!failed_ && rename(tmp_.c_str(), replaced_.c_str()) != 0) failed_ = LastError();
  if (failed_) {
    Discard();
    return failed_;
  }
  committed_ = true;
  tmp_.clear();
  // Make the rename itself durable.
  SyncFolder(replaced_.has_parent_path() ? replaced_.parent_path() : fs::path("."));
  return {};
}

std::error_code AtomicWriteFile(const fs::path& path, std::string_view data, mode_t mode,
                                Existing existing) {
  AtomicFileWriter writer(path, mode, existing);
  if (auto ec = writer.Open()) return ec;
  if (auto ec = writer.Write(data)) return ec;
  return writer.Commit();
}

std::error_code AppendToFile(const fs::path& path, std::string_view text, mode_t mode) {
  std::error_code ec;
  const int fd = OpenWithoutWaiting(path, O_APPEND | O_CREAT, mode, &ec);
  if (fd < 0) return ec;
  ec = WriteAll(fd, text);
  if (close(fd) != 0 && !ec) ec = LastError();
  return ec;
}

AppendingFile::AppendingFile(fs::path path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

AppendingFile::~AppendingFile() { Close(); }

void AppendingFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::error_code AppendingFile::Append(std::string_view text) {
  std::error_code ec;
  // A log removed or replaced meanwhile (by hand, by a rotation) is no
  // longer the file its name gives: the line goes to the file of that name.
  struct stat open_file, named;
  if (fd_ >= 0 && (fstat(fd_, &open_file) != 0 || stat(path_.c_str(), &named) != 0 ||
                   open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino)) {
    Close();
  }
  if (fd_ < 0) {
    fd_ = OpenWithoutWaiting(path_, O_APPEND | O_CREAT, mode_, &ec);
    if (fd_ < 0) return ec;
  }
  ec = WriteAll(fd_, text);
  if (ec) Close();
  return ec;
}

namespace {

// The identity `look` (stat or lstat) gives of `path`.
std::optional<FileIdentity> IdentityBy(int (*look)(const char*, struct stat*),
                                       const fs::path& path, std::error_code* ec) {
  struct stat st {};
  if (look(path.c_str(), &st) != 0) {
    if (ec) *ec = LastError();
    return std::nullopt;
  }
  if (ec) ec->clear();
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const fs::path& path, std::error_code* ec) {
  return IdentityBy(stat, path, ec);
}

std::optional<FileIdentity> EntryIdentityOf(const fs::path& path, std::error_code* ec) {
  return IdentityBy(lstat, path, ec);
}

std::error_code StillLeadsTo(const fs::path& path, const FileIdentity& identity) {
  std::error_code ec;
  const std::optional<FileIdentity> now = IdentityOf(path, &ec);
  if (!now) return ec;
  if (*now != identity) return WriteRefusal::kReplaced;
  return {};
}

namespace {

// N when `text` is `prefix` followed by a number alone.
std::optional<int> NumberAfter(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || n < 0) {
    return std::nullopt;
  }
  return n;
}

std::optional<int> DescriptorOfName(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view("/proc/thread-self/fd/"),
                                  std::string_view(own)}) {
    if (auto n = NumberAfter(name, prefix)) return n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> DescriptorNamed(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  constexpr int kMostLinks = 40;
  for (int i = 0; i < kMostLinks; ++i) {
    at = at.lexically_normal();
    if (auto n = DescriptorOfName(at.string())) return n;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return std::nullopt;
}

void SyncFolder(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool ReadFile(const fs::path& path, std::string* out, std::error_code* ec) {
  return ReadFile(path, out, ec, std::numeric_limits<uint64_t>::max());
}

bool ReadFile(const fs::path& path, std::string* out, std::error_code* ec, uint64_t max_size,
              ReadInfo* info) {
  ReadInfo seen;
  auto fail = [&](std::error_code e) {
    if (ec) *ec = e;
    if (info) *info = seen;
    return false;
  };
  // Opened without waiting: a FIFO opened so waits for no writer, and is
  // then refused with every other kind of file that is not one. Asked what
  // it opened, the name's last part is tried as no link first: a link
  // there is then followed, and said to be one.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), kFlags | (info ? O_NOFOLLOW : 0));
  if (fd < 0 && info && errno == ELOOP) {
    seen.through_link = true;
    fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      return fail(ReadRefusal::kSocket);
    }
    return fail(std::error_code(error, std::generic_category()));
  }
  struct stat st;
  std::error_code refused;
  if (fstat(fd, &st) != 0) {
    refused = LastError();
  } else {
    seen.size = static_cast<uint64_t>(st.st_size);
    seen.identity = FileIdentity{st.st_dev, st.st_ino};
    if (S_ISFIFO(st.st_mode)) {
      refused = ReadRefusal::kFifo;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      refused = ReadRefusal::kDevice;
    } else if (S_ISSOCK(st.st_mode)) {
      refused = ReadRefusal::kSocket;
    } else if (seen.size > max_size) {
      refused = ReadRefusal::kTooLarge;
    }
  }
  if (refused) {
    close(fd);
    return fail(refused);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code e = LastError();
      close(fd);
      return fail(e);
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > max_size - data.size()) {
      // Grown past the bound while it was read.
      seen.size = std::max<uint64_t>(seen.size, max_size + 1);
      close(fd);
      return fail(ReadRefusal::kTooLarge);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  seen.size = data.size();
  *out = std::move(data);
  if (ec) ec->clear();
  if (info) *info = seen;
  return true;
}

mode_t OwnMode(mode_t source_mode) {
  // The umask is read where the kernel shows it, so that no other thread
  // ever sees it changed; an older kernel has it set and put back.
  mode_t mask = 022;
  bool found = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        found = true;
        break;
      }
    }
    std::fclose(status);
  }
  if (!found) {
    mask = umask(022);
    umask(mask);
  }
  return source_mode & 0777 & ~mask;
}

}  // namespace narvos::paths

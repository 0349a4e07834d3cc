// The log of a SQLite file in WAL mode and the file it belongs to (see
// sqlite_log.h).
#include "platform/db/sqlite_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/causes.h"
#include "platform/db/sqlite_file.h"

namespace narvos::db {

namespace internal {

namespace {

// SQLite's lock bytes (its unix VFS): on a database file the pending byte,
// then the reserved byte and the 510 shared bytes, which every connection
// in WAL mode holds a read lock on from its first read to its close; in the
// index ("-shm") the byte every connection that uses the log holds a read
// lock on, and whose write lock the first of them takes to reset the index.
// Their places are part of SQLite's file format.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kLockBytes = 512;
constexpr off_t kIndexInUseByte = 128;
// A log no longer than its header holds no page.
constexpr uint64_t kLogHeader = 32;

// ---------------------------------------------------------------- this process

// The databases this process's openings by this layer have open or are
// opening, by SQLite's name of them, and the lock every opening takes
// before SQLite opens anything.
std::mutex& OpensLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: used by exit-time closes
  return *m;
}
std::map<std::string, int>& Opens() {
  static auto* opens = new std::map<std::string, int>;
  return *opens;
}

// ---------------------------------------------------------------- names

struct Names {
  std::string database;  // as SQLite names it
  std::string folder;
  std::string name;  // its last part
  std::string Wal() const { return database + "-wal"; }
  std::string Index() const { return database + "-shm"; }
};

// The names SQLite gives the database at `path` and what it keeps beside it:
// its own full name of the path (links resolved as it resolves them).
std::optional<Names> NamesOf(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->xFullPathname == nullptr) return std::nullopt;
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  const int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
  if ((rc & 0xff) != SQLITE_OK) return std::nullopt;
  full.resize(std::strlen(full.c_str()));
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos || slash + 1 == full.size()) return std::nullopt;
  Names n;
  n.folder = slash == 0 ? "/" : full.substr(0, slash);
  n.name = full.substr(slash + 1);
  n.database = std::move(full);
  return n;
}

// ---------------------------------------------------------------- files

using Birth = FileBirth;

bool Is(const Birth& b, const FileIdentity& f) {
  return b.device == static_cast<uint64_t>(f.device) && b.inode == static_cast<uint64_t>(f.inode);
}
bool Is(const Birth& b, const struct stat& st) {
  return b.device == static_cast<uint64_t>(st.st_dev) &&
         b.inode == static_cast<uint64_t>(st.st_ino);
}

struct Found {
  Birth birth;
  mode_t mode = 0;
  uint64_t size = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

Found FoundOf(const struct statx& sx) {
  Found f;
  f.birth.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  f.birth.inode = sx.stx_ino;
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    f.birth.seconds = sx.stx_btime.tv_sec;
    f.birth.nanoseconds = sx.stx_btime.tv_nsec;
  }
  f.mode = sx.stx_mode;
  f.size = sx.stx_size;
  f.uid = sx.stx_uid;
  f.gid = sx.stx_gid;
  return f;
}

// What stands at `path`: with `follow`, the file its links lead to; else
// the entry itself.
std::optional<Found> Look(const std::string& path, bool follow) {
  struct statx sx {};
  const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  return FoundOf(sx);
}

// What the descriptor `fd` is open on.
std::optional<Found> LookAt(int fd) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  return FoundOf(sx);
}

// A log with a page in it: a regular file longer than its header.
std::optional<Found> LogWithPages(const Names& n) {
  std::optional<Found> log = Look(n.Wal(), /*follow=*/false);
  if (!log || !S_ISREG(log->mode) || log->size <= kLogHeader) return std::nullopt;
  return log;
}

// A descriptor of our own, closed with the object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A descriptor this process already has open on the file `b`; -1 when it
// has none (or /proc cannot tell). Such a descriptor is only ever looked at
// and locked through, never closed: SQLite's, or a lock's of this process.
int DescriptorOf(const Birth& b) {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  const int own = ::dirfd(d);
  int found = -1;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd != own && ::fstat(fd, &st) == 0 && Is(b, st)) {
      found = fd;
      break;
    }
  }
  ::closedir(d);
  return found;
}

struct flock Range(short type, off_t start, off_t length) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  l.l_pid = 0;  // required by open-file-description locks
  return l;
}

enum class Held { kFree, kHeld, kUnknown };

// Whether another process holds a lock on bytes [start, start + length) of
// the file `b` at `path` (or anyone an open-file-description lock): asked
// through this process's own descriptor of it when it has one, else, when
// `may_open`, through one opened and closed for the look, which drops no
// lock of this process (it has no descriptor of the file).
Held OthersLock(const std::string& path, const Birth& b, off_t start, off_t length, bool may_open) {
  int fd = DescriptorOf(b);
  Fd own;
  if (fd < 0) {
    if (!may_open) return Held::kUnknown;
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Held::kUnknown;
    own.reset(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !Is(b, st)) return Held::kUnknown;
  }
  struct flock l = Range(F_WRLCK, start, length);
  if (::fcntl(fd, F_GETLK, &l) != 0) return Held::kUnknown;
  return l.l_type == F_UNLCK ? Held::kFree : Held::kHeld;
}

// Whether other programs use the log at the path (they hold its index)
// while none of them has the file at the path open: they use it for
// another file, one the path led to when they opened it. A connection
// takes the file's lock before the index's and lets go of the index's
// first, so one that uses the file at the path is never seen so; but one
// may close between the two looks, so it takes two rounds of them.
bool UsedForAnotherFile(const Names& n, bool may_open) {
  for (int round = 0; round < 2; ++round) {
    const std::optional<Found> index = Look(n.Index(), /*follow=*/false);
    if (!index || !S_ISREG(index->mode)) return false;
    if (OthersLock(n.Index(), index->birth, kIndexInUseByte, 1, may_open) != Held::kHeld) {
      return false;
    }
    const std::optional<Found> file = Look(n.database, /*follow=*/true);
    if (file &&
        OthersLock(n.database, file->birth, kPendingByte, kLockBytes, may_open) != Held::kFree) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- the mark

// The extended attribute a log is marked with: the file it belongs to, one
// line with a check of its own (a value that does not check out is no mark).
constexpr const char* kMark = "user.narvos.file";

uint32_t Check(std::string_view text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string MarkOf(const Birth& file) {
  char body[96];
  std::snprintf(body, sizeof body,
                "narvos-wal 1 %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %08" PRIx32, file.device,
                file.inode, static_cast<uint64_t>(file.seconds), file.nanoseconds);
  char line[112];
  std::snprintf(line, sizeof line, "%s %08" PRIx32, body, Check(body));
  return line;
}

// The file the log at `wal` (the entry itself, never a link's target) is
// marked for; nullopt without a mark.
std::optional<Birth> OwnerOf(const std::string& wal) {
  char buf[128];
  const ssize_t got = ::lgetxattr(wal.c_str(), kMark, buf, sizeof buf - 1);
  if (got <= 0) return std::nullopt;
  buf[got] = '\0';
  Birth b;
  uint64_t seconds = 0;
  uint32_t check = 0;
  if (std::sscanf(buf, "narvos-wal 1 %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx32 " %" SCNx32,
                  &b.device, &b.inode, &seconds, &b.nanoseconds, &check) != 5) {
    return std::nullopt;
  }
  b.seconds = static_cast<int64_t>(seconds);
  // The value as it would be written, byte for byte.
  if (std::string_view(buf, static_cast<size_t>(got)) != MarkOf(b)) return std::nullopt;
  return b;
}

// ---------------------------------------------------------------- moving aside

// What the look before an opening found.
struct Verdict {
  enum class Kind {
    kNothing,        // no log, the file's own, or one not known to be another's
    kAnotherFiles,   // marked for another file than the one at the path, with pages
    kUsedElsewhere,  // marked so, and in use by programs that have that file open
  } kind = Kind::kNothing;
  std::optional<Found> log;
  std::optional<Found> file;
  std::optional<Birth> owner;  // the file the log is marked for
};

// A log marked for another file than the one at the path: kAnotherFiles
// when it holds pages; one without pages only when it is in use (by
// programs that have that other file open through it).
Verdict Judge(const Names& n, bool may_open) {
  Verdict v;
  v.owner = OwnerOf(n.Wal());
  if (!v.owner) return v;
  v.file = Look(n.database, /*follow=*/true);
  if (v.file && *v.owner == v.file->birth) return v;
  v.log = LogWithPages(n);
  if (v.log) {
    v.kind = Verdict::Kind::kAnotherFiles;
  } else if (UsedForAnotherFile(n, may_open)) {
    v.kind = Verdict::Kind::kUsedElsewhere;
  }
  return v;
}

enum class Outcome { kMoved, kChanged, kInUse, kFailed };

struct Moved {
  Outcome outcome = Outcome::kFailed;
  int error = 0;
  std::string aside;
};

Moved Result(Outcome outcome, int error = 0) { return {outcome, error, {}}; }

// An open-file-description lock of the range, let go with the object.
class OfdLock {
 public:
  OfdLock() = default;
  ~OfdLock() {
    if (fd_ < 0) return;
    struct flock l = Range(F_UNLCK, start_, length_);
    (void)::fcntl(fd_, F_OFD_SETLK, &l);
  }
  OfdLock(const OfdLock&) = delete;
  OfdLock& operator=(const OfdLock&) = delete;
  // Takes the write lock, trying for a little while (a program taking the
  // file's shared lock holds the pending byte for an instant); errno when
  // it could not be had.
  bool Take(int fd, off_t start, off_t length) {
    struct flock l = Range(F_WRLCK, start, length);
    for (int prova = 0; prova < 20; ++prova) {
      if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
        fd_ = fd;
        start_ = start;
        length_ = length;
        return true;
      }
      if (errno != EAGAIN && errno != EACCES) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    errno = EAGAIN;
    return false;
  }

 private:
  int fd_ = -1;
  off_t start_ = 0;
  off_t length_ = 0;
};

// The name a log of another file is kept under: the log's own name, what it
// is, and the moment it was moved (a number after it when that is taken).
std::string AsideName(const Names& n, int number) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char moment[32];
  std::strftime(moment, sizeof moment, "%Y%m%d-%H%M%S", &local);
  std::string name = n.name + "-wal.file-sostituito-" + moment;
  if (number > 0) name += "-" + std::to_string(number);
  return name;
}

// Moves the log `v` found aside. Until it is moved, no program may start
// using it: the file at the path has its pending byte write-locked (no
// connection can take its shared lock, which each takes before it opens
// the log) once none holds that shared lock, and the index has the byte
// every user of the log holds write-locked once none holds it (a program
// that comes to it meanwhile is told to try again). Under both locks the
// log, its mark and the file are looked at again.
Moved MoveAside(const Names& n, const Verdict& v) {
  const int dir = ::open(n.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Result(Outcome::kFailed, errno);
  const Fd held_dir(dir);
  constexpr int kModes = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

  Fd own_file;
  OfdLock pending;
  if (v.file) {
    int fd = DescriptorOf(v.file->birth);
    if (fd < 0) {
      fd = ::openat(dir, n.name.c_str(), O_RDWR | kModes);
      if (fd < 0) return Result(Outcome::kFailed, errno);
      own_file.reset(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !Is(v.file->birth, st)) return Result(Outcome::kChanged);
    }
    if (!pending.Take(fd, kPendingByte, 1)) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES || error == EBADF) return Result(Outcome::kInUse);
      return Result(Outcome::kFailed, error);
    }
    struct flock shared = Range(F_WRLCK, kPendingByte + 1, kLockBytes - 1);
    if (::fcntl(fd, F_OFD_GETLK, &shared) != 0) return Result(Outcome::kFailed, errno);
    if (shared.l_type != F_UNLCK) return Result(Outcome::kInUse);
  }

  // The index, made as SQLite makes it when missing: the database's
  // permissions, and its owner when this process may give it.
  if (const std::optional<Found> index = Look(n.Index(), false);
      index && DescriptorOf(index->birth) >= 0) {
    return Result(Outcome::kInUse);
  }
  const mode_t mode = v.file ? (v.file->mode & 0777) : 0644;
  const int index_fd = ::openat(dir, (n.name + "-shm").c_str(), O_RDWR | O_CREAT | kModes, mode);
  if (index_fd < 0) return Result(Outcome::kFailed, errno);
  const Fd own_index(index_fd);
  struct stat ist {};
  if (::fstat(index_fd, &ist) != 0) return Result(Outcome::kFailed, errno);
  if (!S_ISREG(ist.st_mode)) return Result(Outcome::kFailed, EINVAL);
  if (ist.st_size == 0 && (ist.st_mode & 0777) != mode) (void)::fchmod(index_fd, mode);
  if (v.file && ::geteuid() == 0) (void)!::fchown(index_fd, v.file->uid, v.file->gid);
  OfdLock index_lock;
  if (!index_lock.Take(index_fd, kIndexInUseByte, 1)) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) return Result(Outcome::kInUse);
    return Result(Outcome::kFailed, error);
  }

  const std::optional<Found> log = LogWithPages(n);
  const std::optional<Found> file = Look(n.database, /*follow=*/true);
  if (!log || !(log->birth == v.log->birth) || file.has_value() != v.file.has_value() ||
      (file && !(file->birth == v.file->birth)) || OwnerOf(n.Wal()) != v.owner) {
    return Result(Outcome::kChanged);
  }
  for (int number = 0; number < 100; ++number) {
    std::string aside = AsideName(n, number);
    int rc = ::renameat2(dir, (n.name + "-wal").c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system that cannot rename without replacing: the name is
      // looked at first (no program of the system makes such names).
      struct stat st {};
      if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        rc = ::renameat(dir, (n.name + "-wal").c_str(), dir, aside.c_str());
      }
    }
    if (rc == 0) {
      (void)::fsync(dir);
      return {Outcome::kMoved, 0, n.folder + "/" + aside};
    }
    if (errno != EEXIST) return Result(Outcome::kFailed, errno);
  }
  return Result(Outcome::kFailed, EEXIST);
}

std::function<void(const std::string&)>& Sink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}
std::mutex& SinkLock() {
  static auto* m = new std::mutex;
  return *m;
}

// The refusal of a log in use for another file than the one at the path.
LogRefusal InUse(const Names& n) {
  return {ErrorCode::kBusy, EBUSY,
          "il file del database è stato sostituito mentre un altro programma lo aveva aperto, e "
          "quel programma usa ancora il registro delle modifiche accanto al database (" +
              n.Wal() + "): riprovare quando sarà terminato (" + n.database + ")"};
}

}  // namespace

LogUse::~LogUse() {
  if (database_.empty()) return;
  std::lock_guard<std::mutex> g(OpensLock());
  auto it = Opens().find(database_);
  if (it != Opens().end() && --it->second <= 0) Opens().erase(it);
}

LogUse::LogUse(LogUse&& other) noexcept
    : database_(std::move(other.database_)), file_(other.file_) {
  other.database_.clear();
  other.file_.reset();
}

LogUse& LogUse::operator=(LogUse&& other) noexcept {
  if (this != &other) {
    LogUse dropped(std::move(*this));
    database_ = std::move(other.database_);
    file_ = other.file_;
    other.database_.clear();
    other.file_.reset();
  }
  return *this;
}

std::optional<LogUse> GuardLog(const std::string& path, LogRefusal& refusal) {
  ConfigureLibrary();
  LogUse use;
  const std::optional<Names> n = NamesOf(path);
  if (!n) return use;
  std::string aside;  // said once the lock is let go (a sink may open a file)
  {
    std::lock_guard<std::mutex> g(OpensLock());
    for (int attempt = 0; !Opens().contains(n->database); ++attempt) {
      const Verdict v = Judge(*n, /*may_open=*/true);
      if (v.kind == Verdict::Kind::kNothing) break;
      if (v.kind == Verdict::Kind::kUsedElsewhere) {
        refusal = InUse(*n);
        return std::nullopt;
      }
      const Moved m = MoveAside(*n, v);
      if (m.outcome == Outcome::kMoved) {
        aside = m.aside;
        break;
      }
      if (m.outcome == Outcome::kFailed) {
        refusal = {ErrorCode::kGeneric, m.error,
                   "impossibile spostare il registro delle modifiche di un file sostituito, che "
                   "SQLite applicherebbe al file del database ora al suo posto (" +
                       n->database +
                       "): " + JoinCause(ErrnoCause(m.error), n->Wal(), std::strerror(m.error))};
        return std::nullopt;
      }
      if (m.outcome == Outcome::kInUse || attempt == 2) {
        refusal = InUse(*n);
        return std::nullopt;
      }
    }
    ++Opens()[n->database];
    use.database_ = n->database;
  }
  if (!aside.empty()) {
    Notice("Registro delle modifiche di un file sostituito trovato accanto al database " +
           n->database + ": spostato in " + aside +
           " senza applicarlo al file attuale (contiene le modifiche fatte al file sostituito)");
  }
  return use;
}

LogUse GuardLog(const std::string& path) {
  LogRefusal refusal;
  std::optional<LogUse> use = GuardLog(path, refusal);
  if (!use) throw DbError(refusal.code, refusal.message);
  return std::move(*use);
}

void LogUse::Opened(const std::optional<FileIdentity>& opened) {
  file_.reset();
  if (database_.empty() || !opened) return;
  if (const std::optional<Found> file = Look(database_, /*follow=*/true);
      file && Is(file->birth, *opened)) {
    file_ = file->birth;
    return;
  }
  // Another file took the path while SQLite opened it: the birth of the
  // one opened, through SQLite's own descriptor of it.
  Birth wanted;
  wanted.device = static_cast<uint64_t>(opened->device);
  wanted.inode = static_cast<uint64_t>(opened->inode);
  const int fd = DescriptorOf(wanted);
  if (fd < 0) return;
  if (const std::optional<Found> file = LookAt(fd); file && Is(file->birth, *opened)) {
    file_ = file->birth;
  }
}

void LogUse::MarkLog(sqlite3* db) {
  if (database_.empty() || !file_ || db == nullptr || !InWalMode(db)) return;
  const std::optional<Names> n = NamesOf(database_);
  if (!n) return;
  const std::optional<Found> log = Look(n->Wal(), /*follow=*/false);
  if (!log || !S_ISREG(log->mode)) return;
  const std::optional<Birth> owner = OwnerOf(n->Wal());
  if (owner == file_) return;
  std::lock_guard<std::mutex> g(OpensLock());
  // A log marked for another file that other programs still use for it is
  // theirs: this connection's file took the path while they had the log.
  if (owner && UsedForAnotherFile(*n, /*may_open=*/false)) return;
  // Through SQLite's own descriptor of the log: the one this connection
  // writes, whatever stands at its name.
  const int fd = DescriptorOf(log->birth);
  if (fd < 0) return;
  const std::string mark = MarkOf(*file_);
  (void)::fsetxattr(fd, kMark, mark.data(), mark.size(), 0);
}

void Notice(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> g(SinkLock());
    sink = Sink();
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace internal

std::function<void(const std::string&)> SetNoticeSink(
    std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(internal::SinkLock());
  std::swap(internal::Sink(), sink);
  return sink;
}

NoticesAlsoTo::NoticesAlsoTo(std::function<void(const std::string&)> log)
    : previous_(SetNoticeSink([log = std::move(log)](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        try {
          log(line);
        } catch (...) {
        }
      })) {}

NoticesAlsoTo::~NoticesAlsoTo() { SetNoticeSink(std::move(previous_)); }

bool LogInUseForAnotherFile(const std::filesystem::path& database) {
  using namespace internal;
  ConfigureLibrary();
  const std::optional<Names> n = NamesOf(database.string());
  if (!n) return false;
  std::lock_guard<std::mutex> g(OpensLock());
  const bool may_open = !Opens().contains(n->database);
  if (UsedForAnotherFile(*n, may_open)) return true;
  // Programs that hold the file at the path too, beside those that use the
  // log for the file it is marked for.
  const Verdict v = Judge(*n, may_open);
  if (v.kind != Verdict::Kind::kAnotherFiles) return false;
  const std::optional<Found> index = Look(n->Index(), /*follow=*/false);
  return index && S_ISREG(index->mode) &&
         OthersLock(n->Index(), index->birth, kIndexInUseByte, 1, may_open) == Held::kHeld;
}

}  // namespace narvos::db

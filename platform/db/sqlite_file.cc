// Files looked at and copied through SQLite's own handle of them.
#include "platform/db/sqlite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/sqlite_log.h"
#include "platform/file_reader.h"
#include "platform/paths.h"

namespace narvos::db {

namespace internal {

sqlite3_file* FileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return nullptr;
  }
  return file;
}

bool HeaderIsSqlite(sqlite3* db) {
  sqlite3_file* file = FileOf(db);
  char header[16] = {0};
  return file != nullptr && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
         std::memcmp(header, "SQLite format 3\0", sizeof header) == 0;
}

bool InWalMode(sqlite3* db) {
  sqlite3_file* file = FileOf(db);
  unsigned char version = 0;
  return file != nullptr && file->pMethods->xRead(file, &version, 1, 18) == SQLITE_OK &&
         version == 2;
}

namespace {

// The fstat of SQLite's unix VFS, watched while a thread opens a file
// (OpenWatchingFile): the first it makes there is the one that files the
// main database's descriptor by its device and inode.
using FstatCall = int (*)(int, struct stat*);
FstatCall g_fstat = nullptr;
bool g_watched = false;  // see WatchFstat
thread_local std::optional<FileIdentity>* t_opened = nullptr;

int FstatWatched(int fd, struct stat* st) {
  const int rc = g_fstat(fd, st);
  if (rc == 0 && t_opened != nullptr && !t_opened->has_value()) {
    *t_opened = FileIdentity{st->st_dev, st->st_ino};
  }
  return rc;
}

// The default VFS, when it lets its system calls be replaced; else nullptr.
sqlite3_vfs* VfsOfSystemCalls() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr ||
      vfs->xSetSystemCall == nullptr) {
    return nullptr;
  }
  return vfs;
}

}  // namespace

bool WatchFstat() {
  sqlite3_vfs* vfs = VfsOfSystemCalls();
  if (vfs == nullptr) return false;
  g_fstat = reinterpret_cast<FstatCall>(vfs->xGetSystemCall(vfs, "fstat"));
  if (g_fstat == nullptr) return false;
  g_watched = vfs->xSetSystemCall(
                  vfs, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(&FstatWatched)) == SQLITE_OK;
  return g_watched;
}

void RefuseDoubleQuotedTexts(sqlite3* db) {
  if (db == nullptr) return;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

namespace {

using LstatCall = int (*)(const char*, struct stat*);
using OpenCall = int (*)(const char*, int, int);
LstatCall g_lstat = nullptr;
OpenCall g_open = nullptr;

// "/proc", "/proc/self", "/proc/self/fd" and "/proc/self/fd/N": the steps
// of a path through a descriptor, which the kernel follows to what the
// descriptor holds, never through a name.
bool ThroughADescriptor(std::string_view path) {
  if (path == "/proc" || path == "/proc/self" || path == "/proc/self/fd") return true;
  constexpr std::string_view kFd = "/proc/self/fd/";
  if (!path.starts_with(kFd) || path.size() == kFd.size()) return false;
  return std::all_of(path.begin() + kFd.size(), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// What SQLite asks of each step of a path as it resolves it: those steps
// are told as what they lead to (a folder, a file), not as links.
int LstatKeepingDescriptors(const char* path, struct stat* st) {
  if (ThroughADescriptor(path)) return stat(path, st);
  return g_lstat(path, st);
}

int OpenWithoutWaiting(const char* path, int flags, int mode) {
  return g_open(path, flags | O_NONBLOCK, mode);
}

}  // namespace

bool KeepDescriptorPaths() {
  sqlite3_vfs* vfs = VfsOfSystemCalls();
  if (vfs == nullptr) return false;
  g_lstat = reinterpret_cast<LstatCall>(vfs->xGetSystemCall(vfs, "lstat"));
  g_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  if (g_lstat == nullptr || g_open == nullptr) return false;
  const bool lstat_kept = vfs->xSetSystemCall(vfs, "lstat",
                                              reinterpret_cast<sqlite3_syscall_ptr>(
                                                  &LstatKeepingDescriptors)) == SQLITE_OK;
  const bool open_kept = vfs->xSetSystemCall(vfs, "open",
                                             reinterpret_cast<sqlite3_syscall_ptr>(
                                                 &OpenWithoutWaiting)) == SQLITE_OK;
  return lstat_kept && open_kept;
}

int OpenWatchingFile(const std::string& path, sqlite3** db, int flags,
                     std::optional<FileIdentity>* opened) {
  opened->reset();
  ConfigureLibrary();
  if (!g_watched) {
    const int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    RefuseDoubleQuotedTexts(*db);
    return rc;
  }
  t_opened = opened;
  const int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
  t_opened = nullptr;
  if (rc != SQLITE_OK) opened->reset();
  RefuseDoubleQuotedTexts(*db);
  return rc;
}

int ReasonNotCreated(const std::filesystem::path& path, int system_errno) {
  if (system_errno != ENOENT) return system_errno;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return system_errno;
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return system_errno;
}

}  // namespace internal

namespace {

namespace fs = std::filesystem;

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

// The failure `rc` of SQLite on `db` as an error code: the system's own
// error where a system call failed, else the nearest one.
std::error_code ErrorOf(sqlite3* db, int rc) {
  if (db != nullptr) {
    if (const int e = sqlite3_system_errno(db); e != 0) return Errno(e);
  }
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Errno(EBUSY);
    case SQLITE_NOMEM: return Errno(ENOMEM);
    case SQLITE_FULL: return Errno(ENOSPC);
    case SQLITE_PERM:
    case SQLITE_READONLY: return Errno(EACCES);
    case SQLITE_CANTOPEN: return Errno(ENOENT);
    default: return Errno(EIO);
  }
}

// A database in WAL mode (its header's write version is 2): every page
// under one read transaction of `src`, the log's included (the backup
// API), into a new database in the empty file `target`.
std::error_code BackupInto(sqlite3* src, const std::string& target, int busy_timeout_ms) {
  sqlite3* dst = nullptr;
  int rc =
      sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  internal::RefuseDoubleQuotedTexts(dst);
  std::error_code ec;
  if (rc != SQLITE_OK) {
    ec = ErrorOf(dst, rc);
  } else if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main"); b == nullptr) {
    ec = ErrorOf(dst, sqlite3_errcode(dst));
  } else {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    for (;;) {
      rc = sqlite3_backup_step(b, -1);
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      sqlite3_sleep(5);
    }
    const int fine = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      ec = ErrorOf(src, rc);
    } else if (fine != SQLITE_OK) {
      ec = ErrorOf(dst, fine);
    }
  }
  if (sqlite3_close_v2(dst) != SQLITE_OK && !ec) ec = Errno(EIO);
  if (ec) unlink((target + "-journal").c_str());
  return ec;
}

// `size` bytes of `file` into `out`.
std::error_code CopiaByte(sqlite3* src, sqlite3_file* file, sqlite3_int64 size,
                          paths::AtomicFileWriter& out) {
  std::vector<char> buf(1 << 16);
  for (sqlite3_int64 offset = 0; offset < size;) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(size - offset, buf.size()));
    const int rc = file->pMethods->xRead(file, buf.data(), n, offset);
    // Short of the size read at the start: the file shrank meanwhile, and
    // the copy ends with the last whole piece.
    if (rc == SQLITE_IOERR_SHORT_READ) break;
    if (rc != SQLITE_OK) return ErrorOf(src, rc);
    if (std::error_code ec = out.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      return ec;
    }
    offset += n;
  }
  return {};
}

// The same for `out`: into its temporary file; or, when it writes in place
// (a FIFO, a device), into a scratch file of the temporary folder whose
// bytes then go to `out`, since the backup needs a file it can write as a
// database.
std::error_code CopiaDatabaseWal(sqlite3* src, paths::AtomicFileWriter& out, int busy_timeout_ms) {
  if (!out.in_place()) return BackupInto(src, out.temporary(), busy_timeout_ms);
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return ec;
  std::string scratch = (folder / "narvos-copia-XXXXXX").string();
  const int fd = mkstemp(scratch.data());
  if (fd < 0) return Errno(errno);
  close(fd);
  ec = BackupInto(src, scratch, busy_timeout_ms);
  const paths::FileReader copy(scratch);
  if (!ec) ec = copy.error();
  if (!ec) ec = paths::CopyInto(copy, out, 0, copy.size());
  unlink(scratch.c_str());
  unlink((scratch + "-journal").c_str());
  return ec;
}

// A database in rollback-journal mode: its bytes, under a read lock of
// `src` that no writer can commit past, so that the copy is the file as it
// was last committed, byte for byte.
std::error_code CopiaDatabase(sqlite3* src, sqlite3_file* file, paths::AtomicFileWriter& out,
                              int busy_timeout_ms) {
  sqlite3_busy_timeout(src, busy_timeout_ms);
  int rc = sqlite3_exec(src, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                        nullptr);
  std::error_code ec;
  sqlite3_int64 size = 0;
  if (rc != SQLITE_OK) {
    ec = ErrorOf(src, rc);
  } else if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    ec = Errno(EIO);
  } else {
    ec = CopiaByte(src, file, size, out);
  }
  sqlite3_exec(src, "ROLLBACK", nullptr, nullptr, nullptr);
  return ec;
}

}  // namespace

std::error_code CopyFile(const fs::path& source, const fs::path& target, paths::Existing existing,
                         mode_t mode, bool follow_source_link) {
  struct stat st;
  if ((follow_source_link ? stat(source.c_str(), &st) : lstat(source.c_str(), &st)) != 0) {
    return Errno(errno);
  }
  if (S_ISLNK(st.st_mode)) return Errno(ELOOP);
  if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
  internal::ConfigureLibrary();
  // A log of another file at the source's path is never copied with it.
  internal::LogRefusal refusal;
  const std::optional<internal::LogUse> use = internal::GuardLog(source.string(), refusal);
  if (!use) return Errno(refusal.error);
  sqlite3* src = nullptr;
  const int rc = sqlite3_open_v2(
      source.c_str(), &src,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (follow_source_link ? 0 : SQLITE_OPEN_NOFOLLOW),
      nullptr);
  internal::RefuseDoubleQuotedTexts(src);
  // The copy goes to a temporary file beside `target`, renamed over it when
  // whole (with `mode`, else with the mode `target` had).
  paths::AtomicFileWriter out(target, mode, existing);
  std::error_code ec = rc != SQLITE_OK ? ErrorOf(src, rc) : out.Open();
  sqlite3_file* file = ec ? nullptr : internal::FileOf(src);
  if (!ec && file == nullptr) ec = Errno(EIO);
  if (!ec) {
    const int attesa = OpenOptions().busy_timeout_ms;
    if (!internal::HeaderIsSqlite(src)) {
      // Any other file: its bytes as found. (Not the handle's own size:
      // SQLite takes a file of one byte for an empty one.)
      ec = CopiaByte(src, file, st.st_size, out);
    } else if (internal::InWalMode(src)) {
      ec = CopiaDatabaseWal(src, out, attesa);
    } else {
      ec = CopiaDatabase(src, file, out, attesa);
    }
  }
  sqlite3_close_v2(src);
  if (!ec) ec = out.Commit();
  return ec;
}

void TidyWalLog(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path.string() + "-wal", ec) && !fs::exists(path.string() + "-shm", ec)) return;
  internal::ConfigureLibrary();
  // A log of another file is never copied into this one.
  internal::LogRefusal refusal;
  const std::optional<internal::LogUse> use = internal::GuardLog(path.string(), refusal);
  if (!use) return;
  sqlite3* db = nullptr;
  // A read finds the file in WAL mode and opens its log; the close, as the
  // last connection, copies the log back and removes it with its index.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  internal::RefuseDoubleQuotedTexts(db);
  if (rc == SQLITE_OK && internal::HeaderIsSqlite(db)) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

}  // namespace narvos::db

// Files looked at and copied through SQLite's own handle of them.
#include "platform/sqlite_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db.h"
#include "platform/paths.h"

namespace narvos::db {

namespace internal {

bool HeaderIsSqlite(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  char header[16] = {0};
  return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
         std::memcmp(header, "SQLite format 3\0", sizeof header) == 0;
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

// A database: every page under one read transaction of `src` (the backup
// API), into a new database in the temporary file of `out`.
std::error_code CopiaDatabase(sqlite3* src, paths::AtomicFileWriter& out, int busy_timeout_ms) {
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(out.temporary().c_str(), &dst,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::error_code ec;
  if (rc != SQLITE_OK) {
    ec = ErrorOf(dst, rc);
  } else if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main"); b == nullptr) {
    ec = ErrorOf(dst, sqlite3_errcode(dst));
  } else {
    // A writer holding the file (in rollback-journal mode) is waited for.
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
  if (ec) unlink((out.temporary() + "-journal").c_str());
  return ec;
}

// Any other file, of `size` bytes when it was found: its bytes, read
// through the same handle. (The handle's own size is no help: SQLite takes
// a file of one byte for an empty one.)
std::error_code CopiaByte(sqlite3* src, sqlite3_int64 size, paths::AtomicFileWriter& out) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(src, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return Errno(EIO);
  }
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

}  // namespace

std::error_code CopyFile(const fs::path& source, const fs::path& target) {
  struct stat st;
  if (stat(source.c_str(), &st) != 0) return Errno(errno);
  if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
  internal::ConfigureLibrary();
  sqlite3* src = nullptr;
  const int rc =
      sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // The copy goes to a temporary file beside `target`, renamed over it when
  // whole (with the mode `target` had).
  paths::AtomicFileWriter out(target);
  std::error_code ec = rc != SQLITE_OK ? ErrorOf(src, rc) : out.Open();
  if (!ec) {
    ec = internal::HeaderIsSqlite(src) ? CopiaDatabase(src, out, OpenOptions().busy_timeout_ms)
                                       : CopiaByte(src, st.st_size, out);
  }
  sqlite3_close_v2(src);
  if (!ec) ec = out.Commit();
  return ec;
}

}  // namespace narvos::db

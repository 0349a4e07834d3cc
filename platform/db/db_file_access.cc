#include "platform/db/db_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/causes.h"
#include "platform/db/sqlite_file.h"
#include "platform/paths.h"

namespace narvos::db {

namespace {

// The errors that mean "not allowed to write", as opposed to a path that
// does not resolve (left to the open).
bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The status of the file a path names, its links followed; nullopt when
// there is none.
std::optional<struct stat> Status(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The files SQLite keeps beside a database, by the suffix of their names.
constexpr std::string_view kCompanions[] = {"", "-wal", "-shm", "-journal"};

// Whether `file` is a regular file that begins as a SQLite database does,
// read through SQLite's handle of it.
bool IsDatabase(const std::filesystem::path& file) {
  const std::optional<struct stat> st = Status(file);
  if (!st || !S_ISREG(st->st_mode)) return false;
  internal::ConfigureLibrary();
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  internal::RefuseDoubleQuotedTexts(db);
  const bool is = rc == SQLITE_OK && internal::HeaderIsSqlite(db);
  sqlite3_close_v2(db);
  return is;
}

}  // namespace

FileWriteCheck CheckFileWritable(const std::filesystem::path& file) {
  FileWriteCheck check;
  // A file that may not be read cannot be written either: that is the
  // first thing to say of it.
  if (faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (Refused(error)) {
      check.outcome = FileWrite::kFileUnreadable;
      check.cause = JoinCause(ErrnoCause(error), {}, std::strerror(error));
      return check;
    }
  }
  if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (Refused(error)) {
      check.outcome = FileWrite::kFileReadOnly;
      check.cause = JoinCause(ErrnoCause(error), {}, std::strerror(error));
    }
    return check;
  }
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  // Creating and removing the journal needs the right to write the folder
  // and to search it.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (Refused(error)) {
      check.outcome = FileWrite::kJournalRefused;
      check.cause = JoinCause(ErrnoCause(error), {}, std::strerror(error));
    }
  }
  return check;
}

void MatchCompanionModes(const std::filesystem::path& database) {
  const std::filesystem::path file = DatabaseFile(database);
  const std::optional<struct stat> db = Status(file);
  if (!db || faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return;
  for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
    std::filesystem::path companion = file;
    companion += suffix;
    struct stat st {};
    if (lstat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        faccessat(AT_FDCWD, companion.c_str(), W_OK, AT_EACCESS) == 0) {
      continue;
    }
    (void)chmod(companion.c_str(), db->st_mode & 0777);
  }
}

std::filesystem::path DatabaseFile(const std::filesystem::path& database) {
  return paths::ResolveLinks(database);
}

bool WritesOverDatabase(const std::filesystem::path& output,
                        const std::filesystem::path& database) {
  const std::optional<struct stat> out = Status(output);
  const std::filesystem::path out_whole = paths::ResolveLinks(output);
  std::error_code ec;
  std::filesystem::path named = std::filesystem::absolute(database, ec).lexically_normal();
  if (ec) named = database;
  const std::filesystem::path behind = DatabaseFile(database);
  // A database named without links is its own file: its names are checked once.
  const std::vector<std::filesystem::path> bases =
      behind == named ? std::vector{named} : std::vector{named, behind};
  for (const std::filesystem::path& base : bases) {
    for (std::string_view suffix : kCompanions) {
      std::filesystem::path file = base;
      file += suffix;
      const std::optional<struct stat> st = Status(file);
      if (out && st) {
        if (out->st_dev == st->st_dev && out->st_ino == st->st_ino) return true;
      } else if (paths::ResolveLinks(file) == out_whole) {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::filesystem::path> DatabaseWrittenOver(const std::filesystem::path& output) {
  const std::filesystem::path whole = paths::ResolveLinks(output);
  const std::string name = whole.filename().string();
  for (std::string_view suffix : kCompanions) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    std::filesystem::path base = whole;
    base.replace_filename(name.substr(0, name.size() - suffix.size()));
    if (IsDatabase(base)) return base;
  }
  return std::nullopt;
}

}  // namespace narvos::db

// The log of a SQLite file in WAL mode, and the file it belongs to.
//
// SQLite names a database's log ("-wal") and its index ("-shm") after the
// path it opened (links resolved), never after the file. A file renamed over
// that path (a restore) while a program has the old one open finds the old
// file's log at its name; when that program dies before it notices (a kill,
// a power cut), the log stays, and SQLite replays it onto the new file the
// next time anyone opens the path: pages of one database written into
// another. Nothing SQLite writes in the log says which file it was for.
//
// So this layer writes it on the log: every connection of a file in WAL
// mode, a reader's as well (a program that keeps the file open keeps others
// from emptying the log into it, so that their pages stay there), marks, as
// it opens, the log SQLite opened for it with the file it belongs to
// (device, inode and birth time), in the log's extended attribute
// "user.narvos.file". The mark is the log's own: it goes where the
// log goes, dies with it, and a log made afresh (SQLite makes a new one each
// time the last connection of a file closes) carries none, so no mark ever
// speaks for a log it was not written on. And every opening of a file by
// this layer (OpenSqliteFile, CopyFile, TidyWalLog) looks, before SQLite
// opens the path, whether the log standing there holds pages and is marked
// for another file than the one the path leads to now. Such a log is moved
// aside, under a name that says what it is (the log's name, then
// ".file-sostituito-<moment>"), never removed: it holds what was written to
// the old file. The open says so in one line (SetNoticeSink). A log without
// a mark (a file system without extended attributes, a log a restorer
// brought along, another program's) is the file's own as far as anyone can
// tell, and is left to SQLite, which replays it: a crash without a restore
// loses nothing.
//
// A log in use is never moved: its users hold the index's lock byte. Those
// that use it for another file than the one at the path (a program that
// still has the replaced file open) make the open fail instead, with kBusy:
// opening the path then would read the old file's pages from the log.
//
// POSIX record locks belong to the process, and closing any descriptor of a
// file drops every one the process holds on it. The look at the locks of the
// database and its index therefore goes through a descriptor this process
// already has on them when it has one, and opens (and closes) one of its own
// only when it has none, under a lock that every opening by this layer takes
// before SQLite opens anything (LogUse): no connection of this process can
// have them meanwhile.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/db.h"

namespace narvos::db::internal {

struct LogRefusal;

// A file by its device, inode and birth time: an inode number can be given
// again to a file made after another was removed, a birth time not (0 where
// the file system keeps none).
struct FileBirth {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const FileBirth&) const = default;
};

// The database at a path as SQLite names it; an opening of the path by this
// layer holds it (registered as in use by this process) from before SQLite
// opens the path until SQLite has let go of it. Empty when the path could
// not be named.
class LogUse {
 public:
  LogUse() = default;
  ~LogUse();
  LogUse(LogUse&& other) noexcept;
  LogUse& operator=(LogUse&& other) noexcept;
  LogUse(const LogUse&) = delete;
  LogUse& operator=(const LogUse&) = delete;

  // The database's full name as SQLite gives it (sqlite3_db_filename).
  const std::string& database() const { return database_; }

  // The file SQLite opened, `opened` by its descriptor (whatever the path
  // leads to by now): the one whose pages the connection writes.
  void Opened(const std::optional<FileIdentity>& opened);
  // Once the connection `db` that opened it has read it, before it writes
  // (a reader's too):
  // when the file is in WAL mode, marks the log SQLite keeps open for it as
  // the opened file's (whoever wrote what it holds so far: SQLite took it as
  // this file's). The log is the one SQLite keeps open until the connection
  // closes, so once is enough. Never throws; a mark that cannot be written
  // (a file system without extended attributes) is left out.
  void MarkLog(sqlite3* db);

 private:
  friend std::optional<LogUse> GuardLog(const std::string& path, LogRefusal& refusal);
  std::string database_;
  std::optional<FileBirth> file_;
};

// Why GuardLog refused an opening.
struct LogRefusal {
  ErrorCode code = ErrorCode::kGeneric;
  int error = 0;  // the system's error number (EBUSY for a log in use)
  std::string message;
};

// Before SQLite opens `path`: moves aside a log at the path that belongs to
// another file, saying so to the notice sink, and registers the path as
// used by this process. Refused (DbError, or nullopt with `refusal` for the
// second form) with kBusy when such a log is in use; with kGeneric and the
// cause when it cannot be moved (no right to write the folder, the file or
// the index, a file system that grants no open-file-description lock).
// Nothing is looked at while this process already uses the path.
LogUse GuardLog(const std::string& path);
std::optional<LogUse> GuardLog(const std::string& path, LogRefusal& refusal);

// The one-line notices of the layer, to the sink SetNoticeSink gave.
void Notice(const std::string& line);

}  // namespace narvos::db::internal

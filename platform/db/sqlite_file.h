// A SQLite file looked at through SQLite's own handle of it.
//
// POSIX record locks belong to the process, and closing any descriptor of a
// file drops every lock the process holds on it, those of its SQLite
// connections included (SQLite keeps its own descriptors open until the last
// connection to the file ends for that reason). The layer therefore never
// opens a database file by other means: its header is read, and its bytes
// copied, through the handle SQLite opened.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "platform/db/db.h"

namespace narvos::db::internal {

// SQLite's handle of the file `db` has open as "main"; nullptr when none.
sqlite3_file* FileOf(sqlite3* db);
// Whether the file `db` has open as "main" begins with SQLite's header. The
// header's first sixteen bytes never change once written, so no lock is
// needed to read them. A file shorter than them is no database.
bool HeaderIsSqlite(sqlite3* db);
// Whether the file `db` has open as "main" is in WAL mode as its header
// says (its write version 2).
bool InWalMode(sqlite3* db);

// sqlite3_open_v2 of `path` with `flags`, and the device and inode of the
// file SQLite opened as "main" into `opened`: those its own look at the
// descriptor it opened gave it (the fstat of its unix VFS as it files the
// descriptor by its file), never a second look-up of the path. `opened`
// stays empty where the library's VFS lets no system call be watched.
// Calls ConfigureLibrary first.
int OpenWatchingFile(const std::string& path, sqlite3** db, int flags,
                     std::optional<FileIdentity>* opened);

// The system's reason why SQLite could not create the database file `path`
// (SQLITE_CANTOPEN with sqlite3_system_errno `system_errno`). SQLite retries
// a read-write open that failed as a read-only one, which finds no file to
// be created and leaves ENOENT: in a folder that exists, the reason is then
// the folder's own (why this process may not create a file in it).
int ReasonNotCreated(const std::filesystem::path& path, int system_errno);

// Turns off SQLite's reading of a name in double quotes that names nothing
// as a text (its "double-quoted string" fallback, on in the library as
// Debian builds it), in statements and in the definitions of the schema: a
// name is never a text. Every opener calls it on the handle it opened.
void RefuseDoubleQuotedTexts(sqlite3* db);

// Sets the library up once per process, before its first use (see
// sqlite_connection.cc); left as it is when another part of the process
// started the library first. True when savepoint journals are kept in
// memory in one piece. Every opener of a file calls it first.
bool ConfigureLibrary();

// Puts the watch of OpenWatchingFile on the VFS's fstat; false where the VFS
// offers no system call to replace. Replacing a system call is not safe
// while another thread uses the VFS: ConfigureLibrary does it, once, before
// any file is opened.
bool WatchFstat();

// Two more of the VFS's system calls, replaced as WatchFstat replaces
// fstat. Every file SQLite opens is opened without waiting (O_NONBLOCK): a
// FIFO put at a database's or a journal's name gives an empty read, never
// a wait for a writer that may never come. And a path through a descriptor
// of this process, "/proc/self/fd/N/..." (N a folder, or the file itself),
// stays as it is written: SQLite resolves the symbolic links of every path
// it opens into the names they lead to, and the name of a folder is what
// another program can change between two steps, where the descriptor keeps
// the very folder opened. Its journal, log and index are then made beside
// it through the same descriptor.
bool KeepDescriptorPaths();

}  // namespace narvos::db::internal

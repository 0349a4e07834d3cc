// Whether this process may write a database file where it lies: the file
// itself (its mode, a file system mounted read-only) and the folder that
// must take the journal SQLite creates beside it (the rollback journal, or
// the WAL and shared-memory files). A file SQLite is asked to open for
// writing that the process may not write is opened read-only without a
// word, and a folder that refuses the journal fails only the first write;
// a program that is about to write checks first and says why it cannot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace narvos::db {

enum class FileWrite {
  kAllowed,
  kFileUnreadable,  // the file cannot be opened even for reading
  kFileReadOnly,    // the file cannot be opened for writing
  kJournalRefused,  // its folder refuses the files written beside it
};

struct FileWriteCheck {
  FileWrite outcome = FileWrite::kAllowed;
  std::string cause;  // why, when refused: the Italian cause, then the system's text
};

// Checks with the process's effective user and groups, as the kernel will
// when the file is opened (so a process with the right to override file
// permissions may write a file whose mode forbids it). Opens nothing: safe
// while a connection to the file is open. A file or folder that does not
// exist is left to the open to report (kAllowed).
FileWriteCheck CheckFileWritable(const std::filesystem::path& file);

// SQLite creates a database's "-wal" and "-shm" with the mode the database
// file has then. Made while the file could only be read (a connection that
// could only read, with the file's mode forbidding writes), they stay
// read-only once the file is writable again, and every connection that then
// opens it, in any process, can only read it. When this process may write
// the database file (CheckFileWritable's rule for the file itself), each of
// the two that it owns and may not write gets the database file's mode
// again, which is what SQLite would have given it. Opens nothing and never
// throws; one that cannot be changed stays as it is. A connection of this
// process still open on the file keeps the index as it opened it: the files
// are looked at before a new one opens, after the old one has closed.
void MatchCompanionModes(const std::filesystem::path& database);

// The file SQLite works on when it opens `database`, beside which it keeps
// its "-wal", "-shm" and "-journal": the path made absolute with every
// symbolic link resolved, in the folders as in the last part (SQLite
// follows them all). A link to a file that does not exist yet resolves to
// that file; a path that cannot be resolved further is kept as far as it
// goes, made absolute and normal. Looks at names only.
std::filesystem::path DatabaseFile(const std::filesystem::path& database);

// Whether writing the file `output` (an export, a log, an archive a user
// names) would write over the database file `database` or one of the files
// SQLite keeps beside it ("-wal", "-shm", "-journal"): beside the file it
// names and, when that is a link, beside its target (DatabaseFile), where
// SQLite keeps them. The same file by device and inode where both exist (a
// hard or symbolic link to it counts), else the same path once made whole
// with its symbolic links resolved. Looks at names and file status only, so
// it is safe while a connection to the database is open.
bool WritesOverDatabase(const std::filesystem::path& output,
                        const std::filesystem::path& database);

// The SQLite database that writing the file `output` would write over,
// whichever database it is: the file `output` reaches (its symbolic links
// followed) when that begins as a database does, or the database beside
// which it lies as its "-wal", "-shm" or "-journal". For a file that is never
// a database (a log), whatever databases a run comes to open. The header is
// read through SQLite's own handle (see sqlite_file.h), so the check is safe
// while connections of this process hold the database; a FIFO or a device is
// never opened.
std::optional<std::filesystem::path> DatabaseWrittenOver(const std::filesystem::path& output);

}  // namespace narvos::db

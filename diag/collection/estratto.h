// The product database in the collection: a reduced copy of the Access form,
// a text dump of the server form, and the compaction of every Access file of
// the collection folder.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "diag/collection/contesto.h"
#include "platform/db/db.h"

namespace narvos::diag {

inline constexpr std::string_view kCopiaDatabase = "narvos2000.mdb";
inline constexpr std::string_view kFileCompattazione = "db1.mdb";

// The reduced copy `narvos2000.mdb` of the Access product database
// `database`: a new SQLite file in the collection folder holding every table
// but the system's "msys" ones with its rows, except the newest 200 calls,
// the newest 100 events, the newest 5000 discarded lines, the 200 tallies
// of lowest key and the phone book without rows. Each table is made through
// a second, read-write connection to the product file by a make-table into
// the attached copy, outside any transaction, keeping declared types and
// keys. A table that cannot be copied is reported and passed over. A copy
// that cannot be made at all (a folder under a name SQLite keeps beside
// it, a product database that does not open) is reported and removed, so
// that no empty extract is packed.
void EstrattoAccess(Contesto& c, const std::filesystem::path& database);

// The dump of the server form appended to the report: a heading, then the
// settings tables, the sites, carriers and calendar tables, `Valute`,
// `TimeZone` and the last 100 calls, each as DumpTable gives it.
void DumpSqlServer(Contesto& c, db::Connection& database);

// The names SQLite uses beside a database file it opens, by name: its
// rollback journal, its write-ahead log and the log's index.
inline constexpr std::array<std::string_view, 3> kSuffissiCompagni = {"-journal", "-wal",
                                                                       "-shm"};

// Clears the names SQLite keeps beside `file` before the run lets SQLite
// open it: whatever entry has one of them (a file an earlier run left, a
// link or a hard link to another file, a FIFO) is removed, never written
// through or read, lest SQLite take it for the file's journal or log and
// write into it. A folder there cannot go: its cause, with `occupato`
// naming it, and the step that would open `file` does not run.
std::error_code LiberaCompagni(const std::filesystem::path& file, std::filesystem::path* occupato);

// Compacts each "*.mdb" of the collection folder into the scratch file
// `db1.mdb`, renamed over it afterwards, so that no scratch file is left. A
// file that is no SQLite database stays as copied (reported). The names
// SQLite keeps beside the file and beside the scratch file are cleared
// first (LiberaCompagni); one that cannot be cleared leaves that file as
// copied (reported).
void CompattaDatabase(Contesto& c);

}  // namespace narvos::diag

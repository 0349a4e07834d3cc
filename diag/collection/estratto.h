// The product database in the collection: a reduced copy of the Access form,
// a text dump of the server form, and the compaction of every Access file of
// the collection folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "diag/collection/contesto.h"
#include "platform/db/db.h"

namespace narvos::diag {

inline constexpr std::string_view kCopiaDatabase = "narvos2000.mdb";

// The reduced copy `narvos2000.mdb` of the Access product database
// `database`: a new SQLite file in the collection folder holding every table
// but the system's "msys" ones with its rows, except the newest 200 calls,
// the newest 100 events, the newest 5000 discarded lines, the 200 tallies
// of lowest key and the phone book without rows. Each table is made through
// a second, read-write connection to the product file by a make-table into
// the attached copy, outside any transaction, keeping declared types and
// keys. A table that cannot be copied is reported and passed over. A copy
// that cannot be made at all (a product database that does not open) is
// reported and removed, so that no empty extract is packed. The copy is
// made in the run's private folder (Contesto::cartella, a path through its
// descriptor), where no other program can put anything beside it for
// SQLite to write through; it is no more readable than the product
// database (its permission bits within the umask) before a row goes in. A
// write that fails (a full disk) names the copy, never the database read.
void EstrattoAccess(Contesto& c, const std::filesystem::path& database);

// The dump of the server form appended to the report: a heading, then the
// settings tables, the sites, carriers and calendar tables, `Valute`,
// `TimeZone` and the last 100 calls, each as DumpTable gives it.
void DumpSqlServer(Contesto& c, db::Connection& database);

// Compacts each "*.mdb" of the run's folder where it lies (VACUUM), so that
// it keeps the mode its copy was given and no scratch file is left. A file
// that is no SQLite database stays as copied (reported).
void CompattaDatabase(Contesto& c);

}  // namespace narvos::diag

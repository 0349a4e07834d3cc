// Registers the Jet functions the system's SQL uses (see sql_dialect.h) on a
// SQLite connection.
#pragma once

#include <sqlite3.h>

namespace narvos::db::internal {

void RegisterJetFunctions(sqlite3* db);
// The functions through which a selection read by the parser gets Jet's
// meaning on a file (jet_…; sqlite_jet_functions.cc). RegisterJetFunctions
// registers them too.
void RegisterJetSelectionFunctions(sqlite3* db);

}  // namespace narvos::db::internal

// Registers the Jet functions the system's SQL uses (see sql_dialect.h) on a
// SQLite connection.
#pragma once

#include <sqlite3.h>

namespace narvos::db::internal {

void RegisterJetFunctions(sqlite3* db);

}  // namespace narvos::db::internal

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

// The extended result code of a statement that a function of these failed
// with a cause of its own, in Italian, in Jet's terms (an overflow, Null
// where a value is needed): the connection gives that cause as the error's
// whole text.
inline constexpr int kFunctionFailure = SQLITE_ERROR | (100 << 8);

}  // namespace narvos::db::internal

// The working copy's rounding column: older price lists keep `iArrotCosto`
// as a whole number, which the costing wants as a double.
#pragma once

#include <filesystem>

#include "platform/db/db.h"

namespace narvos::wizard {

// bAggiustaCarrier: opens the working copy and, when its `Listino` keeps
// `iArrotCosto` as a long integer, rebuilds the table with the column as a
// double (RicostruisciListino), in one transaction on the file: the old table
// goes only once the new one holds all its rows, and a rebuild that fails
// leaves the file as it was. Any other column type leaves the file alone.
// Errors of the type test and the rebuild are swallowed; the result is true
// when the step reaches its end. A file that cannot be opened fails with
// db::DbError.
bool bAggiustaCarrier(const std::filesystem::path& copia);

// The same on a connection already open to the file.
bool AggiustaListino(db::Connection& copia);

}  // namespace narvos::wizard

// Column lists for rebuilding a price list's `Listino` table when its
// rounding step `iArrotCosto` is still stored as a whole number.
//
// The rebuild runs two make-table statements, "select <list> into Listino2
// from Listino" and, once the old table is set aside, "select <list> into
// Listino from Listino2". These functions build the two lists from the
// tables' actual columns: "PKID" first, then every other column once, in the
// table's order, separated by ", ", with the rounding column converted by
// cdbl() under its new name.
//
// Column names are copied as they stand when they are plain identifiers
// (letters, digits, '_', not starting with a digit); any other name (a price
// list may come from disk or a download) is quoted as an identifier, so a
// column name can never add SQL of its own to the statement.
//
// A missing table, or any failure of the database, reaches the caller as
// db::DbError; nothing is caught here and nothing is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace narvos {

// The list that copies `Listino` into `Listino2`: the column named exactly
// "iArrotCosto" becomes "cdbl(iArrotCosto) as iArrotCosto2"; the key column
// is the one named "PKID" in any letter case.
std::string CostruisciCampiListino2(db::Connection& db);

// The list that copies `Listino2` back into `Listino`: the column named
// exactly "iArrotCosto2" becomes "cdbl(iArrotCosto2) as iArrotCosto"; the
// key column is the one named exactly "PKID".
std::string CostruisciCampiListino(db::Connection& db);

// True for a name made of ASCII letters, digits and '_' that does not start
// with a digit.
bool IsPlainIdentifier(std::string_view name);

// Rebuilds `Listino` so that its rounding step holds doubles, when the column
// named exactly "iArrotCosto" is a whole number (LONG); any other type, or no
// such column, leaves the file alone and gives false. The rebuild copies
// `Listino` into `Listino2` with the first list above, renames `Listino` to
// `listinoold`, copies `Listino2` back into a new `Listino` with the second
// list and drops `listinoold` and `Listino2`: the new table holds the same
// rows, "PKID" first, the other columns in their former order, and nothing
// of the old definition beyond what the copies produce (indexes are not
// carried over). Gives true once rebuilt.
//
// The steps run under a savepoint of their own, inside the caller's
// transaction (or in one of their own when the caller has none), and the old
// table is dropped only once the new one holds as many rows. Any failure (a
// `Listino2` or `listinoold` the file holds already, a refused copy, a lock)
// undoes every step and reaches the caller as db::DbError, the file as it
// was; so the caller decides what a failure means, and committing or rolling
// back the rebuild is the caller's, with the rest of its transaction.
bool RicostruisciListino(db::Connection& db);

}  // namespace narvos

// Helpers for reading reference tables in a stable order: rows that the
// system reads "in the order the database returns them" are read in key
// order, and ties of an explicit ORDER BY are broken by the key.
#pragma once

#include <string>
#include <string_view>

namespace narvos::db {
class Connection;
class Cursor;
}

namespace narvos::engine {

// The primary-key column of `table` (quoted when needed), or "" when the
// table has none that the catalogue reports.
std::string ColonnaChiave(db::Connection& conn, std::string_view table);

// The index of `colonna` in the rows of `rs`; a column the rows lack fails
// with error 3265 from `sorgente`, naming the column and the table.
int ColonnaRichiesta(const db::Cursor& rs, std::string_view tabella, std::string_view colonna,
                     std::string_view sorgente);

// "SELECT * FROM <table>" followed by " ORDER BY " with `ordine` (may be
// empty) and then the key column, so the order is total.
std::string SelectOrdinata(db::Connection& conn, std::string_view table,
                           std::string_view ordine = {});

}  // namespace narvos::engine

/*
 * Builds stable-order reads of reference tables. The primary-key column comes from the
 * connection's catalogue and is appended to any explicit ORDER BY to break ties. Required column
 * names are mapped to cursor indexes, and a missing column fails with an error naming the column
 * and the table.
 */
#include "engine/core/lettura.h"

#include "engine/callengine.h"
#include "platform/db/db.h"

namespace narvos::engine {

std::string ColonnaChiave(db::Connection& conn, std::string_view table) {
  for (const auto& c : conn.Columns(table)) {
    // Only the first column flagged as primary key is taken.
    if (c.primary_key) return db::QuoteIdentifier(c.name);
  }
  return {};
}

int ColonnaRichiesta(const db::Cursor& rs, std::string_view tabella, std::string_view colonna,
                     std::string_view sorgente) {
  const int i = rs.ColumnIndex(colonna);
  if (i < 0) {
    throw ErroreMotore(kErrElementoNonTrovato, std::string(sorgente),
                       "Elemento non trovato nell'insieme: colonna " + std::string(colonna) +
                           " della tabella " + std::string(tabella));
  }
  return i;
}

std::string SelectOrdinata(db::Connection& conn, std::string_view table, std::string_view ordine) {
  std::string sql = "SELECT * FROM ";
  sql += table;
  std::string chiave = ColonnaChiave(conn, table);
  // With no order and no key, the statement has no ORDER BY; with ordine "Nome" and a key, it ends
  // " ORDER BY Nome, " followed by the quoted key.
  if (ordine.empty() && chiave.empty()) return sql;
  sql += " ORDER BY ";
  sql += ordine;
  if (!chiave.empty()) {
    if (!ordine.empty()) sql += ", ";
    sql += chiave;
  }
  return sql;
}

}  // namespace narvos::engine

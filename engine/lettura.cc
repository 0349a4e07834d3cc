/*
 * Builds SELECT statements over a whole table, ordered by the caller's columns and then by the
 * table's key.
 */
#include "engine/lettura.h"

#include "platform/db.h"

namespace narvos::engine {

std::string ColonnaChiave(db::Connection& conn, std::string_view table) {
  for (const auto& c : conn.Columns(table)) {
    // Only the first column flagged as primary key is used, quoted for SQL.
    if (c.primary_key) return db::QuoteIdentifier(c.name);
  }
  return {};
}

std::string SelectOrdinata(db::Connection& conn, std::string_view table, std::string_view ordine) {
  std::string sql = "SELECT * FROM ";
  sql += table;
  std::string chiave = ColonnaChiave(conn, table);
  // With neither an order nor a key, no ORDER BY is added.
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

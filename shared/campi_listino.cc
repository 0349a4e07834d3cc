/*
 * Builds the select lists that copy a price list's Listino table into Listino2 and back, and runs
 * the rebuild that turns a whole-number rounding step into a double. Both list builders read the
 * live column list through ColumnsOf, put PKID first and pass every other name through SqlName,
 * renaming the rounding column under cdbl(). RicostruisciListino chains two make-table copies and
 * a rename under one savepoint. It drops the old table only after the row counts agree.
 */
#include "shared/campi_listino.h"

#include <optional>
#include <vector>

#include "platform/db/values.h"

namespace narvos {
namespace {

constexpr std::string_view kKeyColumn = "PKID";
constexpr std::string_view kRoundingColumn = "iArrotCosto";

// Plain names are written bare, so generated lists for ordinary files read like hand-written SQL;
// anything else is quoted.
std::string SqlName(std::string_view name) {
  return IsPlainIdentifier(name) ? std::string(name) : db::QuoteIdentifier(name);
}

// Columns of `table` in their defined order; DbError kNoSuchTable when the
// table is not there.
std::vector<db::ColumnInfo> ColumnsOf(db::Connection& db, std::string_view table) {
  // db.Columns gives an empty list for a missing table, so emptiness is turned into kNoSuchTable
  // here.
  std::vector<db::ColumnInfo> columns = db.Columns(table);
  if (columns.empty()) {
    throw db::DbError(db::ErrorCode::kNoSuchTable, "tabella inesistente: " + std::string(table));
  }
  return columns;
}

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::string CostruisciCampiListino2(db::Connection& db) {
  const std::string converted = std::string(kRoundingColumn) + "2";
  // The list always starts with PKID, wherever the key sits in the table. For columns
  // {sGruppoDest_e, PKID, iArrotCosto} this gives "PKID, sGruppoDest_e, cdbl(iArrotCosto) as
  // iArrotCosto2".
  std::string list(kKeyColumn);
  for (const db::ColumnInfo& column : ColumnsOf(db, "Listino")) {
    // Key skipped in any letter case, so a "pkid" column is not listed twice.
    if (EqualsNoCase(column.name, kKeyColumn)) continue;
    // Exact match only. "IARROTCOSTO" is copied unchanged, and the name is written bare because it
    // equals the plain constant.
    if (column.name == kRoundingColumn) {
      list += ", cdbl(" + column.name + ") as " + converted;
    } else {
      list += ", " + SqlName(column.name);
    }
  }
  return list;
}

std::string CostruisciCampiListino(db::Connection& db) {
  const std::string converted = std::string(kRoundingColumn) + "2";
  std::string list(kKeyColumn);
  for (const db::ColumnInfo& column : ColumnsOf(db, "Listino2")) {
    // Here both the key and "iArrotCosto2" match only in exact case, unlike the list above.
    if (column.name == kKeyColumn) continue;
    if (column.name == converted) {
      list += ", cdbl(" + column.name + ") as " + std::string(kRoundingColumn);
    } else {
      list += ", " + SqlName(column.name);
    }
  }
  return list;
}

bool RicostruisciListino(db::Connection& db) {
  bool long_step = false;
  for (const db::ColumnInfo& column : ColumnsOf(db, "Listino")) {
    // Only a column named exactly iArrotCosto whose type is LONG triggers the rebuild; a double,
    // another case of the name, or no such column gives false.
    if (column.name == kRoundingColumn) long_step = column.type == db::ColumnType::kLong;
  }
  if (!long_step) return false;

  // Until Release, an exception from any step below leaves through the savepoint's scope, and the
  // failure test checks that the file is then as before.
  db::Savepoint rebuild(db, "nv_ricostruisci_listino");
  db.MakeTable("Listino2", "select " + CostruisciCampiListino2(db) + " from Listino");
  db.RenameTable("Listino", "listinoold");
  // MakeTable's result is compared with the old table's row count; with 3 rows both must be 3
  // before listinoold is dropped.
  const int64_t copied =
      db.MakeTable("Listino", "select " + CostruisciCampiListino(db) + " from Listino2");
  const std::optional<db::Value> rows = db.QueryScalar("select count(*) from listinoold");
  if (!rows || rows->AsInt() != copied) {
    throw db::DbError(db::ErrorCode::kGeneric,
                      "Listino: copiate " + std::to_string(copied) + " righe su " +
                          (rows ? rows->AsText() : std::string("?")) +
                          "; la tabella di prima è conservata (listinoold)");
  }
  db.DropTable("listinoold");
  db.DropTable("Listino2");
  rebuild.Release();
  return true;
}

}  // namespace narvos

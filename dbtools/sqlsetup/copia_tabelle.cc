/*
 * Copies named tables from one connection into another that holds the same tables, each table in
 * its own transaction on the target. CopiaTabelle opens a read transaction on the source unless
 * one is already open. It keeps only the requested tables the source holds, then calls
 * CopiaTabella for each, turning any DbError into ErroreCopia with the table's name. CopiaTabella
 * pairs the target's columns with the source's by case-insensitive name, empties the target table,
 * reads the source in counter order and inserts in batches sized by kMaxParametri, reporting each
 * step to the observer. On PostgreSQL it then moves each counter's sequence past the copied keys.
 */
#include "dbtools/sqlsetup/copia_tabelle.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/causes.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup {

namespace {

// Parameters of one statement: SQLite's oldest limit, well within what
// psqlODBC handles in one message.
constexpr size_t kMaxParametri = 999;

// Only the exact DBMS name "PostgreSQL" turns on the sequence step; any other name skips it.
bool SuPostgres(db::Connection& conn) { return conn.DbmsName() == "PostgreSQL"; }

// Returns the first column matching `nome` in any case, or null when there is none; the pointer
// points into `colonne`, so it is valid only while that vector lives unchanged.
const db::ColumnInfo* Trova(const std::vector<db::ColumnInfo>& colonne, std::string_view nome) {
  for (const auto& c : colonne) {
    if (EqualsNoCase(c.name, nome)) return &c;
  }
  return nullptr;
}

// Sets the sequence of the counter `colonna` of `tabella` past its highest
// key. Unquoted names are folded to lower case by the server; the sequence
// look-up takes the column as written in the catalogue.
void AllineaContatore(db::Connection& conn, const std::string& tabella,
                      const std::string& colonna) {
  const std::string ident = db::QuoteIdentifier(colonna);
  // When quoting leaves the name as it is, the column was written unquoted and the catalogue holds
  // it folded, so the look-up gets the folded name; otherwise it gets the name as written.
  const std::string nome_colonna = ident == colonna ? FoldCase(colonna) : colonna;
  // The table goes in quoted because pg_get_serial_sequence parses its first argument as a
  // possibly quoted name, while the second must be the bare column name. With is_called false, the
  // next key is max+1: keys up to 400 give 401, and an empty table gives 0+1 = 1.
  const std::vector<db::Value> params = {db::Value(db::QuoteIdentifier(tabella)),
                                         db::Value(nome_colonna)};
  // The layer reads the bare words true and false as Jet's -1 and 0.
  conn.QueryScalar(
      "SELECT setval(CAST(pg_get_serial_sequence(?, ?) AS regclass), "
      "COALESCE((SELECT max(" +
          ident + ") FROM " + db::QuoteIdentifier(tabella) + "), 0) + 1, CAST('f' AS boolean))",
      params);
}

// Returns the rows read from the source. Everything happens inside one target transaction that is
// committed only at the end, so a throw at any step leaves the table's changes uncommitted.
int64_t CopiaTabella(db::Connection& origine, db::Connection& destinazione,
                     const std::string& tabella, OsservatoreCopia& osservatore) {
  const std::vector<db::ColumnInfo> da = origine.Columns(tabella);
  const std::vector<db::ColumnInfo> a = destinazione.Columns(tabella);
  std::vector<const db::ColumnInfo*> colonne;  // the target's, in its order
  std::string elenco, segnaposti, chiave;
  // Walks the target's columns so the column lists follow the target's order; a source-only column
  // is never named, and a target-only column is left out of the INSERT.
  for (const auto& c : a) {
    const db::ColumnInfo* sorgente = Trova(da, c.name);
    if (!sorgente) continue;
    if (!colonne.empty()) {
      elenco += ", ";
      segnaposti += ", ";
    }
    colonne.push_back(&c);
    // The SELECT uses the source's spelling of each name and the INSERT uses the target's; both
    // lists keep the same order.
    elenco += db::QuoteIdentifier(sorgente->name);
    segnaposti += "?";
    // The first source counter column becomes the read order; a table with no counter is read in
    // no set order.
    if (chiave.empty() && sorgente->type == db::ColumnType::kCounter) chiave = sorgente->name;
  }
  std::string lettura = "SELECT " + elenco + " FROM " + db::QuoteIdentifier(tabella);
  if (!chiave.empty()) lettura += " ORDER BY " + db::QuoteIdentifier(chiave);
  std::string intestazione = "INSERT INTO " + db::QuoteIdentifier(tabella) + " (";
  for (size_t i = 0; i < colonne.size(); ++i)
    intestazione += (i ? ", " : "") + db::QuoteIdentifier(colonne[i]->name);
  intestazione += ") VALUES ";
  const std::string tupla = "(" + segnaposti + ")";
  // Rows travel several to a statement (within every backend's limit of
  // parameters), so that a row costs no round trip of its own.
  const size_t per_istruzione =
      std::max<size_t>(1, kMaxParametri / std::max<size_t>(1, colonne.size()));
  auto inserimento = [&](size_t n) {
    std::string sql = intestazione;
    for (size_t i = 0; i < n; ++i) sql += (i ? ", " : "") + tupla;
    return sql;
  };
  const std::string pieno = inserimento(per_istruzione);
  // Called only when a column is shared, so a table with none reports no statement.
  if (!colonne.empty()) osservatore.Istruzione(tabella, inserimento(1), per_istruzione);

  int64_t righe = 0;
  db::Transaction tx(destinazione);
  // The delete runs even when no column is shared, leaving such a table empty. Because it sits
  // inside the transaction, a failure later restores the deleted rows.
  destinazione.Execute("DELETE FROM " + db::QuoteIdentifier(tabella));
  if (!colonne.empty()) {
    std::vector<db::Value> valori;
    valori.reserve(per_istruzione * colonne.size());
    for (auto cursore = origine.Query(lettura); !cursore->Eof(); cursore->MoveNext()) {
      for (size_t i = 0; i < colonne.size(); ++i)
        valori.push_back(cursore->Get(static_cast<int>(i)));
      ++righe;
      // A full batch is flushed as soon as it fills: 333 rows × 3 columns = 999 values.
      if (valori.size() == per_istruzione * colonne.size()) {
        destinazione.Execute(pieno, valori);
        valori.clear();
        osservatore.Righe(tabella, righe);
      }
    }
    if (!valori.empty()) {
      // Inserts the remainder in a shorter statement. For example, 400 rows of 3 columns give one
      // full batch of 333 rows, then 201 values, which is 201/3 = 67 rows.
      destinazione.Execute(inserimento(valori.size() / colonne.size()), valori);
      osservatore.Righe(tabella, righe);
    }
  }
  if (SuPostgres(destinazione)) {
    for (const auto* c : colonne) {
      // Only target columns that the source also holds are aligned, and each one is set after the
      // inserts and before the commit.
      if (c->type == db::ColumnType::kCounter) AllineaContatore(destinazione, tabella, c->name);
    }
  }
  tx.Commit();
  return righe;
}

}  // namespace

// The message reads "tabella: causa".
ErroreCopia::ErroreCopia(std::string tabella, std::string causa)
    : std::runtime_error(tabella + ": " + causa),
      tabella_(std::move(tabella)),
      causa_(std::move(causa)) {}

std::vector<std::string> TabelleDelloSchema(std::string_view script) {
  std::vector<std::string> out;
  // A name is collected only when ParseCreateTable recognises the statement; every other statement
  // is skipped.
  for (const std::string& stmt : db::internal::SplitScript(script)) {
    if (auto ct = db::internal::ParseCreateTable(stmt)) out.push_back(ct->table);
  }
  return out;
}

std::vector<TabellaCopiata> CopiaTabelle(db::Connection& origine, db::Connection& destinazione,
                                         std::span<const std::string> tabelle,
                                         OsservatoreCopia* osservatore) {
  // A default observer whose methods do nothing stands in when the caller passes null.
  OsservatoreCopia muto;
  OsservatoreCopia& oss = osservatore ? *osservatore : muto;
  std::vector<TabellaCopiata> out;
  // One snapshot of the source for every table.
  std::optional<db::Transaction> lettura;
  // Opens a read transaction only when the caller has none; otherwise the caller's transaction is
  // used and left open. The optional one ends when this function returns or throws.
  if (!origine.InTransaction()) lettura.emplace(origine);
  std::vector<std::string> presenti;
  // Checks every table before copying any, so Tabelle receives the final count first. An error
  // while checking is reported under that table's name.
  for (const std::string& tabella : tabelle) {
    try {
      if (origine.TableExists(tabella)) presenti.push_back(tabella);
    } catch (const db::DbError& e) {
      throw ErroreCopia(tabella, DescribeError(e));
    }
  }
  oss.Tabelle(presenti.size());
  for (const std::string& tabella : presenti) {
    int64_t righe = 0;
    try {
      oss.InizioTabella(tabella);
      righe = CopiaTabella(origine, destinazione, tabella, oss);
    } catch (const db::DbError& e) {
      throw ErroreCopia(tabella, DescribeError(e));
    }
    // Reached only after CopiaTabella committed, so a failing table gets InizioTabella but never
    // FineTabella.
    oss.FineTabella(tabella, righe);
    // Results keep the order asked for; tables the source lacks are absent.
    out.push_back({tabella, righe});
  }
  return out;
}

}  // namespace narvos::sqlsetup

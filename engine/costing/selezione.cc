// The selection of a run: read by the parser, opened as the calls' key set.
#include "engine/costing/selezione.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "platform/db/jet/jet_selection.h"

namespace narvos::engine {

namespace {

constexpr std::string_view kSorgente = "clsChiamate.Process";

[[noreturn]] void FiltroNonValido(std::string motivo) {
  throw ErroreMotore(kErrFiltroNonValido, std::string(kSorgente),
                     "Selezione delle chiamate non valida: " + motivo);
}

// Whether opening the selection failed for what its text asks of the
// database (a statement it refuses or cannot read, a function that fails,
// a value out of range) rather than for the database itself (busy, gone,
// damaged, full).
bool DellaSelezione(const db::DbError& e) {
  if (e.error_class() != db::ErrorClass::kPermanent) return false;
  switch (e.code()) {
    case db::ErrorCode::kReadOnly:
    case db::ErrorCode::kSyntax:
    case db::ErrorCode::kNoSuchTable:
    case db::ErrorCode::kNoSuchColumn:
    case db::ErrorCode::kTypeMismatch:
      return true;
    case db::ErrorCode::kGeneric:
      break;
    default:
      return false;
  }
  // The server's classes of a statement's errors: syntax and access (42),
  // a feature it lacks (0A), a subquery that gives more rows than one
  // value (21), data (22), the transaction's state (25), functions (2F,
  // 38, 39).
  const std::string& stato = e.sqlstate();
  if (stato.size() == 5 && stato != "HY000") {
    const std::string_view classe = std::string_view(stato).substr(0, 2);
    return classe == "42" || classe == "0A" || classe == "21" || classe == "22" || classe == "25" ||
           classe == "2F" || classe == "38" || classe == "39";
  }
  // SQLite's error in a statement (a function that fails, one refused) and
  // its authorization refused.
  constexpr int kSqliteError = 1, kSqliteAuth = 23;
  const int codice = e.native_code() & 0xff;
  return codice == kSqliteError || codice == kSqliteAuth;
}

}  // namespace

std::unique_ptr<db::KeySet> ApriSelezioneChiamate(db::Connection& connection,
                                                  std::string_view filtro,
                                                  std::span<const db::jet::Place> luoghi) {
  // The calls are loaded from and written to the table whose own lPKId the
  // selection gives: Chiamate or an archive of the same layout, read
  // directly or through a view, joined or filtered on any other table,
  // which only chooses the calls; each call once, however often the
  // selection gives it. The selection itself may only read: the parser
  // reads nothing but a query, and its keys are read where it can change
  // nothing.
  db::jet::Written scritta;
  try {
    scritta = db::jet::ReadSelection(connection, filtro, luoghi);
  } catch (const db::jet::Refused& r) {
    FiltroNonValido(r.what());
  }
  if (std::none_of(scritta.columns.begin(), scritta.columns.end(),
                   [](const std::string& c) { return EqualsNoCase(c, "lPKId"); })) {
    FiltroNonValido("non restituisce la colonna lPKId");
  }
  db::KeySetOptions ks;
  ks.key_column = "lPKId";
  ks.table_of_key = true;
  ks.refuse_writes = true;
  ks.each_key_once = true;
  ks.reading = scritta.reading;
  std::unique_ptr<db::KeySet> rs;
  try {
    rs = connection.OpenKeySet(scritta.sql, ks);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    if (e.code() == db::ErrorCode::kReadOnly) {
      FiltroNonValido(
          "deve essere un'unica istruzione di sola lettura che restituisce la lPKId di una "
          "tabella delle chiamate così com'è (" +
          std::string(e.what()) + ")");
    }
    if (DellaSelezione(e)) FiltroNonValido(db::jet::FailureCause(e, scritta));
    throw;
  }
  if (rs->ColumnIndex("lPKId") < 0) FiltroNonValido("non restituisce la colonna lPKId");
  // The key is a call's when its table holds every column of a call: a
  // column the selection gives must be the table's own (a join that gives
  // the key of Derivati first is not a selection of calls), and a column it
  // does not give must still be one of the table's (Derivati, Commesse or
  // Destinazioni alone are not tables of calls). A table of calls must
  // then give every column of a call: the costing reads and writes them
  // all.
  std::vector<db::ColumnInfo> della_tabella;  // read once, when a column is not given
  for (const char* colonna : kNomiColonneChiamata) {
    const int idx = rs->ColumnIndex(colonna);
    bool della_chiamata = idx >= 0 && rs->Writable(idx);
    if (idx < 0) {
      if (della_tabella.empty()) della_tabella = connection.Columns(rs->WrittenTable());
      della_chiamata = std::ranges::any_of(
          della_tabella, [&](const db::ColumnInfo& c) { return EqualsNoCase(c.name, colonna); });
    }
    if (!della_chiamata) {
      FiltroNonValido("lPKId viene dalla tabella " + rs->WrittenTable() +
                      ", che non è una tabella delle chiamate (non ha la colonna " + colonna + ")");
    }
  }
  for (const char* colonna : kNomiColonneChiamata) {
    if (rs->ColumnIndex(colonna) < 0) {
      FiltroNonValido("non restituisce la colonna " + std::string(colonna) +
                      " della tabella delle chiamate " + rs->WrittenTable());
    }
  }
  return rs;
}

}  // namespace narvos::engine

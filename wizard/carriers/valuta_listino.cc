/*
 * Checks a price-list file's currency mark against the system's currency before the carrier page
 * accepts it, and can convert a price list in lire to euro in place. ControllaValutaListino opens
 * the file and reads the mark through LeggiValutaListino. On a lire mark in edition "1" it asks
 * the user, then calls ConvertiListinoInEuro. That function re-reads the mark inside a
 * transaction, divides the amounts with the statement DivisioneImporti builds, and writes or adds
 * the "Euro" mark before committing. ControllaValuteSelezionati runs the check over the chosen
 * carriers and sends each refused one back.
 */
#include "wizard/carriers/valuta_listino.h"

#include <exception>
#include <optional>

#include "platform/causes.h"
#include "platform/paths.h"

namespace narvos::wizard {

namespace {

// The reader and the converter share this query, so both judge the same row.
constexpr std::string_view kQueryValuta =
    "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'";

// The amounts of every tariff row divided once by the rate; `ccur` rounds
// each quotient to four decimals, halves to even, and keeps Null. The
// rounding step goes to 0 as well: a step in lire would round every euro
// amount to 0 or to a whole step (a step of 0 does not round). A price list
// without its settings table also loses its rounding kind.
std::string DivisioneImporti(bool azzera_tipo_arrotondamento) {
  // Builds one statement with no WHERE, so every tariff row is divided. With the settings table
  // present it reads "UPDATE Listino SET cCostoMinimo = ccur(cCostoMinimo / 1936.27),
  // cCostoRisposta = ccur(cCostoRisposta / 1936.27), cCostoMinuto = ccur(cCostoMinuto / 1936.27),
  // iArrotCosto = 0".
  std::string sql = "UPDATE Listino SET ";
  bool primo = true;
  for (std::string_view colonna : {"cCostoMinimo", "cCostoRisposta", "cCostoMinuto"}) {
    // `primo` keeps the comma off the first column only.
    if (!primo) sql += ", ";
    primo = false;
    sql.append(colonna).append(" = ccur(").append(colonna).append(" / ");
    sql.append(kLirePerEuro).append(")");
  }
  sql += ", iArrotCosto = 0";
  if (azzera_tipo_arrotondamento) sql += ", iTipoArrotCosto = 0";
  return sql;
}

void MostraErrore(const Services& services, std::string_view errore) {
  std::string testo = services.texts.Load(kErroreConversione);
  testo.append(" ").append(errore).append("\n").append(services.texts.Load(kConsiglioRipristino));
  services.Notify(std::move(testo), MessageIcon::kExclamation, kTitoloAttenzione);
}

}  // namespace

std::vector<db::ColumnInfo> ColonneOpzioni() {
  return {{"sSection", db::ColumnType::kText, 50, false, false},
          {"sEntry", db::ColumnType::kText, 50, false, false},
          {"sValue", db::ColumnType::kText, 255, true, false},
          {"sDefault", db::ColumnType::kText, 50, true, false}};
}

std::string LeggiOpzione(db::Connection& conn, std::string_view sezione, std::string_view voce,
                         std::string_view predefinito) {
  db::Value p[] = {sezione, voce};
  auto cur = conn.Query("SELECT sValue, sDefault FROM Opzioni WHERE sSection = ? AND sEntry = ?", p);
  // No matching row gives the built-in default.
  if (cur->Eof()) return std::string(predefinito);
  // Column 0 is sValue and column 1 is sDefault, so the first non-Null one in that order wins, and
  // only on the cursor's first row.
  for (int i = 0; i < 2; ++i) {
    const db::Value v = cur->Get(i);
    if (!v.IsNull()) return v.AsText();
  }
  return std::string(predefinito);
}

std::string LeggiValutaListino(db::Connection& conn, std::string_view lire) {
  try {
    auto cur = conn.Query(kQueryValuta);
    // A table with no Valuta row counts as lire, like a missing table.
    if (cur->Eof()) return std::string(lire);
    const db::Value v = cur->Get(0);
    // A Null mark gives the empty text, which matches neither a real currency nor the lire text.
    return v.IsNull() ? std::string() : v.AsText();
  } catch (const db::DbError& e) {
    return e.code() == db::ErrorCode::kNoSuchTable ? std::string(lire) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

void ConvertiListinoInEuro(db::Connection& conn, std::string_view lire) {
  db::Transaction tx(conn);
  // The mark is read inside the transaction, so that no other writer can
  // convert the file between the test and the change.
  enum class Marca { kNessunaTabella, kNessunaRiga, kLire, kAltra } marca = Marca::kAltra;
  try {
    auto cur = conn.Query(kQueryValuta);
    if (cur->Eof()) {
      marca = Marca::kNessunaRiga;
    } else {
      const db::Value v = cur->Get(0);
      marca = !v.IsNull() && v.AsText() == lire ? Marca::kLire : Marca::kAltra;
    }
  } catch (const db::DbError& e) {
    // Any other read failure leaves the file as it is, with nothing written yet.
    if (e.code() != db::ErrorCode::kNoSuchTable) return;
    marca = Marca::kNessunaTabella;
  }
  // kAltra covers every mark that is not the lire text, a Null mark and "Euro" included. A price
  // list converted once therefore stays as it is.
  if (marca == Marca::kAltra) return;
  // The table must exist before the mark can be inserted below.
  if (marca == Marca::kNessunaTabella) conn.CreateTable("Opzioni", ColonneOpzioni());
  conn.Execute(DivisioneImporti(marca == Marca::kNessunaTabella));
  // A lire mark is rewritten in place. With no row, whether or not the table was just created, a
  // new row is inserted without sDefault.
  conn.Execute(marca == Marca::kLire
                   ? "UPDATE Opzioni SET sValue = 'Euro' WHERE sSection = 'Configurazione' AND "
                     "sEntry = 'Valuta'"
                   : "INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Configurazione', "
                     "'Valuta', 'Euro')");
  // Commit comes only after both the division and the mark, so a failure in either leaves neither
  // in the file.
  tx.Commit();
}

bool ControllaValutaListino(const std::filesystem::path& path, std::string_view sValuta,
                            std::string_view edizione, const Services& services) {
  std::unique_ptr<db::Connection> conn;
  try {
    // An unopenable or missing file ends here with the error box and a refusal.
    conn = db::OpenSqliteFile(paths::ResolvePathNoCase(path).string());
  } catch (const std::exception& e) {
    MostraErrore(services, DescribeError(e));
    return false;
  }
  const std::string lire = services.texts.Load(kTestoLire);
  const std::string valuta = LeggiValutaListino(*conn, lire);
  // Equal texts pass at once. For example, a file with no Opzioni table reads as the lire text and
  // passes in a lire system without a question.
  if (valuta == sValuta) return true;
  // Only a lire mark in edition "1" can be converted. Other editions and other marks fall through
  // to the refusal below.
  if (edizione == "1" && valuta == lire) {
    if (services.Ask(services.texts.Load(kDomandaConversione), MessageIcon::kNone,
                     kTitoloAttenzione) != MessageAnswer::kYes) {
      return false;
    }
    try {
      ConvertiListinoInEuro(*conn, lire);
    } catch (const std::exception& e) {
      MostraErrore(services, DescribeError(e));
      return false;
    }
    return true;
  }
  services.Notify(services.texts.Load(kListinoInEuro), MessageIcon::kExclamation,
                  kTitoloAttenzione);
  return false;
}

bool ControllaValuteSelezionati(ElencoCarrier& elenco, std::string_view sValuta,
                                std::string_view edizione, const Services& services) {
  elenco.SelezionaSelezionato(-1);
  bool rifiutato = false;
  // Walks from the last to the first, so removing entry i shifts only entries already checked.
  for (int i = static_cast<int>(elenco.selezionati().size()) - 1; i >= 0; --i) {
    // The entry is copied before Rimuovi changes the list.
    const VoceCarrier voce = elenco.selezionati()[static_cast<size_t>(i)];
    if (!ControllaValutaListino(elenco.Percorso(voce), sValuta, edizione, services)) {
      // Selects the refused entry so that Rimuovi moves that one.
      elenco.SelezionaSelezionato(i);
      elenco.Rimuovi();
      rifiutato = true;
    }
  }
  return rifiutato;
}

}  // namespace narvos::wizard

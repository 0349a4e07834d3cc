/*
 * Converts the product database's amounts from lire to euro. ConvertiDBInEuro reads the currency
 * mark from Opzioni and stops if it reads exactly "Euro"; otherwise it runs one UPDATE per entry
 * of kImporti, each built by Conversione, and only then writes the mark. Because the mark comes
 * last and all statements share the caller's transaction, a failure part-way leaves the mark
 * unwritten for the caller's rollback.
 */
#include "dbtools/dbupdate/euro.h"

#include <initializer_list>
#include <string>

#include "dbtools/dbupdate/listini.h"

namespace narvos::dbupdate {

namespace {

constexpr const char* kQueryValuta =
    "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'";

// One table and its money columns, all rewritten by a single statement.
struct Importi {
  const char* tabella;
  std::initializer_list<const char*> colonne;
};

// In the order converted.
const Importi kImporti[] = {
    {"Chiamate", {"cTariffa_c", "cCosto1_c", "cCosto2_c", "cCostoAccesso_c", "cDifferenza_c"}},
    {"CarrierSiti", {"cCostoScatto"}},
    {"CarrSitiApp", {"cCostoScatto"}},
    {"ConfrontoCarrier",
     {"sTotali", "sLocali", "sNazionali", "sCellulari", "sAltri", "sInternazionali"}},
    {"Derivati", {"cTotCosto", "cSogliaCosto"}},
    {"Siti", {"cCostoScattoAccesso"}},
    {"StampaPercentuali",
     {"cCosto1", "cCosto2", "cCosto1Medio", "cCosto2Medio", "cDifferenzaMedia", "cDifferenza"}},
    {"Swing", {"cCostoConversazioni"}},
};

// "UPDATE t SET c = ccur(c / 1936.27), ...": the division is rounded to
// money by ccur, since a value computed in SQL is stored as computed.
std::string Conversione(const Importi& importi) {
  // For example, {"Swing", {"cCostoConversazioni"}} gives "UPDATE Swing SET cCostoConversazioni =
  // ccur(cCostoConversazioni / " followed by kCambioLire and ")".
  std::string sql = "UPDATE " + std::string(importi.tabella) + " SET ";
  bool first = true;
  for (const char* colonna : importi.colonne) {
    if (!first) sql += ", ";
    first = false;
    sql += std::string(colonna) + " = ccur(" + colonna + " / " + std::string(kCambioLire) + ")";
  }
  return sql;
}

}  // namespace

void ConvertiDBInEuro(db::Connection& dbDati, UpdateLog& log) {
  log.Log(kQueryValuta);
  std::optional<db::Value> valuta = dbDati.QueryScalar(kQueryValuta);
  log.Log("Query eseguita");
  // An empty optional means no mark row. A Null value, or any other text including lower-case
  // "euro", falls through to conversion, since the comparison is exact.
  if (valuta) {
    log.Log("Non vuoto");
    if (!valuta->IsNull() && valuta->AsText() == "Euro") {
      log.Log("Field = Euro");
      return;
    }
  }
  log.Log("Da convertire");
  int n = 0;
  for (const Importi& importi : kImporti) {
    dbDati.Execute(Conversione(importi));
    // Only the first two statements log "n - OK"; the remaining six tables are converted silently.
    if (++n <= 2) log.Log(std::to_string(n) + " - OK");
  }
  // With no row read the mark is inserted; with any row present it is updated instead, so no
  // second mark row is added.
  if (!valuta) {
    dbDati.Execute(
        "INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Configurazione', 'Valuta', "
        "'Euro')");
  } else {
    dbDati.Execute(
        "UPDATE Opzioni SET sValue = 'Euro' WHERE sSection = 'Configurazione' AND sEntry = "
        "'Valuta'");
  }
}

}  // namespace narvos::dbupdate

/*
 * Writes the site row of Siti and the Process/Nazione entry of Opzioni for the final save.
 * SalvaSito chooses by session type. A complete set-up writes the entry and then inserts the row,
 * but only when no row has the site's code; a tariffs-only session updates every row. After the
 * imports, AggiornaCarrierDiRiferimento renames the reference carrier in rows that still hold the
 * listed name. Database errors go to the caller.
 */
#include "wizard/save/site_writer.h"

#include <vector>

#include "platform/db/values.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

// The settings entry of the home country: the first row overwritten, else a
// new one.
void ScriviNazione(db::Connection& conn, const std::string& codice_nazione) {
  // Ordered by key, so "first" means the lowest lPKId; any later duplicates are left as they are.
  const Rows rows = ReadRows(
      conn,
      "SELECT lPKId FROM Opzioni WHERE sSection = 'Process' AND sEntry = 'Nazione' ORDER BY lPKId");
  if (!rows.rows.empty()) {
    // Section and entry are rewritten too, and sDefault is always "39" whatever the country code.
    const db::Value p[] = {"Process", "Nazione", "39", codice_nazione, rows.rows[0][0]};
    conn.Execute(
        "UPDATE Opzioni SET sSection = ?, sEntry = ?, sDefault = ?, sValue = ? WHERE lPKId = ?", p);
  } else {
    const db::Value p[] = {"Process", "Nazione", "39", codice_nazione};
    conn.Execute("INSERT INTO Opzioni (sSection, sEntry, sDefault, sValue) VALUES (?, ?, ?, ?)", p);
  }
}

// Values follow the columns one for one: 18 columns, with the two comparison columns appended only
// when `confronto` is given. Without it, those columns are not written.
void AggiungiSito(db::Connection& conn, const DatiSito& d, const Texts& texts,
                  const std::optional<std::string>& confronto) {
  std::string columns =
      "sCodice, sNome, sMarca, sModello, sCountryId, sAreaLocale, bAbilitataImportaz, sFileDati, "
      "sImportazione, dImpAlle, dDataProssimaImp, dOraProssimaImp, dImpOgni, bAbilitaErrori, "
      "lDimensione, bAbilitaLog, iGiorni, iCommessa";
  std::vector<db::Value> values = {d.codice,
                                   d.nome,
                                   d.marca,
                                   d.modello,
                                   d.nazione,
                                   d.area,
                                   db::Value::Bool(true),
                                   d.file_dati,
                                   texts.Load(kTestoImportazioneOraria),
                                   TimeSerial(0, 0, 0),
                                   db::Value(),
                                   db::Value(),
                                   TimeSerial(0, 0, 1),
                                   db::Value::Bool(true),
                                   int64_t{99999},
                                   db::Value::Bool(false),
                                   int64_t{1},
                                   int64_t{0}};
  if (confronto) {
    columns += ", bAbilitaConfronto, sCarrierDiRifer";
    values.push_back(db::Value::Bool(true));
    values.push_back(*confronto);
  }
  std::string marks;
  // One mark per value: 18 without comparison, 20 with it.
  for (size_t i = 0; i < values.size(); ++i) marks += i == 0 ? "?" : ", ?";
  conn.Execute("INSERT INTO Siti (" + columns + ") VALUES (" + marks + ")", values);
}

}  // namespace

void SalvaSito(db::Connection& conn, const DatiSito& dati, const Texts& texts,
               const std::optional<std::string>& confronto) {
  if (dati.tipo_sessione == kSessioneCompleta) {
    const db::Value code[] = {dati.codice};
    const Rows existing = ReadRows(conn, "SELECT lPKId FROM Siti WHERE sCodice = ?", code);
    // Returning before ScriviNazione leaves the settings entry untouched as well when the site
    // already exists.
    if (!existing.rows.empty()) return;
    ScriviNazione(conn, dati.codice_nazione);
    AggiungiSito(conn, dati, texts, confronto);
  } else if (dati.tipo_sessione == kSessioneSoloTariffe) {
    const db::Value p[] = {dati.nazione, dati.area, int64_t{0}};
    // No WHERE clause: every site row takes the country and area, and job-code mode 0.
    conn.Execute("UPDATE Siti SET sCountryId = ?, sAreaLocale = ?, iCommessa = ?", p);
  }
}

void AggiornaCarrierDiRiferimento(db::Connection& conn, const DatiSito& dati,
                                  const std::string& carrier_urbano,
                                  const std::string& nome_registrato) {
  if (dati.tipo_sessione != kSessioneCompleta) return;
  // Skipped when the registered name is empty or equals the listed name. The WHERE clause limits
  // the change to this site's row while it still holds the listed name: "Telefonia" becomes
  // "Telefonia~1" there only.
  if (nome_registrato.empty() || nome_registrato == carrier_urbano) return;
  const db::Value p[] = {nome_registrato, dati.codice, carrier_urbano};
  conn.Execute("UPDATE Siti SET sCarrierDiRifer = ? WHERE sCodice = ? AND sCarrierDiRifer = ?", p);
}

}  // namespace narvos::wizard

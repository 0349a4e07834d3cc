/*
 * Clears the product database before the final save. PulisciNarvos first merges the chosen lists'
 * destinations, so the copied rows go through the same retyping as those already present; it then
 * empties the carrier tables and reports progress at 10 and 15. SvuotaTabelleNarvos issues one
 * DELETE or UPDATE per table and needs no price lists.
 */
#include "wizard/save/cleaning.h"

#include "platform/paths.h"
#include "wizard/save/destinations_copy.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

void PulisciNarvos(db::Connection& conn, const DatiPulizia& dati, const Texts& texts,
                   SavePage& page) {
  for (const std::string& file : dati.file_scelti) {
    // The path is matched without regard to letter case, so a name listed with different capitals
    // still finds the file.
    auto listino = OpenPriceList(paths::ResolvePathNoCase(dati.cartella_listini / file));
    CopiaDestinazioni(conn, *listino, page);
  }
  page.SetProgress(10);
  // ProcessEvents lets the page show the new progress before the deletions run.
  page.ProcessEvents();

  conn.Execute("DELETE FROM Carrier");
  conn.Execute("DELETE FROM CarrierSiti");
  conn.Execute("DELETE FROM GruppoDiDestinazioni");
  if (dati.tipo_sessione == kSessioneCompleta) conn.Execute("DELETE FROM Siti");
  {
    const db::Value p[] = {texts.Load(kTestoTipoDistrettuali)};
    conn.Execute("DELETE FROM Destinazioni WHERE sTipo = ?", p);
  }
  {
    // The first parameter is the new type, national; the next three are the types replaced:
    // adjacent, regional and local.
    const db::Value p[] = {texts.Load(kTestoTipoNazionali), texts.Load(kTestoTipoAdiacenti),
                           texts.Load(kTestoTipoRegionali), texts.Load(kTestoTipoLocali)};
    std::string sql =
        "UPDATE Destinazioni SET sTipo = ? WHERE (sTipo = ? OR sTipo = ? OR sTipo = ?)";
    // With edition code 2, one-character area prefixes keep their type; the test shows 0041/9
    // still local and 0041/8 still regional.
    if (CodiceEdizione(texts) == 2) sql += " AND len(sArea) > 1";
    conn.Execute(sql, p);
  }
  page.SetProgress(15);
  page.ProcessEvents();
}

void SvuotaTabelleNarvos(db::Connection& conn, int tipo_sessione) {
  for (const char* table : {"GruppoDiDurate", "Destinazioni", "FasceOrarie", "Calendario",
                            "ConfrontoCarrier", "GruppoDiFasce", "GruppoDiDistanze", "Carrier",
                            "CarrierSiti", "GruppoDiDestinazioni", "PrefissiInterconnessione"}) {
    conn.Execute(std::string("DELETE FROM ") + table);
  }
  // Siti is kept in a tariffs-only session, as in PulisciNarvos.
  if (tipo_sessione == kSessioneCompleta) conn.Execute("DELETE FROM Siti");
  conn.Execute("UPDATE Derivati SET cTotCosto = 0, cSogliaCosto = 0");
  conn.Execute("DELETE FROM Opzioni WHERE sSection LIKE 'Valuta%'");
  conn.Execute(
      "DELETE FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry <> 'LimiteAllegatiMail'");
  conn.Execute("DELETE FROM Opzioni WHERE sSection = 'Process' AND sEntry <> 'DisableExtAutoLoad'");
}

}  // namespace narvos::wizard

// The site row of the product database (`Siti`) and the home country's
// settings entry, as the final save writes them.
#pragma once

#include <optional>
#include <string>

#include "platform/db/db.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// What the final page hands the site writer, from the wizard's shared state
// and the pages' controls.
struct DatiSito {
  int tipo_sessione = -1;      // TipoSessione: 0 complete set-up, 3 tariffs only
  std::string codice;          // sCodiceSito
  std::string nome;            // sNomeSito
  std::string file_dati;       // sFileDatiSito
  std::string marca;           // the selected entry of frmDriver.lstMarca
  std::string modello;         // the selected entry of frmDriver.lstModello
  std::string nazione;         // the selected entry of frmArea.cboNazione
  std::string area;            // the selected entry of frmArea.cboArea
  std::string codice_nazione;  // frmArea.sCodiceNazione, the country's dialling code
};

// SalvaSito. Complete set-up: when `Siti` holds no row with the site's code,
// records the settings entry (`Process`/`Nazione`: `sDefault` "39", `sValue`
// the country code; the first such row overwritten, else added) and then
// adds the site row with every column the wizard knows (times of day and
// numbers handed over as such), comparing its calls with the carrier
// `confronto` names (two price lists chosen, two files whatever their
// carriers' names: the urban carrier, sCarrierUrbano; one: none); a row
// already there is left as it is, and so is the entry. Tariffs-only session:
// every site row takes the country, the local area and job-code mode 0;
// nothing else changes. Other sessions: nothing. Database errors go on to
// the caller; what was saved stays.
void SalvaSito(db::Connection& conn, const DatiSito& dati, const Texts& texts,
               const std::optional<std::string>& confronto = std::nullopt);

// After the imports of a complete set-up with two price lists: the site row
// that SalvaSito wrote (`sCarrierDiRifer` still `carrier_urbano`, the name as
// the carrier page listed it) names the urban carrier as its import
// registered it, a name that may have changed on a clash, so that it names an
// existing carrier row. Other sessions: nothing.
void AggiornaCarrierDiRiferimento(db::Connection& conn, const DatiSito& dati,
                                  const std::string& carrier_urbano,
                                  const std::string& nome_registrato);

}  // namespace narvos::wizard

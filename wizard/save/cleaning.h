// Cleaning the product database before the final save writes a new
// configuration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "wizard/save/save_page.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// What the final page hands the cleaning.
struct DatiPulizia {
  int tipo_sessione = -1;                  // TipoSessione: 0 complete, 3 tariffs only
  std::filesystem::path cartella_listini;  // frmCarrier.sCartellaListini
  std::vector<std::string> file_scelti;    // the chosen price lists' file names, in the
                                           // order of frmCarrier.lstSelezionati
};

// PulisciNarvos: merges the destinations of every chosen price list as
// delivered into `Destinazioni` (first list first; a refused row skipped, a
// reading error ending that list's copy), sets the bar to 10; empties
// `Carrier`, `CarrierSiti`, `GruppoDiDestinazioni` (and `Siti` in a complete
// set-up); deletes the district destinations and makes adjacent, regional and
// local ones national (in the international edition only those whose area
// prefix is longer than one character); sets the bar to 15. Each statement is
// its own unit: a price list that cannot be opened or a failing statement
// ends the procedure there with its error, and what ran stays done.
void PulisciNarvos(db::Connection& conn, const DatiPulizia& dati, const Texts& texts,
                   SavePage& page);

// SvuotaTabelleNarvos, before a change of country: empties the tariff,
// destination, time-band, calendar and carrier tables (and `Siti` in a
// complete set-up), zeroes the extensions' cost totals and threshold, and
// prunes `Opzioni` to every section other than "Configurazione", "Process"
// and those beginning with "Valuta" (letter case ignored), plus
// "Configurazione"/"LimiteAllegatiMail" and "Process"/"DisableExtAutoLoad".
// Each statement is its own unit; a failing one ends the procedure with its
// error.
void SvuotaTabelleNarvos(db::Connection& conn, int tipo_sessione);

}  // namespace narvos::wizard

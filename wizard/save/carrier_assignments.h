// The carrier assignments of the site (`CarrierSiti`), the least-cost-routing
// rules the costing engine reads: one row for every destination group of
// every chosen carrier.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/db/db.h"
#include "wizard/save/price_list_import.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// One chosen carrier as its import left it.
struct CarrierAssegnato {
  std::string file;  // the price list's file name (vFileCarrierPrincipale / vFileCarrierUrbano)
  std::string nome;  // the name its rows carry: the name its import registered
  // Destination-group names as delivered, with the names stored after the
  // import (a group renamed on a clash); names not listed stand for themselves.
  std::map<std::string, std::string> gruppi;
  // The groups that priced one city's urban calls as delivered, under their
  // stored names (EsitoImportazione::gruppi_urbani).
  std::set<std::string> urbani;

  // The carrier as `esito` left it; `nome_elencato` (as the carrier page
  // listed it) when the import registered no name.
  static CarrierAssegnato Da(const std::string& file, const std::string& nome_elencato,
                             const EsitoImportazione* esito);
  // The stored name of a destination group named `consegnato` as delivered.
  const std::string& Gruppo(const std::string& consegnato) const;
};

// What the final page hands the assignments.
struct DatiAssegnazioni {
  int tipo_sessione = -1;          // TipoSessione: 0 complete, 3 tariffs only
  std::string codice_sito;         // sCodiceSito (complete set-up)
  std::filesystem::path work_dir;  // sWorkDir
  CarrierAssegnato principale;     // the main carrier
  // The urban carrier, when two price lists (two files) were chosen.
  std::optional<CarrierAssegnato> urbano;
  std::string gruppo_locali;  // sGruppoLocali, as delivered
  int gruppi_speciali = 0;    // frmProprietaCarrier.cboGruppi index: 0 none, 1 adjacent, 2 regional
  bool ha_adiacenti = false;  // bHaAdiacenti
  bool ha_regionali = false;  // bHaRegionali
  // The selected entries of the group pages' lstGruppi (empty when none):
  std::string scelto_adiacenti;    // frmSceltaGruppoAdiacenti
  std::string scelto_regionali;    // frmSceltaRegionali
  std::string scelto_urbano;       // frmSceltaUrbano
  bool tassazione_scatti = false;  // bTariffazioneAScatti
  double costo_scatto = 0;         // rCostoScatto
};

// SalvaCarrierSiti: deletes the site's old rules (other sites' stay) and
// writes one rule per destination group of the main carrier's working copy,
// then, with two carriers, of the urban carrier's: carrier as registered,
// line "Tutte", 0:00:00 to 23:59:59, pulse charging and cost as given, and
// the priority by the rules below (group names compared exactly; the urban
// group `gruppo_locali` through the carrier's map of renamed groups).
//   main carrier: 5; 6 for a group that priced one city's urban calls as
//     delivered, so that another city's urban group never wins a tie with
//     the national group over an area both hold; 7 for the group selected
//     on the adjacent (index 1, without adjacent tariffs) or regional (index
//     2, without regional tariffs) page; with one carrier, 3 for the urban
//     group and then 7 for the group selected on the urban tariff group page;
//   urban carrier: 9; 3 for the urban group.
// The site code: `codice_sito` in a complete set-up, the first site row's in
// a tariffs-only session, else the empty text. A working copy that cannot be
// opened or a failing statement ends the procedure with its error; the rows
// written before it stay.
void SalvaCarrierSiti(db::Connection& conn, const DatiAssegnazioni& dati, const Texts& texts);

// The priority of group `gruppo` of the main carrier (`urbano` false) or the
// urban carrier.
int PrioritaGruppo(const DatiAssegnazioni& dati, bool urbano, const std::string& gruppo);

}  // namespace narvos::wizard

// The adjustments of a working copy during its import: the site's local area
// made urban, and the carrier's adjacent, regional and local groups fitted
// to the site, before the carrier and its groups reach the product database.
//
// Each works on the working copy through the connection the import holds
// open on it and, where it says so, then on the product database's
// `Destinazioni`. No transaction spans their statements: what ran before an
// error stays written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// What the pages chose that the adjustments read.
struct DatiAdattamenti {
  std::string file_urbano;      // vFileCarrierUrbano
  std::string file_principale;  // vFileCarrierPrincipale
  std::string prefisso_area;    // frmArea.sPrefissoArea: the site's local area code
  std::string codice_nazione;   // frmArea.sCodiceNazione: its country code
  // bHaLocali: the urban carrier's own urban tariff prices urban calls.
  bool ha_locali = false;
  std::string gruppo_locali;   // sGruppoLocali as the carrier pages left it
  std::string carrier_urbano;  // sCarrierUrbano, as the carrier page listed it
  // The group picked on the urban tariff group page (frmSceltaUrbano.lstGruppi).
  std::string gruppo_urbano_scelto;
  int gruppi_speciali = 0;  // frmProprietaCarrier.cboGruppi: 0 none, 1 adjacent, 2 regional
  // The program folder's prefix database, which gives adjacent and regional areas.
  std::filesystem::path prefissi;
};

// The adjustments of the working copy of `file`, in this order:
//   the urban carrier's file: edition 1 SistemaUrbane, else
//     ConfiguraDestPersonalizzate with "Locali";
//   the main carrier's file: ConfiguraDestPersonalizzate with "Adiacenti"
//     (cboGruppi 1) or "Regionali" (2); then edition 1
//     SistemaUrbaneGenerico, else its variant for the other editions.
// File names compare exactly. Returns the urban group's name when
// SistemaUrbane gave the urban group a new one (sGruppoLocali rewritten).
// An error of SistemaUrbane or of the generic adjustment goes on to the
// caller, which ends the import there.
std::optional<std::string> AdattaCopiaDiLavoro(db::Connection& product, db::Connection& copia,
                                               const std::string& file, const DatiAdattamenti& dati,
                                               const Texts& texts);

// bSistemaUrbane, the single-country edition's urban adjustment.
//   Without the price list's own urban tariff (`ha_locali` false): the picked
//   group's tariff rows are copied under the urban group's name "Locali_" +
//   the urban carrier (DuplicaTariffaUrbana), the group gets one row for the
//   local area, and the local area's destinations become "Locali" in the
//   working copy and then in the product database; other areas keep their
//   types.
//   With it: the urban group's first row moves to the local area, and the
//   group that first held the local area takes that row's former area unless
//   it holds it already; the urban group's other areas of more than one
//   character that do not begin with the local area code go to the price
//   list's national group (a row it holds already is dropped), so that from
//   this site only the local area and its sub-areas are priced as urban;
//   every "Locali" destination of both databases becomes "Nazionali", then
//   the local area's become "Locali", and so do those of the local area's
//   sub-areas that the urban group holds (TipizzaSottoaree). A refused move
//   of the urban group's row is passed over.
// Returns sGruppoLocali as the step leaves it. Database errors go on to the
// caller; what ran before them stays.
std::string SistemaUrbane(db::Connection& product, db::Connection& copia,
                          const DatiAdattamenti& dati, const Texts& texts);

// The destinations of `area` in the country `nazione` take the type `tipo`,
// in the working copy and then in the product database.
void ImpostaTipoArea(db::Connection& product, db::Connection& copia, const std::string& tipo,
                     const std::string& area, const std::string& nazione);

// The sub-areas of the site's local area (codes of its country that begin
// with the local area code and are longer) that the working copy's group
// `gruppo` holds take the type `tipo`, in the working copy and then in the
// product database: a call that group prices as urban is typed as urban
// too, whichever city's group it was. Database errors go on to the caller.
void TipizzaSottoaree(db::Connection& product, db::Connection& copia, const std::string& gruppo,
                      const std::string& tipo, const DatiAdattamenti& dati);

// bDuplicaTariffaUrbana: with `ha_locali` false, adds to `Listino` a copy of
// every tariff row of the picked group, in key order, each under `gruppo`
// with every other column but the key as it was. Returns the rows added.
int DuplicaTariffaUrbana(db::Connection& copia, const DatiAdattamenti& dati,
                         const std::string& gruppo);

// ConfiguraDestPersonalizzate: fits the carrier's group of type `tipo`
// ("Locali", "Adiacenti" or "Regionali") to the site. The custom group is
// the group with tariffs of that type, no member area of a national
// destination and the fewest rows (fewer than 10000; on a tie the first by
// name); the national group is the one with the most national destinations.
// The custom group's areas longer than one character go to the national
// group as national destinations (working copy only); then each target area
// (the local area; the areas `NearbyAreas` lists next to it; the other areas
// of its region in `Regionali`) moves from the national group into the
// custom group, or joins it, and its destinations take the type in the
// working copy and then in the product database; with "Locali", so do the
// local area's sub-areas that the urban group (`gruppo_locali`) holds
// (TipizzaSottoaree). The prefix database is
// opened read-only for the one operation. Without a group of the type or
// without national destinations nothing changes. Every error ends it with
// false, nothing undone; true when it ran to its end.
bool ConfiguraDestPersonalizzate(db::Connection& product, db::Connection& copia,
                                 const std::string& tipo, const DatiAdattamenti& dati,
                                 const Texts& texts);

// bSistemaUrbaneGenerico (`ingl` false, edition 1) and
// bSistemaUrbaneGenericoIng (`ingl` true, the other editions), on the
// working copy alone: the price list's local area (the first "Locali"
// destination) and its group, when exactly one group holds that area; the
// group's first row (in the other editions the first whose area is not one
// of "2".."9") moves to the site's local area, and the site's group takes
// that row's former area unless it holds it already; the first row of the
// site's local area then joins the price list's local group, and the site's
// local destinations become "Locali". A local area that no group holds and
// any database error go on to the caller.
void SistemaUrbaneGenerico(db::Connection& copia, const DatiAdattamenti& dati, bool ingl,
                           const Texts& texts);

// The trade of areas both urban adjustments make between two groups of the
// working copy. `sito` is the first row (key, group name) of the group that
// holds the site's local area, absent when none holds it; `chiave_altra` and
// `area_altra` are the key and the area of the other group's first row. The
// site's row takes `area_altra` unless its group holds that area already;
// then the other row takes `area_locale`. With `tollera_rifiuto` a refused
// move of the other row is passed over; any other error goes on to the caller.
void ScambiaAreaLocale(db::Connection& copia, const std::vector<db::Value>* sito,
                       const db::Value& chiave_altra, const db::Value& area_altra,
                       const std::string& area_locale, bool tollera_rifiuto);

}  // namespace narvos::wizard

// The data of the country and area page: the site's saved country and
// area, the default country of `International.ini`, the countries of the
// folder `International`, the areas of a country and the codes of an area.
//
// Destinations are read from the product database, or, in the
// international edition for a new site or another country, from that
// country's own `Prefissi.mdb`, opened read-only for one read and closed at
// its end. `International` and the country folders are found without
// regard to letter case. The edition code (string 56) is passed as the
// text it is; each test compares it as written ("1", "2").
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

inline constexpr int kNazionePredefinita = 54;  // "Italia"
inline constexpr int kSelezionareArea = 20800;  // Next without an area

// `Nation` of section `General` of the program folder's `International.ini`,
// as a 90-character buffer takes it (at most 89 characters); string 54 when
// the file, the section or the key is missing.
std::string NazioneInternational(const std::filesystem::path& program_folder, const Texts& texts);

struct SitoSalvato {
  std::string sNazioneSito;  // the site's country
  std::string sAreaSito;     // the site's local area description, or empty
  bool bNuovoSito = true;    // the site has no `Siti` row yet (or the lookup failed)

  bool operator==(const SitoSalvato&) const = default;
};

// The country and area saved for the site `sCodiceSito`: `sCountryId` and
// `sAreaLocale` of its first `Siti` row (Null reads as empty). The code is
// compared for equality, without regard to letter case, never as a pattern.
// Without a row, or when the lookup fails, the site is new and its country
// comes from NazioneInternational.
SitoSalvato LeggiNazioneSito(db::Connection& cnPrincipale, std::string_view sCodiceSito,
                             const std::filesystem::path& program_folder, const Texts& texts);

// The entry names of the folder `International` ("." and ".." left out),
// sorted without regard to case; empty when the folder is missing.
std::vector<std::string> ElencoNazioni(const std::filesystem::path& program_folder);

// The combo boxes' search for a saved value: the position of the first entry,
// from the second to the last and then the first, that begins with `testo`
// without regard to case; -1 when none does.
int CercaPerPrefisso(std::span<const std::string> voci, std::string_view testo);

// The entry that preselects a saved country or area: the first whose text
// equals `testo` without regard to case, else CercaPerPrefisso's. So a saved
// "Agrigento" selects "Agrigento", not "Agrigento 1" after it, and a walk
// with the defaults keeps what was saved.
int CercaVoceSalvata(std::span<const std::string> voci, std::string_view testo);

// Whether the country chosen now is the one saved for the site: equal
// without regard to case, as CercaVoceSalvata preselects it, so that a site
// saved as "ITALIA" and walked with the defaults ("Italia") keeps its
// country.
bool StessaNazione(std::string_view nazione_scelta, std::string_view nazione_sito);

// Where the country and area page reads destinations from.
struct OrigineDestinazioni {
  db::Connection* principale = nullptr;  // the product database
  std::filesystem::path prefissi;        // when not empty: the country's Prefissi.mdb
};

// The country's own prefix database when the edition code is "2" and the
// country shown is not the site's (StessaNazione) or the site is new; else
// the product database.
OrigineDestinazioni ScegliOrigine(std::string_view edizione, std::string_view nazione_scelta,
                                  const SitoSalvato& sito, db::Connection& cnPrincipale,
                                  const std::filesystem::path& program_folder);

// The distinct area descriptions of the country's national, adjacent,
// regional and urban destinations, sorted without regard to case (a Null
// description reads as empty). Empty when the source cannot be opened or
// read.
std::vector<std::string> AreeDellaNazione(const OrigineDestinazioni& origine,
                                          std::string_view nazione, const TipiDestinazione& tipi);

struct AreaScelta {
  std::string sPrefissoArea;   // Destinazioni.sArea
  std::string sCodiceNazione;  // Destinazioni.sNazione

  bool operator==(const AreaScelta&) const = default;
};
// The codes of the first destination with this area description. nullopt
// when there is none, when its area or country code is Null and when the
// source cannot be opened or read: the page then keeps its earlier values.
std::optional<AreaScelta> CercaArea(const OrigineDestinazioni& origine,
                                    std::string_view descrizione);

// Next refuses an area box that is empty or reads "-" (message 20800).
bool AreaAccettata(std::string_view area);

// Whether Next takes the price lists from the country's own folder. In any
// edition but "1": for the OEM partner Quillmarsh the site's country first
// becomes a single blank, so the country always counts as changed (then and
// in the final save); then the country is new when the country shown is
// not the site's (StessaNazione) or the site is new. Edition "1": never.
bool NuovaNazione(std::string_view edizione, std::string& sNazioneSito,
                  std::string_view nazione_scelta, bool bNuovoSito);

}  // namespace narvos::wizard

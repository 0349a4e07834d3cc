// What a carrier's price list prices, read from its tables: the tariffs of a
// destination type, the urban area and group, the groups of given types.
// The carrier pages ask it of the price lists as delivered (opened
// read-only for one probe and closed at its end); the final save's
// adjustments ask it of a working copy through the connection they hold.
//
// "The tariffs of a type T" are the `Listino` rows whose `sGruppoDest_e`
// names a `GruppoDiDestinazioni` row whose `sNazione` and `sArea` match a
// `Destinazioni` row of `sTipo` T. Names and types compare without regard to
// letter case, as the price list's columns do. Where several groups qualify
// equally, the one whose name sorts first wins, as in the costing engine's
// grouped reads. Every query failure reaches the caller as db::DbError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace narvos::wizard {

// " ORDER BY <key>" for a table whose key column the catalogue names, so
// that "the first row" of a read is the first in key order; empty when the
// table has no key.
std::string OrdineChiave(db::Connection& conn, std::string_view tabella);

// The destination-type words (strings 23010 to 23014) that `Destinazioni`
// holds in `sTipo`.
struct TipiDestinazione {
  std::string distrettuali;  // "Distrettuali"
  std::string locali;        // "Locali"
  std::string nazionali;     // "Nazionali"
  std::string adiacenti;     // "Adiacenti"
  std::string regionali;     // "Regionali"
};

class SondaTariffe {
 public:
  // Probes the price list behind `listino`, which must outlive the probe.
  explicit SondaTariffe(db::Connection& listino) : conn_(listino) {}

  // True when the price list has tariffs of type `tipo`.
  bool HaTariffe(std::string_view tipo) const;
  // The groups that have tariffs of any of `tipi`, each once, by name.
  std::vector<std::string> GruppiConTariffe(std::span<const std::string> tipi) const;

  // The greatest `sArea` (text order) of the destinations of type `tipo`.
  std::optional<std::string> AreaMaggiore(std::string_view tipo) const;
  // The group with the fewest `GruppoDiDestinazioni` rows for `area`. Of
  // several with as few, a group none of whose areas is a destination of
  // type `tipo_nazionali` comes first (an area shared by the national group
  // and an urban one is the urban group's), then the group with the fewest
  // rows in all, then the name.
  std::optional<std::string> GruppoMinoreDellArea(std::string_view area,
                                                  std::string_view tipo_nazionali) const;
  // The urban group: GruppoMinoreDellArea of AreaMaggiore(`tipo_locali`);
  // nullopt when there is no such area or no group holds it.
  std::optional<std::string> GruppoLocali(std::string_view tipo_locali,
                                          std::string_view tipo_nazionali) const;

  // The group with the most joined rows of destinations of type
  // `tipo_nazionali` (its main national group).
  std::optional<std::string> GruppoNazionale(std::string_view tipo_nazionali) const;
  // True when one of the group's areas (matched on `sArea` alone) is a
  // destination of type `tipo`.
  bool GruppoHaDestinazioneDelTipo(std::string_view gruppo, std::string_view tipo) const;
  // The number of `GruppoDiDestinazioni` rows of a group, and of an area.
  int64_t RigheGruppo(std::string_view gruppo) const;
  int64_t RigheDellArea(std::string_view area) const;
  // In key order: the `sArea` of the first destination of type `tipo`, and
  // the group of the first `GruppoDiDestinazioni` row of `area`.
  std::optional<std::string> PrimaAreaDelTipo(std::string_view tipo) const;
  std::optional<std::string> PrimoGruppoDellArea(std::string_view area) const;

 private:
  std::optional<std::string> PrimoTesto(std::string_view sql,
                                        std::span<const db::Value> params) const;
  int64_t Conta(std::string_view sql, std::string_view valore) const;

  db::Connection& conn_;
};

// The urban carrier's price list as the carrier pages probe it.
struct SondaUrbana {
  // It has an urban tariff and a group holds its greatest urban area (a
  // price list whose greatest urban area no group holds counts as one
  // without an urban tariff).
  bool ha_locali = false;
  std::string gruppo_locali;  // the urban group, when ha_locali
  // Whether it has national tariffs; probed only without an urban tariff
  // and when asked for.
  std::optional<bool> ha_nazionali;

  bool operator==(const SondaUrbana&) const = default;
};
SondaUrbana SondaCarrierUrbano(const SondaTariffe& sonda, const TipiDestinazione& tipi,
                               bool sonda_nazionali);
// The same on the file, opened for this probe alone.
SondaUrbana SondaCarrierUrbano(const std::filesystem::path& listino, const TipiDestinazione& tipi,
                               bool sonda_nazionali);

// The main carrier's price list as the summary page probes it.
struct TariffePrincipale {
  bool bHaRegionali = false;
  bool bHaAdiacenti = false;
  bool bHaNazionali = false;

  bool operator==(const TariffePrincipale&) const = default;
};
TariffePrincipale SondaCarrierPrincipale(const SondaTariffe& sonda, const TipiDestinazione& tipi);
TariffePrincipale SondaCarrierPrincipale(const std::filesystem::path& listino,
                                         const TipiDestinazione& tipi);

// The groups the urban and special tariff group pages list: those with
// tariffs of the national, urban, adjacent, regional or district type.
std::vector<std::string> GruppiSelezionabili(const std::filesystem::path& listino,
                                             const TipiDestinazione& tipi);

}  // namespace narvos::wizard

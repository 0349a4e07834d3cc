/*
 * Reads what a carrier's price list prices by querying its Listino, GruppoDiDestinazioni and
 * Destinazioni tables through the held connection. Each SondaTariffe method runs bound-parameter
 * queries, and the tariff queries share one join, kJoin, which links each Listino row to its group
 * and then to destinations on both sNazione and sArea. GruppoLocali feeds AreaMaggiore's area into
 * GruppoMinoreDellArea, which breaks ties with GruppoHaDestinazioneDelTipo and RigheGruppo. The
 * path overloads open the file with ApriSolaLettura, build a probe on it for a single call, and
 * release the connection when they return.
 */
#include "wizard/carriers/sonda_tariffe.h"

#include <compare>

#include "platform/paths.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace {

// The tariff rows joined to their groups and to the groups' destinations.
constexpr std::string_view kJoin =
    " FROM (Listino INNER JOIN GruppoDiDestinazioni"
    " ON Listino.sGruppoDest_e = GruppoDiDestinazioni.sDenominazione)"
    " INNER JOIN Destinazioni ON GruppoDiDestinazioni.sNazione = Destinazioni.sNazione"
    " AND GruppoDiDestinazioni.sArea = Destinazioni.sArea";

}  // namespace

// Uses the first column the catalogue flags as part of the primary key, so a composite key orders
// by that column alone. With no key column, callers get rows in whatever order the database
// returns.
std::string OrdineChiave(db::Connection& conn, std::string_view tabella) {
  for (const db::ColumnInfo& c : conn.Columns(tabella)) {
    if (c.primary_key) return " ORDER BY " + c.name;
  }
  return {};
}

// The first column of the first row, or nullopt when there is no row or that value is NULL.
std::optional<std::string> SondaTariffe::PrimoTesto(std::string_view sql,
                                                    std::span<const db::Value> params) const {
  auto cur = conn_.Query(sql, params);
  if (cur->Eof()) return std::nullopt;
  const db::Value v = cur->Get(0);
  if (v.IsNull()) return std::nullopt;
  return v.AsText();
}

// A missing scalar counts as 0.
int64_t SondaTariffe::Conta(std::string_view sql, std::string_view valore) const {
  db::Value p[] = {valore};
  const auto n = conn_.QueryScalar(sql, p);
  return n ? n->AsInt() : 0;
}

bool SondaTariffe::HaTariffe(std::string_view tipo) const {
  std::string sql = "SELECT Listino.sGruppoDest_e, Destinazioni.sTipo";
  sql.append(kJoin).append(" WHERE Destinazioni.sTipo = ?");
  db::Value p[] = {tipo};
  // Any joined row is enough; only the cursor's end-of-data state is read.
  return !conn_.Query(sql, p)->Eof();
}

std::vector<std::string> SondaTariffe::GruppiConTariffe(std::span<const std::string> tipi) const {
  std::vector<std::string> gruppi;
  // With no types the IN list would be empty, which is not valid SQL, so the query is never built.
  if (tipi.empty()) return gruppi;
  std::string sql = "SELECT DISTINCT Listino.sGruppoDest_e";
  sql.append(kJoin).append(" WHERE Destinazioni.sTipo IN (");
  std::vector<db::Value> params;
  for (const std::string& t : tipi) {
    // One placeholder per type: two types give "IN (?, ?)".
    sql += params.empty() ? "?" : ", ?";
    params.emplace_back(t);
  }
  sql += ") ORDER BY Listino.sGruppoDest_e";
  for (auto cur = conn_.Query(sql, params); !cur->Eof(); cur->MoveNext()) {
    gruppi.push_back(cur->Get(0).AsText());
  }
  return gruppi;
}

std::optional<std::string> SondaTariffe::AreaMaggiore(std::string_view tipo) const {
  db::Value p[] = {tipo};
  // Text order, not number order: among "02", "06" and "011" the greatest is "06". NULL areas are
  // skipped.
  return PrimoTesto(
      "SELECT DISTINCT sArea FROM Destinazioni WHERE sTipo = ? AND sArea IS NOT NULL"
      " ORDER BY sArea DESC",
      p);
}

std::optional<std::string> SondaTariffe::GruppoMinoreDellArea(
    std::string_view area, std::string_view tipo_nazionali) const {
  db::Value p[] = {area};
  auto cur = conn_.Query(
      "SELECT sDenominazione, COUNT(*) AS NUMERO FROM GruppoDiDestinazioni"
      " WHERE sArea = ? AND sDenominazione IS NOT NULL GROUP BY sDenominazione"
      " ORDER BY COUNT(*), sDenominazione",
      p);
  if (cur->Eof()) return std::nullopt;
  // The groups with the fewest rows for the area, by name.
  const int64_t fewest = cur->Get(1).AsInt();
  std::vector<std::string> tied;
  for (; !cur->Eof() && cur->Get(1).AsInt() == fewest; cur->MoveNext()) {
    tied.push_back(cur->Get(0).AsText());
  }
  // Closes the cursor before the tie-break queries run on the same connection.
  cur.reset();
  if (tied.size() == 1) return tied[0];
  // The defaulted comparison checks national first (false sorts before true, so a group with no
  // national area wins), then the group's total rows.
  struct Rank {
    bool national;
    int64_t rows;
    auto operator<=>(const Rank&) const = default;
  };
  std::optional<std::string> best;
  Rank best_rank{};
  for (std::string& group : tied) {
    const Rank rank{GruppoHaDestinazioneDelTipo(group, tipo_nazionali), RigheGruppo(group)};
    // A strict comparison keeps the earlier group on an equal rank, and tied is in name order, so
    // the name settles the last tie. Example: area 069 held once by "Nazionale" (which has a
    // national area) and by "Urbana Roma" gives {true, 2} against {false, 2}, so "Urbana Roma"
    // wins.
    if (!best || rank < best_rank) {
      best = std::move(group);
      best_rank = rank;
    }
  }
  return best;
}

std::optional<std::string> SondaTariffe::GruppoLocali(std::string_view tipo_locali,
                                                      std::string_view tipo_nazionali) const {
  const std::optional<std::string> area = AreaMaggiore(tipo_locali);
  if (!area) return std::nullopt;
  return GruppoMinoreDellArea(*area, tipo_nazionali);
}

std::optional<std::string> SondaTariffe::GruppoNazionale(std::string_view tipo_nazionali) const {
  // Counts joined destination rows per group. A group priced twice for an area counts that area
  // twice.
  std::string sql = "SELECT Listino.sGruppoDest_e, COUNT(Destinazioni.sArea) AS NUMERO";
  sql.append(kJoin).append(
      " WHERE Destinazioni.sTipo = ? GROUP BY Listino.sGruppoDest_e"
      " ORDER BY COUNT(Destinazioni.sArea) DESC, Listino.sGruppoDest_e");
  db::Value p[] = {tipo_nazionali};
  return PrimoTesto(sql, p);
}

// Matches on sArea alone: an area code of the type in any country counts.
bool SondaTariffe::GruppoHaDestinazioneDelTipo(std::string_view gruppo,
                                               std::string_view tipo) const {
  db::Value p[] = {gruppo, tipo};
  return !conn_
              .Query(
                  "SELECT GruppoDiDestinazioni.sDenominazione FROM GruppoDiDestinazioni"
                  " INNER JOIN Destinazioni ON GruppoDiDestinazioni.sArea = Destinazioni.sArea"
                  " WHERE GruppoDiDestinazioni.sDenominazione = ? AND Destinazioni.sTipo = ?",
                  p)
              ->Eof();
}

int64_t SondaTariffe::RigheGruppo(std::string_view gruppo) const {
  return Conta("SELECT COUNT(*) AS NUMERO FROM GruppoDiDestinazioni WHERE sDenominazione = ?",
               gruppo);
}

int64_t SondaTariffe::RigheDellArea(std::string_view area) const {
  return Conta("SELECT COUNT(*) FROM GruppoDiDestinazioni WHERE sArea = ?", area);
}

std::optional<std::string> SondaTariffe::PrimaAreaDelTipo(std::string_view tipo) const {
  db::Value p[] = {tipo};
  return PrimoTesto(
      "SELECT sArea FROM Destinazioni WHERE sTipo = ?" + OrdineChiave(conn_, "Destinazioni"), p);
}

std::optional<std::string> SondaTariffe::PrimoGruppoDellArea(std::string_view area) const {
  db::Value p[] = {area};
  return PrimoTesto("SELECT sDenominazione FROM GruppoDiDestinazioni WHERE sArea = ?" +
                        OrdineChiave(conn_, "GruppoDiDestinazioni"),
                    p);
}

SondaUrbana SondaCarrierUrbano(const SondaTariffe& sonda, const TipiDestinazione& tipi,
                               bool sonda_nazionali) {
  SondaUrbana esito;
  // A price list with an urban tariff whose greatest urban area no group holds falls through to
  // the national probe.
  if (sonda.HaTariffe(tipi.locali)) {
    if (std::optional<std::string> gruppo = sonda.GruppoLocali(tipi.locali, tipi.nazionali)) {
      esito.ha_locali = true;
      esito.gruppo_locali = std::move(*gruppo);
      return esito;
    }
  }
  // Left as nullopt when not asked, so the caller can tell "not probed" from false.
  if (sonda_nazionali) esito.ha_nazionali = sonda.HaTariffe(tipi.nazionali);
  return esito;
}

SondaUrbana SondaCarrierUrbano(const std::filesystem::path& listino, const TipiDestinazione& tipi,
                               bool sonda_nazionali) {
  // The connection must outlive the probe, which holds only a reference to it; both end when the
  // function returns.
  auto conn = ApriSolaLettura(listino);
  return SondaCarrierUrbano(SondaTariffe(*conn), tipi, sonda_nazionali);
}

TariffePrincipale SondaCarrierPrincipale(const SondaTariffe& sonda, const TipiDestinazione& tipi) {
  TariffePrincipale t;
  t.bHaRegionali = sonda.HaTariffe(tipi.regionali);
  t.bHaAdiacenti = sonda.HaTariffe(tipi.adiacenti);
  t.bHaNazionali = sonda.HaTariffe(tipi.nazionali);
  return t;
}

TariffePrincipale SondaCarrierPrincipale(const std::filesystem::path& listino,
                                         const TipiDestinazione& tipi) {
  auto conn = ApriSolaLettura(listino);
  return SondaCarrierPrincipale(SondaTariffe(*conn), tipi);
}

std::vector<std::string> GruppiSelezionabili(const std::filesystem::path& listino,
                                             const TipiDestinazione& tipi) {
  auto conn = ApriSolaLettura(listino);
  // GruppiConTariffe sorts by name, so this order does not affect the result.
  const std::string kTipi[] = {tipi.nazionali, tipi.locali, tipi.adiacenti, tipi.regionali,
                               tipi.distrettuali};
  return SondaTariffe(*conn).GruppiConTariffe(kTipi);
}

}  // namespace narvos::wizard

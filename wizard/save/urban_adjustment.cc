// The single-country edition's urban adjustment (SistemaUrbane) and the copy
// of the picked group's tariff that it gives the urban group.
#include <vector>

#include "platform/db/db.h"
#include "platform/db/values.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/save/adjustments.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace {

// The row number and one column of the `GruppoDiDestinazioni` rows a WHERE
// selects, in the order the rows were written.
Rows RigheGruppi(db::Connection& copia, const char* colonna, const char* condizione,
                 const db::Value& valore) {
  const db::Value p[] = {valore};
  return ReadRows(copia,
                  std::string("SELECT rowid, ") + colonna + " FROM GruppoDiDestinazioni WHERE " +
                      condizione + " ORDER BY " + OrdineRighe(copia, "GruppoDiDestinazioni"),
                  p);
}

// `Destinazioni`.sTipo set to `tipo` where `colonna` equals `valore`, in the
// working copy and then in the product database.
void ImpostaTipo(db::Connection& product, db::Connection& copia, const std::string& tipo,
                 const char* colonna, const std::string& valore) {
  const db::Value p[] = {tipo, valore};
  const std::string sql =
      std::string("UPDATE Destinazioni SET sTipo = ? WHERE ") + colonna + " = ?";
  copia.Execute(sql, p);
  Execute(product, sql, p);
}

// The urban group keeps the local area and the codes that begin with it; its
// other areas (another city's, of more than one character) go to the
// national group, as the custom destination types hand a custom group's
// areas over. A row the national group holds already is dropped rather than
// held twice.
void CediAltreAree(db::Connection& copia, const std::string& urbano, const std::string& nazionale,
                   const std::string& area_locale) {
  const Rows righe = RigheGruppi(copia, "sNazione, sArea", "sDenominazione = ?", urbano);
  for (const auto& riga : righe.rows) {
    const std::string area = riga[2].AsText();
    if (Utf8Length(area) <= 1 || area.starts_with(area_locale)) continue;
    const db::Value tiene[] = {nazionale, riga[1], riga[2]};
    const auto doppia = copia.QueryScalar(
        "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = ? AND sNazione = ? AND "
        "sArea = ?",
        tiene);
    if (doppia && doppia->AsInt() > 0) {
      const db::Value p[] = {riga[0]};
      copia.Execute("DELETE FROM GruppoDiDestinazioni WHERE rowid = ?", p);
    } else {
      const db::Value p[] = {nazionale, riga[0]};
      copia.Execute("UPDATE GruppoDiDestinazioni SET sDenominazione = ? WHERE rowid = ?", p);
    }
  }
}

}  // namespace

void ImpostaTipoArea(db::Connection& product, db::Connection& copia, const std::string& tipo,
                     const std::string& area, const std::string& nazione) {
  const db::Value p[] = {tipo, area, nazione};
  const char* sql = "UPDATE Destinazioni SET sTipo = ? WHERE sArea = ? AND sNazione = ?";
  copia.Execute(sql, p);
  Execute(product, sql, p);
}

void TipizzaSottoaree(db::Connection& product, db::Connection& copia, const std::string& gruppo,
                      const std::string& tipo, const DatiAdattamenti& dati) {
  const std::string& area = dati.prefisso_area;
  const db::Value g[] = {gruppo, dati.codice_nazione};
  const Rows righe = ReadRows(
      copia,
      "SELECT DISTINCT sArea FROM GruppoDiDestinazioni WHERE sDenominazione = ? AND sNazione = ?",
      g);
  for (const auto& riga : righe.rows) {
    const std::string sottoarea = riga[0].AsText();
    if (area.empty() || sottoarea.size() <= area.size() || !sottoarea.starts_with(area)) continue;
    ImpostaTipoArea(product, copia, tipo, sottoarea, dati.codice_nazione);
  }
}

void ScambiaAreaLocale(db::Connection& copia, const std::vector<db::Value>* sito,
                       const db::Value& chiave_altra, const db::Value& area_altra,
                       const std::string& area_locale, bool tollera_rifiuto) {
  if (sito != nullptr) {
    const db::Value conta[] = {(*sito)[1], area_altra};
    const auto tiene = copia.QueryScalar(
        "SELECT count(*) FROM GruppoDiDestinazioni WHERE sDenominazione = ? AND sArea = ?", conta);
    if (!tiene || tiene->AsInt() == 0) {
      const db::Value p[] = {area_altra, (*sito)[0]};
      copia.Execute("UPDATE GruppoDiDestinazioni SET sArea = ? WHERE rowid = ?", p);
    }
  }
  try {
    const db::Value p[] = {area_locale, chiave_altra};
    copia.Execute("UPDATE GruppoDiDestinazioni SET sArea = ? WHERE rowid = ?", p);
  } catch (const db::DbError&) {
    if (!tollera_rifiuto) throw;
  }
}

int DuplicaTariffaUrbana(db::Connection& copia, const DatiAdattamenti& dati,
                         const std::string& gruppo) {
  if (dati.ha_locali) return 0;
  const db::Value p[] = {dati.gruppo_urbano_scelto};
  const Rows sorgente =
      ReadRows(copia, "SELECT * FROM Listino WHERE sGruppoDest_e = ? ORDER BY PKID", p);
  if (sorgente.rows.empty()) return 0;
  // Every column but the key, which the database numbers; the group column
  // takes the new group.
  std::string colonne, segnaposti;
  std::vector<size_t> copiate;
  size_t colonna_gruppo = sorgente.columns.size();
  for (size_t i = 0; i < sorgente.columns.size(); ++i) {
    if (EqualsNoCase(sorgente.columns[i], "PKID")) continue;
    if (EqualsNoCase(sorgente.columns[i], "sGruppoDest_e")) colonna_gruppo = i;
    if (!copiate.empty()) {
      colonne += ", ";
      segnaposti += ", ";
    }
    colonne += db::QuoteIdentifier(sorgente.columns[i]);
    segnaposti += "?";
    copiate.push_back(i);
  }
  const std::string sql = "INSERT INTO Listino (" + colonne + ") VALUES (" + segnaposti + ")";
  int aggiunte = 0;
  std::vector<db::Value> valori;
  for (const auto& riga : sorgente.rows) {
    valori.clear();
    for (size_t i : copiate) valori.push_back(i == colonna_gruppo ? db::Value(gruppo) : riga[i]);
    copia.Execute(sql, valori);
    ++aggiunte;
  }
  return aggiunte;
}

std::string SistemaUrbane(db::Connection& product, db::Connection& copia,
                          const DatiAdattamenti& dati, const Texts& texts) {
  const std::string locali = texts.Load(kTestoTipoLocali);
  const std::string& area = dati.prefisso_area;
  if (!dati.ha_locali) {
    const std::string gruppo = locali + "_" + dati.carrier_urbano;
    DuplicaTariffaUrbana(copia, dati, gruppo);
    const db::Value riga[] = {gruppo, dati.codice_nazione, area};
    copia.Execute(
        "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)",
        riga);
    ImpostaTipo(product, copia, locali, "sArea", area);
    return gruppo;
  }

  // The national group as delivered, before any type changes.
  const std::string nazionali = texts.Load(kTestoTipoNazionali);
  const std::optional<std::string> nazionale = SondaTariffe(copia).GruppoNazionale(nazionali);
  // The group that holds the local area first, and the urban group's rows.
  const Rows a = RigheGruppi(copia, "sDenominazione", "sArea = ?", area);
  const Rows u = RigheGruppi(copia, "sArea", "sDenominazione = ?", dati.gruppo_locali);
  if (!u.rows.empty()) {
    ScambiaAreaLocale(copia, a.rows.empty() ? nullptr : &a.rows[0], u.rows[0][0], u.rows[0][1],
                      area, /*tollera_rifiuto=*/true);
  }
  if (nazionale && !EqualsNoCase(*nazionale, dati.gruppo_locali)) {
    CediAltreAree(copia, dati.gruppo_locali, *nazionale, area);
  }
  ImpostaTipo(product, copia, nazionali, "sTipo", locali);
  ImpostaTipo(product, copia, locali, "sArea", area);
  TipizzaSottoaree(product, copia, dati.gruppo_locali, locali, dati);
  return dati.gruppo_locali;
}

}  // namespace narvos::wizard

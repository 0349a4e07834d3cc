// The custom destination types (ConfiguraDestPersonalizzate): one of the
// carrier's groups fitted to the site's local, adjacent or regional areas.
#include <vector>

#include "platform/paths.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/save/adjustments.h"
#include "wizard/save/save_common.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace {

// A group with this many rows or more is never the custom group.
constexpr int64_t kRigheMassime = 10000;

// The areas that have type `tipo` for a site in `area`, from the prefix
// database, which is opened for them whatever the type. A region that
// `Regionali` does not list for the area is an error.
std::vector<std::string> AreeDelTipo(const DatiAdattamenti& dati, const std::string& tipo,
                                     const Texts& texts) {
  const std::string& area = dati.prefisso_area;
  auto prefissi = ApriSolaLettura(dati.prefissi);
  std::vector<std::string> aree;
  const db::Value p[] = {area};
  if (tipo == texts.Load(kTestoTipoRegionali)) {
    const std::string ordine = " ORDER BY " + OrdineRighe(*prefissi, "Regionali");
    const Rows regione =
        ReadRows(*prefissi, "SELECT sRegione FROM Regionali WHERE sPrefisso = ?" + ordine, p);
    if (regione.rows.empty()) {
      throw db::DbError(db::ErrorCode::kNoCurrentRow,
                        "la tabella Regionali non indica la regione dell'area " + area);
    }
    const db::Value q[] = {regione.rows[0][0], area};
    for (const auto& riga :
         ReadRows(*prefissi,
                  "SELECT sPrefisso FROM Regionali WHERE sRegione = ? AND sPrefisso <> ?" + ordine,
                  q)
             .rows) {
      aree.push_back(riga[0].AsText());
    }
  } else if (tipo == texts.Load(kTestoTipoAdiacenti)) {
    for (const auto& riga : ReadRows(*prefissi,
                                     "SELECT DstArea FROM NearbyAreas WHERE SrcArea = ? ORDER BY " +
                                         OrdineRighe(*prefissi, "NearbyAreas"),
                                     p)
                                .rows) {
      aree.push_back(riga[0].AsText());
    }
  } else {
    aree.push_back(area);
  }
  prefissi->Close();
  return aree;
}

bool Configura(db::Connection& product, db::Connection& copia, const std::string& tipo,
               const DatiAdattamenti& dati, const Texts& texts) {
  const SondaTariffe sonda(copia);
  const std::string nazionali = texts.Load(kTestoTipoNazionali);
  const std::string tipi[] = {tipo};
  const std::vector<std::string> gruppi = sonda.GruppiConTariffe(tipi);
  if (gruppi.empty()) return false;

  std::string personalizzato;
  int64_t minimo = kRigheMassime;
  for (const std::string& gruppo : gruppi) {
    if (sonda.GruppoHaDestinazioneDelTipo(gruppo, nazionali)) continue;
    const int64_t righe = sonda.RigheGruppo(gruppo);
    if (righe < minimo) {
      personalizzato = gruppo;
      minimo = righe;
    }
  }
  const std::optional<std::string> nazionale = sonda.GruppoNazionale(nazionali);
  if (!nazionale) return false;
  const std::vector<std::string> aree = AreeDelTipo(dati, tipo, texts);

  if (!personalizzato.empty()) {
    // Its areas of more than one character go to the national group.
    const db::Value p[] = {nazionali, personalizzato};
    copia.Execute(
        "UPDATE Destinazioni SET sTipo = ? WHERE sArea IN (SELECT sArea FROM "
        "GruppoDiDestinazioni WHERE sDenominazione = ? AND len(sArea) > 1)",
        p);
    const db::Value q[] = {*nazionale, personalizzato};
    copia.Execute(
        "UPDATE GruppoDiDestinazioni SET sDenominazione = ? WHERE sDenominazione = ? AND "
        "len(sArea) > 1",
        q);
  }
  for (const std::string& area : aree) {
    if (!personalizzato.empty()) {
      const db::Value p[] = {area, dati.codice_nazione, *nazionale};
      const auto riga = copia.QueryScalar(
          "SELECT rowid FROM GruppoDiDestinazioni WHERE sArea = ? AND sNazione = ? AND "
          "sDenominazione = ? ORDER BY " +
              OrdineRighe(copia, "GruppoDiDestinazioni"),
          p);
      if (!riga) {
        const db::Value r[] = {personalizzato, area, dati.codice_nazione};
        copia.Execute(
            "INSERT INTO GruppoDiDestinazioni (sDenominazione, sArea, sNazione) VALUES (?, ?, ?)",
            r);
      } else {
        const db::Value r[] = {personalizzato, area, dati.codice_nazione, *riga};
        copia.Execute(
            "UPDATE GruppoDiDestinazioni SET sDenominazione = ?, sArea = ?, sNazione = ? "
            "WHERE rowid = ?",
            r);
      }
    }
    ImpostaTipoArea(product, copia, tipo, area, dati.codice_nazione);
  }
  // The urban group prices the local area's sub-areas it holds as urban
  // calls: they are typed so too.
  if (tipo == texts.Load(kTestoTipoLocali) && !dati.gruppo_locali.empty()) {
    TipizzaSottoaree(product, copia, dati.gruppo_locali, tipo, dati);
  }
  return true;
}

}  // namespace

bool ConfiguraDestPersonalizzate(db::Connection& product, db::Connection& copia,
                                 const std::string& tipo, const DatiAdattamenti& dati,
                                 const Texts& texts) {
  try {
    return Configura(product, copia, tipo, dati, texts);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace narvos::wizard

// The generic urban adjustment (SistemaUrbaneGenerico and its variant for
// the editions other than the single-country one): the main carrier's local
// group moved onto the site's local area.
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/save/adjustments.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

// Gives the site's local area the main carrier's local group: it returns without changes when
// PrimaAreaDelTipo finds no area of the local type, PrimoGruppoDellArea finds no group, or that
// area has other than exactly one row.
void SistemaUrbaneGenerico(db::Connection& copia, const DatiAdattamenti& dati, bool ingl,
                           const Texts& texts) {
  const std::string locali = texts.Load(kTestoTipoLocali);
  const std::string& area_sito = dati.prefisso_area;
  const SondaTariffe sonda(copia);
  const std::optional<std::string> area_listino = sonda.PrimaAreaDelTipo(locali);
  if (!area_listino) return;
  const std::optional<std::string> gruppo_locale = sonda.PrimoGruppoDellArea(*area_listino);
  if (!gruppo_locale || sonda.RigheDellArea(*area_listino) != 1) return;

  const std::string ordine = " ORDER BY " + OrdineRighe(copia, "GruppoDiDestinazioni");
  const db::Value ps[] = {area_sito};
  const Rows s = ReadRows(
      copia, "SELECT rowid, sDenominazione FROM GruppoDiDestinazioni WHERE sArea = ?" + ordine, ps);
  // No group holding the site area means the site cannot be adjusted, so it throws kNoCurrentRow
  // rather than returning.
  if (s.rows.empty()) {
    throw db::DbError(db::ErrorCode::kNoCurrentRow,
                      "nessun gruppo di destinazioni contiene l'area locale " + area_sito);
  }
  const std::string gruppo_sito = s.rows[0][1].AsText();
  std::string sql_l = "SELECT rowid, sArea FROM GruppoDiDestinazioni WHERE sDenominazione = ?";
  // With ingl, rows whose area is '2' through '9' are never swap candidates.
  if (ingl) sql_l += " AND sArea NOT IN ('2', '3', '4', '5', '6', '7', '8', '9')";
  const db::Value pl[] = {*gruppo_locale};
  const Rows l = ReadRows(copia, sql_l + ordine, pl);

  // When the local group already is the site's first group, there is nothing to swap.
  if (!l.rows.empty() && *gruppo_locale != gruppo_sito) {
    ScambiaAreaLocale(copia, &s.rows[0], l.rows[0][0], l.rows[0][1], area_sito,
                      /*tollera_rifiuto=*/false);
  }

  // Read again after the possible swap, so the rename below hits whichever row now comes first for
  // the site area.
  const auto prima =
      copia.QueryScalar("SELECT rowid FROM GruppoDiDestinazioni WHERE sArea = ?" + ordine, ps);
  if (!prima) {
    throw db::DbError(db::ErrorCode::kNoCurrentRow,
                      "nessun gruppo di destinazioni contiene l'area locale " + area_sito);
  }
  const db::Value p[] = {*gruppo_locale, *prima};
  copia.Execute("UPDATE GruppoDiDestinazioni SET sDenominazione = ? WHERE rowid = ?", p);
  const db::Value t[] = {locali, area_sito};
  // Every destination in the site area takes the local type.
  copia.Execute("UPDATE Destinazioni SET sTipo = ? WHERE sArea = ?", t);
}

}  // namespace narvos::wizard

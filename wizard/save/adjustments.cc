/*
 * Picks which adjustments run on a working copy by comparing `file` with the urban and main
 * carrier file names; a file equal to both names goes through both branches, the urban one first.
 */
#include "wizard/save/adjustments.h"

#include "wizard/save/save_common.h"

namespace narvos::wizard {

std::optional<std::string> AdattaCopiaDiLavoro(db::Connection& product, db::Connection& copia,
                                               const std::string& file, const DatiAdattamenti& dati,
                                               const Texts& texts) {
  // Edition 1 picks SistemaUrbane over the custom "Locali" group, and the plain generic adjustment
  // over the other editions' variant.
  const bool edizione_uno = CodiceEdizione(texts) == 1;
  std::optional<std::string> gruppo_locali;
  if (file == dati.file_urbano) {
    if (edizione_uno) {
      gruppo_locali = SistemaUrbane(product, copia, dati, texts);
    } else {
      ConfiguraDestPersonalizzate(product, copia, texts.Load(kTestoTipoLocali), dati, texts);
    }
  }
  if (file == dati.file_principale) {
    if (dati.gruppi_speciali == 1) {
      ConfiguraDestPersonalizzate(product, copia, texts.Load(kTestoTipoAdiacenti), dati, texts);
    } else if (dati.gruppi_speciali == 2) {
      ConfiguraDestPersonalizzate(product, copia, texts.Load(kTestoTipoRegionali), dati, texts);
    }
    SistemaUrbaneGenerico(copia, dati, !edizione_uno, texts);
  }
  return gruppo_locali;
}

}  // namespace narvos::wizard

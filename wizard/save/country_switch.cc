#include "wizard/save/country_switch.h"

#include "wizard/save/cleaning.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

bool CambioNazioneRichiesto(const Texts& texts, bool nuovo_sito, std::string_view nazione_scelta,
                            std::string_view nazione_sito) {
  return texts.Load(kTestoEdizione) == "2" && (nuovo_sito || nazione_scelta != nazione_sito);
}

void CambiaNazione(db::Connection& conn, int tipo_sessione,
                   const std::function<void()>& carica_nazione) {
  SvuotaTabelleNarvos(conn, tipo_sessione);
  if (carica_nazione) carica_nazione();
}

}  // namespace narvos::wizard

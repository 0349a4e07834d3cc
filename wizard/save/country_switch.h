// The change of country of the international edition, as the final save
// starts it: the product database emptied of the old country's tables, then
// the new country's files and data loaded.
#pragma once

#include <functional>
#include <string_view>

#include "platform/db.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// The save switches country in the international edition (string 56 "2")
// when the site is new or the chosen country differs, letter case counting,
// from the one saved for the site.
bool CambioNazioneRichiesto(const Texts& texts, bool nuovo_sito, std::string_view nazione_scelta,
                            std::string_view nazione_sito);

// SvuotaTabelleNarvos, then `carica_nazione`: the old country's files backed
// up and the new country's loaded (PreparaCambioNazione, CaricaDatiNazione).
// An empty `carica_nazione` loads nothing. Errors go on to the caller.
void CambiaNazione(db::Connection& conn, int tipo_sessione,
                   const std::function<void()>& carica_nazione);

}  // namespace narvos::wizard

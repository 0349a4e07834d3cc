/*
 * Counts a classified number's destination groups and cuts its prefixes for lookup. StripPrefissi
 * branches on how the original Numero begins while it cuts a copy.
 */
#include "engine/reference/numero.h"

#include "engine/core/modulo.h"

namespace narvos::engine {

namespace {

bool IniziaCon(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

}  // namespace

int16_t clsNumeroTel::NumGruppiDest() const {
  if (!GruppiDest) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsNumeroTel.NumGruppiDest",
                       "Object variable or With block variable not set");
  }
  return static_cast<int16_t>(GruppiDest->Count());
}

const std::string& clsNumeroTel::PrefInt() const { return sPrefissoInternazionale; }

// Example with international prefix "00", rsPrefNaz "0039" and rsPrefArea "06": Numero
// "0039061234" gives "1234", leaving "39" and "06"; Numero "061234" gives "1234", leaving area
// "6".
std::string clsNumeroTel::StripPrefissi(std::string& rsPrefNaz, std::string& rsPrefArea) const {
  std::string numero = Numero;
  if (IniziaCon(Numero, sPrefissoInternazionale)) {
    if (IniziaCon(numero, rsPrefNaz)) numero.erase(0, rsPrefNaz.size());
    rsPrefNaz.erase(0, std::min(rsPrefNaz.size(), sPrefissoInternazionale.size()));
    if (IniziaCon(numero, rsPrefArea)) numero.erase(0, rsPrefArea.size());
  } else if (IniziaCon(Numero, "0")) {
    if (IniziaCon(numero, rsPrefArea)) numero.erase(0, rsPrefArea.size());
    if (!rsPrefArea.empty()) rsPrefArea.erase(0, 1);
  } else {
    if (IniziaCon(rsPrefNaz, sPrefissoInternazionale)) {
      rsPrefNaz.erase(0, sPrefissoInternazionale.size());
    }
    if (IniziaCon(rsPrefArea, "0")) rsPrefArea.erase(0, 1);
  }
  return numero;
}

}  // namespace narvos::engine

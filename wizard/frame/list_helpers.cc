/*
 * Finds items in a list's texts by whole text or by prefix, comparing without regard to case. The
 * overloads that take a view read the list's items, then search that copy.
 */
#include "wizard/frame/list_helpers.h"

#include <vector>

#include "platform/db/values.h"

namespace narvos::wizard {

int CercaInLista(std::span<const std::string> voci, std::string_view testo) {
  // The loop never stops early, so the last match wins: with {"A", "a"} and "A" the result is 1.
  int trovato = -1;
  for (size_t i = 0; i < voci.size(); ++i) {
    if (EqualsNoCase(voci[i], testo)) trovato = static_cast<int>(i);
  }
  return trovato;
}

int CercaInLista(const View& view, std::string_view lista, std::string_view testo) {
  const std::vector<std::string> voci = view.Items(lista);
  return CercaInLista(voci, testo);
}

int CercaPrefissoInLista(std::span<const std::string> voci, std::string_view testo) {
  for (size_t i = 0; i < voci.size(); ++i) {
    const std::string_view voce = voci[i];
    // The size check comes before substr. An empty text matches the first item, giving 0 for any
    // list that is not empty.
    if (voce.size() >= testo.size() && EqualsNoCase(voce.substr(0, testo.size()), testo)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int CercaPrefissoInLista(const View& view, std::string_view lista, std::string_view testo) {
  const std::vector<std::string> voci = view.Items(lista);
  return CercaPrefissoInLista(voci, testo);
}

// The fitting is left wholly to the view.
void AdattaColonneLista(View& view, std::string_view lista) { view.FitColumns(lista); }

}  // namespace narvos::wizard

/*
 * Finds the first list entry starting with a prefix, ignoring case, and selects it; with no match
 * the selection stays as it was.
 */
#include "recorder/dialogs/lista.h"

#include "platform/db/values.h"

namespace narvos::recorder {

bool Lista::SelezionaPrefisso(std::string_view prefix) {
  for (std::size_t i = 0; i < voci.size(); ++i) {
    const std::string_view voce = voci[i];
    if (voce.size() >= prefix.size() && EqualsNoCase(voce.substr(0, prefix.size()), prefix)) {
      indice = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace narvos::recorder

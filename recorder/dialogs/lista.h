// A drop-down list of a dialog's state: its entries and the selected one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace narvos::recorder {

struct Lista {
  std::vector<std::string> voci;
  int indice = -1;  // the selected entry, -1 for none

  bool selezionata() const { return indice >= 0 && indice < static_cast<int>(voci.size()); }
  // The text of the selected entry, "" when none is selected.
  std::string Testo() const { return selezionata() ? voci[static_cast<std::size_t>(indice)] : ""; }
  // Selects the first entry whose text begins with `prefix` without regard
  // to case (the list's select-by-prefix search from the top); false, and
  // the selection unchanged, when none does.
  bool SelezionaPrefisso(std::string_view prefix);

  bool operator==(const Lista&) const = default;
};

}  // namespace narvos::recorder

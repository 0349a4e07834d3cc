// The carrier summary page `frmCarrierDescrizione`: which carrier prices
// urban calls and which prices all the others, or the one carrier that
// prices everything. Its Avanti probes the main carrier's price list for
// regional, adjacent and national tariffs (bHaRegionali, bHaAdiacenti,
// bHaNazionali) and shows the carrier properties step.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmCarrierDescrizione();

// Where lblModifica stands with two carriers, and with one (in the place of
// lblDescrizione3).
inline constexpr int kModificaDueCarrier = 2775;
inline constexpr int kModificaUnCarrier = 2085;

class FrmCarrierDescrizione : public Page {
 public:
  explicit FrmCarrierDescrizione(Context& w);

  void Form_Load() override;
  // Shows the carriers' names; while the area box does not read "-",
  // refreshes vFileCarrierUrbano from the urban carrier's own entry.
  void Form_Activate() override;
  // A price list that cannot be opened or probed shows the error's text and
  // the page stays.
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;
};

}  // namespace narvos::wizard

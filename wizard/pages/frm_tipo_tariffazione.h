// The charging mode page `frmTipoTariffazione` of the pulse-charging OEM
// edition: calls charged by time or by pulses and, for pulses, the cost of
// one pulse (bTariffazioneAScatti, rCostoScatto), which the final save writes
// into the site's carrier assignments.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmTipoTariffazione();

class FrmTipoTariffazione : public Page {
 public:
  explicit FrmTipoTariffazione(Context& w);

  void Form_Load() override;
  // Pulse charging selected again, with the current cost in the box.
  void Form_Activate() override;
  // Clears both values, then with pulse charging takes the cost from the
  // box (refusing an empty box, a text that is no number and a number not
  // above zero, and staying); time charging ignores the box. Then the
  // summary page.
  void cmdAvanti_Click() override;
  // The page before, by the same table as the summary page's Back without
  // its pulse-charging row.
  void cmdIndietro_Click() override;
};

}  // namespace narvos::wizard

// The cancel dialog `frmAnnulla`, which every page's Annulla opens modally
// and a refused close request opens without a modal state: Riprende closes
// it and the wizard carries on where it was; Uscita restarts the import
// program when start-up had closed it, and ends the wizard at once without
// saving anything.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmAnnulla();

class FrmAnnulla : public Dialog {
 public:
  explicit FrmAnnulla(Context& w);

  // Centred, texts from the tags (700 to 705).
  void Form_Load() override;
  void cmdRiprende_Click();
  void cmdUscita_Click();
};

}  // namespace narvos::wizard

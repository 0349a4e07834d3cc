// The session page `frmSceltaSessione`, for now a placeholder: the first
// page opens it once a recording site is found, and its Indietro
// (cmdIndietro_Click, public as the later pages call it) shows the first page
// again. It offers no session yet: Avanti does nothing.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmSceltaSessione();

class FrmSceltaSessione : public Page {
 public:
  explicit FrmSceltaSessione(Context& w);

  void Form_Load() override;
  // Shows the first page and hides this one.
  void cmdIndietro_Click() override;
};

}  // namespace narvos::wizard

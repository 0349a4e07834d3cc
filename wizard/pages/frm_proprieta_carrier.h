// The carrier properties step `frmProprietaCarrier`: the special tariff of
// the main carrier in `cboGruppi` (0 none, 1 adjacent prefixes, 2 regional
// prefixes), mirrored in WizardState::frmProprietaCarrier. The step never
// waits for the user: each activation hides the page, sets the box from the
// summary page's flags (an entry chosen by a rule is locked and nothing
// unlocks it; otherwise the entry of an earlier pass stays) and runs Avanti.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmProprietaCarrier();

class FrmProprietaCarrier : public Page {
 public:
  explicit FrmProprietaCarrier(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  // The group page of a special tariff the main carrier lacks, else the
  // job-code step.
  void cmdAvanti_Click() override;
  // Shows the summary page; the steps after this one run it to go back
  // past it.
  void cmdIndietro_Click() override;

 private:
  void Sincronizza();
};

}  // namespace narvos::wizard

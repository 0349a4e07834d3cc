// `frmEndRecorder`, the last recorder page. In a recorder-only session its
// Fine installs the local recorder (when frmRecorder's optSi is selected) and
// ends the wizard. In a complete session it offers `chkFine`: unticked, Avanti
// goes on to the PBX driver part; ticked, Fine installs as above and ends.
// Indietro returns to the branch the pages came through.
#pragma once

#include "wizard/frame/window.h"
#include "wizard/recorder/settings_file.h"

namespace narvos::wizard {

FormDesign DisegnoFrmEndRecorder();

class FrmEndRecorder : public Page {
 public:
  explicit FrmEndRecorder(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;
  // The frame's Fine button, hidden on every page: unloads every page.
  void cmdFine_Click() override;
  void chkFine_Click();

 private:
  // Installs the local recorder when this PC receives the data, then ends
  // the wizard.
  void InstallaETermina();
};

// What the local recorder pages hold for the settings file: the port, the
// device, flow control and parity codes of the selected rows and the texts of
// the speed, data-bit and stop-bit lists.
ImpostazioniRecorder ValoriPagineRecorder(Navigator& navigator);

}  // namespace narvos::wizard

// `frmRecPc`, the local recorder's device and serial port: the device kinds
// of asDispositivi ("Pabx" selected) and the serial ports that can be opened
// now, COM1 to COM100, the first selected. Avanti without a port shows 2705
// and stays; otherwise it opens frmParametri.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmRecPc();

class FrmRecPc : public Page {
 public:
  explicit FrmRecPc(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;

  // Lists in cboSeriale the ports 1 to 100 that open now, in order; a port
  // another program holds, or one without a device, is left out. Pending
  // window events run after each attempt.
  void Conta();
};

}  // namespace narvos::wizard

// `frmParametri`, the local recorder's serial line: speed, data bits, parity,
// stop bits and flow control, 9600,8,N,1 with hardware flow control at first.
// The speeds follow the device chosen on frmRecPc: the call buffer
// "Narvo's Buffer" gets 115200 down to 1200, the other devices 19200 down to
// 300. Each time the page is shown for the call buffer, its speed becomes
// 9600 and its flow control cannot be changed.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmParametri();

class FrmParametri : public Page {
 public:
  explicit FrmParametri(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;

  // Refills cboVelocita: "115200", "57600", "38400" only with `alte`, then
  // "19200" down to "1200", then "600" and "300" only without `alte`. The
  // speed selected before stays selected when the new list holds it; else
  // none is.
  void ComboVelocita(bool alte);

 private:
  // The device on frmRecPc is the call buffer.
  bool BufferNarvo();
};

}  // namespace narvos::wizard

// The end of the driver part `frmEndDriver`: confirms the pair the driver page
// passed. In a driver-only session its Avanti (captioned Fine) writes the
// pair into the site's `Siti` row, writes the "Verifica Driver" launcher,
// starts the import program again when it ran at start (or no site existed
// then) and ends the wizard; a failed update of `Siti` shows its text and
// the page stays, with nothing written or started. In a complete session
// Avanti leads on to the area page.
#pragma once

#include <string>

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmEndDriver();

class FrmEndDriver : public Page {
 public:
  explicit FrmEndDriver(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  // Shows the driver page and hides this one.
  void cmdIndietro_Click() override;

  // The pair the driver page's Avanti passed.
  std::string sMarcaCentralino, sModelloCentralino;
};

}  // namespace narvos::wizard

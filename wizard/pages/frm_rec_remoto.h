// `frmRecRemoto`, a recorder on another PC of the network: the paths of its
// settings file and of its data text file, typed or browsed (network shares
// are mounted folders). Avanti checks both paths (wizard/recorder/
// remote_paths.h) and refuses a settings file that lists two or more sites
// (a KELD installation); the paths stay in the two boxes.
#pragma once

#include "wizard/frame/window.h"
#include "wizard/recorder/remote_paths.h"

namespace narvos::wizard {

FormDesign DisegnoFrmRecRemoto();

class FrmRecRemoto : public Page {
 public:
  explicit FrmRecRemoto(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;
  void cmdSfoglia_Click();
  void cmdSfogliaTesto_Click();

 private:
  // Browses for the file of box `casella`; the chosen path goes into the box
  // as it is, and a cancelled dialog leaves the box as it was.
  void Sfoglia(std::string_view casella, std::string_view filtro, SoglieSfoglia soglie);
};

}  // namespace narvos::wizard

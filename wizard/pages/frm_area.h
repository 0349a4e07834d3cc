// The country and area page `frmArea`, first page of the carrier part: the
// country (`cboNazione`) and the local area (`cboArea`) the site's calls are
// made from. Its values and boxes are mirrored in WizardState::frmArea for
// the later pages and the final save. Its Avanti scans the price lists of
// the chosen country (the program folder, or the country's folder of
// `International` in the international edition) and shows the carrier page.
//
// The edition code (string 56) is compared as each step reads it: "1" the
// single-country edition, "2" the international one.
#pragma once

#include "wizard/carriers/nazione_area.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmArea();

class FrmArea : public Page {
 public:
  explicit FrmArea(Context& w);

  // Frames the page, reads the site's saved country and area, fills the
  // countries and selects the saved ones (each selection runs its pick).
  void Form_Load() override;
  void Form_Activate() override;
  // Refuses an empty area or "-" (20800); otherwise scans the price lists
  // and shows the carrier page.
  void cmdAvanti_Click() override;
  // The driver page in a complete set-up, the session page in a tariffs-only
  // one.
  void cmdIndietro_Click() override;

 private:
  void RiempiNazioni();
  // The pick of a country (the areas refilled, the first selected) and of an
  // area (its codes read); a source that cannot be read leaves the values as
  // they were, without a message.
  void SceltaNazione();
  void SceltaArea();
  OrigineDestinazioni Origine() const;
  void Sincronizza();
};

}  // namespace narvos::wizard

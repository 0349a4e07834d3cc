// PLACEHOLDER for the area page `frmArea`, the first page of the carrier and
// tariff part, until the real page replaces this file: it shows an empty
// framed page, counts the times it became active, and its Indietro leads back
// to the driver page, or to the session page in a tariffs-only session.
#pragma once

#include <string>

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmArea();

class FrmArea : public Page {
 public:
  explicit FrmArea(Context& w);

  void Form_Load() override;
  void Form_Activate() override { ++attivazioni; }
  void cmdIndietro_Click() override;

  std::string sNazioneScelta;  // the country chosen on the page
  int attivazioni = 0;         // the times the page became active
};

}  // namespace narvos::wizard

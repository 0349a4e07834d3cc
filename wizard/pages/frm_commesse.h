// The job-code step `frmCommesse`: the site's job-code mode. The step never
// waits for the user: each activation hides the page and runs Avanti, so
// its controls keep their first state (no job codes), and the final save
// writes the site's mode as no job codes. Its Back action, which the
// final page runs, decides which page comes before the final page.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmCommesse();

class FrmCommesse : public Page {
 public:
  explicit FrmCommesse(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  // Shows the final page.
  void cmdAvanti_Click() override;
  // International edition: the charging mode page (pulse-charging edition)
  // or the summary page. Single-country edition: the group page of a
  // special tariff the main carrier lacks, else the summary page (the
  // carrier properties step's Back).
  void cmdIndietro_Click() override;
};

}  // namespace narvos::wizard

// The urban carrier page `frmTemplate`, shown when two carriers are chosen:
// which of them prices urban calls; the other prices all other calls. Its
// Avanti probes the urban carrier's price list: an urban ("Locali") tariff
// settles the urban group at once; national tariffs alone lead to the urban
// tariff group page; a price list with neither is refused.
//
// A carrier is its own entry among the chosen ones: the urban and main
// carriers' files come from the entries themselves, so two carriers that
// share a name keep their own price lists.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmTemplate();

class FrmTemplate : public Page {
 public:
  explicit FrmTemplate(Context& w);

  void Form_Load() override;
  // Lists the chosen carriers and selects the urban carrier's own entry
  // (when it is no longer among them, the last entry of its name).
  void Form_Activate() override;
  // Waits 100 ms; refuses without a selection (3004). Sets the urban and
  // main carriers' names, entries and files, probes the urban price list and
  // shows the page the routing names. A refused carrier (20658) or a price
  // list that cannot be probed (the error's text) keeps the page.
  void cmdAvanti_Click() override;
  // The carrier page.
  void cmdIndietro_Click() override;
};

}  // namespace narvos::wizard

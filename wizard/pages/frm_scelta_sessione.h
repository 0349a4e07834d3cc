// The session page `frmSceltaSessione`, the wizard's second page: it offers
// the kinds of session that the count of the configured sites allows, stores
// the choice in TipoSessione and opens the first page of that kind.
//
// - No site yet: only the complete set-up, and the page passes on by itself
//   to the PBX driver page every time it becomes active.
// - One site: driver only or tariffs only, tariffs only preselected; the
//   driver page, or the area page, follows.
// - A count that fails shows the error and leaves every option disabled and
//   none selected: only Indietro and Annulla lead anywhere.
//
// Kinds 1 (recorder set-up) and 4 (price lists from the internet) lead to no
// page: Avanti stores the kind, and beeps for kind 1.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmSceltaSessione();

class FrmSceltaSessione : public Page {
 public:
  explicit FrmSceltaSessione(Context& w);

  // Frames the page and enables the options by the count of `Siti`.
  void Form_Load() override;
  // Focus on Avanti; a complete session goes on at once.
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  // Shows the first page and hides this one (public: the driver page's
  // Indietro calls it in a complete session).
  void cmdIndietro_Click() override;

  // optCompleta: selected exactly in a complete session.
  bool optCompleta() const;
};

}  // namespace narvos::wizard

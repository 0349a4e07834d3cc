#include "wizard/pages/frm_scelta_sessione.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_inizio.h"

namespace narvos::wizard {

FormDesign DisegnoFrmSceltaSessione() {
  FormDesign d{.name = "frmSceltaSessione",
               .caption = "wizardcfg di Narvo’s",
               .tag = "2900;",
               .width = 7550,
               .height = 5775};
  d.controls = FrameControls({.suggerimento_tag = "21;"});
  for (ControlDesign& c : d.controls) {
    if (c.name == "cmdFine") c.enabled = false;
  }
  return d;
}

FrmSceltaSessione::FrmSceltaSessione(Context& w) : Page(w, DisegnoFrmSceltaSessione()) {}

void FrmSceltaSessione::Form_Load() { ImpostaForm(*this); }

void FrmSceltaSessione::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmInizio>());
}

}  // namespace narvos::wizard

#include "wizard/pages/frm_area.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_scelta_sessione.h"

namespace narvos::wizard {

FormDesign DisegnoFrmArea() {
  FormDesign d{.name = "frmArea",
               .caption = "wizardcfg di Narvo’s",
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls();
  return d;
}

FrmArea::FrmArea(Context& w) : Page(w, DisegnoFrmArea()) {}

void FrmArea::Form_Load() { ImpostaForm(*this); }

void FrmArea::cmdIndietro_Click() {
  if (w_.state.TipoSessione == kSessioneSoloTariffe) {
    w_.navigator.ShowNext(*this, w_.navigator.Form<FrmSceltaSessione>());
  } else {
    w_.navigator.ShowNext(*this, w_.navigator.Form<FrmDriver>());
  }
}

}  // namespace narvos::wizard

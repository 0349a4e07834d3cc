/*
 * Defines and runs the job-code page, which the wizard passes through without stopping.
 * DisegnoFrmCommesse builds it from the shared carrier page layout and adds a label, four options
 * and two text boxes. Form_Load selects optNo and disables the code inputs, and nothing else here
 * changes them. Form_Activate hides the page and calls cmdAvanti_Click, so control goes straight
 * on to the final page. cmdIndietro_Click asks IndietroCommesse which page comes before this one,
 * using the edition and carrier flags in the shared WizardState.
 */
#include "wizard/pages/frm_commesse.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/pagine_carrier.h"
#include "wizard/pages/frm_fine.h"

namespace narvos::wizard {

FormDesign DisegnoFrmCommesse() {
  FormDesign d = DisegnoPaginaCarrier("frmCommesse", "1100;",
                                      {.suggerimento_tag = "21;", .consiglio_tag = "1107;"},
                                      "lblCommesse", "1108;", "1107;");
  // Controls are appended in the order of the add calls after those the carrier layout created, so
  // the list's order follows this sequence.
  auto add = [&d](ControlDesign c) { d.controls.push_back(std::move(c)); };
  add({.name = "lblCodice",
       .kind = ControlKind::kLabel,
       .rect = {240, 1000, 7000, 255},
       .tag = "1101;"});
  add({.name = "optNo",
       .kind = ControlKind::kOption,
       .rect = {240, 1300, 7000, 255},
       .tag = "1102;"});
  add({.name = "optCentralino",
       .kind = ControlKind::kOption,
       .rect = {240, 1600, 7000, 450},
       .tag = "1103;"});
  add({.name = "optCard",
       .kind = ControlKind::kOption,
       .rect = {240, 2100, 4500, 255},
       .tag = "1104;"});
  add({.name = "lblCode",
       .kind = ControlKind::kLabel,
       .rect = {4800, 2100, 800, 255},
       .tag = "1105;"});
  // Sits on the same row as optCard and lblCode, since their rects share the 2060 to 2100 band.
  add({.name = "txtCodice", .kind = ControlKind::kText, .rect = {5650, 2060, 1500, 315}});
  add({.name = "optCarattere",
       .kind = ControlKind::kOption,
       .rect = {240, 2450, 6000, 450},
       .tag = "1106;"});
  // Sits on the same row as optCarattere, at y 2450.
  add({.name = "txtNumero", .kind = ControlKind::kText, .rect = {6300, 2450, 850, 315}});
  return d;
}

FrmCommesse::FrmCommesse(Context& w) : Page(w, DisegnoFrmCommesse()) {}

void FrmCommesse::Form_Load() {
  w_.navigator.Hide(*this);
  ImpostaForm(*this);
  View& v = view();
  v.SetValue("optNo", true);
  // The inputs next to optCard and optCarattere start disabled to match the optNo selection made
  // just above.
  for (std::string_view c : {"txtNumero", "txtCodice", "lblCode"}) v.Enable(c, false);
}

void FrmCommesse::Form_Activate() {
  w_.navigator.Hide(*this);
  // Calling Avanti straight from activation moves on at once, so no input on this page is ever
  // awaited.
  cmdAvanti_Click();
}

void FrmCommesse::cmdAvanti_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmFine>());
}

void FrmCommesse::cmdIndietro_Click() {
  const WizardState& s = w_.state;
  // The previous page depends on the edition read from the texts service and on the pulse, group,
  // adjacent and regional choices already stored in the state.
  const PaginaCarrier pagina =
      IndietroCommesse(Edizione(w_.services.texts), s.bOEMScatti, s.frmProprietaCarrier.cboGruppi,
                       s.bHaAdiacenti, s.bHaRegionali);
  // PaginaDi turns the chosen PaginaCarrier into the navigator's page instance to show.
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, pagina));
}

}  // namespace narvos::wizard

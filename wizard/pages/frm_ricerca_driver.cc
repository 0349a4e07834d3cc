/*
 * Builds the small search dialog that driver detection drives. It holds a busy bar, a text label
 * and a progress bar. The constructor creates the view from the context's view factory, centres
 * it, takes its texts from the tags and starts both bars with no maximum. Detection reaches the
 * window only through the FinestraRicerca and BarraProgresso interfaces. The object keeps the
 * maximum and the value itself, so every value it sends to the bar stays between 0 and the
 * maximum. Destroying the object closes the window.
 */
#include "wizard/pages/frm_ricerca_driver.h"

#include <algorithm>

namespace narvos::wizard {

FormDesign DisegnoFrmRicercaDriver() {
  FormDesign d{.name = "frmRicercaDriver",
               .caption = "wizardcfg di Narvo’s",
               .tag = "25001;",
               .width = 5200,
               .height = 2100,
               .is_dialog = true};
  d.controls = {
      {.name = "imgRicerca", .kind = ControlKind::kProgress, .rect = {240, 240, 720, 240}},
      {.name = "Label1",
       .kind = ControlKind::kLabel,
       .rect = {1140, 180, 3800, 600},
       .caption = "Ricerca automatica del driver in corso. Attendere prego...",
       .tag = "25002;"},
      {.name = "oProgressBar", .kind = ControlKind::kProgress, .rect = {240, 1020, 4700, 300}},
  };
  return d;
}

FrmRicercaDriver::FrmRicercaDriver(Context& w)
    : w_(w), view_(w.views.Create(DisegnoFrmRicercaDriver())) {
  view_->Centre();
  view_->SetTextsFromTags();
  // No maximum: the bar runs as a busy animation.
  view_->SetProgress("imgRicerca", 0, 0);
  view_->SetProgress("oProgressBar", 0, 0);
}

// The window cannot outlive the object. Chiudi closes it only while visible, so a window already
// closed is not closed again.
FrmRicercaDriver::~FrmRicercaDriver() { Chiudi(); }

void FrmRicercaDriver::Mostra() { view_->Show(); }

void FrmRicercaDriver::Chiudi() {
  if (view_->IsVisible()) view_->Close();
}

// Bringing the window forward is the same Show call that Mostra makes.
void FrmRicercaDriver::PortaInPrimoPiano() { view_->Show(); }

void FrmRicercaDriver::Ridisegna() { view_->Repaint(); }

void FrmRicercaDriver::ElaboraEventi() { w_.services.application.ProcessPendingEvents(); }

void FrmRicercaDriver::ImpostaMassimo(int massimo) {
  // A negative maximum becomes 0. The current value is pulled down to fit: with maximum 50 and
  // value 80, the bar gets 50 of 50.
  massimo_ = std::max(massimo, 0);
  valore_ = std::min(valore_, massimo_);
  view_->SetProgress("oProgressBar", massimo_, valore_);
}

void FrmRicercaDriver::ImpostaValore(int valore) {
  // For example, with maximum 10, a value of 15 gives 10 and -3 gives 0. Before any ImpostaMassimo
  // the maximum is 0, so every value becomes 0 and the bar stays as the constructor left it.
  valore_ = std::clamp(valore, 0, massimo_);
  view_->SetProgress("oProgressBar", massimo_, valore_);
}

}  // namespace narvos::wizard

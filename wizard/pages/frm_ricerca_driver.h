// The search window `frmRicercaDriver`, shown while the driver page's
// detection runs: a small window of its own (neither a page nor a wizard
// dialog: it never takes the activation), centred, with its texts from the
// tags, a busy animation (`imgRicerca`, the platform's busy bar in place of
// an animation file) and the progress bar the detection moves.
#pragma once

#include <memory>

#include "wizard/detection/search_window.h"
#include "wizard/frame/context.h"
#include "wizard/frame/view.h"

namespace narvos::wizard {

FormDesign DisegnoFrmRicercaDriver();

class FrmRicercaDriver : public FinestraRicerca, public BarraProgresso {
 public:
  // Loads the window, hidden.
  explicit FrmRicercaDriver(Context& w);
  ~FrmRicercaDriver() override;

  View& view() const { return *view_; }
  void Mostra();
  // Unloads the window.
  void Chiudi();

  void PortaInPrimoPiano() override;
  void Ridisegna() override;
  void ElaboraEventi() override;
  void ImpostaMassimo(int massimo) override;
  void ImpostaValore(int valore) override;

 private:
  Context& w_;
  std::unique_ptr<View> view_;
  int massimo_ = 0;
  int valore_ = 0;
};

}  // namespace narvos::wizard

// The search window and its progress bar as the driver detection moves them.
// The driver page passes its real window and bar; tests pass recording ones,
// so the detection runs without widgets.
#pragma once

namespace narvos::wizard {

class FinestraRicerca {
 public:
  virtual ~FinestraRicerca() = default;
  // Brings the window to the foreground.
  virtual void PortaInPrimoPiano() = 0;
  // Repaints the window at once.
  virtual void Ridisegna() = 0;
  // Lets the platform process the window events waiting. The detection holds
  // the user-interface thread while it waits and calls this once for every
  // driver it tries.
  virtual void ElaboraEventi() = 0;
};

class BarraProgresso {
 public:
  virtual ~BarraProgresso() = default;
  virtual void ImpostaMassimo(int massimo) = 0;
  virtual void ImpostaValore(int valore) = 0;
};

}  // namespace narvos::wizard

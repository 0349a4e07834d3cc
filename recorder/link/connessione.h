// The modem link: the connection dialog `frmConnessione`, which dials the
// site's modem (the AT dialogue) or hangs it up while it shows the state, and
// which carries the cancel flag that every receive routine reads and the
// outcome that the call-buffer dialog reads.
//
// `Connessione` is the dialog's logic without widgets; a thin window shows
// it modally and calls Form_Load once, Form_Activate each time it becomes
// active, cmdAnnulla_Click for its button and Form_QueryUnload for its close
// box. The dialogue talks over the call-buffer dialog's port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "platform/tick_clock.h"
#include "recorder/link/link_ui.h"
#include "recorder/link/receive.h"

namespace narvos::recorder {

// The modem dialog's current values (`frmModem`).
struct ParametriModem {
  std::string stringa_init;   // txtStringaInit
  std::string stringa_reset;  // txtStringaReset
  std::string telefono;       // txtTelefono, without the dial command
  bool impulsi = false;       // optImpulsi selected (else tone dialling)
};

// The AT prefix rule: a string whose first two characters, upper-cased, are
// not "AT" gets "AT" in front; any other is kept.
std::string ConPrefissoAT(std::string_view s);
// The dial command: "ATDP" (pulse) or "ATDT" (tone) followed at once by the
// number, then CR.
std::string ComandoComposizione(const ParametriModem& m);

// What the logic needs of the window.
class ConnessioneView {
 public:
  virtual ~ConnessioneView() = default;
  virtual void SetStato(const std::string& text) = 0;  // lblStato
  virtual void EnableAnnulla(bool enabled) = 0;        // cmdAnnulla
  virtual void SetPointer(Pointer pointer) = 0;
  // A message box with the exclamation icon and `caption`, OK only.
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
  // Hides the window, which ends its modal show.
  virtual void Hide() = 0;
};

class Connessione {
 public:
  static constexpr int32_t kComponi = 1;  // Azione: dial
  static constexpr int32_t kChiudi = 0;   // Azione: hang up

  // Time-outs of the dialogue, in milliseconds.
  static constexpr int32_t kAttesaReset = 3000;
  static constexpr int32_t kAttesaInit = 3000;
  static constexpr int32_t kAttesaConnect = 120000;
  static constexpr int32_t kAttesaEscape = 10000;
  static constexpr int32_t kAttesaAtH = 6000;

  // `modem` gives the modem dialog's values at the time of a dial; `cedi`
  // lets pending window events run during the waits.
  Connessione(ConnessioneView& view, serial::SerialPort& port, TickClock& clock,
              std::function<void()> cedi, std::function<ParametriModem()> modem, Testi testi);

  // Loading: Cancel cleared, Annulla enabled.
  void Form_Load();
  // Azione 1 dials and hides the window; Azione 0 hangs up and hides it.
  void Form_Activate();
  void cmdAnnulla_Click() { cancel_ = true; }
  // The close box acts as Annulla; the window stays until its dialogue ends
  // and hides it. True: the close is refused.
  bool Form_QueryUnload();

  // The dial dialogue (reset, initialisation, dial); sets ErrModem.
  void InitModem();
  // The hang-up dialogue ("+++", "ATH"); sets ErrModem.
  void CloseModem();

  int32_t Azione() const { return azione_; }
  void SetAzione(int32_t azione) { azione_ = azione; }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool cancel) { cancel_ = cancel; }
  bool ErrModem() const { return err_modem_; }
  void SetErrModem(bool err) { err_modem_ = err; }
  void SetPointer(Pointer pointer) { view_.SetPointer(pointer); }

  // The wait environment of the receive routines over this dialog's cancel
  // flag (the call-buffer dialog's own waits use it too).
  Attesa attesa();

 private:
  ConnessioneView& view_;
  serial::SerialPort& port_;
  TickClock& clock_;
  std::function<void()> cedi_;
  std::function<ParametriModem()> modem_;
  Testi testi_;
  int32_t azione_ = kComponi;
  bool cancel_ = false;
  bool err_modem_ = false;
};

}  // namespace narvos::recorder

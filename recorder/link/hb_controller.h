// The call-buffer dialog `frmHB` without widgets: it owns the program's one
// serial port (the form's `comHardB`), opens the link to the hardware call
// buffer (dialling through the connection dialog when the site is reached
// through a modem, and again when the modem has lost the carrier), queries
// the buffer's status and shows it in the status labels, sets the buffer's
// clock, and hangs up and closes the port when the dialog closes.
//
// A thin form implements HbView and forwards its events to the handlers;
// the site dialog calls Form_Load with its current line choices, then sets
// Modem and ModelloHB and the date button, then shows the form modally.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/serial.h"
#include "platform/tick_clock.h"
#include "platform/db/values.h"
#include "recorder/link/connessione.h"
#include "recorder/link/hb_status.h"
#include "recorder/link/link_ui.h"

namespace narvos::recorder {

// The site dialog's line choices when the call-buffer dialog loads; they are
// used as they stand, saved or not.
struct SceltaLinea {
  int16_t com_port = 0;  // frmSiti.ComPort
  std::string velocita;  // the text of cboVelocita, "" when no speed is selected
  std::string parita;    // the code (N, E, O) of asParita at cboParita's position
  std::string bit_dati;  // the text of cboBitDati
  std::string bit_stop;  // the text of cboBitStop
  int handshake = -1;    // the position of cboHandS
  bool locale = true;    // optLocale selected
};

// The flow control of the buffer's port: none on a local link; otherwise
// RTS/CTS for handshake position 2 (HDW) and none for any other. Position 1
// (XON) gets none as well: 0x13 is the protocol's record end and request
// for the second part, which software flow control would swallow or obey.
serial::FlowControl ControlloFlusso(bool locale, int handshake);

enum class HbButton { kStato, kImpostaDataOra, kChiudi };

// What the controller needs of the form.
class HbView {
 public:
  virtual ~HbView() = default;
  virtual void SetLabel(HbLabel label, const std::string& text) = 0;
  virtual void EnableButton(HbButton button, bool enabled) = 0;
  virtual void SetPointer(Pointer pointer) = 0;
  // A message box with the exclamation icon and `caption`, OK only.
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
  // The date box (mask "##/##/##") and the time box (mask "##:##").
  virtual std::string DataText() const = 0;
  virtual std::string OraText() const = 0;
  virtual void SetDataText(const std::string& text) = 0;
  virtual void SetOraText(const std::string& text) = 0;
  virtual void FocusData() = 0;
  virtual void FocusOra() = 0;
  // Shows the connection dialog modally; returns once its dialogue has
  // hidden it (its Form_Activate runs the dialogue).
  virtual void ShowConnessione() = 0;
  // Unloads the connection dialog, then this form.
  virtual void UnloadConnessione() = 0;
  virtual void Unload() = 0;
  // Lets pending window events run (once per pass of every wait).
  virtual void ProcessEvents() = 0;
};

struct HbServizi {
  serial::SerialPort& port;
  TickClock& clock;
  // The present date and time.
  std::function<Date()> now;
  // Blocks for a number of milliseconds (the pauses between clock digits).
  std::function<void(int)> pausa;
};

class HbController {
 public:
  // Time-outs of the status query, in milliseconds.
  static constexpr int32_t kAttesaAzzeramento = 30000;
  static constexpr int32_t kAttesaStatoLocale = 30000;
  static constexpr int32_t kAttesaStatoModem = 10000;

  HbController(HbView& view, Connessione& connessione, HbServizi servizi, Testi testi);

  // Takes the port settings from the site dialog (the port is not opened),
  // shows "N/A" in every status label and today's date and the present
  // time in the two boxes.
  void Form_Load(const SceltaLinea& linea);

  void cmdStato_Click();
  void cmdImpostaDataOra_Click();
  void cmdChiudi_Click();
  // The close box: refused (true) while a query, clock setting or closing is
  // under way, as the disabled buttons are; otherwise the closing steps run
  // and the form may close (false).
  bool Form_QueryUnload();

  bool Modem() const { return modem_; }
  void SetModem(bool modem) { modem_ = modem; }
  int32_t ModelloHB() const { return modello_; }
  void SetModelloHB(int32_t modello) { modello_ = modello; }

  // True while a query, a clock setting or the closing runs.
  bool occupato() const { return occupato_; }
  // The line settings text of the port ("9600,N,8,1") and its flow control.
  const std::string& impostazioni() const { return impostazioni_; }
  serial::FlowControl flusso() const { return flusso_; }

 private:
  enum class Collegamento { kAperto, kPortaFallita, kModemFallito };

  Collegamento ApriCollegamento();
  bool ApriPorta();
  void Componi();
  void Chiudi();
  void RiabilitaPulsanti();
  void PuntatoreEntrambi(Pointer p);
  void MessaggioPorta();
  Attesa attesa();

  HbView& view_;
  Connessione& connessione_;
  HbServizi servizi_;
  Testi testi_;
  int16_t com_port_ = 0;
  std::string impostazioni_;
  serial::FlowControl flusso_ = serial::FlowControl::kNone;
  bool modem_ = false;
  int32_t modello_ = 0;
  bool occupato_ = false;
};

}  // namespace narvos::recorder

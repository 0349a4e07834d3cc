/*
 * Runs the call-buffer dialog's handlers: opening the port from the settings taken at load,
 * dialling through the connection dialog when a modem is used, then the status query or the clock
 * setting, and the closing that hangs up. ApriCollegamento is the common first step of both
 * buttons; it closes the port again whenever the connection dialog reports a modem error. The
 * occupato_ flag, held by a scope guard for each handler's length, makes clicks and the close box
 * do nothing while a wait lets window events run. Waits poll the connection dialog's cancel flag,
 * so its Annulla also stops the buffer's waits.
 */
#include "recorder/link/hb_controller.h"

#include <cstdio>

#include "recorder/link/hb_protocol.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kErrore = 50;
constexpr int kDataNonValida = 10901;
constexpr int kOraNonValida = 10902;
constexpr int kImpossibileAprire = 10903;
constexpr int kNessunoStato = 10904;

// Marks a run of work for the length of a scope.
class Occupato {
 public:
  // Sets the flag on construction and clears it on destruction, so every return path of a handler
  // clears occupato_; copying is deleted so two guards cannot share one flag.
  explicit Occupato(bool& flag) : flag_(flag) { flag_ = true; }
  ~Occupato() { flag_ = false; }
  Occupato(const Occupato&) = delete;
  Occupato& operator=(const Occupato&) = delete;

 private:
  bool& flag_;
};

}  // namespace

serial::FlowControl ControlloFlusso(bool locale, int handshake) {
  if (!locale && handshake == 2) return serial::FlowControl::kRtsCts;
  return serial::FlowControl::kNone;
}

HbController::HbController(HbView& view, Connessione& connessione, HbServizi servizi, Testi testi)
    : view_(view),
      connessione_(connessione),
      servizi_(std::move(servizi)),
      testi_(std::move(testi)) {}

// The cancel test reads the connection dialog's flag, and each pass lets the form's pending events
// run.
Attesa HbController::attesa() {
  return Attesa{servizi_.port, servizi_.clock, [this] { return connessione_.Cancel(); },
                [this] { view_.ProcessEvents(); }};
}

void HbController::Form_Load(const SceltaLinea& linea) {
  com_port_ = linea.com_port;
  // Joined as speed, parity, data bits, stop bits, e.g. "9600,N,8,1". An empty speed gives
  // ",N,8,1", which the opening then rejects, and the user sees the can't-open message.
  impostazioni_ = linea.velocita + "," + linea.parita + "," + linea.bit_dati + "," + linea.bit_stop;
  flusso_ = ControlloFlusso(linea.locale, linea.handshake);

  const std::string na = testi_(kNonDisponibile);
  for (size_t i = 0; i < kNumHbLabels; ++i) view_.SetLabel(static_cast<HbLabel>(i), na);

  // The clock service is used when given, else Now(). The % 100 keeps each field to two digits so
  // the texts fit their buffers; a year of 2026 shows as "26".
  const CivilDateTime c = ToCivil(servizi_.now ? servizi_.now() : Now());
  char data[16], ora[8];
  std::snprintf(data, sizeof data, "%02d/%02d/%02d", c.day % 100, c.month % 100, c.year % 100);
  std::snprintf(ora, sizeof ora, "%02d:%02d", c.hour % 100, c.minute % 100);
  view_.SetDataText(data);
  view_.SetOraText(ora);
}

bool HbController::ApriPorta() {
  // Parsed at each opening, not at load, because the model that decides the NUL filter is set
  // after Form_Load.
  auto settings = serial::ParseLineSettings(impostazioni_);
  if (!settings) return false;
  settings->flow = flusso_;
  // The model 1.1 record is binary: its NULs are data. The other models
  // send text, in which a NUL is line noise.
  settings->discard_nul = modello_ != 11;
  return servizi_.port.Open(com_port_, *settings).ok();
}

void HbController::Componi() {
  // Cleared before the dial so an earlier failure cannot stop this link; ShowConnessione returns
  // only after the dialog's Form_Activate has run the dial.
  connessione_.SetErrModem(false);
  connessione_.SetAzione(Connessione::kComponi);
  view_.ShowConnessione();
}

// Three cases: a closed port is opened and, with a modem, dialled; an open port on a modem without
// carrier is closed, reopened and dialled; an open port otherwise is used as is.
HbController::Collegamento HbController::ApriCollegamento() {
  serial::SerialPort& port = servizi_.port;
  if (!port.IsOpen()) {
    if (!ApriPorta()) return Collegamento::kPortaFallita;
    if (modem_) Componi();
  } else if (modem_ && !port.CarrierDetect()) {
    // The modem has lost the connection since the last use: dial again.
    port.Close();
    if (!ApriPorta()) return Collegamento::kPortaFallita;
    Componi();
  }
  // Checked on every path: a failed or cancelled dial closes the port, so the next click starts
  // again from an opening.
  if (connessione_.ErrModem()) {
    port.Close();
    return Collegamento::kModemFallito;
  }
  return Collegamento::kAperto;
}

void HbController::RiabilitaPulsanti() {
  view_.EnableButton(HbButton::kChiudi, true);
  view_.EnableButton(HbButton::kStato, true);
  // The date button comes back only for models other than 11, as the site dialog first enables it.
  if (modello_ != 11) view_.EnableButton(HbButton::kImpostaDataOra, true);
}

// Both windows get the pointer so it is the same over whichever one is in front.
void HbController::PuntatoreEntrambi(Pointer p) {
  view_.SetPointer(p);
  connessione_.SetPointer(p);
}

void HbController::MessaggioPorta() {
  view_.ShowMessage(testi_(kImpossibileAprire) + std::to_string(com_port_), testi_(kErrore));
}

void HbController::cmdStato_Click() {
  if (occupato_) return;
  Occupato occupato(occupato_);
  view_.EnableButton(HbButton::kChiudi, false);
  view_.EnableButton(HbButton::kImpostaDataOra, false);
  view_.EnableButton(HbButton::kStato, false);
  PuntatoreEntrambi(Pointer::kHourglass);

  // On a port failure nothing was opened: pointer and buttons are restored before the message. On
  // a modem failure the connection dialog has already shown its own message.
  switch (ApriCollegamento()) {
    case Collegamento::kPortaFallita:
      PuntatoreEntrambi(Pointer::kDefault);
      RiabilitaPulsanti();
      MessaggioPorta();
      return;
    case Collegamento::kModemFallito:
      servizi_.port.Close();
      break;
    case Collegamento::kAperto: {
      const Attesa a = attesa();
      // The line is cleared before the request. Each part of the answer waits 10 s through a modem
      // and 30 s on a local line.
      HBAzzeraLinea(a, kAttesaAzzeramento);
      const std::string risposta =
          RiceviHBStatus(a, modello_, modem_ ? kAttesaStatoModem : kAttesaStatoLocale);
      // An empty answer means nothing was received, and the labels keep their previous values. A
      // record that fails to decode also leaves them unchanged, with no message.
      if (!risposta.empty()) {
        const Date now = servizi_.now ? servizi_.now() : Now();
        if (auto stato = DecodificaStato(modello_, risposta, now, testi_)) {
          for (size_t i = 0; i < kNumHbLabels; ++i) {
            const auto label = static_cast<HbLabel>(i);
            view_.SetLabel(label, (*stato)[label]);
          }
        }
      } else {
        // Only this form's pointer is reset before the message box; both pointers are reset after
        // the switch.
        view_.SetPointer(Pointer::kDefault);
        view_.ShowMessage(testi_(kNessunoStato), testi_(kErrore));
      }
      // Both buffers are emptied so leftovers cannot mix into the next query.
      servizi_.port.Flush(serial::Buffers::kBoth);
      break;
    }
  }
  PuntatoreEntrambi(Pointer::kDefault);
  RiabilitaPulsanti();
}

void HbController::cmdImpostaDataOra_Click() {
  if (occupato_) return;
  // The boxes are checked before occupato_ is taken and before any opening, so a bad value sends
  // nothing and puts the focus on the faulty box.
  const std::string data = view_.DataText();
  const std::string ora = view_.OraText();
  if (!DataValida(data)) {
    view_.ShowMessage(testi_(kDataNonValida), std::string(kTitoloProgramma));
    view_.FocusData();
    return;
  }
  if (!OraValida(ora)) {
    view_.ShowMessage(testi_(kOraNonValida), std::string(kTitoloProgramma));
    view_.FocusOra();
    return;
  }
  Occupato occupato(occupato_);
  PuntatoreEntrambi(Pointer::kHourglass);
  // Unlike the status query, this path leaves the buttons enabled.
  switch (ApriCollegamento()) {
    case Collegamento::kPortaFallita:
      PuntatoreEntrambi(Pointer::kDefault);
      MessaggioPorta();
      return;
    case Collegamento::kModemFallito:
      servizi_.port.Close();
      break;
    case Collegamento::kAperto:
      view_.SetPointer(Pointer::kHourglass);
      // The digits go out time first, then date: "14:05" and "13/12/26" give "1405131226", with a
      // pause after each digit.
      ImpostaDataOra(servizi_.port, CifreDataOra(ora, data), servizi_.pausa);
      servizi_.port.Flush(serial::Buffers::kBoth);
      break;
  }
  PuntatoreEntrambi(Pointer::kDefault);
}

// With a modem the hang-up dialogue runs first. The port is closed whatever the hang-up's outcome,
// and the connection dialog is unloaded even when the port was never opened.
void HbController::Chiudi() {
  Occupato occupato(occupato_);
  if (servizi_.port.IsOpen()) {
    connessione_.SetPointer(Pointer::kArrow);
    if (modem_) {
      connessione_.SetAzione(Connessione::kChiudi);
      view_.ShowConnessione();
    }
    servizi_.port.Close();
    connessione_.SetPointer(Pointer::kDefault);
  }
  view_.UnloadConnessione();
}

void HbController::cmdChiudi_Click() {
  if (occupato_) return;
  Chiudi();
  view_.Unload();
}

bool HbController::Form_QueryUnload() {
  // A close during a running handler is refused without side effects; otherwise the closing steps
  // run before the form may go.
  if (occupato_) return true;
  Chiudi();
  return false;
}

}  // namespace narvos::recorder

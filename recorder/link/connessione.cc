/*
 * Drives a modem over the serial port with AT commands. Dialing sends reset, init and dial
 * commands in turn, and hanging up sends the escape sequence and then ATH. Each reply is waited
 * for through an Attesa built from the port, the clock, the cancel flag and the yield callback.
 * Form_Activate runs whichever action azione_ selects and then hides the view. err_modem_ records
 * whether that action failed.
 */
#include "recorder/link/connessione.h"

#include "platform/db/values.h"

namespace narvos::recorder {
namespace {

constexpr char kCR = '\r';

// String numbers.
constexpr int kConnessioneInCorso = 10601;
constexpr int kModemNonRisponde = 10602;
constexpr int kTitoloConnessione = 10603;
constexpr int kDisconnessioneInCorso = 10604;
constexpr int kModemNonChiude = 10605;
constexpr int kTitoloDisconnessione = 10606;

}  // namespace

std::string ConPrefissoAT(std::string_view s) {
  // The check ignores case, so "atz" is kept as it is, while "Z" becomes "ATZ" and an empty string
  // becomes "AT".
  if (s.size() >= 2 && FoldChar(s[0]) == 'a' && FoldChar(s[1]) == 't') return std::string(s);
  return "AT" + std::string(s);
}

std::string ComandoComposizione(const ParametriModem& m) {
  // Pulse dialing when impulsi is set, tone otherwise: with impulsi and telefono "0212345" this
  // gives "ATDP0212345\r".
  return (m.impulsi ? "ATDP" : "ATDT") + m.telefono + kCR;
}

Connessione::Connessione(ConnessioneView& view, serial::SerialPort& port, TickClock& clock,
                         std::function<void()> cedi, std::function<ParametriModem()> modem,
                         Testi testi)
    : view_(view),
      port_(port),
      clock_(clock),
      cedi_(std::move(cedi)),
      modem_(std::move(modem)),
      testi_(std::move(testi)) {}

Attesa Connessione::attesa() {
  // The lambda reads cancel_ on every check, so a cancel set while waiting stops the wait.
  return Attesa{port_, clock_, [this] { return cancel_; }, cedi_};
}

void Connessione::Form_Load() {
  // Clears any earlier cancel so that it cannot abort the next action.
  cancel_ = false;
  view_.EnableAnnulla(true);
}

void Connessione::Form_Activate() {
  if (azione_ == kComponi) {
    InitModem();
    view_.Hide();
  }
  if (azione_ == kChiudi) {
    CloseModem();
    view_.Hide();
  }
}

bool Connessione::Form_QueryUnload() {
  // Closing the window acts as a press of Annulla; the function always returns true.
  cmdAnnulla_Click();
  return true;
}

void Connessione::InitModem() {
  // With no parameter callback, default parameters are used.
  const ParametriModem m = modem_ ? modem_() : ParametriModem{};
  view_.SetStato(testi_(kConnessioneInCorso));
  // Stale bytes are flushed so that they cannot satisfy the first "OK".
  port_.Flush(serial::Buffers::kReceive);
  const Attesa a = attesa();

  struct Passo {
    std::string invio;
    const char* atteso;
    int32_t timeout;
    bool svuota_sempre;  // empty the receive buffer after the wait, whatever the result
  };
  // Reset and init always flush after their wait. The dial step flushes only on failure, so
  // whatever arrived with CONNECT stays in the buffer.
  const Passo passi[] = {
      {ConPrefissoAT(m.stringa_reset) + kCR, "OK", kAttesaReset, true},
      {ConPrefissoAT(m.stringa_init) + kCR, "OK", kAttesaInit, true},
      {ComandoComposizione(m), "CONNECT", kAttesaConnect, false},
  };
  for (const Passo& p : passi) {
    port_.Write(p.invio);
    Esito esito;
    if (p.svuota_sempre) {
      esito = AttendiRisposta(a, p.timeout, p.atteso);
      port_.Flush(serial::Buffers::kReceive);
    } else {
      std::string risposta;
      esito = AttendiStringa(a, p.timeout, p.atteso, risposta);
      if (esito != Esito::kFatto) port_.Flush(serial::Buffers::kReceive);
    }
    if (esito == Esito::kTimeout) {
      view_.ShowMessage(testi_(kModemNonRisponde), testi_(kTitoloConnessione));
      err_modem_ = true;
      return;
    }
    // A cancel fails without a message and clears cancel_ for the next attempt.
    if (esito == Esito::kAnnullato) {
      err_modem_ = true;
      cancel_ = false;
      return;
    }
  }
  err_modem_ = false;
}

void Connessione::CloseModem() {
  view_.SetStato(testi_(kDisconnessioneInCorso));
  const Attesa a = attesa();

  // ATH is sent only after the escape sequence is acknowledged.
  port_.Write("+++");
  Esito esito = AttendiRisposta(a, kAttesaEscape, "OK");
  port_.Flush(serial::Buffers::kReceive);
  if (esito == Esito::kFatto) {
    port_.Write(std::string("ATH") + kCR);
    esito = AttendiRisposta(a, kAttesaAtH, "OK");
    if (esito != Esito::kFatto) port_.Flush(serial::Buffers::kReceive);
  }
  // A failure in either step, cancel included, shows the message; cancel_ is not cleared here.
  if (esito != Esito::kFatto) {
    view_.ShowMessage(testi_(kModemNonChiude), testi_(kTitoloDisconnessione));
    err_modem_ = true;
    return;
  }
  err_modem_ = false;
}

}  // namespace narvos::recorder

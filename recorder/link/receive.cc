#include "recorder/link/receive.h"

namespace narvos::recorder {
namespace {

bool Annullato(const Attesa& a) { return a.annullato && a.annullato(); }

// The shared loop. `conta` is the goal of LeggiCaratteri (characters to
// read); with `atteso` set, the goal is that text inside `text`.
Esito Attendi(const Attesa& a, int32_t timeout_ms, int32_t conta, const std::string_view* atteso,
              std::string& text) {
  if (atteso != nullptr && a.port.InCount() >= 1) text += a.port.Read(1);

  int32_t letti = 0;
  bool fatto = atteso == nullptr && letti >= conta;
  // Elapsed time: the tick difference modulo 2^32, never negative.
  const int64_t limite = timeout_ms;
  int64_t trascorso = 0;
  const uint32_t inizio = a.clock.TickCount();
  for (;;) {
    if (Annullato(a) || trascorso >= limite || fatto) break;
    trascorso = static_cast<uint32_t>(a.clock.TickCount() - inizio);
    a.port.WaitReadable(a.pass_wait_ms);
    if (a.cedi) a.cedi();
    if (a.port.InCount() >= 1) {
      text += a.port.Read(1);
      ++letti;
    }
    fatto = atteso != nullptr ? text.find(*atteso) != std::string::npos : letti >= conta;
  }
  if (Annullato(a)) return Esito::kAnnullato;
  return trascorso >= limite ? Esito::kTimeout : Esito::kFatto;
}

}  // namespace

Esito LeggiCaratteri(const Attesa& a, int32_t timeout_ms, int16_t count, std::string& text) {
  return Attendi(a, timeout_ms, count, nullptr, text);
}

Esito AttendiRisposta(const Attesa& a, int32_t timeout_ms, std::string_view expected) {
  std::string ricevuto;
  return Attendi(a, timeout_ms, 0, &expected, ricevuto);
}

Esito AttendiStringa(const Attesa& a, int32_t timeout_ms, std::string_view expected,
                     std::string& text) {
  return Attendi(a, timeout_ms, 0, &expected, text);
}

}  // namespace narvos::recorder

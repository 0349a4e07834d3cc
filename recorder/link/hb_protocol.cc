/*
 * Carries out the serial exchanges with the call buffer and checks the date and time text used to
 * set its clock. HBAzzeraLinea and RiceviHBStatus work through an Attesa, which carries the port
 * and the waiting helpers. RiceviHBStatus writes 0x02, reads the first part, and only then writes
 * 0x13 to ask for the second part. CifreDataOra turns the box texts into the digits that
 * ImpostaDataOra sends.
 */
#include "recorder/link/hb_protocol.h"

namespace narvos::recorder {
namespace {

bool Cifra(char c) { return c >= '0' && c <= '9'; }

// The two digits at `pos` of `s` as a number, nullopt when they are not two digits.
std::optional<int> DueCifre(std::string_view s, size_t pos) {
  // The size test comes first, so s[pos + 1] is never read past the end; "12/0" at position 3
  // gives nullopt.
  if (pos + 2 > s.size() || !Cifra(s[pos]) || !Cifra(s[pos + 1])) return std::nullopt;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

int GiorniDelMese(int anno, int mese) {
  static constexpr int kGiorni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bisestile = (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
  // `mese` must be 1 to 12, and DataValida checks this before calling. The year 2000 is a leap
  // year by the 400 rule.
  return mese == 2 && bisestile ? 29 : kGiorni[mese - 1];
}

}  // namespace

void HBAzzeraLinea(const Attesa& a, int32_t timeout_ms) {
  // This first flush stops bytes left over from before being taken for the echo.
  a.port.Flush(serial::Buffers::kReceive);
  a.port.Write(std::string(1, kAzzeraLinea));
  AttendiRisposta(a, timeout_ms, std::string_view(&kAzzeraLinea, 1));
  // This flush drops any bytes that came with or after the echo.
  a.port.Flush(serial::Buffers::kReceive);
}

std::string RiceviHBStatus(const Attesa& a, int32_t modello, int32_t timeout_ms) {
  std::string risposta;
  a.port.Write(std::string(1, kRichiestaStato));
  if (modello == 11) {
    LeggiCaratteri(a, timeout_ms, kHb11PrimaParte, risposta);
  } else {
    AttendiStringa(a, timeout_ms, std::string_view(&kFinePrimaParte, 1), risposta);
  }
  a.port.Write(std::string(1, kAzzeraLinea));
  if (modello == 11) {
    LeggiCaratteri(a, timeout_ms, kHb11SecondaParte, risposta);
  } else {
    AttendiStringa(a, timeout_ms, std::string_view(&kAzzeraLinea, 1), risposta);
  }
  a.port.Read(1);
  return risposta;
}

std::string CifreDataOra(std::string_view ora, std::string_view data) {
  auto pezzo = [](std::string_view s, size_t pos) {
    // A text that is cut short gives an empty or one-character piece, and then fewer than ten
    // digits result.
    return pos < s.size() ? std::string(s.substr(pos, 2)) : std::string();
  };
  return pezzo(ora, 0) + pezzo(ora, 3) + pezzo(data, 0) + pezzo(data, 3) + pezzo(data, 6);
}

void ImpostaDataOra(serial::SerialPort& port, std::string_view cifre,
                    const std::function<void(int)>& pausa) {
  port.Write(std::string(1, kImpostaDataOra));
  for (char c : cifre) {
    port.Write(std::string(1, c));
    // When `pausa` is empty, the digits are sent back to back.
    if (pausa) pausa(kPausaCifra);
  }
}

bool DataValida(std::string_view data) {
  if (data.size() != 8 || data[2] != '/' || data[5] != '/') return false;
  auto g = DueCifre(data, 0), m = DueCifre(data, 3), a = DueCifre(data, 6);
  if (!g || !m || !a) return false;
  const int anno = *a < 30 ? 2000 + *a : 1900 + *a;
  return *m >= 1 && *m <= 12 && *g >= 1 && *g <= GiorniDelMese(anno, *m);
}

bool OraValida(std::string_view ora) {
  if (ora.size() != 5 || ora[2] != ':') return false;
  auto h = DueCifre(ora, 0), m = DueCifre(ora, 3);
  return h && m && *h <= 23 && *m <= 59;
}

}  // namespace narvos::recorder

/*
 * Turns a status reply from the buffer into a StatoHB, which holds one text per HbLabel.
 * DecodificaStato picks the layout by model number. Each decoder builds a Decodifica, which first
 * sets every label to the not-available text and then overwrites only those labels whose field
 * lies wholly inside the reply. A short or empty reply therefore still gives every label. Record
 * reads fields by 1-based position as text, a byte or a number. Decodifica adds the shared field
 * shapes: date and time pieces, days-ago dates, letter codes and presence flags.
 */
#include "recorder/link/hb_status.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "platform/cp1252.h"

namespace narvos::recorder {
namespace {

// String numbers.
constexpr int kSi = 6;
constexpr int kNo = 7;
constexpr int kErrore = 50;
constexpr int kCondNessuna = 10905;
constexpr int kCondParziale = 10906;
constexpr int kCondTotale = 10907;
constexpr int kModelloSconosciuto = 10908;
constexpr int kNonAttivo = 10909;
constexpr int kAttivo = 10910;
constexpr int kAttiva = 10911;
constexpr int kNonAttiva = 10912;
constexpr int kGuastoNessuno = 10913;
constexpr int kGuastoCaduta = 10914;
constexpr int kGuastoBatteria = 10915;
constexpr int kGuastoNonRilevabili = 10916;
constexpr int kNonPresente = 10917;
constexpr int kPresente = 10918;

// The fields of one reply, by position counted from 1.
class Record {
 public:
  // Only a view is kept, so the reply must outlive the Record and the Decodifica that holds it.
  explicit Record(std::string_view reply) : reply_(reply) {}

  // The field when the reply holds it whole.
  std::optional<std::string_view> Campo(size_t pos, size_t len) const {
    // Positions are 1-based and position 0 is refused. On a 22-character reply, Campo(23, 1) gives
    // nullopt because 22 + 1 > 22.
    if (pos < 1 || pos - 1 + len > reply_.size()) return std::nullopt;
    return reply_.substr(pos - 1, len);
  }
  std::optional<std::string> Testo(size_t pos, size_t len) const {
    auto f = Campo(pos, len);
    if (!f) return std::nullopt;
    return Cp1252ToUtf8(*f);
  }
  std::optional<unsigned char> Codice(size_t pos) const {
    auto f = Campo(pos, 1);
    if (!f) return std::nullopt;
    // The cast to unsigned char lets the values 128 to 255, such as 255 in model 11, compare as
    // positive numbers.
    return static_cast<unsigned char>((*f)[0]);
  }
  std::optional<double> Numero(size_t pos, size_t len) const {
    auto f = Campo(pos, len);
    if (!f) return std::nullopt;
    return Val(*f);
  }

 private:
  std::string_view reply_;
};

class Decodifica {
 public:
  Decodifica(std::string_view reply, const Testi& testi) : r_(reply), testi_(testi) {
    const std::string na = testi_(kNonDisponibile);
    // Every label from 0 to kNumHbLabels - 1 starts with the not-available text, so labels the
    // reply lacks still get a text.
    for (size_t i = 0; i < kNumHbLabels; ++i) s_[static_cast<HbLabel>(i)] = na;
  }

  const Record& r() const { return r_; }
  std::string T(int n) const { return testi_(n); }
  // Sets `label` when the field was there; it keeps "N/A" otherwise.
  void Imposta(HbLabel label, const std::optional<std::string>& text) {
    if (text) s_[label] = *text;
  }
  // This can only be called on an rvalue, as std::move(d).Esito(). It moves the labels out, so `d`
  // must not be read afterwards.
  StatoHB Esito() && { return std::move(s_); }

  // dd/mm/yy and hh:mm from their two-character pieces.
  void DataOra(size_t data, size_t ora) {
    // A field "131226" at `data` gives "13/12/26". The date is set only when all three pieces are
    // present, and the time is handled on its own.
    auto g = r_.Testo(data, 2), m = r_.Testo(data + 2, 2), a = r_.Testo(data + 4, 2);
    if (g && m && a) Imposta(HbLabel::kData, *g + "/" + *m + "/" + *a);
    auto h = r_.Testo(ora, 2), n = r_.Testo(ora + 2, 2);
    if (h && n) Imposta(HbLabel::kOra, *h + ":" + *n);
  }
  // The present date and time minus the days in the field.
  // A date outside the years 100 to 9999 (a field such as "9e9") has no text.
  void GiorniFa(HbLabel label, size_t pos, Date now) {
    auto giorni = r_.Numero(pos, 3);
    if (!giorni) return;
    // With a field that reads as 5, the result is the date five days before `now`.
    const Date d(now.value - *giorni);
    if (d < DateSerial(100, 1, 1) || d >= DateSerial(10000, 1, 1)) return;
    Imposta(label, FormatDateTimeIt(d));
  }
  // A one-letter field: the string of its letter in `lettere`, `altro` for
  // any other character.
  struct Lettera {
    char lettera;
    int stringa;
  };
  void PerLettera(HbLabel label, size_t pos, std::initializer_list<Lettera> lettere, int altro) {
    auto f = r_.Campo(pos, 1);
    if (!f) return;
    // A character that matches no entry, such as 'X' in a condition field, gets the string of
    // `altro`.
    int stringa = altro;
    for (const Lettera& l : lettere) {
      if (l.lettera == (*f)[0]) stringa = l.stringa;
    }
    Imposta(label, T(stringa));
  }
  // The memory condition letter V, M or P.
  void Condizione(size_t pos) {
    PerLettera(HbLabel::kCondizione, pos,
               {{'V', kCondNessuna}, {'M', kCondParziale}, {'P', kCondTotale}}, kErrore);
  }
  // The fault letter N, R or L; `altro` for any other.
  void Guasto(size_t pos, int altro) {
    PerLettera(HbLabel::kGuasto, pos,
               {{'N', kGuastoNessuno}, {'R', kGuastoCaduta}, {'L', kGuastoBatteria}}, altro);
  }
  void Presenza(HbLabel label, size_t pos) {
    // Any character other than '0', including a space, counts as present.
    if (auto f = r_.Campo(pos, 1)) Imposta(label, T((*f)[0] == '0' ? kNonPresente : kPresente));
  }

 private:
  Record r_;
  const Testi& testi_;
  StatoHB s_;
};

}  // namespace

StatoHB Hb11Status(std::string_view reply, const Testi& testi) {
  Decodifica d(reply, testi);
  const Record& r = d.r();
  d.Imposta(HbLabel::kRipetizioni, r.Testo(2, 2));
  d.Imposta(HbLabel::kMemoria, r.Testo(4, 7));
  d.Imposta(HbLabel::kRiempimento, r.Testo(13, 3));
  // Only the codes 0, 85 and 255 name a condition; every other byte gives the error text.
  if (auto c = r.Codice(17)) {
    d.Imposta(HbLabel::kCondizione, d.T(*c == 0     ? kCondNessuna
                                    : *c == 85  ? kCondParziale
                                    : *c == 255 ? kCondTotale
                                                : kErrore));
  }
  // The raw byte value is shown in decimal, so byte 7 gives "7".
  if (auto c = r.Codice(18)) d.Imposta(HbLabel::kUltimoscarico, std::to_string(*c));
  if (auto c = r.Codice(19)) d.Imposta(HbLabel::kUltimiDati, std::to_string(*c));
  if (auto c = r.Codice(20)) {
    // The low six bits mean a fault, bit 6 means selection and bit 7 means the printer. For
    // example, 0xC1 gives fault yes, selection active and printer active.
    d.Imposta(HbLabel::kGuasto, d.T((*c & 0x3F) != 0 ? kSi : kNo));
    d.Imposta(HbLabel::kSelezione, d.T((*c & 0x40) != 0 ? kAttivo : kNonAttivo));
    d.Imposta(HbLabel::kStampante, d.T((*c & 0x80) != 0 ? kAttiva : kNonAttiva));
  }
  // This text is fixed, so even an empty reply shows it.
  d.Imposta(HbLabel::kFirmware, std::string("01.10"));
  return std::move(d).Esito();
}

StatoHB Hb30Status(std::string_view reply, Date now, const Testi& testi) {
  static constexpr const char* kModelli[] = {"Std (16)", "Std (24)",  "Std (48)", "Std (72)",
                                             "Std (96)", "Std (120)", "Standard", "Keld"};
  Decodifica d(reply, testi);
  const Record& r = d.r();
  d.Imposta(HbLabel::kMemoria, r.Testo(2, 7));
  d.Imposta(HbLabel::kRiempimento, r.Testo(11, 3));
  d.Condizione(15);
  d.GiorniFa(HbLabel::kUltimoscarico, 16, now);
  d.GiorniFa(HbLabel::kUltimiDati, 19, now);
  d.Guasto(22, kGuastoNessuno);
  if (auto f = r.Campo(23, 1)) {
    const char c = (*f)[0];
    // A character that is not a digit counts as 0 and takes the first name. The digits '8' and '9'
    // give the unknown-model text.
    const int cifra = (c >= '0' && c <= '9') ? c - '0' : 0;
    d.Imposta(HbLabel::kModello, cifra < 8 ? std::string(kModelli[cifra]) : d.T(kModelloSconosciuto));
  }
  d.Imposta(HbLabel::kFirmware, r.Testo(24, 4));
  d.DataOra(28, 34);
  return std::move(d).Esito();
}

StatoHB Hb40Status(std::string_view reply, Date now, const Testi& testi) {
  Decodifica d(reply, testi);
  const Record& r = d.r();
  d.Imposta(HbLabel::kMemoria, r.Testo(2, 7));
  // The percentage of the memory in use over the total just shown; with no
  // total (missing or 0) there is none to show.
  auto totale = r.Numero(2, 7);
  auto occupata = r.Numero(9, 7);
  if (totale && occupata && *totale != 0) {
    // If the fields read as 1000 and 250, the label shows "25".
    d.Imposta(HbLabel::kRiempimento, FormatoPercentuale(*occupata / *totale * 100.0));
  }
  d.Condizione(16);
  d.GiorniFa(HbLabel::kUltimoscarico, 17, now);
  d.GiorniFa(HbLabel::kUltimiDati, 20, now);
  d.Guasto(23, kGuastoNonRilevabili);
  d.Imposta(HbLabel::kFirmware, r.Testo(25, 4));
  d.DataOra(29, 35);
  d.Presenza(HbLabel::kModem, 39);
  d.Presenza(HbLabel::kStampante, 40);
  return std::move(d).Esito();
}

std::optional<StatoHB> DecodificaStato(int32_t modello, std::string_view reply, Date now,
                                       const Testi& testi) {
  // Models 20 and 30 share one layout. Any other model gives nullopt, so the caller can tell a
  // model with no decoder from a reply that decoded to nothing.
  switch (modello) {
    case 11:
      return Hb11Status(reply, testi);
    case 20:
    case 30:
      return Hb30Status(reply, now, testi);
    case 40:
      return Hb40Status(reply, now, testi);
    default:
      return std::nullopt;
  }
}

std::string FormatoPercentuale(double value) {
  if (!std::isfinite(value)) return "0";
  // Rounded to two decimals, halves away from zero.
  const double centesimi = std::round(std::fabs(value) * 100.0);
  // A value that rounds to nothing, such as -0.004, gives "0" and not "-0".
  if (centesimi == 0) return "0";
  char buf[64];
  // The whole part is the floor of the hundredths over 100: 1250 gives 12.
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(centesimi / 100.0));
  std::string out = value < 0 ? "-" : "";
  out += buf;
  // The fraction uses a comma and drops a trailing zero: 1250 gives ",5" and 1205 gives ",05".
  const int frazione = static_cast<int>(std::fmod(centesimi, 100.0));
  if (frazione != 0) {
    out += ',';
    out += static_cast<char>('0' + frazione / 10);
    if (frazione % 10 != 0) out += static_cast<char>('0' + frazione % 10);
  }
  return out;
}

}  // namespace narvos::recorder

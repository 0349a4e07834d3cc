// The status record of the hardware call buffer `HardNarvo`, decoded for its
// status labels, one decoder per record layout: model 1.1 (`Hb11Status`),
// models 2.0 and 3.0 (`Hb30Status`) and model 4.0 (`Hb40Status`).
//
// The reply is read by character position counted from 1. A field of the
// encoding "text" is shown as received (bytes taken as CP1252); "code" is one
// character taken by its code; "number" is the field's leading number as
// Val reads it (0 when there is none). Every label of the record gets a text: a
// field that the reply does not hold whole (a short reply) shows string 915
// "N/A", as do the labels a model does not report. Decoding never fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/values.h"
#include "recorder/link/link_ui.h"

namespace narvos::recorder {

// The status labels of the call-buffer dialog.
enum class HbLabel {
  kMemoria,        // lblMemoria, "Memoria totale:"
  kRiempimento,    // lblRiempimento, "Memoria occupata:"
  kCondizione,     // lblCondizione, "% Occupazione memoria:"
  kRipetizioni,    // lblRipetizioni
  kUltimoscarico,  // lblUltimoscarico
  kUltimiDati,     // lblUltimiDati
  kGuasto,         // lblGuasto
  kModello,        // lblModello
  kFirmware,       // lblFirmware
  kData,           // lblData
  kOra,            // lblOra
  kSelezione,      // lblSelezione
  kStampante,      // lblStampante
  kModem,          // lblModem
};
inline constexpr std::size_t kNumHbLabels = 14;

// The text of every status label, indexed by HbLabel.
class StatoHB {
 public:
  const std::string& operator[](HbLabel l) const { return testi_[static_cast<std::size_t>(l)]; }
  std::string& operator[](HbLabel l) { return testi_[static_cast<std::size_t>(l)]; }

 private:
  std::array<std::string, kNumHbLabels> testi_;
};

// String 915, shown by a label with nothing to show.
inline constexpr int kNonDisponibile = 915;

StatoHB Hb11Status(std::string_view reply, const Testi& testi);
// `now` is the present date and time: the two "since" fields show it minus
// the days the buffer reports, as "dd/mm/yyyy hh:nn:ss".
StatoHB Hb30Status(std::string_view reply, Date now, const Testi& testi);
StatoHB Hb40Status(std::string_view reply, Date now, const Testi& testi);
// The decoder of `modello` (ModelloHB): 11, 20 or 30, 40; nullopt for any
// other value (no label changes).
std::optional<StatoHB> DecodificaStato(int32_t modello, std::string_view reply, Date now,
                                       const Testi& testi);

// A number formatted with the pattern "##.##" in the Italian form: at most
// two decimals, a decimal comma only when there is a fraction, no thousands
// separator (25 -> "25", 0 -> "0", 12.5 -> "12,5", 33.333 -> "33,33").
std::string FormatoPercentuale(double value);

}  // namespace narvos::recorder

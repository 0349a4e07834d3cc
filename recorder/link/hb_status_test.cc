/*
 * Checks the status decoders against records built by Record11, Record30 and Record40. Each case
 * pairs a reply with the label texts it must give, and labels a case does not list go unchecked.
 * Texts come from the program's string table through T, so "N/A" is whatever string 915 loads as.
 * The 2.0/3.0 and 4.0 decoders run at the fixed kNow, so their "since" fields have exact expected
 * dates. DecodificaStato is checked only for which decoder it picks, and FormatoPercentuale for
 * its rounding and comma.
 */
#include "recorder/link/hb_status.h"

#include <gtest/gtest.h>

#include <map>

#include "recorder/link/sim_peers.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

// The decoders get strings such as 915 through kTesti, the Testi function built from this lookup.
std::string T(int n) { return strings::RecorderLibStringTable().LoadResString(n); }
const Testi kTesti = T;

using testing::Record11;
using testing::Record30;
using testing::Record40;
using Labels = std::map<HbLabel, std::string>;

// Only the labels in `want` are compared. The trace carries the label's enum index, so a failure
// shows which label differed.
void ExpectLabels(const StatoHB& got, const Labels& want) {
  for (const auto& [label, text] : want) {
    SCOPED_TRACE(static_cast<int>(label));
    EXPECT_EQ(got[label], text);
  }
}

// The case shape used by all three decoder tests, not only model 1.1.
struct Case11 {
  const char* name;
  std::string reply;
  Labels want;
};

TEST(Hb11Status, DecodesTheBinaryRecord) {
  // Record11 puts "05" at positions 2-3, "0032000" at 4-10, "045" at 13-15 and the four given
  // codes at 17 to 20. Cutting it to 18 characters keeps codes 17 and 18 only, so the labels read
  // from 19 and 20 fall back to "N/A". A one-character reply holds no whole field past position 1.
  const Case11 cases[] = {
      {"code 85 at 17 is a partly full memory, code 48 at 18 is shown as 48",
       Record11(85, 48, 7, 0),
       {{HbLabel::kCondizione, "Parziale"},
        {HbLabel::kUltimoscarico, "48"},
        {HbLabel::kUltimiDati, "7"}}},
      {"code 0x41 at 20: a fault, selector on, printer off",
       Record11(0, 0, 0, 0x41),
       {{HbLabel::kGuasto, "Sì"},
        {HbLabel::kSelezione, "Attivo"},
        {HbLabel::kStampante, "Non attiva"},
        {HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kUltimoscarico, "0"}}},
      {"code 0x80 at 20: no fault, selector off, printer on",
       Record11(255, 255, 1, 0x80),
       {{HbLabel::kGuasto, "No"},
        {HbLabel::kSelezione, "Non attivo"},
        {HbLabel::kStampante, "Attiva"},
        {HbLabel::kCondizione, "Totale"},
        {HbLabel::kUltimoscarico, "255"}}},
      {"any other condition code is an error; bit 5 alone is a fault",
       Record11(84, 1, 2, 0x20),
       {{HbLabel::kCondizione, "Errore"}, {HbLabel::kGuasto, "Sì"}}},
      {"the text fields and the fixed ones",
       Record11(85, 1, 2, 0),
       {{HbLabel::kRipetizioni, "05"},
        {HbLabel::kMemoria, "0032000"},
        {HbLabel::kRiempimento, "045"},
        {HbLabel::kFirmware, "01.10"},
        {HbLabel::kModello, "N/A"},
        {HbLabel::kData, "N/A"},
        {HbLabel::kOra, "N/A"},
        {HbLabel::kModem, "N/A"}}},
      {"a reply without its second part shows what it holds",
       Record11(85, 48, 0, 0).substr(0, 18),
       {{HbLabel::kCondizione, "Parziale"},
        {HbLabel::kUltimoscarico, "48"},
        {HbLabel::kUltimiDati, "N/A"},
        {HbLabel::kGuasto, "N/A"},
        {HbLabel::kSelezione, "N/A"},
        {HbLabel::kStampante, "N/A"},
        {HbLabel::kFirmware, "01.10"}}},
      {"a reply of one character",
       "\x01",
       {{HbLabel::kRipetizioni, "N/A"}, {HbLabel::kMemoria, "N/A"}, {HbLabel::kCondizione, "N/A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLabels(Hb11Status(c.reply, kTesti), c.want);
  }
}

// The present time that the "since" fields count back from; each expected date below is this
// moment minus the day count in the record.
const Date kNow = DateTimeSerial({2026, 12, 15, 10, 30, 0});

TEST(Hb30Status, DecodesTheTextRecord) {
  // Record30 holds the condition at 15, the day counts "002" and "010" at 16-21, the fault at 22,
  // the model at 23, then firmware "0201", date "131226" and time "1405" at 24-37. So the fifth
  // case gives two and ten days before kNow, and a reply cut at 36 characters holds the date whole
  // but only part of the time. "9e9" and "1e7" read as numbers of days past any date, while "abc"
  // reads as 0 days and " 1x" as 1.
  const Case11 cases[] = {
      {"digit 3 is the 72 model",
       Record30('M', 'N', '3'),
       {{HbLabel::kModello, "Std (72)"},
        {HbLabel::kCondizione, "Parziale"},
        {HbLabel::kGuasto, "Nessuno"}}},
      {"digit 9 is an unknown model",
       Record30('V', 'R', '9'),
       {{HbLabel::kModello, "Sconosciuta"},
        {HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kGuasto, "Caduta 220 V"}}},
      {"letter X as the fault shows none",
       Record30('P', 'X', '7'),
       {{HbLabel::kGuasto, "Nessuno"},
        {HbLabel::kModello, "Keld"},
        {HbLabel::kCondizione, "Totale"}}},
      {"a letter as the model counts as digit 0",
       Record30('Q', 'L', 'A'),
       {{HbLabel::kModello, "Std (16)"},
        {HbLabel::kCondizione, "Errore"},
        {HbLabel::kGuasto, "Batteria"}}},
      {"002 as the last download is two days ago",
       Record30('V', 'N', '6'),
       {{HbLabel::kUltimoscarico, "13/12/2026 10:30:00"},
        {HbLabel::kUltimiDati, "05/12/2026 10:30:00"},
        {HbLabel::kModello, "Standard"},
        {HbLabel::kMemoria, "0032000"},
        {HbLabel::kRiempimento, "045"},
        {HbLabel::kFirmware, "0201"},
        {HbLabel::kData, "13/12/26"},
        {HbLabel::kOra, "14:05"},
        {HbLabel::kRipetizioni, "N/A"},
        {HbLabel::kSelezione, "N/A"},
        {HbLabel::kStampante, "N/A"},
        {HbLabel::kModem, "N/A"}}},
      {"a short reply shows the fields it holds whole",
       "#0032000xx04",
       {{HbLabel::kMemoria, "0032000"},
        {HbLabel::kRiempimento, "N/A"},
        {HbLabel::kCondizione, "N/A"},
        {HbLabel::kUltimoscarico, "N/A"},
        {HbLabel::kModello, "N/A"},
        {HbLabel::kData, "N/A"},
        {HbLabel::kOra, "N/A"}}},
      {"a reply cut inside the time",
       Record30('V', 'N', '1').substr(0, 36),
       {{HbLabel::kModello, "Std (24)"}, {HbLabel::kData, "13/12/26"}, {HbLabel::kOra, "N/A"}}},
      {"a number of days beyond the calendar has no date",
       "#0032000xx045xV9e91e7N1",
       {{HbLabel::kUltimoscarico, "N/A"},
        {HbLabel::kUltimiDati, "N/A"},
        {HbLabel::kModello, "Std (24)"}}},
      {"a field that is no number counts 0 days",
       "#0032000xx045xVabc 1xN1",
       {{HbLabel::kUltimoscarico, "15/12/2026 10:30:00"},
        {HbLabel::kUltimiDati, "14/12/2026 10:30:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLabels(Hb30Status(c.reply, kNow, kTesti), c.want);
  }
}

TEST(Hb40Status, DecodesTheTextRecord) {
  // Record40 puts the total at 2-8, the occupied memory at 9-15, the day counts "002" and "001" at
  // 17-22, the fault at 23 and the modem and printer flags '1' and '0' at 39 and 40. The
  // percentage is occupied over total times 100: 50 of 200 gives 25, 1 of 8 gives 12,5 and 100 of
  // 300 gives 33,33. A cut at 39 keeps the modem flag and loses the printer flag.
  const Case11 cases[] = {
      {"letter X as the fault cannot be told",
       Record40("0000200", "0000050", 'X'),
       {{HbLabel::kGuasto, "Non rilevabili"}, {HbLabel::kRiempimento, "25"}}},
      {"0000200 and 0000050 are 25 per cent; the rest of the record",
       Record40("0000200", "0000050", 'L'),
       {{HbLabel::kMemoria, "0000200"},
        {HbLabel::kRiempimento, "25"},
        {HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kUltimoscarico, "13/12/2026 10:30:00"},
        {HbLabel::kUltimiDati, "14/12/2026 10:30:00"},
        {HbLabel::kGuasto, "Batteria"},
        {HbLabel::kFirmware, "0400"},
        {HbLabel::kData, "13/12/26"},
        {HbLabel::kOra, "14:05"},
        {HbLabel::kModem, "Presente"},
        {HbLabel::kStampante, "Non presente"},
        {HbLabel::kRipetizioni, "N/A"},
        {HbLabel::kModello, "N/A"},
        {HbLabel::kSelezione, "N/A"}}},
      {"a fraction shows with a decimal comma",
       Record40("0000008", "0000001", 'N'),
       {{HbLabel::kRiempimento, "12,5"}, {HbLabel::kGuasto, "Nessuno"}}},
      {"two decimals at most",
       Record40("0000300", "0000100", 'R'),
       {{HbLabel::kRiempimento, "33,33"}, {HbLabel::kGuasto, "Caduta 220 V"}}},
      {"nothing occupied is 0",
       Record40("0000300", "0000000", 'N'),
       {{HbLabel::kRiempimento, "0"}}},
      {"a total of 0 gives no percentage",
       Record40("0000000", "0000050", 'N'),
       {{HbLabel::kMemoria, "0000000"}, {HbLabel::kRiempimento, "N/A"}}},
      {"a reply cut before the printer flag",
       Record40("0000200", "0000050", 'N').substr(0, 39),
       {{HbLabel::kModem, "Presente"}, {HbLabel::kStampante, "N/A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLabels(Hb40Status(c.reply, kNow, kTesti), c.want);
  }
}

TEST(DecodificaStato, ChoosesTheDecoderByModel) {
  const std::string r30 = Record30('M', 'N', '3');
  // Models 20 and 30 both go to the 2.0/3.0 decoder, so the same record gives the same model text.
  EXPECT_EQ((*DecodificaStato(20, r30, kNow, kTesti))[HbLabel::kModello], "Std (72)");
  EXPECT_EQ((*DecodificaStato(30, r30, kNow, kTesti))[HbLabel::kModello], "Std (72)");
  EXPECT_EQ((*DecodificaStato(11, Record11(85, 1, 1, 0), kNow, kTesti))[HbLabel::kFirmware],
            "01.10");
  EXPECT_EQ((*DecodificaStato(40, Record40("0000200", "0000050", 'X'), kNow,
                              kTesti))[HbLabel::kRiempimento],
            "25");
  // A model outside 11, 20, 30 and 40 gives no result at all, not a record of "N/A" texts.
  EXPECT_FALSE(DecodificaStato(0, r30, kNow, kTesti).has_value());
}

TEST(FormatoPercentuale, RendersHashPatternInItalian) {
  // 0.004 rounds to 0 and loses the comma, 0.005 rounds up to 0,01, and 99.999 rounds to 100 with
  // no decimals. 1234,5 shows that no thousands separator is added, and -25 keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {25, "25"},         {0, "0"},           {12.5, "12,5"}, {33.3333, "33,33"},
      {66.6666, "66,67"}, {100, "100"},       {0.004, "0"},   {0.005, "0,01"},
      {150, "150"},       {1234.5, "1234,5"}, {-25, "-25"},   {99.999, "100"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FormatoPercentuale(value), want);
  }
}

}  // namespace
}  // namespace narvos::recorder

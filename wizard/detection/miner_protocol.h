// What the wizard and the suite's import program say to each other while a
// driver is detected: the detection command line, the two mailslots, the
// command records the wizard writes and the reports the import program
// answers with.
//
// - `VWidzard` is the wizard's mailslot: it creates it and reads the
//   reports. `VMiner` is the import program's: the wizard opens it and
//   writes the commands.
// - A command is a record of exactly 400 bytes in the ANSI code page
//   (CP1252), the text left-aligned and padded with blanks: "/C " and the
//   full path of the next driver file to try, or "fine", which ends the
//   detection.
// - A report is one message of at most 400 bytes, "A;B;C;" optionally
//   followed by more fields; A + B is the driver's score and C breaks ties,
//   the smaller winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/mailslot.h"

namespace narvos::wizard {

inline constexpr std::string_view kMailslotWizard = "VWidzard";
inline constexpr std::string_view kMailslotMiner = "VMiner";

// The size of a command record and of the buffer a report is read into.
inline constexpr std::size_t kDimensioneRecord = 400;
// How long one read of the wizard's mailslot may wait, in milliseconds.
inline constexpr int kTimeoutLetturaMs = 30000;

inline constexpr std::string_view kComandoDriver = "/C ";
inline constexpr std::string_view kComandoFine = "fine";

// The arguments after the program's name that start the import program on a
// detection run: "/I3", "/F" + data file, "/D" + driver file, "/N". Paths go
// as they are (blanks included): nothing passes through a shell.
std::vector<std::string> ArgomentiRilevamento(std::string_view file_dati,
                                              std::string_view file_driver);

// The 400-byte record of `comando` (UTF-8) into `record`. EILSEQ: the text
// holds a character CP1252 lacks; EMSGSIZE: it takes more than 400 bytes.
// Either way `record` is left untouched and nothing may be sent.
std::error_code RecordComando(std::string_view comando, std::string* record);

// Writes `testo` (bytes in the ANSI code page) as one message; true only when
// the write succeeded with every byte. `errore` (when given) receives the
// cause of a failure.
bool ScriviMailslot(std::string_view testo, mailslot::MailslotWriter& slot,
                    std::error_code* errore = nullptr);

// The first three fields of a report. A field counts only when a ";" ends it;
// a missing field, and one that is not a 32-bit whole number (blanks around
// it allowed), counts as 0.
struct Rapporto {
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;

  // A + B, which cannot overflow.
  int64_t Punteggio() const { return int64_t{a} + int64_t{b}; }
  bool operator==(const Rapporto&) const = default;
};
Rapporto LeggiRapporto(std::string_view rapporto);

}  // namespace narvos::wizard

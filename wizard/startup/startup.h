// The wizard's start-up (`Main`): shows the first page with its buttons
// disabled, closes a running import program, reads `Narvos2000.ini`, checks
// the data source of a server database, opens the one connection to the
// product database, reads the currency, refuses installations the wizard
// cannot configure, and enables the first page. Every refusal shows one
// message and ends the program with status 1, but for a data source that is
// not listed, which leaves the first page with only Annulla enabled.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/frame/navigator.h"

namespace narvos::wizard {

// The default that tells a missing key of `Narvos2000.ini`.
inline constexpr std::string_view kNonTrovato = "non trovato";
// Keys are read as into a buffer of this size: at most 149 characters.
inline constexpr std::size_t kBufferImpostazioni = 150;

// Exit status of the program after a start-up refusal.
inline constexpr int kStatoRifiuto = 1;

// A key of section `Configurazione` of `ini`, as start-up reads it.
std::string LeggiImpostazione(const std::filesystem::path& ini, std::string_view key,
                              std::string_view default_value);

// `Client` lets start-up go on: its first two characters, upper-cased, are
// "NO" or "SI"; a missing key (kNonTrovato) counts as "NO".
bool ClientAmmesso(std::string_view client);

// `VersioneDB` upper-cased: "ACCESS" 1, "SQLSERVER" 2, anything else 3.
int TipoVersioneDB(std::string_view versione);

// True when `sDSN` names one of the ODBC data sources (user and system
// alike), compared without regard to case; false for an empty name and when
// the data sources cannot be listed.
bool TrovaFonteDati(std::string_view sDSN);

// The fixed words of the string table (23001, 23003 to 23017).
void CaricaParoleFisse(FixedWords& parole, const Texts& texts);

enum class EsitoAvvio {
  kPronto,         // the first page waits for the administrator
  kSenzaDatabase,  // the data source is not listed: only Annulla works
  kTerminato,      // a refusal ended the program
};

// Runs start-up on the navigator's state, services and program folder.
// `argomenti`: the command line's arguments after the program's name.
EsitoAvvio Main(Navigator& navigator, std::span<const std::string> argomenti);

}  // namespace narvos::wizard

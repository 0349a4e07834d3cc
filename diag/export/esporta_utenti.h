// The user list: the extensions of the product database as the fixed
// 27-column, semicolon-separated file an outside telephony system imports as
// its user accounts. One header line, then one line per extension whose
// number is not empty; texts between double quotes (inner quotes as they
// are), numbers bare; lines end in CR LF. Texts here are UTF-8.
//
// The query must return `sNome`, `sNumero`, `sReparto`, `sCentroDiCosto` and
// `iPrivacy`; a Null text reads as "", a Null `iPrivacy` as 0.
//
// Every row carries the default password and PIN of new accounts: keys
// `PasswordUtenti` and `PinUtenti` of section `Diaginfo` in `Narvos2000.ini`,
// "cambiamelo" and "0000" when a key is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "diag/database/dump.h"
#include "platform/db/db.h"
#include "platform/ini.h"

namespace narvos::diag {

struct PredefinitiUtenti {
  std::string password = "cambiamelo";
  std::string pin = "0000";
};

// Section `Diaginfo` of `Narvos2000.ini`: `PasswordUtenti` and `PinUtenti`,
// the built-in defaults for keys that are missing.
PredefinitiUtenti LeggiPredefinitiUtenti(const std::filesystem::path& program_folder);
// The same from the settings file as read once.
PredefinitiUtenti LeggiPredefinitiUtenti(const ini::IniSnapshot& impostazioni);

// One extension as the query gives it.
struct Estensione {
  std::string nome;             // sNome
  std::string numero;           // sNumero
  std::string reparto;          // sReparto
  std::string centro_di_costo;  // sCentroDiCosto
  int64_t privacy = 0;          // iPrivacy
};

// The user name: the name trimmed, or the number when the name has fewer
// than two characters; every character but "a"-"z" and "0"-"9" becomes "_";
// at most 20 characters.
std::string NomeUtente(const Estensione& e);

// First and last name: the name trimmed split at its first blank (the last
// name is what follows it); a name without a blank is the first name alone;
// a name of fewer than two characters gives the number. Both trimmed, and
// "-" for an empty one.
std::pair<std::string, std::string> NomeECognome(const Estensione& e);

// The header line and an extension's line, each with its CR LF.
std::string IntestazioneUtenti();
std::string RigaUtente(const Estensione& e, const PredefinitiUtenti& predefiniti);

// The query lacks a column the list needs.
class ColonnaMancante : public std::runtime_error {
 public:
  explicit ColonnaMancante(std::string colonna)
      : std::runtime_error("missing column " + colonna), colonna_(std::move(colonna)) {}
  const std::string& colonna() const { return colonna_; }

 private:
  std::string colonna_;
};

// Writes the list of the extensions `query` selects. Throws db::DbError when
// the query cannot be opened or read, and ColonnaMancante (before writing
// anything) when a column is missing.
void EsportaUtenti(db::Connection& connection, std::string_view query,
                   const PredefinitiUtenti& predefiniti, const ScriviTesto& out);

}  // namespace narvos::diag

// Reading the settings table `Opzioni` (sSection, sEntry, sValue, sDefault):
// a reader takes sValue, else sDefault when sValue is Null, else its own
// built-in default (also when both are Null).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

struct ValoreOpzione {
  bool riga = false;                  // a row exists
  std::optional<std::string> sValue;  // its sValue, when not Null
  std::optional<std::string> testo;   // sValue, else sDefault; nullopt when both are Null
};

// The first row of the entry (values bound as parameters). Failures of the
// query reach the caller.
ValoreOpzione LeggiOpzione(db::Connection& conn, std::string_view sezione, std::string_view voce);

// sValue, else sDefault, else `predefinito` (no row, or both Null).
std::string TestoOpzione(db::Connection& conn, std::string_view sezione, std::string_view voce,
                         std::string_view predefinito);

}  // namespace narvos::engine

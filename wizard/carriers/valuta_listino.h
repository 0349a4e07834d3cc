// The settings table `Opzioni` (its layout and read rule), and the currency
// check of a price list before the carrier page accepts it: a price list in
// the system's currency passes; in the single-country edition a price list
// in lire, in a system that uses another currency, is converted to euro in
// place at the administrator's request; any other mismatch refuses it.
//
// The conversion divides the price list's amounts by 1936.27 (four
// decimals, halves to even) and writes the mark "Euro" in one transaction:
// it either completes or leaves the file as it was, so a price list is
// never divided twice.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "wizard/carriers/elenco_carrier.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

// String numbers of the check.
inline constexpr int kTestoLire = 24001;               // "Lire"
inline constexpr int kDomandaConversione = 24003;      // convert a price list in lire?
inline constexpr int kListinoInEuro = 24004;           // a price list in another currency
inline constexpr int kErroreConversione = 24005;       // the file could not be converted
inline constexpr int kConsiglioRipristino = 24006;     // what to do about it

// Lire per euro.
inline constexpr std::string_view kLirePerEuro = "1936.27";

// The columns of `Opzioni` (sSection, sEntry, sValue, sDefault), as a new
// table takes them; it has no key.
std::vector<db::ColumnInfo> ColonneOpzioni();

// The read rule: `sValue` of the entry's first row, else its `sDefault`;
// `predefinito` when there is no row or both are Null. Query failures reach
// the caller.
std::string LeggiOpzione(db::Connection& conn, std::string_view sezione, std::string_view voce,
                         std::string_view predefinito);

// The price list's currency: `sValue` of its (`Configurazione`, `Valuta`)
// row; `lire` when there is no row or no `Opzioni` table; the empty text on
// any other failure, a Null value included. Never throws.
std::string LeggiValutaListino(db::Connection& conn, std::string_view lire);

// Converts the price list behind `conn` from lire to euro in one
// transaction, by what its mark says:
// - no `Opzioni` table: creates it, divides the amounts, sets the rounding
//   columns `iArrotCosto` and `iTipoArrotCosto` to 0 and writes the mark;
// - no (`Configurazione`, `Valuta`) row: divides the amounts and adds the
//   mark with a Null `sDefault`;
// - a mark equal to `lire`: divides the amounts and sets the mark to "Euro";
// - any other mark, or a failure to read it: changes nothing.
// A failure after the first change rolls everything back and throws
// db::DbError.
void ConvertiListinoInEuro(db::Connection& conn, std::string_view lire);

// The check of one price-list file (resolved without regard to case),
// against the system's currency `sValuta` and the edition code `edizione`
// (string 56). True when the price list may be used: the same currency, or
// converted now. Asks 24003 (Yes/No, title 51) before converting; refuses a
// mismatch with 24004 (exclamation icon, title 51); a file that cannot be
// opened or converted shows 24005, a blank, the error's text, a line break
// and 24006 (exclamation icon, title 51) and is refused.
bool ControllaValutaListino(const std::filesystem::path& path, std::string_view sValuta,
                            std::string_view edizione, const Services& services);

// The carrier page's check of its chosen carriers, from the last to the
// first: each refused one goes back to the available list (selected and
// moved as Rimuovi moves it). True when a carrier was refused.
bool ControllaValuteSelezionati(ElencoCarrier& elenco, std::string_view sValuta,
                                std::string_view edizione, const Services& services);

}  // namespace narvos::wizard

// The call selection of a processing run: the SELECT text that the costing
// engine opens as its `Filter`, built from the raw `Filter` and `Setup`
// values of vproc.ini.
//
// `Table`, `Where` and `Order` are the administrator's own SQL in Jet's
// dialect and are written into the text as they are; `From` and `Until` are
// a date macro ("<today>", "<yesterday>", "<billing>", compared exactly) or
// a date as the Italian regional settings write one (ParseDateRegional),
// written as an ODBC date literal, or a date in Jet's notation between #,
// written as it is; any other text refuses the selection. The engine reads
// the text with a parser (platform/db/jet/): the place of each value in it
// lets a refusal name the value and the character it lies at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/jet/jet_source.h"
#include "platform/db/values.h"

namespace narvos::procfront {

// The raw texts of vproc.ini that shape the selection.
struct FiltroChiamate {
  std::string from;   // [Filter] From
  std::string until;  // [Filter] Until
  std::string table;  // [Setup] Table
  std::string where;  // [Filter] Where
  std::string order;  // [Filter] Order
};

// The literal that stands for one `From` or `Until` text on the day `today`:
// "{d 'yyyy-mm-dd'}" for a macro or a date (its time dropped), the text
// itself for a date between #; nullopt for a text that is no date.
std::optional<std::string> LetteraleData(std::string_view text, Date today);
// The cause that refuses a `From` or `Until` (`key`) whose `text` is no date.
std::string DataNonValida(std::string_view key, std::string_view text);

// The whole SELECT text over the call rows, as the engine's `Filter` takes
// it, and the place of each value of vproc.ini in it ("Table", "From",
// "Until", "Where", "Order"). `today` is the day the date macros are
// evaluated on; its time of day is ignored.
struct Selezione {
  std::string testo;
  std::vector<db::jet::Place> luoghi;
  // Why the selection cannot be made (a From or Until that is no date), as
  // the run tells it after "Selezione delle chiamate non valida: "; empty
  // when it can. A refused selection's text is never run.
  std::string rifiuto;
};
Selezione CostruisciSelezione(const FiltroChiamate& filtro, Date today);
// The text alone.
std::string CostruisciQuery(const FiltroChiamate& filtro, Date today);

// The calls a run would cost for `filtro` on the day `today`, read on
// `connection` exactly as the engine reads them at the start of a pass:
// their lPKId in the order the run costs them, or the refusal (what the run
// says after "Selezione delle chiamate non valida: "). Writes nothing.
std::variant<std::vector<int64_t>, std::string> ChiamateDellaSelezione(
    db::Connection& connection, const FiltroChiamate& filtro, Date today);

}  // namespace narvos::procfront

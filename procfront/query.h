// The call selection of a processing run: the SELECT text that the costing
// engine opens as its `Filter`, built from the raw `Filter` and `Setup`
// values of vproc.ini.
//
// `Table`, `Where` and `Order` are the administrator's own SQL and are
// written into the text as they are; `From` and `Until` are a date macro
// ("<today>", "<yesterday>", "<billing>", compared exactly), a date in the
// workstation's regional forms (written as an ODBC date literal), or any
// other text, which goes into the condition unchanged.
#pragma once

#include <string>
#include <string_view>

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
// "{d 'yyyy-mm-dd'}" for a macro or a date, the text itself otherwise.
std::string LetteraleData(std::string_view text, Date today);

// The whole SELECT text over the call rows, as the engine's `Filter` takes
// it. `today` is the day the date macros are evaluated on; its time of day
// is ignored.
std::string CostruisciQuery(const FiltroChiamate& filtro, Date today);

}  // namespace narvos::procfront

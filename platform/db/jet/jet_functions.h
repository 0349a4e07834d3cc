// The functions a selection may call: Jet's, each given its meaning on both
// forms by the writers; the aggregates; and each backend's own common
// functions, which run as they are on their backend only. Jet's functions
// that cannot be given their meaning are refused by name, with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/jet/jet_tree.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db::jet {

enum class Fn : uint8_t {
  kLeft,
  kRight,
  kMid,
  kLen,
  kUCase,
  kLCase,
  kTrim,
  kLTrim,
  kRTrim,
  kInStr,
  kNz,
  kIIf,
  kIsNull,
  kVal,
  kStr,
  kAbs,
  kInt,
  kFix,
  kSgn,
  kNow,
  kDate,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kWeekday,
  kDateAdd,
  kDateDiff,
  kDateValue,
  kDateSerial,
  kCInt,
  kCLng,
  kCDbl,
  kCCur,
  kCStr,
  kCBool,
  kRound,
  kFormat,
  // Aggregates, as both backends have them.
  kCount,
  kSum,
  kAvg,
  kMin,
  kMax,
};

struct JetFunction {
  std::string_view name;  // as Jet spells it
  Fn fn;
  int min_args;
  int max_args;
};

// Jet's function of that name (letter case aside) that takes `args`
// arguments, or null. A name Jet has with another count of arguments is
// a backend's own function (SQLite's max(a, b)) or refused.
const JetFunction* FindJetFunction(std::string_view name, size_t args);
// Whether Jet has a function of that name, whatever its arguments.
bool IsJetFunctionName(std::string_view name);
const JetFunction& JetFunctionAt(int index);
int JetFunctionIndex(const JetFunction& f);

// Why a function of Jet's (or Access's) is refused, or nullopt.
std::optional<std::string_view> WhyRefused(std::string_view name);

// Whether `name` is a function of the backend's own that a selection may
// call there, and the kind of value it gives (kUnknown when it depends on
// its arguments: `first_arg` is then given).
bool IsBackendFunction(internal::Dialect dialect, std::string_view name);
Type BackendResult(std::string_view name, Type first_arg);

// A whole type a CAST may name, with its range as the server has it (and
// SQL Server): SMALLINT (INT2, Jet's SHORT) 16 bits, INTEGER (INT, INT4,
// Jet's LONG) 32, BIGINT (INT8) 64. nullopt for any other type.
struct WholeType {
  int bits = 64;
  int64_t Low() const { return bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1)); }
  int64_t High() const { return bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1; }
};
std::optional<WholeType> WholeTypeNamed(std::string_view type);

// What CAST(x AS type) gives, for the types it may name (as written,
// letter case aside), each with one meaning on both forms: a whole number
// (WholeTypeNamed), a real (DOUBLE, DOUBLE PRECISION, FLOAT, FLOAT8), a text
// (TEXT, VARCHAR, CHARACTER VARYING: of a text or a whole number) or a date
// (DATETIME, TIMESTAMP, TIMESTAMP WITHOUT TIME ZONE: a number is the date
// of that day number). Any other type (Jet's BYTE, SINGLE, CURRENCY, BIT,
// a sized text, a type one database has and the other reads otherwise) is
// nullopt, and `why` says why and what to write instead.
enum class CastTo : uint8_t { kWhole, kReal, kText, kDate };
std::optional<CastTo> CastTypeNamed(std::string_view type, std::string* why);

// The causes both forms give when Jet's sums overflow: whole numbers
// beyond 64 bits, money beyond its range (`function` as Jet spells it:
// "Sum", "Avg"); and a CAST to a whole type beyond its range.
std::string SumOverflow(std::string_view function, bool money);
std::string CastOverflow(std::string_view type, WholeType whole);
// The causes both forms give where a number taken as a date lies outside
// the calendar Jet has (1 January 100 to the end of 31 December 9999), and
// where Val reads a number beyond the range of a Double, as VB's Val fails.
inline constexpr std::string_view kDataFuoriCalendario =
    "overflow: una data fuori dal calendario (dall'anno 100 al 9999)";
inline constexpr std::string_view kValOltreIlDouble =
    "overflow: Val( legge un numero oltre il campo di un Double";
// The cause both forms give for a division by zero (`/`, `\`, Mod).
inline constexpr std::string_view kDivisionByZero = "divisione per zero";
// The cause both forms give when whole arithmetic (`op`: "+", "-", "*")
// leaves 64 bits.
std::string WholeOverflow(std::string_view op);

// The cause a file gives where a query used as a value gives more than one
// row: the server's own (SQLSTATE 21000) in its words.
inline constexpr std::string_view kSubqueryRows =
    "una sottoquery restituisce più righe di quante ne siano ammesse";

}  // namespace narvos::db::jet

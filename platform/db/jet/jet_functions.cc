/*
 * Holds the tables of functions a Jet selection may call and answers lookups on them. kJet lists
 * each supported Jet function with its allowed argument counts, kRefused gives the reason a known
 * but unsupported name is refused, and two lists name the functions each back-end dialect offers,
 * whose result type BackendResult picks by name. WholeTypeNamed and CastTypeNamed decide which
 * CAST target types are accepted, and the last three functions build overflow messages. Names are
 * compared with EqualsNoCase throughout.
 */
#include "platform/db/jet/jet_functions.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

// Each entry is a name, its Fn, and the fewest and most arguments: Mid takes 2 or 3, InStr 2 to 4,
// and Now and Date none. The position in this array is the index that JetFunctionIndex and
// JetFunctionAt use, so reordering it changes those indexes.
constexpr JetFunction kJet[] = {
    {"Left", Fn::kLeft, 2, 2},
    {"Right", Fn::kRight, 2, 2},
    {"Mid", Fn::kMid, 2, 3},
    {"Len", Fn::kLen, 1, 1},
    {"UCase", Fn::kUCase, 1, 1},
    {"LCase", Fn::kLCase, 1, 1},
    {"Trim", Fn::kTrim, 1, 1},
    {"LTrim", Fn::kLTrim, 1, 1},
    {"RTrim", Fn::kRTrim, 1, 1},
    {"InStr", Fn::kInStr, 2, 4},
    {"Nz", Fn::kNz, 1, 2},
    {"IIf", Fn::kIIf, 3, 3},
    {"IsNull", Fn::kIsNull, 1, 1},
    {"Val", Fn::kVal, 1, 1},
    {"Str", Fn::kStr, 1, 1},
    {"Abs", Fn::kAbs, 1, 1},
    {"Int", Fn::kInt, 1, 1},
    {"Fix", Fn::kFix, 1, 1},
    {"Sgn", Fn::kSgn, 1, 1},
    {"Now", Fn::kNow, 0, 0},
    {"Date", Fn::kDate, 0, 0},
    {"Year", Fn::kYear, 1, 1},
    {"Month", Fn::kMonth, 1, 1},
    {"Day", Fn::kDay, 1, 1},
    {"Hour", Fn::kHour, 1, 1},
    {"Minute", Fn::kMinute, 1, 1},
    {"Second", Fn::kSecond, 1, 1},
    {"Weekday", Fn::kWeekday, 1, 2},
    {"DateAdd", Fn::kDateAdd, 3, 3},
    {"DateDiff", Fn::kDateDiff, 3, 4},
    {"DateValue", Fn::kDateValue, 1, 1},
    {"DateSerial", Fn::kDateSerial, 3, 3},
    {"CInt", Fn::kCInt, 1, 1},
    {"CLng", Fn::kCLng, 1, 1},
    {"CDbl", Fn::kCDbl, 1, 1},
    {"CCur", Fn::kCCur, 1, 1},
    {"CStr", Fn::kCStr, 1, 1},
    {"CBool", Fn::kCBool, 1, 1},
    {"Round", Fn::kRound, 1, 2},
    {"Format", Fn::kFormat, 2, 2},
    {"Count", Fn::kCount, 1, 1},
    {"Sum", Fn::kSum, 1, 1},
    {"Avg", Fn::kAvg, 1, 1},
    {"Min", Fn::kMin, 1, 1},
    {"Max", Fn::kMax, 1, 1},
};

// A name that is recognized but refused, with the reason reported for it.
struct Refusal {
  std::string_view name;
  std::string_view why;
};

constexpr std::string_view kLocale =
    "legge o scrive il testo secondo le impostazioni internazionali del computer, che la "
    "selezione non conosce";
constexpr std::string_view kAccess = "è una funzione di Access, non del motore del database";

// WhyRefused scans this in order, and the first entry whose name matches gives the reason.
constexpr Refusal kRefused[] = {
    {"CDate", kLocale},
    {"CVDate", kLocale},
    {"TimeValue", kLocale},
    {"CSng", "dà un numero a precisione singola, che il database in file non tiene: usare CDbl"},
    {"CByte", "non è prevista: usare CInt"},
    {"CVar", "non è prevista"},
    {"CDec", "non è prevista: usare CCur"},
    {"FormatDateTime", kLocale},
    {"FormatNumber", kLocale},
    {"FormatCurrency", kLocale},
    {"FormatPercent", kLocale},
    {"MonthName", kLocale},
    {"WeekdayName", kLocale},
    {"IsDate", kLocale},
    {"IsNumeric", kLocale},
    {"StrConv", kLocale},
    {"Asc", "dipende dalla tabella dei caratteri del computer"},
    {"Chr", "dipende dalla tabella dei caratteri del computer"},
    {"DLookup", kAccess},
    {"DCount", kAccess},
    {"DSum", kAccess},
    {"DAvg", kAccess},
    {"DMin", kAccess},
    {"DMax", kAccess},
    {"DFirst", kAccess},
    {"DLast", kAccess},
    {"Eval", kAccess},
    {"Environ", "legge l'ambiente del computer, che la selezione non conosce"},
    {"CurDir", "legge il computer, non il database"},
    {"Dir", "legge il computer, non il database"},
    {"Shell", "avvierebbe un programma"},
    {"Rnd", "dà un numero a caso: la selezione non sarebbe ripetibile"},
    {"Randomize", "dà un numero a caso: la selezione non sarebbe ripetibile"},
    {"Timer", "dipende dall'istante in cui la riga è letta"},
    {"Time", "dipende dall'istante in cui la riga è letta: usare Now()"},
    {"First", "dipende dall'ordine fisico delle righe, che i due database non hanno uguale"},
    {"Last", "dipende dall'ordine fisico delle righe, che i due database non hanno uguale"},
    {"StDev", "non è prevista"},
    {"StDevP", "non è prevista"},
    {"Var", "non è prevista"},
    {"VarP", "non è prevista"},
    {"Choose", "non è prevista: usare IIf"},
    {"Switch", "non è prevista: usare IIf"},
    {"Partition", "non è prevista"},
    {"DatePart", "non è prevista: usare Year, Month, Day, Hour, Minute, Weekday"},
    {"TimeSerial", "non è prevista: usare DateSerial e DateAdd"},
    {"StrComp", "non è prevista: confrontare i testi con = e <"},
    {"InStrRev", "non è prevista: usare InStr"},
    {"Space", "non è prevista"},
    {"String", "non è prevista"},
    {"StrReverse", "non è prevista"},
    {"Hex", "non è prevista"},
    {"Oct", "non è prevista"},
    {"Sqr", "non è prevista"},
    {"Exp", "non è prevista"},
    {"Log", "non è prevista"},
    {"Sin", "non è prevista"},
    {"Cos", "non è prevista"},
    {"Tan", "non è prevista"},
    {"Atn", "non è prevista"},
};

constexpr std::string_view kSqliteFunctions[] = {
    "changes",    "char",        "coalesce",     "cume_dist",    "date",     "datetime",
    "dense_rank", "first_value", "glob",         "group_concat", "hex",      "ifnull",
    "julianday",  "lag",         "last_value",   "lead",         "length",   "like",
    "likely",     "lower",       "ltrim",        "max",          "min",      "nth_value",
    "ntile",      "nullif",      "percent_rank", "printf",       "quote",    "rank",
    "replace",    "row_number",  "rtrim",        "sign",         "strftime", "substr",
    "substring",  "time",        "total",        "trim",         "typeof",   "unicode",
    "unixepoch",  "unlikely",    "upper",
};

constexpr std::string_view kPostgresFunctions[] = {
    "age",
    "array_length",
    "array_to_string",
    "btrim",
    "cardinality",
    "char_length",
    "coalesce",
    "concat",
    "concat_ws",
    "cume_dist",
    "date_part",
    "date_trunc",
    "dense_rank",
    "first_value",
    "greatest",
    "initcap",
    "lag",
    "last_value",
    "lead",
    "least",
    "length",
    "lower",
    "lpad",
    "ltrim",
    "make_date",
    "make_timestamp",
    "nth_value",
    "ntile",
    "nullif",
    "percent_rank",
    "rank",
    "regexp_replace",
    "repeat",
    "replace",
    "reverse",
    "row_number",
    "rpad",
    "rtrim",
    "split_part",
    "starts_with",
    "string_agg",
    "strpos",
    "substr",
    "substring",
    "to_char",
    "to_date",
    "to_timestamp",
    "translate",
    "upper",
};

// True when any entry equals name by EqualsNoCase; a linear scan.
template <class Range>
bool InList(const Range& names, std::string_view name) {
  return std::any_of(std::begin(names), std::end(names),
                     [&](std::string_view n) { return EqualsNoCase(n, name); });
}

}  // namespace

// Bool and Bit count as numeric along with Int, Real and Currency; every other type gives false.
bool IsNumeric(Type t) {
  return t == Type::kBool || t == Type::kBit || t == Type::kInt || t == Type::kReal ||
         t == Type::kCurrency;
}

// Returns the first entry whose name matches and whose range holds args. It returns nullptr both
// for an unknown name and for a known name with the wrong count, e.g. Mid with 4 arguments.
const JetFunction* FindJetFunction(std::string_view name, size_t args) {
  for (const JetFunction& f : kJet) {
    if (EqualsNoCase(f.name, name) && static_cast<int>(args) >= f.min_args &&
        static_cast<int>(args) <= f.max_args) {
      return &f;
    }
  }
  return nullptr;
}

// Unlike FindJetFunction, this ignores the argument count, so the two together tell a wrong count
// apart from an unknown name.
bool IsJetFunctionName(std::string_view name) {
  return std::any_of(std::begin(kJet), std::end(kJet),
                     [&](const JetFunction& f) { return EqualsNoCase(f.name, name); });
}

// There is no bounds check: index must lie within kJet. JetFunctionIndex is meaningful only for a
// reference into kJet, such as one that FindJetFunction returned.
const JetFunction& JetFunctionAt(int index) { return kJet[index]; }
int JetFunctionIndex(const JetFunction& f) { return static_cast<int>(&f - kJet); }

// nullopt only means the name is not in kRefused, not that it is supported.
std::optional<std::string_view> WhyRefused(std::string_view name) {
  for (const Refusal& r : kRefused) {
    if (EqualsNoCase(r.name, name)) return r.why;
  }
  return std::nullopt;
}

// Any dialect other than kPostgres is checked against the SQLite list.
bool IsBackendFunction(internal::Dialect dialect, std::string_view name) {
  return dialect == internal::Dialect::kPostgres ? InList(kPostgresFunctions, name)
                                                 : InList(kSqliteFunctions, name);
}

// The result type is chosen by name alone, with no dialect. Text producers give kText, counts and
// positions kInt, julianday kReal, and the kAsFirst functions the type of their first argument. A
// Bool first argument is not passed through, so coalesce over a Bool gives kUnknown, as does any
// name found in none of the lists.
Type BackendResult(std::string_view name, Type first_arg) {
  static constexpr std::string_view kTexts[] = {
      "array_to_string", "btrim",          "char",      "concat",
      "concat_ws",       "group_concat",   "hex",       "initcap",
      "lower",           "lpad",           "ltrim",     "printf",
      "quote",           "regexp_replace", "repeat",    "replace",
      "reverse",         "rpad",           "rtrim",     "split_part",
      "string_agg",      "substr",         "substring", "to_char",
      "translate",       "trim",           "typeof",    "upper"};
  static constexpr std::string_view kWhole[] = {
      "array_length", "cardinality", "char_length", "dense_rank", "length", "ntile",
      "rank",         "row_number",  "sign",        "strpos",     "unicode"};
  static constexpr std::string_view kAsFirst[] = {"coalesce", "greatest", "ifnull", "least",
                                                  "max",      "min",      "nullif", "total"};
  if (InList(kTexts, name)) return Type::kText;
  if (InList(kWhole, name)) return Type::kInt;
  if (EqualsNoCase(name, "julianday")) return Type::kReal;
  if (InList(kAsFirst, name)) return first_arg == Type::kBool ? Type::kUnknown : first_arg;
  return Type::kUnknown;
}

// Reads the leading run of letters and digits and accepts the type only if that run is all of it.
// "int4" and "INTEGER" give 32, while "int(4)", "INT " or an empty text give nullopt.
std::optional<WholeType> WholeTypeNamed(std::string_view type) {
  size_t end = 0;
  while (end < type.size() && (std::isalnum(static_cast<unsigned char>(type[end])) != 0)) ++end;
  const std::string_view word = type.substr(0, end);
  // Only the word alone: "INTEGER" but not "INTEGER[]".
  if (end != type.size()) return std::nullopt;
  if (EqualsNoCase(word, "smallint") || EqualsNoCase(word, "int2") || EqualsNoCase(word, "short")) {
    return WholeType{16};
  }
  if (EqualsNoCase(word, "integer") || EqualsNoCase(word, "int") || EqualsNoCase(word, "int4") ||
      EqualsNoCase(word, "long")) {
    return WholeType{32};
  }
  if (EqualsNoCase(word, "bigint") || EqualsNoCase(word, "int8")) return WholeType{64};
  return std::nullopt;
}

// A whole-number type returns kWhole before the table is consulted, so the table only sees other
// names. The type is cut at its first '(' and the part before it is matched against the entries.
// why is written only on refusal and only when non-null.
std::optional<CastTo> CastTypeNamed(std::string_view type, std::string* why) {
  if (WholeTypeNamed(type)) return CastTo::kWhole;
  struct Named {
    std::string_view type;
    std::optional<CastTo> to;
    std::string_view why;  // of a type refused
  };
  static constexpr std::string_view kSingle =
      "il database in file non ha numeri a precisione singola: usare DOUBLE";
  static constexpr std::string_view kBit = "usare CBool(, che dà -1 o 0 come Jet";
  static constexpr std::string_view kMoney = "usare CCur(, che arrotonda la valuta come Jet";
  static constexpr Named kTypes[] = {
      {"double", CastTo::kReal, {}},
      {"double precision", CastTo::kReal, {}},
      {"float", CastTo::kReal, {}},
      {"float8", CastTo::kReal, {}},
      {"text", CastTo::kText, {}},
      {"varchar", CastTo::kText, {}},
      {"character varying", CastTo::kText, {}},
      {"datetime", CastTo::kDate, {}},
      {"timestamp", CastTo::kDate, {}},
      {"timestamp without time zone", CastTo::kDate, {}},
      {"byte", std::nullopt, "il Byte di Jet (da 0 a 255) non c'è sul server: usare SHORT"},
      {"tinyint", std::nullopt, "il server non ha questo tipo: usare SHORT"},
      {"single", std::nullopt, kSingle},
      {"real", std::nullopt, kSingle},
      {"float4", std::nullopt, kSingle},
      {"currency", std::nullopt, kMoney},
      {"money", std::nullopt, kMoney},
      {"bit", std::nullopt, kBit},
      {"boolean", std::nullopt, kBit},
      {"yesno", std::nullopt, kBit},
      {"logical", std::nullopt, kBit},
      {"date", std::nullopt, "il server toglie l'ora, il database in file no: usare DateValue("},
      {"time", std::nullopt, "il server dà un'ora senza il giorno, il database in file no"},
      {"numeric", std::nullopt, "il server lo tiene esatto, il database in file no: usare Round("},
      {"decimal", std::nullopt, "il server lo tiene esatto, il database in file no: usare Round("},
      {"char", std::nullopt, "il server taglia il testo a un carattere, il database in file no"},
  };
  // A size, "(n)", given to a type that takes none here.
  const size_t open = type.find('(');
  const std::string_view base = type.substr(0, open);
  for (const Named& n : kTypes) {
    if (!EqualsNoCase(n.type, base)) continue;
    // A type is accepted only when it has no size and its entry has a target.
    if (open == std::string_view::npos && n.to) return n.to;
    // With a size, a text type is refused with the Left( hint and any other accepted type with the
    // note that it takes no size; a refused type always gets its own reason. For example,
    // "varchar(10)" gets the Left( hint and "double(8)" the no-size note.
    if (why != nullptr) {
      *why = n.to == CastTo::kText
                 ? "il server taglia il testo alla misura data, il database in file no: usare Left("
             : n.to ? "questo tipo non prende una misura"
                    : std::string(n.why);
    }
    return std::nullopt;
  }
  // A name matching none of the entries, "int(4)" among them, gets the general refusal that lists
  // the usable types.
  if (why != nullptr) {
    *why =
        "tipo che non ha lo stesso significato sul server e sul database in file (si possono "
        "usare SHORT, LONG, BIGINT, DOUBLE, TEXT, DATETIME)";
  }
  return std::nullopt;
}

// money picks the currency wording; otherwise the message shows the full int64 range.
std::string SumOverflow(std::string_view function, bool money) {
  return "overflow: la somma di " + std::string(function) + "( è fuori dall'intervallo " +
         (money ? std::string("della valuta")
                : "da " + std::to_string(INT64_MIN) + " a " + std::to_string(INT64_MAX));
}

std::string WholeOverflow(std::string_view op) {
  return "overflow: il risultato di " + std::string(op) + " è fuori dall'intervallo da " +
         std::to_string(INT64_MIN) + " a " + std::to_string(INT64_MAX);
}

// The range shown is the one whole reports through Low() and High().
std::string CastOverflow(std::string_view type, WholeType whole) {
  return "overflow: CAST( AS " + std::string(type) + " è fuori dall'intervallo da " +
         std::to_string(whole.Low()) + " a " + std::to_string(whole.High());
}

}  // namespace narvos::db::jet

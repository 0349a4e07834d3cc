// Jet's functions and operators for the selections the parser writes on a
// SQLite file (platform/db/jet/jet_write_sqlite.cc), each named jet_… so
// that no function of SQLite's own is replaced. Where Jet fails at the run
// (an overflow, Null where a number is needed, a division by zero, an
// argument out of its range) the statement fails with the cause in Italian.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/db/jet/jet_format.h"
#include "platform/db/jet/jet_functions.h"
#include "platform/db/jet/jet_text.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/values.h"

namespace narvos::db::internal {

namespace {

using jet::FoldText;

std::string_view TextOf(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  const int n = sqlite3_value_bytes(v);
  return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n))
           : std::string_view();
}

bool IsNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (IsNull(argv[i])) return true;
  }
  return false;
}

double Number(sqlite3_value* v) {
  switch (sqlite3_value_numeric_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    default:
      return Val(TextOf(v));
  }
}

void Fail(sqlite3_context* ctx, const std::string& cause) {
  sqlite3_result_error(ctx, cause.c_str(), static_cast<int>(cause.size()));
  sqlite3_result_error_code(ctx, kFunctionFailure);
}

void Text(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A whole number as Jet converts one (halves to even), or nullopt beyond
// 64 bits.
std::optional<int64_t> Whole(double v) {
  const double r = RoundHalfEven(v);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(r);
}

// Each function is given its name as Jet's user reads it, for the causes.
const char* Name(sqlite3_context* ctx) { return static_cast<const char*>(sqlite3_user_data(ctx)); }

// A chain of an operator takes any number of operands, SQLite counting none:
// one called with fewer than two is no expression the writer gives.
void TooFewOperands(sqlite3_context* ctx) {
  Fail(ctx, std::string("argomenti non validi: ") + Name(ctx) + " vuole almeno due operandi");
}

void NullUsed(sqlite3_context* ctx) {
  Fail(ctx, std::string("uso non valido di Null: ") + Name(ctx) + "( di un valore Null");
}

// A number taken as a date, within the calendar Jet has; otherwise the
// statement fails (and nullopt).
std::optional<Date> DateOf(sqlite3_context* ctx, sqlite3_value* v) {
  const Date d(Number(v));
  if (InCalendarRange(d)) return d;
  Fail(ctx, std::string(jet::kDataFuoriCalendario));
  return std::nullopt;
}

// The first day of the week of Weekday and DateDiff, 1 (Sunday) to 7.
std::optional<int> FirstDayOf(sqlite3_context* ctx, sqlite3_value* v) {
  const std::optional<int64_t> first = Whole(Number(v));
  if (first && *first >= 1 && *first <= 7) return static_cast<int>(*first);
  Fail(ctx, std::string("argomento non valido: ") + Name(ctx) +
                "( con un primo giorno della settimana fuori da 1 a 7");
  return std::nullopt;
}

// A day number on the line of time and back: Jet holds the time of a day
// before 30 December 1899 as the fraction's absolute value (-1.25 is
// 29 December 1899 at 06:00, an hour after -1.2083), so arithmetic by
// days, hours or seconds is made on the moment it names.
double Moment(double day_number) {
  return day_number >= 0 ? day_number : 2 * std::trunc(day_number) - day_number;
}
double DayNumber(double moment) { return moment >= 0 ? moment : 2 * std::floor(moment) - moment; }

void FnFold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  Text(ctx, FoldText(TextOf(argv[0])));
}

void FnUpper(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  Text(ctx, jet::UpperText(TextOf(argv[0])));
}

void FnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, jet::LikeMatches(TextOf(argv[1]), TextOf(argv[0])) ? 1 : 0);
}

// a & b & …: Null reads as nothing, and only Null everywhere gives Null.
void FnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string s;
  bool all_null = true;
  for (int i = 0; i < argc; ++i) {
    all_null = all_null && IsNull(argv[i]);
    s += TextOf(argv[i]);
  }
  if (all_null) return sqlite3_result_null(ctx);
  Text(ctx, s);
}

// The operators /, \, Mod and ^ take a run of their operands, left to
// right (a / b / c is (a / b) / c): Null from the first Null on, as one
// inside the other would give.

void FnDiv(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2) return TooFewOperands(ctx);
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  double r = Number(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (IsNull(argv[i])) return sqlite3_result_null(ctx);
    const double b = Number(argv[i]);
    if (b == 0) return Fail(ctx, std::string(jet::kDivisionByZero));
    r /= b;
  }
  sqlite3_result_double(ctx, r);
}

// Whole numbers added, taken or multiplied (Name: "+", "-", "*") where the
// result could leave 64 bits: exact, or a failure beyond them (SQLite would
// go on in reals). A number that is no whole number (a file's column may
// hold one) is worked out in reals, as SQLite would.
void FnWholeArith(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const char op = Name(ctx)[0];
  if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER ||
      sqlite3_value_numeric_type(argv[1]) != SQLITE_INTEGER) {
    const double a = Number(argv[0]), b = Number(argv[1]);
    return sqlite3_result_double(ctx, op == '+' ? a + b : op == '-' ? a - b : a * b);
  }
  const int64_t a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
  int64_t r = 0;
  const bool beyond = op == '+'   ? __builtin_add_overflow(a, b, &r)
                      : op == '-' ? __builtin_sub_overflow(a, b, &r)
                                  : __builtin_mul_overflow(a, b, &r);
  if (beyond) return Fail(ctx, jet::WholeOverflow(Name(ctx)));
  sqlite3_result_int64(ctx, r);
}

// A run of whole arithmetic, left to right: the first number, then each
// operator ("+", "-" or "*", as a text) and the number it takes, each step
// as FnWholeArith works one out; Null from the first Null on.
void FnWholeRun(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  bool whole = sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER;
  int64_t w = whole ? sqlite3_value_int64(argv[0]) : 0;
  double r = whole ? 0 : Number(argv[0]);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (IsNull(argv[i + 1])) return sqlite3_result_null(ctx);
    const std::string_view op = TextOf(argv[i]);
    const char o = op.empty() ? '+' : op[0];
    if (whole && sqlite3_value_numeric_type(argv[i + 1]) == SQLITE_INTEGER) {
      const int64_t b = sqlite3_value_int64(argv[i + 1]);
      const bool beyond = o == '+'   ? __builtin_add_overflow(w, b, &w)
                          : o == '-' ? __builtin_sub_overflow(w, b, &w)
                                     : __builtin_mul_overflow(w, b, &w);
      if (beyond) return Fail(ctx, jet::WholeOverflow(std::string(1, o)));
      continue;
    }
    if (whole) r = static_cast<double>(w), whole = false;
    const double b = Number(argv[i + 1]);
    r = o == '+' ? r + b : o == '-' ? r - b : r * b;
  }
  if (whole) return sqlite3_result_int64(ctx, w);
  sqlite3_result_double(ctx, r);
}

// `\` and Mod: both sides rounded to whole numbers first.
void FnIntDivMod(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2) return TooFewOperands(ctx);
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  const bool mod = std::string_view(Name(ctx)) == "Mod";
  std::optional<int64_t> a = Whole(Number(argv[0]));
  for (int i = 1; i < argc; ++i) {
    if (IsNull(argv[i])) return sqlite3_result_null(ctx);
    const std::optional<int64_t> b = Whole(Number(argv[i]));
    if (!a || !b)
      return Fail(ctx, std::string("overflow: ") + Name(ctx) + " di un numero troppo grande");
    if (*b == 0) return Fail(ctx, std::string(jet::kDivisionByZero));
    if (*a == std::numeric_limits<int64_t>::min() && *b == -1) {
      return Fail(ctx, std::string("overflow: ") + Name(ctx) + " di un numero troppo grande");
    }
    a = mod ? *a % *b : *a / *b;
  }
  sqlite3_result_int64(ctx, *a);
}

void FnPow(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2) return TooFewOperands(ctx);
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  double r = Number(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (IsNull(argv[i])) return sqlite3_result_null(ctx);
    r = std::pow(r, Number(argv[i]));
    if (std::isnan(r))
      return Fail(ctx, "argomento non valido: ^ di un numero negativo con esponente non intero");
    if (std::isinf(r)) return Fail(ctx, "overflow: ^ dà un numero troppo grande");
  }
  sqlite3_result_double(ctx, r);
}

void FnLeftRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::optional<int64_t> n = Whole(Number(argv[1]));
  if (!n || *n < 0) {
    return Fail(ctx,
                std::string("argomento non valido: ") + Name(ctx) + "( con una lunghezza negativa");
  }
  const std::string_view s = TextOf(argv[0]);
  const size_t k = static_cast<size_t>(*n);
  Text(ctx, std::string_view(Name(ctx)) == "Left" ? Utf8Left(s, k) : Utf8Right(s, k));
}

void FnMid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::optional<int64_t> start = Whole(Number(argv[1]));
  const std::optional<int64_t> length =
      argc == 3 ? Whole(Number(argv[2])) : std::optional<int64_t>(0);
  if (!start || *start < 1 || !length || *length < 0) {
    return Fail(ctx, "argomento non valido: Mid( con un inizio sotto 1 o una lunghezza negativa");
  }
  const std::string_view s = TextOf(argv[0]);
  const size_t chars = Utf8Length(s);
  const size_t from = static_cast<size_t>(*start) - 1;
  if (from >= chars) return Text(ctx, "");
  std::string tail = Utf8Right(s, chars - from);
  Text(ctx, argc == 3 ? Utf8Left(tail, static_cast<size_t>(*length)) : tail);
}

// The byte offset of character `chars` of `s`.
size_t ByteOf(std::string_view s, size_t chars) { return Utf8Left(s, chars).size(); }

void FnInStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0]) || IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
  const std::optional<int64_t> start = Whole(Number(argv[0]));
  if (!start || *start < 1)
    return Fail(ctx, "argomento non valido: InStr( da una posizione sotto 1");
  const bool binary = !IsNull(argv[3]) && Number(argv[3]) == 0;
  const std::string s1 = binary ? std::string(TextOf(argv[1])) : FoldText(TextOf(argv[1]));
  const std::string s2 = binary ? std::string(TextOf(argv[2])) : FoldText(TextOf(argv[2]));
  const size_t length = Utf8Length(s1);
  if (static_cast<uint64_t>(*start) > length) return sqlite3_result_int(ctx, 0);
  if (s2.empty()) return sqlite3_result_int64(ctx, *start);
  const size_t at = s1.find(s2, ByteOf(s1, static_cast<size_t>(*start) - 1));
  if (at == std::string::npos) return sqlite3_result_int(ctx, 0);
  sqlite3_result_int64(ctx,
                       static_cast<int64_t>(Utf8Length(std::string_view(s1).substr(0, at))) + 1);
}

void FnVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return NullUsed(ctx);
  const double v = Val(TextOf(argv[0]));
  if (std::isinf(v)) return Fail(ctx, std::string(jet::kValOltreIlDouble));
  sqlite3_result_double(ctx, v);
}

void FnStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  const int64_t v = sqlite3_value_int64(argv[0]);
  Text(ctx, (v >= 0 ? " " : "") + std::to_string(v));
}

void FnIntFix(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER)
    return sqlite3_result_value(ctx, argv[0]);
  const double v = Number(argv[0]);
  sqlite3_result_double(ctx, std::string_view(Name(ctx)) == "Int" ? std::floor(v) : std::trunc(v));
}

void FnNow(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_double(ctx, std::round(Now().value * kSecondsPerDay) / kSecondsPerDay);
}

void FnToday(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_double(ctx, Today().value);
}

void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[1])) return sqlite3_result_null(ctx);
  const std::optional<Date> d = DateOf(ctx, argv[1]);
  if (!d) return;
  const CivilDateTime c = ToCivil(*d);
  const std::string_view part = TextOf(argv[0]);
  const int v = part == "yyyy" ? c.year
                : part == "m"  ? c.month
                : part == "d"  ? c.day
                : part == "h"  ? c.hour
                : part == "n"  ? c.minute
                               : c.second;
  sqlite3_result_int(ctx, v);
}

void FnWeekday(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  const std::optional<Date> d = DateOf(ctx, argv[0]);
  const std::optional<int> first = d ? FirstDayOf(ctx, argv[1]) : std::nullopt;
  if (!first) return;
  sqlite3_result_int(ctx, (Weekday(*d) - *first + 7) % 7 + 1);
}

int DaysInMonth(int year, int month) {
  return static_cast<int>(DateSerial(year, month + 1, 1).value - DateSerial(year, month, 1).value);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
  const std::string interval = FoldText(TextOf(argv[0]));
  const std::optional<int64_t> n = Whole(Number(argv[1]));
  if (!n || *n > 4000000 || *n < -4000000)
    return Fail(ctx, "overflow: DateAdd( di un numero troppo grande");
  const std::optional<Date> date = DateOf(ctx, argv[2]);
  if (!date) return;
  const Date d = *date;
  int64_t months = 0;
  if (interval == "yyyy") months = *n * 12;
  if (interval == "q") months = *n * 3;
  if (interval == "m") months = *n;
  double result;
  if (interval == "yyyy" || interval == "q" || interval == "m") {
    CivilDateTime c = ToCivil(d);
    const int64_t total = int64_t{c.year} * 12 + (c.month - 1) + months;
    c.year = static_cast<int>(total >= 0 ? total / 12 : -((11 - total) / 12));
    c.month = static_cast<int>(total - int64_t{c.year} * 12) + 1;
    if (c.year < 100 || c.year > 9999) return Fail(ctx, "overflow: DateAdd( esce dal calendario");
    c.day = std::min(c.day, DaysInMonth(c.year, c.month));
    result = DateTimeSerial(c).value;
  } else {
    const int64_t step = interval == "h"    ? 3600
                         : interval == "n"  ? 60
                         : interval == "s"  ? 1
                         : interval == "ww" ? 7 * 86400
                                            : 86400;
    const double moment = Moment(d.value);
    const double seconds = moment * kSecondsPerDay;
    const double whole = std::nearbyint(seconds);
    if (std::fabs(seconds - whole) < 1e-3) {
      // A moment on a whole second gives one, held as Jet holds it (its
      // day and its time of day), equal to the same moment written.
      const int64_t s = static_cast<int64_t>(whole) + *n * step;
      const int64_t day = FloorDiv(s, 86400);
      result = DateAndTime(Date(static_cast<double>(day)),
                           Date(static_cast<double>(s - day * 86400) / kSecondsPerDay))
                   .value;
    } else {
      result = DayNumber(moment + static_cast<double>(*n * step) / kSecondsPerDay);
    }
  }
  if (!InCalendarRange(Date(result))) return Fail(ctx, "overflow: DateAdd( esce dal calendario");
  sqlite3_result_double(ctx, result);
}

void FnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
  const std::string interval = FoldText(TextOf(argv[0]));
  const std::optional<Date> date_a = DateOf(ctx, argv[1]);
  const std::optional<Date> date_b = date_a ? DateOf(ctx, argv[2]) : std::nullopt;
  const std::optional<int> first_day = date_b ? FirstDayOf(ctx, argv[3]) : std::nullopt;
  if (!first_day) return;
  const int64_t first = *first_day;
  const double a = date_a->value, b = date_b->value;
  const CivilDateTime ca = ToCivil(Date(a)), cb = ToCivil(Date(b));
  const int64_t da = static_cast<int64_t>(DatePart(Date(a)).value);
  const int64_t db = static_cast<int64_t>(DatePart(Date(b)).value);
  // Hours, minutes and seconds are counted on the line of time.
  const int64_t sa = static_cast<int64_t>(std::llround(Moment(a) * kSecondsPerDay));
  const int64_t sb = static_cast<int64_t>(std::llround(Moment(b) * kSecondsPerDay));
  int64_t r;
  if (interval == "yyyy") {
    r = cb.year - ca.year;
  } else if (interval == "q") {
    r = (int64_t{cb.year} * 4 + (cb.month - 1) / 3) - (int64_t{ca.year} * 4 + (ca.month - 1) / 3);
  } else if (interval == "m") {
    r = (int64_t{cb.year} * 12 + cb.month) - (int64_t{ca.year} * 12 + ca.month);
  } else if (interval == "w") {
    r = (db - da) / 7;
  } else if (interval == "ww") {
    r = FloorDiv(db - first, 7) - FloorDiv(da - first, 7);
  } else if (interval == "h") {
    r = FloorDiv(sb, 3600) - FloorDiv(sa, 3600);
  } else if (interval == "n") {
    r = FloorDiv(sb, 60) - FloorDiv(sa, 60);
  } else if (interval == "s") {
    r = sb - sa;
  } else {
    r = db - da;
  }
  sqlite3_result_int64(ctx, r);
}

void FnDateValue(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  const std::optional<Date> d = DateOf(ctx, argv[0]);
  if (d) sqlite3_result_double(ctx, DatePart(*d).value);
}

void FnDateSerial(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::optional<int64_t> y = Whole(Number(argv[0]));
  const std::optional<int64_t> m = Whole(Number(argv[1]));
  const std::optional<int64_t> d = Whole(Number(argv[2]));
  constexpr int64_t kFar = 1000000;
  if (!y || !m || !d || *y < 0 || *y > 9999 || std::llabs(*m) > kFar ||
      std::llabs(*d) > kFar * 30) {
    return Fail(ctx, "overflow: DateSerial( fuori dal calendario");
  }
  const Date r = DateSerial(static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d));
  if (!InCalendarRange(r)) return Fail(ctx, "overflow: DateSerial( fuori dal calendario");
  sqlite3_result_double(ctx, r.value);
}

// CInt and CLng: halves to even, within Jet's Integer and Long.
void FnWhole(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return NullUsed(ctx);
  const bool small = std::string_view(Name(ctx)) == "CInt";
  const double low = small ? -32768.0 : -2147483648.0;
  const double high = small ? 32767.0 : 2147483647.0;
  const double v = Number(argv[0]);
  const double r = RoundHalfEven(v);
  // The cause as the server gives it too.
  if (!(r >= low && r <= high)) {
    return Fail(ctx, std::string("overflow: ") + Name(ctx) + "( è fuori dall'intervallo " +
                         (small ? "da -32768 a 32767" : "da -2147483648 a 2147483647"));
  }
  sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

void FnCDbl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return NullUsed(ctx);
  sqlite3_result_double(ctx, Number(argv[0]));
}

void FnCCur(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return NullUsed(ctx);
  const std::optional<Currency> c = Currency::FromDoubleChecked(Number(argv[0]));
  if (!c) return Fail(ctx, "overflow: CCur( è fuori dall'intervallo della valuta");
  sqlite3_result_double(ctx, c->ToDouble());
}

void FnCStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return NullUsed(ctx);
  Text(ctx, std::string(TextOf(argv[0])));
}

void FnRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const double v = Number(argv[0]);
  if (argc == 1) return sqlite3_result_double(ctx, RoundHalfEven(v));
  const std::optional<int64_t> n = Whole(Number(argv[1]));
  if (!n || *n < 0) return Fail(ctx, "argomento non valido: Round( con decimali negativi");
  sqlite3_result_double(ctx, *n > 15 ? v : RoundHalfEven(v, static_cast<int>(*n)));
}

void FnFormat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  std::string error;
  const std::optional<jet::FormatPattern> p = jet::ReadFormat(TextOf(argv[1]), &error);
  if (!p) return Fail(ctx, "Format(: " + error);
  if (p->date) {
    const std::optional<Date> d = DateOf(ctx, argv[0]);
    if (d) Text(ctx, jet::FormatDate(*p, *d));
    return;
  }
  const std::optional<int64_t> n = Whole(Number(argv[0]));
  if (!n) return Fail(ctx, "overflow: Format( di un numero troppo grande");
  Text(ctx, jet::FormatWhole(*p, *n));
}

// CAST(x AS type) of a number to a whole type (its size in bits, and the
// type as written): the whole part, as SQLite cuts it, within the type's
// range as the server has it.
void FnCastWhole(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  const int bits = sqlite3_value_int(argv[1]);
  if (bits != 16 && bits != 32 && bits != 64) {
    return Fail(ctx, "argomento non valido: CAST( a un tipo intero di " + std::to_string(bits) +
                         " bit (si scrive per 16, 32 o 64 bit)");
  }
  const jet::WholeType whole{bits};
  const double low = static_cast<double>(whole.Low());
  if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER) {
    const int64_t v = sqlite3_value_int64(argv[0]);
    if (v < whole.Low() || v > whole.High()) {
      return Fail(ctx, jet::CastOverflow(TextOf(argv[2]), whole));
    }
    return sqlite3_result_int64(ctx, v);
  }
  const double v = std::trunc(Number(argv[0]));
  // -low is one past the range's last whole number, a double exactly.
  if (!(v >= low && v < -low)) return Fail(ctx, jet::CastOverflow(TextOf(argv[2]), whole));
  sqlite3_result_int64(ctx, static_cast<int64_t>(v));
}

// Sum and Avg of whole numbers or of money, exact: whole numbers as they
// are, money in ten-thousandths, in 128 bits, so that a window that takes
// rows off again never overflows on the way; the range is looked at in the
// result. A number that is no whole number (a file's column may hold one)
// is summed apart, as a real, as SQLite sums it.
struct Somma {
  __int128 whole = 0;
  double real = 0;
  int64_t reals = 0;
  int64_t count = 0;
};

// SQLite's aggregate context is aligned to 8 bytes only, short of the 16 a
// 128-bit whole wants: the sum is copied out of it and back as bytes. Its
// first allocation is zeroed, which reads as an empty sum.
constexpr int kBytesOfSomma = static_cast<int>(sizeof(Somma));
Somma ReadSomma(const void* context) {
  Somma s;
  std::memcpy(&s, context, sizeof s);
  return s;
}

bool Money(sqlite3_context* ctx) { return std::string_view(Name(ctx)).ends_with("money"); }
bool Averaged(sqlite3_context* ctx) { return std::string_view(Name(ctx)).starts_with("jet_avg"); }

void Add(sqlite3_context* ctx, sqlite3_value* v, int sign) {
  if (IsNull(v)) return;
  void* context = sqlite3_aggregate_context(ctx, kBytesOfSomma);
  if (context == nullptr) return sqlite3_result_error_nomem(ctx);
  Somma s = ReadSomma(context);
  s.count += sign;
  const bool money = Money(ctx);
  if (sqlite3_value_numeric_type(v) == SQLITE_INTEGER) {
    s.whole +=
        static_cast<__int128>(sqlite3_value_int64(v)) * (money ? Currency::kScale : 1) * sign;
  } else if (const double d = Number(v); money) {
    const std::optional<Currency> c = Currency::FromDoubleChecked(d);
    if (!c) return Fail(ctx, jet::SumOverflow(Averaged(ctx) ? "Avg" : "Sum", true));
    s.whole += static_cast<__int128>(c->raw()) * sign;
  } else if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    s.whole += static_cast<__int128>(static_cast<int64_t>(d)) * sign;
  } else {
    s.real += d * sign;
    s.reals += sign;
  }
  std::memcpy(context, &s, sizeof s);
}

void Step(sqlite3_context* ctx, int, sqlite3_value** argv) { Add(ctx, argv[0], 1); }
void Inverse(sqlite3_context* ctx, int, sqlite3_value** argv) { Add(ctx, argv[0], -1); }

// The sum or the average so far (Name: jet_sum_whole, jet_avg_whole,
// jet_sum_money, jet_avg_money).
void Result(sqlite3_context* ctx) {
  const void* context = sqlite3_aggregate_context(ctx, 0);
  if (context == nullptr) return sqlite3_result_null(ctx);
  const Somma read = ReadSomma(context);
  const Somma* s = &read;
  if (s->count == 0) return sqlite3_result_null(ctx);
  const bool money = Money(ctx);
  const bool average = Averaged(ctx);
  const char* shown = average ? "Avg" : "Sum";
  if (!money && s->reals != 0) {
    const double total = static_cast<double>(s->whole) + s->real;
    return sqlite3_result_double(ctx, average ? total / static_cast<double>(s->count) : total);
  }
  // Money's ends stand for amounts beyond them (Currency::Sum).
  const __int128 low = money ? __int128{Currency::kMinRaw} + 1 : __int128{INT64_MIN};
  const __int128 high = money ? __int128{Currency::kMaxRaw} - 1 : __int128{INT64_MAX};
  if (s->whole < low || s->whole > high) return Fail(ctx, jet::SumOverflow(shown, money));
  const int64_t total = static_cast<int64_t>(s->whole);
  if (!money) {
    if (!average) return sqlite3_result_int64(ctx, total);
    return sqlite3_result_double(ctx, static_cast<double>(total) / static_cast<double>(s->count));
  }
  int64_t raw = total;
  if (average) {
    // Cut toward zero, then one more away from zero past a half, or at a
    // half when the quotient is odd.
    raw = total / s->count;
    const int64_t rest = total % s->count;
    const __int128 twice = static_cast<__int128>(rest < 0 ? -rest : rest) * 2;
    if (twice > s->count || (twice == s->count && raw % 2 != 0)) raw += total < 0 ? -1 : 1;
  }
  sqlite3_result_double(ctx, static_cast<double>(raw) / static_cast<double>(Currency::kScale));
}

// A query used as a value gives at most one row: its value, Null where it
// gives none, and a failure where it gives a second, as Jet's and the
// server's (which SQLite would answer with the first row's value).
struct UnaRiga {
  sqlite3_value* value = nullptr;
  bool seen = false;
};

void OneStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* r = static_cast<UnaRiga*>(sqlite3_aggregate_context(ctx, sizeof(UnaRiga)));
  if (r == nullptr) return sqlite3_result_error_nomem(ctx);
  if (r->seen) return Fail(ctx, std::string(jet::kSubqueryRows));
  r->seen = true;
  r->value = sqlite3_value_dup(argv[0]);
  if (r->value == nullptr) sqlite3_result_error_nomem(ctx);
}

void OneFinal(sqlite3_context* ctx) {
  auto* r = static_cast<UnaRiga*>(sqlite3_aggregate_context(ctx, 0));
  if (r == nullptr || r->value == nullptr) return sqlite3_result_null(ctx);
  sqlite3_result_value(ctx, r->value);
  sqlite3_value_free(r->value);
  r->value = nullptr;
}

}  // namespace

void RegisterJetSelectionFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    const char* shown;  // the name of Jet's function, for the causes
    bool deterministic = true;
  };
  static constexpr Fn kFns[] = {
      {"jet_fold", 1, FnFold, "LCase"},
      {"jet_lcase", 1, FnFold, "LCase"},
      {"jet_ucase", 1, FnUpper, "UCase"},
      {"jet_like", 2, FnLike, "Like"},
      {"jet_concat", -1, FnConcat, "&"},
      {"jet_add", 2, FnWholeArith, "+"},
      {"jet_sub", 2, FnWholeArith, "-"},
      {"jet_mul", 2, FnWholeArith, "*"},
      {"jet_whole_run", -1, FnWholeRun, "+"},
      {"jet_div", -1, FnDiv, "/"},
      {"jet_intdiv", -1, FnIntDivMod, "\\"},
      {"jet_mod", -1, FnIntDivMod, "Mod"},
      {"jet_pow", -1, FnPow, "^"},
      {"jet_left", 2, FnLeftRight, "Left"},
      {"jet_right", 2, FnLeftRight, "Right"},
      {"jet_mid", 2, FnMid, "Mid"},
      {"jet_mid", 3, FnMid, "Mid"},
      {"jet_instr", 4, FnInStr, "InStr"},
      {"jet_val", 1, FnVal, "Val"},
      {"jet_str", 1, FnStr, "Str"},
      {"jet_int", 1, FnIntFix, "Int"},
      {"jet_fix", 1, FnIntFix, "Fix"},
      {"jet_now", 0, FnNow, "Now", false},
      {"jet_today", 0, FnToday, "Date", false},
      {"jet_datepart", 2, FnDatePart, "Year"},
      {"jet_weekday", 2, FnWeekday, "Weekday"},
      {"jet_dateadd", 3, FnDateAdd, "DateAdd"},
      {"jet_datediff", 4, FnDateDiff, "DateDiff"},
      {"jet_datevalue", 1, FnDateValue, "DateValue"},
      {"jet_dateserial", 3, FnDateSerial, "DateSerial"},
      {"jet_cint", 1, FnWhole, "CInt"},
      {"jet_clng", 1, FnWhole, "CLng"},
      {"jet_cdbl", 1, FnCDbl, "CDbl"},
      {"jet_cbool", 1, FnCDbl, "CBool"},
      {"jet_ccur", 1, FnCCur, "CCur"},
      {"jet_cstr", 1, FnCStr, "CStr"},
      {"jet_round", 1, FnRound, "Round"},
      {"jet_round", 2, FnRound, "Round"},
      {"jet_format", 2, FnFormat, "Format"},
      {"jet_cast_whole", 3, FnCastWhole, "CAST"},
  };
  for (const Fn& f : kFns) {
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function_v2(db, f.name, f.args, flags, const_cast<char*>(f.shown), f.fn, nullptr,
                               nullptr, nullptr);
  }
  sqlite3_create_function_v2(db, "jet_one_row", 1, SQLITE_UTF8, nullptr, nullptr, OneStep, OneFinal,
                             nullptr);
  // The aggregates, which may take a window too; each is given its own
  // name, which says what it sums and gives.
  for (const char* name : {"jet_sum_whole", "jet_avg_whole", "jet_sum_money", "jet_avg_money"}) {
    sqlite3_create_window_function(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   const_cast<char*>(name), Step, Result, Result, Inverse, nullptr);
  }
}

}  // namespace narvos::db::internal

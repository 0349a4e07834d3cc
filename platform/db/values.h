// Value types shared by every layer: fixed-point money, Jet-style day-number
// dates, half-even rounding, VB-style leading-number reading and the one
// case-folding rule of the system (ASCII letters only, as SQLite's NOCASE).
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace narvos {

// Rounds to the nearest integer; halves go to the even neighbour (VB's CInt/CLng
// rule). A result of zero keeps the sign of `value` (-0.5 gives -0).
double RoundHalfEven(double value);
// Rounds to `decimals` places, halves to even, working on the decimal digits a
// human reads (0.125 -> 0.12, 0.135 -> 0.14) rather than on the binary value.
double RoundHalfEven(double value, int decimals);
// `value` rounded half to even as a 64-bit whole number; beyond the range it
// saturates at the nearer end, and NaN gives 0 (never an undefined conversion).
int64_t RoundHalfEvenInt64(double value);
// A double in single precision, as a SINGLE column holds it; beyond the
// single range it saturates at the largest single of its sign (NaN stays).
inline float ToSingle(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// 64-bit fixed-point money with four decimal places, as Jet/SQL Server store it.
class Currency {
 public:
  static constexpr int64_t kScale = 10000;
  static constexpr int64_t kMaxRaw = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kMinRaw = std::numeric_limits<int64_t>::min();
  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  // Converts with halves to even at the fourth decimal (CCur).
  static Currency FromDouble(double value);
  // Whole units; beyond the range of money the result saturates.
  static constexpr Currency FromInt(int64_t units) {
    if (units > kMaxRaw / kScale) return FromRaw(kMaxRaw);
    if (units < kMinRaw / kScale) return FromRaw(kMinRaw);
    return FromRaw(units * kScale);
  }
  // Parses "12.3456", "-0,5", "1.234,56" is not accepted; both '.' and ',' are taken
  // as the decimal mark. Empty or malformed text gives nullopt.
  static std::optional<Currency> Parse(std::string_view text);

  constexpr int64_t raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / kScale; }
  // "12.5", "-0.0001", "3" : shortest form with '.' as decimal mark.
  std::string ToString() const;

  // Sums and differences saturate at the ends of the range instead of
  // wrapping round.
  constexpr Currency operator+(Currency o) const {
    int64_t r = 0;
    if (__builtin_add_overflow(raw_, o.raw_, &r)) return FromRaw(o.raw_ > 0 ? kMaxRaw : kMinRaw);
    return FromRaw(r);
  }
  constexpr Currency operator-(Currency o) const {
    int64_t r = 0;
    if (__builtin_sub_overflow(raw_, o.raw_, &r)) return FromRaw(o.raw_ < 0 ? kMaxRaw : kMinRaw);
    return FromRaw(r);
  }
  constexpr Currency operator-() const { return FromRaw(raw_ == kMinRaw ? kMaxRaw : -raw_); }
  Currency& operator+=(Currency o) { return *this = *this + o; }
  Currency& operator-=(Currency o) { return *this = *this - o; }
  // Multiplication and division go through double and round half-even to four
  // decimals, as VB does when a Currency meets a Double.
  Currency operator*(double factor) const { return FromDouble(ToDouble() * factor); }
  Currency operator/(double divisor) const { return FromDouble(ToDouble() / divisor); }

  // Where VB raises an overflow the saturating forms above hold the value
  // at an end of the range; these say so instead. A value at an end of the
  // range stands for one that went beyond it (no amount reaches it), and
  // counts as beyond it here too.
  constexpr bool AtRangeEnd() const { return raw_ == kMaxRaw || raw_ == kMinRaw; }
  // `value` as money, or nothing when it is no number or lies beyond the range.
  static std::optional<Currency> FromDoubleChecked(double value);
  // a + b, or nothing when either or the sum lies beyond the range.
  static constexpr std::optional<Currency> Sum(Currency a, Currency b) {
    int64_t r = 0;
    if (a.AtRangeEnd() || b.AtRangeEnd() || __builtin_add_overflow(a.raw_, b.raw_, &r)) {
      return std::nullopt;
    }
    const Currency c = FromRaw(r);
    if (c.AtRangeEnd()) return std::nullopt;
    return c;
  }
  // `units` times a price, or nothing beyond the range.
  static constexpr std::optional<Currency> Times(Currency price, int64_t units) {
    int64_t r = 0;
    if (price.AtRangeEnd() || __builtin_mul_overflow(price.raw_, units, &r)) return std::nullopt;
    const Currency c = FromRaw(r);
    if (c.AtRangeEnd()) return std::nullopt;
    return c;
  }
  constexpr auto operator<=>(const Currency&) const = default;

 private:
  int64_t raw_ = 0;
};

// A date, time of day or duration as a day number counted from 30 December
// 1899 (day 0), the fraction being the time of day (86400 seconds a day).
struct Date {
  double value = 0.0;
  constexpr Date() = default;
  constexpr explicit Date(double v) : value(v) {}
  constexpr auto operator<=>(const Date&) const = default;
};

// The calendar's range of day numbers, as Jet and VB take dates: from
// 1 January 100 (-657434; a negative day number's fraction is its time of
// day) to the end of 31 December 9999 (2958465).
inline constexpr double kPrimoGiornoCalendario = -657434.0;
inline constexpr double kUltimoGiornoCalendario = 2958465.0;
constexpr bool InCalendarRange(Date d) {
  return d.value > kPrimoGiornoCalendario - 1.0 && d.value < kUltimoGiornoCalendario + 1.0;
}

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

constexpr double kSecondsPerDay = 86400.0;

// DateSerial/TimeSerial: months and days out of range roll over as in VB.
Date DateSerial(int year, int month, int day);
Date TimeSerial(int hour, int minute, int second);
Date DateTimeSerial(const CivilDateTime& c);
// The day number of a day (a whole day number) at a time of day (a
// fraction): Jet adds the time away from zero before 30 December 1899, so
// that 29 December 1899 at 06:00 is -1.25.
constexpr Date DateAndTime(Date day, Date time_of_day) {
  return Date(day.value < 0 ? day.value - time_of_day.value : day.value + time_of_day.value);
}
// Splits a day number into calendar date and time of day (seconds rounded to
// the nearest whole second). Negative day numbers follow Jet: the integer part
// is the date and the fraction, taken as positive, the time.
CivilDateTime ToCivil(Date d);
// The date part and the time part (DateValue/TimeValue of a stored value).
Date DatePart(Date d);
Date TimePart(Date d);
// Weekday 1 (Sunday) to 7 (Saturday), as VB's Weekday with the default first day.
int Weekday(Date d);
// Today and now from the system clock in local time.
Date Today();
Date Now();

// Formats: "dd/mm/yyyy", "hh:nn:ss", "dd/mm/yyyy hh:nn:ss" (Italian regional
// forms) and ISO "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss".
std::string FormatDateIt(Date d);
std::string FormatTime(Date d);
std::string FormatDateTimeIt(Date d);
std::string FormatDateIso(Date d);
std::string FormatDateTimeIso(Date d);
// Reads a date and/or time in the Italian forms (d/m/yy, d/m/yyyy, d.m.yyyy,
// d-m-yyyy, with an optional time h:m[:s] or h.m[.s]) or in ISO form. A time
// alone (h:m[:s], or h.m[.s] when the text is no date) gives a day number
// below 1. nullopt when the text is no date or time.
std::optional<Date> ParseDateTime(std::string_view text);
// Reads a date as the platform's date conversion reads one under Italian
// regional settings, and nothing else: day, month and year separated by
// "/", "-" or "." (5/1/2025, 05-01-25, 5.1.2025); the year first when it
// has four digits (2025/01/05, 2025-01-05); the month by its Italian name or
// its first three letters, in any letter case (5 gennaio 2025, 5-gen-2025).
// A year of two digits is 2000-2029 for 00-29 and 1930-1999 for 30-99; one
// of four digits lies between 100 and 9999. A time may follow after a blank
// (h:m[:s] or h.m[.s]; 'T' after a date written year first), and is kept in
// the fraction. nullopt for any other text: a day the month does not have
// (29/02/2025), a month past 12 (2025-13-01; 1/13/2025 is never read month
// first), a time alone, a word.
std::optional<Date> ParseDateRegional(std::string_view text);

// VB's Val: reads the leading number of a text (blanks, sign, digits, one '.',
// an exponent, "&H"/"&O" prefixes), ignoring blanks inside; 0 when none.
double Val(std::string_view text);

// The one case-folding rule: ASCII letters only.
constexpr char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string FoldCase(std::string_view s);
// The same rule the other way: ASCII letters upper-cased, every other byte
// kept (UCase of the texts the programs compare: settings, file names).
std::string UpperCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Three-way compare under the folding rule (for ordered containers).
int CompareNoCase(std::string_view a, std::string_view b);
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};
struct HashNoCase {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct EqualNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }
};
// Finds `needle` in `hay` under the folding rule (VB's InStr with text compare);
// npos when absent.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);

// Trims blanks (spaces and tabs) at both ends / the left / the right.
std::string_view Trim(std::string_view s);
std::string_view LTrim(std::string_view s);
std::string_view RTrim(std::string_view s);
// The text with every CR and LF replaced by a blank: one line of a log,
// however many lines a driver's message or a value from data holds.
std::string WithoutLineBreaks(std::string_view s);

// The composite-key separator of the engine's collections: U+00A6, as UTF-8.
inline constexpr std::string_view kKeySep = "\xC2\xA6";

// Appends the UTF-8 bytes of the character `c`.
void AppendUtf8(std::string& out, char32_t c);
// The character that begins at byte `i` of `s`, `i` moved past it; a byte
// that begins none stands for itself.
char32_t NextUtf8(std::string_view s, size_t& i);

// Counts UTF-8 characters; Left/Right/Mid work on characters, not bytes, so a
// text cut to a column's size never splits a character.
size_t Utf8Length(std::string_view s);
std::string Utf8Left(std::string_view s, size_t chars);
std::string Utf8Right(std::string_view s, size_t chars);

// A text used as a format with one text argument (a message from a language
// or settings file), never handed to printf: the first "%s" takes
// `argument`, "%%" is one "%", everything else shows as written (a second
// "%s", "%d", a lone "%").
std::string FormatWithText(std::string_view format, std::string_view argument);

}  // namespace narvos

#include "platform/db/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

namespace narvos {

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  double fl = std::floor(value);
  double diff = value - fl;
  double r;
  if (diff > 0.5) r = fl + 1.0;
  else if (diff < 0.5) r = fl;
  else r = (std::fmod(fl, 2.0) == 0.0) ? fl : fl + 1.0;
  return r == 0.0 ? std::copysign(0.0, value) : r;  // -0.5 gives -0, as rint does
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// value * 10^decimals rounded to a whole number as the value's shortest
// text rounds at `decimals` decimals, where that needs no text: nothing for
// a value near a half of its last decimal, beyond 10^15 once scaled, or no
// number. A value with at most `decimals` decimals is n / 10^decimals
// (correctly rounded) with |n| below 10^15: its shortest text has no more
// decimals, and n is the figure. Away from a half, the shortest text rounds
// as the value itself: the text is within half a unit in the last place of
// the value, and the product within half of its own, together far less than
// the margin.
std::optional<double> ScalataSenzaTesto(double value, int decimals) {
  if (decimals < 0 || decimals > 15) return std::nullopt;
  const double p = kPow10[decimals];
  const double scaled = value * p;
  if (!(std::fabs(scaled) < 1e15)) return std::nullopt;
  const double n = std::nearbyint(scaled);
  if (n / p == value) return n;
  const double fl = std::floor(scaled);
  const double diff = scaled - fl;  // exact below 2^52
  const double margin = 1e-9 + std::fabs(scaled) * 1e-13;
  if (diff < 0.5 - margin) return fl;
  if (diff > 0.5 + margin) return fl + 1.0;
  return std::nullopt;
}

}  // namespace

double RoundHalfEven(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  if (const std::optional<double> n = ScalataSenzaTesto(value, decimals)) {
    // A value that already has at most `decimals` decimals comes back as it is.
    const double r = *n / kPow10[decimals];
    if (r == value) return value;
    return r == 0.0 ? std::copysign(0.0, value) : r;
  }
  // Go through the shortest decimal text of the value so that 0.135 is seen as
  // the human-written 0.135 and not as 0.13499999.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (text.find('e') != std::string_view::npos || text.find('E') != std::string_view::npos) {
    double scale = std::pow(10.0, decimals);
    return RoundHalfEven(value * scale) / scale;
  }
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t dot = text.find('.');
  if (decimals >= 0 && decimals <= 15) {
    // The usual case, without texts: the kept digits as an integer n below
    // 10^15, and n / 10^decimals (both exact, the quotient correctly
    // rounded) is the very value reading the rounded text back gives.
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const size_t d = static_cast<size_t>(decimals);
    if (fraction.size() <= d) return value;
    if (whole.size() + d <= 15) {
      int64_t n = 0;
      for (char c : whole) n = n * 10 + (c - '0');
      for (size_t k = 0; k < d; ++k) n = n * 10 + (fraction[k] - '0');
      const std::string_view rest = fraction.substr(d);
      bool up = rest[0] > '5';
      if (rest[0] == '5') up = rest.find_first_not_of('0', 1) != std::string_view::npos || n % 2 == 1;
      if (up) ++n;
      const double r = static_cast<double>(n) / kPow10[decimals];
      return negative ? -r : r;
    }
  }
  std::string int_part(text.substr(0, dot));
  std::string frac_part = dot == std::string_view::npos ? "" : std::string(text.substr(dot + 1));
  if (static_cast<int>(frac_part.size()) <= decimals) return value;
  // digits = int_part + first `decimals` fraction digits, as an integer.
  std::string kept = int_part + frac_part.substr(0, static_cast<size_t>(decimals));
  std::string rest = frac_part.substr(static_cast<size_t>(decimals));
  bool round_up;
  if (rest[0] > '5') {
    round_up = true;
  } else if (rest[0] < '5') {
    round_up = false;
  } else {
    bool beyond = rest.find_first_not_of('0', 1) != std::string::npos;
    round_up = beyond || ((kept.back() - '0') % 2 == 1);
  }
  // Increment the digit string.
  if (round_up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0) {
      if (kept[static_cast<size_t>(i)] == '9') {
        kept[static_cast<size_t>(i)] = '0';
        --i;
      } else {
        ++kept[static_cast<size_t>(i)];
        break;
      }
    }
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  std::string out = kept.substr(0, kept.size() - static_cast<size_t>(decimals));
  if (out.empty()) out = "0";
  if (decimals > 0) out += "." + kept.substr(kept.size() - static_cast<size_t>(decimals));
  double r = std::strtod(out.c_str(), nullptr);
  return negative ? -r : r;
}

int64_t RoundHalfEvenInt64(double value) {
  if (std::isnan(value)) return 0;
  const double r = RoundHalfEven(value);
  // 2^63: the first double beyond the range; -2^63 is the range's own end.
  constexpr double kLimite = 9223372036854775808.0;
  if (r >= kLimite) return std::numeric_limits<int64_t>::max();
  if (r < -kLimite) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Money's raw amount straight from the scaled value where the four-decimal
// rounding needs no text, without the division and the rounding again that
// going through RoundHalfEven's double takes.
Currency Currency::FromDouble(double value) {
  if (const std::optional<double> raw = ScalataSenzaTesto(value, 4)) {
    return FromRaw(static_cast<int64_t>(*raw));
  }
  return FromRaw(RoundHalfEvenInt64(RoundHalfEven(value, 4) * kScale));
}

std::optional<Currency> Currency::FromDoubleChecked(double value) {
  if (const std::optional<double> raw = ScalataSenzaTesto(value, 4)) {
    return FromRaw(static_cast<int64_t>(*raw));
  }
  if (!std::isfinite(value)) return std::nullopt;
  const double raw = RoundHalfEven(value, 4) * kScale;
  // 2^63: the first double beyond the range either way.
  constexpr double kLimite = 9223372036854775808.0;
  if (!(raw > -kLimite && raw < kLimite)) return std::nullopt;
  const Currency c = FromRaw(RoundHalfEvenInt64(raw));
  if (c.AtRangeEnd()) return std::nullopt;
  return c;
}

std::optional<Currency> Currency::Parse(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The amount in ten-thousandths, unsigned: money reaches one more unit
  // below zero than above it. Past its range the text is refused, whatever
  // digit or rounding takes it there.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t whole = 0, frac = 0;
  int frac_digits = 0;
  bool seen_mark = false, any_digit = false;
  int extra_round = -1;  // fifth decimal digit, for half-even
  bool beyond = false;
  for (char c : text) {
    if (c == '.' || c == ',') {
      if (seen_mark) return std::nullopt;
      seen_mark = true;
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      if (!seen_mark) {
        if (whole > limit / kScale / 10) return std::nullopt;
        whole = whole * 10 + static_cast<uint64_t>(c - '0');
      } else if (frac_digits < 4) {
        frac = frac * 10 + static_cast<uint64_t>(c - '0');
        ++frac_digits;
      } else if (extra_round < 0) {
        extra_round = c - '0';
      } else if (c != '0') {
        beyond = true;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  while (frac_digits < 4) {
    frac *= 10;
    ++frac_digits;
  }
  // whole is below 2^64 / 10000 here: the product and the sum cannot wrap.
  if (whole > limit / kScale) return std::nullopt;
  uint64_t raw = whole * kScale + frac;
  if (extra_round > 5 || (extra_round == 5 && (beyond || raw % 2 == 1))) ++raw;
  if (raw > limit) return std::nullopt;
  if (!negative) return FromRaw(static_cast<int64_t>(raw));
  return FromRaw(raw == limit ? kMinRaw : -static_cast<int64_t>(raw));
}

std::string Currency::ToString() const {
  // Written from the right: the decimals without their trailing zeros,
  // the whole units, the sign.
  static_assert(kScale == 10000, "four decimals");
  const bool negative = raw_ < 0;
  const uint64_t a = negative ? static_cast<uint64_t>(-(raw_ + 1)) + 1 : static_cast<uint64_t>(raw_);
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = end;
  uint64_t frac = a % kScale;
  if (frac != 0) {
    int places = 4;
    while (frac % 10 == 0) frac /= 10, --places;
    for (; places > 0; --places, frac /= 10) *--p = static_cast<char>('0' + frac % 10);
    *--p = '.';
  }
  uint64_t whole = a / kScale;
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // 1899-12-30 in Unix days

}  // namespace

Date DateSerial(int year, int month, int day) {
  // Roll months over into years, then days over from the first of the month.
  int64_t y = year;
  int64_t m0 = static_cast<int64_t>(month) - 1;
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  int64_t m = ((m0 % 12) + 12) % 12 + 1;
  if (year >= 0 && year < 30) y += 2000;  // two-digit years as VB: 0-29 -> 2000s
  else if (year >= 30 && year < 100) y += 1900;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), 1) - kEpochOffset + (day - 1);
  return Date(static_cast<double>(days));
}

Date TimeSerial(int hour, int minute, int second) {
  double secs = hour * 3600.0 + minute * 60.0 + second;
  return Date(secs / kSecondsPerDay);
}

Date DateTimeSerial(const CivilDateTime& c) {
  return DateAndTime(DateSerial(c.year, c.month, c.day), TimeSerial(c.hour, c.minute, c.second));
}

namespace {

// Day numbers far beyond any calendar the programs show (about 270 000
// years either way) are held at that bound, so that no conversion to a
// whole number overflows.
constexpr double kGiorniMassimi = 1e8;

double GiornoLimitato(double v) {
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, -kGiorniMassimi, kGiorniMassimi);
}

}  // namespace

CivilDateTime ToCivil(Date d) {
  double v = GiornoLimitato(d.value);
  double whole = std::trunc(v);
  double frac = std::fabs(v - whole);
  int64_t secs = static_cast<int64_t>(std::llround(frac * kSecondsPerDay));
  int64_t days = static_cast<int64_t>(whole);
  if (secs >= 86400) {
    secs -= 86400;
    days += v < 0 ? -1 : 1;
  }
  CivilDateTime c;
  CivilFromDays(days + kEpochOffset, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>((secs / 60) % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

Date DatePart(Date d) { return Date(std::trunc(d.value)); }
Date TimePart(Date d) { return Date(std::fabs(d.value - std::trunc(d.value))); }

int Weekday(Date d) {
  int64_t days = static_cast<int64_t>(std::floor(std::trunc(GiornoLimitato(d.value))));
  // Day 0 (1899-12-30) was a Saturday (7).
  int64_t w = ((days % 7) + 7 + 6) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

Date Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTimeSerial({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec});
}

Date Today() { return DatePart(Now()); }

namespace {
std::string Fmt(const char* f, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}
}  // namespace

std::string FormatDateIt(Date d) {
  auto c = ToCivil(d);
  return Fmt("%02d/%02d/%04d", c.day, c.month, c.year);
}
std::string FormatTime(Date d) {
  auto c = ToCivil(d);
  return Fmt("%02d:%02d:%02d", c.hour, c.minute, c.second);
}
std::string FormatDateTimeIt(Date d) { return FormatDateIt(d) + " " + FormatTime(d); }
std::string FormatDateIso(Date d) {
  auto c = ToCivil(d);
  return Fmt("%04d-%02d-%02d", c.year, c.month, c.day);
}
std::string FormatDateTimeIso(Date d) { return FormatDateIso(d) + " " + FormatTime(d); }

namespace {

// Reads up to `max_digits` digits; false when none.
bool ReadInt(std::string_view& s, int& out, int max_digits = 9) {
  int n = 0, v = 0;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9' && n < max_digits) {
    v = v * 10 + (s[0] - '0');
    s.remove_prefix(1);
    ++n;
  }
  out = v;
  return n > 0;
}

bool DaysInRange(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  int max = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

std::optional<Date> ParseTimeOnly(std::string_view s) {
  s = Trim(s);
  int h, m, sec = 0;
  if (!ReadInt(s, h, 2) || s.empty() || (s[0] != ':' && s[0] != '.')) return std::nullopt;
  char sep = s[0];
  s.remove_prefix(1);
  if (!ReadInt(s, m, 2)) return std::nullopt;
  if (!s.empty() && s[0] == sep) {
    s.remove_prefix(1);
    if (!ReadInt(s, sec, 2)) return std::nullopt;
  }
  if (!Trim(s).empty() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return TimeSerial(h, m, sec);
}

// Reads a date (ISO or Italian form, `a` being its first number already read
// and `probe` what follows it) and an optional time after it.
std::optional<Date> ParseDateAndTime(std::string_view s, int a, std::string_view probe);

}  // namespace

std::optional<Date> ParseDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  std::string_view probe = s;
  int a;
  if (!ReadInt(probe, a)) return std::nullopt;
  if (!probe.empty() && probe[0] == ':') return ParseTimeOnly(s);
  auto date = ParseDateAndTime(s, a, probe);
  // "12.30" and "12.30.15" are no dates: with '.' as the time separator of the
  // Italian settings they are times.
  if (!date && s.find_first_not_of("0123456789.") == std::string_view::npos) return ParseTimeOnly(s);
  return date;
}

namespace {

std::optional<Date> ParseDateAndTime(std::string_view s, int a, std::string_view probe) {
  int y, m, d;
  std::string_view rest;
  if (!probe.empty() && probe[0] == '-' && (s.size() - probe.size()) == 4) {
    // ISO yyyy-mm-dd
    y = a;
    probe.remove_prefix(1);
    if (!ReadInt(probe, m, 2) || probe.empty() || probe[0] != '-') return std::nullopt;
    probe.remove_prefix(1);
    if (!ReadInt(probe, d, 2)) return std::nullopt;
    rest = probe;
    if (!rest.empty() && rest[0] == 'T') rest.remove_prefix(1);
  } else if (!probe.empty() && (probe[0] == '/' || probe[0] == '.' || probe[0] == '-')) {
    char sep = probe[0];
    d = a;
    probe.remove_prefix(1);
    if (!ReadInt(probe, m, 2) || probe.empty() || probe[0] != sep) return std::nullopt;
    probe.remove_prefix(1);
    size_t before = probe.size();
    if (!ReadInt(probe, y, 4)) return std::nullopt;
    size_t ydigits = before - probe.size();
    if (ydigits <= 2) y += y < 30 ? 2000 : 1900;
    rest = probe;
  } else {
    return std::nullopt;
  }
  if (!DaysInRange(y, m, d)) return std::nullopt;
  Date date = DateSerial(y, m, d);
  rest = Trim(rest);
  if (rest.empty()) return date;
  auto t = ParseTimeOnly(rest);
  if (!t) return std::nullopt;
  return DateAndTime(date, *t);
}

}  // namespace

namespace {

// Reads a run of digits and how many there were (0 when none; at most 9).
int ReadDigits(std::string_view& s, int& out) {
  int n = 0;
  out = 0;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9' && n < 9) {
    out = out * 10 + (s[0] - '0');
    s.remove_prefix(1);
    ++n;
  }
  return n;
}

// The month an Italian name or its first three letters name (any letter
// case), read off the front of `s`; 0 when there is none.
int ReadMonthName(std::string_view& s) {
  static constexpr std::string_view kMonths[] = {"gennaio",   "febbraio", "marzo",    "aprile",
                                                 "maggio",    "giugno",   "luglio",   "agosto",
                                                 "settembre", "ottobre",  "novembre", "dicembre"};
  size_t n = 0;
  while (n < s.size() && FoldChar(s[n]) >= 'a' && FoldChar(s[n]) <= 'z') ++n;
  const std::string word = FoldCase(s.substr(0, n));
  for (int m = 0; m < 12; ++m) {
    if (word == kMonths[m] || word == kMonths[m].substr(0, 3)) {
      s.remove_prefix(n);
      return m + 1;
    }
  }
  return 0;
}

// A year of two or four digits as the regional settings read it.
std::optional<int> RegionalYear(int value, int digits) {
  if (digits == 2) return value + (value < 30 ? 2000 : 1900);
  if (digits == 4 && value >= 100) return value;
  return std::nullopt;
}

}  // namespace

std::optional<Date> ParseDateRegional(std::string_view text) {
  std::string_view s = Trim(text);
  int first = 0;
  const int first_digits = ReadDigits(s, first);
  if (first_digits == 0 || s.empty()) return std::nullopt;
  const char sep = s[0];
  const bool blank = sep == ' ' || sep == '\t';
  if (!blank && sep != '/' && sep != '-' && sep != '.') return std::nullopt;
  // One separator, or a run of blanks.
  auto separator = [&]() {
    if (s.empty() || s[0] != sep) return false;
    if (blank) {
      s = LTrim(s);
    } else {
      s.remove_prefix(1);
    }
    return true;
  };
  separator();
  int y = 0, m = 0, d = 0;
  bool year_first = false;
  if (first_digits == 4) {
    // yyyy-mm-dd (or with '/' or '.')
    year_first = true;
    if (blank || !RegionalYear(first, 4)) return std::nullopt;
    y = first;
    const int md = ReadDigits(s, m);
    if (md < 1 || md > 2 || !separator()) return std::nullopt;
    const int dd = ReadDigits(s, d);
    if (dd < 1 || dd > 2) return std::nullopt;
  } else {
    if (first_digits > 2) return std::nullopt;
    d = first;
    int md = 0;
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (blank) return std::nullopt;
      md = ReadDigits(s, m);
      if (md > 2) return std::nullopt;
    } else {
      m = ReadMonthName(s);
      if (m == 0) return std::nullopt;
    }
    if (!separator()) return std::nullopt;
    int year = 0;
    const std::optional<int> read = RegionalYear(year, ReadDigits(s, year));
    if (!read) return std::nullopt;
    y = *read;
  }
  if (!DaysInRange(y, m, d)) return std::nullopt;
  const Date date = DateSerial(y, m, d);
  if (s.empty()) return date;
  // A time after a blank, or after 'T' in the ISO form.
  if (!(s[0] == ' ' || s[0] == '\t' || (year_first && s[0] == 'T'))) return std::nullopt;
  s.remove_prefix(1);
  const std::optional<Date> time = ParseTimeOnly(s);
  if (!time) return std::nullopt;
  return DateAndTime(date, *time);
}

double Val(std::string_view written) {
  // Blanks (space, tab, LF, CR) are stripped from the whole text first, as
  // VB does: inside the digits, the exponent and a &H number too
  // ("1e3 3" is 1e33, "& H F F" 255).
  constexpr std::string_view kBlanks = " \t\n\r";
  std::string stripped;
  if (written.find_first_of(kBlanks) != std::string_view::npos) {
    for (char c : written) {
      if (kBlanks.find(c) == std::string_view::npos) stripped += c;
    }
    written = stripped;
  }
  const std::string_view text = written;
  std::string digits;
  size_t i = 0;
  if (i + 1 < text.size() && text[i] == '&') {
    char k = FoldChar(text[i + 1]);
    int base = k == 'h' ? 16 : (k == 'o' ? 8 : 0);
    if (base) {
      i += 2;
      // Exact while it fits in 64 bits; past them only its size counts.
      uint64_t v = 0;
      double size = 0;
      bool wide = false, any = false;
      for (; i < text.size(); ++i) {
        char c = FoldChar(text[i]);
        int dv = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
        if (dv >= base) break;
        wide = wide || __builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
               __builtin_add_overflow(v, static_cast<uint64_t>(dv), &v);
        size = size * base + dv;
        any = true;
      }
      if (!any) return 0;
      // Hex/octal values of up to 16 bits are signed 16-bit, up to 32 signed
      // 32-bit; a longer one is the positive number it writes, so that one
      // past 64 bits is out of every range as its size says, never the bits
      // left after wrapping round.
      if (wide) return size;
      if (v <= 0xFFFF && v > 0x7FFF) return static_cast<double>(static_cast<int64_t>(v) - 0x10000);
      if (v <= 0xFFFFFFFFULL && v > 0x7FFFFFFF) {
        return static_cast<double>(static_cast<int64_t>(v) - 0x100000000LL);
      }
      return static_cast<double>(v);
    }
  }
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) digits += text[i++];
  bool dot = false, any = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
    } else if (c == '.' && !dot) {
      digits += c;
      dot = true;
    } else {
      break;
    }
  }
  if (any && i < text.size() && (FoldChar(text[i]) == 'e' || FoldChar(text[i]) == 'd')) {
    std::string exp = "e";
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) exp += text[j++];
    bool exp_digit = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      exp += text[j++];
      exp_digit = true;
    }
    if (exp_digit) digits += exp;
  }
  if (!any) return 0;
  return std::strtod(digits.c_str(), nullptr);
}

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldChar(c);
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(FoldChar(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

size_t HashNoCase::operator()(std::string_view s) const {
  // FNV-1a over folded bytes.
  uint64_t h = 1469598103934665603ULL;
  for (char c : s) {
    h ^= static_cast<unsigned char>(FoldChar(c));
    h *= 1099511628211ULL;
  }
  return static_cast<size_t>(h);
}

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string_view LTrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}
std::string_view RTrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  return s.substr(0, n);
}
std::string_view Trim(std::string_view s) { return RTrim(LTrim(s)); }

std::string WithoutLineBreaks(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t NextUtf8(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80            ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 1;
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      n = 1;
      cp = c;
      break;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += n;
  return cp;
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Utf8Left(std::string_view s, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == chars) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

std::string Utf8Right(std::string_view s, size_t chars) {
  size_t len = Utf8Length(s);
  if (chars >= len) return std::string(s);
  size_t skip = len - chars, count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == skip) return std::string(s.substr(i));
      ++count;
    }
  }
  return {};
}

std::string FormatWithText(std::string_view format, std::string_view argument) {
  std::string out;
  out.reserve(format.size() + argument.size());
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] == '%' && next == '%') {
      out += '%';
      ++i;
    } else if (format[i] == '%' && next == 's' && !used) {
      out += argument;
      used = true;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace narvos

/*
 * Table-driven GoogleTest cases check the value helpers declared in the header: half-even
 * rounding, saturating money arithmetic and parsing, day-number dates and their parsers, Val, and
 * the ASCII-only text helpers. Each group builds a constant array of inputs and expected results,
 * loops over it under SCOPED_TRACE so that a failure names its input, and compares with the
 * function's output. Two randomised tests with fixed seeds (the same values on every run) compare
 * RoundHalfEven and Currency::FromDouble with reference routines that round the shortest decimal
 * text digit by digit. Some cases also go through db::Value and expect its whole-number reading to
 * agree with RoundHalfEvenInt64.
 */
#include "platform/db/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"

namespace narvos {
namespace {

// --- Rounding ----------------------------------------------------------------

struct RoundCase {
  double in;
  double want;
};

// Whole numbers from any double: rounded half to even, saturated beyond
// 64 bits, NaN as 0; the same for the data layer's whole-number reading and
// for money.
TEST(RoundHalfEven, WholeNumbersSaturateInsteadOfOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Caso {
    double in;
    int64_t want;
  };
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63 (doubles in that range are
  // 1024 apart), so it must come back exactly; -2^63 is itself a double and gives the minimum
  // without saturating.
  const Caso kCasi[] = {
      {2.5, 2},          {-2.5, -2},
      {3.5, 4},          {1e30, kMax},
      {-1e30, kMin},     {kInf, kMax},
      {-kInf, kMin},     {std::numeric_limits<double>::quiet_NaN(), 0},
      {9223372036854774784.0, 9223372036854774784LL},
      {-9223372036854775808.0, kMin},
  };
  // Each case is checked twice, once directly and once through db::Value's whole-number reading,
  // so the two readings must agree on halves, saturation and NaN.
  for (const auto& c : kCasi) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoundHalfEvenInt64(c.in), c.want);
    EXPECT_EQ(db::Value(c.in).AsInt(), c.want);
  }
  // A text holding a number beyond 64 bits is expected to saturate like the double 1e30 does, not
  // to fail or wrap round.
  EXPECT_EQ(db::Value(std::string("1e30")).AsInt(), kMax);
  EXPECT_EQ(Currency::FromDouble(1e30).raw(), kMax);
  EXPECT_EQ(Currency::FromDouble(-1e30).raw(), kMin);
  // 1.23456 has 6 as its fifth decimal, so the fourth rounds up: 1.2346, raw 12346.
  EXPECT_EQ(Currency::FromDouble(1.23456).raw(), 12346);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // 1e15 + 0.5 is exactly representable (doubles near 1e15 are 0.125 apart), so it is a true half
  // and goes to the even 1e15.
  constexpr RoundCase kCases[] = {
      {0.5, 0},    {1.5, 2},   {2.5, 2},   {3.5, 4},     {-0.5, 0},   {-1.5, -2},
      {-2.5, -2},  {0.49, 0},  {0.51, 1},  {2.5000001, 3}, {-2.51, -3}, {7, 7},
      {1e15 + 0.5, 1e15}, {0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoundHalfEven(c.in), c.want);
  }
  // The zero from -0.5 keeps the input's sign, which EXPECT_EQ cannot see because -0.0 == 0.0;
  // signbit tells the two apart.
  EXPECT_TRUE(std::signbit(RoundHalfEven(-0.5)));
  EXPECT_FALSE(std::signbit(RoundHalfEven(0.5)));
}

struct RoundDecimalsCase {
  double in;
  int decimals;
  double want;
};

TEST(RoundHalfEven, WithDecimalsWorksOnTheWrittenDigits) {
  // The cases turn on the written digits: 0.125 keeps the even 2 and gives 0.12, 0.135 lifts the
  // odd 3 to 0.14, and 2.675, whose binary value lies just below the half, still goes to 2.68
  // because its last kept digit 7 is odd.
  constexpr RoundDecimalsCase kCases[] = {
      {0.125, 2, 0.12},   {0.135, 2, 0.14},    {2.675, 2, 2.68},   {-0.125, 2, -0.12},
      {1.00005, 4, 1.0},  {1.00015, 4, 1.0002}, {1.000151, 4, 1.0002}, {0.99995, 4, 1.0},
      {9.995, 2, 10.0},   {1.2, 4, 1.2},       {12.5, 0, 12.0},    {13.5, 0, 14.0},
      {1936.27, 1, 1936.3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.in << " to " << c.decimals);
    EXPECT_DOUBLE_EQ(RoundHalfEven(c.in, c.decimals), c.want);
  }
}

// A value that already has no more decimals than asked for comes back bit for
// bit, whatever its size; one with more is rounded on its written digits.
TEST(RoundHalfEven, WithDecimalsKeepsAValueThatAlreadyFits) {
  // EXPECT_EQ rather than EXPECT_DOUBLE_EQ: a value already fitting must come back bit for bit.
  // 1e-5 to four decimals has fraction 00001, the dropped 1 is below a half, so it gives 0.0;
  // 0.00015 drops a 5 after an odd 1 and rises to 0.0002.
  constexpr RoundDecimalsCase kCases[] = {
      {0.3, 4, 0.3},          {0.30000000000000004, 4, 0.3}, {-0.0, 2, -0.0},
      {123456789.1234, 4, 123456789.1234}, {99999999999.9999, 4, 99999999999.9999},
      {1e15, 4, 1e15},        {1e-5, 4, 0.0},                {0.00015, 4, 0.0002},
      {2.5, 0, 2.0},          {0.1 + 0.7, 1, 0.8},           {1234.5678, 15, 1234.5678},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.in << " to " << c.decimals);
    const double got = RoundHalfEven(c.in, c.decimals);
    EXPECT_EQ(got, c.want);
    // Checks that a negative input rounding to zero, like -0.0 itself, keeps its sign.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want));
  }
}

// Rounding to decimals is that of the value's shortest written digits, half to
// even, for values of every size and for those a few units in the last place
// either side of a half, where a shortcut on the binary value would go wrong.
TEST(RoundHalfEven, WithDecimalsMatchesRoundingTheShortestTextDigitByDigit) {
  // Reference rounding: to_chars in fixed form with no precision writes the shortest text that
  // reads back as the same double; the fraction is cut at `decimals` and the cut-off digits decide
  // whether the kept ones go up.
  auto by_text = [](double value, int decimals) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    const bool negative = text[0] == '-';
    if (negative) text.erase(0, 1);
    const size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // A fraction already no longer than asked for means nothing to round, so the double itself is
    // returned, as the rounding under test is expected to do.
    if (fraction.size() <= static_cast<size_t>(decimals)) return value;
    std::string kept = whole + fraction.substr(0, static_cast<size_t>(decimals));
    const std::string rest = fraction.substr(static_cast<size_t>(decimals));
    // A first dropped digit above 5 always rounds up; exactly 5 rounds up only when any later
    // digit is non-zero or the last kept digit is odd (half to even). With no decimals the last
    // kept digit is the units digit.
    bool up = rest[0] > '5';
    if (rest[0] == '5') {
      up = rest.find_first_not_of('0', 1) != std::string::npos || (kept.back() - '0') % 2 == 1;
    }
    // Carries the increment leftwards: each 9 becomes 0 and passes the carry on. For 9.995 to 2,
    // kept is 999, the odd 9 before the 5 sends it up, all three digits turn to 0 and the carry is
    // still set.
    for (size_t i = kept.size(); up && i-- > 0;) {
      up = kept[i] == '9';
      kept[i] = up ? '0' : static_cast<char>(kept[i] + 1);
    }
    // A carry left over after the first digit adds a new leading 1, so 999 becomes 1000 and is
    // split back into 10.00, that is 10.0.
    if (up) kept.insert(kept.begin(), '1');
    std::string out = kept.substr(0, kept.size() - static_cast<size_t>(decimals));
    if (decimals > 0) out += "." + kept.substr(kept.size() - static_cast<size_t>(decimals));
    const double r = std::strtod(out.c_str(), nullptr);
    return negative ? -r : r;
  };
  // A fixed seed makes the random values the same on every run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  std::vector<std::pair<double, int>> values;
  for (int decimals : {0, 1, 2, 4, 6}) {
    const double p = std::pow(10.0, decimals);
    for (double top : {10.0, 1e3, 1e6, 1e9, 1e12}) {
      // Whole numbers up to top * 10^decimals; adding 0.5 and dividing by 10^decimals puts each
      // value at a half of the last kept decimal.
      std::uniform_int_distribution<int64_t> whole(0, static_cast<int64_t>(top * p));
      std::uniform_real_distribution<double> any(0.0, top);
      for (int i = 0; i < 2000; ++i) {
        // Halves and their neighbours, then values of any digits.
        double half = (static_cast<double>(whole(rng)) + 0.5) / p;
        // Steps from -3 to 3 cover the half itself and up to three adjacent doubles either side of
        // it, the values where rounding the binary value instead of its digits would go the wrong
        // way.
        for (int step = -3; step <= 3; ++step) {
          double v = half;
          for (int k = 0; k < std::abs(step); ++k) v = std::nextafter(v, step < 0 ? 0.0 : 1e300);
          values.emplace_back(v, decimals);
          values.emplace_back(-v, decimals);
        }
        // Besides the halves, one value of arbitrary digits per pass, and a negative one divided
        // by 7 so that it has a long fraction.
        values.emplace_back(any(rng), decimals);
        values.emplace_back(-any(rng) / 7.0, decimals);
      }
    }
  }
  for (const auto& [v, decimals] : values) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // The default to_chars form picks the shorter of fixed and scientific; when the scientific one
    // wins the value is left out, since the reference routine works only on plain digits.
    if (std::string_view(buf, static_cast<size_t>(res.ptr - buf)).find('e') != std::string_view::npos) {
      continue;  // written with an exponent: rounded on the binary value instead
    }
    const double got = RoundHalfEven(v, decimals);
    const double want = by_text(v, decimals);
    // ASSERT stops at the first mismatch among the many thousands of values, and 17 significant
    // digits show the exact double that failed.
    ASSERT_EQ(got, want) << std::setprecision(17) << v << " to " << decimals;
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << std::setprecision(17) << v;
  }
}

// --- Currency ----------------------------------------------------------------

struct CurrencyTextCase {
  const char* text;
  int64_t raw;
  const char* formatted;
};

TEST(Currency, ParsesAndFormats) {
  // Both ',' and '.' are read as the decimal mark, and amounts are rounded half to even at the
  // fourth decimal: 58065 keeps 5806 because its last kept digit is even, while -...58075 rounds
  // its odd 7 up to 8 and lands exactly on the minimum.
  constexpr CurrencyTextCase kCases[] = {
      {"12.3456", 123456, "12.3456"},
      {"-0,5", -5000, "-0.5"},
      {" 3 ", 30000, "3"},
      {"+7.", 70000, "7"},
      {".25", 2500, "0.25"},
      {"0.0001", 1, "0.0001"},
      {"-0.0001", -1, "-0.0001"},
      {"0.00005", 0, "0"},         // half to even: stays 0
      {"0.00015", 2, "0.0002"},    // half to even: up to 2
      {"0.00025", 2, "0.0002"},
      {"0.000251", 3, "0.0003"},   // more than half
      {"-0.00015", -2, "-0.0002"},
      {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {"922337203685477.58074", INT64_MAX, "922337203685477.5807"},    // rounds down to the top
      {"922337203685477.58065", INT64_MAX - 1, "922337203685477.5806"},  // half to even
      {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},   // one more below zero
      {"-922337203685477.58085", INT64_MIN, "-922337203685477.5808"},  // half to even: stays
      {"-922337203685477.58075", INT64_MIN, "-922337203685477.5808"},  // half to even: up to it
      {"00000000000000000000012.5", 125000, "12.5"},
      {"100.1200", 1001200, "100.12"},
      {"-1234567.0010", -12345670010, "-1234567.001"},
      {"-40", -400000, "-40"},
      {"0", 0, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto v = Currency::Parse(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->raw(), c.raw);
    EXPECT_EQ(v->ToString(), c.formatted);
    // Reading back the formatted text must give the same amount, so ToString never loses a digit
    // Parse would need.
    EXPECT_EQ(Currency::Parse(v->ToString()), v);  // round trip
  }
}

TEST(Currency, SumsAndWholeUnitsSaturateAtTheEndsOfTheRange) {
  // max and min are the raw ends of the range; cent is 0.01, that is 100 ten-thousandths.
  const Currency max = Currency::FromRaw(Currency::kMaxRaw);
  const Currency min = Currency::FromRaw(Currency::kMinRaw);
  const Currency cent = Currency::FromRaw(100);
  // 10^15 whole units exceeds kMaxRaw / kScale (922337203685477), so FromInt saturates rather than
  // overflowing the multiplication.
  EXPECT_EQ(Currency::FromInt(1000000000000000), max);
  EXPECT_EQ(Currency::FromInt(-1000000000000000), min);
  EXPECT_EQ(Currency::FromInt(12).raw(), 120000);
  EXPECT_EQ(max + cent, max);
  EXPECT_EQ(min - cent, min);
  EXPECT_EQ(min + -cent, min);
  EXPECT_EQ(max - -cent, max);
  // Negating the minimum has no int64 result; the unary minus maps it to the maximum.
  EXPECT_EQ(-min, max);
  Currency c = max;
  // max + max saturates at max, so subtracting max afterwards gives zero: the excess is lost, not
  // remembered.
  c += max;
  EXPECT_EQ(c, max);
  c -= max;
  EXPECT_EQ(c, Currency());
  // Doubles beyond the single range saturate at the largest single of their sign, while a value
  // that fits keeps its exact single form.
  EXPECT_EQ(ToSingle(1e300), std::numeric_limits<float>::max());
  EXPECT_EQ(ToSingle(-1e300), -std::numeric_limits<float>::max());
  EXPECT_EQ(ToSingle(0.5), 0.5f);
}

TEST(Currency, RejectsMalformedText) {
  // Text with two decimal marks ("1,234.56", "1.2.3"), an exponent, stray letters or a doubled
  // sign is refused outright.
  for (const char* bad : {"", "  ", "-", ".", "1.2.3", "1,234.56", "12a", "a12", "1e3", "--1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Currency::Parse(bad).has_value());
  }
}

// Past either end of money's range by any amount, a digit or a rounding, the
// text is refused as a malformed one: never read with its sign flipped or
// its high digits lost.
TEST(Currency, RejectsAmountsPastTheRange) {
  // Each of these either already lies past an end or gets there by half-even rounding; all must be
  // refused instead of saturating or wrapping.
  for (const char* beyond : {
           "922337203685477.5808",     // one above the top
           "922337203685477.58075",    // rounds up past the top
           "922337203685477.9999",
           "922337203685478",          // a whole unit above
           "922337203685479.9999",
           "-922337203685477.5809",    // one below the bottom
           "-922337203685477.580851",  // rounds down past the bottom
           "-922337203685478",
           "1844674407370955.1616",    // 2^64 ten-thousandths: would wrap to 0
           "1844674407370955.1617",
           "18446744073709551616",
           "99999999999999999999999999",
           "-99999999999999999999999999.5",
       }) {
    SCOPED_TRACE(beyond);
    EXPECT_FALSE(Currency::Parse(beyond).has_value());
  }
}

struct CurrencyDoubleCase {
  double in;
  int64_t raw;
};

TEST(Currency, FromDoubleRoundsHalfEvenAtTheFourthDecimal) {
  // 1.23455 has a 5 after an odd 5 and rises to 12346; 1.23445 has a 5 after an even 4 and stays
  // at 12344.
  constexpr CurrencyDoubleCase kCases[] = {
      {1.23456, 12346},  {1.23455, 12346}, {1.23445, 12344}, {-1.23455, -12346},
      {0.00005, 0},      {0.00015, 2},     {100.0, 1000000},  {-0.3, -3000},
      {1000.0 / 1936.27, 5165},  // lire to euro of 1000 lire
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Currency::FromDouble(c.in).raw(), c.raw);
  }
  const Currency c = Currency::FromRaw(123456);
  EXPECT_EQ(Currency::FromDouble(c.ToDouble()), c);
  // Multiplication and division go through double and round again: 1 / 3 is 0.3333..., which gives
  // raw 3333.
  EXPECT_EQ((c * 2.0).raw(), 246912);
  EXPECT_EQ((Currency::FromInt(1) / 3.0).raw(), 3333);
  // 123456 + 10000 - 6 = 133450: addition and subtraction stay exact on the raw amount.
  EXPECT_EQ((c + Currency::FromInt(1) - Currency::FromRaw(6)).raw(), 133450);
  EXPECT_LT(Currency::FromRaw(-1), Currency());
}

// The four-decimal rounding (half to even) of `v`'s shortest text, scaled:
// worked out on the digits, as a person reading the figure would.
int64_t RawDalTesto(double v) {
  // Reference for money: the shortest fixed text of `v`, its first four decimals appended to the
  // whole part as one integer, then rounded half to even on the fifth.
  char buf[400];
  const auto fine = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  std::string testo(buf, fine);
  const bool negativo = testo[0] == '-';
  if (negativo) testo.erase(0, 1);
  const size_t punto = testo.find('.');
  const std::string intero = testo.substr(0, punto);
  std::string decimali = punto == std::string::npos ? "" : testo.substr(punto + 1);
  // Pads the fraction with zeros to at least five digits, so the fifth decimal can always be read,
  // even for "3" or "1.2".
  decimali.resize(std::max<size_t>(decimali.size(), 5), '0');
  int64_t raw = std::stoll(intero + decimali.substr(0, 4));
  const char dopo = decimali[4];
  const bool oltre = decimali.find_first_not_of('0', 5) != std::string::npos;
  // The same half-even rule as the digit routine above: above 5, or 5 followed by any non-zero
  // digit or after an odd raw, increments the raw amount.
  if (dopo > '5' || (dopo == '5' && (oltre || raw % 2 == 1))) ++raw;
  return negativo ? -raw : raw;
}

// Money from a double is the four-decimal rounding of its shortest text,
// scaled, whichever way it is worked out: amounts on the grid, near its
// halves, and of any size, either sign.
TEST(Currency, FromDoubleGivesTheRoundingOfTheShortestText) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double magnitudes[] = {1e-6, 1e-3, 1.0, 37.0, 1e4, 1e8, 1e11, 1e12};
  // Magnitudes from 1e-6 to 1e12 are cycled by index; the variant by i % 4 puts a value on the
  // four-decimal grid, at a half, or off the grid.
  for (int i = 0; i < 200000; ++i) {
    const double m = magnitudes[static_cast<size_t>(i) % std::size(magnitudes)];
    double v = unit(rng) * m;
    switch (i % 4) {
      case 1: v = std::round(v * 1e4) / 1e4; break;          // on the grid
      case 2: v = (std::floor(v * 1e4) + 0.5) / 1e4; break;  // at a half
      case 3: v = v * 1.7 / 3.1; break;                      // anywhere
      default: break;
    }
    // Because 3 and 4 share no factor, each of the four variants is negated on some passes and not
    // on others.
    if (i % 3 == 0) v = -v;
    SCOPED_TRACE(v);
    // Past 10^11 the product of the rounded value and 10^4 is itself
    // rounded (the raw amount nears 2^53): there the figure is the one
    // RoundHalfEven's value gives, scaled.
    const int64_t want = RoundHalfEvenInt64(RoundHalfEven(v, 4) * Currency::kScale);
    if (std::fabs(v) < 1e11) {
      // Below 1e11 the half-even-then-scale route must equal the digit-by-digit reference; above
      // it only the route itself is the expectation.
      ASSERT_EQ(want, RawDalTesto(v));
    }
    ASSERT_EQ(Currency::FromDouble(v).raw(), want);
    // In range, the checked conversion must give the same amount as the saturating one, never
    // nullopt.
    const std::optional<Currency> checked = Currency::FromDoubleChecked(v);
    ASSERT_TRUE(checked.has_value());
    ASSERT_EQ(checked->raw(), want);
  }
  // NaN and a double far past the range give nullopt from the checked form, where FromDouble would
  // saturate.
  EXPECT_FALSE(Currency::FromDoubleChecked(std::nan("")).has_value());
  EXPECT_FALSE(Currency::FromDoubleChecked(1e300).has_value());
}

// --- Dates -------------------------------------------------------------------

struct DateCase {
  int y, m, d;
  double serial;
  int weekday;  // 1 Sunday ... 7 Saturday
};

TEST(Dates, DaySerialRoundTrips) {
  // Day 0 is a Saturday (weekday 7); the cases reach both calendar ends, -657434 and 2958465, and
  // each must convert to a day number and back to the same year, month and day.
  constexpr DateCase kCases[] = {
      {1899, 12, 30, 0, 7},     {1899, 12, 31, 1, 1},      {1900, 1, 1, 2, 2},
      {1899, 12, 29, -1, 6},    {1800, 1, 1, -36522, 4},   {2000, 1, 1, 36526, 7},
      {2000, 2, 29, 36585, 3},  {2024, 3, 15, 45366, 6},   {2026, 12, 13, 46369, 1},
      {9999, 12, 31, 2958465, 6}, {100, 1, 1, -657434, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d);
    const Date dt = DateSerial(c.y, c.m, c.d);
    EXPECT_EQ(dt.value, c.serial);
    const CivilDateTime back = ToCivil(dt);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(Weekday(dt), c.weekday);
  }
}

TEST(Dates, DateSerialRollsOverAsVb) {
  EXPECT_EQ(DateSerial(2000, 13, 1), DateSerial(2001, 1, 1));
  EXPECT_EQ(DateSerial(2000, 0, 1), DateSerial(1999, 12, 1));
  EXPECT_EQ(DateSerial(2000, -13, 1), DateSerial(1998, 11, 1));
  EXPECT_EQ(DateSerial(2000, 3, 0), DateSerial(2000, 2, 29));
  EXPECT_EQ(DateSerial(2000, 1, 32), DateSerial(2000, 2, 1));
  // A two-digit year is windowed before anything else: 0-29 become 2000-2029 and 30-99 become
  // 1930-1999.
  EXPECT_EQ(DateSerial(29, 1, 1), DateSerial(2029, 1, 1));
  EXPECT_EQ(DateSerial(30, 1, 1), DateSerial(1930, 1, 1));
  // The year is windowed before months roll over: 99 becomes 1999 and month 13 then carries into
  // 2000, not into year 100.
  EXPECT_EQ(DateSerial(99, 13, 1), DateSerial(2000, 1, 1));
}

struct TimeCase {
  double serial;
  int y, m, d, hh, mm, ss;
};

TEST(Dates, TimesAndNegativeDays) {
  // For negative day numbers the integer part is the date and the fraction the time taken as
  // positive: -2.75 is day -2 at 0.75 of a day, 18:00. Rounding to the second can carry a day, and
  // for -1.9999999 the carry moves the date further from zero, to day -2.
  constexpr TimeCase kCases[] = {
      {0.5, 1899, 12, 30, 12, 0, 0},
      {0.25, 1899, 12, 30, 6, 0, 0},
      {36526.75, 2000, 1, 1, 18, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0, 0},   // Jet: the fraction is the time, taken as positive
      {-0.5, 1899, 12, 30, 12, 0, 0},
      {-2.75, 1899, 12, 28, 18, 0, 0},
      {1.0 - 0.4 / 86400, 1899, 12, 31, 0, 0, 0},  // rounds to the next midnight
      {-1.9999999, 1899, 12, 28, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.serial);
    const CivilDateTime t = ToCivil(Date(c.serial));
    EXPECT_EQ(t.year, c.y);
    EXPECT_EQ(t.month, c.m);
    EXPECT_EQ(t.day, c.d);
    EXPECT_EQ(t.hour, c.hh);
    EXPECT_EQ(t.minute, c.mm);
    EXPECT_EQ(t.second, c.ss);
  }
  EXPECT_DOUBLE_EQ(TimeSerial(6, 0, 0).value, 0.25);
  // 86400 seconds roll over into exactly one whole day.
  EXPECT_DOUBLE_EQ(TimeSerial(0, 0, 86400).value, 1.0);
  EXPECT_DOUBLE_EQ(DateTimeSerial({1899, 12, 29, 6, 0, 0}).value, -1.25);
  EXPECT_DOUBLE_EQ(DateTimeSerial({2000, 1, 1, 18, 0, 0}).value, 36526.75);
  // DatePart keeps the integer day -1 and TimePart the positive 0.25, matching the Jet splitting
  // above; the weekday is that of day -1.
  EXPECT_EQ(DatePart(Date(-1.25)).value, -1);
  EXPECT_DOUBLE_EQ(TimePart(Date(-1.25)).value, 0.25);
  EXPECT_EQ(Weekday(Date(-1.25)), 6);
  // Checks only that the clock gives a plausible recent day number and that Today is the date part
  // of Now.
  const Date now = Now();
  EXPECT_EQ(Today(), DatePart(now));
  EXPECT_GT(now.value, DateSerial(2020, 1, 1).value);
}

TEST(Dates, Formats) {
  const Date d = DateTimeSerial({2024, 3, 5, 7, 8, 9});
  EXPECT_EQ(FormatDateIt(d), "05/03/2024");
  EXPECT_EQ(FormatTime(d), "07:08:09");
  EXPECT_EQ(FormatDateTimeIt(d), "05/03/2024 07:08:09");
  EXPECT_EQ(FormatDateIso(d), "2024-03-05");
  EXPECT_EQ(FormatDateTimeIso(d), "2024-03-05 07:08:09");
  EXPECT_EQ(FormatDateIt(Date(0)), "30/12/1899");
}

struct ParseCase {
  const char* text;
  CivilDateTime want;
};

// A date read, and the date and time it should be.
void ExpectDateTime(const std::optional<Date>& d, const CivilDateTime& want) {
  ASSERT_TRUE(d.has_value());
  const CivilDateTime t = ToCivil(*d);
  EXPECT_EQ(t.year, want.year);
  EXPECT_EQ(t.month, want.month);
  EXPECT_EQ(t.day, want.day);
  EXPECT_EQ(t.hour, want.hour);
  EXPECT_EQ(t.minute, want.minute);
  EXPECT_EQ(t.second, want.second);
}

TEST(Dates, ParsesItalianAndIsoForms) {
  // A text with only a time gives a day number below 1 (day 0 plus the time), which ToCivil shows
  // as day 0 at that time.
  const ParseCase kCases[] = {
      {"15/03/2024", {2024, 3, 15, 0, 0, 0}},
      {"5/3/2024", {2024, 3, 5, 0, 0, 0}},
      {"5.3.2024", {2024, 3, 5, 0, 0, 0}},
      {"5-3-2024", {2024, 3, 5, 0, 0, 0}},
      {"5/3/24", {2024, 3, 5, 0, 0, 0}},
      {"5/3/30", {1930, 3, 5, 0, 0, 0}},
      {" 29/02/2000 ", {2000, 2, 29, 0, 0, 0}},
      {"15/03/2024 07:05", {2024, 3, 15, 7, 5, 0}},
      {"15/03/2024 7.05.09", {2024, 3, 15, 7, 5, 9}},
      {"2024-03-15", {2024, 3, 15, 0, 0, 0}},
      {"2024-03-15 23:59:59", {2024, 3, 15, 23, 59, 59}},
      {"2024-03-15T08:00:00", {2024, 3, 15, 8, 0, 0}},
      {"07:05", {1899, 12, 30, 7, 5, 0}},
      {"23:59:59", {1899, 12, 30, 23, 59, 59}},
      {"12.30", {1899, 12, 30, 12, 30, 0}},
      {"12.30.15", {1899, 12, 30, 12, 30, 15}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpectDateTime(ParseDateTime(c.text), c.want);
  }
  EXPECT_LT(ParseDateTime("07:05")->value, 1.0);
  // Formatting and parsing back must give the same day number for both the Italian and the ISO
  // forms, to the second.
  EXPECT_EQ(ParseDateTime(FormatDateTimeIt(Date(45366.25))), Date(45366.25));
  EXPECT_EQ(ParseDateTime(FormatDateTimeIso(Date(45366.25))), Date(45366.25));
  // Before 30 December 1899 the time counts away from zero, as Jet holds it.
  EXPECT_EQ(ParseDateTime("1899-12-29 06:00:00"), Date(-1.25));
  EXPECT_EQ(ParseDateTime(FormatDateTimeIso(Date(-1.25))), Date(-1.25));
}

TEST(Dates, RejectsWhatIsNoDate) {
  // Refused: days a month does not have, month 13, day 0, a missing year, hours past 23, minutes
  // past 59, trailing words and mixed separators.
  for (const char* bad : {"", "abc", "<today>", "31/02/2024", "29/02/2023", "15/13/2024",
                          "0/1/2024", "15/03", "15/03/2024 25:00", "15/03/2024 x",
                          "2024-13-01", "24:00", "12:60", "15/03-2024"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDateTime(bad).has_value());
  }
}

// The forms the regional settings read as a date, each paired with texts
// that are no date under them.
TEST(Dates, ReadsADateAsTheItalianRegionalSettingsDo) {
  // Only the listed regional forms are accepted; unlike ParseDateTime, a time alone ("18:30",
  // "12.30"), an abbreviation that is not exactly three letters, a four-digit year below 100 and a
  // bare day number are all refused.
  const ParseCase kAccepted[] = {
      {"5/1/2025", {2025, 1, 5, 0, 0, 0}},
      {"05/01/2025", {2025, 1, 5, 0, 0, 0}},
      {"5-1-2025", {2025, 1, 5, 0, 0, 0}},
      {"5.1.2025", {2025, 1, 5, 0, 0, 0}},
      {"05-01-25", {2025, 1, 5, 0, 0, 0}},
      {"5/1/29", {2029, 1, 5, 0, 0, 0}},
      {"5/1/30", {1930, 1, 5, 0, 0, 0}},
      {"5/1/99", {1999, 1, 5, 0, 0, 0}},
      {"2025/01/05", {2025, 1, 5, 0, 0, 0}},
      {"2025-01-05", {2025, 1, 5, 0, 0, 0}},
      {"2025.1.5", {2025, 1, 5, 0, 0, 0}},
      {"5 gennaio 2025", {2025, 1, 5, 0, 0, 0}},
      {"5  Gennaio  25", {2025, 1, 5, 0, 0, 0}},
      {"5-gen-2025", {2025, 1, 5, 0, 0, 0}},
      {"31/DIC/1999", {1999, 12, 31, 0, 0, 0}},
      {"1 settembre 2025", {2025, 9, 1, 0, 0, 0}},
      {"29 feb 2024", {2024, 2, 29, 0, 0, 0}},
      {" 5/1/2025 ", {2025, 1, 5, 0, 0, 0}},
      {"5/1/2025 18:30", {2025, 1, 5, 18, 30, 0}},
      {"5/1/2025 18.30.15", {2025, 1, 5, 18, 30, 15}},
      {"2025-01-05T08:00:00", {2025, 1, 5, 8, 0, 0}},
      {"5 gennaio 2025 23:59:59", {2025, 1, 5, 23, 59, 59}},
      {"1/1/0100", {100, 1, 1, 0, 0, 0}},
      {"31/12/9999", {9999, 12, 31, 0, 0, 0}},
      {"29/12/1899 06:00", {1899, 12, 29, 6, 0, 0}},
  };
  for (const ParseCase& c : kAccepted) {
    SCOPED_TRACE(c.text);
    ExpectDateTime(ParseDateRegional(c.text), c.want);
  }
  for (const char* refused : {"",
                              "oggi",
                              "<today>",
                              "29/02/2025",
                              "31/04/2025",
                              "2025-13-01",
                              "2025/02/30",
                              "1/13/2025",
                              "13/13/2025",
                              "0/1/2025",
                              "5/0/2025",
                              "5/1/5",
                              "5/1/202",
                              "5/1/20250",
                              "5/1",
                              "5/1/2025/",
                              "5/1-2025",
                              "5 1 2025",
                              "5 genn 2025",
                              "5 gennaio",
                              "gennaio 5 2025",
                              "5-gen 2025",
                              "20250105",
                              "2025 01 05",
                              "0099-01-05",
                              "5/1/2025 25:00",
                              "5/1/2025 x",
                              "5/1/2025T08:00",
                              "18:30",
                              "12.30",
                              "#1/5/2025#",
                              "Date() - 7",
                              "45662"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ParseDateRegional(refused).has_value());
  }
}

// --- Val -----------------------------------------------------------------------

struct ValCase {
  const char* text;
  double want;
};

// Blanks are stripped from the whole text first, the exponent and a &H
// number's digits included.
TEST(Val, ReadsTheLeadingNumber) {
  // Blanks are removed before reading, so "1e3 3" reads as 1e33 and "2e- 1" as 0.2; a ',' ends the
  // number, and 'D' serves as an exponent mark as 'E' does ("2D3" is 2000).
  constexpr ValCase kCases[] = {
      {"  12abc", 12},   {"1 2 3", 123},   {"&H10", 16},     {"&hff", 255},
      {"&HFFFF", -1},    {"&O17", 15},     {"-3.5e2", -350}, {"abc", 0},
      {".5", 0.5},       {"", 0},          {"  ", 0},        {"+7", 7},
      {"- 3", -3},       {"1.2.3", 1.2},   {"1,5", 1},       {"1e", 1},
      {"2D3", 2000},     {" 3600", 3600},  {"\t42\n", 42},   {"&H", 0},
      {"-", 0},          {"0.1", 0.1},     {"12.7abc", 12.7}, {"&H7FFFFFFF", 2147483647},
      {"1e3 3", 1e33},   {"1 e 2", 100},   {"2e- 1", 0.2},   {"& H F F", 255},
      {"&O 1 7", 15},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(Val(c.text), c.want);
  }
}

// Hexadecimal and octal literals at the ends of 16, 32 and 64 bits: up to 16
// bits a signed 16-bit number, up to 32 a signed 32-bit one, beyond that the
// positive number written; past 64 bits its size, never what is left of it
// after wrapping round ("&H10000000000000011" is no 17).
TEST(Val, ReadsHexAndOctalLiteralsAtTheEdgesOfTheirWidths) {
  constexpr double k2p32 = 4294967296.0;
  constexpr double k2p63 = 9223372036854775808.0;
  constexpr double k2p64 = 18446744073709551616.0;
  // The width is that of the significant digits: up to 16 bits the value is read as signed 16-bit
  // (&H8000 is -32768), up to 32 bits as signed 32-bit (&H10000 stays 65536), beyond that as the
  // positive number. Octal &O177777 fills 16 bits and gives -1.
  constexpr ValCase kCases[] = {
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&H80000000", -2147483648.0},
      {"&HFFFFFFFF", -1},
      {"&H100000000", k2p32},
      {"&H7FFFFFFFFFFFFFFF", k2p63 - 1},
      {"&H8000000000000000", k2p63},
      {"&HFFFFFFFFFFFFFFFF", k2p64 - 1},
      {"&H10000000000000000", k2p64},
      {"&h10000000000000011", k2p64 + 17},
      {"&H100000000000000000000", k2p64 * 65536},
      {"&H00000000000000000000011", 17},  // leading zeros are no width
      {"&O177777", -1},
      {"&O1777777777777777777777", k2p64 - 1},
      {"&O2000000000000000000021", k2p64 + 17},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(Val(c.text), c.want);
  }
}

// --- Text helpers ------------------------------------------------------------

struct FindCase {
  const char* hay;
  const char* needle;
  size_t from;
  size_t want;
};

TEST(Text, FindNoCaseFoldsAsciiOnly) {
  constexpr size_t npos = std::string_view::npos;
  // An empty needle is found at `from` while `from` is within the text, and not at all past its
  // end; only ASCII letters fold, so the two-byte accented letters do not match.
  constexpr FindCase kCases[] = {
      {"SELECT * FROM x WHERE a", "where", 0, 16},
      {"abcABC", "ABC", 1, 3},
      {"abc", "", 2, 2},
      {"abc", "", 4, npos},
      {"abc", "abcd", 0, npos},
      {"citt\xC3\x80", "citt\xC3\xA0", 0, npos},  // non-ASCII letters do not fold
      {"Narvo's", "NARVO'S", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hay);
    EXPECT_EQ(FindNoCase(c.hay, c.needle, c.from), c.want);
  }
  EXPECT_TRUE(EqualsNoCase("Chiamate", "CHIAMATE"));
  EXPECT_FALSE(EqualsNoCase("\xC3\xA0", "\xC3\x80"));
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  EXPECT_GT(CompareNoCase("abcd", "ABC"), 0);
  EXPECT_EQ(HashNoCase()("Roma"), HashNoCase()("ROMA"));
  // Only ASCII letters change case; the bytes of accented letters pass through unchanged in both
  // directions.
  EXPECT_EQ(FoldCase("Narvo's ÀB"), "narvo's Àb");
  EXPECT_EQ(UpperCase("Narvo's àb.mdb"), "NARVO'S àB.MDB");
  EXPECT_EQ(Trim(" \t x y \t"), "x y");
  EXPECT_EQ(LTrim("  x "), "x ");
  EXPECT_EQ(RTrim("  x "), "  x");
}

struct Utf8Case {
  const char* text;
  size_t chars;
  const char* left;
  const char* right;
};

TEST(Text, WithoutLineBreaksBlanksEachCrAndLf) {
  EXPECT_EQ(WithoutLineBreaks("already exists;\nError while executing"),
            "already exists; Error while executing");
  // Each CR and each LF is replaced by its own blank, so CRLF becomes two blanks, and multibyte
  // characters are untouched.
  EXPECT_EQ(WithoutLineBreaks("\r\nà\r\n"), "  à  ");
  EXPECT_EQ(WithoutLineBreaks(""), "");
}

TEST(Text, Utf8LeftAndRightCountCharacters) {
  // Counts are in characters: the euro sign is three bytes but one character, so Left of 1 keeps
  // all three bytes and Right of 1 gives "1"; a count past the length gives the whole text.
  constexpr Utf8Case kCases[] = {
      {"citt\xC3\xA0", 4, "citt", "itt\xC3\xA0"},
      {"citt\xC3\xA0", 5, "citt\xC3\xA0", "citt\xC3\xA0"},
      {"citt\xC3\xA0", 9, "citt\xC3\xA0", "citt\xC3\xA0"},
      {"\xE2\x82\xAC" "1", 1, "\xE2\x82\xAC", "1"},
      {"abc", 0, "", ""},
      {"", 3, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8Left(c.text, c.chars), c.left);
    EXPECT_EQ(Utf8Right(c.text, c.chars), c.right);
  }
  EXPECT_EQ(Utf8Length("citt\xC3\xA0"), 5u);
  EXPECT_EQ(kKeySep, "\xC2\xA6");
}

TEST(Text, FormatWithTextNeverInterpretsMoreThanOneText) {
  struct Case {
    const char* format;
    const char* expected;
  };
  // Only the first "%s" takes the argument, "%%" becomes one "%" ("%%s" gives "%s"), and any other
  // percent sequence is copied as written.
  constexpr Case kCases[] = {
      {"Tabella %s non caricata", "Tabella Chiamate non caricata"},
      {"%s e %s", "Chiamate e %s"},
      {"100%% di %s", "100% di Chiamate"},
      {"%%s resta", "%s resta"},
      {"%d %n %x %", "%d %n %x %"},
      {"senza argomento", "senza argomento"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatWithText(c.format, "Chiamate"), c.expected);
  }
  // The argument itself is never read as a format.
  EXPECT_EQ(FormatWithText("[%s]", "%s%n%%"), "[%s%n%%]");
}

}  // namespace
}  // namespace narvos

namespace narvos {
namespace {

// A date computed while another file's statics are set up must be right:
// the conversions depend on no dynamically initialised state.
const Date kDataStatica = DateSerial(2024, 5, 17);

// The date is set during dynamic initialisation at namespace scope, whose order relative to other
// translation units' statics is unspecified, so the conversions must not rely on other dynamically
// initialised objects.
TEST(Values, DateSerialIsRightDuringStaticInitialisation) {
  EXPECT_EQ(FormatDateIso(kDataStatica), "2024-05-17");
}

}  // namespace
}  // namespace narvos

/*
 * Checks each figure formatter against a table of cases, running each case under SCOPED_TRACE so
 * that a failure names its case. Times are written in seconds and turned into the day fractions
 * the functions take through kSecond.
 */
#include "procfront/figures.h"

#include <gtest/gtest.h>

#include "platform/db/values.h"

namespace narvos::procfront {
namespace {

// One second as a fraction of a day, the unit the formatters take.
constexpr double kSecond = 1.0 / 86400.0;

struct RateCase {
  const char* name;
  int64_t done;
  double elapsed_seconds;
  char point;
  const char* want;
};

// "below one" is 1 ÷ 3 = 0.333, which prints "0.3". "regional" is 4 ÷ 3 = 1.333, which prints
// "1,3". "large" is 1,000,000 ÷ 20.
const RateCase kRates[] = {
    {"no time yet", 5, 0, '.', "0"},
    {"negative time", 5, -1, '.', "0"},
    {"one decimal always", 10, 5, '.', "2.0"},
    {"below one keeps a leading zero", 1, 3, '.', "0.3"},
    {"regional separator", 4, 3, ',', "1,3"},
    {"large", 1000000, 20, '.', "50000.0"},
};

TEST(ChiamateAlSecondo, FormatsWithOneDecimal) {
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChiamateAlSecondo(c.done, c.elapsed_seconds * kSecond, c.point), c.want);
  }
}

struct DurationCase {
  const char* name;
  double seconds;
  const char* want;
};

// 8.571 seconds is the estimate the TempoStimato test computes; it rounds up to 9.
const DurationCase kDurations[] = {
    {"zero", 0, "00:00:00"},
    {"rounded to the second", 8.571, "00:00:09"},
    {"minutes", 125, "00:02:05"},
    {"hours", 3 * 3600 + 7, "03:00:07"},
    {"a day or more counts hours past 24", 27 * 3600, "27:00:00"},
    {"hundreds of hours", 123 * 3600 + 61, "123:01:01"},
    {"negative shows zero", -5, "00:00:00"},
};

TEST(DurataOreMinutiSecondi, ShowsHoursMinutesSeconds) {
  for (const auto& c : kDurations) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DurataOreMinutiSecondi(c.seconds * kSecond), c.want);
  }
}

TEST(TempoStimato, IsTotalTimesElapsedOverDoneLessElapsed) {
  // 30 calls, 21 done in 20 seconds.
  EXPECT_NEAR(TempoStimato(21, 30, 20 * kSecond) / kSecond, 30.0 * 20 / 21 - 20, 1e-6);
  // No calls done returns exactly 0 rather than dividing by zero.
  EXPECT_EQ(TempoStimato(0, 30, 20 * kSecond), 0);
  // More done than announced: negative, shown as zero.
  EXPECT_LT(TempoStimato(40, 30, 20 * kSecond), 0);
}

struct PercentCase {
  const char* name;
  uint64_t available, total;
  char point;
  const char* want;
};

// 1 of 3 available leaves 66.666% in use, shown "66,67". The GiB case needs 64-bit sizes: 6 of 16
// GiB available is 37.5% free, so 62.50% is in use. 100 of 100 available prints "0.00", shown
// ".00".
const PercentCase kPercents[] = {
    {"half", 50, 100, '.', "50.00"},
    {"below one has no integer digit", 995, 1000, '.', ".50"},
    {"all in use", 0, 100, '.', "100.00"},
    {"none in use", 100, 100, '.', ".00"},
    {"regional separator", 1, 3, ',', "66,67"},
    {"more than 4 GiB", 6ull << 30, 16ull << 30, '.', "62.50"},
    {"no total (no page file)", 0, 0, '.', ""},
};

TEST(PercentualeUsata, FormatsTwoDecimals) {
  for (const auto& c : kPercents) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PercentualeUsata(c.available, c.total, c.point), c.want);
  }
}

}  // namespace
}  // namespace narvos::procfront

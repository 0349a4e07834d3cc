/*
 * Turns a pass's counts, elapsed time and memory status into the text the processing window shows.
 * Each figure is printed with snprintf, rounded with RoundHalfEven where it has decimals, and then
 * has each '.' replaced by the workstation's decimal separator.
 */
#include "procfront/figures.h"

#include <cmath>
#include <cstdio>

#include "platform/db/values.h"

namespace narvos::procfront {

namespace {

// Replaces every '.' in the text, so it must only see numbers printed with '.' as their point.
std::string WithPoint(std::string text, char decimal_point) {
  for (char& c : text) {
    if (c == '.') c = decimal_point;
  }
  return text;
}

}  // namespace

std::string ChiamateAlSecondo(int64_t calls_done, double elapsed_days, char decimal_point) {
  // No time, or negative time, gives a bare "0" and avoids a division by zero.
  if (elapsed_days <= 0) return "0";
  // The day fraction becomes seconds: 4 calls in 3 seconds give 1.333, printed "1.3", or "1,3"
  // with ','.
  double rate = static_cast<double>(calls_done) / (elapsed_days * kSecondsPerDay);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", RoundHalfEven(rate, 1));
  return WithPoint(buf, decimal_point);
}

double TempoStimato(int64_t calls_done, int64_t calls_total, double elapsed_days) {
  // With nothing done there is nothing to scale from, so the estimate is 0.
  if (calls_done <= 0) return 0;
  // Example: 21 of 30 calls in 20 seconds leave 30 × 20 ÷ 21 − 20 ≈ 8.571 seconds. More calls done
  // than announced give a negative result.
  return static_cast<double>(calls_total) * elapsed_days / static_cast<double>(calls_done) -
         elapsed_days;
}

std::string DurataOreMinutiSecondi(double days) {
  // Written as !(days > 0) so that NaN also becomes zero.
  if (!(days > 0)) days = 0;
  auto seconds = static_cast<int64_t>(std::llround(days * kSecondsPerDay));
  char buf[48];
  // Hours are never wrapped at 24, so 123 hours and 61 seconds show as "123:01:01".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
  return buf;
}

std::string PercentualeUsata(uint64_t available, uint64_t total, char decimal_point) {
  if (total == 0) return "";
  double used = 100.0 - static_cast<double>(available) / static_cast<double>(total) * 100.0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", RoundHalfEven(used, 2));
  std::string text = buf;
  // A value below one loses its integer digit: 995 available of 1000 gives 0.5, printed "0.50",
  // shown ".50". A negative value, which means more available than total, loses the zero after its
  // sign.
  if (text.rfind("0.", 0) == 0) text.erase(0, 1);
  else if (text.rfind("-0.", 0) == 0) text.erase(1, 1);
  return WithPoint(text, decimal_point);
}

}  // namespace narvos::procfront

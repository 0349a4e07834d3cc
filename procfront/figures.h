// The figures the processing window shows, as text: calls per second, the
// estimated time left and the memory percentages.
#pragma once

#include <cstdint>
#include <string>

namespace narvos::procfront {

// Average calls per second with one decimal ("##0.0"): "0" when no time has
// passed yet. `elapsed_days` is a day fraction.
std::string ChiamateAlSecondo(int64_t calls_done, double elapsed_days, char decimal_point);

// Estimated time left of a pass that has done `calls_done` of `calls_total`
// calls in `elapsed_days`: total × elapsed ÷ done − elapsed, as a duration.
double TempoStimato(int64_t calls_done, int64_t calls_total, double elapsed_days);

// A duration in days as hours, minutes and seconds ("hhh:mm:ss"): hours count
// past 24 (a day or more shows 24 hours and up), at least two digits; whole
// seconds, rounded. A negative duration shows as "00:00:00".
std::string DurataOreMinutiSecondi(double days);

// Share in use of a memory kind, 100 − available ÷ total × 100, with two
// decimals and integer digits only when the value is 1 or more ("##.00":
// 0.5 shows as ".50"). Empty when the total is 0.
std::string PercentualeUsata(uint64_t available, uint64_t total, char decimal_point);

}  // namespace narvos::procfront

/*
 * Reads CLOCK_MONOTONIC as milliseconds and keeps the low 32 bits, so the count wraps every 2^32
 * ms, about 49.7 days.
 */
#include "platform/tick_clock.h"

#include <time.h>

namespace narvos {

uint32_t SystemTickClock::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace narvos

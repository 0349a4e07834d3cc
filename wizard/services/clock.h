// Elapsed time, waits and the date. The wizard's pauses and time-outs
// (attempts some hundred milliseconds apart, replies awaited for seconds) and
// the dates it writes run through a Clock, so that tests pass them without
// sleeping and see a date of their own.
#pragma once

#include <cstdint>

#include "platform/db/values.h"

namespace narvos::wizard {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic count; only differences mean anything.
  virtual int64_t Millis() = 0;
  // Returns after `ms` milliseconds (at once for 0 or less).
  virtual void Wait(int64_t ms) = 0;
  // Today's date (local time, no time of day).
  virtual Date Today() { return narvos::Today(); }
};

class SystemClock : public Clock {
 public:
  int64_t Millis() override;
  void Wait(int64_t ms) override;
};

}  // namespace narvos::wizard

// A monotonic millisecond counter that wraps at 2^32, as the system tick
// count of the original platform does. Elapsed times are differences taken
// in 32-bit unsigned arithmetic (now - start), so a wrap of the counter does
// not disturb them. Waits take the clock as a collaborator, so tests drive
// time themselves.
#pragma once

#include <cstdint>

namespace narvos {

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t TickCount() = 0;
};

// CLOCK_MONOTONIC in milliseconds, cut to 32 bits.
class SystemTickClock : public TickClock {
 public:
  uint32_t TickCount() override;
};

// A clock for tests: stands still until told to move.
class ManualTickClock : public TickClock {
 public:
  explicit ManualTickClock(uint32_t start = 0) : now_(start) {}
  uint32_t TickCount() override { return now_; }
  void Advance(uint32_t ms) { now_ += ms; }
  void Set(uint32_t now) { now_ = now; }

 private:
  uint32_t now_;
};

}  // namespace narvos

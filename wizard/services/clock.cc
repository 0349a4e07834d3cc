/*
 * `Millis` reads the steady clock, so wall-clock changes never shift it; `Wait` sleeps this
 * thread.
 */
#include "wizard/services/clock.h"

#include <chrono>
#include <thread>

namespace narvos::wizard {

int64_t SystemClock::Millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::Wait(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace narvos::wizard

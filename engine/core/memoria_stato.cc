/*
 * Reads the platform memory status as three signed 64-bit free amounts. It also measures how much
 * they dropped in total between two readings, saturating at each step so that no arithmetic
 * overflows.
 */
#include "engine/core/memoria_stato.h"

#include <limits>

#include "platform/memory.h"

namespace narvos::engine {

namespace {

// The difference is taken in 128 bits and then clamped; for example, INT64_MAX minus -1 yields
// INT64_MAX instead of wrapping.
int64_t SafeSub(int64_t a, int64_t b) {
  __int128 d = static_cast<__int128>(a) - b;
  if (d > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (d < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Unsigned counts above INT64_MAX become INT64_MAX rather than turning negative.
int64_t Clamp64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(v);
}

}  // namespace

StatoMemoria LeggiStatoMemoria() {
  StatoMemoria s;
  // When the status cannot be read, all three fields stay 0.
  if (auto m = memory::ReadMemoryStatus()) {
    s.fisica_disponibile = Clamp64(m->available_physical);
    s.paging_disponibile = Clamp64(m->available_page_file);
    s.virtuale_disponibile = Clamp64(m->available_virtual);
  }
  return s;
}

int32_t Satura32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t MemoriaPresa(const StatoMemoria& prima, const StatoMemoria& dopo) {
  // The sum is taken in 128 bits, since three clamped int64 terms can exceed 64 bits. Free memory
  // that fell counts as positive: physical free memory going from 5000 to 3000 adds 2000.
  __int128 sum = static_cast<__int128>(SafeSub(prima.fisica_disponibile, dopo.fisica_disponibile)) +
                 SafeSub(prima.paging_disponibile, dopo.paging_disponibile) +
                 SafeSub(prima.virtuale_disponibile, dopo.virtuale_disponibile);
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

}  // namespace narvos::engine

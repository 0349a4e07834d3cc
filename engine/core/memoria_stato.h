// The platform's memory status as the engine's memory figures count it: the
// free amounts of physical memory, of the page file (swap) and of the
// process's virtual address space, in bytes.
#pragma once

#include <cstdint>

namespace narvos::engine {

struct StatoMemoria {
  int64_t fisica_disponibile = 0;
  int64_t paging_disponibile = 0;
  int64_t virtuale_disponibile = 0;
};

// The current status; all 0 when it cannot be read.
StatoMemoria LeggiStatoMemoria();

// The sum over the three amounts of `prima` − `dopo`, in 64 bits, saturated
// to the 32-bit range of the figure that `Memoria` reports.
int32_t MemoriaPresa(const StatoMemoria& prima, const StatoMemoria& dopo);

// Saturates a 64-bit byte count to the signed 32-bit range.
int32_t Satura32(int64_t v);

}  // namespace narvos::engine

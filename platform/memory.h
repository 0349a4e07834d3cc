// Memory figures of the machine and of this process, in place of Windows'
// GlobalMemoryStatus, read from /proc/meminfo and /proc/self/status.
#pragma once

#include <cstdint>
#include <optional>

namespace narvos::memory {

struct MemoryStatus {
  std::uint64_t total_physical = 0;      // MemTotal
  std::uint64_t available_physical = 0;  // MemAvailable (MemFree when the kernel lacks it)
  std::uint64_t total_page_file = 0;     // SwapTotal
  std::uint64_t available_page_file = 0; // SwapFree
  // The user address space of a 64-bit process is taken as 128 TiB (47 bits);
  // what is available is that less the process's virtual size (VmSize).
  std::uint64_t total_virtual = 0;
  std::uint64_t available_virtual = 0;
  std::uint64_t process_resident = 0;    // VmRSS of this process
  std::uint64_t process_virtual = 0;     // VmSize of this process
};

inline constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;

// All figures in bytes. nullopt when /proc/meminfo cannot be read; a figure
// missing from /proc/self/status stays 0.
std::optional<MemoryStatus> ReadMemoryStatus();

// The parsers behind ReadMemoryStatus, for the texts of /proc/meminfo and
// /proc/self/status ("Name:   1234 kB" lines). False when MemTotal is missing.
bool ParseMeminfo(const char* text, MemoryStatus* out);
void ParseProcStatus(const char* text, MemoryStatus* out);

}  // namespace narvos::memory

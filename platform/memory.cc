/*
 * Turns the text of /proc/meminfo and /proc/self/status into MemoryStatus figures in bytes. Field
 * scans the text line by line for a "Name:" line. The two parsers fill their own parts of the
 * struct, and ReadMemoryStatus reads both files and runs them in order.
 */
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace narvos::memory {
namespace {

// The number of a "Name:   1234 kB" line, in bytes; nullopt when absent.
std::optional<std::uint64_t> Field(const char* text, const char* name) {
  // Only line starts are compared, and the name must be followed at once by ':', so "MemFree"
  // never matches a line starting "MemFreeX:".
  const size_t len = std::strlen(name);
  for (const char* p = text; p != nullptr && *p != '\0';) {
    if (std::strncmp(p, name, len) == 0 && p[len] == ':') {
      char* end = nullptr;
      // strtoull skips the spaces or tabs after the colon. A line without a number yields 0.
      // "VmRSS:\t 300 kB" gives 300 * 1024 = 307200.
      const unsigned long long v = std::strtoull(p + len + 1, &end, 10);
      while (*end == ' ' || *end == '\t') ++end;
      const bool kb = std::strncmp(end, "kB", 2) == 0;
      return static_cast<std::uint64_t>(v) * (kb ? 1024 : 1);
    }
    p = std::strchr(p, '\n');
    if (p != nullptr) ++p;
  }
  return std::nullopt;
}

}  // namespace

bool ParseMeminfo(const char* text, MemoryStatus* out) {
  const auto total = Field(text, "MemTotal");
  if (!total) return false;
  out->total_physical = *total;
  auto avail = Field(text, "MemAvailable");
  // A text lacking both MemAvailable and MemFree leaves available_physical at 0.
  if (!avail) avail = Field(text, "MemFree");
  out->available_physical = avail.value_or(0);
  out->total_page_file = Field(text, "SwapTotal").value_or(0);
  out->available_page_file = Field(text, "SwapFree").value_or(0);
  return true;
}

void ParseProcStatus(const char* text, MemoryStatus* out) {
  out->process_resident = Field(text, "VmRSS").value_or(0);
  out->process_virtual = Field(text, "VmSize").value_or(0);
  out->total_virtual = kUserAddressSpace;
  // The result is clamped at 0 instead of wrapping. A VmSize of 2000 kB leaves 2^47 - 2048000
  // bytes.
  out->available_virtual =
      out->process_virtual < kUserAddressSpace ? kUserAddressSpace - out->process_virtual : 0;
}

std::optional<MemoryStatus> ReadMemoryStatus() {
  MemoryStatus st;
  std::string text;
  if (!paths::ReadFile("/proc/meminfo", &text) || !ParseMeminfo(text.c_str(), &st)) {
    return std::nullopt;
  }
  // An unreadable status file is parsed as empty text, which sets the process figures to 0 but
  // still sets total_virtual.
  if (!paths::ReadFile("/proc/self/status", &text)) text.clear();
  ParseProcStatus(text.c_str(), &st);
  return st;
}

}  // namespace narvos::memory

// Tests' side of the import-program stand-in (vminer_standin.cc): putting it
// into a program folder, reading what its instances logged, and clearing up
// the instances a test leaves running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::wizard::testing {

// The variable that names the stand-in's log file.
inline constexpr const char* kVminerLogVariable = "NARVOS_VMINER_LOG";
// The variable that names the script of a detection run (vminer_standin.cc).
inline constexpr const char* kVminerScriptVariable = "NARVOS_VMINER_SCRIPT";

// Copies the stand-in into `folder` as `name`, runnable (0755); returns its path.
std::filesystem::path InstallVminer(const std::filesystem::path& folder,
                                    std::string_view name = "Vminer");

struct VminerLogLine {
  std::string event;  // "start", "signal" or "command"
  pid_t pid = 0;
  // A start's arguments; a signal's name; a command's length and text.
  std::vector<std::string> fields;
};

// The lines logged so far; empty when there is no log yet.
std::vector<VminerLogLine> ReadVminerLog(const std::filesystem::path& log);
// The lines of one event, in order.
std::vector<VminerLogLine> VminerLogEvents(const std::filesystem::path& log,
                                           std::string_view event);

// Kills (SIGKILL) every instance of `program` still running, and waits until
// they are gone; for the end of a test.
void KillInstances(const std::filesystem::path& program);

}  // namespace narvos::wizard::testing

/*
 * Hands each Processes call unchanged to the matching function of the platform's process layer;
 * SystemProcesses keeps no state, so its calls can come in any order.
 */
#include "wizard/services/processes.h"

namespace narvos::wizard {

std::error_code SystemProcesses::Start(const std::filesystem::path& program,
                                       std::span<const std::string> arguments, pid_t* pid) {
  return process::StartDetached(program, arguments, pid);
}

std::vector<process::RunningProcess> SystemProcesses::FindByExecutable(
    const std::filesystem::path& program) {
  return process::FindByExecutable(program);
}

std::error_code SystemProcesses::Terminate(pid_t pid) { return process::Terminate(pid); }

}  // namespace narvos::wizard

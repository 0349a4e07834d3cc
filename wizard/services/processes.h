// Other programs of the suite, as the wizard starts, finds and ends them
// (the import program, the PBX connection set-up). SystemProcesses goes to
// the platform's process layer; a test may put a fault of its own in between.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace narvos::wizard {

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` detached with `arguments`; not waited for (see
  // process::StartDetached).
  virtual std::error_code Start(const std::filesystem::path& program,
                                std::span<const std::string> arguments, pid_t* pid) = 0;
  // The current user's running instances of `program`.
  virtual std::vector<process::RunningProcess> FindByExecutable(
      const std::filesystem::path& program) = 0;
  // Asks a process to end; does not wait.
  virtual std::error_code Terminate(pid_t pid) = 0;
};

class SystemProcesses : public Processes {
 public:
  std::error_code Start(const std::filesystem::path& program,
                        std::span<const std::string> arguments, pid_t* pid) override;
  std::vector<process::RunningProcess> FindByExecutable(
      const std::filesystem::path& program) override;
  std::error_code Terminate(pid_t pid) override;
};

}  // namespace narvos::wizard

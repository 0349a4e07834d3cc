// Tests of what a read-only file or folder does. Root may write any file
// whatever its mode, so such a test runs as an unprivileged user: the
// scenario in a child process that gives up root ("nobody"), a program
// started through setpriv(1). Run by another user, both run as that user.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_own_process.h"

namespace narvos::testing {

// The user and group an unprivileged scenario runs as when the tests run as
// root.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

inline bool RunningAsRoot() { return geteuid() == 0; }

// Gives up root's rights for good, when this process has them: for a
// scenario already in a process of its own that prepared its files as root.
inline void DropRoot() {
  if (!RunningAsRoot()) return;
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(kUnprivilegedGid), 0);
  ASSERT_EQ(setuid(kUnprivilegedUid), 0);
  ASSERT_NE(geteuid(), 0u);
}

// Runs `scenario` in a child process without root's rights (see
// InOwnProcess). The files it uses must be reachable by that user.
template <typename F>
inline void AsUnprivilegedUser(F scenario) {
  InOwnProcess([&] {
    DropRoot();
    if (::testing::Test::HasFatalFailure()) return;
    scenario();
  });
}

// The command line that starts `program` with `args` without root's rights:
// through setpriv when this process is root, as it stands otherwise.
inline std::vector<std::string> UnprivilegedCommand(const std::string& program,
                                                    const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (RunningAsRoot()) {
    command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUnprivilegedUid),
               "--regid=" + std::to_string(kUnprivilegedGid), "--clear-groups", "--"};
  }
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Gives `path` and everything beneath it to the unprivileged user when this
// process is root, so that the user may read and write what root wrote.
inline void GiveToUnprivilegedUser(const std::filesystem::path& path) {
  if (!RunningAsRoot()) return;
  auto give = [](const std::filesystem::path& p) {
    if (lchown(p.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) {
      ADD_FAILURE() << "chown " << p;
    }
  };
  give(path);
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

}  // namespace narvos::testing

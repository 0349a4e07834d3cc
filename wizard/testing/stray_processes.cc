// Linked into every test program of the wizard: no test may leave a process
// behind, and no two tests share a mailslot folder.
//
// Every process a test program starts, directly or through others, inherits
// the variable NARVOS_TEST_OWNER set to the test program's process id. After
// each test the processes that carry it are looked up in /proc; those still
// running a few seconds later (a stand-in that ends by itself has the time)
// fail the test, named with their command lines, and are killed so that they
// cannot disturb the tests after it.
//
// Before each test NARVOS_MAILSLOTS names a new empty folder of the test's
// own, unless something set it already (a test that sets its own keeps it),
// so that an import-program stand-in left waiting by one test never receives
// the commands of a later detection.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnerVariable = "NARVOS_TEST_OWNER";
constexpr const char* kMailslotsVariable = "NARVOS_MAILSLOTS";
constexpr auto kGrace = std::chrono::seconds(5);

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A zombie has ended; only its parent's wait is missing.
bool Ended(pid_t pid) {
  const std::string stat = ReadWhole(fs::path("/proc") / std::to_string(pid) / "stat");
  const size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() &&
                          (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X'));
}

// True when the environment block `env` (entries ended by NUL) holds `entry`.
bool Carries(const std::string& env, const std::string& entry) {
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The running processes, other than this one, that carry `marker` in the
// environment they were started with.
std::vector<pid_t> Descendants(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    if (Carries(ReadWhole(e.path() / "environ"), marker) && !Ended(pid)) found.push_back(pid);
  }
  return found;
}

std::string CommandLine(pid_t pid) {
  std::string line = ReadWhole(fs::path("/proc") / std::to_string(pid) / "cmdline");
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

class NoStrayProcesses : public ::testing::EmptyTestEventListener {
 public:
  NoStrayProcesses() : marker_(std::string(kOwnerVariable) + "=" + std::to_string(getpid())) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    mailslots_.clear();
    if (getenv(kMailslotsVariable) != nullptr) return;
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "narvos-mailslots-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    mailslots_ = pattern;
    setenv(kMailslotsVariable, mailslots_.c_str(), 1);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<pid_t> left = Descendants(marker_);
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = Descendants(marker_);
    }
    for (pid_t pid : left) {
      ADD_FAILURE() << "the test left a process running: " << pid << " " << CommandLine(pid);
      kill(pid, SIGKILL);
    }
    for (int i = 0; i < 100 && !Descendants(marker_).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!mailslots_.empty()) {
      unsetenv(kMailslotsVariable);
      std::error_code ec;
      fs::remove_all(mailslots_, ec);
      mailslots_.clear();
    }
  }

 private:
  std::string marker_;
  std::string mailslots_;
};

[[maybe_unused]] const bool kRegistered = [] {
  setenv(kOwnerVariable, std::to_string(getpid()).c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new NoStrayProcesses);
  return true;
}();

}  // namespace

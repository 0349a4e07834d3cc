#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "platform/paths.h"

extern char** environ;

namespace narvos::process {
namespace fs = std::filesystem;

namespace {

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno value of the first step that failed.
  int Prepare() {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int rc = posix_spawnattr_setflags(&attr_, flags)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)) return rc;
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Waits for the child in a thread of its own, so that it is reaped whenever it
// ends while the caller never waits. Only this child is waited for: children
// that other code starts keep their exit status for it.
void ReapWhenEnded(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until this process ends.
  }
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::error_code ec;
  return paths::ReadFile(path, out, &ec);
}

// The target of a /proc link, or empty.
std::string ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    out.emplace_back(data, start, end - start);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::error_code StartDetached(const fs::path& program, std::span<const std::string> arguments,
                              pid_t* pid) {
  if (program.empty()) return Errno(ENOENT);
  SpawnSetup setup;
  if (int rc = setup.Prepare()) return Errno(rc);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> args(arguments.begin(), arguments.end());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  // glibc's posix_spawn reports a failed exec (missing program, no right to
  // run it) as its own result, so a failure here means nothing runs.
  const int rc = posix_spawn(&child, name.c_str(), setup.actions(), setup.attr(), argv.data(),
                             environ);
  if (rc != 0) return Errno(rc);
  ReapWhenEnded(child);
  if (pid) *pid = child;
  return {};
}

std::vector<RunningProcess> FindByExecutable(const fs::path& program) {
  std::vector<RunningProcess> found;
  std::error_code ec;
  const fs::path wanted = fs::canonical(program, ec);
  if (ec) return found;
  const std::string wanted_text = wanted.string();
  const uid_t me = getuid();

  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    auto [ptr, err] = std::from_chars(name, end, pid);
    if (err != std::errc() || ptr != end || pid <= 0) continue;
    const std::string dir = std::string("/proc/") + name;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    // An ended process not yet reaped has no executable any more.
    if (ReadLink(dir + "/exe") != wanted_text) continue;
    // A program caught inside execve already shows its new executable but
    // not yet its arguments; its command line fills in a moment later.
    std::string cmdline;
    bool read = ReadWhole(dir + "/cmdline", &cmdline);
    for (int attempt = 0; read && cmdline.empty() && attempt < 50; ++attempt) {
      usleep(1000);
      read = ReadWhole(dir + "/cmdline", &cmdline);
    }
    if (!read) continue;
    found.push_back({pid, SplitNul(cmdline)});
  }
  closedir(proc);
  std::sort(found.begin(), found.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return found;
}

std::error_code Terminate(pid_t pid) {
  if (pid <= 0) return Errno(ESRCH);
  if (kill(pid, SIGTERM) != 0) return Errno(errno);
  return {};
}

}  // namespace narvos::process

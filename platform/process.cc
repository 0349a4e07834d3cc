#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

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

namespace {

// Starts `program` with the set-up of SpawnSetup; the child is the caller's.
std::error_code Spawn(const fs::path& program, std::span<const std::string> arguments, pid_t* pid) {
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

  // glibc's posix_spawn reports a failed exec (missing program, no right to
  // run it) as its own result, so a failure here means nothing runs.
  const int rc =
      posix_spawn(pid, name.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return Errno(rc);
  return {};
}

// Starts `program` as Spawn does, with what `options` adds: a fork of
// this process that sets itself up and runs the program. Between the fork
// and the exec the child makes only async-signal-safe calls; a failure
// there (no such program, a folder it cannot enter) reaches the caller
// through a pipe that the exec closes.
std::error_code SpawnWithOptions(const fs::path& program, std::span<const std::string> arguments,
                                 const ChildOptions& options, pid_t* pid) {
  if (program.empty()) return Errno(ENOENT);
  std::string name = program.string();
  std::vector<std::string> args(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Errno(errno);
  const pid_t starter = getpid();
  // No handler of this program may run in the child before the exec.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = fork();
  if (child == 0) {
    int out = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    if (out < 0) out = report[1];
    auto fail = [out](int error) {
      while (write(out, &error, sizeof error) < 0 && errno == EINTR) {
      }
      _exit(127);
    };
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &by_default, nullptr);
    if (setsid() < 0) fail(errno);
    if (options.ends_with_starter) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
      // The starter ended before the line above: nobody is left to wait.
      if (getppid() != starter) _exit(127);
    }
    if (options.working_folder >= 0 && fchdir(options.working_folder) != 0) fail(errno);
    const int in = open("/dev/null", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) fail(errno);
    if (dup2(in, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) fail(errno);
    // Every other descriptor closes at the exec, the report's last.
    if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != out) close(fd);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(name.c_str(), argv.data(), environ);
    fail(errno);
  }
  const int fork_error = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return Errno(fork_error);
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Errno(error);
  }
  *pid = child;
  return {};
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 255;
}

}  // namespace

std::error_code StartDetached(const fs::path& program, std::span<const std::string> arguments,
                              pid_t* pid) {
  pid_t child = 0;
  if (std::error_code ec = Spawn(program, arguments, &child)) return ec;
  ReapWhenEnded(child);
  if (pid) *pid = child;
  return {};
}

void IgnoreBrokenPipes() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  sigaction(SIGPIPE, &ignored, nullptr);
}

namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

extern "C" void NoteStopRequest(int signal) { g_stop_requested = signal; }

}  // namespace

void InstallStopRequests() {
  for (const int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction noted {};
    noted.sa_handler = NoteStopRequest;
    sigemptyset(&noted.sa_mask);
    sigaction(signal, &noted, nullptr);
  }
}

int StopRequested() { return g_stop_requested; }

void EndAsStopped() {
  const int signal = g_stop_requested != 0 ? g_stop_requested : SIGTERM;
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

fs::path FindOnPath(std::string_view name) {
  if (name.empty()) return {};
  auto runnable = [](const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    return runnable(fs::path(name)) ? fs::path(name) : fs::path();
  }
  const char* path = std::getenv("PATH");
  const std::string_view folders = path ? path : "";
  size_t start = 0;
  while (start < folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (runnable(candidate)) return candidate;
  }
  return {};
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) ReapWhenEnded(pid_);
  if (pidfd_ >= 0) close(pidfd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess gone(std::move(*this));
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

std::error_code ChildProcess::Start(const fs::path& program,
                                    std::span<const std::string> arguments,
                                    const ChildOptions& options) {
  if (pid_ > 0) return Errno(EBUSY);
  pid_t child = 0;
  const bool plain = options.working_folder < 0 && !options.ends_with_starter;
  if (std::error_code ec = plain ? Spawn(program, arguments, &child)
                                 : SpawnWithOptions(program, arguments, options, &child)) {
    return ec;
  }
  pid_ = child;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  return {};
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  if (status_ || pid_ <= 0) return status_;
  const auto collect = [this]() -> bool {
    int ws = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &ws, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_)
      status_ = StatusOf(ws);
    else if (r < 0)
      status_ = 255;  // not our child any more: nothing to wait for
    return status_.has_value();
  };
  if (collect() || timeout_ms <= 0) return status_;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
    }
  } else {
    // No process descriptor: look again every few milliseconds.
    for (int waited = 0; waited < timeout_ms; waited += 2) {
      usleep(2000);
      if (collect()) return status_;
    }
  }
  collect();
  return status_;
}

std::optional<int> ChildProcess::Stop() {
  if (status_ || pid_ <= 0) return status_;
  // Its own session, so its own process group: the group goes whole.
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
  int ws = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &ws, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? StatusOf(ws) : 255;
  return status_;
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

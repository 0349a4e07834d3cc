// Helpers for tests: a temporary folder removed with everything in it, an
// environment variable set for the length of a scope, another program run
// to its end, a FIFO's reader that goes away after the first bytes, and the
// opens of a folder's files counted.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace narvos::testing {

class TempDir {
 public:
  // Fails with the cause where the folder cannot be made (a full disk): a
  // test never goes on with an empty path, which would put its files in
  // the current folder.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "narvos-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("cartella temporanea " + tmpl +
                               " non creata: " + std::strerror(errno));
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable; puts the old value
// back at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes `dir` the working directory; puts the old one back at the end of the
// scope.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentPath() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

inline void WriteBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every path below `dir`, relative, with file contents ("name=content",
// folders as "name/", links as "name->target"), sorted; empty when `dir` is
// missing.
inline std::vector<std::string> Tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Named as listed: a link's own name, never what it leads to.
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out.push_back(rel + "->" + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel + "=" + ReadBytes(it->path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Polls `done` every few milliseconds until it holds or `limit` has passed;
// for tests that wait on another process (a started program, a written log),
// never for the system's own waits, which run on an injected clock.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;  // what it wrote to standard error
};

// Starts `program` with `args`: standard input on /dev/null, standard error
// into `err_file` and, when given, standard output into `out_file`, and the
// environment of this process less the display variables and NARVOS_HOME
// (so that a test's program runs unattended and on the folder it names),
// plus `extra` ("NAME=value"). Returns its process id, or -1.
inline pid_t StartProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& extra,
                          const std::filesystem::path& err_file,
                          const std::filesystem::path& out_file = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("NARVOS_HOME=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!out_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a program StartProgram started: its exit status, or 128 + the
// signal that ended it.
inline int WaitProgram(pid_t pid) {
  if (pid <= 0) return -1;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Whether the process `pid` has ended: gone, or ended and not yet reaped
// by its parent (another process's child, which this one cannot wait for).
inline bool ProcessEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return true;
  const size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && after_name + 2 < stat.size() &&
         stat[after_name + 2] == 'Z';
}

// Runs `program` as StartProgram does and waits for it.
inline ProgramRun RunProgram(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& extra,
                             const std::filesystem::path& err_file) {
  ProgramRun run;
  run.status = WaitProgram(StartProgram(program, args, extra, err_file));
  run.err = ReadBytes(err_file);
  return run;
}

// The read end of the FIFO `fifo`, held open from construction (so that a
// writer opening it without waiting finds a reader), with the smallest pipe
// buffer (`pipe_size()` bytes): once the first bytes arrive it reads a few
// of them and goes away, while the writer is still inside a write larger
// than the pipe holds. The destructor waits for that.
class ReaderThatGoesAway {
 public:
  explicit ReaderThatGoesAway(const std::filesystem::path& fifo) {
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    pipe_size_ = fcntl(fd_, F_SETPIPE_SZ, 4096);
    reader_ = std::thread([fd = fd_] {
      pollfd data{fd, POLLIN, 0};
      if (poll(&data, 1, 120'000) == 1) {
        char buf[100];
        (void)!read(fd, buf, sizeof buf);
      }
      close(fd);
    });
  }
  ~ReaderThatGoesAway() { Join(); }
  ReaderThatGoesAway(const ReaderThatGoesAway&) = delete;
  ReaderThatGoesAway& operator=(const ReaderThatGoesAway&) = delete;

  bool ready() const { return fd_ >= 0 && pipe_size_ > 0; }
  int pipe_size() const { return pipe_size_; }
  // Waits until the reader has gone.
  void Join() {
    if (reader_.joinable()) reader_.join();
  }

 private:
  int fd_ = -1;
  int pipe_size_ = -1;
  std::thread reader_;
};

// The opens of the files of `folder`, by whatever process, from construction
// on: an inotify watch on the folder. The closes are watched too: the kernel
// merges an event into the one queued just before it when the two are the
// same, and two opens of a file with its close between them are not.
// Opens(name) gives how many
// opens of the entry `name` (its name as the folder holds it) have happened
// so far; -1 when the watch could not be set or lost events.
class FolderOpens {
 public:
  explicit FolderOpens(const std::filesystem::path& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderOpens() {
    if (fd_ >= 0) close(fd_);
  }
  FolderOpens(const FolderOpens&) = delete;
  FolderOpens& operator=(const FolderOpens&) = delete;

  bool watching() const { return fd_ >= 0; }

  int Opens(const std::string& name) {
    if (!Drain()) return -1;
    const auto it = opens_.find(name);
    return it == opens_.end() ? 0 : it->second;
  }

 private:
  // Reads every event queued so far; false when the watch is not there or
  // the queue overflowed.
  bool Drain() {
    if (fd_ < 0 || overflowed_) return false;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return !overflowed_ && (n == 0 || errno == EAGAIN);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_Q_OVERFLOW) overflowed_ = true;
        if ((e->mask & IN_OPEN) && e->len > 0) ++opens_[std::string(e->name)];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  int fd_ = -1;
  bool overflowed_ = false;
  std::map<std::string, int> opens_;
};

}  // namespace narvos::testing

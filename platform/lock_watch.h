// For tests: the SQLite locks on a database file as another process sees
// them, through fcntl(F_GETLK). POSIX record locks belong to a process and a
// process never sees its own, so the asking is done by a child process.
//
// SQLite's unix VFS marks a reader (and a writer) of a file with a read lock
// on the file's shared range, which a connection to a database in WAL mode
// holds from its first read until it closes: F_GETLK for a write lock over
// that range names a process that holds one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace narvos::testing {

// SQLite's PENDING_BYTE + 2 and SHARED_SIZE.
inline constexpr off_t kSqliteSharedFirst = 0x40000000 + 2;
inline constexpr off_t kSqliteSharedSize = 510;

namespace lock_watch_detail {

inline int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The process holding a lock on the shared range of the file open as `fd`
// that conflicts with a write lock; 0 when none (or the file cannot be
// asked). Only async-signal-safe calls: it runs in a child of a process
// that may have threads.
inline pid_t Holder(int fd) {
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSqliteSharedFirst;
  fl.l_len = kSqliteSharedSize;
  if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

inline bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace lock_watch_detail

// The process that holds a SQLite lock on `file` (its shared range), as
// another process sees it; 0 when none does.
inline pid_t SqliteLockHolder(const std::filesystem::path& file) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t holder = lock_watch_detail::Holder(fd);
    lock_watch_detail::WriteAll(fds[1], &holder, sizeof holder);
    _exit(0);
  }
  close(fds[1]);
  pid_t holder = -1;
  if (child > 0) {
    if (read(fds[0], &holder, sizeof holder) != static_cast<ssize_t>(sizeof holder)) holder = -1;
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  return holder;
}

// Watches the SQLite locks on `file` from a child process, looking every
// millisecond until Stop(): whether the process `watched` holds one, whether
// another does, or none. What a run must show is that, from the first look
// that found `watched` holding the file until the last, no look found the
// file without a lock.
class SqliteLockWatch {
 public:
  struct Figures {
    int64_t looks = 0;
    int64_t held_by_watched = 0;
    int64_t held_by_other = 0;          // inconclusive: only one holder is named
    int64_t unheld_while_watched = 0;   // between the first and the last look held by `watched`
    int64_t first_held_ns = 0;          // monotonic times; 0 when never
    int64_t last_held_ns = 0;
    int64_t longest_unheld_ns = 0;      // the longest such stretch
  };

  SqliteLockWatch(const std::filesystem::path& file, pid_t watched) {
    int stop[2], result[2];
    if (pipe(stop) != 0) return;
    if (pipe(result) != 0) {
      close(stop[0]);
      close(stop[1]);
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(stop[1]);
      close(result[0]);
      Watch(file, watched, stop[0], result[1]);
      _exit(0);
    }
    close(stop[0]);
    close(result[1]);
    stop_ = stop[1];
    result_ = result[0];
  }
  ~SqliteLockWatch() { (void)Stop(); }
  SqliteLockWatch(const SqliteLockWatch&) = delete;
  SqliteLockWatch& operator=(const SqliteLockWatch&) = delete;

  // Ends the watch and gives what it saw.
  Figures Stop() {
    if (child_ > 0) {
      close(stop_);
      Figures f;
      size_t got = 0;
      char* p = reinterpret_cast<char*>(&f);
      while (got < sizeof f) {
        const ssize_t n = read(result_, p + got, sizeof f - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(result_);
      waitpid(child_, nullptr, 0);
      child_ = -1;
      if (got == sizeof f) figures_ = f;
    }
    return figures_;
  }

 private:
  static void Watch(const std::filesystem::path& file, pid_t watched, int stop, int result) {
    using lock_watch_detail::NowNs;
    Figures f;
    int fd = -1;
    int64_t unheld_since = 0;      // a stretch without lock after a look held by `watched`
    int64_t pending_unheld = 0;    // its looks, counted once `watched` holds again
    for (;;) {
      pollfd p{stop, POLLIN, 0};
      if (poll(&p, 1, 1) != 0) break;  // the stop pipe closed
      if (fd < 0) fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const pid_t holder = lock_watch_detail::Holder(fd);
      const int64_t now = NowNs();
      ++f.looks;
      if (holder == watched) {
        ++f.held_by_watched;
        if (f.first_held_ns == 0) f.first_held_ns = now;
        f.last_held_ns = now;
        f.unheld_while_watched += pending_unheld;
        if (unheld_since != 0 && now - unheld_since > f.longest_unheld_ns) {
          f.longest_unheld_ns = now - unheld_since;
        }
        pending_unheld = 0;
        unheld_since = 0;
      } else if (holder != 0) {
        ++f.held_by_other;
      } else if (f.first_held_ns != 0) {
        ++pending_unheld;
        if (unheld_since == 0) unheld_since = now;
      }
    }
    if (fd >= 0) close(fd);
    lock_watch_detail::WriteAll(result, &f, sizeof f);
  }

  pid_t child_ = -1;
  int stop_ = -1;
  int result_ = -1;
  Figures figures_;
};

}  // namespace narvos::testing

/*
 * Implements mailslots as AF_UNIX datagram sockets. UnixMailslots turns a bare name into a socket
 * path inside a checked private folder. Create binds a socket at that path and wraps it in a
 * UnixReader; Open connects a socket to it and wraps it in a UnixWriter. Each descriptor lives in
 * an Fd that closes it on destruction. A reader moves waiting datagrams into its own deque on
 * every Info and Read, and its destructor unlinks the socket file only while that file's device
 * and inode still match the ones recorded right after bind.
 */
#include "platform/mailslot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <utility>

namespace narvos::mailslot {
namespace fs = std::filesystem;
namespace {

// Every error leaves as an errno value in generic_category. LastErrno must run before any other
// call that could change errno.
std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }
std::error_code LastErrno() { return Errno(errno); }

// Owns a file descriptor; closes it at the end of its life.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  // Moving sets the source to -1, so only one Fd ever closes a given descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The self-move guard keeps Reset from closing the descriptor that is about to be kept.
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Setting -1 after close makes a second Reset, or the destructor after a Reset, do nothing.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "." and ".." would name the folder itself or its parent, '/' would reach outside the folder, and
// '\0' would cut the path short in C calls.
bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

std::error_code ToAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  // A path as long as sun_path or longer is refused, so the zeroing above always leaves a
  // terminating NUL.
  if (path.size() >= sizeof(addr->sun_path)) return Errno(ENAMETOOLONG);
  // The length passed to bind and connect is the offset of sun_path plus the path plus that NUL;
  // for "/t/a" that is the offset plus 5.
  path.copy(addr->sun_path, path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return {};
}

// connect is retried when a signal interrupts it; any other failure returns its errno.
std::error_code Connect(int fd, const std::string& path) {
  sockaddr_un addr;
  socklen_t len;
  if (auto ec = ToAddress(path, &addr, &len)) return ec;
  while (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno != EINTR) return LastErrno();
  }
  return {};
}

// SOCK_CLOEXEC keeps the descriptor out of programs this process execs. On failure the Fd is
// invalid and errno is left for the caller.
Fd DatagramSocket() { return Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

// What binding the socket file found in its way.
enum class Holder { kLive, kStale, kGone };

// Tells a socket file that a live process holds from one whose process ended
// (nobody to connect to) or that vanished meanwhile. Anything other than a
// socket file in the way is an error: it is never removed.
std::error_code ProbeHolder(const std::string& path, Holder* out) {
  // lstat does not follow links, so a symbolic link, even one to a socket, counts as something
  // else and gives EEXIST.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *out = Holder::kGone;
      return {};
    }
    return LastErrno();
  }
  if (!S_ISSOCK(st.st_mode)) return Errno(EEXIST);
  // A throwaway socket makes the probe, and it is closed on return. A socket that is still bound
  // accepts the connect, and a bound-but-abandoned one refuses it.
  Fd probe = DatagramSocket();
  if (!probe.valid()) return LastErrno();
  const std::error_code ec = Connect(probe.get(), path);
  // ENOENT here means the file vanished between the lstat and the connect. Any other connect error
  // goes back to the caller unchanged.
  if (!ec) {
    *out = Holder::kLive;
  } else if (ec.value() == ECONNREFUSED) {
    *out = Holder::kStale;
  } else if (ec.value() == ENOENT) {
    *out = Holder::kGone;
  } else {
    return ec;
  }
  return {};
}

class UnixReader : public MailslotReader {
 public:
  // dev and ino identify the socket file this reader bound, taken by Create right after bind.
  UnixReader(Fd fd, std::string path, dev_t dev, ino_t ino, std::chrono::milliseconds timeout)
      : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino), timeout_(timeout) {}

  ~UnixReader() override {
    fd_.Reset();
    // Remove the socket file only while it is still the one this reader bound.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      unlink(path_.c_str());
    }
  }

  std::error_code Info(MailslotInfo* out) override {
    // Draining first makes the count include datagrams still waiting in the kernel, not only those
    // already queued.
    if (auto ec = Drain()) return ec;
    out->message_count = queue_.size();
    out->next_size = queue_.empty() ? 0 : queue_.front().size();
    return {};
  }

  std::error_code Read(std::size_t buffer_size, std::string* message) override {
    if (auto ec = Drain()) return ec;
    // The deadline is fixed once, so interrupted or early-woken polls do not lengthen the total
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (queue_.empty()) {
      // Rounding up makes 0.3 ms left poll for 1 ms instead of ending early. With a time-out of 0,
      // left is 0 at once, so an empty queue gives ETIMEDOUT without polling.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Errno(ETIMEDOUT);
      pollfd p{fd_.get(), POLLIN, 0};
      // The cap keeps the millisecond count inside int for very long time-outs.
      const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      // A poll that timed out (0) or was interrupted falls through to Drain, and the loop then
      // rechecks the queue and the time left.
      if (n < 0 && errno != EINTR) return LastErrno();
      if (auto ec = Drain()) return ec;
    }
    // On EMSGSIZE the message stays first in the queue, so a later Read with a larger buffer gets
    // it.
    if (queue_.front().size() > buffer_size) return Errno(EMSGSIZE);
    *message = std::move(queue_.front());
    queue_.pop_front();
    return {};
  }

 private:
  // Moves the datagrams waiting on the socket into the queue, each whole.
  // The kernel keeps only a few datagrams per socket; the queue keeps the
  // rest, so writers do not fail while the reader has not asked yet.
  std::error_code Drain() {
    // The cap bounds the work of one call. Datagrams beyond 4096 stay in the kernel until the next
    // Info or Read.
    for (int i = 0; i < 4096; ++i) {
      // With MSG_PEEK and MSG_TRUNC, recv returns the full length of the next datagram without
      // removing it. EAGAIN means none is waiting.
      const ssize_t size = recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (size < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return LastErrno();
      }
      // The buffer is exactly the datagram's size. A zero-length datagram becomes an empty string,
      // and the recv below still consumes it.
      std::string message(static_cast<size_t>(size), '\0');
      const ssize_t got = recv(fd_.get(), message.data(), message.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR) continue;
        return LastErrno();
      }
      message.resize(static_cast<size_t>(got));
      queue_.push_back(std::move(message));
    }
    return {};
  }

  Fd fd_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  std::chrono::milliseconds timeout_;
  std::deque<std::string> queue_;
};

class UnixWriter : public MailslotWriter {
 public:
  explicit UnixWriter(Fd fd) : fd_(std::move(fd)) {}

  std::error_code Write(std::string_view message) override {
    for (;;) {
      // MSG_DONTWAIT turns a full receiver into EAGAIN instead of blocking. MSG_NOSIGNAL stops a
      // send to a vanished peer from raising SIGPIPE.
      const ssize_t n =
          send(fd_.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return {};  // a datagram goes whole or not at all
      if (errno != EINTR) return LastErrno();
    }
  }

 private:
  Fd fd_;
};

}  // namespace

// The /tmp fallback uses the effective uid, the same uid PrepareFolder checks as the owner.
fs::path FolderFromEnvironment() {
  const char* own = getenv("NARVOS_MAILSLOTS");
  if (own != nullptr && *own != '\0') return fs::path(own);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return fs::path(runtime) / "narvos-mailslots";
  return fs::path("/tmp") / ("narvos-mailslots-" + std::to_string(geteuid()));
}

std::error_code PrepareFolder(const fs::path& folder) {
  // An existing folder (EEXIST) goes on to the same checks as a new one.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return LastErrno();
  // Opening with O_NOFOLLOW and then using fstat on that descriptor makes the checks apply to the
  // very object opened. A symbolic link is refused, and the tests expect ENOTDIR for it.
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return LastErrno();
  struct stat st;
  if (fstat(dir.get(), &st) != 0) return LastErrno();
  if (st.st_uid != geteuid()) return Errno(EPERM);
  // Any group or other bit fails, e.g. 0701 & 077 = 01 gives EACCES, while 0700 passes.
  if ((st.st_mode & 077) != 0) return Errno(EACCES);
  return {};
}

UnixMailslots::UnixMailslots(fs::path folder) : folder_(std::move(folder)) {}

UnixMailslots UnixMailslots::FromEnvironment() { return UnixMailslots(FolderFromEnvironment()); }

// The name is checked before the folder is touched. The folder is prepared again on every call, so
// one removed meanwhile is recreated.
std::error_code UnixMailslots::SocketPath(std::string_view name, std::string* out) const {
  if (!ValidName(name)) return Errno(EINVAL);
  if (auto ec = PrepareFolder(folder_)) return ec;
  *out = (folder_ / std::string(name)).string();
  return {};
}

std::error_code UnixMailslots::Create(std::string_view name, std::chrono::milliseconds read_timeout,
                                      std::unique_ptr<MailslotReader>* out) {
  std::string path;
  if (auto ec = SocketPath(name, &path)) return ec;
  sockaddr_un addr;
  socklen_t len;
  // The address is built before the socket, so an over-long path fails without opening one.
  if (auto ec = ToAddress(path, &addr, &len)) return ec;
  Fd fd = DatagramSocket();
  if (!fd.valid()) return LastErrno();
  // A stale file is removed and the bind tried again; a second process doing
  // the same at the same moment makes the next bind find a live holder.
  for (int attempt = 0;; ++attempt) {
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) break;
    // errno still holds bind's error here, since nothing has run since the bind.
    if (errno != EADDRINUSE || attempt == 3) return LastErrno();
    Holder holder = Holder::kGone;
    if (auto ec = ProbeHolder(path, &holder)) return ec;
    if (holder == Holder::kLive) return Errno(EADDRINUSE);
    if (holder == Holder::kStale && unlink(path.c_str()) != 0 && errno != ENOENT) {
      return LastErrno();
    }
  }
  struct stat st;
  // The identity is recorded after bind for the destructor's check. A negative read_timeout is
  // clamped to 0.
  if (lstat(path.c_str(), &st) != 0) return LastErrno();
  *out = std::make_unique<UnixReader>(std::move(fd), std::move(path), st.st_dev, st.st_ino,
                                      std::max(read_timeout, std::chrono::milliseconds(0)));
  return {};
}

std::error_code UnixMailslots::Open(std::string_view name, std::unique_ptr<MailslotWriter>* out) {
  std::string path;
  if (auto ec = SocketPath(name, &path)) return ec;
  Fd fd = DatagramSocket();
  if (!fd.valid()) return LastErrno();
  // Open creates nothing: a missing file gives ENOENT, and a file nobody holds gives ECONNREFUSED.
  if (auto ec = Connect(fd.get(), path)) return ec;
  *out = std::make_unique<UnixWriter>(std::move(fd));
  return {};
}

}  // namespace narvos::mailslot

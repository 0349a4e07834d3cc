/*
 * Runs a loopback HTTP test site. The constructor binds an ephemeral port and starts AcceptLoop on
 * its own thread, and AcceptLoop starts one Serve thread for each accepted connection. Serve reads
 * the request line and records the decoded path. It then checks the fault maps set by Answer404,
 * CutShort and Stall, and lets Answer build a file body or a folder listing from root_. The maps
 * and the thread list are shared under mu_, so faults can be set while requests are in flight; the
 * destructor writes to stop_fd_, which wakes every poll in WaitReadable, before joining the
 * threads.
 */
#include "platform/download/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace narvos::download::testing {
namespace fs = std::filesystem;
namespace {

// How long a connection may take to send its request, and the longest a
// stalled answer waits for the client to give up.
constexpr int kRequestTimeoutMs = 10000;
constexpr int kStallLimitMs = 120000;

// Maps one hex digit of either case to 0..15, and anything else to -1, so that PercentDecode can
// tell a malformed escape apart.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' followed by two hex digits becomes that byte, and a '%' without two such digits ("%4",
// "%zz") is copied as is. For example "/a%2Fb" becomes "/a/b", so the escaped slash then counts as
// a separator in Answer.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Loops until every byte is sent and retries on EINTR. MSG_NOSIGNAL makes a peer that has hung up
// give an error instead of SIGPIPE, which would otherwise end the test process.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits until `fd` has something to read (or hung up) or the server ends.
// False when the server ends or the time runs out.
bool WaitReadable(int fd, int stop_fd, int timeout_ms) {
  // The stop eventfd is never read in this code, so once it is written it stays readable and wakes
  // every waiter at once.
  pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A timeout (0), an error (-1) or any event on the stop fd all report false.
    return n > 0 && fds[1].revents == 0;
  }
}

}  // namespace

// Port 0 lets the kernel pick a free port, which getsockname then reads back into addr.
TestHttpServer::TestHttpServer(fs::path root) : root_(std::move(root)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || stop_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because the close calls below may change it.
    const int e = errno;
    if (listen_fd_ >= 0) close(listen_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    throw std::runtime_error(std::string("test HTTP server: ") + std::strerror(e));
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, so it only ever sees a fully set up object with port_ known.
  acceptor_ = std::thread(&TestHttpServer::AcceptLoop, this);
}

// A failed write is ignored; a successful one makes stop_fd_ readable for every poller.
TestHttpServer::~TestHttpServer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
  // The acceptor is joined first, so connections_ can no longer grow while it is walked without
  // the lock.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close(listen_fd_);
  close(stop_fd_);
}

std::string TestHttpServer::Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces any earlier fault for the path; only the latest one applies.
void TestHttpServer::Answer404(const std::string& path) {
  std::lock_guard lock(mu_);
  faults_[path] = Fault::k404;
}

void TestHttpServer::CutShort(const std::string& path) {
  std::lock_guard lock(mu_);
  faults_[path] = Fault::kCutShort;
}

// A later CutShort or Answer404 leaves this count in stall_after_, where it goes unused.
void TestHttpServer::Stall(const std::string& path, size_t bytes_first) {
  std::lock_guard lock(mu_);
  faults_[path] = Fault::kStall;
  stall_after_[path] = bytes_first;
}

void TestHttpServer::AddListingName(const std::string& folder_path, const std::string& name) {
  std::lock_guard lock(mu_);
  extra_names_[folder_path].push_back(name);
}

// Returns a copy taken under the lock, so callers may read it while connections are still being
// served.
std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

TestHttpServer::Fault TestHttpServer::FaultFor(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = faults_.find(path);
  return it == faults_.end() ? Fault::kNone : it->second;
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    // Waits with no timeout and returns only at shutdown; a failed accept is skipped.
    if (!WaitReadable(listen_fd_, stop_fd_, -1)) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Serve owns fd from here and closes it on every path.
    connections_.emplace_back(&TestHttpServer::Serve, this, fd);
  }
}

// Any ".." segment answers 404 before the filesystem is touched. Leading slashes are stripped so
// that root_ / path stays below root_: "/Download/x.zip" gives root_/"Download/x.zip", and "/"
// gives root_ itself.
int TestHttpServer::Answer(const std::string& path, std::string* body) const {
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "..") return 404;
  }
  const fs::path full = root_ / path.substr(path.find_first_not_of('/') == std::string::npos
                                                ? path.size()
                                                : path.find_first_not_of('/'));
  std::error_code ec;
  if (!path.empty() && path.back() == '/') {
    if (!fs::is_directory(full, ec)) return 404;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(full, ec)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    // Only the files found on disk are sorted; extra names follow in the order they were added, so
    // "../x.zip" can appear after real names.
    std::sort(names.begin(), names.end());
    {
      std::lock_guard lock(mu_);
      const auto it = extra_names_.find(path);
      if (it != extra_names_.end()) names.insert(names.end(), it->second.begin(), it->second.end());
    }
    body->clear();
    for (const auto& n : names) *body += n + "\r\n";
    return 200;
  }
  // An empty path also ends here with 404, because root_ is a folder.
  if (!fs::is_regular_file(full, ec)) return 404;
  std::ifstream in(full, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *body = ss.str();
  return 200;
}

void TestHttpServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  // Stops at the blank line that ends the headers, at 16384 bytes, after kRequestTimeoutMs of
  // silence, or at shutdown; only the first line is used.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    if (!WaitReadable(fd, stop_fd_, kRequestTimeoutMs)) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    // A first byte outside 'A'..'Z' stops reading at once, so a TLS greeting gets 400 without
    // waiting for the timeout.
    if (request[0] < 'A' || request[0] > 'Z') break;  // no HTTP request
  }
  const size_t line_end = request.find("\r\n");
  std::istringstream line(request.substr(0, line_end));
  std::string method, target;
  line >> method >> target;
  if (line_end == std::string::npos || method != "GET" || target.empty()) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(fd);
    return;
  }
  // The query is cut off before decoding, so an encoded '?' stays part of the path. The path is
  // recorded before any lookup, so 404s appear in Requests too.
  const std::string path = PercentDecode(target.substr(0, target.find('?')));
  {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
  }
  const Fault fault = FaultFor(path);
  std::string body;
  // An injected 404 skips Answer, so it applies even to files that exist.
  const int code = fault == Fault::k404 ? 404 : Answer(path, &body);
  if (code != 200) {
    SendAll(fd,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot found");
    close(fd);
    return;
  }
  // path is not empty here, because an empty path already got 404.
  const bool listing = path.back() == '/';
  SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Type: " +
                  (listing ? "text/plain; charset=utf-8" : "application/octet-stream") +
                  "\r\nConnection: close\r\n\r\n");
  if (fault == Fault::kNone) {
    SendAll(fd, body);
  } else if (fault == Fault::kCutShort) {
    // Announces the full length but sends half: for 5000 bytes, 2500 are sent, and a 1-byte body
    // sends nothing.
    SendAll(fd, std::string_view(body).substr(0, body.size() / 2));
  } else {
    size_t first;
    {
      std::lock_guard lock(mu_);
      first = stall_after_[path];
    }
    SendAll(fd, std::string_view(body).substr(0, std::min(first, body.size())));
    // After min(first, size) bytes, waits until the client sends, hangs up, kStallLimitMs passes,
    // or the server stops.
    WaitReadable(fd, stop_fd_, kStallLimitMs);
  }
  close(fd);
}

}  // namespace narvos::download::testing

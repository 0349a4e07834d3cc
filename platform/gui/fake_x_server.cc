#include "platform/gui/fake_x_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace narvos::gui::testing {
namespace {

// X displays are TCP ports from 6000 on.
constexpr int kFirstXPort = 6000;

// A listening socket on a free loopback port of at least 6000; -1 on failure.
int ListenOnLoopback(int& port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        ntohs(address.sin_port) >= kFirstXPort && listen(fd, 4) == 0) {
      port = ntohs(address.sin_port);
      return fd;
    }
    close(fd);
  }
  return -1;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The set-up reply, little-endian as the client asked ('l').
std::vector<uint8_t> Reply(FakeXServer::Answer answer) {
  std::vector<uint8_t> out;
  if (answer == FakeXServer::Answer::kRefuse) {
    const std::string reason = "No protocol specified\n";  // 22 bytes
    const size_t padded = (reason.size() + 3) / 4 * 4;
    out.push_back(0);  // Failed
    out.push_back(static_cast<uint8_t>(reason.size()));
    Put16(out, 11);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(padded / 4));
    out.insert(out.end(), reason.begin(), reason.end());
    out.resize(8 + padded, 0);
    return out;
  }
  // Success with no vendor, no pixmap formats and no screens: 32 bytes after
  // the 8-byte header.
  out.push_back(1);
  out.push_back(0);
  Put16(out, 11);
  Put16(out, 0);
  Put16(out, 8);
  Put32(out, 1);           // release number
  Put32(out, 0x00200000);  // resource id base
  Put32(out, 0x001FFFFF);  // resource id mask
  Put32(out, 0);           // motion buffer size
  Put16(out, 0);           // vendor length
  Put16(out, 0xFFFF);      // maximum request length
  out.push_back(0);        // screens
  out.push_back(0);        // pixmap formats
  out.push_back(0);        // image byte order
  out.push_back(0);        // bitmap bit order
  out.push_back(32);       // scanline unit
  out.push_back(32);       // scanline pad
  out.push_back(8);        // min keycode
  out.push_back(255);      // max keycode
  Put32(out, 0);           // unused
  return out;
}

}  // namespace

FakeXServer::FakeXServer(Answer answer) : answer_(answer) {
  listener_ = ListenOnLoopback(port_);
  if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
}

FakeXServer::~FakeXServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string FakeXServer::display() const {
  return "127.0.0.1:" + std::to_string(port_ - kFirstXPort);
}

void FakeXServer::Serve() {
  std::vector<int> kept;  // in the order they were made
  while (!stop_) {
    std::vector<pollfd> p{{listener_, POLLIN, 0}};
    for (const int fd : kept) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 20) <= 0) continue;
    // The closes one look finds count at once.
    int closed = 0;
    for (size_t i = 1; i < p.size(); ++i) {
      if (p[i].revents == 0) continue;
      char byte;
      if (read(p[i].fd, &byte, 1) > 0) continue;
      close(p[i].fd);
      kept.erase(std::find(kept.begin(), kept.end(), p[i].fd));
      ++closed;
    }
    closed_ += closed;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    bool keep = false;
    // byte order, pad, major, minor, name length, data length, pad; then the
    // authorisation name and data, each padded to 4.
    uint8_t request[12];
    if (ReadAll(client, request, sizeof(request))) {
      const bool little = request[0] == 'l';
      auto get16 = [&](int at) {
        return little ? request[at] | (request[at + 1] << 8) : (request[at] << 8) | request[at + 1];
      };
      const size_t name = static_cast<size_t>(get16(6));
      const size_t data = static_cast<size_t>(get16(8));
      std::vector<char> auth((name + 3) / 4 * 4 + (data + 3) / 4 * 4);
      if (auth.empty() || ReadAll(client, auth.data(), auth.size())) {
        // Only little-endian clients are expected here.
        if (little) {
          const std::vector<uint8_t> reply = Reply(answer_);
          keep = answer_ == Answer::kAcceptAndKeep;
          if (keep) kept.push_back(client);
          ++answered_;  // before the client can see the answer
          (void)!write(client, reply.data(), reply.size());
        }
      }
    }
    if (!keep) close(client);
  }
  for (const int fd : kept) close(fd);
}

std::string UnreachableDisplay() {
  int port = 0;
  const int fd = ListenOnLoopback(port);
  if (fd < 0) return "127.0.0.1:59000";
  close(fd);
  return "127.0.0.1:" + std::to_string(port - kFirstXPort);
}

}  // namespace narvos::gui::testing

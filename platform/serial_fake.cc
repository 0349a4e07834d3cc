/*
 * Implements the in-memory test port. Open stores the settings and empties the receive buffer.
 * Arrive appends to that buffer while the port is open, and Read drains it from the front. Open,
 * Close, Write and Flush each add a line to the log that tests compare. The open flag gates
 * everything: a closed port drops arriving characters, reads empty and refuses writes.
 */
#include "platform/serial_fake.h"

#include <algorithm>

namespace narvos::serial {

// Adds option suffixes to FormatLineSettings in a fixed order, rtscts before nul; port 1 at the
// defaults with both options gives "open 1 9600,N,8,1 rtscts nul".
std::string OpenLogEntry(int number, const LineSettings& settings) {
  std::string entry = "open " + std::to_string(number) + " " + FormatLineSettings(settings);
  if (settings.flow == FlowControl::kRtsCts) entry += " rtscts";
  if (settings.discard_nul) entry += " nul";
  return entry;
}

// A later FailOpen for the same number replaces the earlier status.
void FakeSerialPort::FailOpen(int number, Status status) { failures_[number] = std::move(status); }

void FakeSerialPort::Arrive(std::string_view bytes) {
  if (!open_) return;
  for (char c : bytes) {
    // A NUL is dropped only when the open settings asked for it; every other character is kept in
    // order.
    if (c != '\0' || !settings_.discard_nul) rx_.push_back(c);
  }
}

Status FakeSerialPort::Open(int number, const LineSettings& settings) {
  // Closing first makes a reopen log "close" before the new "open"; number_ is set even when the
  // open then fails, so number() reports the last attempt.
  Close();
  number_ = number;
  // A scripted failure is checked before the number, so any port can be made to fail, and the port
  // stays closed.
  if (auto it = failures_.find(number); it != failures_.end()) return it->second;
  if (number < 1) return {Code::kNoDevice, 0, PortName(number) + " has no device"};
  open_ = true;
  settings_ = settings;
  rx_.clear();
  log_.push_back(OpenLogEntry(number, settings));
  return Status::Ok();
}

void FakeSerialPort::Close() {
  if (!open_) return;
  open_ = false;
  rx_.clear();
  log_.push_back("close");
}

std::string FakeSerialPort::Read(std::size_t max) {
  if (!open_) return {};
  // At most max characters are taken from the front; zero or an empty buffer gives an empty
  // string.
  const size_t n = std::min(max, rx_.size());
  std::string out = rx_.substr(0, n);
  rx_.erase(0, n);
  return out;
}

bool FakeSerialPort::WaitReadable(int /*timeout_ms*/) {
  ++wait_calls_;
  // The hook runs before the check, so an Arrive inside it makes this same wait succeed.
  if (on_wait) on_wait();
  return open_ && !rx_.empty();
}

Status FakeSerialPort::Write(std::string_view bytes) {
  if (!open_) return {Code::kNotOpen, 0, "the port is closed"};
  written_.append(bytes);
  log_.push_back("write " + std::string(bytes));
  // The hook runs after the write is logged, so a reply delivered through Arrive is readable as
  // soon as Write returns.
  if (on_write) on_write(bytes);
  return Status::Ok();
}

void FakeSerialPort::Flush(Buffers which) {
  if (!open_) return;
  switch (which) {
    case Buffers::kReceive:
      rx_.clear();
      log_.push_back("flush receive");
      break;
    // Nothing is held for sending, so only the log changes.
    case Buffers::kTransmit:
      log_.push_back("flush transmit");
      break;
    case Buffers::kBoth:
      rx_.clear();
      log_.push_back("flush both");
      break;
  }
}

}  // namespace narvos::serial

// A serial port in memory for tests: scripted open failures, characters that
// arrive when the test says, a record of everything the code under test did,
// and a carrier-detect line the test sets. Nothing waits: WaitReadable runs
// the test's hook and returns at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"

namespace narvos::serial {

// How the fake's log (and test wrappers that log the same way) record an
// open: "open 2 9600,N,8,1", with " rtscts" and " nul" for those options.
std::string OpenLogEntry(int number, const LineSettings& settings);

class FakeSerialPort : public SerialPort {
 public:
  FakeSerialPort() = default;

  // Port `number` fails to open with `status` (kNoDevice when not given).
  void FailOpen(int number, Status status = {Code::kNoDevice, 0, "no such port"});
  void AllowOpen(int number) { failures_.erase(number); }

  // Characters arriving on the line: kept when the port is open (without
  // their NULs when it was opened so), lost when it is closed.
  void Arrive(std::string_view bytes);
  // The carrier-detect line (on at start).
  void set_carrier(bool on) { carrier_ = on; }

  // Runs after each write, with the characters written (a scripted peer
  // answers through Arrive).
  std::function<void(std::string_view)> on_write;
  // Runs at each WaitReadable, before it looks at the receive buffer.
  std::function<void()> on_wait;

  // Everything the code did, in order: "open 2 9600,N,8,1" (with " rtscts"
  // and " nul" for those options), "close", "write " and the characters,
  // "flush receive", "flush transmit", "flush both".
  const std::vector<std::string>& log() const { return log_; }
  // Every character written since the port object was made.
  const std::string& written() const { return written_; }
  const LineSettings& settings() const { return settings_; }
  int wait_calls() const { return wait_calls_; }
  void ClearLog() {
    log_.clear();
    written_.clear();
  }

  Status Open(int number, const LineSettings& settings) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  int number() const override { return number_; }
  std::size_t InCount() override { return open_ ? rx_.size() : 0; }
  std::string Read(std::size_t max) override;
  bool WaitReadable(int timeout_ms) override;
  Status Write(std::string_view bytes) override;
  void Flush(Buffers which) override;
  bool CarrierDetect() override { return open_ && carrier_; }

 private:
  std::map<int, Status> failures_;
  bool open_ = false;
  bool carrier_ = true;
  int number_ = 0;
  int wait_calls_ = 0;
  LineSettings settings_;
  std::string rx_;
  std::string written_;
  std::vector<std::string> log_;
};

}  // namespace narvos::serial

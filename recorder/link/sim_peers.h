// For tests: the devices on the far side of the buffer's serial line,
// written from what the program expects of them, and the lines that carry
// their answers (the master side of a pseudo-terminal pair, or the fake
// port).
//
// - SimulatedBuffer: the hardware call buffer. It answers the line clearing
//   (0x13) with 0x13, the status request (0x02) with the first part of its
//   record and the next 0x13 with the rest, and takes the clock setting
//   (0x0F and ten digits). It can stay silent and put noise before its
//   answer to the line clearing (which the program reads up to the 0x13 and
//   then throws away).
// - SimulatedModem: a Hayes-style modem. In command mode it answers each
//   command line (ended by CR) with OK, a dial ("ATD...") with CONNECT, after
//   which the characters go to the device behind it; "+++" (no CR) goes back
//   to command mode with OK, "ATH" hangs up. It can stay silent, stay silent
//   only for the hang-up, and echo its commands as noise.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pty_pair.h"
#include "platform/serial_fake.h"
#include "platform/tick_clock.h"

namespace narvos::recorder::testing {

// Status records as the buffer sends them. Model 1.1: 20 characters, with
// the given codes at positions 17 to 20. Models 2.0 and 3.0: the condition,
// fault and model characters at 15, 22 and 23, up to "*" and 0x13. Model
// 4.0: the total and occupied memory (7 digits each) and the fault letter at
// 23, with the modem present and the printer absent.
std::string Record11(unsigned char c17, unsigned char c18, unsigned char c19, unsigned char c20);
std::string Record30(char condizione, char guasto, char modello);
std::string Record40(const char* totale, const char* occupata, char guasto);

class Peer {
 public:
  virtual ~Peer() = default;
  // Takes characters from the line; returns the characters it answers.
  virtual std::string Receive(std::string_view in) = 0;
};

class SimulatedBuffer : public Peer {
 public:
  // `modello` 11: `record` is the 20-character binary record, sent as 18
  // and 2. Any other: `record` is the text up to and including "*",
  // followed by what the second request gets (ending in 0x13).
  SimulatedBuffer(int modello, std::string record)
      : modello_(modello), record_(std::move(record)) {}

  std::string Receive(std::string_view in) override;

  bool silent = false;
  std::string noise;  // sent before the answer to the line clearing

  int clearings() const { return clearings_; }
  int status_requests() const { return status_requests_; }
  // The digits of every clock setting, in order.
  const std::vector<std::string>& clock_settings() const { return clock_settings_; }

 private:
  enum class State { kIdle, kFirstPartSent, kClock };
  std::string Answer(std::string reply) const { return silent ? "" : reply; }

  int modello_;
  std::string record_;
  State state_ = State::kIdle;
  int clearings_ = 0;
  int status_requests_ = 0;
  std::vector<std::string> clock_settings_;
};

class SimulatedModem : public Peer {
 public:
  explicit SimulatedModem(Peer* remote) : remote_(remote) {}

  std::string Receive(std::string_view in) override;

  bool silent = false;         // answers nothing at all
  bool silent_hangup = false;  // answers nothing to "+++" and "ATH"
  bool echo = false;           // echoes each command line before its answer

  // Every command line received, without its CR, and "+++".
  const std::vector<std::string>& commands() const { return commands_; }
  bool connected() const { return connected_; }
  int dials() const { return dials_; }
  // The line is lost: back to command mode, not connected.
  void DropCarrier() {
    connected_ = false;
    data_mode_ = false;
    line_.clear();
  }

 private:
  std::string Command(const std::string& line);

  Peer* remote_;
  bool connected_ = false;
  bool data_mode_ = false;
  int dials_ = 0;
  std::string line_;
  std::string pending_plus_;
  std::vector<std::string> commands_;
};

// The master side of a pty pair played by `peer`. Pump reads what the
// program sent, hands it to the peer and sends the answers, `piece`
// characters per call (0: all at once).
class PtyLine {
 public:
  PtyLine(narvos::testing::PtyPair& pty, Peer& peer, size_t piece = 0)
      : pty_(pty), peer_(&peer), piece_(piece) {}

  void Pump();
  // Nothing moved either way for `quiet` and nothing is waiting to be sent.
  bool Quiet(std::chrono::milliseconds quiet) const;
  void Touch() { last_ = std::chrono::steady_clock::now(); }
  void set_peer(Peer& peer) { peer_ = &peer; }
  // Every character the program sent.
  const std::string& received() const { return received_; }

 private:
  narvos::testing::PtyPair& pty_;
  Peer* peer_;
  size_t piece_;
  std::string outgoing_;
  std::string received_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The fake port played by `peer`: what the program writes reaches the peer
// at once; the answers arrive `piece` characters per wait of the port (0:
// all at once).
class FakeLine {
 public:
  FakeLine(serial::FakeSerialPort& port, Peer& peer, size_t piece = 0);

 private:
  serial::FakeSerialPort& port_;
  Peer& peer_;
  size_t piece_;
  std::string outgoing_;
};

// A port that passes every call to another and logs what the program did,
// with the tick count of each step: "open 2 9600,N,8,1" (" rtscts", " nul"),
// "close", "write " and the characters, "flush receive" / "flush transmit" /
// "flush both", and "pause 20" for the pauses the test records through it.
class WatchedPort : public serial::SerialPort {
 public:
  struct Step {
    uint32_t tick;
    std::string what;
  };

  WatchedPort(serial::SerialPort& inner, TickClock& clock) : inner_(inner), clock_(clock) {}

  const std::vector<Step>& steps() const { return steps_; }
  // Characters written since the port object was made.
  std::size_t written() const { return written_; }
  std::vector<std::string> Whats() const;
  void ClearSteps() { steps_.clear(); }
  void LogPause(int ms) { Log("pause " + std::to_string(ms)); }
  // Runs after each write (the test's line notes the activity).
  std::function<void()> on_write;

  serial::Status Open(int number, const serial::LineSettings& settings) override;
  void Close() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  int number() const override { return inner_.number(); }
  std::size_t InCount() override { return inner_.InCount(); }
  std::string Read(std::size_t max) override { return inner_.Read(max); }
  bool WaitReadable(int timeout_ms) override { return inner_.WaitReadable(timeout_ms); }
  serial::Status Write(std::string_view bytes) override;
  void Flush(serial::Buffers which) override;
  bool CarrierDetect() override { return inner_.CarrierDetect(); }

 private:
  void Log(std::string what) { steps_.push_back({clock_.TickCount(), std::move(what)}); }

  serial::SerialPort& inner_;
  TickClock& clock_;
  std::vector<Step> steps_;
  std::size_t written_ = 0;
};

}  // namespace narvos::recorder::testing

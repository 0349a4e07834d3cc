// Serial ports in place of the Windows serial-communications control.
//
// Ports keep their Windows names "COMn" and are opened by number. Port n is
// the device /dev/ttyS<n-1> unless the key store's
// `Software\Narvos\SerialPorts` holds a text value named "COMn" (name compared
// without regard to case) giving another device; tests point ports at the
// slave side of pseudo-terminal pairs this way. Port numbers below 1 have no
// device and never open.
//
// Opening a port:
// - never waits for carrier: the device is opened with O_NOCTTY|O_NONBLOCK and
//   CLOCAL is set at once, so a modem line without carrier cannot block it;
// - takes the port exclusively: an advisory lock on the open device (flock,
//   which also binds root, so a port another program holds fails to open with
//   kBusy) and TIOCEXCL (which keeps programs that take no lock out, root
//   excepted);
// - puts the line in raw mode with the settings given (no echo, no line
//   editing, no character translation, no software flow control) and empties
//   both buffers.
//
// Reading never blocks: InCount and Read take what has arrived; WaitReadable
// blocks for at most the time given, so a polling loop waits on the port
// instead of spinning. With `discard_nul` the NUL characters received are
// dropped on arrival: they are never counted or read.
//
// One port object is one control: it is opened, used and closed on one
// thread.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace narvos::serial {

// The key of the COM-to-device table.
inline constexpr std::string_view kSerialPortsKey = "Software\\Narvos\\SerialPorts";

enum class Parity { kNone, kEven, kOdd };
enum class FlowControl { kNone, kRtsCts };

struct LineSettings {
  int32_t baud = 9600;
  Parity parity = Parity::kNone;
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
  FlowControl flow = FlowControl::kNone;
  bool discard_nul = false;
};

// The control's settings text "speed,parity,data,stop" (for example
// "9600,N,8,1"; the parity letter N, E or O in either case). nullopt for a
// speed the line cannot take (110 to 230400, the standard rates), an empty or
// unknown part, data bits outside 5-8 or stop bits other than 1 and 2. Flow
// control and NUL discarding keep their defaults.
std::optional<LineSettings> ParseLineSettings(std::string_view text);
// The settings text of `s` ("9600,N,8,1").
std::string FormatLineSettings(const LineSettings& s);

// "COM" followed by the number, as the ports are named in settings.
std::string PortName(int number);
// The device of port `number` (see above); nullopt for a number below 1.
// A key store that cannot be read counts as holding no entry.
std::optional<std::filesystem::path> DeviceForPort(int number, const reg::KeyStore& store);

enum class Code {
  kOk,
  kNoDevice,     // no device for the number, or the device does not exist
  kBusy,         // another open of the device holds it
  kBadSettings,  // the line does not take the settings
  kNotOpen,      // the port is closed
  kSystem,       // any other failure of the operating system (errno given)
};

// The outcome of an operation, with its cause.
struct Status {
  Code code = Code::kOk;
  int sys_errno = 0;    // the errno that caused it, 0 when none
  std::string message;  // names the device and the cause

  bool ok() const { return code == Code::kOk; }
  static Status Ok() { return {}; }
};

enum class Buffers { kReceive, kTransmit, kBoth };

// A serial port (see above). Operations on a closed port do nothing and
// report nothing waiting; Write reports kNotOpen.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens port `number` with `settings`. On failure the port stays closed.
  // Opening an open port closes it first.
  virtual Status Open(int number, const LineSettings& settings) = 0;
  // Closes the port and releases it; nothing when it is closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The number of the port last opened (0 before any).
  virtual int number() const = 0;

  // The number of characters received and not read yet.
  virtual std::size_t InCount() = 0;
  // Takes up to `max` received characters, without waiting.
  virtual std::string Read(std::size_t max) = 0;
  // Waits at most `timeout_ms` for a character to arrive; true when one is
  // waiting. Returns at once when one already is.
  virtual bool WaitReadable(int timeout_ms) = 0;
  // Sends `bytes` unchanged, waiting while the line takes them (a line held
  // by its flow control fails with kSystem after a few seconds).
  virtual Status Write(std::string_view bytes) = 0;
  // Empties the receive buffer, the transmit buffer (characters not sent yet
  // are dropped) or both.
  virtual void Flush(Buffers which) = 0;
  // The carrier-detect line. A device without modem-status lines (a
  // pseudo-terminal) reports carrier, as a local line that is always
  // connected; a closed port reports none.
  virtual bool CarrierDetect() = 0;
};

// Puts the line settings into `tio` (the device's current settings): raw
// mode, CLOCAL and CREAD, no software flow control, the speed, character
// size, parity, stop bits and RTS/CTS of `settings`. A speed the line cannot
// take leaves 9600. Used by TermiosSerialPort::Open.
void ApplyLineSettings(const LineSettings& settings, termios* tio);

// The Linux implementation on termios.
class TermiosSerialPort : public SerialPort {
 public:
  // Devices are looked up in `store` at every Open.
  explicit TermiosSerialPort(reg::KeyStore store = reg::KeyStore::FromEnvironment());
  ~TermiosSerialPort() override;
  TermiosSerialPort(const TermiosSerialPort&) = delete;
  TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

  Status Open(int number, const LineSettings& settings) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  int number() const override { return number_; }
  std::size_t InCount() override;
  std::string Read(std::size_t max) override;
  bool WaitReadable(int timeout_ms) override;
  Status Write(std::string_view bytes) override;
  void Flush(Buffers which) override;
  bool CarrierDetect() override;

  // Opens `device` directly (the work of Open once the number is mapped).
  Status OpenDevice(const std::filesystem::path& device, const LineSettings& settings);

 private:
  // Moves what the device holds into rx_ (dropping NULs when asked); true
  // when the device reported a hang-up or an error.
  bool Drain();

  reg::KeyStore store_;
  int fd_ = -1;
  int number_ = 0;
  bool discard_nul_ = false;
  std::filesystem::path device_;
  std::string rx_;
};

// Tries ports `first` to `last` in ascending order with the default settings
// (9600,N,8,1) and lists those that open; each is closed again at once, and
// `after_each` (when given) runs after every attempt. A port that another
// program holds is not listed.
std::vector<int> OpenablePorts(SerialPort& port, int first, int last,
                               const std::function<void()>& after_each = {});

}  // namespace narvos::serial

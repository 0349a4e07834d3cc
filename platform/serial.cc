/*
 * Provides serial ports on termios. It parses and formats the "speed,parity,data,stop" settings
 * text and maps COM numbers to devices through the key store. TermiosSerialPort opens a device
 * without blocking, locks it, puts it in raw mode and keeps received bytes in rx_. Drain is the
 * only path from the descriptor into rx_, and InCount, Read and WaitReadable all call it first, so
 * NULs are dropped in one place. Close resets fd_ and rx_; every other call on a closed port
 * returns early.
 */
#include "platform/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/db/values.h"

namespace narvos::serial {
namespace {

// How long a write waits for a line that takes no more characters.
constexpr int kWriteTimeoutMs = 3000;

// The only speeds accepted; SpeedCode does a linear search, so a rate such as 14400 gives nullopt
// and is refused.
struct Speed {
  int32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> SpeedCode(int32_t baud) {
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) return s.code;
  }
  return std::nullopt;
}

// Trims, then requires from_chars to use the whole text: " 8 " gives 8, while "8x", "" and a value
// out of int range give nullopt.
std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// When err is set, ": " and strerror(err) are appended, so the message names the cause as well as
// the action.
Status Fail(Code code, int err, std::string message) {
  if (err != 0) {
    message += ": ";
    message += std::strerror(err);
  }
  return Status{code, err, std::move(message)};
}

// Uses a monotonic clock, so changing the wall clock cannot move a write deadline or a wait.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // nanosleep writes the time left back into ts, so an interrupted sleep resumes for the rest
  // only.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Splits on every comma and keeps empty parts, so "9600,N,8" (3 parts) and "9600,N,8,1," (5 parts)
// both fail the count check.
std::optional<LineSettings> ParseLineSettings(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // With no comma the length is npos, which takes the rest of the text.
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  LineSettings s;
  auto baud = ParseInt(parts[0]);
  if (!baud || !SpeedCode(*baud)) return std::nullopt;
  s.baud = *baud;
  std::string_view parity = Trim(parts[1]);
  if (parity.size() != 1) return std::nullopt;
  switch (FoldChar(parity[0])) {
    case 'n':
      s.parity = Parity::kNone;
      break;
    case 'e':
      s.parity = Parity::kEven;
      break;
    case 'o':
      s.parity = Parity::kOdd;
      break;
    default:
      return std::nullopt;
  }
  auto data = ParseInt(parts[2]);
  // Accepts 5 to 8 data bits, matching the CS5 to CS8 sizes ApplyLineSettings can set.
  if (!data || *data < 5 || *data > 8) return std::nullopt;
  s.data_bits = *data;
  auto stop = ParseInt(parts[3]);
  if (!stop || (*stop != 1 && *stop != 2)) return std::nullopt;
  s.stop_bits = *stop;
  return s;
}

std::string FormatLineSettings(const LineSettings& s) {
  // Any parity other than even or odd is written as 'N'.
  const char parity = s.parity == Parity::kEven ? 'E' : s.parity == Parity::kOdd ? 'O' : 'N';
  return std::to_string(s.baud) + "," + parity + "," + std::to_string(s.data_bits) + "," +
         std::to_string(s.stop_bits);
}

std::string PortName(int number) { return "COM" + std::to_string(number); }

// An unreadable store, a missing entry or an empty entry all fall back to /dev/ttyS<n-1>, so port
// 1 maps to /dev/ttyS0.
std::optional<std::filesystem::path> DeviceForPort(int number, const reg::KeyStore& store) {
  if (number < 1) return std::nullopt;
  std::string device;
  if (store.ReadString(kSerialPortsKey, PortName(number), &device) == reg::Status::kOk &&
      !device.empty()) {
    return std::filesystem::path(device);
  }
  return std::filesystem::path("/dev/ttyS" + std::to_string(number - 1));
}

void ApplyLineSettings(const LineSettings& settings, termios* tio) {
  cfmakeraw(tio);
  tio->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  tio->c_iflag |= IGNBRK;
  tio->c_cflag |= CLOCAL | CREAD;
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The clamp keeps the index in 0 to 3: 8 data bits gives 8-5=3, which is CS8.
  tio->c_cflag |= kSizes[std::clamp(settings.data_bits, 5, 8) - 5];
  if (settings.parity != Parity::kNone) tio->c_cflag |= PARENB;
  if (settings.parity == Parity::kOdd) tio->c_cflag |= PARODD;
  if (settings.stop_bits == 2) tio->c_cflag |= CSTOPB;
  if (settings.flow == FlowControl::kRtsCts) tio->c_cflag |= CRTSCTS;
  // VMIN and VTIME of 0 make a read return at once with what has arrived, as the non-blocking
  // descriptor expects.
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
  const speed_t speed = SpeedCode(settings.baud).value_or(B9600);
  cfsetispeed(tio, speed);
  cfsetospeed(tio, speed);
}

TermiosSerialPort::TermiosSerialPort(reg::KeyStore store) : store_(std::move(store)) {}

TermiosSerialPort::~TermiosSerialPort() { Close(); }

Status TermiosSerialPort::Open(int number, const LineSettings& settings) {
  // Closing first means a failed open leaves the port closed; number_ records the attempted number
  // even when the open fails.
  Close();
  number_ = number;
  auto device = DeviceForPort(number, store_);
  if (!device) return Fail(Code::kNoDevice, 0, PortName(number) + " has no device");
  return OpenDevice(*device, settings);
}

Status TermiosSerialPort::OpenDevice(const std::filesystem::path& device,
                                     const LineSettings& settings) {
  Close();
  const std::string name = device.string();
  // Settings are checked before the device is opened, so bad settings never touch the line.
  if (!SpeedCode(settings.baud) || settings.data_bits < 5 || settings.data_bits > 8 ||
      (settings.stop_bits != 1 && settings.stop_bits != 2)) {
    return Fail(Code::kBadSettings, 0,
                name + ": unsupported line settings " + FormatLineSettings(settings));
  }

  // O_NONBLOCK stays set after opening, which is what lets Drain stop on EAGAIN and Write wait by
  // polling.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const Code code = (err == ENOENT || err == ENXIO || err == ENODEV) ? Code::kNoDevice
                      : (err == EBUSY)                                 ? Code::kBusy
                                                                       : Code::kSystem;
    return Fail(code, err, "cannot open " + name);
  }
  // The lock comes before anything touches the line, so a held port is left
  // exactly as its holder set it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err == EWOULDBLOCK ? Code::kBusy : Code::kSystem, err,
                "cannot lock " + name + " (in use by another program)");
  }
  termios tio{};
  // tcgetattr fails on a descriptor that is not a terminal, which is reported as kNoDevice.
  if (tcgetattr(fd, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(Code::kNoDevice, err, name + " is not a serial device");
  }
  ioctl(fd, TIOCEXCL);

  ApplyLineSettings(settings, &tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    // The exclusive mode is cleared before closing.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    return Fail(Code::kBadSettings, err, name + ": cannot set " + FormatLineSettings(settings));
  }
  // Discards anything sent or received before the new settings took effect.
  tcflush(fd, TCIOFLUSH);

  // State is stored only after every step has succeeded, so a failed open leaves fd_ at -1.
  fd_ = fd;
  device_ = device;
  discard_nul_ = settings.discard_nul;
  rx_.clear();
  return Status::Ok();
}

void TermiosSerialPort::Close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // releases the lock
  fd_ = -1;
  rx_.clear();
}

bool TermiosSerialPort::Drain() {
  if (fd_ < 0) return false;
  char buf[512];
  for (;;) {
    // Reads until EAGAIN (nothing more waiting, so false). A zero-length read or any other error
    // returns true.
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (discard_nul_) {
        // NULs are filtered as bytes arrive, so they never reach InCount or Read.
        std::copy_if(buf, buf + n, std::back_inserter(rx_), [](char c) { return c != '\0'; });
      } else {
        rx_.append(buf, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    return true;  // end of file or an error: the line has gone away
  }
}

std::size_t TermiosSerialPort::InCount() {
  Drain();
  return rx_.size();
}

std::string TermiosSerialPort::Read(std::size_t max) {
  Drain();
  // Read(0), or a read with nothing buffered, returns an empty string.
  const size_t n = std::min(max, rx_.size());
  std::string out = rx_.substr(0, n);
  rx_.erase(0, n);
  return out;
}

bool TermiosSerialPort::WaitReadable(int timeout_ms) {
  if (fd_ < 0) {
    SleepMs(timeout_ms);
    return false;
  }
  // Bytes already buffered count as readable without polling.
  if (!rx_.empty()) return true;
  const int64_t start = MonotonicMs();
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, std::max(timeout_ms, 0));
  } while (r < 0 && errno == EINTR);
  // Drain runs whatever poll returned, so a hang-up seen by read or reported in revents both count
  // as the line gone.
  const bool gone = Drain() || (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
  if (rx_.empty() && gone) {
    // A line that has gone away reports at once and for ever; wait the time
    // out anyway, so that a polling loop does not spin on it.
    SleepMs(timeout_ms - (MonotonicMs() - start));
  }
  return !rx_.empty();
}

Status TermiosSerialPort::Write(std::string_view bytes) {
  if (fd_ < 0) return Fail(Code::kNotOpen, 0, "the port is closed");
  // One deadline covers the whole write, not each chunk.
  const int64_t deadline = MonotonicMs() + kWriteTimeoutMs;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) {
        return Fail(Code::kSystem, EAGAIN,
                    device_.string() + ": the line takes no more characters");
      }
      pollfd p{fd_, POLLOUT, 0};
      // Waits for room in slices of at most 100 ms. Its result is not checked because the loop
      // retries the write and rechecks the deadline.
      poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
      continue;
    }
    // A write that returns 0 has no errno, so EIO stands in.
    return Fail(Code::kSystem, n < 0 ? errno : EIO, "cannot write to " + device_.string());
  }
  return Status::Ok();
}

void TermiosSerialPort::Flush(Buffers which) {
  if (fd_ < 0) return;
  switch (which) {
    case Buffers::kReceive:
      tcflush(fd_, TCIFLUSH);
      rx_.clear();
      break;
    case Buffers::kTransmit:
      tcflush(fd_, TCOFLUSH);
      break;
    case Buffers::kBoth:
      tcflush(fd_, TCIOFLUSH);
      rx_.clear();
      break;
  }
}

bool TermiosSerialPort::CarrierDetect() {
  if (fd_ < 0) return false;
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) {
    // No modem-status lines on this device (a pseudo-terminal).
    return errno == ENOTTY || errno == EINVAL;
  }
  return (lines & TIOCM_CD) != 0;
}

std::vector<int> OpenablePorts(SerialPort& port, int first, int last,
                               const std::function<void()>& after_each) {
  std::vector<int> found;
  // When first is greater than last, nothing is tried and the list is empty. Close runs after
  // every attempt, which does nothing after a failed open.
  for (int i = first; i <= last; ++i) {
    if (port.Open(i, LineSettings{}).ok()) found.push_back(i);
    port.Close();
    if (after_each) after_each();
  }
  return found;
}

}  // namespace narvos::serial

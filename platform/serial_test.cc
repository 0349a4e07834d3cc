/*
 * Tests the serial layer on three levels: line-settings text and its mapping onto termios flags,
 * with no device; TermiosSerialPort against pseudo-terminal pairs; and FakeSerialPort's log and
 * delivery. For a device test, the slave path of a PtyPair is written into a per-test key store
 * under kSerialPortsKey, so DeviceForPort resolves the port number to it. Such tests check the
 * pair with ok(), call Map, then open the port by number.
 */
#include "platform/serial.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/port_holder.h"
#include "platform/pty_pair.h"
#include "platform/serial_fake.h"
#include "platform/test_support.h"

namespace narvos::serial {
namespace {

using narvos::testing::PtyPair;
using narvos::testing::TempDir;

// A key store of the test's own that maps ports to devices.
class SerialPortTest : public ::testing::Test {
 protected:
  // Each call makes a new KeyStore on the same file in the test's temporary folder, so what Map or
  // WriteBytes put there is seen by the next store made.
  reg::KeyStore Store() const { return reg::KeyStore(dir_ / "registry.txt"); }
  // On failure ASSERT_EQ returns only from this helper, not from the calling test.
  void Map(int number, const std::string& device) {
    ASSERT_EQ(Store().SetString(kSerialPortsKey, PortName(number), device), reg::Status::kOk);
  }

  TempDir dir_;
};

struct SettingsCase {
  const char* text;
  int32_t baud;
  Parity parity;
  int data_bits;
  int stop_bits;
};
// Each text with the fields it must parse to; lower-case parity letters and blanks around fields
// are accepted.
constexpr SettingsCase kAccepted[] = {
    {"9600,N,8,1", 9600, Parity::kNone, 8, 1},
    {"115200,e,7,2", 115200, Parity::kEven, 7, 2},
    {"300,O,8,1", 300, Parity::kOdd, 8, 1},
    {" 19200 , N , 8 , 1", 19200, Parity::kNone, 8, 1},
};

TEST(LineSettingsText, ParsesTheControlsSettings) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.text);
    auto s = ParseLineSettings(c.text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->baud, c.baud);
    EXPECT_EQ(s->parity, c.parity);
    EXPECT_EQ(s->data_bits, c.data_bits);
    EXPECT_EQ(s->stop_bits, c.stop_bits);
    EXPECT_EQ(s->flow, FlowControl::kNone);
    // Formatting then parsing again must give back the same speed.
    EXPECT_EQ(ParseLineSettings(FormatLineSettings(*s))->baud, c.baud);
  }
  // Formatting writes the parity letter in capitals whatever case it was parsed from.
  EXPECT_EQ(FormatLineSettings(*ParseLineSettings("38400,o,7,2")), "38400,O,7,2");
}

TEST(LineSettingsText, RefusesWhatTheLineCannotTake) {
  // Refused here: a missing or non-numeric speed, a speed such as 9601, an unknown, empty or
  // two-letter parity, 9 or 4 data bits, 3 stop bits, too few or too many fields, and the empty
  // text.
  for (const char* text :
       {",N,8,1", "9601,N,8,1", "9600,X,8,1", "9600,,8,1", "9600,N,9,1", "9600,N,4,1", "9600,N,8,3",
        "9600,N,8", "9600,N,8,1,1", "", "abc,N,8,1", "9600,NO,8,1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseLineSettings(text).has_value());
  }
}

TEST_F(SerialPortTest, PortsMapToTtySUnlessTheKeyStoreNamesADevice) {
  // With no store entry port n maps to /dev/ttyS(n-1), so port 100 is ttyS99; numbers below 1 have
  // no device.
  EXPECT_EQ(DeviceForPort(1, Store()), std::filesystem::path("/dev/ttyS0"));
  EXPECT_EQ(DeviceForPort(100, Store()), std::filesystem::path("/dev/ttyS99"));
  EXPECT_FALSE(DeviceForPort(0, Store()).has_value());
  EXPECT_FALSE(DeviceForPort(-3, Store()).has_value());
  // Value names compare without regard to case.
  ASSERT_EQ(Store().SetString(kSerialPortsKey, "com3", "/dev/pts/77"), reg::Status::kOk);
  EXPECT_EQ(DeviceForPort(3, Store()), std::filesystem::path("/dev/pts/77"));
  EXPECT_EQ(DeviceForPort(4, Store()), std::filesystem::path("/dev/ttyS3"));
  // An unreadable store maps every port to its default.
  narvos::testing::WriteBytes(dir_ / "registry.txt", "not a key store\n[\n");
  // Once the file holds unparsable text, port 3 falls back to /dev/ttyS2 instead of the mapped
  // pty.
  EXPECT_EQ(DeviceForPort(3, Store()), std::filesystem::path("/dev/ttyS2"));
}

TEST(LineSettingsTermios, RawModeWithTheLinesSettings) {
  struct Case {
    LineSettings s;
    speed_t speed;
    tcflag_t cflags;  // of CSIZE, PARENB, PARODD, CSTOPB, CRTSCTS
  };
  // Each case gives the expected speed constant and the exact bits expected within the mask
  // checked below.
  const Case cases[] = {
      {{9600, Parity::kNone, 8, 1, FlowControl::kNone, false}, B9600, CS8},
      {{19200, Parity::kOdd, 7, 2, FlowControl::kRtsCts, false},
       B19200,
       CS7 | PARENB | PARODD | CSTOPB | CRTSCTS},
      {{115200, Parity::kEven, 7, 1, FlowControl::kNone, true}, B115200, CS7 | PARENB},
      {{300, Parity::kNone, 5, 2, FlowControl::kNone, false}, B300, CS5 | CSTOPB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatLineSettings(c.s));
    termios t{};
    // What a terminal starts with: cooked input, echo, output processing,
    // software flow control.
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // CRTSCTS and PARENB start set, so the cases that want them clear show that ApplyLineSettings
    // clears these bits as well as setting them.
    t.c_cflag = CS8 | HUPCL | CRTSCTS | PARENB;
    // Only the struct is edited; no device is touched.
    ApplyLineSettings(c.s, &t);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.cflags);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(t.c_cflag & HUPCL);  // closing drops DTR, as on the original platform
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK));
    // VMIN and VTIME of zero make a read return at once with whatever is there.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(SerialPortTest, OpeningPutsTheLineInRawModeWithItsSettings) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Map(2, pty.slave_path());
  TermiosSerialPort port(Store());
  LineSettings s{19200, Parity::kOdd, 8, 2, FlowControl::kRtsCts, false};
  ASSERT_TRUE(port.Open(2, s).ok());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.number(), 2);

  // A pseudo-terminal keeps 8 bits without parity whatever it is told; the
  // rest it takes.
  termios t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));

  // Reopened with other settings, the line takes them.
  ASSERT_TRUE(port.Open(2, LineSettings{}).ok());
  // Read again after the second Open: a reopen of an open port applies the defaults, 9600 with no
  // extra stop bit and no RTS/CTS.
  t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
}

TEST_F(SerialPortTest, ReadsWritesAndEmptiesItsBuffers) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Map(1, pty.slave_path());
  TermiosSerialPort port(Store());
  ASSERT_TRUE(port.Open(1, LineSettings{}).ok());

  // Control characters and CR pass unchanged both ways.
  ASSERT_TRUE(port.Write("AT&F\r\x13\x02").ok());
  std::string got;
  // Polls the master up to 200 times at 1 ms until all seven bytes have come through.
  for (int i = 0; i < 200 && got.size() < 7; ++i) {
    usleep(1000);
    got += pty.ReadMaster();
  }
  EXPECT_EQ(got, "AT&F\r\x13\x02");

  // Nothing has been sent toward the port yet, so a 5 ms wait returns false.
  EXPECT_FALSE(port.WaitReadable(5));
  EXPECT_EQ(port.InCount(), 0u);
  // Six bytes including a NUL; the default settings keep NULs, so the count must reach 6.
  ASSERT_TRUE(pty.WriteMaster(std::string("OK\r\n\0*", 6)));
  // Waits in 10 ms steps, at most 200, until all six bytes are counted.
  for (int i = 0; i < 200 && port.InCount() < 6; ++i) port.WaitReadable(10);
  ASSERT_EQ(port.InCount(), 6u);
  EXPECT_TRUE(port.WaitReadable(0));
  // Reads take from the front: 1 and then 3 bytes leave the last 2.
  EXPECT_EQ(port.Read(1), "O");
  EXPECT_EQ(port.Read(3), "K\r\n");
  EXPECT_EQ(port.InCount(), 2u);

  // Flushing the receive side discards the two bytes left, so the next read is empty.
  port.Flush(Buffers::kReceive);
  EXPECT_EQ(port.InCount(), 0u);
  EXPECT_EQ(port.Read(10), "");

  // After Close every call reports the closed state: no input, kNotOpen on write, no carrier.
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.InCount(), 0u);
  EXPECT_EQ(port.Write("x").code, Code::kNotOpen);
  EXPECT_FALSE(port.CarrierDetect());
}

TEST_F(SerialPortTest, DropsNulsOnArrivalOnlyWhenAsked) {
  struct Case {
    bool discard;
    std::string want;
  };
  // With discard_nul the two NULs vanish and the other four bytes keep their order; without it all
  // six arrive.
  const Case cases[] = {
      {true, "AB*\x13"},
      {false, std::string("A\0B*\0\x13", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.discard);
    // A new pty and port for each case, so the second case sees no bytes or settings from the
    // first.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Map(1, pty.slave_path());
    TermiosSerialPort port(Store());
    LineSettings s;
    s.discard_nul = c.discard;
    ASSERT_TRUE(port.Open(1, s).ok());
    ASSERT_TRUE(pty.WriteMaster(std::string("A\0B*\0\x13", 6)));
    std::string got;
    // Reads accumulate until the expected length, at most 200 rounds of a 10 ms wait.
    for (int i = 0; i < 200 && got.size() < c.want.size(); ++i) {
      port.WaitReadable(10);
      got += port.Read(100);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(SerialPortTest, APseudoTerminalHasNoModemLinesAndReportsCarrier) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Map(1, pty.slave_path());
  TermiosSerialPort port(Store());
  // The carrier reads false before Open and true once the pty is open.
  EXPECT_FALSE(port.CarrierDetect());
  ASSERT_TRUE(port.Open(1, LineSettings{}).ok());
  EXPECT_TRUE(port.CarrierDetect());
}

TEST_F(SerialPortTest, AnOpenPortIsHeldExclusively) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Map(1, pty.slave_path());
  TermiosSerialPort first(Store());
  TermiosSerialPort second(Store());
  ASSERT_TRUE(first.Open(1, LineSettings{}).ok());
  // While the first port holds the device, the second open fails with kBusy and a message naming
  // the device path.
  Status busy = second.Open(1, LineSettings{});
  EXPECT_EQ(busy.code, Code::kBusy);
  EXPECT_NE(busy.message.find(pty.slave_path()), std::string::npos);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  // Once the first port closes, the second can open the device.
  EXPECT_TRUE(second.Open(1, LineSettings{}).ok());
}

TEST_F(SerialPortTest, OpeningFailsWithItsCause) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  narvos::testing::WriteBytes(dir_ / "plain.txt", "not a line");
  Map(1, (dir_ / "missing").string());
  Map(2, (dir_ / "plain.txt").string());
  Map(3, pty.slave_path());
  TermiosSerialPort port(Store());
  struct Case {
    int number;
    LineSettings settings;
    Code want;
  };
  LineSettings odd_speed;
  odd_speed.baud = 14400;
  // Port 0 has no number mapping, port 1 points to a missing path and port 2 to a plain file, all
  // kNoDevice; port 3 is a real pty, but 14400 baud is refused as kBadSettings.
  const Case cases[] = {
      {0, LineSettings{}, Code::kNoDevice},
      {1, LineSettings{}, Code::kNoDevice},
      {2, LineSettings{}, Code::kNoDevice},
      {3, odd_speed, Code::kBadSettings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Status s = port.Open(c.number, c.settings);
    EXPECT_EQ(s.code, c.want);
    EXPECT_FALSE(s.message.empty());
    EXPECT_FALSE(port.IsOpen());
  }
  // A port that failed leaves the device free.
  EXPECT_TRUE(port.Open(3, LineSettings{}).ok());
}

TEST_F(SerialPortTest, TheProbeListsThePortsThatOpenAndNotOneAnotherProgramHolds) {
  PtyPair com1, com3, com5;
  ASSERT_TRUE(com1.ok() && com3.ok() && com5.ok());
  // COM1, COM3 and COM5 on ptys, every other port on a path that does not
  // exist (the store written whole: one write instead of a hundred).
  std::string store = "[Software]\n[Software\\Narvos]\n[Software\\Narvos\\SerialPorts]\n";
  // Every port from 1 to 100 gets a line name=sz:path in the store's text form; only COM1, COM3
  // and COM5 point to existing ptys.
  for (int i = 1; i <= 100; ++i) {
    const std::string device = i == 1   ? com1.slave_path()
                               : i == 3 ? com3.slave_path()
                               : i == 5 ? com5.slave_path()
                                        : (dir_ / ("none" + std::to_string(i))).string();
    store += PortName(i) + "=sz:" + device + "\n";
  }
  narvos::testing::WriteBytes(dir_ / "registry.txt", store);
  // Checks that the hand-written store parses before anything relies on it.
  ASSERT_EQ(DeviceForPort(3, Store()), std::filesystem::path(com3.slave_path()));

  // The holder keeps port 5 in use, so the probe must leave it out even though its pty exists.
  narvos::testing::PortHolder holder(Store(), 5);
  ASSERT_TRUE(holder.holding());

  TermiosSerialPort port(Store());
  int attempts = 0;
  // The callback runs once per port tried, so 100 attempts include the ports that fail; the probe
  // leaves the port closed.
  EXPECT_EQ(OpenablePorts(port, 1, 100, [&] { ++attempts; }), (std::vector<int>{1, 3}));
  EXPECT_EQ(attempts, 100);
  EXPECT_FALSE(port.IsOpen());

  // Once the other program lets it go, the port is listed.
  holder.Release();
  // With the holder released, port 5 opens and is listed; this call passes no callback.
  EXPECT_EQ(OpenablePorts(port, 1, 5), (std::vector<int>{1, 3, 5}));
}

TEST(FakeSerialPort, RecordsWhatWasDoneAndDeliversWhatArrives) {
  FakeSerialPort port;
  // FailOpen without a status gives kNoDevice, and the failed open adds nothing to the log.
  port.FailOpen(2);
  EXPECT_EQ(port.Open(2, LineSettings{}).code, Code::kNoDevice);
  port.Arrive("lost");  // a closed port receives nothing
  LineSettings s;
  s.discard_nul = true;
  s.flow = FlowControl::kRtsCts;
  ASSERT_TRUE(port.Open(1, s).ok());
  // The hook plays a peer: this write triggers an arrival of three bytes, and discard_nul drops
  // the NUL, leaving 2.
  port.on_write = [&](std::string_view w) {
    if (w == "AT\r") port.Arrive(std::string("O\0K", 3));
  };
  ASSERT_TRUE(port.Write("AT\r").ok());
  EXPECT_EQ(port.InCount(), 2u);
  EXPECT_TRUE(port.WaitReadable(5));
  EXPECT_EQ(port.Read(5), "OK");
  // Flushing both sides empties the receive buffer; with the carrier set off, CarrierDetect is
  // false even while open.
  port.Flush(Buffers::kBoth);
  port.set_carrier(false);
  EXPECT_FALSE(port.CarrierDetect());
  port.Close();
  // The failed open, the lost arrival, reads, waits and carrier changes leave no entries; only
  // open, write, flush and close appear.
  EXPECT_EQ(port.log(), (std::vector<std::string>{"open 1 9600,N,8,1 rtscts nul", "write AT\r",
                                                  "flush both", "close"}));
}

}  // namespace
}  // namespace narvos::serial

/*
 * Tests the clock digits and their pacing, the date and time box checks, the choice of flow
 * control, and the exchanges with the buffer. The exchanges run on a fake serial port and a manual
 * clock. Each reply is scripted in on_write, so bytes arrive only after the matching command is
 * written; this fixes the order of writes and reads. Time-outs pass without real waiting, because
 * the callback built by ExchangeTest moves the clock forward.
 */
#include "recorder/link/hb_protocol.h"

#include <gtest/gtest.h>

#include "platform/serial_fake.h"
#include "recorder/link/hb_controller.h"

namespace narvos::recorder {
namespace {

TEST(ClockSetting, TakesHoursMinutesDayMonthYear) {
  EXPECT_EQ(CifreDataOra("14:05", "13/12/26"), "1405131226");
  // Zeros and the year 00 stay as they are, because each piece is copied as text and never parsed.
  EXPECT_EQ(CifreDataOra("00:00", "01/01/00"), "0000010100");
}

TEST(ClockSetting, SendsTheCommandThenEachDigitFollowedByAPause) {
  serial::FakeSerialPort port;
  ASSERT_TRUE(port.Open(1, serial::LineSettings{}).ok());
  std::vector<std::string> steps;
  port.on_write = [&](std::string_view w) { steps.push_back("write " + std::string(w)); };
  // The pause of kPausaCifra follows every digit, including the last one.
  ImpostaDataOra(port, "1405", [&](int ms) { steps.push_back("pause " + std::to_string(ms)); });
  EXPECT_EQ(steps,
            (std::vector<std::string>{"write \x0F", "write 1", "pause 20", "write 4", "pause 20",
                                      "write 0", "pause 20", "write 5", "pause 20"}));
}

TEST(DateBox, AcceptsRealDatesWithTheTwoDigitYearWindow) {
  // "29/02/00" is valid because 00 maps to the year 2000. "30/04/30" shows that a year of 30 still
  // gives a real date.
  for (const char* d : {"29/02/28", "29/02/00", "31/12/99", "01/01/00", "28/02/26", "30/04/30"}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(DataValida(d));
  }
}

TEST(DateBox, RefusesWhatIsNoDate) {
  // "29/02/30" fails because 30 maps to 1930, which is not a leap year. "13/12/2026" fails on its
  // length alone.
  for (const char* d :
       {"31/02/26", "29/02/27", "29/02/30", "00/01/26", "32/01/26", "12/13/26", "12/00/26",
        "__/__/__", "1/2/26", "29-02-28", "", "31/04/26", "13/12/2026"}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(DataValida(d));
  }
}

TEST(TimeBox, AcceptsHoursAndMinutesOfADay) {
  for (const char* t : {"00:00", "23:59", "14:05"}) EXPECT_TRUE(OraValida(t)) << t;
  // "9:30" fails on length, and "1_:00" fails because DueCifre needs two digits.
  for (const char* t : {"24:00", "12:60", "1_:00", "12.30", "__:__", "9:30", ""}) {
    EXPECT_FALSE(OraValida(t)) << t;
  }
}

TEST(FlowControl, NoneOnALocalLinkAndNoSoftwareFlowControlEver) {
  struct Case {
    bool locale;
    int handshake;
    serial::FlowControl want;
  };
  const Case cases[] = {
      {true, 2, serial::FlowControl::kNone},    {true, 1, serial::FlowControl::kNone},
      {false, 2, serial::FlowControl::kRtsCts}, {false, 1, serial::FlowControl::kNone},
      {false, 0, serial::FlowControl::kNone},   {false, -1, serial::FlowControl::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.locale << " " << c.handshake);
    // Only a link that is not local with handshake 2 gets RTS/CTS. Every other pair here,
    // including 1 and -1, gives none.
    EXPECT_EQ(ControlloFlusso(c.locale, c.handshake), c.want);
  }
}

// The exchanges with a buffer that answers at once (fake port).
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port_.Open(1, serial::LineSettings{}).ok()); }
  Attesa A() {
    // Each call of the second callback moves the manual clock on by 1000, so a wait that keeps
    // calling it reaches its time-out.
    return Attesa{port_, clock_, [] { return false; }, [this] { clock_.Advance(1000); }};
  }
  serial::FakeSerialPort port_;
  ManualTickClock clock_;
};

TEST_F(ExchangeTest, LineClearingEmptiesTheBufferBeforeAndAfter) {
  // These bytes are already waiting before the call, so the first flush must drop them.
  port_.Arrive("old");
  port_.on_write = [&](std::string_view w) {
    // The echo arrives with noise before it and extra bytes after it, yet nothing is left unread
    // afterwards.
    if (w == "\x13")
      port_.Arrive(
          "noise\x13"
          "extra");
  };
  HBAzzeraLinea(A(), 30000);
  EXPECT_EQ(port_.log(), (std::vector<std::string>{"open 1 9600,N,8,1", "flush receive",
                                                   "write \x13", "flush receive"}));
  EXPECT_EQ(port_.InCount(), 0u);
}

TEST_F(ExchangeTest, Model11StatusIsEighteenThenTwoCharactersAndOneMoreIsDropped) {
  // The fifteen zero bytes in the record show that the fixed-length reads keep zero bytes in the
  // text.
  const std::string record = std::string("R05") + std::string(15, '\0') + "ab";
  port_.on_write = [&](std::string_view w) {
    if (w == "\x02") port_.Arrive(record.substr(0, 18));
    // "!" is the character that is read and dropped; "?" stays in the port.
    if (w == "\x13") port_.Arrive(record.substr(18) + "!?");
  };
  EXPECT_EQ(RiceviHBStatus(A(), 11, 30000), record);
  EXPECT_EQ(port_.Read(10), "?");
}

TEST_F(ExchangeTest, TextStatusRunsToTheStarAndThenToTheEndCharacter) {
  // The 0x13 is read before the wait's first pass, which still reads one
  // more character; the character after that is dropped.
  port_.on_write = [&](std::string_view w) {
    if (w == "\x02") port_.Arrive("#0032000*");
    if (w == "\x13")
      port_.Arrive(
          "\x13"
          "!?");
  };
  EXPECT_EQ(RiceviHBStatus(A(), 30, 30000), "#0032000*\x13!");
  // Nothing is left unread, and only the two command bytes were written.
  EXPECT_EQ(port_.InCount(), 0u);
  EXPECT_EQ(port_.written(), "\x02\x13");
}

TEST_F(ExchangeTest, NoReplyGivesAnEmptyTextAfterBothTimeOuts) {
  const uint32_t start = clock_.TickCount();
  EXPECT_EQ(RiceviHBStatus(A(), 40, 10000), "");
  // Each part waits its full 10000, so at least 20000 pass. The 0x13 is still written after the
  // first part times out.
  EXPECT_GE(clock_.TickCount() - start, 20000u);
  EXPECT_EQ(port_.written(), "\x02\x13");
}

}  // namespace
}  // namespace narvos::recorder

/*
 * Runs the three receive routines through a table of cases on a fake port and a scripted clock.
 * Each case checks the result, the caller's text, how many times the port was waited on and how
 * many characters stay unread. The port's wait hook counts passes and delivers that pass's
 * arrivals, and the yield hook sets the cancel flag in the chosen pass. This way every tick,
 * arrival and cancel falls in a known pass of the loop.
 */
#include "recorder/link/receive.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/serial_fake.h"

namespace narvos::recorder {
namespace {

// A clock that gives the listed tick counts one call after the other (the
// first is the start value), then moves 1000 ms per call.
class ScriptedClock : public TickClock {
 public:
  // Once the list is used up, each call adds 1000 ms, so a case with too few ticks ends by
  // time-out instead of looping forever.
  explicit ScriptedClock(std::vector<uint32_t> ticks) : ticks_(std::move(ticks)) {}
  uint32_t TickCount() override {
    if (next_ < ticks_.size())
      last_ = ticks_[next_++];
    else
      last_ += 1000;
    return last_;
  }

 private:
  std::vector<uint32_t> ticks_;
  size_t next_ = 0;
  uint32_t last_ = 0;
};

enum class Routine { kLeggiCaratteri, kAttendiRisposta, kAttendiStringa };

struct ReceiveCase {
  const char* name;
  Routine routine;
  int32_t timeout;
  int16_t count;         // LeggiCaratteri
  const char* expected;  // AttendiRisposta, AttendiStringa
  const char* text;      // the caller's text before the call
  // arrivals[0] is waiting before the call; arrivals[k] arrives during pass k.
  std::vector<std::string> arrivals;
  // The loop reads the clock once for its start value and then once per pass, before that pass's
  // wait.
  std::vector<uint32_t> ticks;  // start value, then one per pass
  int cancel_in_pass;           // the cancel flag is set during this pass (0: never)
  Esito want;
  const char* want_text;  // the caller's text afterwards
  // Counted by the fake port's WaitReadable calls, which happen once per pass.
  int want_passes;        // waits on the port
  size_t want_left;       // characters left unread on the port
};

// Trace of the wrap case: the start is 0xFFFFFFF0. Pass 1 reads 0xFFFFFFFA, which is 10 ms. Pass 2
// reads 0x10, which is 32 ms modulo 2^32, and gets "O". Pass 3 reads 0x50, which is 96 ms and
// under 100, and gets "K", so the result is 2 after three waits. In the next case, 0x60 in the
// second pass gives 112 ms, and the wait ends with 1.
const ReceiveCase kCases[] = {
    {"a count of 0 is met at once, reading nothing",
     Routine::kLeggiCaratteri,
     1000,
     0,
     "",
     "x",
     {"AB"},
     {0},
     0,
     Esito::kFatto,
     "x",
     0,
     2},
    {"characters are read one per pass and appended",
     Routine::kLeggiCaratteri,
     1000,
     3,
     "",
     "zz",
     {"ABCDE"},
     {0, 1, 2, 3},
     0,
     Esito::kFatto,
     "zzABC",
     3,
     2},
    {"OK split over two passes is found",
     Routine::kAttendiRisposta,
     3000,
     0,
     "OK",
     "",
     {"", "O", "K"},
     {0, 10, 20},
     0,
     Esito::kFatto,
     "",
     2,
     0},
    {"a goal met in the pass that reaches the time-out gives 1",
     Routine::kLeggiCaratteri,
     100,
     1,
     "",
     "",
     {"", "A"},
     {0, 100},
     0,
     Esito::kTimeout,
     "A",
     1,
     0},
    {"an elapsed time equal to the time-out gives 1",
     Routine::kAttendiRisposta,
     100,
     0,
     "OK",
     "",
     {""},
     {0, 50, 100},
     0,
     Esito::kTimeout,
     "",
     2,
     0},
    {"one millisecond short of the time-out waits on",
     Routine::kAttendiRisposta,
     100,
     0,
     "OK",
     "",
     {"", "", "O", "K"},
     {0, 50, 99, 99},
     0,
     Esito::kFatto,
     "",
     3,
     0},
    {"AttendiStringa with the goal already in its text ends after one pass",
     Routine::kAttendiStringa,
     1000,
     0,
     "OK",
     "xOKx",
     {"ABCD"},
     {0, 1},
     0,
     Esito::kFatto,
     "xOKxAB",
     1,
     2},
    {"AttendiStringa finds the goal across the caller's text and the reply",
     Routine::kAttendiStringa,
     1000,
     0,
     "*\x13",
     "12*",
     {"", "\x13"},
     {0, 1},
     0,
     Esito::kFatto,
     "12*\x13",
     1,
     0},
    {"AttendiRisposta reads one character before the first pass",
     Routine::kAttendiRisposta,
     1000,
     0,
     "OK",
     "",
     {"OK"},
     {0, 1},
     0,
     Esito::kFatto,
     "",
     1,
     0},
    {"the expected text is compared with its letter case",
     Routine::kAttendiRisposta,
     500,
     0,
     "OK",
     "",
     {"ok\r\n"},
     {0, 200, 400, 600},
     0,
     Esito::kTimeout,
     "",
     3,
     0},
    {"the cancel flag ends the wait with 3",
     Routine::kAttendiRisposta,
     3000,
     0,
     "OK",
     "",
     {"", "", "O"},
     {0, 10, 20, 30},
     2,
     Esito::kAnnullato,
     "",
     2,
     0},
    {"cancel wins over a goal met in the same pass",
     Routine::kLeggiCaratteri,
     3000,
     1,
     "",
     "",
     {"", "A"},
     {0, 10},
     1,
     Esito::kAnnullato,
     "A",
     1,
     0},
    {"a wrap of the tick counter does not end the wait",
     Routine::kAttendiRisposta,
     100,
     0,
     "OK",
     "",
     {"", "", "O", "K"},
     {0xFFFFFFF0u, 0xFFFFFFFAu, 0x10u, 0x50u},
     0,
     Esito::kFatto,
     "",
     3,
     0},
    {"after a wrap the time-out still comes",
     Routine::kAttendiRisposta,
     100,
     0,
     "OK",
     "",
     {""},
     {0xFFFFFFF0u, 0x10u, 0x60u},
     0,
     Esito::kTimeout,
     "",
     2,
     0},
};

TEST(ReceiveRoutines, KeepTheLoopsResultsAndBoundaries) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    serial::FakeSerialPort port;
    ASSERT_TRUE(port.Open(1, serial::LineSettings{}).ok());
    ScriptedClock clock(c.ticks);
    bool cancel = false;
    int pass = 0;
    // arrivals[0] is already on the port before the call; AttendiRisposta and AttendiStringa read
    // one character of it ahead of their first pass.
    port.Arrive(c.arrivals[0]);
    port.on_wait = [&] {
      ++pass;
      if (pass < static_cast<int>(c.arrivals.size())) port.Arrive(c.arrivals[pass]);
    };
    Attesa a{port, clock, [&] { return cancel; },
             [&] {
               // The yield runs after the pass's wait and before its read. `pass` is already at
               // least 1 by then, so a cancel_in_pass of 0 never fires. A flag set in pass k is
               // seen at the next loop check, after pass k has read its character.
               if (pass == c.cancel_in_pass) cancel = true;
             }};
    std::string text = c.text;
    Esito got = Esito::kFatto;
    switch (c.routine) {
      case Routine::kLeggiCaratteri:
        got = LeggiCaratteri(a, c.timeout, c.count, text);
        break;
      case Routine::kAttendiRisposta:
        got = AttendiRisposta(a, c.timeout, c.expected);
        break;
      case Routine::kAttendiStringa:
        got = AttendiStringa(a, c.timeout, c.expected, text);
        break;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(text, c.want_text);
    // One wait per pass, so this equals the number of passes the loop made.
    EXPECT_EQ(port.wait_calls(), c.want_passes);
    EXPECT_EQ(port.InCount(), c.want_left);
  }
}

}  // namespace
}  // namespace narvos::recorder

/*
 * Tests the modem dialog's logic in two layers: first the AT prefix and dial command builders as
 * pure functions, then the dial and hang-up dialogues run over a fake serial port against a
 * simulated modem. Every wait's yield callback moves a manual clock by 100 ms and then runs an
 * optional per-test hook. Time-outs therefore elapse without real delay, and a test can press
 * Annulla or the close box at a chosen pass. The recording view and the port's log let each test
 * check the status texts, messages, hides and the exact order of writes and flushes.
 */
#include "recorder/link/connessione.h"

#include <gtest/gtest.h>

#include "platform/serial_fake.h"
#include "recorder/link/sim_peers.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

using testing::FakeLine;
using testing::SimulatedModem;

// Loads a text by number from the recorder's string table; passed as the dialog's Testi, so the
// messages compared below are the real texts joined to their captions.
std::string T(int n) { return strings::RecorderLibStringTable().LoadResString(n); }

TEST(ModemCommands, FollowTheAtPrefixRule) {
  // The upper-casing is only for the comparison: "at&f" and "aT Z" are kept as typed. "", "A" and
  // "TA" get the prefix because their first two characters are not AT.
  const std::pair<const char*, const char*> cases[] = {
      {"&F", "AT&F"}, {"at&f", "at&f"}, {"aT Z", "aT Z"}, {"AT", "AT"},
      {"A", "ATA"},   {"", "AT"},       {"TA", "ATTA"},   {"X3S0=0&M5", "ATX3S0=0&M5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ConPrefissoAT(in), want) << in;
  // The number is appended exactly as given, leading and inner spaces included, then CR; the pulse
  // flag alone picks ATDP over ATDT.
  EXPECT_EQ(ComandoComposizione({"", "", "0212345", true}), "ATDP0212345\r");
  EXPECT_EQ(ComandoComposizione({"", "", "0212345", false}), "ATDT0212345\r");
  EXPECT_EQ(ComandoComposizione({"", "", " 02 12", false}), "ATDT 02 12\r");
}

// Records instead of drawing: stato keeps every status text in order, and hides counts Hide calls
// so a test can see that the dialogue ended the modal show once.
class ConnView : public ConnessioneView {
 public:
  void SetStato(const std::string& text) override { stato.push_back(text); }
  void EnableAnnulla(bool enabled) override { annulla = enabled; }
  void SetPointer(Pointer) override {}
  void ShowMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(text + "|" + caption);
  }
  void Hide() override { ++hides; }

  std::vector<std::string> stato;
  std::vector<std::string> messages;
  bool annulla = false;
  int hides = 0;
};

// The dialogue over the fake port, each pass 100 ms of the test's clock.
class ConnessioneTest : public ::testing::Test {
 protected:
  // Form_Load runs first so the cancel flag starts clear. The port's log is emptied after opening
  // so each test's log starts with the dialogue's own steps.
  ConnessioneTest() : line_(port_, modem_) {
    conn_.Form_Load();
    port_.Open(2, serial::LineSettings{});
    port_.ClearLog();
  }
  // One pass of a wait: 100 ms, so the 3000 ms reset time-out takes about 30 passes. on_pass lets
  // a test act in the middle of a wait.
  void Cedi() {
    clock_.Advance(100);
    if (on_pass) on_pass();
  }

  serial::FakeSerialPort port_;
  ManualTickClock clock_;
  SimulatedModem modem_{nullptr};
  FakeLine line_;
  ConnView view_;
  // The reset string lacks AT and becomes "AT&F"; tone dialling gives "ATDT0212345".
  ParametriModem params_{"X3S0=0&M5&K0&C1&D2&R1", "&F", "0212345", false};
  std::function<void()> on_pass;
  // Declared last because members are built in declaration order, and the view, port, clock and
  // params it refers to must exist first. The lambda returns params_ when a dial starts, so a test
  // may change them beforehand.
  Connessione conn_{view_, port_, clock_, [this] { Cedi(); }, [this] { return params_; }, T};
};

TEST_F(ConnessioneTest, LoadingClearsCancelAndEnablesAnnulla) {
  conn_.SetCancel(true);
  view_.annulla = false;
  conn_.Form_Load();
  EXPECT_FALSE(conn_.Cancel());
  EXPECT_TRUE(view_.annulla);
}

TEST_F(ConnessioneTest, DialsResetInitAndNumberEmptyingTheBufferBetween) {
  // Set beforehand so the test shows that a successful dial clears the error.
  conn_.SetErrModem(true);
  conn_.SetAzione(Connessione::kComponi);
  conn_.Form_Activate();
  EXPECT_FALSE(conn_.ErrModem());
  EXPECT_EQ(view_.hides, 1);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.stato, std::vector<std::string>{"Connessione in corso.."});
  // A receive flush precedes each command so an answer left from the previous step cannot be read
  // as the reply to the next.
  EXPECT_EQ(port_.log(), (std::vector<std::string>{"flush receive", "write AT&F\r", "flush receive",
                                                   "write ATX3S0=0&M5&K0&C1&D2&R1\r",
                                                   "flush receive", "write ATDT0212345\r"}));
  EXPECT_TRUE(modem_.connected());
}

TEST_F(ConnessioneTest, AnAnswerWithoutOkWaitsTheWholeResetTimeOutThen10602) {
  // The modem says ERROR to everything: no OK ever comes.
  params_.stringa_reset = "Z";
  modem_.echo = true;
  SimulatedModem* m = &modem_;
  // Each write still reaches the simulated modem, which logs it, and then ERROR arrives, so the
  // dialogue never sees OK.
  port_.on_write = [&](std::string_view w) {
    m->Receive(w);
    port_.Arrive("\r\nERROR\r\n");
  };
  const uint32_t start = clock_.TickCount();
  conn_.InitModem();
  // At least the full 3000 ms reset time-out, and under 3300, that is within three 100 ms passes
  // of it.
  EXPECT_GE(clock_.TickCount() - start, 3000u);
  EXPECT_LT(clock_.TickCount() - start, 3300u);
  EXPECT_TRUE(conn_.ErrModem());
  EXPECT_EQ(view_.messages,
            std::vector<std::string>{"Impossibile connettersi. Il modem non risponde|Connessione"});
  // Only the reset reached the modem: after it fails, neither initialisation nor dial is sent.
  EXPECT_EQ(modem_.commands(), std::vector<std::string>{"ATZ"});
}

TEST_F(ConnessioneTest, ADialWithoutConnectEmptiesTheBufferAndShows10602) {
  port_.on_write = [&](std::string_view w) {
    if (w.substr(0, 3) != "ATD")
      port_.Arrive("\r\nOK\r\n");
    else
      port_.Arrive("\r\nNO CARRIER\r\n");
  };
  const uint32_t start = clock_.TickCount();
  conn_.InitModem();
  // NO CARRIER is not taken as success, so the dial waits out the whole 120000 ms connect
  // time-out.
  EXPECT_GE(clock_.TickCount() - start, 120000u);
  EXPECT_TRUE(conn_.ErrModem());
  EXPECT_EQ(port_.log().back(), "flush receive");
  EXPECT_EQ(port_.log()[port_.log().size() - 2], "write ATDT0212345\r");
  EXPECT_EQ(view_.messages,
            std::vector<std::string>{"Impossibile connettersi. Il modem non risponde|Connessione"});
}

// The silent modem never answers the reset; the dialogue stops after one command with one message.
TEST_F(ConnessioneTest, ASilentResetStopsTheDialogue) {
  modem_.silent = true;
  conn_.InitModem();
  EXPECT_TRUE(conn_.ErrModem());
  EXPECT_EQ(modem_.commands(), std::vector<std::string>{"AT&F"});
  EXPECT_EQ(view_.messages.size(), 1u);
}

// Annulla on the third pass: the dialogue ends with ErrModem set and no message, and Cancel is
// found cleared afterwards.
TEST_F(ConnessioneTest, CancellingADialShowsNothingAndClearsCancel) {
  modem_.silent = true;
  int passes = 0;
  on_pass = [&] {
    if (++passes == 3) conn_.cmdAnnulla_Click();
  };
  conn_.InitModem();
  EXPECT_TRUE(conn_.ErrModem());
  EXPECT_FALSE(conn_.Cancel());
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(passes, 3);
}

TEST_F(ConnessioneTest, TheCloseBoxActsAsAnnullaAndStaysOpen) {
  modem_.silent = true;
  // At every pass the close must be refused and count as Annulla; the dialogue then ends quietly
  // and hides the window once.
  on_pass = [&] { EXPECT_TRUE(conn_.Form_QueryUnload()); };
  conn_.SetAzione(Connessione::kComponi);
  conn_.Form_Activate();
  EXPECT_TRUE(conn_.ErrModem());
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.hides, 1);
}

TEST_F(ConnessioneTest, HangsUpWithEscapeAndAth) {
  // A dial first, so the modem is connected; the log is then cleared so only the hang-up's steps
  // remain, with "+++" written without a flush before it.
  conn_.InitModem();
  port_.ClearLog();
  conn_.SetAzione(Connessione::kChiudi);
  conn_.Form_Activate();
  EXPECT_FALSE(conn_.ErrModem());
  EXPECT_FALSE(modem_.connected());
  EXPECT_EQ(view_.stato.back(), "Disconnessione in corso..");
  EXPECT_EQ(port_.log(), (std::vector<std::string>{"write +++", "flush receive", "write ATH\r"}));
  EXPECT_TRUE(view_.messages.empty());
}

// Both a silent modem and Annulla give the hang-up failure message; unlike the dial, the hang-up
// leaves Cancel set.
TEST_F(ConnessioneTest, ASilentHangUpOrACancelShows10605) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    conn_.InitModem();
    view_.messages.clear();
    modem_.silent_hangup = !cancel;
    on_pass = [&] {
      if (cancel) conn_.cmdAnnulla_Click();
    };
    conn_.CloseModem();
    on_pass = nullptr;
    EXPECT_TRUE(conn_.ErrModem());
    EXPECT_EQ(conn_.Cancel(), cancel);  // the hang-up leaves the flag as it is
    EXPECT_EQ(view_.messages,
              std::vector<std::string>{
                  "Impossibile disconnettersi. Il modem non risponde|Disconnessione"});
    // The flag and the carrier are reset so the second pass starts from a fresh dial.
    conn_.SetCancel(false);
    modem_.DropCarrier();
  }
}

}  // namespace
}  // namespace narvos::recorder

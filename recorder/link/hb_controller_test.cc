// The call-buffer dialog end to end: the controller talks over a real serial
// port on a pseudo-terminal (or the fake port, for the carrier line a pty
// lacks) to the simulated call buffer, directly or through the simulated
// modem. Time is the test's: while the line is quiet, every pass of a wait
// moves the clock by one step.
#include "recorder/link/hb_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include "platform/pty_pair.h"
#include "platform/serial_fake.h"
#include "platform/test_support.h"
#include "recorder/link/sim_peers.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

using namespace std::chrono_literals;
using testing::FakeLine;
using testing::Peer;
using testing::PtyLine;
using testing::Record11;
using testing::Record30;
using testing::Record40;
using testing::SimulatedBuffer;
using testing::SimulatedModem;
using testing::WatchedPort;

// Loads a text by number from the recorder's string table, so the messages checked below are the
// real texts.
std::string T(int n) { return strings::RecorderLibStringTable().LoadResString(n); }

// The no-status message as the view records it, text and caption joined by "|".
const std::string kNonRicevuto =
    "Impossibile ricevere lo stato del buffer. Verificare che il "
    "buffer sia collegato correttamente.|Errore";

// Records the form's state. ShowConnessione runs the connection dialog's Form_Activate at once, as
// a modal show would, so the dial runs inside the controller's call. ProcessEvents hands each wait
// pass to the rig.
class HbViewRec : public HbView {
 public:
  void SetLabel(HbLabel label, const std::string& text) override { labels[label] = text; }
  void EnableButton(HbButton button, bool enabled) override { this->enabled[button] = enabled; }
  void SetPointer(Pointer p) override { pointer = p; }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(text + "|" + caption);
  }
  std::string DataText() const override { return data; }
  std::string OraText() const override { return ora; }
  void SetDataText(const std::string& text) override { data = text; }
  void SetOraText(const std::string& text) override { ora = text; }
  void FocusData() override { focus = "data"; }
  void FocusOra() override { focus = "ora"; }
  void ShowConnessione() override {
    ++connessione_shows;
    conn->Form_Activate();
  }
  void UnloadConnessione() override { connessione_unloaded = true; }
  void Unload() override { unloaded = true; }
  void ProcessEvents() override { on_events(); }

  std::map<HbLabel, std::string> labels;
  std::map<HbButton, bool> enabled;
  Pointer pointer = Pointer::kDefault;
  std::vector<std::string> messages;
  std::string data, ora, focus;
  int connessione_shows = 0;
  bool connessione_unloaded = false;
  bool unloaded = false;
  Connessione* conn = nullptr;
  std::function<void()> on_events;
};

// Keeps every pointer in order, so a test can check the pointers set while the dialog closes.
class ConnViewRec : public ConnessioneView {
 public:
  void SetStato(const std::string& text) override { stato.push_back(text); }
  void EnableAnnulla(bool) override {}
  void SetPointer(Pointer p) override { pointers.push_back(p); }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(text + "|" + caption);
  }
  void Hide() override {}

  std::vector<std::string> stato;
  std::vector<Pointer> pointers;
  std::vector<std::string> messages;
};

enum class Via { kPty, kFake };

// The two lines differ only in locale: both use port 2 at 9600,N,8,1 with handshake position 2, so
// the remote one gets RTS/CTS.
const SceltaLinea kLocale{2, "9600", "N", "8", "1", 2, true};
const SceltaLinea kRemota{2, "9600", "N", "8", "1", 2, false};

// The dialog, its connection dialog and the port, wired as the site dialog
// wires them; the devices are attached by each test.
class Rig {
 public:
  // The termios port looks up port names in a key store inside the temporary directory, and port 2
  // is mapped there to the pty's slave. The watched port wraps the chosen port with the clock and
  // logs each step with its tick.
  explicit Rig(Via via = Via::kPty)
      : via_(via),
        termios_(reg::KeyStore(dir_ / "registry.txt")),
        port_(via == Via::kPty ? static_cast<serial::SerialPort&>(termios_) : fake_, clock_) {
    if (via == Via::kPty) Map(2, pty.slave_path());
    view.conn = &conn;
    view.on_events = [this] { Yield(); };
    port_.on_write = [this] {
      if (pty_line_) pty_line_->Touch();
    };
    conn.Form_Load();
  }

  // Writes the device path for the port's name under the serial ports key; pointing it at a
  // missing device makes the opening fail.
  void Map(int number, const std::string& device) {
    ASSERT_EQ(reg::KeyStore(dir_ / "registry.txt")
                  .SetString(serial::kSerialPortsKey, serial::PortName(number), device),
              reg::Status::kOk);
  }
  // The device at the far end of the line, answering `piece` characters at
  // a time.
  void Attach(Peer& peer, size_t piece = 0) {
    // The pty line carries data between the pty and the peer; the fake line does the same over the
    // fake port. piece 0 is passed through as is.
    if (via_ == Via::kPty)
      pty_line_ = std::make_unique<PtyLine>(pty, peer, piece);
    else
      fake_line_ = std::make_unique<FakeLine>(fake_, peer, piece);
  }
  // What the site dialog's buffer button does before showing the dialog.
  void Load(const SceltaLinea& linea, int32_t modello) {
    // The same order as the site dialog: ErrModem cleared, Form_Load, then modem and model. The
    // model is therefore unknown at load and only counts when the port opens.
    conn.SetErrModem(false);
    hb.Form_Load(linea);
    hb.SetModem(!linea.locale);
    hb.SetModelloHB(modello);
    view.EnableButton(HbButton::kImpostaDataOra, modello != 11);
  }
  // A pause of the program is time in which the line carries what was
  // written: the device reads it before the pause ends.
  void Pausa(int ms) {
    // The pause is logged, then the pty is pumped until the peer has received every written byte.
    // It tries up to 400 times with 0.5 ms sleeps, so each clock digit arrives before the next is
    // written.
    port_.LogPause(ms);
    for (int i = 0; i < 400 && pty_line_ && pty_line_->received().size() < port_.written(); ++i) {
      pty_line_->Pump();
      usleep(500);
    }
  }
  // The tick count of each step the program took on the port.
  std::vector<uint32_t> TicksOf(const std::string& what) const {
    std::vector<uint32_t> out;
    for (const auto& s : port_.steps()) {
      if (s.what == what) out.push_back(s.tick);
    }
    return out;
  }

  WatchedPort& port() { return port_; }
  serial::FakeSerialPort& fake() { return fake_; }
  ManualTickClock& clock() { return clock_; }

 private:
  // The test hook runs first, then the pty is pumped. The clock moves one step only after 30 ms of
  // quiet, so a time-out cannot run out while an answer is still arriving. On the fake port every
  // pass moves the clock.
  void Yield() {
    if (during) during();
    if (pty_line_) {
      pty_line_->Pump();
      if (pty_line_->Quiet(30ms)) clock_.Advance(step);
    } else {
      clock_.Advance(step);
    }
  }

  Via via_;
  // Declared before termios_, so the directory exists when the port's key store is built from it.
  narvos::testing::TempDir dir_;

 public:
  narvos::testing::PtyPair pty;

 private:
  // Starts at 5000 ticks and is shared by the port log, the connection dialog and the controller.
  ManualTickClock clock_{5000};
  serial::TermiosSerialPort termios_;
  serial::FakeSerialPort fake_;
  WatchedPort port_;

 public:
  HbViewRec view;
  ConnViewRec conn_view;
  ParametriModem modem{"X3S0=0&M5&K0&C1&D2&R1", "&F", "0212345", false};
  // Uses the same Yield as the form's waits, so the dial also pumps the pty and moves the clock.
  Connessione conn{conn_view, port_, clock_, [this] { Yield(); }, [this] { return modem; }, T};
  // Fixed so the boxes filled at load and the clock digits sent are predictable.
  Date now = DateTimeSerial({2026, 12, 13, 14, 5, 30});
  HbController hb{view, conn,
                  HbServizi{port_, clock_, [this] { return now; }, [this](int ms) { Pausa(ms); }},
                  T};
  // 1000 ms per quiet pass; the 2000 ms tolerances in the time-out checks allow two passes of
  // slack.
  uint32_t step = 1000;
  std::function<void()> during;

 private:
  std::unique_ptr<PtyLine> pty_line_;
  std::unique_ptr<FakeLine> fake_line_;
};

using Labels = std::map<HbLabel, std::string>;

// Checks only the labels listed; any other label may hold anything.
void ExpectLabels(const HbViewRec& view, const Labels& want) {
  for (const auto& [label, text] : want) {
    SCOPED_TRACE(static_cast<int>(label));
    auto it = view.labels.find(label);
    ASSERT_NE(it, view.labels.end());
    EXPECT_EQ(it->second, text);
  }
}

TEST(HbDialog, LoadingShowsNotAvailableAndTodayInTheBoxes) {
  Rig rig;
  rig.Load(kLocale, 30);
  // Every label gets the not-available text, and loading does not open the port.
  EXPECT_EQ(rig.view.labels.size(), kNumHbLabels);
  for (const auto& [label, text] : rig.view.labels) EXPECT_EQ(text, "N/A");
  EXPECT_EQ(rig.view.data, "13/12/26");
  EXPECT_EQ(rig.view.ora, "14:05");
  EXPECT_FALSE(rig.port().IsOpen());
  EXPECT_EQ(rig.hb.impostazioni(), "9600,N,8,1");
}

struct ModelCase {
  const char* name;
  int32_t modello_hb;
  int buffer_model;
  std::string record;
  size_t piece;
  std::string noise;
  Labels want;
};

TEST(HbDialog, AStatusQueryOverAPtyShowsEachModelsRecord) {
  // Three NULs are inserted at positions 5 and 20. The port's NUL filter must drop them, so the
  // record decodes as the clean one.
  std::string noisy30 = Record30('M', 'N', '3');
  noisy30.insert(5, 1, '\0');
  noisy30.insert(20, 2, '\0');
  // Each case gives the buffer's own model and the model the dialog decodes as, the piece size of
  // the answers and the noise sent ahead of the record.
  const ModelCase cases[] = {
      {"model 1.1: a binary record whose NULs are data",
       11,
       11,
       Record11(0, 48, 3, 0x41),
       0,
       "",
       {{HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kUltimoscarico, "48"},
        {HbLabel::kUltimiDati, "3"},
        {HbLabel::kGuasto, "Sì"},
        {HbLabel::kSelezione, "Attivo"},
        {HbLabel::kStampante, "Non attiva"},
        {HbLabel::kMemoria, "0032000"},
        {HbLabel::kFirmware, "01.10"},
        {HbLabel::kData, "N/A"}}},
      {"an HDN20 buffer is decoded as model 3.0; answers in pieces after noise",
       30,
       20,
       Record30('V', 'R', '1'),
       5,
       "\xFF\x11garbage",
       {{HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kGuasto, "Caduta 220 V"},
        {HbLabel::kModello, "Std (24)"},
        {HbLabel::kUltimoscarico, "11/12/2026 14:05:30"},
        {HbLabel::kData, "13/12/26"},
        {HbLabel::kOra, "14:05"},
        {HbLabel::kModem, "N/A"}}},
      {"model 3.0: NULs from line noise are dropped on arrival",
       30,
       30,
       noisy30,
       3,
       "",
       {{HbLabel::kMemoria, "0032000"},
        {HbLabel::kModello, "Std (72)"},
        {HbLabel::kCondizione, "Parziale"},
        {HbLabel::kFirmware, "0201"}}},
      {"model 4.0",
       40,
       40,
       Record40("0000200", "0000050", 'X'),
       7,
       "",
       {{HbLabel::kRiempimento, "25"},
        {HbLabel::kGuasto, "Non rilevabili"},
        {HbLabel::kModem, "Presente"},
        {HbLabel::kStampante, "Non presente"},
        {HbLabel::kUltimiDati, "12/12/2026 14:05:30"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so no port, clock or buffer state carries over.
    Rig rig;
    ASSERT_TRUE(rig.pty.ok());
    SimulatedBuffer buffer(c.buffer_model, c.record);
    buffer.noise = c.noise;
    rig.Attach(buffer, c.piece);
    rig.Load(kLocale, c.modello_hb);

    std::map<HbButton, bool> during_query;
    Pointer pointer_during = Pointer::kDefault;
    // Captures the buttons and the pointer at the first wait pass only, while the query is still
    // running.
    rig.during = [&] {
      if (during_query.empty()) {
        during_query = rig.view.enabled;
        pointer_during = rig.view.pointer;
      }
    };
    rig.hb.cmdStato_Click();

    ExpectLabels(rig.view, c.want);
    EXPECT_TRUE(rig.view.messages.empty());
    EXPECT_EQ(buffer.clearings(), 1);
    EXPECT_EQ(buffer.status_requests(), 1);
    EXPECT_TRUE(rig.port().IsOpen());
    // Model 11 opens without the NUL filter; the others open with it.
    const std::string open = c.modello_hb == 11 ? "open 2 9600,N,8,1" : "open 2 9600,N,8,1 nul";
    // Open, flush, line clearing, flush, request, the second-part request, then both buffers
    // flushed.
    EXPECT_EQ(rig.port().Whats(),
              (std::vector<std::string>{open, "flush receive", "write \x13", "flush receive",
                                        "write \x02", "write \x13", "flush both"}));
    // The three buttons are off while the query runs; the date button comes
    // back only for models above 1.1.
    EXPECT_EQ(during_query, (std::map<HbButton, bool>{{HbButton::kStato, false},
                                                      {HbButton::kImpostaDataOra, false},
                                                      {HbButton::kChiudi, false}}));
    EXPECT_EQ(pointer_during, Pointer::kHourglass);
    EXPECT_EQ(rig.view.enabled,
              (std::map<HbButton, bool>{{HbButton::kStato, true},
                                        {HbButton::kImpostaDataOra, c.modello_hb != 11},
                                        {HbButton::kChiudi, true}}));
    EXPECT_EQ(rig.view.pointer, Pointer::kDefault);
    // The connection dialog's pointer is also back to default after the query.
    EXPECT_EQ(rig.conn_view.pointers.back(), Pointer::kDefault);
  }
}

TEST(HbDialog, ASilentBufferGives10904AfterThreeTimeOutsAndKeepsTheLabels) {
  struct Case {
    const char* name;
    SceltaLinea linea;
    uint32_t part_timeout;
  };
  const Case cases[] = {
      {"local line: 30 s for each part", kLocale, 30000},
      {"through the modem: 10 s for each part", kRemota, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
    SimulatedModem modem(&buffer);
    if (c.linea.locale)
      rig.Attach(buffer, 4);
    else
      rig.Attach(modem, 4);
    rig.Load(c.linea, 30);
    // A first query must succeed so the labels hold values that the failed one must keep.
    rig.hb.cmdStato_Click();
    ASSERT_EQ(rig.view.labels[HbLabel::kModello], "Std (72)");

    buffer.silent = true;
    rig.port().ClearSteps();
    rig.hb.cmdStato_Click();
    EXPECT_EQ(rig.view.messages, std::vector<std::string>{kNonRicevuto});
    EXPECT_EQ(rig.view.labels[HbLabel::kModello], "Std (72)");
    EXPECT_EQ(rig.view.labels[HbLabel::kCondizione], "Parziale");
    EXPECT_TRUE(rig.port().IsOpen());
    // The carrier is still up after the first query, so the modem case does not dial again.
    EXPECT_EQ(rig.view.connessione_shows, c.linea.locale ? 0 : 1);  // no second dial

    // Line clearing, first part, second part: each waited out in full.
    const auto clear = rig.TicksOf("write \x13");
    const auto request = rig.TicksOf("write \x02");
    const auto end = rig.TicksOf("flush both");
    ASSERT_EQ(clear.size(), 2u);
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    // The clearing waits 30 s on both lines, while each part of the answer waits 30 s local or 10
    // s through the modem.
    EXPECT_GE(request[0] - clear[0], 30000u);
    EXPECT_LE(request[0] - clear[0], 32000u);
    EXPECT_GE(clear[1] - request[0], c.part_timeout);
    EXPECT_LE(clear[1] - request[0], c.part_timeout + 2000);
    EXPECT_GE(end[0] - clear[1], c.part_timeout);
    EXPECT_LE(end[0] - clear[1], c.part_timeout + 2000);
  }
}

TEST(HbDialog, APortThatCannotBeOpenedShows10903WithItsNumber) {
  struct Case {
    const char* name;
    SceltaLinea linea;
    bool map_missing;
    bool held;
    const char* want;
  };
  // Port 0 and an empty speed text, which makes the settings text ",N,8,1".
  SceltaLinea com0 = kLocale;
  com0.com_port = 0;
  SceltaLinea no_speed = kLocale;
  no_speed.velocita = "";
  const Case cases[] = {
      {"a device that does not exist", kLocale, true, false, "Impossibile aprire Com2|Errore"},
      {"port 0", com0, false, false, "Impossibile aprire Com0|Errore"},
      {"no speed selected", no_speed, false, false, "Impossibile aprire Com2|Errore"},
      {"a port another program holds", kLocale, false, true, "Impossibile aprire Com2|Errore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.map_missing) rig.Map(2, "/nonexistent/narvos-serial-test");
    // A second port with an empty key store opens the pty's slave directly and keeps it, so the
    // rig's port cannot have it.
    serial::TermiosSerialPort other(reg::KeyStore(""));
    if (c.held) {
      ASSERT_TRUE(other.OpenDevice(rig.pty.slave_path(), serial::LineSettings{}).ok());
    }
    SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
    rig.Attach(buffer);
    rig.Load(c.linea, 30);

    rig.hb.cmdStato_Click();
    EXPECT_EQ(rig.view.messages, std::vector<std::string>{c.want});
    EXPECT_FALSE(rig.port().IsOpen());
    // Nothing was opened, so the buffer never saw a line clearing.
    EXPECT_EQ(buffer.clearings(), 0);
    // All three buttons are back, the date button too since the model is 30.
    EXPECT_EQ(rig.view.enabled, (std::map<HbButton, bool>{{HbButton::kStato, true},
                                                          {HbButton::kImpostaDataOra, true},
                                                          {HbButton::kChiudi, true}}));
    EXPECT_EQ(rig.view.pointer, Pointer::kDefault);
    for (const auto& [label, text] : rig.view.labels) EXPECT_EQ(text, "N/A");

    // The clock setting reports the same way.
    rig.view.messages.clear();
    // The clock setting takes the same path through ApriCollegamento, with the same message and
    // pointer reset.
    rig.hb.cmdImpostaDataOra_Click();
    EXPECT_EQ(rig.view.messages, std::vector<std::string>{c.want});
    EXPECT_EQ(rig.view.pointer, Pointer::kDefault);
  }
}

TEST(HbDialog, TheClockGoesOutAsTenDigitsOneAtATimeEachFollowedByAPause) {
  Rig rig;
  SimulatedBuffer buffer(40, Record40("0000200", "0000050", 'N'));
  rig.Attach(buffer);
  rig.Load(kLocale, 40);
  rig.hb.cmdImpostaDataOra_Click();

  // The opening, then one byte, then each digit followed by a 20 ms pause, and no receive flush or
  // line clearing before them.
  std::vector<std::string> want = {"open 2 9600,N,8,1 nul", "write \x0F"};
  // The expected digits are hour, minute, day, month and year of the rig's fixed time.
  for (char d : std::string("1405131226")) {
    want.push_back(std::string("write ") + d);
    want.push_back("pause 20");
  }
  want.push_back("flush both");
  EXPECT_EQ(rig.port().Whats(), want);
  EXPECT_EQ(buffer.clock_settings(), std::vector<std::string>{"1405131226"});
  EXPECT_EQ(buffer.clearings(), 0);
  EXPECT_TRUE(rig.view.messages.empty());
  EXPECT_EQ(rig.view.pointer, Pointer::kDefault);
  EXPECT_TRUE(rig.port().IsOpen());
}

TEST(HbDialog, TheDateAndTimeBoxesAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* data;
    const char* ora;
    const char* want_message;
    const char* want_focus;
    const char* want_digits;
  };
  // Cases: a day February lacks, an accepted leap day, hour 24, and an unfilled date box.
  const Case cases[] = {
      {"31/02/26", "14:05", "La data inserita non e' valida.|Narvo's Recorder Config", "data", ""},
      {"29/02/28", "14:05", "", "", "1405290228"},
      {"13/12/26", "24:00", "L' ora inserita non e' valida.|Narvo's Recorder Config", "ora", ""},
      {"__/__/__", "14:05", "La data inserita non e' valida.|Narvo's Recorder Config", "data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // The fake port: an empty step log proves the boxes are checked before the port is opened.
    Rig rig(Via::kFake);
    SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
    rig.Attach(buffer);
    rig.Load(kLocale, 30);
    rig.view.data = c.data;
    rig.view.ora = c.ora;
    rig.hb.cmdImpostaDataOra_Click();
    if (*c.want_message != '\0') {
      EXPECT_EQ(rig.view.messages, std::vector<std::string>{c.want_message});
      EXPECT_TRUE(rig.port().steps().empty());  // not even opened
    } else {
      EXPECT_TRUE(rig.view.messages.empty());
    }
    EXPECT_EQ(rig.view.focus, c.want_focus);
    if (*c.want_digits != '\0') {
      EXPECT_EQ(buffer.clock_settings(), std::vector<std::string>{c.want_digits});
    } else {
      EXPECT_TRUE(buffer.clock_settings().empty());
    }
  }
}

TEST(HbDialog, ACloseRequestDuringAQueryIsIgnoredAndTheQueryEndsNormally) {
  Rig rig;
  SimulatedBuffer buffer(30, Record30('P', 'N', '5'));
  rig.Attach(buffer, 2);
  rig.Load(kLocale, 30);
  int refused = 0, accepted = 0;
  // At each pass both the close box and the close button are tried; both must be ignored while the
  // query runs.
  rig.during = [&] {
    if (rig.hb.Form_QueryUnload())
      ++refused;
    else
      ++accepted;
    rig.hb.cmdChiudi_Click();  // the disabled button, were it pressed
  };
  rig.hb.cmdStato_Click();
  rig.during = nullptr;
  EXPECT_GT(refused, 0);
  EXPECT_EQ(accepted, 0);
  EXPECT_FALSE(rig.view.unloaded);
  EXPECT_EQ(rig.view.labels[HbLabel::kModello], "Std (120)");
  EXPECT_TRUE(rig.port().IsOpen());

  // Once the query has ended the close is accepted: the port closes and the connection dialog is
  // unloaded, with no hang-up for a local line.
  EXPECT_FALSE(rig.hb.Form_QueryUnload());
  EXPECT_FALSE(rig.port().IsOpen());
  EXPECT_TRUE(rig.view.connessione_unloaded);
  EXPECT_EQ(rig.view.connessione_shows, 0);  // a local line has nothing to hang up
}

TEST(HbDialog, ThroughTheModemAQueryDialsFirstAndClosingHangsUp) {
  struct Case {
    const char* name;
    ParametriModem modem;
    std::vector<std::string> want_dial;
  };
  // The lower-case "at&f" is sent as typed, "ATX3" is kept as is, and pulse dialling gives ATDP.
  const Case cases[] = {
      {"tone dialling, reset string without AT",
       {"X3S0=0&M5&K0&C1&D2&R1", "&F", "0212345", false},
       {"AT&F", "ATX3S0=0&M5&K0&C1&D2&R1", "ATDT0212345"}},
      {"pulse dialling, reset string with a lower-case at",
       {"ATX3", "at&f", "0212345", true},
       {"at&f", "ATX3", "ATDP0212345"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.modem = c.modem;
    SimulatedBuffer buffer(40, Record40("0000400", "0000100", 'N'));
    SimulatedModem modem(&buffer);
    // The modem echoes each command back, and the dialogue must still find its answers.
    modem.echo = true;
    rig.Attach(modem, 3);
    rig.Load(kRemota, 40);
    rig.hb.cmdStato_Click();

    EXPECT_EQ(modem.commands(), c.want_dial);
    EXPECT_EQ(rig.view.connessione_shows, 1);
    EXPECT_FALSE(rig.conn.ErrModem());
    EXPECT_EQ(rig.conn_view.stato, std::vector<std::string>{"Connessione in corso.."});
    EXPECT_EQ(rig.view.labels[HbLabel::kRiempimento], "25");
    EXPECT_TRUE(rig.view.messages.empty());
    EXPECT_TRUE(rig.conn_view.messages.empty());
    // A remote line with handshake position 2 must set hardware flow control on the pty.
    EXPECT_TRUE(rig.pty.SlaveTermios().c_cflag & CRTSCTS);  // remote line, handshake HDW

    // Cleared so only the closing's pointers remain: arrow during the hang-up, default after.
    rig.conn_view.pointers.clear();
    rig.hb.cmdChiudi_Click();
    std::vector<std::string> want = c.want_dial;
    want.push_back("+++");
    want.push_back("ATH");
    EXPECT_EQ(modem.commands(), want);
    EXPECT_FALSE(modem.connected());
    EXPECT_EQ(rig.conn_view.stato.back(), "Disconnessione in corso..");
    EXPECT_TRUE(rig.conn_view.messages.empty());
    EXPECT_FALSE(rig.port().IsOpen());
    EXPECT_TRUE(rig.view.connessione_unloaded);
    EXPECT_TRUE(rig.view.unloaded);
    EXPECT_EQ(rig.conn_view.pointers, (std::vector<Pointer>{Pointer::kArrow, Pointer::kDefault}));
  }
}

TEST(HbDialog, ASilentModemGives10602AndClosesThePort) {
  Rig rig;
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  modem.silent = true;
  rig.Attach(modem);
  rig.Load(kRemota, 30);
  rig.hb.cmdStato_Click();
  EXPECT_EQ(rig.conn_view.messages,
            std::vector<std::string>{"Impossibile connettersi. Il modem non risponde|Connessione"});
  // The failed dial leaves ErrModem set and the port closed, so the buffer never gets a request.
  EXPECT_TRUE(rig.conn.ErrModem());
  EXPECT_FALSE(rig.port().IsOpen());
  EXPECT_TRUE(rig.view.messages.empty());
  EXPECT_EQ(buffer.status_requests(), 0);
  EXPECT_EQ(rig.view.labels[HbLabel::kModello], "N/A");
  EXPECT_EQ(rig.view.enabled[HbButton::kStato], true);
  EXPECT_EQ(rig.view.enabled[HbButton::kChiudi], true);

  // Nothing left to hang up when the dialog closes.
  rig.hb.cmdChiudi_Click();
  EXPECT_EQ(rig.view.connessione_shows, 1);
  EXPECT_TRUE(rig.view.unloaded);
}

TEST(HbDialog, AModemThatDoesNotHangUpShows10605AndThePortIsClosedAnyway) {
  Rig rig;
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  rig.Attach(modem);
  rig.Load(kRemota, 30);
  rig.hb.cmdStato_Click();
  ASSERT_FALSE(rig.conn.ErrModem());

  modem.silent_hangup = true;
  const uint32_t start = rig.clock().TickCount();
  rig.hb.cmdChiudi_Click();
  // The unanswered "+++" keeps the close waiting at least the 10000 ms escape time-out; the port
  // is closed and both forms unloaded anyway.
  EXPECT_GE(rig.clock().TickCount() - start, 10000u);
  EXPECT_EQ(
      rig.conn_view.messages,
      std::vector<std::string>{"Impossibile disconnettersi. Il modem non risponde|Disconnessione"});
  EXPECT_TRUE(rig.conn.ErrModem());
  EXPECT_FALSE(rig.port().IsOpen());
  EXPECT_TRUE(rig.view.connessione_unloaded);
  EXPECT_TRUE(rig.view.unloaded);
}

TEST(HbDialog, CancellingTheDialEndsTheQueryWithoutAMessage) {
  Rig rig;
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  modem.silent = true;
  rig.Attach(modem);
  rig.Load(kRemota, 30);
  int passes = 0;
  rig.during = [&] {
    // Annulla is pressed on the second pass of the dial. The query then ends with no message on
    // either dialog, and the port is closed.
    if (++passes == 2) rig.conn.cmdAnnulla_Click();
  };
  rig.hb.cmdStato_Click();
  EXPECT_TRUE(rig.conn.ErrModem());
  EXPECT_FALSE(rig.conn.Cancel());
  EXPECT_TRUE(rig.conn_view.messages.empty());
  EXPECT_TRUE(rig.view.messages.empty());
  EXPECT_FALSE(rig.port().IsOpen());
}

TEST(HbDialog, ADroppedCarrierClosesReopensAndDialsAgainFirst) {
  // The fake port, because its carrier line can be lowered and the pty has none.
  Rig rig(Via::kFake);
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  rig.Attach(modem);
  rig.Load(kRemota, 30);
  rig.hb.cmdStato_Click();
  ASSERT_EQ(modem.dials(), 1);

  // With the carrier up, the next query goes straight to the buffer.
  rig.hb.cmdStato_Click();
  EXPECT_EQ(modem.dials(), 1);
  EXPECT_EQ(buffer.status_requests(), 2);

  // The carrier drops on both the port and the modem; the log and the labels are cleared so only
  // the next query's steps are seen.
  rig.fake().set_carrier(false);
  modem.DropCarrier();
  rig.port().ClearSteps();
  rig.view.labels.clear();
  rig.hb.cmdStato_Click();
  EXPECT_EQ(modem.dials(), 2);
  EXPECT_EQ(buffer.status_requests(), 3);
  EXPECT_EQ(rig.view.labels[HbLabel::kModello], "Std (72)");
  const auto steps = rig.port().Whats();
  ASSERT_GE(steps.size(), 4u);
  // The old port is closed and reopened with the same settings, and the dial comes before any
  // request to the buffer.
  EXPECT_EQ(steps[0], "close");
  EXPECT_EQ(steps[1], "open 2 9600,N,8,1 rtscts nul");
  EXPECT_EQ(steps[2], "flush receive");
  EXPECT_EQ(steps[3], "write AT&F\r");
}

TEST(HbDialog, TheLineSettingsAndTheNulFilterAreChosenWhenThePortOpens) {
  struct Case {
    const char* name;
    SceltaLinea linea;
    int32_t modello;
    const char* want;
  };
  // Position 1 on a remote line gets no flow control, and the other fields show the order of the
  // settings text.
  SceltaLinea xon = kRemota;
  xon.handshake = 1;
  xon.velocita = "19200";
  xon.parita = "E";
  xon.bit_dati = "7";
  xon.bit_stop = "2";
  SceltaLinea none = kRemota;
  none.handshake = 0;
  const Case cases[] = {
      {"local line: no flow control", kLocale, 30, "open 2 9600,N,8,1 nul"},
      {"remote line with HDW: RTS/CTS", kRemota, 30, "open 2 9600,N,8,1 rtscts nul"},
      {"remote line with XON: no flow control", xon, 40, "open 2 19200,E,7,2 nul"},
      {"remote line with none", none, 40, "open 2 9600,N,8,1 nul"},
      {"model 1.1 keeps its NULs", kLocale, 11, "open 2 9600,N,8,1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Via::kFake);
    SimulatedBuffer buffer(c.modello,
                           c.modello == 11 ? Record11(1, 2, 3, 4) : Record30('M', 'N', '3'));
    SimulatedModem modem(&buffer);
    if (c.linea.locale)
      rig.Attach(buffer);
    else
      rig.Attach(modem);
    rig.Load(c.linea, c.modello);
    rig.hb.cmdStato_Click();
    ASSERT_FALSE(rig.port().steps().empty());
    // Only the first step, the opening with its settings and filter flags, is checked.
    EXPECT_EQ(rig.port().steps()[0].what, c.want);
    EXPECT_TRUE(rig.view.messages.empty());
  }
}

}  // namespace
}  // namespace narvos::recorder

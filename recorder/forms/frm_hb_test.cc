// The call-buffer dialog and the connection dialog, opened from the site
// dialog's buffer button, end to end over a pseudo-terminal against the
// simulated call buffer and modem. Time is the test's: while the line is
// quiet, each pass of a wait moves the tick clock by one second.
#include "recorder/forms/frm_hb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <map>

#include "platform/pty_pair.h"
#include "recorder/testing/programma_rig.h"

namespace narvos::recorder {
namespace {

using namespace std::chrono_literals;
using testing::ProgrammaRig;
using testing::PtyLine;
using testing::Record11;
using testing::Record30;
using testing::Record40;
using testing::SimulatedBuffer;
using testing::SimulatedModem;
using testing::T;

// A COM2 settings file with four sites, which the tests pick by grid row in [Siti] order: 0 B11, 1
// B20, 2 B40, 3 MOD. Only B40 sets Baud, which shows in its expected "38400" opening. MOD goes
// through the modem, with Handshake=HDW and the reset, init and dial strings that the modem test
// expects as AT&F, ATX3 and ATDP0212345.
const std::string kSiti =
    "[General]\r\nCom=COM2\r\n"
    "[Siti]\r\nB11=Uno\r\nB20=Due\r\nB40=Quattro\r\nMOD=Remoto\r\n"
    "[B11]\r\nDispositivo=HDN11\r\n"
    "[B20]\r\nDispositivo=HDN20\r\n"
    "[B40]\r\nDispositivo=HDN40\r\nBaud=38400\r\n"
    "[MOD]\r\nDispositivo=HDN30\r\nMODEM=1\r\nHandshake=HDW\r\nStringaModem=X3\r\n"
    "StringaReset=&F\r\nNumeroTel=ATDP0212345\r\n";

// The program, its port pointed at a pty whose far end plays `peer`.
class Banco {
 public:
  // piece is handed on to the line untouched. The default 0 is what most tests use.
  explicit Banco(testing::Peer& peer, size_t piece = 0) : line(pty, peer, piece) {
    // Without the pty pair nothing later can reach the simulator.
    EXPECT_TRUE(pty.ok());
    // Port 2 matches Com=COM2 above, so the program's serial traffic lands on the pty's slave end.
    rig.MappaPorta(2, pty.slave_path());
    // Each write by the program touches the line. With the Quiet check below, this keeps the clock
    // from jumping while the program is still sending.
    rig.port.on_write = [this] { line.Touch(); };
    // Runs on each pass of a program wait. It lets the test's hook look first, pumps the line so
    // the peer reads and answers, then moves the ticks by 1000 once 30 ms of real time has passed
    // quietly. A fully silent peer therefore costs one real quiet spell per simulated second.
    rig.on_yield = [this] {
      if (during) during();
      line.Pump();
      if (line.Quiet(30ms)) rig.ticks.Advance(1000);
    };
    // A pause is time in which the line carries what was written.
    rig.on_pause = [this](int) {
      // Pumps until the peer has taken every byte written, bounded at 400 rounds of 500 µs, so 0.2
      // s of real time at most per pause.
      for (int i = 0; i < 400 && line.received().size() < rig.port.written(); ++i) {
        line.Pump();
        usleep(500);
      }
    };
    // Started only after the port is mapped and the hooks are set, so everything the program does
    // goes through them.
    EXPECT_TRUE(rig.Avvia(kSiti));
  }

  // Opens site `row` with Proprietà, presses the buffer button and runs
  // `script` on the call-buffer dialog; the script's end closes it with
  // Chiudi unless it has closed it itself.
  void ApriHB(int row, std::function<void(FrmHB&)> script) {
    // The site dialog opens on the current row, so the row is chosen before Proprietà.
    rig.siti().dgrdGrigliaSiti->setCurrentCell(row, 0);
    // Handlers are queued in the order the dialogs appear. The buffer button's click runs the
    // whole call-buffer dialog nested inside it, and only then does Annulla close the site dialog
    // unchanged.
    rig.modals.Then<FrmDettaglio>([this](FrmDettaglio& d) {
      d.cmdHB->click();
      d.Annulla->click();
    });
    rig.modals.Then<FrmHB>([script](FrmHB& hb) {
      script(hb);
      // A script that already closed the dialog is not followed by a second Chiudi.
      if (hb.isVisible()) hb.cmdChiudi->click();
    });
    // This click returns only after both queued dialogs have been played and closed.
    rig.siti().cmdProperties->click();
  }

  // stato is indexed by HbLabel's value, so the label array must follow the enum's order.
  std::string Label(const FrmHB& hb, HbLabel l) const {
    return hb.stato[static_cast<size_t>(l)]->text().toStdString();
  }

  narvos::testing::PtyPair pty;
  PtyLine line;
  ProgrammaRig rig;
  std::function<void()> during;
};

// One status query per buffer model: the grid row, the model handed to the simulator, the record
// it replies with, the labels expected afterwards, the expected first port step, and whether the
// date/time button is enabled.
struct ModelCase {
  const char* name;
  int row;
  int buffer_model;
  std::string record;
  std::map<HbLabel, std::string> want;
  std::string open;
  bool data_ora;
};

TEST(FrmHB, AStatusQueryShowsEachModelsRecordWithTheButtonsOffMeanwhile) {
  const ModelCase cases[] = {
      {"model 1.1",
       0,
       11,
       Record11(85, 48, 3, 0x41),
       {{HbLabel::kCondizione, "Parziale"},
        {HbLabel::kUltimoscarico, "48"},
        {HbLabel::kGuasto, "Sì"},
        {HbLabel::kSelezione, "Attivo"},
        {HbLabel::kStampante, "Non attiva"},
        {HbLabel::kFirmware, "01.10"}},
       "open 2 9600,N,8,1",
       false},
      {"an HDN20 site decodes as model 3.0",
       1,
       20,
       Record30('V', 'R', '3'),
       {{HbLabel::kCondizione, "Nessuna"},
        {HbLabel::kGuasto, "Caduta 220 V"},
        {HbLabel::kModello, "Std (72)"},
        {HbLabel::kUltimoscarico, "11/12/2026 14:05:30"},
        {HbLabel::kModem, "N/A"}},
       "open 2 9600,N,8,1 nul",
       true},
      {"model 4.0",
       2,
       40,
       Record40("0000200", "0000050", 'X'),
       {{HbLabel::kRiempimento, "25"},
        {HbLabel::kGuasto, "Non rilevabili"},
        {HbLabel::kModem, "Presente"}},
       "open 2 38400,N,8,1 nul",
       true},
  };
  // Each case builds its own simulator and program, so nothing carries over between models.
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBuffer buffer(c.buffer_model, c.record);
    Banco b(buffer, 3);
    b.ApriHB(c.row, [&](FrmHB& hb) {
      EXPECT_EQ(hb.windowTitle().toStdString(), "Stato Buffer");
      EXPECT_EQ(b.Label(hb, HbLabel::kMemoria), "N/A");
      // These are the date and time the dialog fills in when it opens, before any query.
      EXPECT_EQ(hb.mskData->displayText().toStdString(), "13/12/26");
      EXPECT_EQ(hb.mskOra->displayText().toStdString(), "14:05");
      // The date/time button is enabled for the HDN20 and HDN40 sites and disabled for HDN11.
      EXPECT_EQ(hb.cmdImpostaDataOra->isEnabled(), c.data_ora);
      std::map<std::string, bool> during;
      int refused = 0;
      // On the first pass of the query's waits, snapshots the three buttons. On every pass it
      // tries to close the dialog and counts the attempts that left it open.
      b.during = [&] {
        if (during.empty()) {
          during = {{"stato", hb.cmdStato->isEnabled()},
                    {"data", hb.cmdImpostaDataOra->isEnabled()},
                    {"chiudi", hb.cmdChiudi->isEnabled()}};
        }
        // A close request while the query waits is ignored.
        hb.close();
        if (hb.isVisible()) ++refused;
      };
      // The click runs the whole query, waits and yields included, before returning.
      hb.cmdStato->click();
      // Cleared before the script ends, so the Chiudi that ApriHB sends is not fed into the hook.
      b.during = nullptr;
      for (const auto& [label, text] : c.want) EXPECT_EQ(b.Label(hb, label), text);
      EXPECT_EQ(during, (std::map<std::string, bool>{
                            {"stato", false}, {"data", false}, {"chiudi", false}}));
      EXPECT_GT(refused, 0);
      EXPECT_TRUE(hb.isVisible());
      EXPECT_TRUE(hb.cmdStato->isEnabled());
      EXPECT_TRUE(hb.cmdChiudi->isEnabled());
      EXPECT_EQ(hb.cmdImpostaDataOra->isEnabled(), c.data_ora);
      // The port stays open after a query and closes only with the dialog.
      EXPECT_TRUE(b.rig.port.IsOpen());
    });
    EXPECT_TRUE(b.rig.messages.shown.empty());
    // The opening carries the site's speed. nul appears for the HDN20 and HDN40 sites, not for
    // HDN11.
    EXPECT_EQ(b.rig.port.Whats().front(), c.open);
    EXPECT_EQ(b.rig.port.Whats().back(), "close");
    EXPECT_FALSE(b.rig.port.IsOpen());
    // One click, one status request to the buffer.
    EXPECT_EQ(buffer.status_requests(), 1);
  }
}

TEST(FrmHB, TheClockGoesOutDigitByDigitAndTheDateBoxIsChecked) {
  SimulatedBuffer buffer(40, Record40("0000200", "0000050", 'N'));
  Banco b(buffer);
  b.ApriHB(2, [&](FrmHB& hb) {
    // Today and now, as the dialog filled them: 13/12/26 and 14:05.
    hb.cmdImpostaDataOra->click();
    // Expected steps: opening, a single 0x0F byte, then each digit of hour, minute, day, month and
    // year followed by "pause 20", then a flush. 14:05 on 13/12/26 becomes "1405131226".
    std::vector<std::string> want = {"open 2 38400,N,8,1 nul", "write \x0F"};
    for (char d : std::string("1405131226")) {
      want.push_back(std::string("write ") + d);
      want.push_back("pause 20");
    }
    want.push_back("flush both");
    EXPECT_EQ(b.rig.port.Whats(), want);
    EXPECT_EQ(buffer.clock_settings(), std::vector<std::string>{"1405131226"});
    // Setting the clock clears nothing in the buffer.
    EXPECT_EQ(buffer.clearings(), 0);

    // Forgets earlier steps, so the next check sees only what the invalid date sends.
    b.rig.port.ClearSteps();
    // 31/02/26 is not a date: 10901 is shown, the date box gets the focus, and nothing goes out.
    hb.mskData->setText("31/02/26");
    hb.cmdImpostaDataOra->click();
    EXPECT_EQ(b.rig.messages.shown,
              (std::vector<Message>{{T(10901), MessageIcon::kExclamation, "Narvo's Recorder Config",
                                     MessageButtons::kOk}}));
    EXPECT_EQ(hb.focusWidget(), hb.mskData);
    EXPECT_TRUE(b.rig.port.steps().empty());  // nothing sent

    // 29/02/28 is a leap day, so it passes, goes out as "1405290228", and adds no message.
    hb.mskData->setText("29/02/28");
    hb.cmdImpostaDataOra->click();
    EXPECT_EQ(b.rig.messages.shown.size(), 1u);
    EXPECT_EQ(buffer.clock_settings(), (std::vector<std::string>{"1405131226", "1405290228"}));
  });
  EXPECT_EQ(b.rig.port.Whats().back(), "close");
}

TEST(FrmHB, ASilentBufferGives10904AndKeepsTheLabels) {
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  Banco b(buffer);
  b.ApriHB(1, [&](FrmHB& hb) {
    hb.cmdStato->click();
    // Asserted, so a failed first query does not make the later "labels kept" check meaningless.
    ASSERT_EQ(b.Label(hb, HbLabel::kModello), "Std (72)");
    // From here on the simulator answers nothing.
    buffer.silent = true;
    // Ticks are measured around the second click only.
    const uint32_t start = b.rig.ticks.TickCount();
    hb.cmdStato->click();
    // The line clearing's 30 s, then 30 s for each part.
    EXPECT_GE(b.rig.ticks.TickCount() - start, 90000u);
    EXPECT_EQ(b.rig.messages.shown, (std::vector<Message>{{T(10904), MessageIcon::kExclamation,
                                                           "Errore", MessageButtons::kOk}}));
    // A failed query leaves the labels of the last good one.
    EXPECT_EQ(b.Label(hb, HbLabel::kModello), "Std (72)");
    EXPECT_TRUE(hb.cmdStato->isEnabled());
  });
}

TEST(FrmHB, APortThatCannotBeOpenedIsNamed) {
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  Banco b(buffer);
  // Remapped after startup, so the port can only fail once the query opens it.
  b.rig.MappaPorta(2, "/nonexistent/narvos-serial-test");
  b.ApriHB(1, [&](FrmHB& hb) {
    hb.cmdStato->click();
    EXPECT_EQ(b.rig.messages.shown,
              (std::vector<Message>{{"Impossibile aprire Com2", MessageIcon::kExclamation, "Errore",
                                     MessageButtons::kOk}}));
    EXPECT_TRUE(hb.cmdStato->isEnabled());
    // The labels keep their initial N/A because no query got through.
    EXPECT_EQ(b.Label(hb, HbLabel::kModello), "N/A");
  });
  // Nothing reached the buffer.
  EXPECT_EQ(buffer.clearings(), 0);
}

TEST(FrmHB, ThroughTheModemAQueryDialsAndClosingHangsUp) {
  SimulatedBuffer buffer(30, Record30('P', 'L', '6'));
  // The modem stands between the program and the buffer; once dialled, the query reaches the
  // buffer through it.
  SimulatedModem modem(&buffer);
  // With echo on, the query still succeeds.
  modem.echo = true;
  Banco b(modem, 4);
  std::vector<std::string> stati;
  b.ApriHB(3, [&](FrmHB& hb) {
    // Records each non-empty status text of a visible connection dialog, skipping a text equal to
    // the last one recorded. The hook stays set through Chiudi, so the hang-up is seen too.
    b.during = [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* c = dynamic_cast<FrmConnessione*>(w);
        if (c && c->isVisible() && !c->lblStato->text().isEmpty() &&
            (stati.empty() || stati.back() != c->lblStato->text().toStdString())) {
          stati.push_back(c->lblStato->text().toStdString());
        }
      }
    };
    hb.cmdStato->click();
    EXPECT_EQ(b.Label(hb, HbLabel::kModello), "Standard");
    EXPECT_EQ(b.Label(hb, HbLabel::kGuasto), "Batteria");
    // Reset, init and dial strings from MOD in order. NumeroTel already begins with ATDP and is
    // sent as it stands.
    EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT&F", "ATX3", "ATDP0212345"}));
    // The call stays up after the query; it is dropped only when the dialog closes.
    EXPECT_TRUE(modem.connected());
  });
  EXPECT_EQ(stati,
            (std::vector<std::string>{"Connessione in corso..", "Disconnessione in corso.."}));
  EXPECT_EQ(modem.commands().back(), "ATH");
  EXPECT_FALSE(modem.connected());
  EXPECT_TRUE(b.rig.messages.shown.empty());
  EXPECT_FALSE(b.rig.port.IsOpen());
  // Handshake=HDW for MOD turns on RTS/CTS, seen on the slave end's termios.
  EXPECT_TRUE(b.pty.SlaveTermios().c_cflag & CRTSCTS);
}

TEST(FrmHB, ASilentModemGives10602AndOneThatDoesNotHangUp10605) {
  {
    SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
    SimulatedModem modem(&buffer);
    // The modem answers no command, so dialling fails with 10602 under "Connessione", the port is
    // closed, and the buffer is never asked.
    modem.silent = true;
    Banco b(modem);
    b.ApriHB(3, [&](FrmHB& hb) {
      hb.cmdStato->click();
      EXPECT_FALSE(b.rig.port.IsOpen());
      EXPECT_TRUE(hb.cmdStato->isEnabled());
    });
    EXPECT_EQ(b.rig.messages.shown, (std::vector<Message>{{T(10602), MessageIcon::kExclamation,
                                                           "Connessione", MessageButtons::kOk}}));
    EXPECT_EQ(buffer.status_requests(), 0);
  }
  {
    SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
    SimulatedModem modem(&buffer);
    Banco b(modem);
    b.ApriHB(3, [&](FrmHB& hb) {
      hb.cmdStato->click();
      // Connected first, then the modem ignores the hang-up. Closing still hides the dialog and
      // closes the port, and 10605 is shown under "Disconnessione".
      modem.silent_hangup = true;
      hb.close();  // the close box closes as Chiudi does
      EXPECT_FALSE(hb.isVisible());
    });
    EXPECT_EQ(b.rig.messages.shown,
              (std::vector<Message>{
                  {T(10605), MessageIcon::kExclamation, "Disconnessione", MessageButtons::kOk}}));
    EXPECT_FALSE(b.rig.port.IsOpen());
  }
}

TEST(FrmHB, TheConnectionDialogsCloseBoxCancelsTheDial) {
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  // Silent, so without the cancel the dial would wait its full time.
  modem.silent = true;
  Banco b(modem);
  int closes = 0;
  b.ApriHB(3, [&](FrmHB& hb) {
    b.during = [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* c = dynamic_cast<FrmConnessione*>(w);
        // Closes only on the first pass where a connection dialog is visible.
        if (c && c->isVisible() && closes == 0) {
          ++closes;
          c->close();
          EXPECT_TRUE(c->isVisible());  // it stays until its dialogue ends
        }
      }
    };
    const uint32_t start = b.rig.ticks.TickCount();
    hb.cmdStato->click();
    b.during = nullptr;
    EXPECT_LT(b.rig.ticks.TickCount() - start, 3000u);  // not the reset's whole wait
    EXPECT_FALSE(b.rig.port.IsOpen());
    EXPECT_TRUE(hb.cmdStato->isEnabled());
  });
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(b.rig.messages.shown.empty());  // a cancelled dial says nothing
  // The cancelled dial never reaches the buffer.
  EXPECT_EQ(buffer.status_requests(), 0);
}

TEST(FrmHB, ADroppedCarrierClosesReopensAndDialsAgainBeforeTheQuery) {
  // No pty here: the rig's fake port and a FakeLine play the modem, and each yield moves the ticks
  // by 100 regardless of traffic.
  ProgrammaRig rig(testing::Linea::kFake);
  SimulatedBuffer buffer(30, Record30('M', 'N', '3'));
  SimulatedModem modem(&buffer);
  testing::FakeLine line(rig.fake, modem, 5);
  rig.on_yield = [&] { rig.ticks.Advance(100); };
  ASSERT_TRUE(rig.Avvia(kSiti));
  rig.siti().dgrdGrigliaSiti->setCurrentCell(3, 0);
  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    d.cmdHB->click();
    d.Annulla->click();
  });
  rig.modals.Then<FrmHB>([&](FrmHB& hb) {
    hb.cmdStato->click();
    // The first query dials once.
    EXPECT_EQ(modem.dials(), 1);
    // Carrier up: the next query goes straight to the buffer.
    hb.cmdStato->click();
    EXPECT_EQ(modem.dials(), 1);
    // The carrier drops on both sides: the fake port reports it off and the modem forgets the
    // call.
    rig.fake.set_carrier(false);
    modem.DropCarrier();
    // Cleared, so the reopening shows at the start of the step list.
    rig.port.ClearSteps();
    hb.cmdStato->click();
    EXPECT_EQ(modem.dials(), 2);
    const auto whats = rig.port.Whats();
    ASSERT_GE(whats.size(), 2u);
    // With the carrier gone, the port is closed, reopened with rtscts and nul for MOD, and dialled
    // again before the query.
    EXPECT_EQ(whats[0], "close");
    EXPECT_EQ(whats[1], "open 2 9600,N,8,1 rtscts nul");
    // Three clicks, three status requests: one after each dial and one straight over the live
    // carrier.
    EXPECT_EQ(buffer.status_requests(), 3);
    // This test does not go through ApriHB, so it closes the dialog itself.
    hb.cmdChiudi->click();
  });
  rig.siti().cmdProperties->click();
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_FALSE(rig.port.IsOpen());
}

}  // namespace
}  // namespace narvos::recorder

// The processing window driven through its buttons and loop timer, with a
// scripted engine and a hand-driven clock.
#include "procfront/frm_processor.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <map>

#include "procfront/captions.h"
#include "procfront_lib_strings.h"
#include "procfront/fake_engine_test_util.h"
#include "procfront/run_controller.h"

namespace narvos::procfront {
namespace {

using testing::EngineScript;
using testing::FakeEngineFactory;
using testing::ManualClock;

// The single QApplication is created on first use and shared by every test; argc and argv are
// static because Qt keeps referring to them for the application's whole life.
QApplication& App() {
  static int argc = 1;
  static char name[] = "procfront_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return *static_cast<QApplication*>(QApplication::instance());
}

// The program's own string table.
Texts TestTexts() {
  // Status and caption texts come from the real string table, so the expected strings below are
  // the program's own.
  Texts t;
  t.load = [](int n) { return strings::ProcfrontLibStringTable().LoadResString(n); };
  return t;
}

// The filter fields go From, Until, table, Where, Order. A From of "<today>" with an empty Until
// selects just the clock's day, as the first Filter line of the Start test shows.
Impostazioni AccessSettings() {
  Impostazioni s;
  s.msVersioneDB = "ACCESS";
  s.msDatabase = "/data/Narvos2000.mdb";
  s.msPercorsoDatabase = s.msDatabase;
  s.filtro = {"<today>", "", "Chiamate", "", "dData"};
  s.msOperazioni = "111111111111111101";
  return s;
}

// 15 March 2024 at 10:00:00.
Date StartTime() { return Date(DateSerial(2024, 3, 15).value + 10.0 / 24.0); }

// One entry is recorded for each text the window would have shown in a box.
struct Message {
  MessageIcon icon;
  std::string text;
};

// The members come in dependency order: script before the factory that holds it, and the clock and
// settings before Build uses them.
class ProcessorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // Builds the window and its controller; call after setting script/settings.
  void Build(bool unattended = false) {
    // The sink collects messages, so no modal box ever blocks a test.
    window = std::make_unique<FrmProcessor>(
        [this](MessageIcon icon, const std::string& text) { messages.push_back({icon, text}); });
    // The controller gets the window as its view and is attached before Initialize, so the idle
    // button state is already set on the real controls.
    controller = std::make_unique<RunController>(*window, factory, clock, TestTexts(), settings);
    window->Attach(controller.get());
    controller->Initialize(unattended);
  }

  std::string Text(QLabel* l) const { return l->text().toStdString(); }
  std::string Status() const { return window->stbChiamate->currentMessage().toStdString(); }
  std::string PauseCaption() const { return window->cmdPausa->text().toStdString(); }

  // Every row takes one second of the wall clock.
  void OneSecondPerRow() {
    script.on_row = [this](int) { clock.Advance(1); };
  }

  EngineScript script;
  FakeEngineFactory factory{script};
  ManualClock clock{StartTime()};
  Impostazioni settings = AccessSettings();
  std::unique_ptr<FrmProcessor> window;
  std::unique_ptr<RunController> controller;
  std::vector<Message> messages;
};

// After Initialize only Avvia and Chiudi are usable, and the pause button carries its pause
// caption.
TEST_F(ProcessorWindowTest, StartsIdle) {
  Build();
  EXPECT_TRUE(window->cmdAvvia->isEnabled());
  EXPECT_TRUE(window->cmdEsci->isEnabled());
  EXPECT_FALSE(window->cmdPausa->isEnabled());
  EXPECT_FALSE(window->cmdInterrompi->isEnabled());
  EXPECT_EQ(PauseCaption(), "&Pausa");
  for (QLabel* l : {window->lblCall, window->lblCalls, window->lblCallsSec, window->lblTime}) {
    EXPECT_EQ(Text(l), "0");
  }
  EXPECT_TRUE(controller->finito());
}

// The engine is configured in a fixed order: filter, reprocessing flag, database kind, database,
// operations and the update, cache, undo and count flags. Then it caches, processes, uncaches and
// is released, since a single run does not keep it. mbNoCount true shows up as NoCount=1.
TEST_F(ProcessorWindowTest, StartConfiguresTheEngineInOrderThenCachesAndProcesses) {
  settings.msVersioneDB = "ACCESS";
  settings.mlTipoAggiornamento = 1;
  settings.mbNoCount = true;
  script.rows = 2;
  Build();
  window->cmdAvvia->click();
  const std::vector<std::string> want = {
      "created",
      "Filter=SELECT * FROM Chiamate  WHERE dData = {d '2024-03-15'} ORDER BY dData",
      "UsoRiproc=1",
      "TipoDb=0",
      "Database=/data/Narvos2000.mdb",
      "Operation=111111111111111101",
      "TipoAggiornamento=1",
      "TipoCache=0",
      "NoUndo=0",
      "NoCount=1",
      "Cache",
      "Process",
      "Done",
      "UnCache",
      "Process returned",
      "released",
  };
  EXPECT_EQ(factory.log, want);
  // After the run the controller has replaced the constructor's title with its own caption.
  EXPECT_EQ(window->windowTitle().toStdString(), "Narvo's Processor ");
  // The window's buttons are heard while a write waits on the server.
  EXPECT_EQ(factory.eventi_nelle_attese, true);
}

TEST_F(ProcessorWindowTest, SqlServerPassesLoginAndPasswordBeforeTheDataSource) {
  settings.msVersioneDB = "SQLSERVER";
  settings.msDsn = "NarvosPro";
  settings.msUtente = "sa";
  settings.msPassword = "segreta";
  script.rows = 0;
  Build();
  window->cmdAvvia->click();
  // The size check guards the indexed reads below. For SQL Server, User and Pwd sit between
  // TipoDb=1 and the DSN.
  ASSERT_GE(factory.log.size(), 7u);
  EXPECT_EQ(factory.log[3], "TipoDb=1");
  EXPECT_EQ(factory.log[4], "User=sa");
  EXPECT_EQ(factory.log[5], "Pwd=segreta");
  EXPECT_EQ(factory.log[6], "Database=NarvosPro");
}

TEST_F(ProcessorWindowTest, ProgressShowsCallsRateAndTimeLeft) {
  script.rows = 30;
  struct Seen {
    std::string call, calls, rate, time;
  };
  std::map<int, Seen> seen;
  // Each row hook first records what the previous row left on screen, then moves the clock one
  // second on. So seen[n] is the view after the nth event, n − 1 seconds into the pass.
  script.on_row = [&](int row) {
    // What the window showed for the previous row.
    seen[row - 1] = {Text(window->lblCall), Text(window->lblCalls), Text(window->lblCallsSec),
                     Text(window->lblTime)};
    clock.Advance(1);
  };
  Build();
  window->cmdAvvia->click();
  // Row 1: the pass's first event sets the start; no time has passed.
  EXPECT_EQ(seen[1].call, "1");
  EXPECT_EQ(seen[1].calls, "30");
  EXPECT_EQ(seen[1].rate, "0");
  EXPECT_EQ(seen[1].time, "0");
  // 2 calls in the 1 second since the start gives 2.0.
  EXPECT_EQ(seen[2].rate, "2.0");
  // Row 4: 4 calls in 3 seconds.
  EXPECT_EQ(seen[4].call, "4");
  // 4 ÷ 3 = 1.33, shown with one decimal as 1.3.
  EXPECT_EQ(seen[4].rate, "1.3");
  // The time left first appears at the 21st event: 30 × 20 s ÷ 21 − 20 s.
  EXPECT_EQ(seen[20].time, "0");
  // 30 × 20 ÷ 21 ≈ 28.6 seconds in all, minus the 20 already spent, leaves ≈ 8.6, shown as 9
  // seconds.
  EXPECT_EQ(seen[21].time, "00:00:09");
  EXPECT_EQ(seen[29].time, "00:00:09");
  // After the run the calls stay, the time left is cleared.
  EXPECT_EQ(Text(window->lblCall), "30");
  EXPECT_EQ(Text(window->lblTime), "");
  EXPECT_EQ(Status(), "Pronto");
  EXPECT_FALSE(window->pbarProgress->isVisible());
  EXPECT_TRUE(window->cmdAvvia->isEnabled());
  EXPECT_FALSE(window->cmdPausa->isEnabled());
}

TEST_F(ProcessorWindowTest, FiguresAreRepaintedAtMostFourTimesASecond) {
  script.rows = 10;
  std::map<int, std::string> shown;
  script.on_row = [&](int row) {
    shown[row - 1] = Text(window->lblCall);
    // Rows arrive at 0, 100, 200 and 300 ms. Only row 4 is at least 250 ms after the refresh at
    // row 1, so rows 2 and 3 still show "1".
    clock.AdvanceMillis(100);  // ten rows a second
  };
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(shown[1], "1");  // the first event is shown at once
  EXPECT_EQ(shown[2], "1");  // 100 ms later: not yet
  EXPECT_EQ(shown[3], "1");
  EXPECT_EQ(shown[4], "4");  // 300 ms after the last refresh, the newest figure
  EXPECT_EQ(Text(window->lblCall), "10");  // the end shows the last figure
}

TEST_F(ProcessorWindowTest, CacheEventsDriveTheProgressBarAndStatus) {
  script.rows = 1;
  std::vector<std::string> status_during_process;
  script.on_row = [&](int) { status_during_process.push_back(Status()); };
  Build();
  // The window is shown so that the visible-only repaint paths run during the pass.
  window->show();
  window->cmdAvvia->click();
  ASSERT_EQ(status_during_process.size(), 1u);
  // While the engine processes its one row, the status still shows the text left by the cache
  // step.
  EXPECT_EQ(status_during_process[0], "Associazione dati...");
  // The bar's maximum is the row count the cache events reported: 1 here.
  EXPECT_EQ(window->pbarProgress->maximum(), 1);
}

TEST_F(ProcessorWindowTest, PauseAndResumeFollowTheButtonCaption) {
  script.rows = 5;
  std::vector<std::string> while_paused;
  script.on_row = [&](int row) {
    clock.Advance(1);
    // Clicking at row 3 pauses. The on_paused hook runs while the engine waits, sees the resume
    // caption and clicks again to resume.
    if (row == 3) window->cmdPausa->click();
  };
  script.on_paused = [&] {
    while_paused.push_back(PauseCaption());
    window->cmdPausa->click();
  };
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(while_paused, std::vector<std::string>{"&Riprendi"});
  EXPECT_EQ(PauseCaption(), "&Pausa");
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "PauseIt"), factory.log.end());
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "RestartIt"), factory.log.end());
  // All five rows are processed, so a pause loses no call.
  EXPECT_EQ(Text(window->lblCall), "5");
}

TEST_F(ProcessorWindowTest, StopEndsThePassAndReturnsToIdle) {
  script.rows = 50;
  bool stop_disabled_after_click = false;
  script.on_row = [&](int row) {
    clock.Advance(1);
    if (row == 7) {
      // The click is made inside the engine's row event, as a user's click would arrive through
      // ProcessEvents.
      window->cmdInterrompi->click();
      stop_disabled_after_click =
          !window->cmdInterrompi->isEnabled() && !window->cmdPausa->isEnabled();
      EXPECT_TRUE(controller->finito());
      // Avvia comes back only when the engine reports Done, not at the click itself.
      EXPECT_FALSE(window->cmdAvvia->isEnabled());  // back only with Done
    }
  };
  Build();
  window->cmdAvvia->click();
  EXPECT_TRUE(stop_disabled_after_click);
  EXPECT_EQ(Text(window->lblCall), "7");
  EXPECT_TRUE(window->cmdAvvia->isEnabled());
  EXPECT_TRUE(window->cmdEsci->isEnabled());
  // The status bar tells how far the pass went.
  EXPECT_EQ(Status(), "Elaborazione interrotta dopo 7 chiamate processate");
  EXPECT_FALSE(controller->in_corso());
  EXPECT_FALSE(controller->has_engine());
  EXPECT_EQ(controller->last_status(), ExitStatus::kStopped);
}

TEST_F(ProcessorWindowTest, StopWhileLoadingEndsThePassWithoutCostingAnyCall) {
  script.rows = 50;
  script.on_cache_block = [&](int block) {
    // The stop lands during the load, before any Process call, so the pass ends with no call
    // processed.
    if (block == 5) window->cmdInterrompi->click();
  };
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "Process"), 0);
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "StopIt"), factory.log.end());
  EXPECT_TRUE(window->cmdAvvia->isEnabled());
  EXPECT_FALSE(controller->in_corso());
  EXPECT_FALSE(controller->has_engine());
  EXPECT_EQ(Status(), "Elaborazione interrotta dopo 0 chiamate processate");
  EXPECT_EQ(controller->last_status(), ExitStatus::kStopped);
}

TEST_F(ProcessorWindowTest, APassThatSelectsNoCallSaysSo) {
  for (bool no_count : {false, true}) {
    SCOPED_TRACE(no_count);
    settings.mbNoCount = no_count;
    script.rows = 0;
    // Build runs again on every loop round, so each flag value starts from a fresh window and
    // controller.
    Build();
    window->cmdAvvia->click();
    // With zero rows the status says so, and the pass still ends with the kOk status.
    EXPECT_EQ(Status(), "0 chiamate selezionate");
    EXPECT_EQ(controller->last_status(), ExitStatus::kOk);
    // A pass with calls ends as before.
    script.rows = 2;
    // A second pass on the same window replaces that text with the ready text.
    window->cmdAvvia->click();
    EXPECT_EQ(Status(), "Pronto");
  }
}

TEST_F(ProcessorWindowTest, FailedWriteAttemptsCountUpUntilACallIsDone) {
  script.rows = 2;
  std::vector<std::string> shown;
  // Each failure is reported through the controller's SaveDataError with the engine's attempt
  // number, and the status is read right after.
  auto fail = [&](int16_t attempt) {
    std::string desc;
    int16_t code = 0;
    controller->SaveDataError(attempt, desc, code);
    shown.push_back(Status());
    clock.Advance(1);  // the engine waits a second between attempts
  };
  script.on_row = [&](int row) {
    if (row == 1) {
      for (int16_t a : {1, 2, 3}) fail(a);  // one write, retried
    } else {
      // The engine gives attempt 1 three times, yet the expected texts below count 1, 2, 3: the
      // shown number counts the failures since the last call done, not the engine's number.
      for (int16_t a : {1, 1, 1}) fail(a);  // a write begun again after each failure
    }
  };
  Build();
  window->cmdAvvia->click();
  auto text = [](int n) {
    return "Scrittura fallita. Tentativo n° " + std::to_string(n) +
           ". Possibile blocco momentaneo dei dati.";
  };
  EXPECT_EQ(shown, (std::vector<std::string>{text(1), text(2), text(3), text(1), text(2),
                                             text(3)}));
}

TEST_F(ProcessorWindowTest, CallsPerSecondCountTheMillisecondsOfAShortPass) {
  // 50 calls, one every 10 ms: the last one 490 ms after the first, where
  // the wall clock has not moved by a second.
  script.rows = 50;
  // 50 calls over 490 ms gives 50 ÷ 0.49 ≈ 102.04, shown as 102.0, although whole seconds alone
  // would show no time passed.
  script.on_row = [&](int) { clock.AdvanceMillis(10); };
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(Text(window->lblCallsSec), "102.0");
}

TEST_F(ProcessorWindowTest, StopWhilePausedKeepsResumeCaptionIntoTheNextRun) {
  script.rows = 5;
  script.on_row = [&](int row) {
    if (row == 2) window->cmdPausa->click();
  };
  // Stopping from inside the pause ends the pass while the button still reads Riprendi.
  script.on_paused = [&] { window->cmdInterrompi->click(); };
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(PauseCaption(), "&Riprendi");
  // The next run's first click on the button resumes.
  script.on_row = [&](int row) {
    // In the next run the first click resumes: the expected RestartIt shows no PauseIt is sent
    // first.
    if (row == 1) window->cmdPausa->click();
  };
  script.on_paused = [] {};
  // The log is cleared, so the RestartIt check only sees the second run.
  factory.log.clear();
  window->cmdAvvia->click();
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "RestartIt"), factory.log.end());
  EXPECT_EQ(PauseCaption(), "&Pausa");
}

TEST_F(ProcessorWindowTest, LoopPassReusesTheEngineAndSelectsTheNewDay) {
  settings.mbLoop = true;
  settings.loop_text = "yes";
  script.rows = 3;
  OneSecondPerRow();
  Build();
  window->cmdAvvia->click();
  EXPECT_EQ(factory.created, 1);
  EXPECT_TRUE(window->tmrTimer->isActive());
  EXPECT_TRUE(controller->has_engine());
  // A loop pass keeps its engine: it is created once, never uncached, and the timer is armed for
  // the next tick.
  EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "UnCache"), 0);

  // The next pass, after midnight.
  clock.Set(Date(DateSerial(2024, 3, 16).value + 0.01));
  factory.log.clear();
  controller->tmrTimer_Timer();
  EXPECT_EQ(factory.created, 1);
  const std::vector<std::string> want = {
      "Filter=SELECT * FROM Chiamate  WHERE dData = {d '2024-03-16'} ORDER BY dData",
      "Process",
      "Done",
      "Process returned",
  };
  // The kept engine is only given the new filter: no configuration and no Cache step before
  // Process.
  EXPECT_EQ(factory.log, want);
  EXPECT_EQ(Text(window->lblCall), "3");
  EXPECT_TRUE(window->tmrTimer->isActive());
}

TEST_F(ProcessorWindowTest, LoopTimerWaitsWhileARunIsInProgress) {
  settings.mbLoop = true;
  script.rows = 3;
  bool timer_started_nothing = false;
  Build();
  window->cmdAvvia->click();
  // The hook is set after the first run, so only the timer's pass uses it; the tick fired from
  // inside that pass must add nothing to the log.
  script.on_row = [&](int row) {
    if (row == 1) {
      int before = static_cast<int>(factory.log.size());
      controller->tmrTimer_Timer();
      timer_started_nothing = static_cast<int>(factory.log.size()) == before;
    }
  };
  controller->tmrTimer_Timer();
  EXPECT_TRUE(timer_started_nothing);
}

TEST_F(ProcessorWindowTest, CacheFailureReportsRelativeNumberAndKeepsTheEngineInLoopMode) {
  settings.mbLoop = true;
  // The failure's number is built on kObjectErrorBase, and the message below shows it relative to
  // that base.
  script.cache_failure = EngineFailure(kObjectErrorBase + 1026, "Nessuna connessione aperta");
  Build();
  window->cmdAvvia->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::kNone);
  // The sink receives the raw text with its "\r"; only the message-box path in the window turns it
  // into a line break.
  EXPECT_EQ(messages[0].text, "Si è verificato l'errore: 1026\rNessuna connessione aperta");
  // In loop mode a failed cache keeps the engine for the next tick.
  EXPECT_TRUE(controller->has_engine());
  EXPECT_TRUE(window->cmdAvvia->isEnabled());
  EXPECT_EQ(controller->last_status(), ExitStatus::kEngineFailed);
}

// Another costing run holds the database. A loop pass says so on the status
// line, with no box to wait on, lets its engine go and the next tick loads
// afresh; a single run shows the cause in a box; an unattended run ends
// with status 5. Nothing was loaded or written in any of them.
TEST_F(ProcessorWindowTest, ALoadRefusedForADatabaseInUseIsToldAndTriedAfresh) {
  const std::string causa =
      "database già in uso per il costo delle chiamate (/data/Narvos2000.mdb): lo tiene "
      "un'altra elaborazione delle chiamate";
  struct Caso {
    const char* nome;
    bool loop;
    bool unattended;
  };
  for (const Caso& c : {Caso{"loop window", true, false}, Caso{"single run", false, false},
                        Caso{"unattended", false, true}}) {
    SCOPED_TRACE(c.nome);
    messages.clear();
    settings.mbLoop = c.loop;
    script.cache_failure = EngineFailure(kErrDatabaseInUso, causa);
    // The count is taken before Build, so each case checks only the engines it created itself.
    const int creati = factory.created;
    Build(c.unattended);
    if (c.unattended) {
      // The unattended case drives the controller directly.
      controller->cmdAvvia_Click();
    } else {
      window->cmdAvvia->click();
    }
    EXPECT_EQ(controller->last_status(), ExitStatus::kDatabaseInUse);
    EXPECT_FALSE(controller->has_engine());
    // An engine was created, but it is gone after the refusal in every case.
    EXPECT_EQ(factory.created, creati + 1);
    if (c.unattended) {
      ASSERT_TRUE(window->ended().has_value());
      EXPECT_EQ(*window->ended(), ExitStatus::kDatabaseInUse);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, causa);
      continue;
    }
    EXPECT_TRUE(window->cmdAvvia->isEnabled());
    if (c.loop) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(Status(), causa);
      EXPECT_TRUE(window->tmrTimer->isActive());
      // The holder let go: the next tick configures and loads a new engine.
      script.cache_failure.reset();
      // Once the refusal is lifted, one tick creates and loads a new engine and the pass ends with
      // kOk.
      controller->tmrTimer_Timer();
      EXPECT_EQ(factory.created, creati + 2);
      EXPECT_EQ(controller->last_status(), ExitStatus::kOk);
      EXPECT_TRUE(controller->has_engine());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].icon, MessageIcon::kWarning);
      EXPECT_EQ(messages[0].text, causa);
    }
  }
}

// The engine's hold on the database found lost at the start of a pass
// (its lock's session ended, or its file replaced since the load), before
// anything was written, by Process or by the load: a loop pass takes the
// road of a refused load (the cause on the status line, no box, the engine
// released, a fresh load at the next tick); a single run shows the cause
// in a box and an unattended one ends with status 2.
TEST_F(ProcessorWindowTest, AHoldFoundLostAtTheStartOfAPassIsToldAsARefusedLoad) {
  const std::string causa =
      "blocco del database per il costo delle chiamate perso: i totali di derivati, rubrica e "
      "swing tenuti in memoria sono stati scartati senza scriverli";
  struct Caso {
    const char* nome;
    bool al_caricamento;
    bool loop;
    bool unattended;
  };
  for (const Caso& c : {Caso{"loop pass", false, true, false},
                        Caso{"loop load", true, true, false},
                        Caso{"single run", false, false, false},
                        Caso{"unattended", false, false, true},
                        Caso{"unattended load", true, false, true}}) {
    SCOPED_TRACE(c.nome);
    messages.clear();
    settings.mbLoop = c.loop;
    // The same refusal is injected either at the load or at Process, chosen by al_caricamento.
    const EngineFailure rifiuto(kErrBloccoPersoAllInizio, causa);
    script.cache_failure.reset();
    script.process_refusal.reset();
    (c.al_caricamento ? script.cache_failure : script.process_refusal) = rifiuto;
    const int creati = factory.created;
    Build(c.unattended);
    if (c.unattended) {
      controller->cmdAvvia_Click();
      ASSERT_TRUE(window->ended().has_value());
      // Unlike the database-in-use refusal, this one ends an unattended run with the
      // engine-failure status.
      EXPECT_EQ(*window->ended(), ExitStatus::kEngineFailed);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, causa);
      continue;
    }
    window->cmdAvvia->click();
    EXPECT_EQ(controller->last_status(), ExitStatus::kEngineFailed);
    EXPECT_FALSE(controller->has_engine());
    EXPECT_TRUE(window->cmdAvvia->isEnabled());
    if (!c.loop) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, causa);
      continue;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Status(), causa);
    EXPECT_TRUE(window->tmrTimer->isActive());
    script.cache_failure.reset();
    script.process_refusal.reset();
    controller->tmrTimer_Timer();
    // The new engine comes from the next tick, as for a refused load, with no box shown at any
    // point.
    EXPECT_EQ(factory.created, creati + 2);
    EXPECT_EQ(controller->last_status(), ExitStatus::kOk);
    EXPECT_TRUE(controller->has_engine());
    EXPECT_TRUE(messages.empty());
  }
}

// A status the window's width cuts (a refusal's cause, which names the
// database and its holder) is shown whole in the status bar's tooltip.
TEST_F(ProcessorWindowTest, AStatusTooLongForTheWindowIsShownWholeInItsTooltip) {
  Build();
  // The window is shown so that the status bar has its real width when the text is measured.
  window->show();
  const std::string lunga =
      "database già in uso per il costo delle chiamate (NarvosPro): lo tiene la sessione 4242 "
      "(utente narvosapp, postazione 192.168.10.20, programma callproc (Loop), dal 01/02/2025 "
      "08:00:00) (una finestra di elaborazione in modalità Loop lo tiene dal primo caricamento "
      "finché non viene chiusa); riprovare più tardi";
  window->SetStatus(lunga);
  EXPECT_EQ(Status(), lunga);
  EXPECT_EQ(window->stbChiamate->toolTip().toStdString(), lunga);
  // A short text that fits clears the earlier tooltip.
  window->SetStatus("Pronto");
  EXPECT_EQ(window->stbChiamate->toolTip().toStdString(), "");
}

TEST_F(ProcessorWindowTest, ProcessFailureWarnsAndReleasesTheEngineEvenInLoopMode) {
  settings.mbLoop = true;
  script.rows = 5;
  // The process fails at row 3 of 5.
  script.process_failure_at_row = 3;
  Build();
  window->cmdAvvia->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::kWarning);
  EXPECT_EQ(messages[0].text, "Errore durante il processamento della chiamata.\rriga non salvabile");
  // Even in loop mode a processing failure releases the engine, while the timer stays armed for a
  // fresh pass.
  EXPECT_FALSE(controller->has_engine());
  EXPECT_TRUE(window->tmrTimer->isActive());
  EXPECT_EQ(controller->last_status(), ExitStatus::kEngineFailed);
}

TEST_F(ProcessorWindowTest, DatabaseFailureShowsNumberAndDescriptionAndEndsTheProgram) {
  script.database_failure =
      EngineFailure(kObjectErrorBase + 1042, "Errore nell'apertura del DSN /nowhere.mdb");
  Build();
  window->cmdAvvia->click();
  ASSERT_EQ(messages.size(), 1u);
  // Here the full error number is shown, not the number relative to the base as the cache failure
  // shows it.
  EXPECT_EQ(messages[0].text, "-2147220462\rErrore nell'apertura del DSN /nowhere.mdb");
  ASSERT_TRUE(window->ended().has_value());
  EXPECT_EQ(*window->ended(), ExitStatus::kEngineFailed);
}

// A value of the selection read cut, or a From or Until that is no date:
// Avvia says why, creates no engine and ends the program with the engine's
// failure, in a window and unattended.
TEST_F(ProcessorWindowTest, ASelectionReadCutOrADayThatIsNoDateIsRefusedBeforeAnyEngineIsCreated) {
  struct Refused {
    const char* cut;
    const char* from;
    const char* until;
    std::string said;
  };
  // The second case names a day that does not exist, since 2025 is not a leap year. The two date
  // cases add a line saying no call was processed.
  const Refused cases[] = {
      {"Selezione delle chiamate non valida: la chiave Where …", "", "",
       "Selezione delle chiamate non valida: la chiave Where …"},
      {"", "29/02/2025", "<today>",
       "Selezione delle chiamate non valida: " + DataNonValida("From", "29/02/2025") +
           "\rNessuna chiamata è stata elaborata."},
      {"", "", "1/13/2025",
       "Selezione delle chiamate non valida: " + DataNonValida("Until", "1/13/2025") +
           "\rNessuna chiamata è stata elaborata."},
  };
  for (const auto& [cut, from, until, said] : cases) {
    for (const bool unattended : {false, true}) {
      SCOPED_TRACE(said + (unattended ? " unattended" : ""));
      messages.clear();
      // Counters and log are reset for each case, so the checks below prove that this Avvia
      // created nothing.
      factory.created = 0;
      factory.log.clear();
      settings.mbLoop = true;
      settings.selezione_tagliata = cut;
      settings.filtro.from = from;
      settings.filtro.until = until;
      Build(unattended);
      controller->cmdAvvia_Click();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].icon, MessageIcon::kWarning);
      EXPECT_EQ(messages[0].text, said);
      EXPECT_EQ(factory.created, 0);
      EXPECT_TRUE(factory.log.empty());
      ASSERT_TRUE(window->ended().has_value());
      EXPECT_EQ(*window->ended(), ExitStatus::kEngineFailed);
      // The refusal stops everything even though loop mode is on: the timer is not running.
      EXPECT_FALSE(window->tmrTimer->isActive());
    }
  }
}

TEST_F(ProcessorWindowTest, SaveErrorsShowTheAttemptInTheStatusBar) {
  script.rows = 1;
  std::string shown;
  Build();
  script.on_row = [&](int) {
    // The engine reports attempt 2 at once, and the text keeps that number instead of counting
    // from 1.
    int16_t attempt = 2, code = 0;
    std::string desc;
    controller->SaveDataError(attempt, desc, code);
    shown = Status();
  };
  window->cmdAvvia->click();
  EXPECT_EQ(shown, "Scrittura fallita. Tentativo n° 2. Possibile blocco momentaneo dei dati.");
}

TEST_F(ProcessorWindowTest, UnattendedRunEndsTheProgramOnlyAfterTheEngineReturned) {
  // The unattended flag wins over loop mode: one pass, then the end.
  settings.mbLoop = true;  // one pass only, even in loop mode
  script.rows = 4;
  Build(/*unattended=*/true);
  controller->cmdAvvia_Click();
  ASSERT_TRUE(window->ended().has_value());
  EXPECT_EQ(*window->ended(), ExitStatus::kOk);
  // The end status is set only after the engine's Process call has returned.
  auto returned = std::find(factory.log.begin(), factory.log.end(), "Process returned");
  EXPECT_NE(returned, factory.log.end());
  // Nothing runs after the end: the loop timer does not start another pass.
  factory.log.clear();
  controller->tmrTimer_Timer();
  EXPECT_TRUE(factory.log.empty());
}

TEST_F(ProcessorWindowTest, UnattendedRunWithUnsavedRowsEndsWithFailure) {
  script.rows = 4;
  script.errore_after_process = "2 chiamate non salvate";
  script.unsaved_rows = 2;
  Build(/*unattended=*/true);
  controller->cmdAvvia_Click();
  ASSERT_TRUE(window->ended().has_value());
  // Unsaved rows end the run with their own status, and the one message is the engine's own error
  // text.
  EXPECT_EQ(*window->ended(), ExitStatus::kRowsUnsaved);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "2 chiamate non salvate");
}

TEST_F(ProcessorWindowTest, ClosingTheWindowStopsARun) {
  script.rows = 20;
  script.on_row = [&](int row) {
    // Closing during row 4 goes through closeEvent to Form_QueryUnload, which stops the engine.
    if (row == 4) window->close();
  };
  Build();
  window->show();
  window->cmdAvvia->click();
  EXPECT_EQ(Text(window->lblCall), "4");
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "StopIt"), factory.log.end());
}

TEST_F(ProcessorWindowTest, VerboseShowsMemoryUsedAndFreed) {
  settings.mbVerbose = true;
  script.rows = 1;
  Build();
  window->cmdAvvia->click();
  ASSERT_EQ(messages.size(), 2u);
  // The figures are the ones the fake engine reports for the memory used and freed.
  EXPECT_EQ(messages[0].text, "Memoria usata 4096");
  EXPECT_EQ(messages[1].text, "Memoria liberata 2048");
}

TEST(FrmProcessorStartup, CaptionsComeFromTheStringTableWithoutDuplicateTags) {
  App();
  FrmProcessor window([](MessageIcon, const std::string&) {});
  std::vector<std::string> reports;
  // ImpostaTestiForm sets each tagged control's text from the number before the semicolon in its
  // tag, and reports any two controls that share a tag.
  ImpostaTestiForm(
      &window,
      [](int n) -> std::optional<std::string> {
        if (auto s = strings::ProcfrontLibStringTable().Lookup(n)) return std::string(*s);
        return std::nullopt;
      },
      [&](const std::string& r) { reports.push_back(r); });
  // No report means that every tag set in the window's constructor is distinct.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(window.Label2->text().toStdString(), "Chiamate al secondo (media):");
  EXPECT_EQ(window.cmdInterrompi->text().toStdString(), "&Termina");
  // The table's texts match the constructor's, so the caption pass changes no visible text.
  EXPECT_EQ(window.lblDatabase->text().toStdString(), "DSN:");
}

TEST(FrmProcessorStartup, ShowsTheSettingsAndTheDatabaseCaptionByKind) {
  App();
  Impostazioni s = AccessSettings();
  s.filtro = {"<yesterday>", "<today>", "Chiamate", "sTipo='O'", "dData"};
  s.loop_text = "NO";
  {
    FrmProcessor window([](MessageIcon, const std::string&) {});
    // For an Access database the caption switches to "Database:" and the value shows the database
    // path.
    window.ShowSettings(s, "Telefonate", /*sql_server=*/false);
    EXPECT_EQ(window.lblDatabase->text().toStdString(), "Database:");
    EXPECT_EQ(window.lblDsn->text().toStdString(), "/data/Narvos2000.mdb");
    EXPECT_EQ(window.lblFrom->text().toStdString(), "<yesterday>");
    EXPECT_EQ(window.lblUntil->text().toStdString(), "<today>");
    EXPECT_EQ(window.lblMask->text().toStdString(), "sTipo='O'");
    EXPECT_EQ(window.lblOrdine->text().toStdString(), "dData");
    EXPECT_EQ(window.lblTabella->text().toStdString(), "Telefonate");
    EXPECT_EQ(window.lblLoop->text().toStdString(), "NO");
    EXPECT_EQ(window.lblOperations->text().toStdString(), "111111111111111101");
  }
  {
    s.msVersioneDB = "SQLSERVER";
    s.msDsn = "NarvosPro";
    FrmProcessor window([](MessageIcon, const std::string&) {});
    // With SQL Server the caption stays "DSN:" and the value is the DSN name.
    window.ShowSettings(s, "", /*sql_server=*/true);
    EXPECT_EQ(window.lblDatabase->text().toStdString(), "DSN:");
    EXPECT_EQ(window.lblDsn->text().toStdString(), "NarvosPro");
  }
}

TEST(ImpostaTestiForm, SetsCaptionsFromTagsAndReportsEqualTags) {
  App();
  QWidget form;
  // The form's own tag sets its window title.
  form.setProperty("tag", "1;");
  auto* a = new QLabel("a", &form);
  a->setObjectName("lblA");
  a->setProperty("tag", "501;x");
  auto* b = new QLabel("b", &form);
  b->setObjectName("lblB");
  b->setProperty("tag", "501;x");
  auto* c = new QLabel("c", &form);
  c->setObjectName("lblC");
  c->setProperty("tag", "999;");
  std::vector<std::string> reports;
  ImpostaTestiForm(
      &form,
      [](int n) -> std::optional<std::string> {
        if (n == 1) return "Titolo";
        if (n == 501) return "Chiamate processate:";
        return std::nullopt;
      },
      [&](const std::string& r) { reports.push_back(r); });
  // The report names the shared tag and both controls, in the order they were found.
  EXPECT_EQ(reports,
            std::vector<std::string>{"Due controlli hanno lo stesso tag: 501;x. lblA - lblB"});
  EXPECT_EQ(form.windowTitle().toStdString(), "Titolo");
  EXPECT_EQ(a->text().toStdString(), "Chiamate processate:");
  // Tag 999 has no string, so the label keeps its design-time text.
  EXPECT_EQ(c->text().toStdString(), "c");  // missing string: as designed
}

TEST(TogliACapo, ReplacesLineBreaksByBlanks) {
  // Each "\r" and each "\n" becomes its own blank, so "\r\n" gives two blanks.
  EXPECT_EQ(TogliACapo("a\r\nb\nc\rd"), "a  b c d");
}

}  // namespace
}  // namespace narvos::procfront

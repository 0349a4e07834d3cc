// The display-less unattended run: the same controller behind a view that
// writes to standard error.
#include "procfront/console_view.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "procfront/fake_engine_test_util.h"
#include "procfront_lib_strings.h"

namespace narvos::procfront {
namespace {

using testing::EngineScript;
using testing::FakeEngineFactory;
using testing::ManualClock;

Texts ProgramTexts() {
  Texts t;
  t.load = [](int n) { return strings::ProcfrontLibStringTable().LoadResString(n); };
  return t;
}

Impostazioni Settings() {
  Impostazioni s;
  s.msVersioneDB = "ACCESS";
  s.msDatabase = "/data/Narvos2000.mdb";
  s.msPercorsoDatabase = s.msDatabase;
  return s;
}

class ConsoleRunTest : public ::testing::Test {
 protected:
  ExitStatus Run() {
    if (view.captions.empty()) view.captions = {{Label::kCall, "Chiamate processate:"}};
    RunController controller(view, factory, clock, ProgramTexts(), settings);
    view.Attach(&controller);
    controller.Initialize(true);
    controller.cmdAvvia_Click();
    EXPECT_TRUE(view.ended().has_value());
    return view.ended().value_or(ExitStatus::kOk);
  }

  std::ostringstream err;
  ManualClock clock{DateSerial(2024, 3, 15)};
  ConsoleView view{err, clock};
  EngineScript script;
  FakeEngineFactory factory{script};
  Impostazioni settings = Settings();
};

TEST_F(ConsoleRunTest, SuccessEndsWithStatusZeroAndASummary) {
  script.rows = 7;
  EXPECT_EQ(Run(), ExitStatus::kOk);
  std::string out = err.str();
  EXPECT_NE(out.find("Caricamento dati...\n"), std::string::npos);
  EXPECT_NE(out.find("Pronto\n"), std::string::npos);
  EXPECT_NE(out.find("Chiamate processate: 7\n"), std::string::npos);
  // No window: a write waiting on the server keeps the run's thread.
  EXPECT_EQ(factory.eventi_nelle_attese, false);
}

TEST_F(ConsoleRunTest, ALongRunWritesAProgressLineEveryFewSeconds) {
  script.rows = 30;
  script.on_row = [&](int) { clock.Advance(1); };
  view.captions = {{Label::kCall, "Chiamate processate:"},
                   {Label::kCalls, "Chiamate da processare:"},
                   {Label::kCallsSec, "Chiamate al secondo (media):"},
                   {Label::kTime, "Tempo stimato di completamento:"}};
  EXPECT_EQ(Run(), ExitStatus::kOk);
  const std::string out = err.str();
  size_t righe = 0;
  for (size_t at = out.find("\nChiamate da processare: 30 - "); at != std::string::npos;
       at = out.find("\nChiamate da processare: 30 - ", at + 1)) {
    ++righe;
  }
  // One line per five seconds of a thirty-second run, none at its start; the
  // calls to process before those done, there and in the closing figures.
  EXPECT_GE(righe, 4u) << out;
  EXPECT_LE(righe, 6u) << out;
  EXPECT_NE(out.find("\nChiamate da processare: 30 - Chiamate processate: 5 - Chiamate al "
                     "secondo (media): "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" - Tempo stimato di completamento: "), std::string::npos);
  EXPECT_NE(out.find("\nChiamate da processare: 30\nChiamate processate: 30\nChiamate al "
                     "secondo (media): "),
            std::string::npos)
      << out;
}

TEST_F(ConsoleRunTest, CallsDeletedByAnotherProgramAreToldAndTheRunSucceeds) {
  script.rows = 4;
  script.vanished_rows = 2;
  EXPECT_EQ(Run(), ExitStatus::kOk);
  EXPECT_NE(err.str().find("Chiamate eliminate da un altro programma durante l'elaborazione: 2\n"),
            std::string::npos)
      << err.str();
}

TEST_F(ConsoleRunTest, MessagesGoToStandardErrorWithTheTitle) {
  script.database_failure = EngineFailure(kObjectErrorBase + 1042, "Errore nell'apertura del DSN x");
  EXPECT_EQ(Run(), ExitStatus::kEngineFailed);
  EXPECT_NE(err.str().find("Narvo's Processor: -2147220462\nErrore nell'apertura del DSN x\n"),
            std::string::npos);
}

TEST_F(ConsoleRunTest, ProcessFailureEndsWithAFailureStatus) {
  script.rows = 3;
  script.process_failure_at_row = 2;
  EXPECT_EQ(Run(), ExitStatus::kEngineFailed);
  EXPECT_NE(err.str().find("Errore durante il processamento della chiamata.\nriga non salvabile"),
            std::string::npos);
}

TEST_F(ConsoleRunTest, CacheFailureEndsWithAFailureStatus) {
  script.cache_failure = EngineFailure(kObjectErrorBase + 1026, "Nessuna connessione aperta");
  EXPECT_EQ(Run(), ExitStatus::kEngineFailed);
  EXPECT_NE(err.str().find("Si è verificato l'errore: 1026\nNessuna connessione aperta"),
            std::string::npos);
}

TEST_F(ConsoleRunTest, StopSignalStopsTheRun) {
  script.rows = 100;
  ConsoleView::InstallStopSignals();
  script.on_row = [&](int row) {
    if (row == 10) std::raise(SIGTERM);
    clock.AdvanceMillis(50);  // lets the throttled yield through
  };
  EXPECT_EQ(Run(), ExitStatus::kStopped);
  EXPECT_NE(std::find(factory.log.begin(), factory.log.end(), "StopIt"), factory.log.end());
  // The run says how many calls it costed before it stopped.
  const std::string out = err.str();
  const std::string said = "Narvo's Processor: Elaborazione interrotta dopo ";
  const size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  const int costed = std::atoi(out.c_str() + at + said.size());
  EXPECT_GE(costed, 10) << out;
  EXPECT_LT(costed, 100) << out;
  EXPECT_NE(out.find(std::to_string(costed) + " chiamate processate\n", at), std::string::npos);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

// After a stop the engine still tells the rows it held and writes before it
// returns (the stop hides the progress bar meanwhile), the last of them the
// row the stop left unsaved: the stop line and the counter give the calls
// written, and the speed is that of the whole pass, from its first event.
TEST_F(ConsoleRunTest, AStopTellsTheCallsWrittenAndTheSpeedOfTheWholePass) {
  script.rows = 100;
  script.rows_told_after_stop = 4;
  script.stop_leaves_last_row = true;
  view.captions = {{Label::kCall, "Chiamate processate:"},
                   {Label::kCallsSec, "Chiamate al secondo (media):"}};
  ConsoleView::InstallStopSignals();
  script.on_row = [&](int row) {
    clock.Advance(1);  // one call a second
    if (row == 10) std::raise(SIGTERM);  // noticed at row 11's first yield
  };
  EXPECT_EQ(Run(), ExitStatus::kStopped);
  const std::string out = err.str();
  EXPECT_NE(out.find("Narvo's Processor: Elaborazione interrotta dopo 14 chiamate processate\n"),
            std::string::npos)
      << out;
  // The closing figures: 14 calls saved; 15 calls told over the 14 seconds
  // from the first event to the last.
  EXPECT_TRUE(out.ends_with("\nChiamate processate: 14\nChiamate al secondo (media): 1.1\n"))
      << out;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

// The closing figures count the calls saved, never a call the events told
// that the database does not hold costed; when an error ends the run, its
// last lines say how many calls were saved and that the others are as they
// were (or that there are no others).
TEST_F(ConsoleRunTest, TheClosingFiguresCountTheCallsSaved) {
  struct Caso {
    const char* nome;
    int failure_at_row;  // 0: none
    int64_t unsaved, saved;
    ExitStatus status;
    const char* closing;  // the run's last line but the counter's ("" for none)
  };
  const Caso kCasi[] = {
      {"righe non salvate", 0, 3, -1, ExitStatus::kRowsUnsaved, ""},
      {"errore dopo alcune salvate", 8, 0, 4, ExitStatus::kEngineFailed,
       "Narvo's Processor: Elaborazione interrotta da un errore dopo 4 chiamate salvate: le "
       "altre sono rimaste come erano\n"},
      {"errore senza alcuna salvata", 8, 0, 0, ExitStatus::kEngineFailed,
       "Narvo's Processor: Elaborazione interrotta da un errore dopo 0 chiamate salvate: le "
       "altre sono rimaste come erano\n"},
      {"errore dopo averle salvate tutte", 11, 0, 10, ExitStatus::kEngineFailed,
       "Narvo's Processor: Elaborazione interrotta da un errore dopo 10 chiamate salvate, tutte "
       "quelle selezionate\n"},
  };
  for (const Caso& c : kCasi) {
    SCOPED_TRACE(c.nome);
    err.str("");
    ConsoleView vista{err, clock};
    vista.captions = {{Label::kCall, "Chiamate processate:"}};
    script.rows = 10;
    script.process_failure_at_row = c.failure_at_row;
    script.unsaved_rows = c.unsaved;
    script.errore_after_process = c.unsaved > 0 ? "Chiamate non salvate: 3" : "";
    script.saved_rows = c.saved;
    RunController controller(vista, factory, clock, ProgramTexts(), settings);
    vista.Attach(&controller);
    controller.Initialize(true);
    controller.cmdAvvia_Click();
    ASSERT_TRUE(vista.ended().has_value());
    EXPECT_EQ(*vista.ended(), c.status);
    const std::string out = err.str();
    const int64_t salvate = c.saved >= 0 ? c.saved : 10 - c.unsaved;
    EXPECT_TRUE(out.ends_with(std::string(c.closing) + "Chiamate processate: " +
                              std::to_string(salvate) + "\n"))
        << out;
  }
}

}  // namespace
}  // namespace narvos::procfront

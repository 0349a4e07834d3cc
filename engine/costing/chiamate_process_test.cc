// The batch run: walking the selection, writing rows back by the Null and
// cut-to-size rules, progress and Done, stop and pause, save retries against
// real SQLite faults, and a run killed at a random point.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/testing/chiamate_test_util.h"
#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

using testing::Apri;
using testing::CartellaTemp;
using testing::CreaDatabase;
using testing::InserisciRiga;
using testing::LeggiColonna;
using testing::OpzioniProva;
using testing::Registratore;
using testing::Riga;

// The Operation string every test's batch takes unless it passes its own; the column-rule tests
// read a run with it as one with every step off, so a row only goes through the load and
// write-back rules.
constexpr const char* kZeri = "0000000000000000000";

// Each test gets a fresh database file in its own temporary folder, a connection of its own to
// insert and read rows apart from the batch's, and a recorder of the events the batch raises.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database is created before any connection opens it; the batch opens it again by path_
    // through Database().
    path_ = CreaDatabase(dir_);
    conn_ = Apri(path_);
  }

  // A configured batch object over the test database.
  std::unique_ptr<clsChiamate> Batch(const std::string& operation = kZeri,
                                     EngineOptions options = OpzioniProva()) {
    // Every call builds a new batch, so a test can run several, each with its own options, on the
    // same file.
    auto b = std::make_unique<clsChiamate>();
    b->ImpostaOpzioniMotore(std::move(options));
    b->ImpostaListener(&rec_);
    // The order by key makes the progress events follow the keys: the n-th event is row n, which
    // the tests' checks of rows by id rely on.
    b->Filter("SELECT * FROM Chiamate ORDER BY lPKId");
    // With UsoRiproc left false, the open error stays in Errore instead (see
    // ProcessWithoutDatabase).
    b->UsoRiproc(true);
    b->TipoDb(dbAccess);
    b->Database(path_);
    b->Operation(operation);
    return b;
  }

  // Rows 1..n, each with a site padded by blanks: a run trims it to "S1", so a site still " S1 "
  // marks a row the run did not write. sCampo1 ("r1", "r2", ...) lets handlers tell the rows
  // apart.
  void InserisciSemplici(int n) {
    for (int i = 0; i < n; ++i) {
      // cCosto1_c raw 15000 is 1.5 as read back: DifferenceAndPercent gets -1.5 from it against a
      // cost of zero.
      InserisciRiga(*conn_, {{"dData", Date(45000 + i)}, {"sSito", " S1 "},
                             {"cCosto1_c", Currency::FromRaw(15000)},
                             {"sCampo1", std::string("r") + std::to_string(i + 1)}});
    }
  }

  // Members are destroyed in reverse order, so rec_ and conn_ go before the folder holding the
  // database file is removed.
  CartellaTemp dir_;
  std::string path_;
  std::unique_ptr<db::Connection> conn_;
  Registratore rec_;
};

// Seven rows, each reported once with its count and the total, then Done, with the batch's
// connection closed afterwards.
TEST_F(ProcessTest, WalksEveryRowWithProgressAndDone) {
  InserisciSemplici(7);
  auto b = Batch();
  b->Process();
  ASSERT_EQ(rec_.progressi.size(), 7u);
  // In batch mode (events told once the rows are written) a handler that
  // does not read the call gets the same events: the run keeps no copy of
  // the calls for it.
  Registratore legge, non_legge;
  // A recorder that does not read the call: in batch update mode its events must still match those
  // of one that does.
  non_legge.legge_la_chiamata = false;
  for (Registratore* r : {&legge, &non_legge}) {
    // Every pass puts the padded site back, so each run has all seven rows to write again.
    conn_->Execute("UPDATE Chiamate SET sSito = ' S1 '");
    auto altro = Batch();
    altro->TipoAggiornamento(utBatch);
    altro->ImpostaListener(r);
    altro->Process();
    EXPECT_EQ(altro->sCampo1(), "r7");
  }
  EXPECT_EQ(legge.progressi.size(), 7u);
  // Compares the whole event sequences, not only their number.
  EXPECT_EQ(non_legge.eventi, legge.eventi);
  // Counts start at 1 and the total is the selection's row count: (1,7), (2,7) ... (7,7).
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rec_.progressi[static_cast<size_t>(i)], std::make_pair(i + 1, 7));
  }
  EXPECT_EQ(rec_.eventi.back(), "Done");
  EXPECT_EQ(rec_.done, 1);
  EXPECT_FALSE(b->ConnessioneAperta());
  // No row was left unsaved, so FineProcess wrote no report into Errore.
  EXPECT_EQ(b->Errore(), "");
  // The site's outer blanks are gone from every row, the sign that each one was written back.
  for (int64_t id = 1; id <= 7; ++id) EXPECT_EQ(LeggiColonna(*conn_, id, "sSito").AsText(), "S1");
  // The current call is the last row.
  EXPECT_EQ(b->sCampo1(), "r7");
}

// One column's rule: `stored` goes into a row of its own and `want` is what that row holds after
// the run.
struct ColumnCase {
  const char* name;
  const char* column;
  db::Value stored;  // as inserted
  db::Value want;    // after a run with every step off
};

TEST_F(ProcessTest, WritesRowsBackByNullAndCutRules) {
  // The cut columns show their sizes in the results: "Nazionali" becomes "Nazion", six characters,
  // and "  àèìòù" cut to six characters is "  àèìò", then trimmed to "àèìò", counted in characters
  // and not in UTF-8 bytes. Blanks cut to size become empty text, while empty uncut text becomes
  // Null; a state of 2.5 rounds half to even to 2.
  const ColumnCase cases[] = {
      {"null date gives zero", "dRisposta", db::Value(), db::Value(Date(0))},
      {"date kept", "dData", db::Value(Date(45123.5)), db::Value(Date(45123.5))},
      {"null duration gives zero", "dDurata", db::Value(), db::Value(Date(0))},
      {"null dialling time gives zero", "dTempoComp", db::Value(), db::Value(Date(0))},
      {"null money gives zero", "cTariffa_c", db::Value(), db::Value(Currency())},
      {"money kept", "cCosto2_c", db::Value(Currency::FromRaw(12345)),
       db::Value(Currency::FromRaw(12345))},
      {"null long gives zero", "lScatti", db::Value(), db::Value(int64_t{0})},
      {"null single gives zero", "rDifferenzaPerc_c", db::Value(), db::Value(0.0)},
      {"null text stays null", "sCampo1", db::Value(), db::Value()},
      {"empty text becomes null", "sCampo2", db::Value(""), db::Value()},
      {"blanks kept in an uncut text", "sCampo3", db::Value("   "), db::Value("   ")},
      {"site loses outer blanks", "sSito", db::Value("  S9 "), db::Value("S9")},
      {"number keeps blanks", "sNumero", db::Value(" 06 "), db::Value(" 06 ")},
      {"band cut to size and trimmed", "sFasciaOraria_c", db::Value("Ridotta  serale"),
       db::Value("Ridotta")},
      {"cut column of blanks is empty text", "sArea_c", db::Value("      "), db::Value("")},
      {"destination type cut", "sTipoDestinazione_c", db::Value("Nazionali"),
       db::Value("Nazion")},
      {"nation cut then trimmed", "sNazione_c", db::Value(" Itali"), db::Value("Itali")},
      {"cut counts characters, not bytes", "sNazione_c", db::Value("Città di"),
       db::Value("Città")},
      {"wide characters cut at a character's end", "sTipoDestinazione_c",
       db::Value("  àèìòù"), db::Value("àèìò")},
      {"cut text already as written kept", "sArea_c", db::Value("Roma"), db::Value("Roma")},
      {"uncut long text whole", "sNome_c", db::Value("Mario Rossi e figli"),
       db::Value("Mario Rossi e figli")},
      {"state from text", "iStato", db::Value("12abc"), db::Value(int64_t{12})},
      {"state half to even", "iStato", db::Value(2.5), db::Value(int64_t{2})},
      {"null state gives zero", "iStato", db::Value(), db::Value(int64_t{0})},
      {"never-processed day stays null", "sGiorno_c", db::Value(), db::Value()},
      {"access cost untouched", "cCostoAccesso_c", db::Value(Currency::FromRaw(77)),
       db::Value(Currency::FromRaw(77))},
  };
  std::vector<int64_t> ids;
  // Each case takes a row of its own, inserted in order, so ids[i] is the key of case i.
  for (const auto& c : cases) ids.push_back(InserisciRiga(*conn_, {{c.column, c.stored}}));
  auto b = Batch();
  b->Process();
  // One progress event per row: no case makes the run skip a row.
  ASSERT_EQ(rec_.progressi.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    db::Value got = LeggiColonna(*conn_, ids[i], c.column);
    // Null is checked on its own, since Null and zero or empty text must not pass for each other.
    if (c.want.IsNull()) {
      EXPECT_TRUE(got.IsNull()) << got.AsText();
    } else {
      ASSERT_FALSE(got.IsNull());
      // Text is compared as text; dates, money and numbers as doubles, so Date(0), Currency() and
      // 0 all compare as 0.0.
      if (c.want.kind() == db::Value::Kind::kText) {
        EXPECT_EQ(got.AsText(), c.want.AsText());
      } else {
        EXPECT_DOUBLE_EQ(got.AsDouble(), c.want.AsDouble());
      }
    }
  }
}

TEST_F(ProcessTest, DifferenceAndPercentAreWorkedOutByTheBatch) {
  // Row 1: cCosto2_c 0 against cCosto1_c 1.5 gives a difference of 0 - 1.5 = -1.5, and a percent
  // of 0 rather than a division by a zero cost.
  InserisciRiga(*conn_, {{"cCosto1_c", Currency::FromRaw(15000)}, {"cCosto2_c", Currency()}});
  // Row 2: 2.0 - 1.5 = 0.5, and 0.5 / 2.0 * 100 = 25 percent, taken on cCosto2_c.
  InserisciRiga(*conn_, {{"cCosto1_c", Currency::FromRaw(15000)},
                         {"cCosto2_c", Currency::FromRaw(20000)}});
  // An Operation string with two steps on, the ones whose results the test reads.
  auto b = Batch("0000011000000000000");
  b->Process();
  EXPECT_DOUBLE_EQ(LeggiColonna(*conn_, 1, "cDifferenza_c").AsDouble(), -1.5);
  EXPECT_DOUBLE_EQ(LeggiColonna(*conn_, 1, "rDifferenzaPerc_c").AsDouble(), 0.0);
  EXPECT_DOUBLE_EQ(LeggiColonna(*conn_, 2, "cDifferenza_c").AsDouble(), 0.5);
  EXPECT_DOUBLE_EQ(LeggiColonna(*conn_, 2, "rDifferenzaPerc_c").AsDouble(), 25.0);
}

TEST_F(ProcessTest, ProgressHandlerReadsTheRowJustCosted) {
  // cCosto1_c 1.0 against cCosto2_c 4.0: the difference the handler should see is 4.0 - 1.0 = 3.0.
  InserisciRiga(*conn_, {{"cCosto1_c", Currency::FromRaw(10000)},
                         {"cCosto2_c", Currency::FromRaw(40000)}});
  auto b = Batch("0000010000000000000");
  double seen = 0;
  // The handler reads the batch's own field during the event, so it must show the call just costed
  // and not the previous one or a blank.
  rec_.on_progress = [&](int32_t) { seen = b->cDifferenza_c(); };
  b->Process();
  EXPECT_DOUBLE_EQ(seen, 3.0);
}

// How a chunk ends, by rows, by time or by the lock's longest stretch, counted as the Commit steps
// of the chunk trace over five rows.
TEST_F(ProcessTest, ChunksCommitByCountAndByTime) {
  InserisciSemplici(5);
  struct Case {
    const char* name;
    int rows;
    int chunk_ms;
    int ms_per_clock_read;
    int want_commits;
  };
  const Case cases[] = {
      {"by count", 2, 0, 0, 3},        // after rows 2 and 4, and at the end
      {"by time", 1000, 300, 150, 3},  // 300 ms pass every second row
      // On a file the lock's longest stretch (400 ms) bounds the chunk.
      {"by the lock's stretch", 0, 0, 200, 3},
      {"one chunk", 1000, 0, 0, 1},
      {"no bound of rows on a file", 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineOptions o = OpzioniProva();
    o.chunk_rows = c.rows;
    o.chunk_time = std::chrono::milliseconds(c.chunk_ms);
    // The clock is fake: it starts at the epoch and each read adds ms_per_clock_read, so the time
    // a chunk sees depends on how many reads it makes, not on the machine.
    auto now = std::chrono::steady_clock::time_point();
    o.clock = [&] { return now += std::chrono::milliseconds(c.ms_per_clock_read); };
    int commits = 0;
    // The bool adds as 0 or 1, so only the Commit steps are counted.
    o.chunk_trace = [&](std::string_view p) { commits += p == "Commit"; };
    auto b = Batch(kZeri, o);
    b->Process();
    EXPECT_EQ(commits, c.want_commits);
  }
}

// After each commit the run pauses, for a time that grows with how long the chunk held the lock,
// bounded by commit_pause_max.
TEST_F(ProcessTest, EachCommitPausesInProportionToTheLockItHeld) {
  InserisciSemplici(6);
  EngineOptions o = OpzioniProva();
  o.chunk_rows = 2;
  // The bound the pauses are checked against below: 10 ms, that is 10000 microseconds.
  o.commit_pause_max = std::chrono::milliseconds(10);
  // No stretch ends here, however slowly the rows go: the gap after a
  // stretch is another rule, with a test of its own below.
  o.lock_run_max = std::chrono::hours(1);
  std::vector<std::string> passi;
  std::vector<std::chrono::microseconds> pause;
  o.chunk_trace = [&](std::string_view p) {
    if (p == "Commit") passi.emplace_back(p);
  };
  // The pause is handed to the test instead of sleeping: it is recorded in the same list as the
  // commits, to check their order.
  o.pause = [&](std::chrono::microseconds us) {
    passi.emplace_back("Pausa");
    pause.push_back(us);
  };
  auto b = Batch(kZeri, o);
  // Each row holds the lock a few milliseconds.
  b->ImpostaLasciaPassareEventi([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  b->Process();
  // Six rows in chunks of two: three commits, each followed by its pause, the last chunk's
  // included.
  EXPECT_EQ(passi, (std::vector<std::string>{"Commit", "Pausa", "Commit", "Pausa", "Commit",
                                             "Pausa"}));
  for (auto us : pause) {
    // Every pause is longer than zero and no longer than the 10 ms bound.
    EXPECT_GT(us.count(), 0);
    EXPECT_LE(us, std::chrono::microseconds(10000));
  }
}

// On a file, in either update mode, a chunk holds the write lock at most
// its longest stretch and commits only there, then leaves the lock free for
// a whole gap, longer than a waiting program's busy handler sleeps.
TEST_F(ProcessTest, OnAFileTheLockIsLetGoForAGapAfterEachStretch) {
  InserisciSemplici(60);
  for (const int32_t tipo : {utBatch, utImmediate}) {
    SCOPED_TRACE(tipo);
    EngineOptions o = OpzioniProva();
    // A stretch of at most 60 ms, then 25 ms with the lock free.
    o.lock_run_max = std::chrono::milliseconds(60);
    o.lock_gap = std::chrono::milliseconds(25);
    std::vector<std::string> passi;
    std::vector<std::chrono::microseconds> pause;
    o.chunk_trace = [&](std::string_view p) {
      // Only the row starts and the commits are kept, so the rows of each chunk can be counted.
      if (p == "Commit" || p == "InizioRiga") passi.emplace_back(p);
    };
    o.pause = [&](std::chrono::microseconds us) {
      passi.emplace_back("Pausa");
      pause.push_back(us);
    };
    auto b = Batch(kZeri, o);
    b->TipoAggiornamento(tipo);
    // Each row holds the lock a few milliseconds.
    b->ImpostaLasciaPassareEventi(
        [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    b->Process();
    // Rows, each chunk's commit and its pause; the last chunk ends with the
    // run.
    std::vector<int> righe_per_chunk{0};
    for (size_t i = 0; i < passi.size(); ++i) {
      if (passi[i] == "InizioRiga") {
        ++righe_per_chunk.back();
      } else if (passi[i] == "Commit") {
        righe_per_chunk.push_back(0);
        ASSERT_LT(i + 1, passi.size());
        // Every commit, the last included, is followed at once by its pause.
        EXPECT_EQ(passi[i + 1], "Pausa");
      }
    }
    // The last count was opened after the final commit and holds no rows.
    righe_per_chunk.pop_back();
    ASSERT_GE(righe_per_chunk.size(), 3u);
    // The chunks together hold all 60 rows, none lost or written twice.
    EXPECT_EQ(std::accumulate(righe_per_chunk.begin(), righe_per_chunk.end(), 0), 60);
    // Commits come by time, not at every row: a row that alone outlasts a
    // stretch (a loaded machine) may still end its chunk, so it is the
    // chunks' count that says so, not each chunk.
    EXPECT_LE(righe_per_chunk.size(), 60u / 3) << ::testing::PrintToString(righe_per_chunk);
    // Every chunk but the last paused exactly the gap, 25 ms; the last one's pause is not checked.
    for (size_t c = 0; c + 1 < righe_per_chunk.size(); ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(pause[c], std::chrono::microseconds(25000));
    }
  }
}

TEST_F(ProcessTest, ARowWhoseValueFitsNoFieldIsLeftAndTheRunGoesOn) {
  InserisciSemplici(2);
  // Row 3's state of 70000 overflows its column: the load refuses the row, which is left
  // untouched, and the run goes on to row 4.
  InserisciRiga(*conn_, {{"iStato", int64_t{70000}}, {"sSito", " S1 "}});
  InserisciSemplici(1);
  auto b = Batch();
  b->Process();
  EXPECT_EQ(rec_.done, 1);
  // The refused row still gets its progress event: four rows, four events.
  EXPECT_EQ(rec_.progressi.size(), 4u);
  // The refusal counts as an unsaved row, and the report names its column, table and row.
  EXPECT_EQ(b->RigheNonSalvate(), 1);
  EXPECT_NE(b->Errore().find("Overflow nella colonna iStato della tabella Chiamate (riga 3)"),
            std::string::npos)
      << b->Errore();
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  // Row 3 keeps its padded site; the rows on either side of it are written.
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), " S1 ");
  EXPECT_EQ(LeggiColonna(*conn_, 4, "sSito").AsText(), "S1");
}

TEST_F(ProcessTest, RowsAnotherProgramDeletesDuringTheRunAreSkippedAndCounted) {
  // 300 rows: one deleted within the block of rows already read (found at
  // its write), one beyond it (found at its load).
  {
    // The 300 rows are inserted in one transaction and committed before the batch opens its
    // selection.
    db::Transaction t(*conn_);
    InserisciSemplici(300);
    t.Commit();
  }
  auto o = OpzioniProva();
  // With one row per chunk, each row is committed before its progress event, so the deleting
  // connection is not blocked by an open chunk.
  o.chunk_rows = 1;  // every row commits before its progress event
  auto b = Batch(kZeri, o);
  rec_.on_progress = [&](int32_t fatte) {
    // At the second event another connection deletes row 5, within the rows already read, and row
    // 290, beyond them.
    if (fatte == 2) {
      auto altro = Apri(path_);
      altro->Execute("DELETE FROM Chiamate WHERE lPKId IN (5, 290)");
    }
  };
  b->Process();
  EXPECT_EQ(rec_.done, 1);
  // Both deleted rows are counted as gone, not as unsaved: no report, no retries, and the other
  // 298 rows are written.
  EXPECT_EQ(b->RigheScomparse(), 2);
  EXPECT_EQ(b->RigheNonSalvate(), 0);
  EXPECT_EQ(b->Errore(), "");
  EXPECT_TRUE(rec_.tentativi.empty());
  EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito = 'S1'")->AsInt(), 298);
}

TEST(ProcessWithoutDatabase, FailsAtItsFirstDatabaseOperation) {
  CartellaTemp dir;
  Registratore rec;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.ImpostaListener(&rec);
  b.Filter("SELECT * FROM Chiamate");
  std::string missing = (dir / "manca.mdb").string();
  // The file does not exist, so opening it fails.
  b.Database(missing);  // kept in Errore: UsoRiproc is false
  try {
    // The engine did not open, so Process throws before it reads a row.
    b.Process();
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrOggettoNonImpostato);
  }
  // rfind at position 0 is true only when Errore starts with the open error's text and the file's
  // path.
  EXPECT_EQ(b.Errore().rfind("Errore nell'apertura del DSN " + missing + ": ", 0), 0u);
  EXPECT_TRUE(b.CacheStopped());
  // The throw comes before FineProcess, so Done is never raised.
  EXPECT_EQ(rec.done, 0);
}

// A selection with no rows skips the row loop: FineProcess still runs and raises Done, the only
// event.
TEST_F(ProcessTest, EmptySelectionRaisesOnlyDone) {
  auto b = Batch();
  b->Process();
  EXPECT_EQ(rec_.eventi, std::vector<std::string>{"Done"});
  EXPECT_FALSE(b->ConnessioneAperta());
}

// With NoCount the total is fixed at 999999 and the count never ends the run by itself, so mbStop
// is still false afterwards.
TEST_F(ProcessTest, NoCountReportsTheFixedTotalAndDoesNotStop) {
  InserisciSemplici(3);
  auto b = Batch();
  b->NoCount(true);
  b->Process();
  std::vector<std::pair<int32_t, int32_t>> want = {{1, 999999}, {2, 999999}, {3, 999999}};
  EXPECT_EQ(rec_.progressi, want);
  EXPECT_FALSE(b->mbStop);
}

// After the last of two rows the count reaches 3, beyond the total of 2, so the run sets mbStop
// itself; FineProcess leaves it set.
TEST_F(ProcessTest, CountedRunEndsWithStopSet) {
  InserisciSemplici(2);
  auto b = Batch();
  b->Process();
  EXPECT_TRUE(b->mbStop);
  EXPECT_EQ(rec_.done, 1);
}

TEST_F(ProcessTest, SecondProcessReopensAndSeesNewRows) {
  InserisciSemplici(2);
  auto b = Batch();
  // The connection object before the first run; the second run must open behind the same object.
  db::Connection* stessa = b->Connection();
  b->Process();
  // Between runs the batch has no open connection.
  EXPECT_EQ(b->Connection(), nullptr);
  // Collections keep the connection object: a later run opens behind it.
  rec_.on_progress = [&](int32_t) { EXPECT_EQ(b->Connection(), stessa); };
  // A row added between runs is in the second run's selection: three rows now.
  InserisciSemplici(1);
  rec_.progressi.clear();
  b->Process();
  EXPECT_EQ(rec_.progressi.size(), 3u);
  EXPECT_EQ(rec_.done, 2);
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), "S1");
}

// A stop asked for in the second progress event ends the run after row 2: row 3 keeps its padded
// site, and both rows reported were saved.
TEST_F(ProcessTest, StopFromProgressHandlerEndsTheRun) {
  InserisciSemplici(5);
  auto b = Batch();
  rec_.on_progress = [&](int32_t n) {
    if (n == 2) b->StopIt();
  };
  b->Process();
  EXPECT_EQ(rec_.progressi.size(), 2u);
  EXPECT_EQ(rec_.done, 1);
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), " S1 ");
  EXPECT_EQ(b->RigheSalvate(), 2);  // every row reported was saved
}

TEST_F(ProcessTest, StopBetweenStepsLeavesThatRowUnsavedButReported) {
  InserisciSemplici(4);
  auto b = Batch();
  // The stop comes while row 3 is being costed, between its steps: the steps left are skipped and
  // the row is dropped unsaved.
  b->ImpostaLasciaPassareEventi([&] {
    clsChiamata* c = b->Chiamata();
    if (c != nullptr && c->sCampo1() == "r3") b->StopIt();
  });
  b->Process();
  ASSERT_EQ(rec_.progressi.size(), 3u);
  // Row 3 is still reported, as the run moves past it, with its count and the total of 4.
  EXPECT_EQ(rec_.progressi.back(), std::make_pair(3, 4));
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), " S1 ");
  EXPECT_EQ(rec_.done, 1);
  // A dropped row is not counted as unsaved, so no report is written.
  EXPECT_EQ(b->Errore(), "");  // a stop is no save failure
  EXPECT_EQ(b->RigheSalvate(), 2);  // the last row reported is the one left unsaved
  // The next run starts afresh.
  b->ImpostaLasciaPassareEventi([] {});
  rec_.progressi.clear();
  // Process clears the stop at its start, so the second run covers the rows left, every one
  // reported and saved.
  b->Process();
  EXPECT_EQ(b->RigheSalvate(), static_cast<int64_t>(rec_.progressi.size()));
}

TEST_F(ProcessTest, PauseHoldsTheRunBetweenRows) {
  InserisciSemplici(3);
  auto b = Batch();
  int paused_yields = 0;
  // The pause is asked for at the first event, between rows 1 and 2.
  rec_.on_progress = [&](int32_t n) {
    if (n == 1) b->PauseIt();
  };
  b->ImpostaLasciaPassareEventi([&] {
    // The yields counted while paused; the fifth restarts the run, which then finishes rows 2 and
    // 3.
    if (b->mbPause && ++paused_yields == 5) b->RestartIt();
  });
  b->Process();
  EXPECT_EQ(paused_yields, 5);
  EXPECT_EQ(rec_.progressi.size(), 3u);
}

// Every call refused for a value no field holds is named in the run's
// report, the first twenty of them, then how many more.
TEST_F(ProcessTest, EveryRefusedCallIsNamedTheFirstTwentyThenHowManyMore) {
  InserisciSemplici(27);
  // Rows 3 to 27, 25 of them, get a negative duration, which each load refuses as an overflow.
  conn_->Execute("UPDATE Chiamate SET dDurata = -5 WHERE lPKId > 2");
  for (int32_t modo : {utImmediate, utBatch}) {
    SCOPED_TRACE(modo);
    auto b = Batch();
    b->TipoAggiornamento(modo);
    b->Process();
    EXPECT_EQ(b->RigheNonSalvate(), 25);
    // The report names rows 3 to 22, the first twenty refused, then " e altre 5" for the 25 - 20
    // left.
    std::string atteso = "Chiamate non salvate: 25 (";
    for (int k = 3; k <= 22; ++k) {
      if (k > 3) atteso += "; ";
      atteso += "Overflow nella colonna dDurata della tabella Chiamate (riga " +
                std::to_string(k) + ")";
    }
    atteso += " e altre 5)";
    EXPECT_EQ(b->Errore(), atteso);
    // A refused row keeps its padded site in either update mode.
    EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), " S1 ");
  }
}

TEST_F(ProcessTest, SelectionWithoutKeyIsRefused) {
  InserisciSemplici(1);
  auto b = Batch();
  // A selection without lPKId has no key to write the rows back by: it is refused before any row,
  // naming the column.
  b->Filter("SELECT dData, sSito FROM Chiamate");
  try {
    b->Process();
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrFiltroNonValido);
    EXPECT_NE(e.Description().find("lPKId"), std::string::npos);
  }
  EXPECT_EQ(rec_.done, 0);
}

TEST_F(ProcessTest, SelectionsThatOnlyReadAreAccepted) {
  InserisciSemplici(3);
  conn_->Execute("CREATE VIEW vChiamate AS SELECT * FROM Chiamate");
  // Read-only selections in several forms: quoted text holding semicolons or statement words, a
  // comment, a CTE, ODBC date escapes, a view, bracketed names, and write words used as names.
  const char* filtri[] = {
      "SELECT * FROM Chiamate",
      "select * from Chiamate where sCampo1 <> 'a;b' order by dData",
      "SELECT * FROM Chiamate WHERE sNome_c IS NULL OR sNome_c = 'DELETE; drop' ",
      "WITH x AS (SELECT * FROM Chiamate) SELECT * FROM x",
      "SELECT * FROM Chiamate WHERE dData >= {d '1900-01-01'} AND dData < {ts '2200-02-01 00:00:00'}",
      "SELECT * FROM vChiamate;",
      "SELECT * FROM Chiamate -- update\n WHERE sCampo1 IS NOT NULL",
      "SELECT [lPKId], [dData], * FROM Chiamate ORDER BY dData, dOra",
      // Words of statements that write, as names.
      "SELECT *, 1 AS release, 2 AS pragma FROM Chiamate",
  };
  for (const char* f : filtri) {
    SCOPED_TRACE(f);
    // Each filter starts from an empty list, so each must give the three rows on its own.
    rec_.progressi.clear();
    auto b = Batch();
    b->Filter(f);
    EXPECT_NO_THROW(b->Process());
    EXPECT_EQ(rec_.progressi.size(), 3u);
  }
}

TEST_F(ProcessTest, SelectionsThatWriteOrSayMoreAreRefusedAndChangeNothing) {
  InserisciSemplici(2);
  const char* filtri[] = {
      "DELETE FROM Chiamate",
      "UPDATE Chiamate SET sSito = 'x'",
      "SELECT * FROM Chiamate; DELETE FROM Chiamate",
      "SELECT * FROM Chiamate;; SELECT 1",
      "WITH x AS (SELECT 1) DELETE FROM Chiamate",
      "INSERT INTO Chiamate (sSito) SELECT 'x' RETURNING lPKId, dData",
      "UPDATE Chiamate SET sSito = 'x' RETURNING *",
      "PRAGMA journal_mode=DELETE",
      "ATTACH DATABASE 'nuovo.mdb' AS y",
      "SELECT * FROM Chiamate WHERE sSito = 'aperto",
      // In Jet a text, here also a column's name: neither is guessed.
      "SELECT [lPKId], \"dData\", * FROM Chiamate",
  };
  for (const char* f : filtri) {
    SCOPED_TRACE(f);
    auto b = Batch();
    b->Filter(f);
    try {
      b->Process();
      ADD_FAILURE() << "accepted";
    } catch (const ErroreMotore& e) {
      // Most are refused by the batch's own check of the filter.
      EXPECT_EQ(e.Number(), kErrFiltroNonValido) << e.Description();
    } catch (const db::DbError&) {
      // Not SQL at all.
    }
    // Whichever way it was refused, the table keeps both rows, each with its padded site.
    EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 2);
    EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito = ' S1 '")->AsInt(), 2);
    // The attach must not have created its file.
    EXPECT_FALSE(std::filesystem::exists("nuovo.mdb"));
  }
  // No filter reached the row loop, so Done was never raised.
  EXPECT_EQ(rec_.done, 0);
}

TEST_F(ProcessTest, FilterOverAViewWritesTheCallRow) {
  InserisciSemplici(2);
  // The view shows only row 2; the run writes Chiamate's row 2 and leaves row 1 untouched.
  conn_->Execute("CREATE VIEW vChiamate AS SELECT * FROM Chiamate WHERE sCampo1 = 'r2'");
  auto b = Batch();
  b->Filter("SELECT * FROM vChiamate");
  b->Process();
  EXPECT_EQ(rec_.progressi.size(), 1u);
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), " S1 ");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
}

TEST_F(ProcessTest, SelectionOfAnArchiveTableWritesThatTable) {
  InserisciSemplici(2);
  conn_->CreateTable("ChiamateArchivio", testing::ColonneChiamate());
  // Only row 1 is copied into the archive table.
  conn_->Execute("INSERT INTO ChiamateArchivio SELECT * FROM Chiamate WHERE lPKId = 1");
  auto b = Batch();
  b->Filter("SELECT * FROM ChiamateArchivio ORDER BY lPKId");
  // One row selected, and it is written into ChiamateArchivio, the table the selection names.
  b->Process();
  EXPECT_EQ(rec_.progressi.size(), 1u);
  db::Value k(int64_t{1});
  EXPECT_EQ(conn_->QueryScalar("SELECT sSito FROM ChiamateArchivio WHERE lPKId = ?",
                               std::span<const db::Value>(&k, 1))
                ->AsText(),
            "S1");
  // Chiamate is left as it was.
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), " S1 ");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), " S1 ");
}

TEST_F(ProcessTest, SelectionWhoseKeyComesFromNoTableIsRefused) {
  InserisciSemplici(1);
  auto b = Batch();
  // lPKId here is a computed column: no table row backs it, so the selection is refused and row 1
  // stays untouched.
  b->Filter("SELECT lPKId * 1 AS lPKId, dData, sSito FROM Chiamate");
  try {
    b->Process();
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrFiltroNonValido);
  }
  EXPECT_EQ(rec_.done, 0);
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), " S1 ");
}

// The value a column holds after a run with every step off, by its kind.
db::Value DopoUnGiro(const db::ColumnInfo& col, const db::Value& prima) {
  using T = db::ColumnType;
  // The expected value of one column after a run with every step off, from its kind and the value
  // before the run.
  const std::string& n = col.name;
  // The key and the access cost are never changed by the run.
  if (n == "lPKId" || n == "cCostoAccesso_c") return prima;
  switch (col.type) {
    case T::kDateTime:
      return prima.IsNull() ? db::Value(Date(0)) : prima;
    case T::kCurrency:
      return prima.IsNull() ? db::Value(Currency()) : prima;
    case T::kLong:
    case T::kShort:
      // Integers are read back as integers: Null becomes 0, other values go through AsInt.
      return prima.IsNull() ? db::Value(int64_t{0}) : db::Value(prima.AsInt());
    case T::kSingle:
      return prima.IsNull() ? db::Value(0.0) : prima;
    default: {
      // Null or empty text stays, or becomes, Null.
      if (prima.IsNull() || prima.AsText().empty()) return db::Value();
      std::string t = prima.AsText();
      // Only the site loses its outer blanks; a number keeps them.
      if (n == "sSito") t = std::string(Trim(t));
      if (n == "sFasciaOraria_c" || n == "sTipoDestinazione_c" || n == "sNazione_c" ||
          n == "sArea_c") {
        // The cut columns are cut to the column's size in characters, then trimmed.
        t = std::string(Trim(Utf8Left(t, static_cast<size_t>(col.size))));
      }
      return db::Value(t);
    }
  }
}

TEST(GeneratedFixture, EveryRowIsWrittenBackByItsColumnRules) {
  CartellaTemp dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  auto folder = fixtures::BuildProgramFolder(dir / "prog", plan);
  auto conn = Apri(folder.product_db.string());
  // A few rows with the values the rules are about.
  conn->Execute("UPDATE Chiamate SET sSito = ' ' || sSito || '  ' WHERE lPKId % 7 = 0");
  // Every fifth row gets empty text and two Null values.
  conn->Execute("UPDATE Chiamate SET sCampo1 = '', dRisposta = NULL, lScatti = NULL "
                "WHERE lPKId % 5 = 0");
  // Every third row gets an area of blanks and a band far longer than its column.
  conn->Execute("UPDATE Chiamate SET sArea_c = '   ', sFasciaOraria_c = "
                "'una fascia oraria dal nome molto lungo oltre i cinquanta caratteri' "
                "WHERE lPKId % 3 = 0");
  std::vector<db::ColumnInfo> cols = conn->Columns("Chiamate");
  // All rows with every column, in key order, read before and after the run.
  auto leggi = [&] {
    std::vector<std::vector<db::Value>> rows;
    for (auto cur = conn->Query("SELECT * FROM Chiamate ORDER BY lPKId"); !cur->Eof();
         cur->MoveNext()) {
      std::vector<db::Value> r;
      for (int i = 0; i < cur->ColumnCount(); ++i) r.push_back(cur->Get(i));
      rows.push_back(std::move(r));
    }
    return rows;
  };
  auto prima = leggi();
  // The fixture must give enough rows for the updates above to touch each kind.
  ASSERT_GT(prima.size(), 10u);

  Registratore rec;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.ImpostaListener(&rec);
  // No ORDER BY here: the events are checked by their count, not by key.
  b.Filter("SELECT * FROM Chiamate");
  b.UsoRiproc(true);
  b.Database(folder.product_db.string());
  b.Operation(kZeri);
  b.Process();

  const int32_t n = static_cast<int32_t>(prima.size());
  ASSERT_EQ(rec.progressi.size(), prima.size());
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(rec.progressi[static_cast<size_t>(i)], std::make_pair(i + 1, n));
  }
  EXPECT_EQ(rec.eventi.back(), "Done");
  auto dopo = leggi();
  ASSERT_EQ(dopo.size(), prima.size());
  for (size_t r = 0; r < prima.size(); ++r) {
    for (size_t c = 0; c < cols.size(); ++c) {
      // Each value after the run must equal what DopoUnGiro gives for the value it held before.
      db::Value want = DopoUnGiro(cols[c], prima[r][c]);
      const db::Value& got = dopo[r][c];
      SCOPED_TRACE(cols[c].name + " row " + std::to_string(r + 1));
      // Null must match first; then text is compared as text, the rest as doubles.
      ASSERT_EQ(got.IsNull(), want.IsNull()) << got.AsText() << " / " << want.AsText();
      if (want.IsNull()) continue;
      if (want.kind() == db::Value::Kind::kText) {
        ASSERT_EQ(got.AsText(), want.AsText());
      } else {
        ASSERT_DOUBLE_EQ(got.AsDouble(), want.AsDouble());
      }
    }
  }
}

// The import program's use: Init, the call fields, Run, the results read
// back; nothing is written to the call table, and a second Run on the same
// call gives the same results.
TEST(GeneratedFixture, InitAndRunCostOneCallInMemory) {
  CartellaTemp dir;
  auto folder = fixtures::BuildProgramFolder(dir / "prog", fixtures::FixturePlan::Small());
  auto conn = Apri(folder.product_db.string());
  // Outgoing calls with a number, read in key order; the first is costed below.
  auto cur = conn->Query(
      "SELECT dData, dOra, dDurata, sSito, sDerivato, sTipo, sLinea, sNumero FROM Chiamate "
      "WHERE sTipo = 'O' AND sNumero <> '' ORDER BY lPKId");
  ASSERT_FALSE(cur->Eof());
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  // Init opens the database for costing in memory, with no selection and no row loop.
  b.Init(folder.product_db.string());
  ASSERT_EQ(b.Errore(), "");
  // Sets the call's fields from the row, runs the costing and joins six results into one text to
  // compare.
  auto costa = [&] {
    b.dData(cur->Get(0).AsDate());
    b.dOra(cur->Get(1).AsDate());
    b.dDurata(cur->Get(2).AsDate());
    b.sSito(cur->Get(3).AsText());
    b.sDerivato(cur->Get(4).AsText());
    b.sTipo(cur->Get(5).AsText());
    b.sLinea(cur->Get(6).AsText());
    b.sNumero(cur->Get(7).AsText());
    b.Run();
    return b.sGiorno_c() + "|" + b.sFasciaOraria_c() + "|" + std::to_string(b.cCosto1_c()) +
           "|" + b.sCarrier1_c() + "|" + b.sTipoDestinazione_c() + "|" + b.sEsitoChiamata_c();
  };
  std::string prima = costa();
  EXPECT_EQ(b.Errore(), "");
  // The day was worked out, so the costing ran.
  EXPECT_FALSE(b.sGiorno_c().empty());
  // A second run on the same call must give the same six results.
  EXPECT_EQ(costa(), prima);
  // Nothing was written: no row of the table has a day.
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt(),
            0);
}

// The same run through an ODBC data source (the SQLite ODBC driver), where
// every row takes its savepoint at once.
TEST(OdbcSource, ProcessWritesThroughADataSource) {
  CartellaTemp dir;
  std::string path = CreaDatabase(dir);
  {
    auto conn = Apri(path);
    for (int i = 0; i < 3; ++i) {
      InserisciRiga(*conn, {{"sSito", " S1 "}, {"cCosto1_c", Currency::FromRaw(10000)},
                            {"cCosto2_c", Currency::FromRaw(20000)}});
    }
    // The trigger makes every update of row 2 abort, a failure that retries do not pass.
    conn->Execute(
        "CREATE TRIGGER blocca BEFORE UPDATE ON Chiamate WHEN old.lPKId = 2 BEGIN "
        "SELECT RAISE(ABORT, 'riga bloccata'); END");
  }
  // A data source file naming the SQLite ODBC driver and the database's path.
  std::filesystem::path ini = dir / "odbc.ini";
  {
    std::ofstream f(ini);
    f << "[NarvosProva]\nDriver=SQLite3\nDatabase=" << path << "\n";
  }
  std::optional<std::string> saved;
  // The previous ODBCINI is kept so it can be put back on every path out of the test.
  if (const char* old = std::getenv("ODBCINI")) saved = old;
  setenv("ODBCINI", ini.c_str(), 1);
  Registratore rec;
  clsChiamate b;
  b.ImpostaOpzioniMotore(OpzioniProva());
  b.ImpostaListener(&rec);
  b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
  b.UsoRiproc(true);
  b.TipoDb(dbSql);
  try {
    // A probe of the data source: when the driver is not available the test is skipped, with
    // ODBCINI restored first.
    db::Open("DSN=NarvosProva;")->Close();
  } catch (const db::DbError& e) {
    if (std::string(e.what()).find("not available") != std::string::npos) {
      if (saved) setenv("ODBCINI", saved->c_str(), 1); else unsetenv("ODBCINI");
      GTEST_SKIP() << e.what();
    }
  }
  b.Database("NarvosProva");
  // The two steps that work out difference and percent.
  b.Operation("0000011000000000000");
  b.Process();
  if (saved) setenv("ODBCINI", saved->c_str(), 1); else unsetenv("ODBCINI");
  EXPECT_EQ(rec.progressi.size(), 3u);
  // Row 2, refused by the trigger, is the only unsaved row; rows 1 and 3 are written.
  EXPECT_EQ(b.RigheNonSalvate(), 1);
  auto conn = Apri(path);
  EXPECT_EQ(LeggiColonna(*conn, 1, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn, 2, "sSito").AsText(), " S1 ");
  EXPECT_EQ(LeggiColonna(*conn, 3, "sSito").AsText(), "S1");
  // Row 3: cCosto2_c 2.0 - cCosto1_c 1.0 = 1.0.
  EXPECT_DOUBLE_EQ(LeggiColonna(*conn, 3, "cDifferenza_c").AsDouble(), 1.0);
}

// ---------------------------------------------------------------- save faults

class SaveFaultTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // Altro is a table other connections write to while the batch waits, proving the batch holds
    // no lock then.
    conn_->Execute("CREATE TABLE Altro (n INTEGER)");
    conn_->Execute("CREATE TABLE Scritture (id INTEGER)");
    // Each update of a call row adds its key to Scritture, so the test can count how many times a
    // row was written.
    conn_->Execute(
        "CREATE TRIGGER conta AFTER UPDATE ON Chiamate BEGIN "
        "INSERT INTO Scritture (id) VALUES (new.lPKId); END");
  }
  // How many times row `id` was written.
  int64_t Scritture(int64_t id) {
    db::Value k(id);
    return conn_->QueryScalar("SELECT count(*) FROM Scritture WHERE id = ?",
                              std::span<const db::Value>(&k, 1))
        ->AsInt();
  }
};

TEST_F(SaveFaultTest, TransientFailuresAreRetriedWithoutHoldingLocks) {
  InserisciSemplici(3);
  auto holder = Apri(path_);
  int attese = 0;
  EngineOptions o = OpzioniProva();
  // One row per chunk: row 1 commits before its progress event, which starts the holder's write.
  o.chunk_rows = 1;
  std::vector<bool> holder_inserts;
  o.wait = [&](std::chrono::milliseconds ms) {
    // Every wait between attempts is one second.
    EXPECT_EQ(ms, std::chrono::milliseconds(1000));
    ++attese;
    // The engine holds no lock now: the holder can commit and write again.
    holder->Commit();
    // After the first two waits the holder takes the lock again, so the row fails three times and
    // passes on the fourth attempt.
    if (attese < 3) {
      holder->Begin();
      holder->Execute("INSERT INTO Altro (n) VALUES (2)");
    }
    holder_inserts.push_back(true);
  };
  auto b = Batch(kZeri, o);
  // At the first event the holder takes the write lock, so row 2 cannot start.
  rec_.on_progress = [&](int32_t n) {
    if (n == 1) {
      holder->Begin();
      holder->Execute("INSERT INTO Altro (n) VALUES (1)");
    }
  };
  b->Process();
  // Three failed attempts are reported, numbered 1, 2, 3.
  EXPECT_EQ(rec_.tentativi, (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(attese, 3);
  // Each row is written once, the retried row too.
  EXPECT_EQ(Scritture(1), 1);
  EXPECT_EQ(Scritture(2), 1);
  EXPECT_EQ(Scritture(3), 1);
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  // Three rows in Altro: one from the first event and one after each of the first two waits.
  EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Altro")->AsInt(), 3);
  EXPECT_EQ(b->Errore(), "");
  EXPECT_EQ(rec_.done, 1);
}

// A write that fails three times with a transient error inside the chunk:
// before each wait the row is rolled back and the rows before it committed,
// so another connection can write (and sees them) while the engine waits.
TEST_F(SaveFaultTest, TransientSaveFailuresCommitEarlierRowsBeforeWaiting) {
  InserisciSemplici(4);
  auto other = Apri(path_);
  int fallimenti = 0;
  EngineOptions o = OpzioniProva();
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
    // The write of row 3 fails three times as busy, after rows 1 and 2 were written in the open
    // chunk.
    return std::make_unique<testing::ConnessioneGuasta>(std::move(c), [&](int64_t key) {
      if (key == 3 && fallimenti < 3) {
        ++fallimenti;
        throw db::DbError(db::ErrorCode::kBusy, "database is locked", 5);
      }
    });
  };
  std::vector<std::string> visti;
  o.wait = [&](std::chrono::milliseconds) {
    // Another connection takes the write lock during each wait: it must find none held by the
    // batch.
    other->Begin();  // takes the write lock: the engine holds none now
    other->Execute("INSERT INTO Altro (n) VALUES (1)");
    other->Commit();
    // Row 2 is already committed, "S1", while row 3 is not yet written, " S1 ".
    visti.push_back(LeggiColonna(*other, 2, "sSito").AsText() + "|" +
                    LeggiColonna(*other, 3, "sSito").AsText());
  };
  std::vector<std::string> passi;
  o.chunk_trace = [&](std::string_view p) { passi.emplace_back(p); };
  auto b = Batch(kZeri, o);
  b->Process();
  EXPECT_EQ(rec_.tentativi, (std::vector<int16_t>{1, 2, 3}));
  // All three waits see the same: row 2 committed, row 3 untouched.
  EXPECT_EQ(visti, (std::vector<std::string>(3, "S1| S1 ")));
  // Rows 1 and 2 in the open chunk; row 3 let go before each wait and taken
  // up again; the chunk commits at the end of the run.
  const std::vector<std::string> want = {
      "InizioRiga", "FineRiga", "InizioRiga", "FineRiga", "InizioRiga",
      "AnnullaContributiRiga", "SalvaModificheChunk", "Commit", "RipristinaContributiRiga",
      "AnnullaContributiRiga", "SalvaModificheChunk", "Commit", "RipristinaContributiRiga",
      "AnnullaContributiRiga", "SalvaModificheChunk", "Commit", "RipristinaContributiRiga",
      "FineRiga", "InizioRiga", "FineRiga", "SalvaModificheChunk", "Commit"};
  // Before each wait row 3's contributions are undone, the chunk's changes saved and committed;
  // after the wait they are restored and row 3 goes on.
  EXPECT_EQ(passi, want);
  EXPECT_EQ(Scritture(3), 1);
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 4, "sSito").AsText(), "S1");
  // Altro gets one row per wait, three in all.
  EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Altro")->AsInt(), 3);
  EXPECT_EQ(b->Errore(), "");
}

// Another program changes calls while row 2 waits with the lock let go
// (`cambiate`, a list of keys). No call is saved from what it held before
// the change; the calls it did not touch are costed as ever.
class WaitChangeTest : public SaveFaultTest {
 protected:
  // Four rows; the write of row 2 fails once as busy, and during the one wait another connection
  // gives the rows listed in `cambiate` a site of ' S9 '.
  void CostaCambiandoInAttesa(const std::string& cambiate) {
    InserisciSemplici(4);
    auto other = Apri(path_);
    int fallimenti = 0;
    EngineOptions o = OpzioniProva();
    o.connection_filter =
        [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
      return std::make_unique<testing::ConnessioneGuasta>(std::move(c), [&](int64_t key) {
        if (key == 2 && fallimenti == 0) {
          ++fallimenti;
          throw db::DbError(db::ErrorCode::kBusy, "database is locked", 5);
        }
      });
    };
    o.wait = [&](std::chrono::milliseconds) {
      other->Execute("UPDATE Chiamate SET sSito = ' S9 ' WHERE lPKId IN (" + cambiate + ")");
    };
    auto b = Batch(kZeri, o);
    b->Process();
    // Only one failure happened, and no report: every row was saved.
    EXPECT_EQ(fallimenti, 1);
    EXPECT_EQ(b->Errore(), "");
  }
};

// Row 3 was read ahead with row 2, before the wait.
TEST_F(WaitChangeTest, ARowReadAheadBeforeTheWaitIsReadAgain) {
  // Row 3 was read with row 2 before the wait; it is read again and written from ' S9 ', trimmed
  // to "S9".
  CostaCambiandoInAttesa("3");
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), "S9");
  EXPECT_EQ(LeggiColonna(*conn_, 4, "sSito").AsText(), "S1");
}

TEST_F(WaitChangeTest, TheRowWaitingIsCostedAgainFromWhatItHolds) {
  // Row 2 itself changed while it waited: it is costed again from ' S9 ', not saved from ' S1 '.
  CostaCambiandoInAttesa("2, 3");
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S9");
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), "S9");
  EXPECT_EQ(LeggiColonna(*conn_, 4, "sSito").AsText(), "S1");
}

TEST_F(SaveFaultTest, ThousandthFailedAttemptGivesUp) {
  InserisciSemplici(2);
  int attese = 0;
  // `attese` counts the waits between attempts.
  EngineOptions o = OpzioniProva(&attese);
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
    return std::make_unique<testing::ConnessioneGuasta>(std::move(c), [&](int64_t key) {
      // Every write of row 1 fails as a time-out, a failure that is retried.
      if (key == 1) throw db::DbError(db::ErrorCode::kTimeout, "deadline", 0);
    });
  };
  auto b = Batch(kZeri, o);
  b->Process();
  // The attempts stop at the thousandth, each reported and each followed by a wait.
  ASSERT_EQ(rec_.tentativi.size(), 1000u);
  EXPECT_EQ(rec_.tentativi.front(), 1);
  EXPECT_EQ(rec_.tentativi.back(), 1000);
  EXPECT_EQ(attese, 1000);
  // Row 1 is left untouched and reported as unsaved; row 2 is written.
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), " S1 ");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
  EXPECT_EQ(b->Errore(), "Chiamate non salvate: 1");
}

TEST_F(SaveFaultTest, PermanentFailureLeavesRowUnsavedAndRunGoesOn) {
  InserisciSemplici(4);
  // Row 3's update aborts every time, a failure that is not retried.
  conn_->Execute(
      "CREATE TRIGGER blocca BEFORE UPDATE ON Chiamate WHEN old.lPKId = 3 BEGIN "
      "SELECT RAISE(ABORT, 'riga bloccata'); END");
  int attese = 0;
  EngineOptions o = OpzioniProva(&attese);
  std::vector<std::string> passi;
  o.chunk_trace = [&](std::string_view p) { passi.emplace_back(p); };
  auto b = Batch(kZeri, o);
  b->Process();
  // One attempt is reported for row 3 and there is no wait.
  EXPECT_EQ(rec_.tentativi, std::vector<int16_t>{1});
  EXPECT_EQ(attese, 0);
  // Row 3's contributions are taken back; no commit is needed for it.
  const std::vector<std::string> want = {
      "InizioRiga", "FineRiga", "InizioRiga", "FineRiga", "InizioRiga", "AnnullaContributiRiga",
      "FineRiga", "InizioRiga", "FineRiga", "SalvaModificheChunk", "Commit"};
  // Row 3 only has its contributions undone; rows 1, 2 and 4 end in the one commit at the end.
  EXPECT_EQ(passi, want);
  EXPECT_EQ(rec_.progressi.size(), 4u);
  EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), " S1 ");
  // Row 3 was never written.
  EXPECT_EQ(Scritture(3), 0);
  EXPECT_EQ(LeggiColonna(*conn_, 4, "sSito").AsText(), "S1");
  EXPECT_EQ(b->Errore(), "Chiamate non salvate: 1");
  EXPECT_EQ(b->RigheNonSalvate(), 1);
  EXPECT_EQ(rec_.done, 1);
}

// What a row writes besides its call row (the directory rows of its steps)
// is rolled back with the row when the row ends unsaved.
TEST_F(SaveFaultTest, WritesOfAnUnsavedRowAreRolledBack) {
  InserisciSemplici(4);
  conn_->Execute(
      "CREATE TRIGGER blocca BEFORE UPDATE ON Chiamate WHEN old.lPKId = 3 BEGIN "
      "SELECT RAISE(ABORT, 'riga bloccata'); END");
  conn_->Execute("CREATE TABLE Passi (riga TEXT)");
  auto b = Batch();
  std::string ultima;
  // At its first yield while a row is in progress, each row inserts its name into Passi through
  // the batch's own connection, in that row's transaction.
  b->ImpostaLasciaPassareEventi([&] {
    clsChiamata* c = b->Chiamata();
    if (c == nullptr || c->sCampo1() == ultima || b->ChunkInCorso() == nullptr ||
        !b->ChunkInCorso()->RigaInCorso()) {
      return;
    }
    ultima = c->sCampo1();
    db::Value v(ultima);
    b->Connection()->Execute("INSERT INTO Passi (riga) VALUES (?)",
                             std::span<const db::Value>(&v, 1));
  });
  b->Process();
  std::vector<std::string> righe;
  for (auto cur = conn_->Query("SELECT riga FROM Passi ORDER BY riga"); !cur->Eof();
       cur->MoveNext()) {
    righe.push_back(cur->Get(0).AsText());
  }
  // Row 3's insert was rolled back with row 3, which was refused; the other three stay.
  EXPECT_EQ(righe, (std::vector<std::string>{"r1", "r2", "r4"}));
  EXPECT_EQ(b->RigheNonSalvate(), 1);
}

TEST_F(SaveFaultTest, StopDuringRetriesGivesUpTheRow) {
  InserisciSemplici(3);
  auto holder = Apri(path_);
  // The holder keeps the write lock for the whole run, so row 1 cannot start.
  holder->Begin();
  holder->Execute("INSERT INTO Altro (n) VALUES (1)");
  int attese = 0;
  auto b = Batch(kZeri, OpzioniProva(&attese));
  // The stop is asked for when the second failed attempt is reported.
  rec_.on_save_error = [&](int16_t t) {
    if (t == 2) b->StopIt();
  };
  b->Process();
  holder->Commit();
  // No third attempt after the stop.
  EXPECT_EQ(rec_.tentativi, (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(rec_.progressi.size(), 1u);
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), " S1 ");
  // Row 1 failed at least once, so it counts as unsaved; it is reported once and the run ends
  // there.
  EXPECT_EQ(b->Errore(), "Chiamate non salvate: 1");
  EXPECT_EQ(rec_.done, 1);
}

TEST_F(SaveFaultTest, PauseDuringRetriesHoldsUntilRestart) {
  InserisciSemplici(2);
  auto holder = Apri(path_);
  holder->Begin();
  holder->Execute("INSERT INTO Altro (n) VALUES (1)");
  int attese = 0;
  auto b = Batch(kZeri, OpzioniProva(&attese));
  // The pause is asked for when the first failed attempt is reported.
  rec_.on_save_error = [&](int16_t t) {
    if (t == 1) b->PauseIt();
  };
  int paused_yields = 0;
  b->ImpostaLasciaPassareEventi([&] {
    // On the fourth yield while paused the holder lets go of the lock and the run restarts.
    if (b->mbPause && ++paused_yields == 4) {
      holder->Commit();  // the lock goes away while the run is paused
      b->RestartIt();
    }
  });
  b->Process();
  // One failed attempt and one wait: after the restart row 1 starts and both rows are written.
  EXPECT_EQ(rec_.tentativi, std::vector<int16_t>{1});
  EXPECT_EQ(attese, 1);
  EXPECT_EQ(paused_yields, 4);
  EXPECT_EQ(LeggiColonna(*conn_, 1, "sSito").AsText(), "S1");
  EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
}

TEST_F(SaveFaultTest, LostConnectionDropsTheOpenChunk) {
  InserisciSemplici(4);
  auto b = Batch();
  // Cached(true) is set so the lost connection can be seen clearing it.
  b->Cached(true);
  rec_.on_progress = [&](int32_t n) {
    // Closing the batch's own connection at the second event makes its next statement fail as a
    // lost connection.
    if (n == 2) b->Connection()->Close();
  };
  try {
    b->Process();
    FAIL();
  } catch (const ErroreMotore& e) {
    // The lost connection reaches the caller as its own error, and Done is never raised.
    EXPECT_EQ(e.Number(), kErrConnessionePersa);
  }
  EXPECT_EQ(rec_.done, 0);
  EXPECT_FALSE(b->Cached());
  EXPECT_FALSE(b->ConnessioneAperta());
  // None of the four rows is written: rows 1 and 2 were in the open chunk, dropped with the
  // connection.
  for (int64_t id = 1; id <= 4; ++id) {
    EXPECT_EQ(LeggiColonna(*conn_, id, "sSito").AsText(), " S1 ");
  }
  // A later run picks the rows up.
  rec_.on_progress = nullptr;
  // A later run opens again and writes all four rows.
  b->Process();
  for (int64_t id = 1; id <= 4; ++id) EXPECT_EQ(LeggiColonna(*conn_, id, "sSito").AsText(), "S1");
}

// ---------------------------------------------------------------- a killed run

// On a file, in either update mode, each row is costed under the write
// lock its chunk holds and written once, by its key, before the next row
// starts; a row that cannot be written is saved with the save's retries and
// messages.
TEST_F(SaveFaultTest, OnAFileEachRowIsCostedUnderTheLockAndWrittenOnceAsCosted) {
  InserisciSemplici(7);
  auto other = Apri(path_);
  for (const int32_t tipo : {utBatch, utImmediate}) {
    SCOPED_TRACE(tipo);
    conn_->Execute("UPDATE Chiamate SET sSito = ' S1 '");
    conn_->Execute("DELETE FROM Scritture");
    EngineOptions o = OpzioniProva();
    // Chunks of three rows, so each chunk holds several rows.
    o.chunk_rows = 3;
    testing::RigheSenzaLock senza_lock;
    std::vector<std::string> passi;
    // `traccia` watches each step through the other connection; RigheSenzaLock counts the rows
    // costed and those that found the lock free.
    o.chunk_trace = [&, traccia = senza_lock.Traccia(*other)](std::string_view passo) {
      if (passo == "InizioRiga") passi.emplace_back(passo);
      traccia(passo);
    };
    o.connection_filter = [&](std::unique_ptr<db::Connection> conn)
        -> std::unique_ptr<db::Connection> {
      // Each write of a call row is recorded with its key, in the same list as the row starts.
      return std::make_unique<testing::ConnessioneGuasta>(
          std::move(conn), [&](int64_t key) { passi.push_back("scrive " + std::to_string(key)); });
    };
    rec_.progressi.clear();
    auto b = Batch(kZeri, o);
    b->TipoAggiornamento(tipo);
    b->Process();
    // All seven rows were costed, and none found the write lock free.
    EXPECT_EQ(senza_lock.righe, 7);
    EXPECT_EQ(senza_lock.libere, 0);
    std::vector<std::string> attesi;
    for (int i = 1; i <= 7; ++i) {
      attesi.emplace_back("InizioRiga");
      attesi.push_back("scrive " + std::to_string(i));
    }
    // Each row is written, by its key, before the next row starts: start, write, for rows 1 to 7.
    EXPECT_EQ(passi, attesi);
    ASSERT_EQ(rec_.progressi.size(), 7u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(rec_.progressi[static_cast<size_t>(i)], std::make_pair(i + 1, 7));
      EXPECT_EQ(LeggiColonna(*conn_, i + 1, "sSito").AsText(), "S1");
      // Each row was written once.
      EXPECT_EQ(Scritture(i + 1), 1);
    }
    EXPECT_EQ(b->Errore(), "");
  }
}

// Batch update mode on a file: a row that cannot be written is saved with
// the save's retries and messages, or left unsaved, and the rows after it
// are written as ever.
class BatchReplayTest : public SaveFaultTest {
 protected:
  // One case of a write of row 3 that fails.
  struct Case {
    bool transitorio;  // the row is locked until the first wait, else refused for good
    std::vector<int16_t> tentativi;
    const char* sito3;
    int64_t non_salvate;
  };
  void Corri(const Case& c) {
    InserisciSemplici(5);
    int attese = 0;
    EngineOptions o = OpzioniProva(&attese);
    o.connection_filter = [&](std::unique_ptr<db::Connection> conn)
        -> std::unique_ptr<db::Connection> {
      return std::make_unique<testing::ConnessioneGuasta>(std::move(conn), [&](int64_t key) {
        if (key != 3) return;
        // Refused for good: the write of row 3 always fails as a constraint.
        if (!c.transitorio) throw db::DbError(db::ErrorCode::kConstraint, "riga rifiutata", 19);
        // Its save until the wait.
        if (attese == 0) throw db::DbError(db::ErrorCode::kBusy, "database is locked", 5);
      });
    };
    auto b = Batch(kZeri, o);
    b->TipoAggiornamento(utBatch);
    b->Process();
    // Either way one failed attempt is reported.
    EXPECT_EQ(rec_.tentativi, c.tentativi);
    ASSERT_EQ(rec_.progressi.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(rec_.progressi[static_cast<size_t>(i)], std::make_pair(i + 1, 5));
      // Each row written once, except row 3 when it is refused.
      EXPECT_EQ(Scritture(i + 1), i + 1 == 3 && !c.transitorio ? 0 : 1);
    }
    EXPECT_EQ(LeggiColonna(*conn_, 2, "sSito").AsText(), "S1");
    EXPECT_EQ(LeggiColonna(*conn_, 3, "sSito").AsText(), c.sito3);
    EXPECT_EQ(LeggiColonna(*conn_, 5, "sSito").AsText(), "S1");
    // Only the refused row counts as unsaved.
    EXPECT_EQ(b->RigheNonSalvate(), c.non_salvate);
  }
};

TEST_F(BatchReplayTest, ALockedRowIsSavedWithItsRetries) {
  // Locked until the first wait: one attempt fails, and after the wait row 3 is written.
  Corri({true, {1}, "S1", 0});
}

TEST_F(BatchReplayTest, ARefusedRowIsLeftUnsavedAndTheRowsAfterItWritten) {
  // Refused: one attempt, row 3 keeps its padded site, and rows 4 and 5 are still written.
  Corri({false, {1}, " S1 ", 1});
}

TEST(KilledRun, EveryRowIsWholeOrUntouched) {
  CartellaTemp dir;
  std::string path = CreaDatabase(dir);
  constexpr int kRighe = 600;
  {
    auto conn = Apri(path);
    conn->Begin();
    for (int i = 0; i < kRighe; ++i) {
      // cCosto1_c grows by one raw unit per row, so each row has its own difference to check.
      InserisciRiga(*conn, {{"sSito", " S1 "},
                            {"cCosto1_c", Currency::FromRaw(10000 + i)},
                            {"cCosto2_c", Currency::FromRaw(20000)},
                            {"sCampo1", ""}});
    }
    conn->Commit();
    conn->Close();
  }
  // A fixed seed, so the three kill points are the same at each run of the test.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3; ++round) {
    // The child kills itself at a yield between the 50th and the 12000th.
    int kill_at = std::uniform_int_distribution<int>(50, 12000)(rng);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child process runs a whole batch; SIGKILL leaves it no chance to roll back or close.
      int yields = 0;
      clsChiamate b;
      EngineOptions o = OpzioniProva();
      o.chunk_rows = 37;
      b.ImpostaOpzioniMotore(o);
      b.ImpostaLasciaPassareEventi([&] {
        if (++yields == kill_at) raise(SIGKILL);
      });
      // Each round selects only rows whose day is still Null, in key order.
      b.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId");
      b.UsoRiproc(true);
      b.Database(path);
      b.Operation("0000011000000000000");
      try {
        b.Process();
      } catch (...) {
        // An exception gives exit code 3, which the parent's check does not accept.
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child either died by the signal or ended the run normally.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  }
  auto conn = Apri(path);
  // The file is intact after three kills.
  EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
  auto cur = conn->Query(
      "SELECT lPKId, sSito, cCosto1_c, cDifferenza_c, rDifferenzaPerc_c, sCampo1 FROM Chiamate "
      "ORDER BY lPKId");
  int scritte = 0, intatte = 0;
  for (; !cur->Eof(); cur->MoveNext()) {
    int64_t id = cur->Get(0).AsInt();
    SCOPED_TRACE(id);
    // A trimmed site marks a row that was written whole.
    bool scritta = cur->Get(1).AsText() == "S1";
    if (scritta) {
      ++scritte;
      double c1 = cur->Get(2).AsDouble();
      // Written rows: for row 1, c1 = 1.0, the difference 2.0 - 1.0 = 1.0 and the percent 1.0 /
      // 2.0 * 100 = 50, with empty sCampo1 now Null.
      EXPECT_DOUBLE_EQ(cur->Get(3).AsDouble(), 2.0 - c1);
      EXPECT_NEAR(cur->Get(4).AsDouble(), (2.0 - c1) / 2.0 * 100.0, 1e-4);
      EXPECT_TRUE(cur->Get(5).IsNull());
    } else {
      // An untouched row: padded site, no results, sCampo1 still empty text and not Null.
      ++intatte;
      EXPECT_EQ(cur->Get(1).AsText(), " S1 ");
      EXPECT_TRUE(cur->Get(3).IsNull());
      EXPECT_TRUE(cur->Get(4).IsNull());
      EXPECT_FALSE(cur->Get(5).IsNull());
    }
  }
  // Every row is either whole or untouched, none half written.
  EXPECT_EQ(scritte + intatte, kRighe);
}

// The keys of the held rows: each found once added, none that was not,
// through the table's growth, keys that land on the same place, either sign
// and the ends of the range, and again after the set is emptied.
TEST(InsiemeChiavi, FindsWhatWasAddedThroughGrowthAndEmptying) {
  InsiemeChiavi chiavi;
  EXPECT_TRUE(chiavi.Vuoto());
  EXPECT_FALSE(chiavi.Contiene(1));
  // The ends of the range, -1 and 0, then every third key from 1 (1, 4, 7 ...), so 2 and 3 are
  // never added.
  std::vector<int64_t> aggiunte = {INT64_MIN, INT64_MAX, -1, 0};
  for (int64_t k = 1; k <= 20000; k += 3) aggiunte.push_back(k);
  // Per the test's own words, these 64 keys land on one place.
  for (int64_t k = 1; k <= 64; ++k) aggiunte.push_back(k << 52);  // all at one place
  for (int giro = 0; giro < 2; ++giro) {
    SCOPED_TRACE(giro);
    for (const int64_t k : aggiunte) chiavi.Aggiungi(k);
    // 4 is already among the keys; adding it again must not break anything.
    chiavi.Aggiungi(4);  // twice
    EXPECT_FALSE(chiavi.Vuoto());
    for (const int64_t k : aggiunte) ASSERT_TRUE(chiavi.Contiene(k)) << k;
    // Keys never added: 20002 lies just beyond the last one added, 19999, and 65 << 52 is one past
    // the keys that share a place.
    for (const int64_t k : {int64_t{2}, int64_t{3}, int64_t{20002}, int64_t{-2}, int64_t{65} << 52}) {
      EXPECT_FALSE(chiavi.Contiene(k)) << k;
    }
    // After emptying, no key is found; the second round adds them all again to the emptied set.
    chiavi.Svuota();
    EXPECT_TRUE(chiavi.Vuoto());
    for (const int64_t k : aggiunte) ASSERT_FALSE(chiavi.Contiene(k)) << k;
  }
}

}  // namespace
}  // namespace narvos::engine

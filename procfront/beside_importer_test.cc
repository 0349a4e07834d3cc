// Runs beside the suite's import program, as they happen every day: the
// import program inserts calls while callproc costs them, one call per
// transaction, each through a connection of its own with SQLite's default
// busy handler (importer_standin). The product database must come out whole,
// with every inserted call there, every selected call costed and the same
// results as runs without the import program; and callproc must keep its
// lock on the database file from its first read to its end, or the import
// program, closing the last connection it knows of, resets the log the run
// is writing to.
//
// The generated folder holds NARVOS_BESIDE_IMPORTER_CALLS calls (200 000
// unless set: a smaller number for a quick look).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "platform/lock_watch.h"
#include "platform/test_support.h"
#include "procfront/run_controller.h"
#include "procfront/testing/accanto.h"
#include "procfront/testing/finestra.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::SqliteLockWatch;
using prova::Callproc;
using prova::Cartella;
using prova::Conta;
using prova::Integro;
using prova::NuovaCartella;
using prova::OraNs;
using narvos::testing::StartProgram;
using narvos::testing::TempDir;
using narvos::testing::WaitProgram;

// The import program started on `destinazione`, inserting the generated
// calls every `ogni_ms` ms (`quante` of them; 0: until Fine).
class Importatore {
 public:
  Importatore(const fs::path& sorgente, const fs::path& destinazione, const fs::path& dir,
              int64_t quante, int ogni_ms)
      : processo_(IMPORTER_PATH,
                  {"--from", sorgente.string(), "--to", destinazione.string(), "--calls",
                   std::to_string(quante), "--every-ms", std::to_string(ogni_ms)},
                  dir, "importer") {}
  // Asks it to stop after the call in progress (when `subito`), waits for
  // it and gives the calls it inserted. None of its transactions may have
  // given up waiting for the lock (SQLite's default busy handler, 1 s).
  int64_t Fine(bool subito) {
    const std::string rapporto = processo_.Fine(subito);
    EXPECT_EQ(prova::Cifra(rapporto, "failed"), 0) << "transactions of the import program failed";
    return prova::Cifra(rapporto, "inserted");
  }

 private:
  prova::Accanto processo_;
};

// What a run does between letting its lock go and being seen to end: the
// closing lines and the process's exit. A sanitized build checks the whole
// heap for leaks at exit, which takes longer under load.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kDopoIlBloccoNs = 2'000'000'000;
#else
constexpr int64_t kDopoIlBloccoNs = 300'000'000;
#endif

// The lock must be seen from the run's first read to its last: never
// missing in between, and still there at its end (`fine_ns`).
void LockTenuto(const SqliteLockWatch::Figures& f, int64_t fine_ns) {
  std::cerr << "lock watch: " << f.looks << " looks, " << f.held_by_watched << " held by the run, "
            << f.held_by_other << " by the import program, " << f.unheld_while_watched
            << " with no lock\n";
  EXPECT_GT(f.held_by_watched, 10);
  EXPECT_EQ(f.unheld_while_watched, 0) << "longest stretch without lock: "
                                       << f.longest_unheld_ns / 1000000 << " ms";
  EXPECT_GE(f.last_held_ns, fine_ns - kDopoIlBloccoNs)
      << "the lock was last seen " << (fine_ns - f.last_held_ns) / 1000000
      << " ms before the run ended";
}

class AccantoAllImportatore : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan;
    plan.calls = prova::ChiamateGenerate("NARVOS_BESIDE_IMPORTER_CALLS", 200000);
    const auto inizio = std::chrono::steady_clock::now();
    generata_ = fixtures::BuildProgramFolder(dir_ / "generata", plan);
    std::cerr << plan.calls << " calls generated in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count()
              << " s\n";
  }

  // The reference: the generated calls costed in one run, then `importate`
  // of them inserted again and costed in a second run.
  fs::path Riferimento(int64_t importate, const std::string& nome) {
    if (primo_passo_.root.empty()) {
      primo_passo_ = NuovaCartella(generata_, generata_.product_db, dir_ / "passo1", GetParam(), false);
      Callproc(primo_passo_, dir_ / "passo1.err");
    }
    const Cartella r =
        NuovaCartella(generata_, primo_passo_.db, dir_ / nome, GetParam(), false);
    Importatore tutte(generata_.product_db, r.db, dir_ / nome, importate, 0);
    EXPECT_EQ(tutte.Fine(false), importate);
    Callproc(r, dir_ / (nome + ".err"));
    return r.db;
  }

  int64_t Generate() const { return Conta(generata_.product_db, "SELECT count(*) FROM Chiamate"); }

  TempDir dir_;
  fixtures::ProgramFolder generata_;
  Cartella primo_passo_;
};

TEST_P(AccantoAllImportatore, AnUnattendedRunKeepsItsLockAndCostsWhatItSelected) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "u", GetParam(), false);
  const int64_t generate = Generate();
  Importatore importatore(generata_.product_db, c.db, dir_.path(), 0, 20);
  const fs::path err = dir_ / "u.err";
  const pid_t pid = StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, err);
  ASSERT_GT(pid, 0);
  SqliteLockWatch guardia(c.db, pid);
  const int stato = WaitProgram(pid);
  const int64_t fine = OraNs();
  const SqliteLockWatch::Figures f = guardia.Stop();
  // Some calls more after the run, then the import program stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t importate = importatore.Fine(true);
  EXPECT_EQ(stato, 0) << narvos::testing::ReadBytes(err);
  LockTenuto(f, fine);
  EXPECT_GT(importate, 0);
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate"), generate + importate);
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE lPKId <= " +
                            std::to_string(generate) + " AND sGiorno_c IS NULL"),
            0);

  // A run once the import program is done costs what it added.
  Callproc(c, dir_ / "u2.err");
  Integro(c.db);
  prova::Uguali(c.db, Riferimento(importate, "rif_u"), /*senza_soglie=*/true);
}

TEST_P(AccantoAllImportatore, LoopPassesKeepTheirLockAndCostWhatEachSelected) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "loop", GetParam(), true);
  const int64_t generate = Generate();
  // The window, its own connection open for the life of the program.
  prova::Finestra finestra(c.root);
  ASSERT_TRUE(finestra.Pronta());
  RunController& controllo = finestra.controllo();
  ASSERT_TRUE(controllo.settings().mbLoop);

  Importatore importatore(generata_.product_db, c.db, dir_.path(), 0, 20);
  SqliteLockWatch guardia(c.db, getpid());
  controllo.cmdAvvia_Click();
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE lPKId <= " +
                            std::to_string(generate) + " AND sGiorno_c IS NULL"),
            0);
  // The import program goes on between the passes, and during the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t prima = Conta(c.db, "SELECT count(*) FROM Chiamate");
  controllo.tmrTimer_Timer();
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE lPKId <= " + std::to_string(prima) +
                            " AND sGiorno_c IS NULL"),
            0);
  const int64_t importate = importatore.Fine(true);
  const SqliteLockWatch::Figures f = guardia.Stop();
  LockTenuto(f, OraNs());
  EXPECT_GT(importate, 0);
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate"), generate + importate);

  // A last pass once the import program is done costs what it added since.
  controllo.tmrTimer_Timer();
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
  Integro(c.db);
  prova::Uguali(c.db, Riferimento(importate, "rif_loop"), /*senza_soglie=*/true);
}

INSTANTIATE_TEST_SUITE_P(TipoAggiornamento, AccantoAllImportatore, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Immediato") : std::string("Batch");
                         });

}  // namespace
}  // namespace narvos::procfront

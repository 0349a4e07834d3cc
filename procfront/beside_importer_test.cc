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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db.h"
#include "platform/lock_watch.h"
#include "platform/test_support.h"
#include "procfront/console_view.h"
#include "procfront/engine_adapter.h"
#include "procfront/run_controller.h"
#include "procfront/startup.h"
#include "procfront_lib_strings.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::SqliteLockWatch;
using narvos::testing::StartProgram;
using narvos::testing::TempDir;
using narvos::testing::WaitProgram;

int64_t ChiamateGenerate() {
  if (const char* n = std::getenv("NARVOS_BESIDE_IMPORTER_CALLS"); n != nullptr && *n) {
    return std::atoll(n);
  }
  return 200000;
}

int64_t OraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A program folder of its own over a copy of the generated product
// database; the price lists stay the generated folder's.
struct Cartella {
  fs::path root;
  fs::path db;
};

Cartella NuovaCartella(const fixtures::ProgramFolder& generata, const fs::path& db_da_copiare,
                       const fs::path& root, int tipo_aggiornamento, bool loop) {
  fs::create_directories(root);
  Cartella c{root, root / "Narvos2000.mdb"};
  EXPECT_FALSE(db::CopyFile(db_da_copiare, c.db));
  narvos::testing::WriteBytes(root / "Narvos2000.ini",
                              "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" +
                                  c.db.string() + "\r\nWorkDir=" + generata.work_dir.string() +
                                  "\r\nDSNNarvos=NarvosPro\r\nLoginID=\r\nPwdID=\r\n");
  // Each pass costs the calls no pass has costed yet: the first all the
  // generated ones, the later ones what the import program added.
  narvos::testing::WriteBytes(
      root / "vproc.ini",
      "[Filter]\r\nFrom=\r\nUntil=\r\nWhere=sGiorno_c IS NULL\r\nOrder=\r\n[Setup]\r\n"
      "Table=Chiamate\r\nLoop=" +
          std::string(loop ? "YES" : "NO") +
          "\r\nOperations=111111111111111101\r\nVerbose=0\r\nTipoAggiornamento=" +
          std::to_string(tipo_aggiornamento) + "\r\nTipoCache=2\r\nNoUndo=0\r\nNoCount=0\r\n");
  return c;
}

int64_t Conta(const fs::path& db_file, const std::string& sql) {
  return db::OpenSqliteFile(db_file.string())->QueryScalar(sql)->AsInt();
}

// The import program started on `destinazione`, inserting the generated
// calls every `ogni_ms` ms (`quante` of them; 0: until Ferma).
class Importatore {
 public:
  Importatore(const fs::path& sorgente, const fs::path& destinazione, const fs::path& dir,
              int64_t quante, int ogni_ms)
      : out_(dir / "importatore.out"), err_(dir / "importatore.err") {
    pid_ = StartProgram(IMPORTER_PATH,
                        {"--from", sorgente.string(), "--to", destinazione.string(), "--calls",
                         std::to_string(quante), "--every-ms", std::to_string(ogni_ms)},
                        {}, err_, out_);
    EXPECT_GT(pid_, 0);
  }
  ~Importatore() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitProgram(pid_);
    }
  }
  // Asks it to stop after the call in progress (when `subito`), waits for
  // it and gives the calls it inserted.
  int64_t Fine(bool subito) {
    if (subito) kill(pid_, SIGTERM);
    const int stato = WaitProgram(pid_);
    pid_ = -1;
    const std::string out = narvos::testing::ReadBytes(out_);
    EXPECT_EQ(stato, 0) << narvos::testing::ReadBytes(err_);
    std::cerr << "importer: " << out;
    int64_t inserite = -1;
    const size_t at = out.find("inserted=");
    if (at != std::string::npos) inserite = std::atoll(out.c_str() + at + 9);
    return inserite;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

int Callproc(const Cartella& c, const fs::path& err) {
  const int stato = WaitProgram(
      StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, err));
  EXPECT_EQ(stato, 0) << narvos::testing::ReadBytes(err);
  return stato;
}

// The lock must be seen from the run's first read to its last: never
// missing in between, and still there at its end (`fine_ns`).
void LockTenuto(const SqliteLockWatch::Figures& f, int64_t fine_ns) {
  std::cerr << "lock watch: " << f.looks << " looks, " << f.held_by_watched << " held by the run, "
            << f.held_by_other << " by the import program, " << f.unheld_while_watched
            << " with no lock\n";
  EXPECT_GT(f.held_by_watched, 10);
  EXPECT_EQ(f.unheld_while_watched, 0) << "longest stretch without lock: "
                                       << f.longest_unheld_ns / 1000000 << " ms";
  EXPECT_GE(f.last_held_ns, fine_ns - 300'000'000)
      << "the lock was last seen " << (fine_ns - f.last_held_ns) / 1000000
      << " ms before the run ended";
}

void Integro(const fs::path& db_file) {
  auto conn = db::OpenSqliteFile(db_file.string());
  EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")->AsInt(),
            0);
}

// Every table of `a` row by row and column by column against `b`, but the
// thresholds an extension passed in the last run that costed its calls
// (which run that was differs with the timing of the import program).
void Uguali(const fs::path& a, const fs::path& b) {
  auto ca = db::OpenSqliteFile(a.string());
  auto cb = db::OpenSqliteFile(b.string());
  for (const std::string& tabella : ca->Tables()) {
    SCOPED_TRACE(tabella);
    const std::string sql = "SELECT * FROM [" + tabella + "] ORDER BY rowid";
    auto ra = ca->Query(sql);
    auto rb = cb->Query(sql);
    int64_t riga = 0, differenze = 0;
    for (; !ra->Eof() && !rb->Eof(); ra->MoveNext(), rb->MoveNext(), ++riga) {
      for (int i = 0; i < ra->ColumnCount(); ++i) {
        const std::string& colonna = ra->ColumnName(i);
        if (EqualsNoCase(tabella, "Derivati") && EqualsNoCase(colonna, "sSogliaSuperata")) continue;
        if (!(ra->Get(i) == rb->Get(i)) && ++differenze <= 5) {
          ADD_FAILURE() << "row " << riga << " column " << colonna << ": "
                        << ra->Get(i).AsText() << " against " << rb->Get(i).AsText();
        }
      }
    }
    EXPECT_TRUE(ra->Eof() && rb->Eof()) << "the tables differ in length";
    EXPECT_EQ(differenze, 0);
  }
}

class AccantoAllImportatore : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan;
    plan.calls = ChiamateGenerate();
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
  Uguali(c.db, Riferimento(importate, "rif_u"));
}

TEST_P(AccantoAllImportatore, LoopPassesKeepTheirLockAndCostWhatEachSelected) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "loop", GetParam(), true);
  const int64_t generate = Generate();
  auto load = [](int n) { return strings::ProcfrontLibStringTable().LoadResString(n); };
  // The window's own connection, open for the life of the program.
  auto aperta = ApriConnessione(c.root, load);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<db::Connection>>(aperta));
  auto& connessione = std::get<std::unique_ptr<db::Connection>>(aperta);
  auto letta = LeggiAvvio(c.root, *connessione);
  ASSERT_TRUE(std::holds_alternative<Avvio>(letta));
  ASSERT_TRUE(std::get<Avvio>(letta).settings.mbLoop);
  std::ostringstream messaggi;
  SystemClock orologio;
  ConsoleView vista(messaggi, orologio);
  CallEngineFactory motori;
  Texts testi;
  testi.load = load;
  RunController controllo(vista, motori, orologio, testi, std::get<Avvio>(letta).settings);
  vista.Attach(&controllo);
  controllo.Initialize(/*unattended=*/false);

  Importatore importatore(generata_.product_db, c.db, dir_.path(), 0, 20);
  SqliteLockWatch guardia(c.db, getpid());
  controllo.cmdAvvia_Click();
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << messaggi.str();
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE lPKId <= " +
                            std::to_string(generate) + " AND sGiorno_c IS NULL"),
            0);
  // The import program goes on between the passes, and during the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t prima = Conta(c.db, "SELECT count(*) FROM Chiamate");
  controllo.tmrTimer_Timer();
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << messaggi.str();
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
  EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << messaggi.str();
  Integro(c.db);
  Uguali(c.db, Riferimento(importate, "rif_loop"));
}

INSTANTIATE_TEST_SUITE_P(TipoAggiornamento, AccantoAllImportatore, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Immediato") : std::string("Batch");
                         });

}  // namespace
}  // namespace narvos::procfront

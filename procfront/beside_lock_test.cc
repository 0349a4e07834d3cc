// One costing run per database at a time. A window in loop mode holds its
// database from its first pass until it is closed, and `callproc /U`
// started meanwhile (by the database's path or through a symbolic link) is
// refused with status 5, the database named, and nothing written; the
// import program goes on beside it as ever. Two `callproc /U` on one file:
// the second is refused while the first runs; the first killed (kill -9)
// leaves no lock, and the next run costs what is left, equal to one run.
//
// The generated folder holds NARVOS_BESIDE_LOCK_CALLS calls (3 000 unless
// set).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/costing/blocco_costo.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront/console_view.h"
#include "procfront/engine_adapter.h"
#include "procfront/run_controller.h"
#include "procfront/startup.h"
#include "procfront/testing/accanto.h"
#include "procfront/testing/finestra.h"
#include "procfront_lib_strings.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using prova::Callproc;
using prova::Cartella;
using prova::Conta;
using prova::NuovaCartella;
using narvos::testing::ReadBytes;
using narvos::testing::StartProgram;
using narvos::testing::TempDir;
using narvos::testing::WaitProgram;

constexpr const char* kInUso = "database già in uso per il costo delle chiamate (";

struct Esito {
  int stato;
  std::string err;
};

// `callproc /U` on the program folder `root`, to its end.
Esito Unattended(const fs::path& root, const fs::path& err) {
  const int stato =
      WaitProgram(StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()}, err));
  return {stato, ReadBytes(err)};
}

// A program folder whose settings name `db` (a link, say) as the database.
fs::path CartellaSu(const fs::path& generata_work, const fs::path& db, const fs::path& root) {
  fs::create_directories(root);
  narvos::testing::WriteBytes(root / "Narvos2000.ini",
                              "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" + db.string() +
                                  "\r\nWorkDir=" + generata_work.string() +
                                  "\r\nDSNNarvos=NarvosPro\r\nLoginID=\r\nPwdID=\r\n");
  narvos::testing::WriteBytes(
      root / "vproc.ini",
      "[Filter]\r\nFrom=\r\nUntil=\r\nWhere=sGiorno_c IS NULL\r\nOrder=\r\n[Setup]\r\n"
      "Table=Chiamate\r\nLoop=NO\r\nOperations=111111111111111101\r\nVerbose=0\r\n"
      "TipoAggiornamento=1\r\nTipoCache=2\r\nNoUndo=0\r\nNoCount=0\r\n");
  return root;
}

class AccantoAlBlocco : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan;
    plan.calls = prova::ChiamateGenerate("NARVOS_BESIDE_LOCK_CALLS", 3000);
    generata_ = fixtures::BuildProgramFolder(dir_ / "generata", plan);
  }

  // The generated calls costed in one run, then `importate` of them
  // inserted again and costed in a second run.
  fs::path Riferimento(int64_t importate, const std::string& nome) {
    const Cartella r = NuovaCartella(generata_, generata_.product_db, dir_ / nome, 1, false);
    Callproc(r, dir_ / (nome + "1.err"));
    if (importate > 0) {
      prova::Accanto tutte(IMPORTER_PATH,
                           {"--from", generata_.product_db.string(), "--to", r.db.string(),
                            "--calls", std::to_string(importate), "--every-ms", "0"},
                           dir_.path(), nome + "_importer");
      EXPECT_EQ(prova::Cifra(tutte.Fine(false), "inserted"), importate);
      Callproc(r, dir_ / (nome + "2.err"));
    }
    return r.db;
  }

  // A copy of the database as it stands.
  fs::path Istantanea(const fs::path& db, const std::string& nome) {
    const fs::path copia = dir_ / (nome + ".mdb");
    EXPECT_FALSE(db::CopyFile(db, copia));
    return copia;
  }

  static void Rifiutato(const Esito& e, const fs::path& db) {
    EXPECT_EQ(e.stato, static_cast<int>(ExitStatus::kDatabaseInUse)) << e.err;
    EXPECT_NE(e.err.find(std::string(kInUso) + fs::canonical(db).string() + ")"),
              std::string::npos)
        << e.err;
    EXPECT_NE(e.err.find("modalità Loop"), std::string::npos) << e.err;
  }

  TempDir dir_;
  fixtures::ProgramFolder generata_;
};

TEST_F(AccantoAlBlocco, ALoopWindowHoldsItsDatabaseBetweenPassesAndUnattendedRunsAreRefused) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "loop", 1, true);
  const fs::path link = dir_ / "collegamento.mdb";
  fs::create_symlink(c.db, link);
  const fs::path per_link = CartellaSu(generata_.work_dir, link, dir_ / "per_link");

  int64_t importate = 0;
  {
    prova::Finestra finestra(c.root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    controllo.cmdAvvia_Click();
    ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_TRUE(engine::BloccoCosto::OccupatoFile(c.db.string()));

    // Between the passes: the import program inserts calls, unattended
    // runs by the path and through the link are refused and write nothing.
    prova::Accanto importatore(IMPORTER_PATH,
                               {"--from", generata_.product_db.string(), "--to", c.db.string(),
                                "--calls", "40", "--every-ms", "0"},
                               dir_.path(), "importer");
    importate = prova::Cifra(importatore.Fine(false), "inserted");
    EXPECT_EQ(importate, 40);
    const fs::path prima = Istantanea(c.db, "prima");
    Rifiutato(Unattended(c.root, dir_ / "u1.err"), c.db);
    Rifiutato(Unattended(per_link, dir_ / "u2.err"), c.db);
    prova::Uguali(prima, c.db, /*senza_soglie=*/false);

    // The next pass costs what the import program added.
    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
    // Closing the window lets go of the database.
  }
  EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
  const Esito dopo = Unattended(per_link, dir_ / "u3.err");
  EXPECT_EQ(dopo.stato, 0) << dopo.err;
  prova::Integro(c.db);
  prova::Uguali(c.db, Riferimento(importate, "rif"), /*senza_soglie=*/true);
}

// A loop window has made its first pass and holds its file; the file is
// then replaced by another through a rename (a copy moved over it, as a
// restore does), and the import program adds calls to the new one. The
// next tick finds the file its reopened connection opened is not the one
// it holds, before it writes anything: the cause on the status line, no
// box, the engine and the lock let go. The tick after it loads the new
// file afresh and holds it: an unattended run started meanwhile is refused
// with status 5. Every call ends costed, with the totals one engine at a
// time gives.
TEST_F(AccantoAlBlocco, AFileReplacedUnderALoopWindowIsLoadedAfreshAtTheNextTick) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "loop", 1, true);
  int64_t importate = 0;
  {
    prova::Finestra finestra(c.root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    prova::VistaRegistrata& vista = finestra.vista();
    controllo.cmdAvvia_Click();
    ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    ASSERT_TRUE(engine::BloccoCosto::OccupatoFile(c.db.string()));

    const fs::path nuovo = dir_ / "loop" / "nuovo.mdb";
    ASSERT_FALSE(db::CopyFile(c.db, nuovo));
    fs::rename(nuovo, c.db);
    prova::Accanto importatore(IMPORTER_PATH,
                               {"--from", generata_.product_db.string(), "--to", c.db.string(),
                                "--calls", "300", "--every-ms", "0"},
                               dir_.path(), "importer");
    importate = prova::Cifra(importatore.Fine(false), "inserted");
    EXPECT_EQ(importate, 300);

    controllo.tmrTimer_Timer();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_EQ(vista.stato.rfind("il file del database è stato sostituito da un altro mentre era "
                                "aperto per il costo delle chiamate (" +
                                    fs::canonical(c.db).string() + ")",
                                0),
              0u)
        << vista.stato;
    EXPECT_FALSE(controllo.has_engine());
    EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
    EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), importate);

    // The fresh pass holds the new file from its load.
    std::optional<Esito> durante;
    vista.pronto = [&] { return engine::BloccoCosto::OccupatoFile(c.db.string()); };
    vista.durante = [&] { durante = Unattended(c.root, dir_ / "durante.err"); };
    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    ASSERT_TRUE(durante.has_value());
    Rifiutato(*durante, c.db);
  }
  EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
  prova::Integro(c.db);
  prova::Uguali(c.db, Riferimento(importate, "rif"), /*senza_soglie=*/true);
}

// A run made slow on one call (a trigger that works a few seconds on its
// update): a second run started meanwhile is refused; the first, killed
// there, leaves no lock, and the run after it is not refused and leaves
// the database as one run does.
TEST_F(AccantoAlBlocco, ASecondUnattendedRunIsRefusedAndAKilledOneLeavesNoLock) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "u", 1, false);
  const int64_t lento = Conta(c.db, "SELECT min(lPKId) + 10 FROM Chiamate");
  db::OpenSqliteFile(c.db.string())
      ->Execute("CREATE TRIGGER lento AFTER UPDATE ON Chiamate WHEN NEW.lPKId = " +
                std::to_string(lento) +
                " BEGIN SELECT (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                "WHERE x < 200000000) SELECT count(*) FROM n); END");

  const pid_t primo =
      StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, dir_ / "p.err");
  ASSERT_GT(primo, 0);
  while (!engine::BloccoCosto::OccupatoFile(c.db.string())) {
    ASSERT_EQ(waitpid(primo, nullptr, WNOHANG), 0) << ReadBytes(dir_ / "p.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Rifiutato(Unattended(c.root, dir_ / "s.err"), c.db);

  kill(primo, SIGKILL);
  WaitProgram(primo);
  EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
  db::OpenSqliteFile(c.db.string())->Execute("DROP TRIGGER lento");
  const Esito dopo = Unattended(c.root, dir_ / "d.err");
  EXPECT_EQ(dopo.stato, 0) << dopo.err;
  prova::Integro(c.db);
  prova::Uguali(c.db, Riferimento(0, "rif"), /*senza_soglie=*/true);
}

// A database file the lock cannot be taken on (a file system that grants
// no such lock): `callproc /U` fails with the cause naming the file, with
// the status of a failed run, not that of a database in use, and nothing
// written, in either update mode.
TEST_F(AccantoAlBlocco, AFileTheLockCannotBeTakenOnFailsTheUnattendedRunWithItsCause) {
  struct Caso {
    const char* nome;
    int tipo_aggiornamento;
  };
  const Caso casi[] = {{"batch", 1}, {"immediate", 0}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const Cartella c = NuovaCartella(generata_, generata_.product_db,
                                     dir_ / (std::string("nb_") + caso.nome),
                                     caso.tipo_aggiornamento, false);
    const fs::path prima = Istantanea(c.db, std::string("nb_prima_") + caso.nome);
    const fs::path err = dir_ / (std::string("nb_") + caso.nome + ".err");
    const int stato = WaitProgram(StartProgram(
        CALLPROC_PATH, {"/U"},
        {"NARVOS_HOME=" + c.root.string(), std::string("LD_PRELOAD=") + SENZA_BLOCCHI_PATH}, err));
    const std::string testo = ReadBytes(err);
    EXPECT_EQ(stato, static_cast<int>(ExitStatus::kEngineFailed)) << testo;
    EXPECT_NE(testo.find("Impossibile bloccare il database per il costo delle chiamate: il file "
                         "system non concede blocchi sui file (" +
                         fs::canonical(c.db).string() + ")"),
              std::string::npos)
        << testo;
    EXPECT_EQ(testo.find(kInUso), std::string::npos) << testo;
    prova::Uguali(prima, c.db, /*senza_soglie=*/false);
    EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
  }
}

// A program to its end, or killed after two minutes (a box waiting for an
// answer no one gives): -1.
int FinoAllaFine(pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  WaitProgram(pid);
  return -1;
}

// The lock is the costing engine's alone: beside a database it holds,
// diaginfo exports from it and dbupdate upgrades it (a folder of an older
// release), each ending as it does alone.
TEST_F(AccantoAlBlocco, DiaginfoAndDbupdateRunBesideAHeldDatabase) {
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 200;
  const auto model = fixtures::BuildModel(plan);
  const auto folder = fixtures::BuildProgramFolder(dir_ / "vecchia", model);
  fixtures::AddOlderRelease(folder, model);
  std::string rifiuto;
  auto blocco = engine::BloccoCosto::SuFile(folder.product_db.string(), rifiuto);
  ASSERT_NE(blocco, nullptr) << rifiuto;

  const fs::path out = dir_ / "siti.csv";
  const int diaginfo = FinoAllaFine(StartProgram(
      DIAGINFO_PATH, {"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + out.string()},
      {"NARVOS_HOME=" + folder.root.string()}, dir_ / "diaginfo.err"));
  EXPECT_EQ(diaginfo, 0) << ReadBytes(dir_ / "diaginfo.err");
  EXPECT_FALSE(ReadBytes(out).empty());

  const int dbupdate = FinoAllaFine(StartProgram(
      DBUPDATE_PATH, {}, {"NARVOS_HOME=" + folder.root.string(), "QT_QPA_PLATFORM=offscreen"},
      dir_ / "dbupdate.err"));
  EXPECT_EQ(dbupdate, 0) << ReadBytes(dir_ / "dbupdate.err");
  EXPECT_TRUE(engine::BloccoCosto::OccupatoFile(folder.product_db.string()));
}

}  // namespace
}  // namespace narvos::procfront

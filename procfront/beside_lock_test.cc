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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/callengine.h"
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
using prova::Esito;
using prova::Lento;
using prova::NuovaCartella;
using prova::Unattended;
using narvos::testing::ReadBytes;
using narvos::testing::StartProgram;
using narvos::testing::TempDir;
using narvos::testing::WaitProgram;

constexpr const char* kInUso = "database già in uso per il costo delle chiamate (";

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

// The window keeps its own read-only connection open for its life, on the
// file it opened. Between two passes the import program adds calls to the
// database, which stay in its log (no program empties the log into a file
// that another still reads), and a copy is then renamed over the database
// (a restore): the log at the path holds the old file's pages. The window's
// next pass costs the restored file as one pass costs the copy, the file
// whole, and the old file's log is kept aside, named in one line: put back
// beside the old file, it holds the calls the import program added there.
// In a loop window after a pass (the next tick finds the file replaced, the
// one after it loads afresh), in a loop window before its first pass (the
// log only read by the window so far), and at the second Avvia of a window
// without loop.
TEST_F(AccantoAlBlocco, AFileRestoredBetweenTwoPassesIsCostedAsTheCopyAndTheOldLogIsKeptAside) {
  struct Caso {
    const char* nome;
    bool loop;
    bool un_passaggio_prima;
  };
  const Caso casi[] = {
      {"loop", true, true}, {"loop_before_a_pass", true, false}, {"no_loop", false, true}};
  const fs::path riferimento = Riferimento(0, "rif");
  std::vector<std::string> avvisi;
  db::SetNoticeSink([&](const std::string& riga) { avvisi.push_back(riga); });
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    avvisi.clear();
    const std::string nome = caso.nome;
    const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / nome, 1, caso.loop);
    const fs::path copia = Istantanea(c.db, "copia_" + nome);
    const fs::path vecchio = dir_ / ("vecchio_" + nome + ".mdb");
    {
      prova::Finestra finestra(c.root);
      ASSERT_TRUE(finestra.Pronta());
      RunController& controllo = finestra.controllo();
      prova::VistaRegistrata& vista = finestra.vista();
      if (caso.un_passaggio_prima) {
        controllo.cmdAvvia_Click();
        ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
      }
      prova::Accanto importatore(IMPORTER_PATH,
                                 {"--from", generata_.product_db.string(), "--to", c.db.string(),
                                  "--calls", "40", "--every-ms", "0"},
                                 dir_.path(), "importer_" + nome);
      ASSERT_EQ(prova::Cifra(importatore.Fine(false), "inserted"), 40);
      ASSERT_GT(fs::file_size(c.db.string() + "-wal"), 32u);
      // Nothing of this process opens the path from here to the pass.
      fs::create_hard_link(c.db, vecchio);
      ASSERT_FALSE(db::CopyFile(copia, c.root / "t.mdb"));
      fs::rename(c.root / "t.mdb", c.db);

      if (caso.loop && caso.un_passaggio_prima) {
        controllo.tmrTimer_Timer();
        EXPECT_EQ(controllo.last_status(), ExitStatus::kEngineFailed) << finestra.Messaggi();
        EXPECT_EQ(vista.stato.rfind("il file del database è stato sostituito", 0), 0u)
            << vista.stato;
        controllo.tmrTimer_Timer();
      } else {
        controllo.cmdAvvia_Click();
      }
      EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
      EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    }
    prova::Integro(c.db);
    prova::Uguali(c.db, riferimento, /*senza_soglie=*/caso.loop);

    const std::vector<fs::path> spostati = prova::Spostati(c.db);
    ASSERT_EQ(spostati.size(), 1u);
    ASSERT_EQ(avvisi.size(), 1u);
    EXPECT_NE(
        avvisi[0].find(fs::canonical(c.db).string() + ": spostato in " + spostati[0].string()),
        std::string::npos)
        << avvisi[0];
    fs::rename(spostati[0], vecchio.string() + "-wal");
    EXPECT_EQ(Conta(vecchio, "SELECT count(*) FROM Chiamate") -
                  Conta(copia, "SELECT count(*) FROM Chiamate"),
              40);
    EXPECT_EQ(db::OpenSqliteFile(vecchio.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
              "ok");
  }
  db::SetNoticeSink(nullptr);
}

// The calls an unattended run's closing lines say it saved (-1: none said).
int64_t SalvateDette(const std::string& err) {
  for (const char* dopo : {"Elaborazione interrotta da un errore dopo ",
                           "Elaborazione interrotta dopo "}) {
    const size_t at = err.rfind(dopo);
    if (at != std::string::npos) return std::atoll(err.c_str() + at + std::strlen(dopo));
  }
  return -1;
}

// A restore as an administrator makes it while an unattended run writes the
// database, in batch and in immediate update mode: a backup copied beside
// the database and renamed over it, while the run is inside a slow call.
// An unattended run started then is refused with status 5, the path named,
// before it opens anything; the first stops before its next write with
// status 2 and the cause, naming the calls it saved, which are in the file
// it had open (kept here under another name) and whole. The restored file
// is whole and holds what was restored, and a later run costs it as one
// run does.
TEST_F(AccantoAlBlocco, ARestoreByRenameUnderAnUnattendedRunStopsItBeforeItsNextWrite) {
  for (const int tipo : {1, 0}) {
    const std::string nome = tipo == 1 ? "batch" : "immediate";
    SCOPED_TRACE(nome);
    const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / ("rip_" + nome), tipo,
                                     false);
    const fs::path copia = Istantanea(c.db, "copia_" + nome);
    // Two slow calls: the first ends a chunk, which commits; the restore
    // comes while the run is inside the second.
    {
      auto conn = db::OpenSqliteFile(c.db.string());
      conn->Execute(Lento("lento1", Conta(c.db, "SELECT min(lPKId) + 500 FROM Chiamate"), 5));
      conn->Execute(Lento("lento2", Conta(c.db, "SELECT min(lPKId) + 1500 FROM Chiamate"), 20));
    }
    const fs::path vero = fs::canonical(c.db);
    const fs::path vecchio = dir_ / ("vecchio_" + nome + ".mdb");

    const fs::path err = dir_ / ("rip_" + nome + ".err");
    const pid_t primo =
        StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, err);
    ASSERT_GT(primo, 0);
    const prova::Custode custode(primo);
    auto vivo = [&] { return prova::Vivo(primo); };
    ASSERT_TRUE(narvos::testing::WaitUntil(
        [&] {
          return !vivo() ||
                 Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL") > 0;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(prova::ScritturaTenutaPer(c.db, std::chrono::seconds(1), vivo)) << ReadBytes(err);
    fs::create_hard_link(c.db, vecchio);
    ASSERT_FALSE(db::CopyFile(copia, c.root / "t.mdb"));
    fs::rename(c.root / "t.mdb", c.db);

    const Esito secondo = Unattended(c.root, dir_ / ("rip_secondo_" + nome + ".err"));
    EXPECT_EQ(secondo.stato, static_cast<int>(ExitStatus::kDatabaseInUse)) << secondo.err;
    EXPECT_NE(secondo.err.find(std::string(kInUso) + vero.string() + ")"), std::string::npos)
        << secondo.err;

    const int stato = WaitProgram(primo);
    const std::string testo = ReadBytes(err);
    EXPECT_EQ(stato, static_cast<int>(ExitStatus::kEngineFailed)) << testo;
    const int64_t salvate = SalvateDette(testo);
    EXPECT_GT(salvate, 0) << testo;
    EXPECT_NE(testo.find("il file del database è stato sostituito da un altro mentre era aperto "
                         "per il costo delle chiamate (" +
                         vero.string() + "): " + std::to_string(salvate) +
                         " chiamate salvate finora sono nel file sostituito"),
              std::string::npos)
        << testo;

    EXPECT_EQ(db::OpenSqliteFile(c.db.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
              "ok");
    prova::Uguali(copia, c.db, /*senza_soglie=*/false);
    EXPECT_EQ(db::OpenSqliteFile(vecchio.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
              "ok");
    EXPECT_EQ(Conta(vecchio, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL"), salvate);

    Callproc(c, dir_ / ("rip_dopo_" + nome + ".err"));
    prova::Integro(c.db);
    prova::Uguali(c.db, Riferimento(0, "rif_" + nome), /*senza_soglie=*/true);
  }
}

// A restore made while a loop window makes a pass: a backup renamed over
// the database once the pass has committed some calls. An unattended run
// started then is refused with status 5; the pass stops before its next
// write, with the cause in a box (calls were written) and the engine let
// go, and the file is left as restored. The next tick loads it afresh and
// costs it, with the totals one pass gives.
TEST_F(AccantoAlBlocco, ARestoreByRenameDuringALoopWindowsPassStopsItAndTheNextTickLoadsAfresh) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "rip_loop", 1, true);
  const fs::path copia = Istantanea(c.db, "copia_loop");
  db::OpenSqliteFile(c.db.string())
      ->Execute(Lento("lento", Conta(c.db, "SELECT min(lPKId) + 1500 FROM Chiamate"), 15));
  const fs::path vero = fs::canonical(c.db);
  std::optional<Esito> durante;
  {
    prova::Finestra finestra(c.root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    prova::VistaRegistrata& vista = finestra.vista();
    vista.pronto = [&] {
      return Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL") > 0;
    };
    vista.durante = [&] {
      ASSERT_FALSE(db::CopyFile(copia, c.root / "t.mdb"));
      fs::rename(c.root / "t.mdb", c.db);
      durante = Unattended(c.root, dir_ / "rip_loop_durante.err");
    };
    controllo.cmdAvvia_Click();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kEngineFailed) << finestra.Messaggi();
    ASSERT_EQ(vista.boxes.size(), 1u) << finestra.Messaggi();
    EXPECT_NE(vista.boxes[0].find("il file del database è stato sostituito da un altro mentre era "
                                  "aperto per il costo delle chiamate (" +
                                  vero.string() + ")"),
              std::string::npos)
        << vista.boxes[0];
    EXPECT_FALSE(controllo.has_engine());
    EXPECT_FALSE(engine::BloccoCosto::OccupatoFile(c.db.string()));
    ASSERT_TRUE(durante.has_value());
    EXPECT_EQ(durante->stato, static_cast<int>(ExitStatus::kDatabaseInUse)) << durante->err;
    prova::Uguali(copia, c.db, /*senza_soglie=*/false);

    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_EQ(vista.boxes.size(), 1u) << finestra.Messaggi();
  }
  prova::Integro(c.db);
  prova::Uguali(c.db, Riferimento(0, "rif_loop"), /*senza_soglie=*/true);
}

// Another program holds the file's write lock (a connection in BEGIN
// IMMEDIATE) when an unattended run wants it: for its first chunk (the lock
// held before the run starts), for a chunk after a commit (taken as the run
// lets it go after a long stretch), and for its end-of-run saves (taken as
// the last chunk commits). SIGTERM then ends the run within seconds with
// status 4, the closing lines naming the calls the database holds costed
// and no row unsaved; once the lock is let go, a resume leaves the tables
// as one run does. The long stretch is a write of the run held at a gate
// (cancello.cc) while the other program starts and asks for the lock;
// SQLite keeps no queue for it, so the run, once it has let the lock go,
// waits until the other program has it, however long that takes on a
// loaded machine. The query time-out is five minutes: no wait of the run
// for the lock ends by itself before the stop.
TEST_F(AccantoAlBlocco, AStopWhileAnotherProgramHoldsTheWriteLockIsHeardWithinSeconds) {
  const fs::path registro = dir_ / "registro.txt";
  narvos::testing::WriteBytes(
      registro, "[software\\Ombrik\\Narvo's 2000\\Processor]\r\nQueryTimeout=sz:300\r\n");
  narvos::testing::ScopedEnv proprio("NARVOS_REGISTRY", registro.string());
  enum class Quando { kPrimaDellaCorsa, kDopoUnCommit, kSalvataggiFinali };
  struct Caso {
    const char* nome;
    Quando quando;
    int tipo;
  };
  const Caso casi[] = {{"first_chunk_batch", Quando::kPrimaDellaCorsa, 1},
                       {"after_a_commit_immediate", Quando::kDopoUnCommit, 0},
                       {"end_of_run_saves", Quando::kSalvataggiFinali, 1}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string nome = std::string("attesa_") + caso.nome;
    const Cartella c =
        NuovaCartella(generata_, generata_.product_db, dir_ / nome, caso.tipo, false);
    {
      auto conn = db::OpenSqliteFile(c.db.string());
      if (caso.quando == Quando::kDopoUnCommit) {
        // At the gate in a chunk, at one call's update.
        conn->Execute("CREATE TRIGGER lento AFTER UPDATE ON Chiamate WHEN NEW.lPKId = " +
                      std::to_string(Conta(c.db, "SELECT min(lPKId) + 1500 FROM Chiamate")) +
                      " BEGIN SELECT cancello(); END");
      } else if (caso.quando == Quando::kSalvataggiFinali) {
        // At the gate in the last chunk's commit: its first write of an
        // extension once every call is costed.
        conn->Execute("CREATE TABLE Rallenta (lento LONG)");
        conn->Execute("INSERT INTO Rallenta (lento) VALUES (1)");
        conn->Execute(
            "CREATE TRIGGER lento AFTER UPDATE ON Derivati WHEN (SELECT lento FROM Rallenta) = 1 "
            "AND NOT EXISTS (SELECT 1 FROM Chiamate WHERE sGiorno_c IS NULL) BEGIN "
            "UPDATE Rallenta SET lento = 0; SELECT cancello(); END");
      }
    }
    // The two gates (cancello.cc): in the run's write, and after it has
    // let the lock go.
    const std::string cancello = (dir_ / (nome + ".cancello")).string();
    narvos::testing::WriteBytes(cancello, "");
    narvos::testing::WriteBytes(cancello + ".turno", "");
    std::optional<prova::Accanto> tiene;
    auto prendi = [&] {
      tiene.emplace(HOLDER_PATH, std::vector<std::string>{"--file", c.db.string()}, dir_.path(),
                    nome + "_holder");
    };
    if (caso.quando == Quando::kPrimaDellaCorsa) {
      prendi();
      ASSERT_TRUE(tiene->Scritto("held"));
    }
    const fs::path err = dir_ / (nome + ".err");
    const pid_t pid = StartProgram(
        CALLPROC_PATH, {"/U"},
        {"NARVOS_HOME=" + c.root.string(), std::string("LD_PRELOAD=") + CANCELLO_PATH,
         "NARVOS_CANCELLO=" + cancello},
        err);
    ASSERT_GT(pid, 0);
    const prova::Custode custode(pid);
    auto vivo = [&] { return prova::Vivo(pid); };
    if (caso.quando != Quando::kPrimaDellaCorsa) {
      // The run at the gate inside its write, holding the lock: the holder
      // asks for it, and the gate opens once the run has held the lock
      // longer than it does at a stretch, so that its transaction commits
      // as soon as the write is done.
      ASSERT_TRUE(prova::FinoA(pid, [&] { return fs::exists(cancello + ".raggiunto"); }))
          << ReadBytes(err);
      ASSERT_TRUE(prova::ScritturaTenuta(c.db));
      prendi();
      std::this_thread::sleep_for(2 * engine::EngineOptions{}.lock_run_max);
      fs::remove(cancello);
      // The run's transaction ends and lets the lock go, and the holder has
      // it while the run waits at the second gate; then the run goes on.
      ASSERT_TRUE(prova::FinoA(pid, [&] { return fs::exists(cancello + ".rilasciato"); }))
          << ReadBytes(err);
      ASSERT_TRUE(tiene->ScrittoPrimaDellaFine("held")) << ReadBytes(err);
      fs::remove(cancello + ".turno");
    } else {
      ASSERT_TRUE(prova::FinoA(pid, [&] { return engine::BloccoCosto::OccupatoFile(c.db.string()); }))
          << ReadBytes(err);
    }
    // The run waits for the lock meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(vivo()) << ReadBytes(err);
    std::chrono::steady_clock::duration durata{};
    const std::optional<int> stato =
        prova::SegnalaEAttendi(pid, SIGTERM, std::chrono::seconds(60), &durata);
    ASSERT_TRUE(stato.has_value()) << ReadBytes(err);
    EXPECT_LT(durata, std::chrono::seconds(5));
    const std::string testo = ReadBytes(err);
    EXPECT_EQ(*stato, static_cast<int>(ExitStatus::kStopped)) << testo;
    tiene->Fine(true);
    const int64_t costate =
        Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
    EXPECT_NE(testo.find("Narvo's Processor: Elaborazione interrotta dopo " +
                         std::to_string(costate) + " chiamate processate\n"),
              std::string::npos)
        << testo;
    EXPECT_EQ(testo.find("non salvat"), std::string::npos) << testo;
    if (caso.quando == Quando::kPrimaDellaCorsa) {
      EXPECT_EQ(costate, 0);
    } else if (caso.quando == Quando::kDopoUnCommit) {
      EXPECT_GT(costate, 0);
    }

    {
      auto conn = db::OpenSqliteFile(c.db.string());
      conn->Execute("DROP TRIGGER IF EXISTS lento");
      conn->Execute("DROP TABLE IF EXISTS Rallenta");
    }
    Callproc(c, dir_ / (nome + "_ripresa.err"));
    prova::Integro(c.db);
    prova::Uguali(c.db, Riferimento(0, "rif_" + nome), /*senza_soglie=*/true);
  }
}

// Another program that keeps readers out of the database (a `sqlite3` in
// exclusive locking mode inside BEGIN EXCLUSIVE) at the start of `/U`: the
// run is refused as one beside a costing run is, with status 5 and the lock
// said first, never the settings; nothing is written, and once the other
// program has let go the next run costs every call.
TEST_F(AccantoAlBlocco, ADatabaseAnotherProgramKeepsLockedAtTheStartRefusesTheRunWithTheLock) {
  const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / "chiuso", 1, false);
  prova::Accanto tiene(HOLDER_PATH, {"--file", c.db.string(), "--lock", "exclusive"}, dir_.path(),
                       "chiuso_holder");
  ASSERT_TRUE(tiene.Scritto("held"));
  const Esito e = Unattended(c.root, dir_ / "chiuso.err");
  EXPECT_EQ(e.stato, static_cast<int>(ExitStatus::kDatabaseInUse)) << e.err;
  EXPECT_NE(e.err.find("\nNarvo's Processor: Impossibile aprire il database per l'importazione: "
                       "un altro programma lo tiene bloccato. Nessuna chiamata \xC3\xA8 stata "
                       "elaborata; riprovare pi\xC3\xB9 tardi.\ndatabase bloccato da un altro "
                       "programma (" +
                       c.db.string() + ") \xE2\x80\x94 testo originale: database is locked\n"),
            std::string::npos)
      << e.err;
  EXPECT_EQ(e.err.find("Controllare che il valore"), std::string::npos) << e.err;
  tiene.Fine(true);
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL"), 0);
  Callproc(c, dir_ / "chiuso_dopo.err");
  EXPECT_EQ(Conta(c.db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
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

// A database restored by renaming a copy over it while `callproc /U` costs
// it, the run killed (kill -9) before it notices: the log at the path is the
// old file's. Every program of the system that opens a product database
// opens the path afterwards, and none lets SQLite replay that log onto the
// restored file: the file is whole and holds what the copy holds (or what
// the program itself makes of it), the log is moved aside under a name that
// says what it is, the program says so in one line, and the log put back
// beside the old file holds what the dead run costed there.
//
// The run is killed at three moments, driven by what it prints and what the
// file holds: early in its load (after an earlier run was killed with calls
// committed, so that the log holds pages), in the middle of a chunk, and
// right after a commit.
//
// And a second run is refused with status 5 when the lock file beside the
// database was removed or put back while the first run holds the path.
//
// The generated folder holds NARVOS_RESTORED_LOG_CALLS calls (3 000 unless
// set).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "engine/costing/blocco_costo.h"
#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/test_support.h"
#include "procfront/run_controller.h"
#include "procfront/testing/accanto.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::StartProgram;
using narvos::testing::TempDir;
using narvos::testing::WaitProgram;
using narvos::testing::WaitUntil;
using prova::Cartella;
using prova::Conta;
using prova::Esito;
using prova::Lento;
using prova::NuovaCartella;
using prova::Spostati;
using prova::Unattended;

constexpr const char* kSpostato =
    "Registro delle modifiche di un file sostituito trovato accanto al database ";

// When the run is killed.
enum class Momento { kInizioCaricamento, kAMetaBlocco, kDopoUnCommit };

struct CasoMomento {
  const char* nome;
  Momento momento;
  int tipo;  // TipoAggiornamento
};
constexpr CasoMomento kMomenti[] = {
    {"early_load", Momento::kInizioCaricamento, 1},
    {"mid_chunk", Momento::kAMetaBlocco, 1},
    {"after_a_commit", Momento::kDopoUnCommit, 0},
};

// Whether the process `pid` holds a lock on the file `file` (as SQLite's
// connections hold one on the index of a database they have open).
bool TieneUnBlocco(pid_t pid, const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  char chiave[64];
  std::snprintf(chiave, sizeof chiave, " %d %02x:%02x:%llu ", static_cast<int>(pid),
                major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string riga; std::getline(locks, riga);) {
    if (riga.find(chiave) != std::string::npos) return true;
  }
  return false;
}

class RegistroDelFileSostituito : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan;
    plan.calls = prova::ChiamateGenerate("NARVOS_RESTORED_LOG_CALLS", 3000);
    generata_ = fixtures::BuildProgramFolder(dir_ / "generata", plan);
  }

  // A restore under a killed run, ready for a program to open the path.
  struct Scena {
    Cartella c;
    fs::path copia;    // what was restored
    fs::path vecchio;  // the file the run had open, kept under another name
    int tipo = 1;
  };

  // The folder `nome` over a copy of the generated database; the run costs
  // it in update mode `tipo` and is killed at `momento`, the copy renamed
  // over the database just before.
  Scena Prepara(const std::string& nome, Momento momento, int tipo) {
    Scena s;
    s.tipo = tipo;
    s.c = NuovaCartella(generata_, generata_.product_db, dir_ / nome, tipo, false);
    s.copia = dir_ / (nome + "_copia.mdb");
    EXPECT_FALSE(db::CopyFile(s.c.db, s.copia));
    s.vecchio = dir_ / (nome + "_vecchio.mdb");
    const int64_t primo = Conta(s.c.db, "SELECT min(lPKId) FROM Chiamate");
    {
      // Slow calls hold the run where the moment wants it: the chunk that
      // ends after a slow call commits (it held the lock long enough).
      auto conn = db::OpenSqliteFile(s.c.db.string());
      conn->Execute(Lento("lento1", primo + 500, momento == Momento::kAMetaBlocco ? 5 : 15));
      conn->Execute(Lento("lento2", primo + (momento == Momento::kDopoUnCommit ? 501 : 1500), 30));
    }
    if (momento == Momento::kInizioCaricamento) {
      // An earlier run killed with calls committed and no restore: the log
      // holds pages when the next run loads.
      const pid_t prima = StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + s.c.root.string()},
                                       dir_ / (nome + "_prima.err"));
      const prova::Custode custode(prima);
      EXPECT_TRUE(InUnaLentaDopoUnCommit(s.c.db, prima)) << ReadBytes(dir_ / (nome + "_prima.err"));
      kill(prima, SIGKILL);
      WaitProgram(prima);
    }
    // The copy waits beside the database, to be renamed over it at once.
    const fs::path pronta = s.c.root / "ripristino.mdb";
    EXPECT_FALSE(db::CopyFile(s.copia, pronta));

    const fs::path err = dir_ / (nome + ".err");
    const pid_t run =
        StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + s.c.root.string()}, err);
    const prova::Custode custode(run);
    if (momento == Momento::kInizioCaricamento) {
      EXPECT_TRUE(WaitUntil(
          [&] { return ReadBytes(err).find("Caricamento dati...\n") != std::string::npos; },
          std::chrono::seconds(60)))
          << ReadBytes(err);
    } else {
      EXPECT_TRUE(InUnaLentaDopoUnCommit(s.c.db, run)) << ReadBytes(err);
    }
    fs::create_hard_link(s.c.db, s.vecchio);
    fs::rename(pronta, s.c.db);
    kill(run, SIGKILL);
    WaitProgram(run);
    // The old file's log, with pages, stands at the path.
    EXPECT_GT(fs::file_size(s.c.db.string() + "-wal"), 32u);
    return s;
  }

  // Whether the run `pid` on `db` has committed calls and is inside a slow
  // call (it has held the write lock for a second).
  static bool InUnaLentaDopoUnCommit(const fs::path& db, pid_t pid) {
    auto vivo = [&] { return prova::Vivo(pid); };
    return WaitUntil(
               [&] {
                 return !vivo() ||
                        Conta(db, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL") > 0;
               },
               std::chrono::seconds(60)) &&
           vivo() && prova::ScritturaTenutaPer(db, std::chrono::seconds(1), vivo);
  }

  // After a program opened the path: one log moved aside, named in the
  // program's one line (`uscita`, what it wrote), and that log, put back
  // beside the old file, holds calls the dead run costed there.
  void LogMessoDaParte(const Scena& s, const std::string& uscita) {
    const std::vector<fs::path> spostati = Spostati(s.c.db);
    ASSERT_EQ(spostati.size(), 1u);
    const std::string vero = fs::canonical(s.c.db).string();
    EXPECT_NE(uscita.find(kSpostato + vero + ": spostato in " + spostati[0].string() +
                          " senza applicarlo al file attuale"),
              std::string::npos)
        << uscita;
    const int64_t nel_vecchio =
        Conta(s.vecchio, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
    fs::rename(spostati[0], s.vecchio.string() + "-wal");
    auto vecchio = db::OpenSqliteFile(s.vecchio.string());
    EXPECT_EQ(vecchio->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
    const int64_t con_il_log =
        vecchio->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt();
    EXPECT_GT(con_il_log, 0);
    EXPECT_GE(con_il_log, nel_vecchio);
  }

  static void Integro(const fs::path& db) {
    EXPECT_EQ(db::OpenSqliteFile(db.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
              "ok");
  }

  // A fresh folder over `copia` with `programma` applied to it (see each
  // test), kept by `chiave`: what the program makes of the restored file.
  const fs::path& Riferimento(const std::string& chiave, int tipo, const fs::path& copia,
                              const std::function<void(const Cartella&)>& programma) {
    auto it = riferimenti_.find(chiave);
    if (it != riferimenti_.end()) return it->second;
    const Cartella r = NuovaCartella(generata_, copia, dir_ / ("rif_" + chiave), tipo, false);
    programma(r);
    return riferimenti_.emplace(chiave, r.db).first->second;
  }

  TempDir dir_;
  fixtures::ProgramFolder generata_;
  std::map<std::string, fs::path> riferimenti_;
};

// `callproc /U` costs the restored file as one run costs the copy.
TEST_F(RegistroDelFileSostituito, CallprocCostsTheRestoredFileAsOneRunAndKeepsTheOldLogAside) {
  for (const CasoMomento& m : kMomenti) {
    SCOPED_TRACE(m.nome);
    const Scena s = Prepara(std::string("callproc_") + m.nome, m.momento, m.tipo);
    const Esito e = Unattended(s.c.root, dir_ / (std::string("callproc_") + m.nome + "_dopo.err"));
    EXPECT_EQ(e.stato, 0) << e.err;
    Integro(s.c.db);
    prova::Uguali(s.c.db,
                  Riferimento("callproc" + std::to_string(m.tipo), m.tipo, s.copia,
                              [&](const Cartella& r) { prova::Callproc(r, dir_ / "rif.err"); }),
                  /*senza_soglie=*/false);
    LogMessoDaParte(s, e.err);
  }
}

// `diaginfo` exports from the restored file, which stays as restored.
TEST_F(RegistroDelFileSostituito, DiaginfoReadsTheRestoredFileAndKeepsTheOldLogAside) {
  for (const CasoMomento& m : kMomenti) {
    SCOPED_TRACE(m.nome);
    const std::string nome = std::string("diaginfo_") + m.nome;
    const Scena s = Prepara(nome, m.momento, m.tipo);
    const fs::path out = dir_ / (nome + ".csv");
    const int stato = WaitProgram(StartProgram(
        DIAGINFO_PATH, {"/OPERATION=EXPORTCSV", "/TABLE=Chiamate", "/FILEOUT=" + out.string()},
        {"NARVOS_HOME=" + s.c.root.string()}, dir_ / (nome + ".err")));
    const std::string err = ReadBytes(dir_ / (nome + ".err"));
    EXPECT_EQ(stato, 0) << err;
    EXPECT_FALSE(ReadBytes(out).empty());
    Integro(s.c.db);
    prova::Uguali(s.copia, s.c.db, /*senza_soglie=*/false);
    LogMessoDaParte(s, err);
  }
}

// `dbupdate` upgrades the restored file as it upgrades the copy.
TEST_F(RegistroDelFileSostituito, DbupdateUpgradesTheRestoredFileAndKeepsTheOldLogAside) {
  auto dbupdate = [&](const fs::path& root, const std::string& nome) {
    // A server of its own database (not a client workstation's).
    EXPECT_TRUE(ini::IniFile(root / "Narvos2000.ini").Write("Configurazione", "Client", "NO"));
    const int stato = WaitProgram(StartProgram(
        DBUPDATE_PATH, {}, {"NARVOS_HOME=" + root.string(), "QT_QPA_PLATFORM=offscreen"},
        dir_ / (nome + ".err")));
    EXPECT_EQ(stato, 0) << ReadBytes(dir_ / (nome + ".err"));
    EXPECT_NE(ReadBytes(root / "dbupdateLog.txt").find(" DB Narvos2000 (Access)....AGGIORNATO\r\n"),
              std::string::npos)
        << ReadBytes(root / "dbupdateLog.txt");
    return ReadBytes(dir_ / (nome + ".err"));
  };
  for (const CasoMomento& m : kMomenti) {
    SCOPED_TRACE(m.nome);
    const std::string nome = std::string("dbupdate_") + m.nome;
    const Scena s = Prepara(nome, m.momento, m.tipo);
    const std::string err = dbupdate(s.c.root, nome);
    // Named in the run's log too.
    EXPECT_NE(ReadBytes(s.c.root / "dbupdateLog.txt").find(kSpostato), std::string::npos);
    Integro(s.c.db);
    prova::Uguali(s.c.db,
                  Riferimento("dbupdate", 1, s.copia,
                              [&](const Cartella& r) { dbupdate(r.root, "rif_dbupdate"); }),
                  /*senza_soglie=*/false);
    LogMessoDaParte(s, err);
  }
}

// `wizardcfg` opens the restored file at its start (and holds it while its
// window is up); closed then, it has changed nothing.
TEST_F(RegistroDelFileSostituito, WizardcfgOpensTheRestoredFileAndKeepsTheOldLogAside) {
  for (const CasoMomento& m : kMomenti) {
    SCOPED_TRACE(m.nome);
    const std::string nome = std::string("wizardcfg_") + m.nome;
    const Scena s = Prepara(nome, m.momento, m.tipo);
    const fs::path err = dir_ / (nome + ".err");
    const pid_t pid = StartProgram(
        WIZARDCFG_PATH, {}, {"NARVOS_HOME=" + s.c.root.string(), "QT_QPA_PLATFORM=offscreen"}, err);
    {
      const prova::Custode custode(pid);
      EXPECT_TRUE(WaitUntil(
          [&] { return !prova::Vivo(pid) || TieneUnBlocco(pid, s.c.db.string() + "-shm"); },
          std::chrono::seconds(60)));
      ASSERT_TRUE(prova::Vivo(pid)) << ReadBytes(err);
      kill(pid, SIGTERM);
      WaitProgram(pid);
    }
    Integro(s.c.db);
    prova::Uguali(s.copia, s.c.db, /*senza_soglie=*/false);
    LogMessoDaParte(s, ReadBytes(err));
  }
}

// sqlsetup's copy of the file onto the server reads the restored file: the
// server database holds its calls, none costed, and the file stays as
// restored.
TEST_F(RegistroDelFileSostituito, SqlsetupCopiesTheRestoredFileAndKeepsTheOldLogAside) {
  const char* server = std::getenv("NARVOS_PG_CONN");
  if (server == nullptr || *server == '\0' || std::getenv("PGHOST") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  std::mutex m_righe;
  std::string righe;
  db::SetNoticeSink([&](const std::string& riga) {
    std::lock_guard<std::mutex> g(m_righe);
    righe += riga + "\n";
  });
  for (const CasoMomento& m : kMomenti) {
    SCOPED_TRACE(m.nome);
    const Scena s = Prepara(std::string("sqlsetup_") + m.nome, m.momento, m.tipo);
    righe.clear();
    {
      sqlsetup::DatabaseServerTemporaneo d(server, "narvos_registro", s.c.db, schema::ProductSql());
      auto conn = db::Open(d.TestoConnessione());
      EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM chiamate")->AsInt(),
                Conta(s.copia, "SELECT count(*) FROM Chiamate"));
      EXPECT_EQ(
          conn->QueryScalar("SELECT count(*) FROM chiamate WHERE sgiorno_c IS NOT NULL")->AsInt(),
          0);
    }
    Integro(s.c.db);
    prova::Uguali(s.copia, s.c.db, /*senza_soglie=*/false);
    LogMessoDaParte(s, righe);
  }
  db::SetNoticeSink(nullptr);
}

// The lock file beside the database removed, or another put in its place,
// while a run holds the path, and another file renamed over the database:
// a second run is refused with status 5, nothing written, since the first
// still uses the path's log. Once the first is gone (killed), the next run
// costs the restored file as one run does, its old log moved aside.
TEST_F(RegistroDelFileSostituito, ASecondRunIsRefusedWhenTheLockFileWentWhileTheFirstHoldsThePath) {
  struct Caso {
    const char* nome;
    bool rimpiazzato;  // another lock file put in its place
  };
  const Caso casi[] = {{"removed", false}, {"put_back", true}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string nome = std::string("secondo_") + caso.nome;
    const Cartella c = NuovaCartella(generata_, generata_.product_db, dir_ / nome, 1, false);
    const fs::path copia = dir_ / (nome + "_copia.mdb");
    ASSERT_FALSE(db::CopyFile(c.db, copia));
    {
      // The first run commits, then works on a slow call for a while.
      const int64_t primo_pk = Conta(c.db, "SELECT min(lPKId) FROM Chiamate");
      auto conn = db::OpenSqliteFile(c.db.string());
      conn->Execute(Lento("lento1", primo_pk + 500, 15));
      conn->Execute(Lento("lento2", primo_pk + 1500, 40));
    }
    const fs::path pronta = c.root / "ripristino.mdb";
    ASSERT_FALSE(db::CopyFile(copia, pronta));

    const fs::path err = dir_ / (nome + "_primo.err");
    const pid_t primo =
        StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, err);
    const prova::Custode custode(primo);
    auto vivo = [&] { return prova::Vivo(primo); };
    ASSERT_TRUE(InUnaLentaDopoUnCommit(c.db, primo)) << ReadBytes(err);
    const fs::path lock_file = c.root / ".Narvos2000.mdb.narvos-lock";
    ASSERT_TRUE(fs::exists(lock_file));
    if (caso.rimpiazzato) {
      narvos::testing::WriteBytes(c.root / "altro-lock", "");
      fs::rename(c.root / "altro-lock", lock_file);
    } else {
      fs::remove(lock_file);
    }
    const std::string vero = fs::canonical(c.db).string();
    fs::rename(pronta, c.db);

    const Esito secondo = Unattended(c.root, dir_ / (nome + "_secondo.err"));
    EXPECT_EQ(secondo.stato, static_cast<int>(ExitStatus::kDatabaseInUse)) << secondo.err;
    EXPECT_NE(secondo.err.find("database già in uso per il costo delle chiamate (" + vero +
                               "): un altro programma usa ancora, per il file che stava prima"),
              std::string::npos)
        << secondo.err;
    EXPECT_TRUE(vivo()) << ReadBytes(err);

    kill(primo, SIGKILL);
    WaitProgram(primo);
    const Esito dopo = Unattended(c.root, dir_ / (nome + "_dopo.err"));
    EXPECT_EQ(dopo.stato, 0) << dopo.err;
    EXPECT_NE(dopo.err.find(kSpostato + vero), std::string::npos) << dopo.err;
    EXPECT_EQ(Spostati(c.db).size(), 1u);
    Integro(c.db);
    prova::Uguali(c.db,
                  Riferimento("callproc1", 1, copia,
                              [&](const Cartella& r) { prova::Callproc(r, dir_ / "rif.err"); }),
                  /*senza_soglie=*/false);
  }
}

}  // namespace
}  // namespace narvos::procfront

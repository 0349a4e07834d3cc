// callproc on the server form, over throw-away databases of the test
// server (scripts/pg-env) loaded from a generated folder's product
// database, each reached through a data source of the test's own.
//
// A run whose own connection the server ends part way (its session, or
// every session of the database) ends with status 2, the cause and its
// closing lines, never with a crash; the calls it had committed stay, and a
// resume of the calls not yet costed leaves the tables as one pass does. A
// loop window whose lock's session ends between its passes says so on its
// status line at the next tick, with no box to wait on, and the tick after
// it loads afresh and costs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront/run_controller.h"
#include "procfront/testing/finestra.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

constexpr const char* kInterrotta = "Narvo's Processor: Elaborazione interrotta da un errore dopo ";

class SulServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("NARVOS_PG_CONN");
    if (server == nullptr || *server == '\0' || std::getenv("PGHOST") == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
      GTEST_SKIP() << "no test server (scripts/pg-env)";
    }
    server_ = server;
    for (const auto& [chiave, valore] : db::ParseConnectionText(server_)) {
      if (EqualsNoCase(chiave, "UID")) login_ = valore;
      if (EqualsNoCase(chiave, "PWD")) password_ = valore;
    }
    // The data sources of the test's own, for this process and the
    // programs it starts.
    odbc_ = dir_ / "odbc";
    fs::create_directories(odbc_);
    const fs::path sysini = std::getenv("ODBCSYSINI");
    fs::copy_file(sysini / "odbcinst.ini", odbc_ / "odbcinst.ini");
    // The test server's own data source (NARVOS_PG_CONN names it) stays.
    origini_iniziali_ = ReadBytes(sysini / "odbc.ini") + "\n\n";
    WriteBytes(odbc_ / "user.ini", "");
    Origini();
    sysini_.emplace("ODBCSYSINI", odbc_.string());
    userini_.emplace("ODBCINI", (odbc_ / "user.ini").string());

    fixtures::FixturePlan plan;
    plan.calls = 3000;
    generata_ = fixtures::BuildProgramFolder(dir_ / "generata", plan);
  }

  // A database of the test's own loaded from the generated product
  // database, its data source named `nome`.
  sqlsetup::DatabaseServerTemporaneo& Database(const std::string& nome) {
    auto d = std::make_unique<sqlsetup::DatabaseServerTemporaneo>(
        server_, "narvos_sul_server", generata_.product_db, schema::ProductSql());
    origini_[nome] = d->nome();
    Origini();
    databases_.push_back(std::move(d));
    return *databases_.back();
  }

  // A program folder whose engine costs the database of data source
  // `origine`, the calls not costed yet, in update mode `tipo`.
  fs::path Cartella(const std::string& origine, int tipo, bool loop) {
    const fs::path root = dir_ / origine;
    fs::create_directories(root);
    WriteBytes(root / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=SQLSERVER\r\nDbForImp=" + origine +
                   "\r\nDSNNarvos=" + origine + "\r\nLoginID=" + login_ + "\r\nPwdID=" +
                   password_ + "\r\nWorkDir=" + generata_.work_dir.string() + "\r\n");
    fs::permissions(root / "Narvos2000.ini", fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(root / "vproc.ini",
               "[Filter]\r\nFrom=\r\nUntil=\r\nWhere=sGiorno_c IS NULL\r\nOrder=\r\n[Setup]\r\n"
               "Table=Chiamate\r\nLoop=" +
                   std::string(loop ? "YES" : "NO") +
                   "\r\nOperations=111111111111111101\r\nVerbose=0\r\nTipoAggiornamento=" +
                   std::to_string(tipo) + "\r\nTipoCache=2\r\nNoUndo=0\r\nNoCount=0\r\n");
    return root;
  }

  // `callproc /U` on `root`, to its end.
  narvos::testing::ProgramRun Callproc(const fs::path& root, const std::string& nome) {
    return narvos::testing::RunProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()},
                                       dir_ / (nome + ".err"));
  }

  static int64_t Conta(const sqlsetup::DatabaseServerTemporaneo& d, const std::string& sql) {
    return db::Open(d.TestoConnessione())->QueryScalar(sql)->AsInt();
  }

  // A database of its own costed in one pass by `callproc /U`: what every
  // run here must leave.
  sqlsetup::DatabaseServerTemporaneo& UnaPassata() {
    if (una_passata_ == nullptr) {
      una_passata_ = &Database("NarvosUnaPassata");
      const narvos::testing::ProgramRun r =
          Callproc(Cartella("NarvosUnaPassata", 1, false), "una_passata");
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return *una_passata_;
  }

  // The tables of `d` as one pass leaves them, compared by what the rows
  // hold (the server's keys of directory rows may have gaps), the
  // extensions' threshold letters aside (a resumed run sets only its own).
  void ComeUnaPassata(const sqlsetup::DatabaseServerTemporaneo& d) {
    auto a = db::Open(d.TestoConnessione());
    auto b = db::Open(UnaPassata().TestoConnessione());
    engine::testing::Uguali(*a, *b, {.senza_soglie = true, .senza_contatori = true});
  }

  TempDir dir_;
  std::string server_, login_, password_;
  fixtures::ProgramFolder generata_;

 private:
  // odbc.ini with every data source made so far.
  void Origini() {
    std::string ini = origini_iniziali_;
    for (const auto& [nome, database] : origini_) {
      ini += "[" + nome + "]\nDriver=PostgreSQL Unicode\nServername=" +
             std::string(std::getenv("PGHOST")) + "\nPort=" + std::getenv("PGPORT") +
             "\nDatabase=" + database + "\n\n";
    }
    WriteBytes(odbc_ / "odbc.ini", ini);
  }

  fs::path odbc_;
  std::string origini_iniziali_;
  std::optional<ScopedEnv> sysini_, userini_;
  std::map<std::string, std::string> origini_;
  std::vector<std::unique_ptr<sqlsetup::DatabaseServerTemporaneo>> databases_;
  sqlsetup::DatabaseServerTemporaneo* una_passata_ = nullptr;
};

// The server ends the run's own connection as it writes a call two thirds
// of the way (its session alone, the lock's left; or every session of the
// database, the lock's too), in batch and in immediate mode: the run ends
// with status 2, the cause, and its closing lines counting the calls the
// database holds costed; a resume costs the others and the tables end as
// one pass leaves them.
TEST_F(SulServer, TheRunsOwnConnectionEndedPartWayEndsTheRunWithItsCauseAndAResumeEqualsOnePass) {
  struct Caso {
    const char* nome;
    int tipo;
    bool ogni_sessione;
  };
  const Caso casi[] = {{"batch", 1, false}, {"immediate", 0, false}, {"batch_tutte", 1, true}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string origine = std::string("NarvosPersa_") + caso.nome;
    sqlsetup::DatabaseServerTemporaneo& d = Database(origine);
    const int64_t chiamate = Conta(d, "SELECT count(*) FROM Chiamate");
    const int64_t dove = Conta(d, "SELECT min(lPKId) FROM Chiamate") + chiamate * 2 / 3;
    {
      auto conn = db::Open(d.TestoConnessione());
      conn->Execute(
          std::string("CREATE FUNCTION termina() RETURNS trigger AS $$ BEGIN ") +
          (caso.ogni_sessione ? "PERFORM pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE datname = current_database() AND pid <> pg_backend_pid(); "
                              : "") +
          "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE plpgsql");
      conn->Execute("CREATE TRIGGER termina AFTER UPDATE ON Chiamate FOR EACH ROW WHEN (NEW.lPKId = " +
                    std::to_string(dove) + ") EXECUTE FUNCTION termina()");
    }
    const fs::path root = Cartella(origine, caso.tipo, false);
    const narvos::testing::ProgramRun r = Callproc(root, origine);
    EXPECT_EQ(r.status, static_cast<int>(ExitStatus::kEngineFailed)) << r.err;
    EXPECT_NE(r.err.find("Connessione al database persa"), std::string::npos) << r.err;
    const int64_t salvate = Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
    EXPECT_LT(salvate, chiamate);
    EXPECT_NE(r.err.find(kInterrotta + std::to_string(salvate) +
                         " chiamate salvate: le altre sono rimaste come erano\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nChiamate processate: " + std::to_string(salvate) + "\n"),
              std::string::npos)
        << r.err;

    db::Open(d.TestoConnessione())->Execute("DROP TRIGGER termina ON Chiamate");
    const narvos::testing::ProgramRun ripresa = Callproc(root, origine + "_ripresa");
    EXPECT_EQ(ripresa.status, 0) << ripresa.err;
    ComeUnaPassata(d);
  }
}

// A loop window on the server costs its first pass and keeps its lock; the
// lock's session is ended between passes while the import program adds
// calls. The next tick finds the lock lost before it writes anything: the
// cause on the status line, no box, the engine released; the tick after it
// loads afresh and costs the added calls, and the tables end as one pass
// over every call leaves them.
TEST_F(SulServer, ALoopWindowWhoseLockIsLostBetweenPassesSaysSoAndLoadsAfreshAtTheNextTick) {
  sqlsetup::DatabaseServerTemporaneo& d = Database("NarvosLoop");
  const int64_t meta = Conta(d, "SELECT min(lPKId) FROM Chiamate") +
                       Conta(d, "SELECT count(*) FROM Chiamate") / 2;
  // The second half of the calls comes later, as the import program adds them.
  db::Open(d.TestoConnessione())
      ->Execute("CREATE TABLE attesa AS SELECT * FROM Chiamate WHERE lPKId > " +
                std::to_string(meta));
  db::Open(d.TestoConnessione())
      ->Execute("DELETE FROM Chiamate WHERE lPKId > " + std::to_string(meta));
  const fs::path root = Cartella("NarvosLoop", 1, true);

  {
    prova::Finestra finestra(root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    prova::VistaRegistrata& vista = finestra.vista();
    controllo.cmdAvvia_Click();
    ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    ASSERT_TRUE(vista.boxes.empty()) << finestra.Messaggi();

    {
      auto conn = db::Open(d.TestoConnessione());
      EXPECT_EQ(conn->QueryScalar(
                        "SELECT count(pg_terminate_backend(pid, 60000)) FROM pg_locks WHERE "
                        "locktype = 'advisory' AND database = (SELECT oid FROM pg_database "
                        "WHERE datname = current_database())")
                    ->AsInt(),
                1);
      conn->Execute("INSERT INTO Chiamate SELECT * FROM attesa");
    }
    controllo.tmrTimer_Timer();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_EQ(vista.stato.rfind("blocco del database per il costo delle chiamate perso: ", 0), 0u)
        << vista.stato;
    EXPECT_FALSE(controllo.has_engine());
    EXPECT_FALSE(controllo.in_corso());
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"),
              Conta(d, "SELECT count(*) FROM attesa"));

    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_TRUE(controllo.has_engine());
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
  }
  db::Open(d.TestoConnessione())->Execute("DROP TABLE attesa");
  auto a = db::Open(d.TestoConnessione());
  auto b = db::Open(UnaPassata().TestoConnessione());
  engine::testing::Uguali(*a, *b, {.senza_soglie = true, .senza_contatori = true});
}

}  // namespace
}  // namespace narvos::procfront

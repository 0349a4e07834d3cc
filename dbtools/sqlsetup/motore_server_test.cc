// The costing engine on the server form, in this process: a row whose
// update waits on a lock that another connection holds fails with the
// server's lock time-out, which aborts the chunk's transaction; the engine
// rolls back to the row's savepoint, commits the rows before it, waits and
// saves the row on its next attempt.
#include <gtest/gtest.h>

#include "dbtools/sqlsetup/database_server.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "engine/callengine.h"
#include "engine/chiamate_test_util.h"
#include "schema/schema.h"

namespace narvos::sqlsetup {
namespace {

namespace fs = std::filesystem;
using testing::ClusterRole;
using testing::EnvText;

TEST(MotoreSulServer, ALockHeldByAnotherConnectionGivesRetriesAndThenTheSave) {
  SQLSETUP_REQUIRE_CLUSTER();
  const testing::TestRole role = *ClusterRole();
  narvos::testing::TempDir dir;
  // Three calls whose site the engine trims, in a product database file.
  const fs::path file = dir.path() / "Narvos2000.mdb";
  {
    auto conn = db::CreateSqliteFile(file.string());
    db::RunScript(*conn, schema::ProductSql());
    for (int i = 0; i < 3; ++i) conn->Execute("INSERT INTO Chiamate (sSito) VALUES (' S1 ')");
  }
  const std::vector<std::pair<std::string, std::string>> server = {
      {"Driver", "PostgreSQL Unicode"}, {"Servername", EnvText("PGHOST")},
      {"Port", EnvText("PGPORT")},      {"Database", "postgres"},
      {"UID", role.login},              {"PWD", role.password}};
  DatabaseServerTemporaneo database(db::JoinConnectionText(server), "motore_server", file,
                                    schema::ProductSql());
  const std::string testo = database.TestoConnessione();
  const int64_t bloccata = db::Open(testo)->QueryScalar("SELECT min(lPKId) + 1 FROM Chiamate")->AsInt();

  // Another program holds the second row.
  auto holder = db::Open(testo);
  holder->Begin();
  const db::Value chiave{bloccata};
  holder->Query("SELECT lPKId FROM Chiamate WHERE lPKId = ? FOR UPDATE", {&chiave, 1});

  int attese = 0;
  engine::EngineOptions options = engine::testing::OpzioniProva();
  options.wait = [&](std::chrono::milliseconds) {
    if (++attese == 1) holder->Rollback();
  };
  // The engine's connection reaches the test's database, waiting briefly on
  // a lock.
  options.connection_filter = [&](std::unique_ptr<db::Connection>) {
    auto c = db::Open(testo);
    c->Execute("SET lock_timeout = '100ms'");
    return c;
  };
  engine::testing::Registratore rec;
  engine::clsChiamate b;
  b.SetEngineOptions(std::move(options));
  b.SetListener(&rec);
  b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
  b.UsoRiproc(true);
  b.TipoDb(engine::dbSql);
  b.User(role.login);
  b.Pwd(role.password);
  b.Database(EnvText("NARVOS_PG_DSN"));
  b.Operation("0000011000000000000");
  b.Process();

  EXPECT_EQ(b.RigheNonSalvate(), 0);
  EXPECT_EQ(attese, 1);
  EXPECT_EQ(rec.tentativi, std::vector<int16_t>{1});
  auto conn = db::Open(testo);
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito = 'S1'")->AsInt(), 3);
}

}  // namespace
}  // namespace narvos::sqlsetup

// The copy of a product database's tables: between two SQLite files (its
// rules: columns, order, one transaction per table, the observer), and from a
// generated program folder into a throw-away database of the test cluster
// (the server's types, the counters, the drop on failure).
#include "dbtools/sqlsetup/copia_tabelle.h"

#include <gtest/gtest.h>

#include "dbtools/sqlsetup/confronto_test_util.h"
#include "dbtools/sqlsetup/database_server.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::sqlsetup {
namespace {

namespace fs = std::filesystem;
using testing::EnvText;
using testing::PrimaDifferenza;
using testing::Righe;
using testing::TempDir;

// Records only start, statement and end events as text; Tabelle and Righe keep their empty
// defaults, so an event list compares as a plain vector.
class Registro : public OsservatoreCopia {
 public:
  void InizioTabella(const std::string& t) override { eventi.push_back("inizio " + t); }
  // A statement of N groups of placeholders is recorded as its one-row
  // form and "xN".
  void Istruzione(const std::string& t, const std::string& sql, size_t righe) override {
    eventi.push_back("sql " + t + " " + sql + " x" + std::to_string(righe));
  }
  void FineTabella(const std::string& t, int64_t righe) override {
    eventi.push_back("fine " + t + " " + std::to_string(righe));
  }
  std::vector<std::string> eventi;
};

TEST(TabelleDelloSchema, AreTheCreatedTablesInTheScriptsOrder) {
  const std::vector<std::string> prodotto = TabelleDelloSchema(schema::ProductSql());
  // The product script must create 29 tables, with Opzioni first, Chiamate second and TimeZone
  // last.
  ASSERT_EQ(prodotto.size(), 29u);
  EXPECT_EQ(prodotto.front(), "Opzioni");
  EXPECT_EQ(prodotto[1], "Chiamate");
  EXPECT_EQ(prodotto.back(), "TimeZone");

  // Only the two real CREATE TABLE statements count. The commented one, the index, and the INSERT
  // whose string holds CREATE TABLE text are not collected, and the bracketed name comes back
  // without brackets.
  EXPECT_EQ(TabelleDelloSchema("-- CREATE TABLE Commento (a LONG);\n"
                               "CREATE TABLE [Prima Tabella] (a LONG);\n"
                               "CREATE INDEX ix ON x (a);\n"
                               "INSERT INTO y (a) VALUES ('CREATE TABLE z (b LONG)');\n"
                               "CREATE TABLE Seconda (b TEXT(5));\n"),
            (std::vector<std::string>{"Prima Tabella", "Seconda"}));
}

class CopiaFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<db::Connection> Crea(const std::string& nome, const std::string& script) {
    // Each database is a new SQLite file in the test's temporary folder, shaped by the given
    // script.
    auto conn = db::CreateSqliteFile((dir / nome).string());
    db::RunScript(*conn, script);
    return conn;
  }
  TempDir dir;
};

TEST_F(CopiaFileTest, CopiesTheCommonColumnsInKeyOrderAndReplacesTheTargetsRows) {
  auto da = Crea(
      "da.mdb",
      "CREATE TABLE Uno (lPKId COUNTER, sNome TEXT(20), lSoloQui LONG, cImporto CURRENCY);\n"
      "CREATE TABLE Due (lPKId COUNTER, dData DATETIME);\n"
      "INSERT INTO Uno (lPKId, sNome, lSoloQui, cImporto) VALUES (7, 'L''Aquila', 1, 1.2345);\n"
      "INSERT INTO Uno (lPKId, sNome, lSoloQui, cImporto) VALUES (3, 'città', 2, NULL);\n"
      "INSERT INTO Due (lPKId, dData) VALUES (1, 45000.5);\n");
  // The target lacks lSoloQui, adds sNuovo, orders Uno's columns differently, and has Tre, which
  // the source lacks. Its Uno row from the schema must be gone after the copy.
  auto a =
      Crea("a.mdb",
           "CREATE TABLE Uno (lPKId COUNTER, cImporto CURRENCY, sNome TEXT(20), sNuovo TEXT(5));\n"
           "CREATE TABLE Tre (lPKId COUNTER);\n"
           "CREATE TABLE Due (lPKId COUNTER, dData DATETIME);\n"
           "INSERT INTO Uno (sNome) VALUES ('dallo schema');\n"
           "INSERT INTO Tre (lPKId) VALUES (5);\n");
  const std::vector<std::string> tabelle = {"Uno", "Tre", "Due"};
  Registro registro;
  const auto copiate = CopiaTabelle(*da, *a, tabelle, &registro);

  // Two results, because Tre is passed over.
  ASSERT_EQ(copiate.size(), 2u);
  EXPECT_EQ(copiate[0].tabella, "Uno");
  EXPECT_EQ(copiate[0].righe, 2);
  EXPECT_EQ(copiate[1].tabella, "Due");
  EXPECT_EQ(copiate[1].righe, 1);
  // x333 is 999/3 for Uno's three shared columns and x499 is 999/2 for Due's two; Tre has no
  // events at all.
  EXPECT_EQ(
      registro.eventi,
      (std::vector<std::string>{
          "inizio Uno", "sql Uno INSERT INTO Uno (lPKId, cImporto, sNome) VALUES (?, ?, ?) x333",
          "fine Uno 2", "inizio Due", "sql Due INSERT INTO Due (lPKId, dData) VALUES (?, ?) x499",
          "fine Due 1"}));
  // Rows come back in key order 3, 7; sNuovo stays null; the currency value stays exact.
  EXPECT_EQ(Righe(*a, "Uno", "lPKId"),
            (std::vector<std::string>{"lPKId=3|cImporto=<null>|sNome='città'|sNuovo=<null>",
                                      "lPKId=7|cImporto=1.2345|sNome='L'Aquila'|sNuovo=<null>"}));
  EXPECT_EQ(Righe(*a, "Due", "lPKId"), Righe(*da, "Due", "lPKId"));
  // A table the source does not hold is left as it was.
  EXPECT_EQ(a->QueryScalar("SELECT lPKId FROM Tre")->AsInt(), 5);
  // New rows continue after the copied keys.
  a->Execute("INSERT INTO Uno (sNome) VALUES ('nuova')");
  // On SQLite no sequence step runs, and the next key must still follow the highest copied key: 7
  // → 8.
  EXPECT_EQ(a->QueryScalar("SELECT max(lPKId) FROM Uno")->AsInt(), 8);
}

TEST_F(CopiaFileTest, AFailingTableIsUndoneWholeAndEndsTheCopyAfterTheTablesBeforeIt) {
  auto da = Crea("da.mdb",
                 "CREATE TABLE Uno (lPKId COUNTER, sNome TEXT(20));\n"
                 "CREATE TABLE Due (lPKId COUNTER, sNome TEXT(20));\n"
                 "CREATE TABLE Tre (lPKId COUNTER, sNome TEXT(20));\n"
                 "INSERT INTO Uno (sNome) VALUES ('a');\n"
                 "INSERT INTO Due (sNome) VALUES ('b');\n"
                 "INSERT INTO Due (sNome) VALUES (NULL);\n"
                 "INSERT INTO Tre (sNome) VALUES ('c');\n");
  // Due's target column is NOT NULL while the source's second Due row holds NULL, so that insert
  // fails.
  auto a = Crea("a.mdb",
                "CREATE TABLE Uno (lPKId COUNTER, sNome TEXT(20));\n"
                "CREATE TABLE Due (lPKId COUNTER, sNome TEXT(20) NOT NULL);\n"
                "CREATE TABLE Tre (lPKId COUNTER, sNome TEXT(20));\n"
                "INSERT INTO Due (sNome) VALUES ('dallo schema');\n");
  const std::vector<std::string> tabelle = {"Uno", "Due", "Tre"};
  Registro registro;
  try {
    CopiaTabelle(*da, *a, tabelle, &registro);
    FAIL() << "the copy went through";
  } catch (const ErroreCopia& e) {
    EXPECT_EQ(e.tabella(), "Due");
    EXPECT_FALSE(e.causa().empty());
  }
  // The failure must not leave the target inside a transaction.
  EXPECT_FALSE(a->InTransaction());
  // Uno, committed before the failure, keeps its copied row.
  EXPECT_EQ(a->QueryScalar("SELECT count(*) FROM Uno")->AsInt(), 1);
  // Due still holds only its schema row because its delete was undone with the failed insert.
  EXPECT_EQ(Righe(*a, "Due", "lPKId"), (std::vector<std::string>{"lPKId=1|sNome='dallo schema'"}));
  // Tre was never reached, so it stays empty.
  EXPECT_EQ(a->QueryScalar("SELECT count(*) FROM Tre")->AsInt(), 0);
  // Due's statement is the last event: no end event for Due and none for Tre.
  EXPECT_EQ(registro.eventi.back(), "sql Due INSERT INTO Due (lPKId, sNome) VALUES (?, ?) x499");
}

// ------------------------------------------------------------ on the server

class CopiaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SQLSETUP_REQUIRE_CLUSTER();
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    // Each server test builds its source from a small generated program folder whose product file
    // it loads.
    folder = fixtures::BuildProgramFolder(dir.path() / "prog", plan);
  }
  TempDir dir;
  fixtures::ProgramFolder folder;
};

TEST_F(CopiaServerTest, AThrowAwayDatabaseHoldsEveryRowOfTheFileAndGoesAwayAtTheEnd) {
  {
    // Texts the server must keep as they are.
    auto file = db::OpenSqliteFile(folder.product_db.string());
    // A text with an apostrophe, an accented letter, double quotes, a semicolon and braces must
    // reach the server unchanged.
    file->Execute(
        "INSERT INTO Rubrica (sNome, sNumero, sLocalita) VALUES "
        "('D''Annunzio Gabriele', '0612345', 'Città di \"Pescara\"; {x}')");
  }
  std::string nome;
  {
    Registro registro;
    // The database exists only for this block; after the block closes, an admin connection checks
    // that it is gone.
    DatabaseServerTemporaneo database(EnvText("NARVOS_PG_CONN"), "narvos_copia", folder.product_db,
                                      schema::ProductSql(), &registro);
    nome = database.nome();
    auto server = db::Open(database.TestoConnessione());
    auto file = db::OpenSqliteFile(folder.product_db.string());
    EXPECT_EQ(server->QueryScalar("SELECT current_database()")->AsText(), nome);

    int tabelle_con_righe = 0;
    // Every schema table is compared row by row in key order, rendered alike on both forms by
    // Righe.
    for (const std::string& tabella : TabelleDelloSchema(schema::ProductSql())) {
      SCOPED_TRACE(tabella);
      const auto attese = Righe(*file, tabella, "lPKId");
      tabelle_con_righe += attese.empty() ? 0 : 1;
      EXPECT_EQ(PrimaDifferenza(attese, Righe(*server, tabella, "lPKId")), "");
    }
    // At least 10 tables must hold rows, so the comparison is not made over empty tables.
    EXPECT_GE(tabelle_con_righe, 10);
    EXPECT_EQ(std::count(registro.eventi.begin(), registro.eventi.end(), "inizio Chiamate"), 1);

    // Counters continue after the copied keys; an empty table starts at 1.
    const int64_t ultima = file->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt();
    // The sequence was set past the copied keys, so the new key is the file's highest plus one.
    server->Execute("INSERT INTO Chiamate (sNumero) VALUES ('0699')");
    EXPECT_EQ(server->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt(), ultima + 1);
    // Scarti has no rows, so its sequence was set to 0+1 and the first insert gets key 1.
    ASSERT_EQ(server->QueryScalar("SELECT count(*) FROM Scarti")->AsInt(), 0);
    server->Execute("INSERT INTO Scarti (sSito) VALUES ('x')");
    EXPECT_EQ(server->QueryScalar("SELECT lPKId FROM Scarti")->AsInt(), 1);

    // citext folds ASCII letters only.
    EXPECT_EQ(
        server->QueryScalar("SELECT count(*) FROM Rubrica WHERE sNome = 'd''annunzio gabriele'")
            ->AsInt(),
        1);
    // 'CITTÀ' does not match the stored 'Città', because À is not folded to à.
    EXPECT_EQ(
        server->QueryScalar("SELECT count(*) FROM Rubrica WHERE sLocalita LIKE 'CITTÀ%'")->AsInt(),
        0);
  }
  auto admin = testing::AdminConnection();
  EXPECT_FALSE(EsisteDatabaseServer(*admin, nome));
}

TEST_F(CopiaServerTest, ALoadTheServerRefusesDropsTheDatabase) {
  {
    auto file = db::OpenSqliteFile(folder.product_db.string());
    // A SHORT column holding what no smallint can.
    file->Execute("INSERT INTO TimeZone (sNome, iScostamento) VALUES ('fuori', 100000)");
  }
  // The process id keeps the database name apart from other runs.
  const std::string nome = "narvos_rifiuto_" + std::to_string(getpid());
  auto server = db::Open(EnvText("NARVOS_PG_CONN"));
  Registro registro;
  try {
    // TimeZone is last in the script, so the tables before it load first. Chiamate must finish
    // with 400 rows before the oversized value fails, and the database must then be dropped.
    CaricaDatabaseServer(*server, EnvText("NARVOS_PG_CONN"), nome, folder.product_db,
                         schema::ProductSql(), &registro);
    FAIL() << "the load went through";
  } catch (const ErroreCopia& e) {
    EXPECT_EQ(e.tabella(), "TimeZone");
  }
  EXPECT_EQ(std::count(registro.eventi.begin(), registro.eventi.end(), "fine Chiamate 400"), 1);
  EXPECT_FALSE(EsisteDatabaseServer(*server, nome));
}

TEST(TestoConnessioneDatabase, ReplacesOrAddsTheDatabaseKeepingTheRest) {
  // The database key is found in any case and written as "Database"; all other keys stay as they
  // were.
  EXPECT_EQ(TestoConnessioneDatabase("DSN=Prova;UID=u;PWD=p;database=vecchio", "nuovo"),
            "DSN=Prova;UID=u;PWD=p;Database=nuovo");
  // A value holding a semicolon is wrapped in braces, and the existing braced PWD is kept whole.
  EXPECT_EQ(TestoConnessioneDatabase("Driver=PostgreSQL Unicode;PWD={a;b}", "n;x"),
            "Driver=PostgreSQL Unicode;PWD={a;b};Database={n;x}");
}

TEST(IstruzioneCreaDatabase, QuotesTheNameAndAsksForUtf8WithTheCCollation) {
  EXPECT_EQ(IstruzioneCreaDatabase("narvospro"),
            "CREATE DATABASE \"narvospro\" ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' "
            "TEMPLATE template0");
  // A double quote in the name is doubled, so the rest stays part of the quoted name and is not
  // run as a statement.
  EXPECT_EQ(IstruzioneCreaDatabase("a\"; DROP"),
            "CREATE DATABASE \"a\"\"; DROP\" ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' "
            "TEMPLATE template0");
}

}  // namespace
}  // namespace narvos::sqlsetup

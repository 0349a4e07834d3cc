/*
 * Tests the price-list upgrade on real database files. They cover the euro conversion's decision
 * table and the Opzioni layout it creates, the Listino check and the excluded names, and a folder
 * pass over price lists, excluded names and non-databases. They also cover a pass broken by its
 * third list, and a single list in use that is held, cancelled, already open or unnamed. The
 * older-release files come from one shared fixture model, and Bench supplies the context, view,
 * log and workspace.
 */
#include "dbtools/dbupdate/listini.h"

#include <gtest/gtest.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"
#include "schema/schema.h"
#include "tools/older_release.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using testing::Bench;
using testing::Count;
using testing::Dated;
using testing::Rows;
using testing::Valuta;

// Built once on first use and shared by every test that writes an older-release file.
const fixtures::FixtureModel& Model() {
  static const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  return model;
}

// Reports the type of iArrotCosto, the column the rebuild changes: kLong before the upgrade,
// kDouble after, and kUnknown when no such column exists.
db::ColumnType StepType(db::Connection& conn) {
  for (const auto& c : conn.Columns("Listino")) {
    if (c.name == "iArrotCosto") return c.type;
  }
  return db::ColumnType::kUnknown;
}

// ---------------------------------------------------------------- conversion

TEST(ConvertiInEuro, ConvertsOnceWhenTheMarkAsksForIt) {
  struct Case {
    const char* name;
    std::optional<const char*> opzioni;  // nullopt: no table; "": table without the row
    bool converted;
    const char* mark_after;
  };
  // Besides a missing table or row, only the exact text "Lire" converts; lower case, "Euro" and
  // Null leave both the amounts and the mark as they were.
  const Case kCases[] = {
      {"no Opzioni table", std::nullopt, true, "Euro"},
      {"no mark row", "", true, "Euro"},
      {"Lire", "Lire", true, "Euro"},
      {"lire in lower case", "lire", false, "lire"},
      {"Euro", "Euro", false, "Euro"},
      {"Null", nullptr, false, "<null>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ::narvos::testing::TempDir dir;
    // Each case starts from a fresh file, because the conversion changes it.
    auto conn = schema::CreateListinoDatabase(dir / "Listino.mdb");
    // Worked numbers: 1936.27 / 1936.27 gives 1, 1000 / 1936.27 gives 0.5165, NULL stays Null, and
    // the step 10 becomes 0.
    conn->Execute(
        "INSERT INTO Listino (cCostoMinimo, cCostoRisposta, cCostoMinuto, iArrotCosto) "
        "VALUES (1936.27, 1000, NULL, 10)");
    if (!c.opzioni) {
      conn->DropTable("Opzioni");
    } else if (*c.opzioni == nullptr || **c.opzioni != '\0') {
      const db::Value row[] = {"Configurazione", "Valuta",
                               *c.opzioni ? db::Value(*c.opzioni) : db::Value()};
      conn->Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES (?, ?, ?)", row);
    }
    ConvertiInEuro(*conn, "Lire");
    EXPECT_EQ(
        Rows(*conn, "SELECT cCostoMinimo, cCostoRisposta, cCostoMinuto, iArrotCosto FROM Listino"),
        (std::vector<std::string>{c.converted ? "1|0.5165|<null>|0" : "1936.27|1000|<null>|10"}));
    EXPECT_EQ(Valuta(*conn), c.mark_after);
    // A second conversion changes nothing.
    ConvertiInEuro(*conn, "Lire");
    // Counted on cCostoMinimo, because a second division would turn 1 into a tiny fraction.
    EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Listino WHERE cCostoMinimo = " +
                               std::string(c.converted ? "1" : "1936.27")),
              1);
  }
}

TEST(ConvertiInEuro, CreatesTheSettingsTableAsTheLayoutAsks) {
  ::narvos::testing::TempDir dir;
  auto conn = schema::CreateListinoDatabase(dir / "Listino.mdb");
  conn->DropTable("Opzioni");
  ConvertiInEuro(*conn, "Lire");
  std::vector<std::string> columns;
  for (const auto& c : conn->Columns("Opzioni")) {
    // Each column is rendered as its declared layout, so a wrong type, size or nullability shows
    // in the comparison.
    columns.push_back(c.name + " " + db::DeclaredTypeName(c.type, c.size) +
                      (c.nullable ? "" : " NOT NULL") + (c.primary_key ? " KEY" : ""));
  }
  EXPECT_EQ(columns,
            (std::vector<std::string>{"sSection TEXT(50) NOT NULL", "sEntry TEXT(50) NOT NULL",
                                      "sValue TEXT(255)", "sDefault TEXT(50)"}));
  // Only the mark's three values are written, and sDefault stays Null.
  EXPECT_EQ(Rows(*conn, "SELECT sSection, sEntry, sValue, sDefault FROM Opzioni"),
            (std::vector<std::string>{"Configurazione|Valuta|Euro|<null>"}));
}

TEST(IsCarrier, APriceListHoldsListino) {
  ::narvos::testing::TempDir dir;
  auto listino = schema::CreateListinoDatabase(dir / "a.mdb");
  EXPECT_TRUE(IsCarrier(*listino));
  // An empty database has no Listino, and once closed it must still give false rather than an
  // error.
  auto other = db::CreateSqliteFile((dir / "b.mdb").string());
  EXPECT_FALSE(IsCarrier(*other));
  other->Close();
  EXPECT_FALSE(IsCarrier(*other));
}

TEST(InListaEsclusi, WholeNamesInAnyCase) {
  for (const char* name : {"setup.mdb", "SETUP.MDB", "Prefissi.mdb", "preselection.MDB",
                           "ArchivioDiProva.mdb", "Convers.mdb", "narvos2000.mdb"}) {
    EXPECT_TRUE(InListaEsclusi(name)) << name;
  }
  // Near misses: a longer name, a prefixed name, an added suffix and an ordinary carrier are not
  // excluded.
  for (const char* name :
       {"setup2.mdb", "MioPrefissi.mdb", "Narvos2000.mdb.bak", "Teleconnessa.mdb"}) {
    EXPECT_FALSE(InListaEsclusi(name)) << name;
  }
}

// ---------------------------------------------------------------- the program folder

class LocalPriceLists : public ::testing::Test {
 protected:
  // Writes an older-release price list into the bench folder and returns its path.
  fs::path Older(const char* name, size_t carrier = 0) {
    const fs::path path = bench_.folder / name;
    fixtures::WriteOlderPriceList(path, Model(), carrier);
    return path;
  }
  // Gathers every Listino row, the prefix areas, the currency mark and the step column's type, so
  // any change the upgrade makes shows as a difference.
  std::vector<std::string> Snapshot(const fs::path& path) {
    auto conn = testing::OpenFile(path);
    std::vector<std::string> rows = Rows(*conn, "SELECT * FROM Listino ORDER BY PKID");
    for (const auto& r : Rows(*conn, "SELECT sArea FROM Destinazioni ORDER BY sArea")) {
      rows.push_back(r);
    }
    rows.push_back(Valuta(*conn));
    rows.push_back(std::to_string(static_cast<int>(StepType(*conn))));
    return rows;
  }
  Bench bench_;
};

TEST_F(LocalPriceLists, EveryPriceListIsUpgradedAndLoggedByItsName) {
  const fs::path alfa = Older("Alfa.mdb"), beta = Older("beta.mdb", 1);
  // Excluded names in other letter cases must be left untouched.
  const fs::path skipped_setup = Older("SETUP.mdb"), skipped_prefissi = Older("prefissi.MDB");
  // setup2.mdb only starts like an excluded name, so it is upgraded.
  const fs::path longer = Older("setup2.mdb", 2);
  ::narvos::testing::WriteBytes(bench_.folder / "Appunti.mdb", "not a database");
  // A real database without Listino, closed without a log line.
  db::CreateSqliteFile((bench_.folder / "Vuoto.mdb").string())->Execute("CREATE TABLE t (x LONG)");
  const auto setup_before = Snapshot(skipped_setup), prefissi_before = Snapshot(skipped_prefissi);

  EXPECT_TRUE(AggiornaListiniLocali(bench_.ctx));
  // The changes stay pending in the bench workspace until this commit.
  bench_.workspace.Commit();

  // The lines follow the names without regard to case (Alfa, Appunti, beta, setup2). Vuoto and the
  // excluded files leave no line.
  EXPECT_EQ(bench_.Log(),
            (std::vector<std::string>{
                Dated("Listino Alfa.mdb....OK"), Dated("Listino Appunti.mdb....NON AGGIORNATO"),
                Dated("Listino beta.mdb....OK"), Dated("Listino setup2.mdb....OK")}));
  for (const fs::path& p : {alfa, beta, longer}) {
    SCOPED_TRACE(p.string());
    auto conn = testing::OpenFile(p);
    EXPECT_EQ(StepType(*conn), db::ColumnType::kDouble);
    EXPECT_EQ(Valuta(*conn), "Euro");
    EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Listino WHERE iArrotCosto <> 0"), 0);
    EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Destinazioni WHERE sArea = '322'"), 1);
  }
  EXPECT_EQ(Snapshot(skipped_setup), setup_before);
  EXPECT_EQ(Snapshot(skipped_prefissi), prefissi_before);
  EXPECT_TRUE(bench_.view.hourglass);
  EXPECT_EQ(bench_.view.messages.front(), "Aggiornamento in corso...");
  EXPECT_EQ(bench_.view.messages[1], "Aggiornamento listino: Alfa.mdb");

  // A second pass converts nothing again.
  const auto alfa_after = Snapshot(alfa);
  EXPECT_TRUE(AggiornaListiniLocali(bench_.ctx));
  bench_.workspace.Commit();
  EXPECT_EQ(Snapshot(alfa), alfa_after);
}

TEST_F(LocalPriceLists, AFailingThirdListEndsThePassAndLeavesTheFirstTwoToTheRollback) {
  const fs::path alfa = Older("Alfa.mdb"), beta = Older("Beta.mdb", 1),
                 gamma = Older("Gamma.mdb", 2);
  {
    // Without cCostoMinimo, one of Gamma's steps fails after Alfa and Beta are already done.
    auto conn = testing::OpenFile(gamma);
    conn->Execute("ALTER TABLE Listino DROP COLUMN cCostoMinimo");
  }
  // Taken before the pass, to prove that the rollback restores them.
  const auto alfa_before = Snapshot(alfa), beta_before = Snapshot(beta);
  try {
    AggiornaListiniLocali(bench_.ctx);
    FAIL() << "the third list did not fail";
  } catch (const UpgradeError& e) {
    EXPECT_EQ(e.code(), kErroreListino);
    EXPECT_EQ(e.number(), 0x80040201u);
    EXPECT_EQ(e.description(), bench_.ctx.Text(109) + "\r\nGamma.mdb\r\n" + bench_.ctx.Text(110));
  }
  const std::vector<std::string> log = bench_.Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], Dated("Listino Alfa.mdb....OK"));
  EXPECT_EQ(log[1], Dated("Listino Beta.mdb....OK"));
  // The error block names Gamma by its full path, while the OK lines use bare names.
  EXPECT_EQ(log[2], Dated("Listino " + gamma.string() + "....ERRORE"));
  EXPECT_EQ(log[3], "Descrizione:");
  EXPECT_EQ(log[4].rfind("Errore 0 - colonna inesistente (" + gamma.string() +
                            ") — testo originale: no such column: cCostoMinimo",
                            0), 0u) << log[4];
  // Alfa and Beta were left in the workspace's transaction, so the rollback restores them. Gamma's
  // column stays a LONG.
  bench_.workspace.Rollback();
  EXPECT_EQ(Snapshot(alfa), alfa_before);
  EXPECT_EQ(Snapshot(beta), beta_before);
  EXPECT_EQ(StepType(*testing::OpenFile(gamma)), db::ColumnType::kLong);
}

// ---------------------------------------------------------------- a price list in use

class PriceListInUse : public LocalPriceLists {
 protected:
  void SetUp() override {
    fs::create_directories(bench_.folder / "Carrier");
    path_ = bench_.folder / "Carrier" / "Voxitalia.mdb";
    fixtures::WriteOlderPriceList(path_, Model(), 1);
  }
  fs::path path_;
  // The workspace passed to AggiornaListinoNarvos; its empty() shows whether the call kept a
  // connection there.
  Workspace product_{"AggiornamentoDB"};
};

TEST_F(PriceListInUse, HeldFileAsksAgainUntilItIsFree) {
  // The holder keeps the file locked until the second answer's action rolls it back, so the third
  // open succeeds.
  auto holder = testing::Hold(path_);
  bench_.view.Then(Answer::kRetry);  // still held
  bench_.view.Then(Answer::kRetry, [&] { holder->Rollback(); });

  AggiornaListinoNarvos(bench_.ctx, path_.string(), "Voxitalia.mdb", product_);
  product_.Commit();

  // Two questions: after the first Retry the file is still held, and the second Retry frees it.
  ASSERT_EQ(bench_.view.questions.size(), 2u);
  const auto& q = bench_.view.questions[0];
  EXPECT_EQ(q.title, "Narvo's 2002 - Aggiornamento dei listini");
  EXPECT_EQ(q.buttons, Buttons::kRetryCancel);
  // The file, then why it did not open, then what to do.
  const std::string testa = bench_.ctx.Text(106) + "\r\n" + path_.string() + ". \r\n";
  const std::string coda = "\r\n" + bench_.ctx.Text(107);
  ASSERT_TRUE(q.text.starts_with(testa)) << q.text;
  ASSERT_TRUE(q.text.ends_with(coda)) << q.text;
  // The middle part is DescribeError's text for the locked database.
  const std::string causa = q.text.substr(testa.size(), q.text.size() - testa.size() - coda.size());
  EXPECT_TRUE(causa.starts_with("database bloccato da un altro programma (" +
                                fs::absolute(path_).lexically_normal().string() + ")"))
      << causa;
  EXPECT_NE(causa.find("— testo originale: database is locked"), std::string::npos) << causa;
  EXPECT_EQ(bench_.Log(),
            (std::vector<std::string>{Dated("Listino " + path_.string() + "....OK")}));
  auto conn = testing::OpenFile(path_);
  EXPECT_EQ(StepType(*conn), db::ColumnType::kDouble);
  EXPECT_EQ(Valuta(*conn), "Euro");
}

TEST_F(PriceListInUse, CancelLogsTheFileAndRaisesWithoutADescription) {
  auto holder = testing::Hold(path_);
  bench_.view.Then(Answer::kCancel);
  try {
    AggiornaListinoNarvos(bench_.ctx, path_.string(), "Voxitalia.mdb", product_);
    FAIL() << "no error after Cancel";
  } catch (const UpgradeError& e) {
    EXPECT_EQ(e.code(), kErroreListino);
    EXPECT_EQ(e.description(), "");
    ASSERT_EQ(e.engine_errors().size(), 1u);
  }
  const auto log = bench_.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], Dated("Listino Voxitalia.mdb....Impossibile aprire il file."));
  EXPECT_NE(log[1].find("locked"), std::string::npos) << log[1];
  // The failed open left no connection in the product workspace.
  EXPECT_TRUE(product_.empty());
}

TEST_F(PriceListInUse, AFileTheRunHoldsAlreadyIsUpgradedThroughItWithoutAQuestion) {
  // The run already holds the file exclusively in the default workspace.
  db::Connection& held = bench_.workspace.OpenFile(path_, bench_.ctx.Exclusive());
  // Spelt otherwise, the same file.
  const std::string spelt = (bench_.folder / "CARRIER" / "voxitalia.MDB").string();
  // Found through the default workspace, so no open is tried and product_ stays empty.
  AggiornaListinoNarvos(bench_.ctx, spelt, "Voxitalia.mdb", product_);
  EXPECT_TRUE(bench_.view.questions.empty());
  EXPECT_TRUE(product_.empty());
  // Upgraded through the held connection and visible before the commit.
  EXPECT_EQ(StepType(held), db::ColumnType::kDouble);
  bench_.workspace.Commit();
  EXPECT_EQ(Valuta(*testing::OpenFile(path_)), "Euro");
}

TEST_F(PriceListInUse, NoNameOrASkippedNameDoesNothing) {
  // An empty bare name and an excluded one both return before opening, so the list keeps its LONG
  // step column.
  AggiornaListinoNarvos(bench_.ctx, path_.string(), "", product_);
  AggiornaListinoNarvos(bench_.ctx, path_.string(), "Prefissi.MDB", product_);
  EXPECT_TRUE(product_.empty());
  EXPECT_EQ(StepType(*testing::OpenFile(path_)), db::ColumnType::kLong);
}

}  // namespace
}  // namespace narvos::dbupdate

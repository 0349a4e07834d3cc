/*
 * Runs the driver-index routines against both database forms. The boolean parameter chooses an
 * SQLite file in a temporary folder, or a PostgreSQL database reached through ODBC. Rows are added
 * with Add and read back in key order with Rows. The rollback check runs on the SQLite form alone,
 * since it needs an SQLite trigger.
 */
#include "wizard/drivers/pabx.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/test_support.h"
#include "schema/schema.h"
#include "wizard/testing/odbc.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using Strings = std::vector<std::string>;
using Row = std::tuple<std::string, std::string, std::string>;

// The driver index on both forms of the product database: an SQLite file, and
// a database of the test's own on the PostgreSQL test server.
class PabxTest : public ::testing::TestWithParam<bool> {
 protected:
  // The false parameter needs only a file in the test's folder.
  void SetUp() override {
    if (!GetParam()) {
      cn_ = schema::CreateProductDatabase(dir_.path() / "Narvos2000.mdb");
      return;
    }
    if (!testing::PostgresConfigured()) {
      // Outside CI a missing server skips the Server cases; in CI it fails them so they cannot
      // pass unrun.
      if (testing::InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
      GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
    }
    // The ODBC folder is made first because the server database is built on it.
    odbc_.emplace();
    pg_.emplace(*odbc_);
    cn_ = db::Open(pg_->ConnectionText());
  }
  // Closes the connection before the server database and the folder are torn down.
  void TearDown() override { cn_.reset(); }

  // The db::Value parameters let a case pass nullptr for a Null brand or model.
  void Add(const db::Value& marca, const db::Value& modello, std::string_view file) {
    const db::Value p[] = {marca, modello, file};
    cn_->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", p);
  }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto c = cn_->Query("SELECT sMarca, sModello, sNomeDriver FROM Pabx ORDER BY lPKId");
    for (; !c->Eof(); c->MoveNext()) {
      rows.emplace_back(c->Get(0).AsText(), c->Get(1).AsText(), c->Get(2).AsText());
    }
    return rows;
  }
  // MarchePabx gives no order, so results are sorted before they are compared.
  static Strings Sorted(Strings v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Members are destroyed in reverse order, so the connection goes before the databases it uses.
  TempDir dir_;
  std::optional<testing::OdbcFolder> odbc_;
  std::optional<testing::PgProductDatabase> pg_;
  std::unique_ptr<db::Connection> cn_;
};

TEST_P(PabxTest, BrandsModelsAndFilesAsTheListsReadThem) {
  // Null and empty brands and models are mixed in to show they are skipped. The quote and percent
  // sign show that values are bound, not spliced into the SQL.
  Add("Alcor", "Serie 5", "alcor5.drv");
  Add("Alcor", nullptr, "x.drv");
  Add("Alcor", "", "y.drv");
  Add("Alcor", "Serie 3", "alcor3.drv");
  Add("ALFA", "1", "alfa.drv");
  Add("Beta al", "Y", "beta.drv");
  Add(nullptr, "Z", "z.drv");
  Add("", "Z", "z.drv");
  Add("O'Hara%", "1", "ohara.drv");

  EXPECT_EQ(Sorted(MarchePabx(*cn_, std::nullopt)),
            (Strings{"ALFA", "Alcor", "Beta al", "O'Hara%"}));
  // The filter is a bound pattern; letter case is ignored on both forms.
  EXPECT_EQ(Sorted(MarchePabx(*cn_, "al")), (Strings{"ALFA", "Alcor"}));
  EXPECT_EQ(Sorted(MarchePabx(*cn_, "o'h")), (Strings{"O'Hara%"}));
  EXPECT_EQ(Sorted(MarchePabx(*cn_, "")), Sorted(MarchePabx(*cn_, std::nullopt)));

  // The Null and empty models of Alcor are skipped, and the rest keep their insertion order.
  EXPECT_EQ(ModelliPabx(*cn_, "Alcor"), (Strings{"Serie 5", "Serie 3"}));
  EXPECT_EQ(ModelliPabx(*cn_, "alcor"), (Strings{"Serie 5", "Serie 3"}));
  EXPECT_EQ(ModelliPabx(*cn_, "O'Hara%"), (Strings{"1"}));
  EXPECT_EQ(FileDriverPabx(*cn_, "Alcor", "Serie 3"), std::optional<std::string>("alcor3.drv"));
  EXPECT_EQ(FileDriverPabx(*cn_, "Alcor", "Serie 9"), std::nullopt);
}

// Row 1 and the lower-case "alcor/serie 5" row go as the pair, and "Altro/X" goes for naming the
// file. The new row then follows Beta.
TEST_P(PabxTest, ADetectedDriverReplacesItsPairAndItsFile) {
  Add("Alcor", "Serie 5", "vecchio.drv");
  Add("Altro", "X", "alcor5.drv");
  Add("Beta", "Y", "beta.drv");
  Add("alcor", "serie 5", "vecchio2.drv");
  SostituisciDriverRilevato(*cn_, "Alcor", "Serie 5", "alcor5.drv");
  EXPECT_EQ(Rows(),
            (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"Alcor", "Serie 5", "alcor5.drv"}}));
}

// The first call finds the pair spelt "ALCOR"/"serie 5", so it updates that row and returns the
// stored spelling. The second adds a row.
TEST_P(PabxTest, AnAddedDriverUpdatesItsPairOrAddsIt) {
  Add("ALCOR", "serie 5", "vecchio.drv");
  EXPECT_EQ(RegistraDriver(*cn_, "Alcor", "Serie 5", "nuovo.drv"),
            (CoppiaPabx{"ALCOR", "serie 5"}));
  EXPECT_EQ(RegistraDriver(*cn_, "Beta", "Y", "beta.drv"), (CoppiaPabx{"Beta", "Y"}));
  EXPECT_EQ(Rows(),
            (std::vector<Row>{{"ALCOR", "serie 5", "nuovo.drv"}, {"Beta", "Y", "beta.drv"}}));
}

// Names the two instances Access (false) and Server (true).
INSTANTIATE_TEST_SUITE_P(Forms, PabxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Server" : "Access"; });

TEST(PabxRefresh, AFailureLeavesTheIndexAsItWas) {
  TempDir dir;
  auto cn = schema::CreateProductDatabase(dir.path() / "Narvos2000.mdb");
  cn->Execute(
      "INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES ('Alcor', 'Serie 5', 'a.drv')");
  // The trigger refuses every insert, so the insert fails after both deletes have already run.
  cn->Execute(
      "CREATE TRIGGER rifiuta BEFORE INSERT ON Pabx BEGIN SELECT RAISE(ABORT, 'rifiutato'); END");
  EXPECT_THROW(SostituisciDriverRilevato(*cn, "Alcor", "Serie 5", "a.drv"), db::DbError);
  // One row left means the deletes were rolled back.
  EXPECT_EQ(cn->QueryScalar("SELECT COUNT(*) FROM Pabx")->AsInt(), 1);
}

}  // namespace
}  // namespace narvos::wizard

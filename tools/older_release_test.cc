/*
 * Checks that a program folder built from the small fixture plan and then passed through
 * AddOlderRelease has the older release's form. The setup and preselection databases must hold
 * given rows. The price lists must lack `Opzioni`, hold `iArrotCosto` as a long column and carry
 * amounts in lire. The product database must be in lire and lack the newer tables. The folder is
 * built once for the whole suite, and every test opens its files read-only, so no test changes
 * what the others read.
 */
#include "tools/older_release.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;

// A query that yields no value gives -1, which no expected count equals, so the check fails as a
// plain mismatch.
int64_t Count(db::Connection& conn, const std::string& sql) {
  auto v = conn.QueryScalar(sql);
  return v ? v->AsInt() : -1;
}

class OlderReleaseFolder : public ::testing::Test {
 protected:
  // The order matters: the temporary folder must exist before the program folder is built under
  // it, and AddOlderRelease rewrites a folder that is already complete.
  static void SetUpTestSuite() {
    dir_ = new ::narvos::testing::TempDir();
    model_ = new FixtureModel(BuildModel(FixturePlan::Small()));
    folder_ = new ProgramFolder(BuildProgramFolder(dir_->path() / "prog", *model_));
    AddOlderRelease(*folder_, *model_);
  }
  // Deletes in the reverse order of creation, the temporary folder last.
  static void TearDownTestSuite() {
    delete folder_;
    delete model_;
    delete dir_;
  }
  // Read-only, so no test can alter the shared files.
  static std::unique_ptr<db::Connection> Open(const fs::path& path) {
    db::OpenOptions ro;
    ro.read_only = true;
    return db::OpenSqliteFile(path.string(), ro);
  }
  static ::narvos::testing::TempDir* dir_;
  static FixtureModel* model_;
  static ProgramFolder* folder_;
};
::narvos::testing::TempDir* OlderReleaseFolder::dir_ = nullptr;
FixtureModel* OlderReleaseFolder::model_ = nullptr;
ProgramFolder* OlderReleaseFolder::folder_ = nullptr;

TEST_F(OlderReleaseFolder, SetupAndPreselectionDatabases) {
  auto setup = Open(folder_->root / "setup.mdb");
  EXPECT_EQ(setup->QueryScalar("SELECT sValue FROM Opzioni WHERE sSection = 'swing' AND "
                               "sEntry = 'abilita'")->AsText(),
            "0");
  auto pre = Open(folder_->root / "preselection.mdb");
  std::vector<std::string> rows;
  for (auto c = pre->Query("SELECT * FROM prefissiinterconnessione ORDER BY lPKId"); !c->Eof();
       c->MoveNext()) {
    // Column 1 may be Null and is shown as "<null>".
    rows.push_back((c->Get(1).IsNull() ? "<null>" : c->Get(1).AsText()) + "|" + c->Get(2).AsText());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1055|Carrier Voxitalia", "1088|Carrier Linea Azzurra",
                                            "1022|Preselezione Nordest",
                                            "1077|Preselezione Tirrenica", "<null>|Senza prefisso"}));
}

TEST_F(OlderReleaseFolder, PriceListsHaveTheOlderForm) {
  // The fixture's price lists plus one file per carrier of the model; six in all.
  std::vector<fs::path> lists = folder_->price_lists;
  for (const Carrier& c : model_->carriers) lists.push_back(folder_->root / c.file_name);
  ASSERT_EQ(lists.size(), 6u);
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(lists[i].string());
    auto conn = Open(lists[i]);
    EXPECT_FALSE(conn->TableExists("Opzioni"));
    std::vector<std::string> names;
    db::ColumnType step = db::ColumnType::kUnknown;
    for (const auto& col : conn->Columns("Listino")) {
      names.push_back(col.name);
      // Stays kUnknown when the column is missing, which then fails the check below.
      if (col.name == "iArrotCosto") step = col.type;
    }
    EXPECT_EQ(step, db::ColumnType::kLong);
    EXPECT_EQ(names.front(), "PKID");
    // The 22nd column, counting PKID as the first.
    EXPECT_EQ(names[21], "iArrotCosto");  // where the current form has it
    // Amounts are whole lire: the euro amounts times 1936.27.
    const auto euro = PriceRows(*model_, i % model_->carriers.size());
    auto cur = conn->Query("SELECT cCostoMinuto FROM Listino ORDER BY PKID");
    ASSERT_FALSE(cur->Eof());
    // Only the first row is checked, rounded to the nearest whole amount: 1.9363 euro times
    // 1936.27 is 3749.1996, which becomes 3749.
    EXPECT_EQ(cur->Get(0).AsCurrency(),
              Currency::FromInt(std::llround(euro[0].costo_minuto.ToDouble() * kLirePerEuro)));
  }
}

TEST_F(OlderReleaseFolder, ProductDatabaseIsInLireWithoutTheNewerTables) {
  auto conn = Open(folder_->product_db);
  EXPECT_FALSE(conn->TableExists("ConfrontoCarrier"));
  EXPECT_FALSE(conn->TableExists("PrefissiInterconnessione"));
  EXPECT_EQ(conn->QueryScalar("SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND "
                              "sEntry = 'Valuta'")->AsText(),
            "Lire");
  // All three swing entries must be present.
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'swing' AND sEntry IN "
                         "('costo', 'durata', 'numeri')"),
            3);
  // No derived row may keep swing enabled.
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Derivati WHERE bSwing <> 0"), 0);
  // One row per site of the model.
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM CarrSitiApp"),
            static_cast<int64_t>(model_->sites.size()));
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM StampaPercentuali"), 4);
  // Exactly one of the four rows holds these two amounts.
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM StampaPercentuali WHERE cCosto1 = 1936.27 AND "
                         "cCosto2 = 1000"),
            1);
  EXPECT_GT(Count(*conn, "SELECT count(*) FROM Eventi"), 0);
  // Every site must have logging enabled.
  EXPECT_EQ(Count(*conn, "SELECT count(*) FROM Siti WHERE bAbilitaLog = 0"), 0);
}

}  // namespace
}  // namespace narvos::fixtures

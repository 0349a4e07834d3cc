#include "wizard/save/rounding_rebuild.h"

#include <gtest/gtest.h>

#include "schema/schema.h"
#include "tools/older_release.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using testing::Righe;
using Strings = std::vector<std::string>;

db::ColumnType TipoArrot(db::Connection& conn) {
  for (const db::ColumnInfo& c : conn.Columns("Listino")) {
    if (c.name == "iArrotCosto") return c.type;
  }
  return db::ColumnType::kUnknown;
}

constexpr const char* kListino = "SELECT * FROM Listino ORDER BY PKID";

// An older price list keeps the rounding step as a long integer: the step
// rebuilds Listino with a double holding the same values and every row, and
// leaves the file alone when run again.
TEST(AggiustaCarrierTest, ALongRoundingStepBecomesADoubleOnce) {
  narvos::testing::TempDir dir;
  const fs::path path = dir / "Vecchio.mdb";
  fixtures::WriteOlderPriceList(path, testing::ModelloPiccolo(2), 1);
  Strings before;
  {
    auto conn = OpenPriceList(path);
    conn->Execute("UPDATE Listino SET iArrotCosto = 0");
    conn->Execute("UPDATE Listino SET iArrotCosto = 10 WHERE PKID % 3 = 1");
    conn->Execute("UPDATE Listino SET iArrotCosto = 100 WHERE PKID % 3 = 2");
    ASSERT_EQ(TipoArrot(*conn), db::ColumnType::kLong);
    before = Righe(*conn, kListino);
  }
  ASSERT_GT(before.size(), 10u);

  EXPECT_TRUE(bAggiustaCarrier(path));
  {
    auto conn = OpenPriceList(path);
    EXPECT_EQ(TipoArrot(*conn), db::ColumnType::kDouble);
    EXPECT_EQ(conn->Columns("Listino").front().name, "PKID");
    EXPECT_EQ(Righe(*conn, kListino), before);
    EXPECT_EQ(Righe(*conn, "SELECT DISTINCT iArrotCosto FROM Listino ORDER BY 1"),
              (Strings{"0", "10", "100"}));
    EXPECT_FALSE(conn->TableExists("Listino2"));
    EXPECT_FALSE(conn->TableExists("listinoold"));
  }
  const std::string bytes = ReadBytes(path);
  EXPECT_TRUE(bAggiustaCarrier(path));
  EXPECT_EQ(ReadBytes(path), bytes);
}

// A rebuild that fails on the way (a table of the names it uses already in
// the file) leaves the old table with all its rows; the step still ends.
TEST(AggiustaCarrierTest, AFailedRebuildKeepsTheOldTable) {
  for (const char* ingombro : {"Listino2", "listinoold"}) {
    SCOPED_TRACE(ingombro);
    narvos::testing::TempDir dir;
    const fs::path path = dir / "Vecchio.mdb";
    fixtures::WriteOlderPriceList(path, testing::ModelloPiccolo(1), 0);
    Strings before;
    {
      auto conn = OpenPriceList(path);
      conn->Execute(std::string("CREATE TABLE ") + ingombro + " (x INTEGER)");
      before = Righe(*conn, kListino);
    }
    EXPECT_TRUE(bAggiustaCarrier(path));
    auto conn = OpenPriceList(path);
    EXPECT_EQ(TipoArrot(*conn), db::ColumnType::kLong);
    EXPECT_EQ(Righe(*conn, kListino), before);
    EXPECT_TRUE(conn->TableExists(ingombro));
    EXPECT_EQ(conn->Tables().size(), 9u);  // the eight tables and the one in the way
  }
}

TEST(AggiustaCarrierTest, AFileThatCannotBeOpenedIsAnError) {
  narvos::testing::TempDir dir;
  EXPECT_THROW(bAggiustaCarrier(dir / "Mancante.mdb"), db::DbError);
}

}  // namespace
}  // namespace narvos::wizard

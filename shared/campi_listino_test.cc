/*
 * Tests the Listino column lists and the rebuild against real SQLite files built from chosen
 * column layouts. PriceListFile gives each test its own file and helpers to recreate a table and
 * read its column names. RebuildListino adds a filled old-layout Listino and checks the result,
 * the rows, the leftover tables and the transaction state after RicostruisciListino.
 */
#include "shared/campi_listino.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace narvos {
namespace {

namespace fs = std::filesystem;
using db::ColumnInfo;
using db::ColumnType;

// Marks counter columns as primary key, so PKID built this way is the table's key like in real
// files.
ColumnInfo Col(const char* name, ColumnType type, int size = 0) {
  ColumnInfo c;
  c.name = name;
  c.type = type;
  c.size = size;
  c.primary_key = type == ColumnType::kCounter;
  return c;
}

// The columns of a price list as older files hold them.
std::vector<ColumnInfo> OldListino() {
  return {Col("PKID", ColumnType::kCounter),       Col("sGruppoDest_e", ColumnType::kText, 50),
          Col("iTipoGiorno_e", ColumnType::kShort), Col("dDalleOre", ColumnType::kDateTime),
          Col("cCostoMinuto", ColumnType::kCurrency), Col("iArrotCosto", ColumnType::kLong),
          Col("iTipoArrotCosto", ColumnType::kShort)};
}

// The current layout: duration steps and a double rounding step.
std::vector<ColumnInfo> NewListino() {
  return {Col("PKID", ColumnType::kCounter),         Col("sGruppoDest_e", ColumnType::kText, 50),
          Col("iTipoGiorno_e", ColumnType::kShort),   Col("cCostoMinuto", ColumnType::kCurrency),
          Col("lDurataInizio", ColumnType::kLong),    Col("lDurataFine", ColumnType::kLong),
          Col("iArrotCosto", ColumnType::kDouble),    Col("iTipoArrotCosto", ColumnType::kShort)};
}

// Each test gets a file named after the process id and the test name, so tests of one run and
// concurrent runs never share a file; any leftover is removed first and again at teardown.
class PriceListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("narvos_listino_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mdb");
    fs::remove(path_);
    conn_ = db::CreateSqliteFile(path_.string());
  }
  void TearDown() override {
    conn_.reset();
    fs::remove(path_);
  }
  // Drops and recreates, so one test can run several layouts through the same file.
  void Recreate(const char* table, const std::vector<ColumnInfo>& columns) {
    if (conn_->TableExists(table)) conn_->DropTable(table);
    conn_->CreateTable(table, columns);
  }
  std::vector<std::string> ColumnNames(const char* table) {
    std::vector<std::string> names;
    for (const ColumnInfo& c : conn_->Columns(table)) names.push_back(c.name);
    return names;
  }
  fs::path path_;
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(PriceListFile, ListForListino2ConvertsTheRoundingStep) {
  struct Case {
    const char* name;
    std::vector<ColumnInfo> columns;
    const char* want;
  };
  // Expected lists show the key moved first, the key skipped in any case, and a rounding column in
  // another case copied without cdbl.
  const Case kCases[] = {
      {"older layout", OldListino(),
       "PKID, sGruppoDest_e, iTipoGiorno_e, dDalleOre, cCostoMinuto, "
       "cdbl(iArrotCosto) as iArrotCosto2, iTipoArrotCosto"},
      {"current layout", NewListino(),
       "PKID, sGruppoDest_e, iTipoGiorno_e, cCostoMinuto, lDurataInizio, lDurataFine, "
       "cdbl(iArrotCosto) as iArrotCosto2, iTipoArrotCosto"},
      {"key and rounding step only",
       {Col("PKID", ColumnType::kCounter), Col("iArrotCosto", ColumnType::kLong)},
       "PKID, cdbl(iArrotCosto) as iArrotCosto2"},
      {"no rounding step",
       {Col("PKID", ColumnType::kCounter), Col("sGruppoDest_e", ColumnType::kText, 50),
        Col("cCostoMinuto", ColumnType::kCurrency)},
       "PKID, sGruppoDest_e, cCostoMinuto"},
      {"key in the middle comes first once",
       {Col("sGruppoDest_e", ColumnType::kText, 50), Col("PKID", ColumnType::kCounter),
        Col("cCostoMinuto", ColumnType::kCurrency)},
       "PKID, sGruppoDest_e, cCostoMinuto"},
      {"key in other capitals skipped",
       {Col("pkid", ColumnType::kCounter), Col("cCostoMinuto", ColumnType::kCurrency)},
       "PKID, cCostoMinuto"},
      {"rounding step in other capitals copied as it is",
       {Col("PKID", ColumnType::kCounter), Col("IARROTCOSTO", ColumnType::kLong)},
       "PKID, IARROTCOSTO"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Recreate("Listino", c.columns);
    EXPECT_EQ(CostruisciCampiListino2(*conn_), c.want);
  }
}

TEST_F(PriceListFile, ListForListinoConvertsBack) {
  struct Case {
    const char* name;
    std::vector<ColumnInfo> columns;
    const char* want;
  };
  const Case kCases[] = {
      {"rebuilt copy",
       {Col("PKID", ColumnType::kCounter), Col("sGruppoDest_e", ColumnType::kText, 50),
        Col("iArrotCosto2", ColumnType::kDouble), Col("iTipoArrotCosto", ColumnType::kShort)},
       "PKID, sGruppoDest_e, cdbl(iArrotCosto2) as iArrotCosto, iTipoArrotCosto"},
      {"key and converted step only",
       {Col("PKID", ColumnType::kCounter), Col("iArrotCosto2", ColumnType::kDouble)},
       "PKID, cdbl(iArrotCosto2) as iArrotCosto"},
      {"converted step in other capitals copied as it is",
       {Col("PKID", ColumnType::kCounter), Col("iarrotcosto2", ColumnType::kDouble)},
       "PKID, iarrotcosto2"},
      {"key not first",
       {Col("cCostoMinuto", ColumnType::kCurrency), Col("PKID", ColumnType::kCounter)},
       "PKID, cCostoMinuto"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Recreate("Listino2", c.columns);
    EXPECT_EQ(CostruisciCampiListino(*conn_), c.want);
  }
}

// The empty file has neither table, so both builders must throw instead of returning a list with
// only "PKID".
TEST_F(PriceListFile, MissingTableReachesTheCaller) {
  EXPECT_THROW(CostruisciCampiListino2(*conn_), db::DbError);
  EXPECT_THROW(CostruisciCampiListino(*conn_), db::DbError);
}

TEST_F(PriceListFile, RebuildTurnsALongRoundingStepIntoADouble) {
  conn_->CreateTable("Listino", OldListino());
  for (int step : {0, 10, 100}) {
    const db::Value params[] = {db::Value("Nazionale"), db::Value(step)};
    conn_->Execute("INSERT INTO Listino (sGruppoDest_e, iArrotCosto) VALUES (?, ?)", params);
  }
  // The same make-table, rename, make-table and drop steps as the rebuild, run by hand without a
  // savepoint, to check the lists alone give the old order with iArrotCosto as a double.
  conn_->MakeTable("Listino2", "select " + CostruisciCampiListino2(*conn_) + " from Listino");
  conn_->RenameTable("Listino", "listinoold");
  conn_->MakeTable("Listino", "select " + CostruisciCampiListino(*conn_) + " from Listino2");
  conn_->DropTable("Listino2");
  conn_->DropTable("listinoold");

  EXPECT_EQ(ColumnNames("Listino"),
            (std::vector<std::string>{"PKID", "sGruppoDest_e", "iTipoGiorno_e", "dDalleOre",
                                      "cCostoMinuto", "iArrotCosto", "iTipoArrotCosto"}));
  for (const ColumnInfo& c : conn_->Columns("Listino")) {
    if (c.name == "iArrotCosto") {
      EXPECT_EQ(c.type, ColumnType::kDouble);
    }
  }
  std::vector<double> steps;
  for (auto cur = conn_->Query("SELECT iArrotCosto FROM Listino ORDER BY PKID"); !cur->Eof();
       cur->MoveNext()) {
    steps.push_back(cur->Get(0).AsDouble());
  }
  EXPECT_EQ(steps, (std::vector<double>{0, 10, 100}));
}

// A column name holding quotes, a bracket, a semicolon and SQL text is inserted as the third
// column. The list must carry it quoted, and the make-table must leave Carrier in place.
TEST_F(PriceListFile, HostileColumnNameIsQuotedAndCopied) {
  const std::string hostile = "x\"], 1 as y from Carrier; drop table Carrier; --";
  std::vector<ColumnInfo> columns = OldListino();
  ColumnInfo bad = Col("", ColumnType::kText, 50);
  bad.name = hostile;
  columns.insert(columns.begin() + 2, bad);
  const std::vector<ColumnInfo> carrier = {Col("NomeCarrier", ColumnType::kText, 50)};
  conn_->CreateTable("Carrier", carrier);
  conn_->CreateTable("Listino", columns);

  const std::string list = CostruisciCampiListino2(*conn_);
  EXPECT_EQ(list, "PKID, sGruppoDest_e, " + db::QuoteIdentifier(hostile) +
                      ", iTipoGiorno_e, dDalleOre, cCostoMinuto, "
                      "cdbl(iArrotCosto) as iArrotCosto2, iTipoArrotCosto");

  conn_->MakeTable("Listino2", "select " + list + " from Listino");
  EXPECT_TRUE(conn_->TableExists("Carrier"));
  const std::vector<std::string> copied = ColumnNames("Listino2");
  ASSERT_EQ(copied.size(), columns.size());
  EXPECT_EQ(copied[2], hostile);
  // The inserted column shifts iArrotCosto from index 5 of OldListino to index 6, and it must come
  // out renamed.
  EXPECT_EQ(copied[6], "iArrotCosto2");

  // The way back must also keep the odd name quoted.
  const std::string back = CostruisciCampiListino(*conn_);
  EXPECT_NE(back.find(db::QuoteIdentifier(hostile)), std::string::npos);
}

// ---------------------------------------------------------------- the rebuild

class RebuildListino : public PriceListFile {
 protected:
  // Three rows with steps 0, 10 and 100 in the old LONG layout, keys assigned by the counter.
  void SetUp() override {
    PriceListFile::SetUp();
    conn_->CreateTable("Listino", OldListino());
    for (int step : {0, 10, 100}) {
      const db::Value params[] = {db::Value("Nazionale"), db::Value(step)};
      conn_->Execute("INSERT INTO Listino (sGruppoDest_e, iArrotCosto) VALUES (?, ?)", params);
    }
  }
  db::ColumnType StepType() {
    for (const ColumnInfo& c : conn_->Columns("Listino")) {
      if (c.name == "iArrotCosto") return c.type;
    }
    return ColumnType::kUnknown;
  }
  // Each row as "key|group|step" text, so before and after can be compared as plain strings.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (auto cur = conn_->Query("SELECT PKID, sGruppoDest_e, iArrotCosto FROM Listino ORDER BY PKID");
         !cur->Eof(); cur->MoveNext()) {
      rows.push_back(cur->Get(0).AsText() + "|" + cur->Get(1).AsText() + "|" +
                     cur->Get(2).AsText());
    }
    return rows;
  }
  bool NoTemporaryTables() {
    return !conn_->TableExists("Listino2") && !conn_->TableExists("listinoold");
  }
};

// After the rebuild the rows must match, no temporary table may remain and no transaction may stay
// open. A second call sees a double and gives false.
TEST_F(RebuildListino, LongStepBecomesADoubleWithEveryRowKept) {
  const std::vector<std::string> before = Rows();
  EXPECT_TRUE(RicostruisciListino(*conn_));
  EXPECT_EQ(StepType(), ColumnType::kDouble);
  EXPECT_EQ(ColumnNames("Listino").front(), "PKID");
  EXPECT_EQ(ColumnNames("Listino"),
            (std::vector<std::string>{"PKID", "sGruppoDest_e", "iTipoGiorno_e", "dDalleOre",
                                      "cCostoMinuto", "iArrotCosto", "iTipoArrotCosto"}));
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(NoTemporaryTables());
  EXPECT_FALSE(conn_->InTransaction());

  // Once a double, the table is left alone.
  EXPECT_FALSE(RicostruisciListino(*conn_));
  EXPECT_EQ(Rows(), before);
}

// A double step, and a LONG step whose name differs in case, both leave the table untouched.
TEST_F(RebuildListino, OtherStepTypesAreLeftAlone) {
  Recreate("Listino", NewListino());
  EXPECT_FALSE(RicostruisciListino(*conn_));
  std::vector<ColumnInfo> no_step = {Col("PKID", ColumnType::kCounter),
                                     Col("IARROTCOSTO", ColumnType::kLong)};
  Recreate("Listino", no_step);
  EXPECT_FALSE(RicostruisciListino(*conn_));
  EXPECT_EQ(ColumnNames("Listino"), (std::vector<std::string>{"PKID", "IARROTCOSTO"}));
}

// A stale Listino2 makes the first copy fail. The caller's transaction must still be open, Listino
// must keep its LONG step and rows, and the stale table must keep its one column.
TEST_F(RebuildListino, FailureLeavesTheTableAsItWasAndReachesTheCaller) {
  const std::vector<std::string> before = Rows();
  const std::vector<ColumnInfo> stale = {Col("PKID", ColumnType::kCounter)};
  conn_->CreateTable("Listino2", stale);
  conn_->Begin();
  EXPECT_THROW(RicostruisciListino(*conn_), db::DbError);
  EXPECT_TRUE(conn_->InTransaction());  // the caller's transaction goes on
  conn_->Commit();
  EXPECT_EQ(StepType(), ColumnType::kLong);
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(conn_->TableExists("listinoold"));
  EXPECT_EQ(ColumnNames("Listino2"), (std::vector<std::string>{"PKID"}));
}

// Rolling back the caller's transaction must undo a finished rebuild entirely.
TEST_F(RebuildListino, RunsInTheCallersTransaction) {
  const std::vector<std::string> before = Rows();
  conn_->Begin();
  EXPECT_TRUE(RicostruisciListino(*conn_));
  EXPECT_EQ(StepType(), ColumnType::kDouble);
  conn_->Rollback();
  EXPECT_EQ(StepType(), ColumnType::kLong);
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(NoTemporaryTables());
}

// Without Listino the first column read throws before any step runs.
TEST_F(RebuildListino, MissingTableReachesTheCaller) {
  conn_->DropTable("Listino");
  EXPECT_THROW(RicostruisciListino(*conn_), db::DbError);
}

}  // namespace
}  // namespace narvos

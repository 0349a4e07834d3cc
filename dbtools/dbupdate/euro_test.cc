/*
 * Tests ConvertiDBInEuro on a product database created in a Bench folder. SetUp gives every
 * converted table three rows, AllAmounts reads them back as text for comparison, and SetMark and
 * Mark write and read the currency mark. The tests check a single conversion and its log, that any
 * mark other than exactly "Euro" converts, that a missing table throws and the caller's rollback
 * keeps amounts and mark, and, when a connection string is set, the same results on PostgreSQL.
 */
#include "dbtools/dbupdate/euro.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "schema/schema.h"

namespace narvos::dbupdate {
namespace {

using testing::Bench;
using testing::Count;
using testing::Dated;
using testing::Rows;

constexpr const char* kQuery =
    "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'";

// One amount of each converted column, as every table holds it.
struct Amounts {
  const char* table;
  const char* columns;  // the converted columns, in the order read back
};
// Mirrors kImporti in euro.cc, with each column list as SQL text usable in both INSERT and SELECT.
constexpr Amounts kAmounts[] = {
    {"Chiamate", "cTariffa_c, cCosto1_c, cCosto2_c, cCostoAccesso_c, cDifferenza_c"},
    {"CarrierSiti", "cCostoScatto"},
    {"CarrSitiApp", "cCostoScatto"},
    {"ConfrontoCarrier", "sTotali, sLocali, sNazionali, sCellulari, sAltri, sInternazionali"},
    {"Derivati", "cTotCosto, cSogliaCosto"},
    {"Siti", "cCostoScattoAccesso"},
    {"StampaPercentuali",
     "cCosto1, cCosto2, cCosto1Medio, cCosto2Medio, cDifferenzaMedia, cDifferenza"},
    {"Swing", "cCostoConversazioni"},
};

class EuroConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = schema::CreateProductDatabase(bench_.folder / "Narvos2000.mdb");
    // Per table a row of 1936.27, a row of 1000 and a row of Nulls.
    for (const auto& a : kAmounts) {
      const std::string cols = a.columns;
      // Columns are counted by commas: "cTotCosto, cSogliaCosto" has one comma, so n is 2.
      const int n = static_cast<int>(std::count(cols.begin(), cols.end(), ',')) + 1;
      for (const char* value : {"1936.27", "1000", "NULL"}) {
        std::string values;
        // For n = 2 and "1000" this gives "1000, 1000".
        for (int i = 0; i < n; ++i) values += std::string(i ? ", " : "") + value;
        db_->Execute("INSERT INTO " + std::string(a.table) + " (" + cols + ") VALUES (" + values +
                     ")");
      }
    }
  }
  // Every amount, table by table, in key order.
  std::vector<std::string> AllAmounts() {
    std::vector<std::string> out;
    for (const auto& a : kAmounts) {
      // Tables dropped by a test are skipped, so amounts can still be compared before and after.
      if (!db_->TableExists(a.table)) continue;
      // Key order is insertion order: the 1936.27 row, the 1000 row, then the Null row.
      for (const auto& r : Rows(
               *db_, "SELECT " + std::string(a.columns) + " FROM " + a.table + " ORDER BY lPKId")) {
        out.push_back(std::string(a.table) + ":" + r);
      }
    }
    return out;
  }
  void SetMark(const db::Value& value) {
    const db::Value row[] = {"Configurazione", "Valuta", value};
    db_->Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES (?, ?, ?)", row);
  }
  std::string Mark() {
    auto v = db_->QueryScalar(kQuery);
    return !v ? "<no row>" : v->IsNull() ? "<null>" : v->AsText();
  }
  Bench bench_;
  std::unique_ptr<db::Connection> db_;
};

TEST_F(EuroConversion, EveryAmountIsDividedOnceAndTheDatabaseMarked) {
  ConvertiDBInEuro(*db_, bench_.log);
  // 1936.27 becomes 1, 1000 becomes 0.5165, Null stays Null.
  std::vector<std::string> want;
  for (const auto& a : kAmounts) {
    const std::string cols = a.columns;
    const auto n = std::count(cols.begin(), cols.end(), ',') + 1;
    // 1000 / 1936.27 is 0.51645..., rounded to four decimals as 0.5165.
    for (const char* value : {"1", "0.5165", "<null>"}) {
      std::string row = std::string(a.table) + ":";
      for (int i = 0; i < n; ++i) row += std::string(i ? "|" : "") + value;
      want.push_back(row);
    }
  }
  EXPECT_EQ(AllAmounts(), want);
  EXPECT_EQ(Mark(), "Euro");
  // There is no "Non vuoto" line because the fresh database has no mark row.
  EXPECT_EQ(bench_.Log(),
            (std::vector<std::string>{Dated(kQuery), Dated("Query eseguita"),
                                      Dated("Da convertire"), Dated("1 - OK"), Dated("2 - OK")}));

  // Marked "Euro": never divided again.
  const auto converted = AllAmounts();
  ConvertiDBInEuro(*db_, bench_.log);
  EXPECT_EQ(AllAmounts(), converted);
  const auto log = bench_.Log();
  // Only the last four lines belong to the second run; the earlier five remain from the first.
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{Dated(kQuery), Dated("Query eseguita"), Dated("Non vuoto"),
                                      Dated("Field = Euro")}));
}

TEST_F(EuroConversion, AnyOtherMarkConverts) {
  // A different spelling, a Null and a lower-case "euro" each have to trigger conversion.
  for (const db::Value& mark : {db::Value("Lire"), db::Value(), db::Value("euro")}) {
    SCOPED_TRACE(mark.AsText());
    db_->Execute("DELETE FROM Opzioni WHERE sSection = 'Configurazione'");
    SetMark(mark);
    // Never committed, so each pass should start again from the original amounts.
    db::Transaction tx(*db_);
    ConvertiDBInEuro(*db_, bench_.log);
    // Only the 1936.27 row becomes exactly 1, so this count also shows the amounts were divided
    // just once.
    EXPECT_EQ(Count(*db_, "SELECT count(*) FROM Siti WHERE cCostoScattoAccesso = 1"), 1);
    EXPECT_EQ(Mark(), "Euro");
    EXPECT_EQ(Count(*db_,
                    "SELECT count(*) FROM Opzioni WHERE sSection = 'Configurazione' AND "
                    "sEntry = 'Valuta'"),
              1);
    // Undone, for the next mark.
  }
}

TEST_F(EuroConversion, ADatabaseWithoutATableFailsAndTheCallerRollsBack) {
  // StampaPercentuali is seventh in the order of conversion, so six tables have already been
  // updated when the error is raised, and the rollback has to undo them.
  db_->DropTable("StampaPercentuali");
  const auto before = AllAmounts();
  {
    db::Transaction tx(*db_);
    EXPECT_THROW(ConvertiDBInEuro(*db_, bench_.log), db::DbError);
  }
  EXPECT_EQ(AllAmounts(), before);
  // The mark is written after every amount, so the failed run leaves no row.
  EXPECT_EQ(Mark(), "<no row>");
}

// The same statements on the server form, in a schema of its own on the
// test cluster (dropped afterwards).
TEST(EuroConversionOnTheServer, EdgeCasesHoldOnPostgreSql) {
  const char* text = std::getenv("NARVOS_PG_CONN");
  // Without a connection string the test is skipped, except where CI is "true", where it fails.
  if (text == nullptr || *text == '\0') {
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << "NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  Bench bench;
  // The process id plus a random number keeps concurrent runs from sharing a schema.
  const std::string schema = "dbupdate_euro_" + std::to_string(::getpid()) + "_" +
                             std::to_string(std::random_device{}() % 1000000);
  auto conn = db::Open(text);
  conn->Execute("CREATE SCHEMA " + schema);
  try {
    // Unqualified table names in the script and in the conversion resolve to the new schema.
    conn->Execute("SET search_path TO " + schema + ", public");
    db::RunScript(*conn, schema::ProductSql());
    for (const char* value : {"1936.27", "1000", "NULL"}) {
      conn->Execute(std::string("INSERT INTO StampaPercentuali (cCosto1, cDifferenza) VALUES (") +
                    value + ", " + value + ")");
      conn->Execute(std::string("INSERT INTO Chiamate (cCosto1_c) VALUES (") + value + ")");
    }
    {
      db::Transaction tx(*conn);
      ConvertiDBInEuro(*conn, bench.log);
      tx.Commit();
    }
    EXPECT_EQ(Rows(*conn, "SELECT cCosto1, cDifferenza FROM StampaPercentuali ORDER BY lPKId"),
              (std::vector<std::string>{"1|1", "0.5165|0.5165", "<null>|<null>"}));
    EXPECT_EQ(Rows(*conn, "SELECT cCosto1_c FROM Chiamate ORDER BY lPKId"),
              (std::vector<std::string>{"1", "0.5165", "<null>"}));
    EXPECT_EQ(conn->QueryScalar(kQuery)->AsText(), "Euro");
    // A second call outside any transaction has to find the mark and leave the amounts as they
    // are.
    ConvertiDBInEuro(*conn, bench.log);
    EXPECT_EQ(Rows(*conn, "SELECT cCosto1_c FROM Chiamate ORDER BY lPKId"),
              (std::vector<std::string>{"1", "0.5165", "<null>"}));
  } catch (...) {
    conn->Execute("DROP SCHEMA " + schema + " CASCADE");
    throw;
  }
  conn->Execute("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace narvos::dbupdate

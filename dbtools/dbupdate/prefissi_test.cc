/*
 * Tests AggiornaPrefissi against a fresh price-list database in a temporary folder. The fixture
 * helpers seed destinations and group memberships, then read back groups and counts. Run wraps the
 * call in a committed transaction, as the caller's upgrade does.
 */
#include "dbtools/dbupdate/prefissi.h"

#include <gtest/gtest.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "schema/schema.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::Rows;

class MobilePrefixes : public ::testing::Test {
 protected:
  // Each test starts from the full price-list schema with empty tables.
  void SetUp() override { listino_ = schema::CreateListinoDatabase(dir_ / "Listino.mdb"); }

  // Seeds a destination with no coordinates; only its area and description matter for the join of
  // the second batch.
  void Destination(const char* area, const char* descrizione) {
    const db::Value row[] = {"39", area, "Italia", descrizione, "Cellulari"};
    listino_->Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, "
        "sDescrizioneArea, sTipo) VALUES (?, ?, ?, ?, ?)",
        row);
  }
  void Member(const char* gruppo, const char* area) {
    const db::Value row[] = {gruppo, "39", area};
    listino_->Execute(
        "INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES (?, ?, ?)", row);
  }
  // Sorted by name, so comparisons do not depend on insertion order.
  std::vector<std::string> GroupsOf(const char* area) {
    return Rows(*listino_, "SELECT sDenominazione FROM GruppoDiDestinazioni WHERE sArea = '" +
                               std::string(area) + "' ORDER BY sDenominazione");
  }
  int64_t Destinations() { return Count(*listino_, "SELECT count(*) FROM Destinazioni"); }
  int64_t Memberships() { return Count(*listino_, "SELECT count(*) FROM GruppoDiDestinazioni"); }
  // AggiornaPrefissi relies on the caller's transaction, since each of its steps is a savepoint
  // inside it.
  void Run() {
    db::Transaction tx(*listino_);
    AggiornaPrefissi(*listino_, dir_.path());
    tx.Commit();
  }

  ::narvos::testing::TempDir dir_;
  std::unique_ptr<db::Connection> listino_;
};

// The groups of "0335" are copied to the new 335, whose row carries operator TIM and zero
// coordinates, shown as "0|0".
TEST_F(MobilePrefixes, FirstBatchJoinsTheGroupsOfTheAreaWithTheLeadingZero) {
  Member("Cellulari TIM", "0335");
  Member("Mobili", "0335");
  Run();
  EXPECT_EQ(Rows(*listino_,
                 "SELECT sNazione, sDescrizioneArea, sDescrizioneNaz, sTipo, rLat, "
                 "rLong FROM Destinazioni WHERE sArea = '335'"),
            (std::vector<std::string>{"39|TIM|Italia|Cellulari|0|0"}));
  EXPECT_EQ(GroupsOf("335"), (std::vector<std::string>{"Cellulari TIM", "Mobili"}));
  // 33 prefixes in all: 340 stands in both batches and is added once.
  EXPECT_EQ(Destinations(), 33);
  EXPECT_EQ(Count(*listino_,
                  "SELECT count(*) FROM Destinazioni WHERE sArea = '340' AND "
                  "sDescrizioneArea = 'OPI'"),
            1);
}

// 322 is a Wind prefix of the second batch: it joins both groups that hold 320, described "Wind".
// 363 likewise joins the TIM groups.
TEST_F(MobilePrefixes, SecondBatchJoinsEveryGroupOfTheOperatorAndNoOther) {
  Destination("320", "Wind");
  Destination("330", "TIM");
  Member("Cellulari Wind", "320");
  Member("Tutti i cellulari", "320");
  Member("Cellulari TIM", "330");
  Member("Tutti i cellulari", "330");
  Run();
  EXPECT_EQ(GroupsOf("322"), (std::vector<std::string>{"Cellulari Wind", "Tutti i cellulari"}));
  EXPECT_EQ(GroupsOf("363"), (std::vector<std::string>{"Cellulari TIM", "Tutti i cellulari"}));
  EXPECT_TRUE(GroupsOf("383").empty());  // no group holds a BLU destination
}

// On the second run every destination insert fails, so no group step runs and both counts stay the
// same.
TEST_F(MobilePrefixes, PrefixesAlreadyPresentAddNothingAndASecondRunNothingAtAll) {
  Member("Cellulari TIM", "0335");
  Run();
  const int64_t destinations = Destinations(), memberships = Memberships();
  EXPECT_EQ(GroupsOf("335"), (std::vector<std::string>{"Cellulari TIM"}));
  Run();
  EXPECT_EQ(Destinations(), destinations);
  EXPECT_EQ(Memberships(), memberships);
}

// The inner scope closes the prefix database before the run opens it read-only.
TEST_F(MobilePrefixes, NewDestinationsOfThePrefixDatabaseAreAppendedOneByOne) {
  {
    auto prefissi = schema::CreatePrefissiDatabase(dir_ / "PREFISSI.MDB");
    const char* sql =
        "INSERT INTO Destinazioninuove (sNazione, sArea, sDescrizioneNaz, "
        "sDescrizioneArea, sTipo, rLat, rLong) VALUES (?, ?, ?, ?, ?, ?, ?)";
    for (const char* area : {"335", "352", "353"}) {
      const db::Value row[] = {"39", area, "Italia", "Rete D", "Cellulari", 0.5, 1.5};
      prefissi->Execute(sql, row);
    }
  }
  Run();
  // 335 is one of the listed prefixes already; the two others still come in.
  EXPECT_EQ(Rows(*listino_,
                 "SELECT sArea, sDescrizioneArea, rLat, rLong FROM Destinazioni "
                 "WHERE sArea IN ('335', '352', '353') ORDER BY sArea"),
            (std::vector<std::string>{"335|TIM|0|0", "352|Rete D|0.5|1.5", "353|Rete D|0.5|1.5"}));
  // The 33 listed prefixes plus 352 and 353.
  EXPECT_EQ(Destinations(), 35);
}

// With both tables gone every step fails and is passed over; nothing is created and nothing is
// thrown.
TEST_F(MobilePrefixes, DatabaseWithoutTheTablesPassesUnchanged) {
  listino_->DropTable("GruppoDiDestinazioni");
  listino_->DropTable("Destinazioni");
  EXPECT_NO_THROW(Run());
  EXPECT_FALSE(listino_->TableExists("Destinazioni"));
}

}  // namespace
}  // namespace narvos::dbupdate

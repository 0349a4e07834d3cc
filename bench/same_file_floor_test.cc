/*
 * Tests the same-file floor against one generated product database of 2 000 calls, built once per
 * suite as an unprocessed copy and a copy costed by the engine's batch pass. Each test writes to a
 * fresh or hand-changed copy and judges the result with TablesThatDiffer. The tests replay the
 * pass at several commit intervals, replay directory changes made by hand, check that a missing
 * call leaves the file untouched, probe what the comparison detects, and check that the
 * constructor refuses added calls.
 */
#include "bench/same_file_floor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/callengine.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"

namespace narvos::bench {
namespace {

namespace fs = std::filesystem;
using ::narvos::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The database engine_bench's "Process batch" costs: a batch pass over every
// call with the front-end's steps.
void CostInBatch(const fs::path& file) {
  using namespace engine;
  clsChiamate ch;
  // Every call in key order, the same selection the floor walks.
  ch.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
  ch.UsoRiproc(true);
  ch.TipoDb(dbAccess);
  ch.Database(file.string());
  ch.Operation(std::string(kOperationFrontEnd));
  ch.TipoAggiornamento(utBatch);
  ch.NoUndo(false);
  ch.NoCount(false);
  ch.Cache();
  // An ASSERT failure only returns from this helper, so SetUpTestSuite goes on with whatever file
  // the pass left.
  ASSERT_EQ(ch.Errore(), "");
  ch.Process();
  ASSERT_EQ(ch.Errore(), "");
  ch.UnCache();
  ch.Database("");
}

void Copy(const fs::path& from, const fs::path& to) {
  // CopyFile's result is read as an error flag: false means the copy succeeded.
  ASSERT_FALSE(db::CopyFile(from, to)) << from << " to " << to;
}

void Execute(const fs::path& file, const std::string& sql) {
  db::OpenSqliteFile(file.string())->Execute(sql);
}

// One generated folder of 2 000 calls, its product database unprocessed and
// a copy costed in batch.
class SameFileFloorTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite; every test leaves unprocessed_ and costed_ unchanged and writes
  // only to copies.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    plan.calls = 2000;
    const fixtures::ProgramFolder folder =
        fixtures::BuildProgramFolder(dir_->path() / "prog", plan);
    unprocessed_ = new fs::path(dir_->path() / "unprocessed.mdb");
    costed_ = new fs::path(dir_->path() / "costed.mdb");
    Copy(folder.product_db, *unprocessed_);
    Copy(folder.product_db, *costed_);
    CostInBatch(*costed_);
  }
  static void TearDownTestSuite() {
    delete costed_;
    delete unprocessed_;
    delete dir_;
  }
  // A fresh copy of the unprocessed database.
  fs::path Fresh(const std::string& name) {
    const fs::path p = dir_->path() / name;
    Copy(*unprocessed_, p);
    return p;
  }
  static TempDir* dir_;
  static fs::path* unprocessed_;
  static fs::path* costed_;
};
TempDir* SameFileFloorTest::dir_ = nullptr;
fs::path* SameFileFloorTest::unprocessed_ = nullptr;
fs::path* SameFileFloorTest::costed_ = nullptr;

TEST_F(SameFileFloorTest, TheBatchPassChangesCallsAndDirectories) {
  // The expected list is in byte order, so the capitalised names come before sqlite_sequence.
  EXPECT_THAT(TablesThatDiffer(*unprocessed_, *costed_),
              ElementsAre("Chiamate", "Derivati", "Rubrica", "Swing", "sqlite_sequence"));
  const SameFileFloor floor(*unprocessed_, *costed_);
  // The pass changes all 2 000 calls, and more than one column set means more than one prepared
  // UPDATE.
  EXPECT_EQ(floor.ChangedCalls(), 2000);
  EXPECT_GT(floor.ColumnSets(), 1u);
  EXPECT_GT(floor.DirectoryRows(), 0);
}

struct CommitCase {
  const char* name;
  int commit_rows;
};
// With 2 000 calls, 8192 gives a single commit at the end, 300 commits after rows 300 to 1800 and
// at the end, 2000 commits at the last row and again at the end, and 1 commits after every row.
constexpr CommitCase kCommits[] = {
    {"one transaction", 8192},
    {"a commit every 300 rows", 300},
    {"a commit at the last row", 2000},
    {"a commit every row", 1},
};

TEST_F(SameFileFloorTest, LeavesTheFileTheBatchPassLeft) {
  const SameFileFloor floor(*unprocessed_, *costed_);
  for (const CommitCase& c : kCommits) {
    SCOPED_TRACE(c.name);
    const fs::path target = Fresh("floor.mdb");
    {
      // The inner block closes the connection before the comparison opens the file.
      SqliteFile db = OpenForFloor(target);
      // Run returns the call rows read, which is 2 000 whatever the commit interval.
      EXPECT_EQ(floor.Run(db.get(), c.commit_rows), 2000);
    }
    EXPECT_THAT(TablesThatDiffer(target, *costed_), IsEmpty());
    // And as the engine's own tests compare two runs' databases.
    auto a = db::OpenSqliteFile(target.string());
    auto b = db::OpenSqliteFile(costed_->string());
    engine::testing::Uguali(*a, *b);
  }
}

// Directory changes a batch pass makes seldom or never, made by hand to a
// copy of the costed database, and replayed.
struct DirectoryCase {
  const char* name;
  const char* sql;
};
constexpr DirectoryCase kDirectoryChanges[] = {
    {"a row removed", "DELETE FROM Commesse WHERE lPKId = 2"},
    {"a value made Null", "UPDATE Rubrica SET sLocalita = NULL WHERE lPKId = 4"},
    {"a row added past the sequence",
     "INSERT INTO Commesse (lPKId, sCodice, sSito) VALUES (900, 'Z', NULL)"},
    {"a sequence moved on", "UPDATE sqlite_sequence SET seq = seq + 5 WHERE name = 'Rubrica'"},
};

TEST_F(SameFileFloorTest, ReplaysEachKindOfDirectoryChange) {
  for (const DirectoryCase& c : kDirectoryChanges) {
    SCOPED_TRACE(c.name);
    const fs::path costed = dir_->path() / "changed_costed.mdb";
    // Each case starts from the costed copy, so it carries exactly one hand-made change.
    Copy(*costed_, costed);
    Execute(costed, c.sql);
    const SameFileFloor floor(*unprocessed_, costed);
    const fs::path target = Fresh("floor.mdb");
    {
      SqliteFile db = OpenForFloor(target);
      floor.Run(db.get());
    }
    EXPECT_THAT(TablesThatDiffer(target, costed), IsEmpty());
  }
}

TEST_F(SameFileFloorTest, AFileMissingAChangedCallIsLeftAsItWas) {
  const SameFileFloor floor(*unprocessed_, *costed_);
  const fs::path target = Fresh("missing.mdb");
  // Removing the highest key leaves a changed call with no row; `before` gets the same deletion,
  // so after the rollback it is what `target` must still match.
  Execute(target, "DELETE FROM Chiamate WHERE lPKId = (SELECT max(lPKId) FROM Chiamate)");
  const fs::path before = Fresh("missing_before.mdb");
  Execute(before, "DELETE FROM Chiamate WHERE lPKId = (SELECT max(lPKId) FROM Chiamate)");
  {
    SqliteFile db = OpenForFloor(target);
    EXPECT_THROW(floor.Run(db.get()), std::runtime_error);
  }
  EXPECT_THAT(TablesThatDiffer(target, before), IsEmpty());
}

// What the comparison sees: one change to a copy of the costed database.
struct DifferCase {
  const char* name;
  const char* sql;
  std::vector<std::string> differ;
};

TEST_F(SameFileFloorTest, TablesThatDifferFindsEachKindOfChange) {
  // The blob case keeps the bytes but changes the storage type, which counts as a difference, and
  // an INSERT without a key also moves Commesse's sqlite_sequence entry.
  const DifferCase cases[] = {
      {"nothing", "SELECT 1", {}},
      {"one value",
       "UPDATE Rubrica SET lTotaleSelezioniO = lTotaleSelezioniO + 1 "
       "WHERE lPKId = 3",
       {"Rubrica"}},
      {"the same bytes as a blob",
       "UPDATE Chiamate SET sGiorno_c = CAST(sGiorno_c AS BLOB) "
       "WHERE lPKId = 7",
       {"Chiamate"}},
      {"a row removed",
       "DELETE FROM Swing WHERE lPKId = (SELECT min(lPKId) FROM Swing)",
       {"Swing"}},
      {"a row added",
       "INSERT INTO Commesse (sCodice) VALUES ('X')",
       {"Commesse", "sqlite_sequence"}},
      {"a table only in one", "CREATE TABLE Altro (x)", {"Altro"}},
  };
  for (const DifferCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path changed = dir_->path() / "changed.mdb";
    Copy(*costed_, changed);
    Execute(changed, c.sql);
    EXPECT_EQ(TablesThatDiffer(*costed_, changed), c.differ);
  }
}

TEST_F(SameFileFloorTest, RefusesAPassThatAddedCalls) {
  const fs::path costed = dir_->path() / "more_calls.mdb";
  Copy(*costed_, costed);
  // One extra call row is enough for the constructor to throw.
  Execute(costed, "INSERT INTO Chiamate (sNumero) VALUES ('0612345')");
  EXPECT_THROW(SameFileFloor(*unprocessed_, costed), std::runtime_error);
}

}  // namespace
}  // namespace narvos::bench

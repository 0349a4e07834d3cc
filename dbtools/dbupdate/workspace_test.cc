/*
 * Exercises Workspace against real SQLite files in a temporary folder: rollback and commit of
 * several files, lookup by file identity, a commit that fails partway, an adopted connection, and
 * a file another connection is writing.
 */
#include "dbtools/dbupdate/workspace.h"

#include <gtest/gtest.h>

#include "dbtools/dbupdate/dbupdate_test_support.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using testing::Count;

class WorkspaceFiles : public ::testing::Test {
 protected:
  // Each test starts with three files, each holding an empty table t.
  void SetUp() override {
    for (const char* name : {"a.mdb", "b.mdb", "c.mdb"}) {
      db::CreateSqliteFile((dir_ / name).string())->Execute("CREATE TABLE t (x LONG)");
    }
    // A 20 ms busy timeout makes lock waits fail quickly instead of stalling the test.
    quick_.busy_timeout_ms = 20;
  }
  db::OpenOptions Exclusive() const {
    db::OpenOptions o = quick_;
    o.exclusive = true;
    return o;
  }
  // Counts through a fresh connection, so it sees only what was committed to the file.
  int64_t Rows(const char* name) {
    return Count(*db::OpenSqliteFile((dir_ / name).string()), "SELECT count(*) FROM t");
  }
  ::narvos::testing::TempDir dir_;
  db::OpenOptions quick_;
};

TEST_F(WorkspaceFiles, FilesCommitTogetherOrRollBackTogether) {
  {
    Workspace ws("default");
    for (const char* name : {"a.mdb", "b.mdb"}) {
      ws.OpenFile(dir_ / name, Exclusive()).Execute("INSERT INTO t (x) VALUES (1)");
    }
    ws.Rollback();
    EXPECT_TRUE(ws.empty());
  }
  EXPECT_EQ(Rows("a.mdb"), 0);
  EXPECT_EQ(Rows("b.mdb"), 0);

  Workspace ws("default");
  for (const char* name : {"a.mdb", "b.mdb"}) {
    ws.OpenFile(dir_ / name, Exclusive()).Execute("INSERT INTO t (x) VALUES (1)");
  }
  ws.Commit();
  EXPECT_EQ(Rows("a.mdb"), 1);
  EXPECT_EQ(Rows("b.mdb"), 1);
  // Commit clears committed() when every file succeeds.
  EXPECT_TRUE(ws.committed().empty());
}

TEST_F(WorkspaceFiles, AFileIsFoundByWhatItIsNotByItsSpelling) {
  Workspace ws("default");
  db::Connection& a = ws.OpenFile(dir_ / "a.mdb", Exclusive());
  // The "." spelling resolves to the same file, so the connection from OpenFile is returned.
  EXPECT_EQ(ws.Find(dir_ / "." / "a.mdb"), &a);
  EXPECT_EQ(ws.Find(dir_ / "b.mdb"), nullptr);
  ws.Discard(a);
  // After Discard the file is no longer held, so the lookup finds nothing.
  EXPECT_EQ(ws.Find(dir_ / "a.mdb"), nullptr);
}

TEST_F(WorkspaceFiles, CommitFailingMidwayNamesTheFilesAlreadyCommitted) {
  Workspace ws("default");
  // Opened first, committed last: the reader below keeps its commit waiting.
  ws.OpenFile(dir_ / "a.mdb", quick_).Execute("INSERT INTO t (x) VALUES (1)");
  ws.OpenFile(dir_ / "b.mdb", quick_).Execute("INSERT INTO t (x) VALUES (1)");
  ws.OpenFile(dir_ / "c.mdb", quick_).Execute("INSERT INTO t (x) VALUES (1)");
  db::OpenOptions read_only;
  read_only.read_only = true;
  // This reader's open read transaction keeps a's commit from completing within the 20 ms timeout;
  // c and b, committed before a, are unaffected.
  auto reader = db::OpenSqliteFile((dir_ / "a.mdb").string(), read_only);
  reader->Begin();
  reader->QueryScalar("SELECT count(*) FROM t");

  EXPECT_THROW(ws.Commit(), db::DbError);
  EXPECT_EQ(ws.committed(),
            (std::vector<std::string>{(dir_ / "c.mdb").string(), (dir_ / "b.mdb").string()}));
  EXPECT_TRUE(ws.empty());
  // The reader's transaction is ended first, so that Rows can read a.mdb.
  reader->Rollback();
  EXPECT_EQ(Rows("c.mdb"), 1);
  EXPECT_EQ(Rows("b.mdb"), 1);
  EXPECT_EQ(Rows("a.mdb"), 0);
}

TEST_F(WorkspaceFiles, AnAdoptedConnectionCommitsWithTheFiles) {
  Workspace ws("dbupdate");
  ws.OpenFile(dir_ / "a.mdb", quick_).Execute("INSERT INTO t (x) VALUES (1)");
  db::Connection& adopted = ws.Adopt("NarvosPro", db::OpenSqliteFile((dir_ / "b.mdb").string()));
  EXPECT_TRUE(adopted.InTransaction());
  // The adopted connection has an empty path, so Find skips it even though it is b.mdb.
  EXPECT_EQ(ws.Find(dir_ / "b.mdb"), nullptr);  // found by file only
  adopted.Execute("INSERT INTO t (x) VALUES (1)");
  ws.Commit();
  EXPECT_EQ(Rows("a.mdb"), 1);
  EXPECT_EQ(Rows("b.mdb"), 1);
}

TEST_F(WorkspaceFiles, HeldFileCannotBeOpenedExclusively) {
  auto holder = db::OpenSqliteFile((dir_ / "a.mdb").string());
  holder->Begin();
  holder->Execute("INSERT INTO t (x) VALUES (1)");
  Workspace ws("default");
  try {
    ws.OpenFile(dir_ / "a.mdb", Exclusive());
    // Reached only if the open succeeds.
    FAIL() << "opened a held file";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.code(), db::ErrorCode::kBusy);
  }
  // The error is thrown before the file is stored, so nothing is held.
  EXPECT_TRUE(ws.empty());
}

}  // namespace
}  // namespace narvos::dbupdate

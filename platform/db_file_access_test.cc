// The write check of a database file, against real files and folders whose
// modes forbid writing, and what SQLite then does with a write.
#include "platform/db_file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/db.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"

namespace narvos::db {
namespace {

namespace fs = std::filesystem;

// One scenario: the modes put on the database file and on its folder, and the outcome expected
// both from CheckFileWritable and from a real write through SQLite.
struct Case {
  const char* name;
  mode_t file_mode;
  mode_t folder_mode;
  FileWrite outcome;
};

constexpr Case kCases[] = {
    {"writable file in a writable folder", 0666, 0777, FileWrite::kAllowed},
    {"read-only file", 0444, 0777, FileWrite::kFileReadOnly},
    {"read-only file in a read-only folder", 0444, 0555, FileWrite::kFileReadOnly},
    {"writable file in a folder that refuses the journal", 0666, 0555, FileWrite::kJournalRefused},
};

TEST(CheckFileWritable, TellsWhatSqliteWouldFindOnTheFirstWrite) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir / "dati";
    fs::create_directory(folder);
    const fs::path file = folder / "Narvos2000.mdb";
    {
      OpenOptions wal;
      wal.wal = true;
      auto conn = CreateSqliteFile(file.string(), wal);
      conn->Execute("CREATE TABLE t (x INTEGER)");
      // WAL mode is kept in the database file, so a later write must create its -wal and -shm
      // files beside it; that is why a read-only folder refuses the write even of a writable file.
      conn->Query("PRAGMA journal_mode=WAL");
    }
    testing::GiveToUnprivilegedUser(dir.path());
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    testing::AsUnprivilegedUser([&] {
      const FileWriteCheck check = CheckFileWritable(file);
      EXPECT_EQ(check.outcome, c.outcome);
      // A cause is given exactly when the outcome is not kAllowed.
      EXPECT_EQ(check.cause.empty(), c.outcome == FileWrite::kAllowed) << check.cause;
      // What a connection opened for writing then meets.
      bool wrote = false;
      try {
        OpenOptions wal;
        wal.wal = true;
        auto conn = OpenSqliteFile(file.string(), wal);
        conn->Execute("INSERT INTO t VALUES (1)");
        wrote = true;
      } catch (const DbError&) {
      }
      EXPECT_EQ(wrote, c.outcome == FileWrite::kAllowed);
    });
    // Gives the folder back write and search rights, since a 0555 folder refuses removing the
    // entries in it.
    chmod(folder.c_str(), 0755);
  }
}

// A missing file, or one in a missing folder, fails faccessat with ENOENT, which is not a refusal,
// so the outcome stays kAllowed and the open is left to report it.
TEST(CheckFileWritable, LeavesAMissingFileToTheOpen) {
  testing::TempDir dir;
  EXPECT_EQ(CheckFileWritable(dir / "assente.mdb").outcome, FileWrite::kAllowed);
  EXPECT_EQ(CheckFileWritable(dir / "assente" / "Narvos2000.mdb").outcome, FileWrite::kAllowed);
}

}  // namespace
}  // namespace narvos::db

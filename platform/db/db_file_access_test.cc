// The write check of a database file, against real files and folders whose
// modes forbid writing, and what SQLite then does with a write.
#include "platform/db/db_file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "platform/db/db.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"

namespace narvos::db {
namespace {

namespace fs = std::filesystem;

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
    {"file its user may not read", 0000, 0777, FileWrite::kFileUnreadable},
    {"file its user may not read in a read-only folder", 0200, 0555, FileWrite::kFileUnreadable},
};

// A database in WAL mode with one table `t`.
void CreaDatabaseWal(const fs::path& file) {
  OpenOptions wal;
  wal.wal = true;
  auto conn = CreateSqliteFile(file.string(), wal);
  conn->Execute("CREATE TABLE t (x INTEGER)");
  conn->Query("PRAGMA journal_mode=WAL");
}

TEST(CheckFileWritable, TellsWhatSqliteWouldFindOnTheFirstWrite) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir / "dati";
    fs::create_directory(folder);
    const fs::path file = folder / "Narvos2000.mdb";
    CreaDatabaseWal(file);
    testing::GiveToUnprivilegedUser(dir.path());
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    testing::AsUnprivilegedUser([&] {
      const FileWriteCheck check = CheckFileWritable(file);
      EXPECT_EQ(check.outcome, c.outcome);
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
    chmod(folder.c_str(), 0755);
  }
}

// A database file its user could only read, opened all the same: SQLite
// makes its log and index with the file's mode, read-only. Once the file is
// writable again, a connection opened for writing writes, the index given
// the file's mode again; one opened only for reading changes nothing.
TEST(MatchCompanionModes, AFileWritableAgainIsWrittenWhateverAnEarlierReaderLeft) {
  testing::TempDir dir;
  const fs::path file = dir / "Narvos2000.mdb";
  CreaDatabaseWal(file);
  testing::GiveToUnprivilegedUser(dir.path());
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  testing::AsUnprivilegedUser([&] {
    OpenOptions wal;
    wal.wal = true;
    const fs::path indice = file.string() + "-shm";
    {
      auto lettore = OpenSqliteFile(file.string(), wal);
      EXPECT_THROW(lettore->Execute("INSERT INTO t VALUES (1)"), DbError);
    }
    struct stat st {};
    ASSERT_EQ(stat(indice.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    OpenOptions sola_lettura = wal;
    sola_lettura.read_only = true;
    OpenSqliteFile(file.string(), sola_lettura)->Close();
    ASSERT_EQ(stat(indice.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    auto scrittore = OpenSqliteFile(file.string(), wal);
    EXPECT_NO_THROW(scrittore->Execute("INSERT INTO t VALUES (1)"));
    ASSERT_EQ(stat(indice.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  });
}

TEST(CheckFileWritable, LeavesAMissingFileToTheOpen) {
  testing::TempDir dir;
  EXPECT_EQ(CheckFileWritable(dir / "assente.mdb").outcome, FileWrite::kAllowed);
  EXPECT_EQ(CheckFileWritable(dir / "assente" / "Narvos2000.mdb").outcome, FileWrite::kAllowed);
}

// What an output a user names may not be: the database or a file SQLite
// keeps beside it, whether it exists yet or not, however it is reached.
TEST(WritesOverDatabase, KnowsTheDatabaseAndItsCompanionsByFileOrByPath) {
  testing::TempDir dir;
  const fs::path folder = dir / "demo";
  fs::create_directory(folder);
  const fs::path database = folder / "Narvos2000.mdb";
  CreaDatabaseWal(database);
  testing::WriteBytes(folder / "Narvos2000.mdb-shm", "shm");
  fs::create_hard_link(database, folder / "copia.mdb");
  fs::create_symlink(database, dir / "collegamento.mdb");
  fs::create_symlink("demo/Narvos2000.mdb-wal", dir / "verso-il-log.txt");
  fs::create_directory(folder / "sotto");
  const fs::path wal = folder / "Narvos2000.mdb-wal";
  ASSERT_FALSE(fs::exists(wal));
  testing::ScopedCurrentPath here(folder / "sotto");

  struct Output {
    const char* name;
    fs::path path;
    bool over;
  };
  const Output outputs[] = {
      {"the database", database, true},
      {"the database by a relative path", "../Narvos2000.mdb", true},
      {"a hard link to it", folder / "copia.mdb", true},
      {"a symbolic link to it", dir / "collegamento.mdb", true},
      {"its shared memory, which exists", folder / "Narvos2000.mdb-shm", true},
      {"its log, which does not exist yet", wal, true},
      {"its log through a relative path", "./../sotto/../Narvos2000.mdb-wal", true},
      {"its rollback journal", folder / "Narvos2000.mdb-journal", true},
      {"a link to its log, which is not there yet", dir / "verso-il-log.txt", true},
      {"another file beside it", folder / "siti.txt", false},
      {"a name in other letter case", folder / "narvos2000.mdb", false},
      {"a name that only begins like it", folder / "Narvos2000.mdb.txt", false},
      {"a file in a folder that does not exist", folder / "nuova" / "Narvos2000.mdb", false},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(WritesOverDatabase(o.path, database), o.over);
  }
  // The check opens nothing: the log is still not there.
  EXPECT_FALSE(fs::exists(wal));
}

// SQLite follows a link to the database and keeps its log and shared
// memory beside the target: the checks find them there, while a committed
// change still lies in the log.
TEST(WritesOverDatabase, FindsTheCompanionsBesideTheTargetOfALink) {
  testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "demo");
  const fs::path target = fs::canonical(dir.path()) / "real" / "db.mdb";
  CreaDatabaseWal(target);
  const fs::path link = dir / "demo" / "Narvos2000.mdb";
  fs::create_symlink("../real/db.mdb", link);
  fs::create_symlink(target.string() + "-wal", dir / "demo" / "verso-il-log.txt");
  OpenOptions wal;
  wal.wal = true;
  auto holder = OpenSqliteFile(link.string(), wal);
  holder->Query("PRAGMA wal_autocheckpoint=0");
  holder->Execute("INSERT INTO t VALUES (42)");
  ASSERT_TRUE(fs::exists(target.string() + "-wal"));
  ASSERT_FALSE(fs::exists(link.string() + "-wal"));
  EXPECT_EQ(DatabaseFile(link), target);
  EXPECT_EQ(DatabaseFile(dir / "demo" / ".." / "real" / "db.mdb"), target);

  struct Output {
    const char* name;
    fs::path path;
    bool over;
  };
  const Output outputs[] = {
      {"the target", dir / "real" / "db.mdb", true},
      {"the target's log, holding the change", target.string() + "-wal", true},
      {"the target's shared memory", target.string() + "-shm", true},
      {"the target's rollback journal", target.string() + "-journal", true},
      {"a link to the target's log", dir / "demo" / "verso-il-log.txt", true},
      {"the link itself", link, true},
      {"a log beside the link's own name", link.string() + "-wal", true},
      {"another file beside the target", dir / "real" / "siti.txt", false},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(WritesOverDatabase(o.path, link), o.over);
  }
  EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM t WHERE x = 42")->AsInt(), 1);
}

// A file that is never a database (a log) against every database, known
// to the caller or not: the database a link or a hard link reaches, its
// log, shared memory or journal (there or still to come); not a text file,
// a folder or a FIFO (never opened: no writer is waited for). The check
// leaves the locks of a connection of this process on the database as
// they were: a write of another connection still waits for them.
TEST(DatabaseWrittenOver, FindsAnyDatabaseBehindAFile) {
  testing::TempDir dir;
  const fs::path carrier = dir / "Carrier";
  fs::create_directory(carrier);
  // A price list: rollback-journal mode, whose write lock lies on the file.
  const fs::path listino = fs::canonical(carrier) / "listino.mdb";
  CreateSqliteFile(listino.string())->Execute("CREATE TABLE t (x INTEGER)");
  fs::create_symlink(listino, dir / "log-listino.txt");
  fs::create_symlink(listino.string() + "-wal", dir / "log-wal.txt");
  fs::create_symlink(listino.string() + "-journal", dir / "log-giornale.txt");
  fs::create_hard_link(listino, dir / "log-fisico.txt");
  testing::WriteBytes(dir / "log.txt", "14/05/2025 10:00:00 INIZIO AGGIORNAMENTO\r\n");
  testing::WriteBytes(dir / "testo.txt-wal", "non un database");
  ASSERT_EQ(mkfifo((dir / "coda").c_str(), 0600), 0);
  fs::create_directory(dir / "cartella");

  auto holder = OpenSqliteFile(listino.string());
  holder->Begin();
  holder->Execute("INSERT INTO t VALUES (1)");

  struct Output {
    const char* name;
    fs::path path;
    std::optional<fs::path> database;
  };
  const Output outputs[] = {
      {"a link to a database", dir / "log-listino.txt", listino},
      {"a link to its log", dir / "log-wal.txt", listino},
      {"a link to its journal, not there", dir / "log-giornale.txt", listino},
      {"a hard link to it", dir / "log-fisico.txt", fs::canonical(dir / "log-fisico.txt")},
      {"a text file", dir / "log.txt", std::nullopt},
      {"a text file named as a log", dir / "testo.txt-wal", std::nullopt},
      {"nothing", dir / "nuovo.txt", std::nullopt},
      {"a FIFO nobody writes", dir / "coda", std::nullopt},
      {"a folder", dir / "cartella", std::nullopt},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(DatabaseWrittenOver(o.path), o.database);
  }
  // The holder's lock stands: another connection cannot write meanwhile.
  OpenOptions quick;
  quick.busy_timeout_ms = 0;
  auto other = OpenSqliteFile(listino.string(), quick);
  EXPECT_THROW(other->Execute("INSERT INTO t VALUES (2)"), DbError);
  holder->Commit();
  EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM t")->AsInt(), 1);
}

}  // namespace
}  // namespace narvos::db

// dbupdate as a process on a generated folder of an older release: the
// window opens (display-less), the run upgrades every database, and the
// program ends by itself with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace narvos {
namespace {

namespace fs = std::filesystem;

// Runs dbupdate on `home` from the working folder `cwd` (the test's own when
// empty). A program still running after two minutes (a box waiting for an
// answer no one gives) is killed: -1.
int RunProgram(const fs::path& home, const fs::path& cwd = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("NARVOS_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execl(DBUPDATE_PATH, DBUPDATE_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(100'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string Value(const fs::path& db, const std::string& sql) {
  auto conn = db::OpenSqliteFile(db.string());
  auto v = conn->QueryScalar(sql);
  return v ? v->AsText() : "<none>";
}

// A generated program folder of an older release in `dir`/prog.
fixtures::ProgramFolder OlderFolder(const fs::path& dir, int64_t calls) {
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = calls;
  const auto model = fixtures::BuildModel(plan);
  const auto folder = fixtures::BuildProgramFolder(dir / "prog", model);
  fixtures::AddOlderRelease(folder, model);
  return folder;
}

TEST(DbupdateProgram, UpgradesAGeneratedOlderInstallationAndEndsByItself) {
  testing::TempDir dir;
  const auto folder = OlderFolder(dir.path(), 200);

  // Every key of the run is taken from one read of the settings file.
  testing::FolderOpens opens(folder.root);
  ASSERT_TRUE(opens.watching());
  EXPECT_EQ(RunProgram(folder.root), 0);
  EXPECT_EQ(opens.Opens("Narvos2000.ini"), 1);
  const std::string log = testing::ReadBytes(folder.root / "dbupdateLog.txt");
  EXPECT_EQ(log.rfind("\r\n", 0), 0u) << log;
  EXPECT_NE(log.find(" DB Narvos2000 (Access)....AGGIORNATO\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" AGGIORNAMENTO TERMINATO CON SUCCESSO\r\n"), std::string::npos) << log;
  const char* kValuta =
      "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND sEntry = 'Valuta'";
  EXPECT_EQ(Value(folder.product_db, kValuta), "Euro");
  EXPECT_EQ(Value(folder.price_lists[0], kValuta), "Euro");
  EXPECT_EQ(Value(folder.root / "Voxitalia.mdb", kValuta), "Euro");
  EXPECT_EQ(Value(folder.root / "setup.mdb", "SELECT sValue FROM Opzioni"), "1");
}

// DbForImp written relative to the program folder, in another letter case,
// with dbupdate started from another folder: the program folder's database
// is upgraded.
TEST(DbupdateProgram, ARelativeDbForImpNamesTheProgramFoldersDatabase) {
  testing::TempDir dir;
  const auto folder = OlderFolder(dir.path(), 50);
  ASSERT_TRUE(ini::IniFile(folder.ini).Write("Configurazione", "DbForImp", "NARVOS2000.mdb"));
  fs::create_directories(dir / "altrove");

  EXPECT_EQ(RunProgram(folder.root, dir / "altrove"), 0);
  const std::string log = testing::ReadBytes(folder.root / "dbupdateLog.txt");
  EXPECT_NE(log.find(" DB Narvos2000 (Access)....AGGIORNATO\r\n"), std::string::npos) << log;
  EXPECT_EQ(Value(folder.product_db,
                  "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' AND "
                  "sEntry = 'Valuta'"),
            "Euro");
}

// Where a process sleeps in the kernel ("wait_for_partner": opening a FIFO
// that no program writes yet).
std::string WaitChannel(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log a FIFO that another program reads (cat, writing what it reads to
// a file): the reader sees every line of the run, from the empty line to
// the last, and end-of-file only when the program ends; the run is not
// undone for want of a reader.
TEST(DbupdateProgram, ALogThatIsAFifoAnotherProgramReadsGetsTheWholeRun) {
  testing::TempDir dir;
  const auto folder = OlderFolder(dir.path(), 50);
  const fs::path fifo = folder.root / "dbupdateLog.txt";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path letto = dir / "letto.txt";
  const pid_t cat = fork();
  if (cat == 0) {
    execl("/bin/sh", "sh", "-c", "exec cat \"$1\" > \"$2\"", "sh", fifo.c_str(), letto.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(cat, 0);
  // cat is opening the FIFO, waiting for a writer.
  ASSERT_TRUE(testing::WaitUntil([&] { return WaitChannel(cat) == "wait_for_partner"; },
                                 std::chrono::seconds(60)));

  EXPECT_EQ(RunProgram(folder.root), 0);
  // The program has ended: so has the reader, at end-of-file.
  int status = 0;
  bool ended = testing::WaitUntil([&] { return waitpid(cat, &status, WNOHANG) == cat; },
                                  std::chrono::seconds(60));
  if (!ended) {
    kill(cat, SIGKILL);
    waitpid(cat, &status, 0);
  }
  EXPECT_TRUE(ended);
  const std::string log = testing::ReadBytes(letto);
  EXPECT_EQ(log.rfind("\r\n", 0), 0u) << log;
  EXPECT_NE(log.find(" INIZIO AGGIORNAMENTO\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" DB Narvos2000 (Access)....AGGIORNATO\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" AGGIORNAMENTO TERMINATO CON SUCCESSO\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ANNULLATO"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace narvos

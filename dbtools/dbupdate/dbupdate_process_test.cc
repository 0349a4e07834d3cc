// dbupdate as a process on a generated folder of an older release: the
// window opens (display-less), the run upgrades every database, and the
// program ends by itself with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/db.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace narvos {
namespace {

namespace fs = std::filesystem;

int RunProgram(const fs::path& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("NARVOS_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(DBUPDATE_PATH, DBUPDATE_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Value(const fs::path& db, const std::string& sql) {
  auto conn = db::OpenSqliteFile(db.string());
  auto v = conn->QueryScalar(sql);
  return v ? v->AsText() : "<none>";
}

TEST(DbupdateProgram, UpgradesAGeneratedOlderInstallationAndEndsByItself) {
  testing::TempDir dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 200;
  const auto model = fixtures::BuildModel(plan);
  const auto folder = fixtures::BuildProgramFolder(dir / "prog", model);
  fixtures::AddOlderRelease(folder, model);

  EXPECT_EQ(RunProgram(folder.root), 0);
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

}  // namespace
}  // namespace narvos

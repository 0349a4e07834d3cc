#include "wizard/util/wizard_log.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

TEST(WizardLog, AppendsEachMessageFollowedByAnEmptyLine) {
  TempDir dir;
  ScriviLog(dir.path(), "Errore nella creazione della mailslot - LastError = 98");
  ScriviLog(dir.path(), "Attività già avviata");
  ScriviLog(dir.path(), "");
  EXPECT_EQ(ReadBytes(dir / "Wizard.log"),
            "Errore nella creazione della mailslot - LastError = 98\r\n\r\n"
            "Attivit\xC3\xA0 gi\xC3\xA0 avviata\r\n\r\n"
            "\r\n\r\n");
}

TEST(WizardLog, KeepsWhatTheLogHeldAndItsSpelling) {
  TempDir dir;
  WriteBytes(dir / "WIZARD.LOG", "prima\r\n\r\n");
  ScopedEnv home("NARVOS_HOME", dir.path().string());
  ScriviLog("dopo");  // the program folder's log
  EXPECT_EQ(ReadBytes(dir / "WIZARD.LOG"), "prima\r\n\r\ndopo\r\n\r\n");
  EXPECT_FALSE(fs::exists(dir / "Wizard.log"));
}

TEST(WizardLog, ALogThatCannotBeWrittenIsSkipped) {
  TempDir dir;
  ScriviLog(dir / "missing", "persa");  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::create_directory(dir / "Wizard.log");  // a folder where the file should be
  ScriviLog(dir.path(), "persa");
  EXPECT_TRUE(fs::is_directory(dir / "Wizard.log"));
}

}  // namespace
}  // namespace narvos::wizard

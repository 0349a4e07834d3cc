#include "wizard/util/wizard_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// A Wizard.log that is a FIFO: a program reading it gets each message whole;
// one that nobody reads is skipped at once (never waited on) and the wizard
// goes on logging.
TEST(WizardLog, AFifoIsWrittenWhileReadAndSkippedWhenNobodyReads) {
  TempDir dir;
  const fs::path fifo = dir / "Wizard.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScriviLog(dir.path(), "nessuno legge");  // returns: nobody is waited for
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ScriviLog(dir.path(), "letto");
  char buf[64] = {};
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "letto\r\n\r\n");
  ScriviLog(dir.path(), "di nuovo nessuno");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace narvos::wizard

// The log: its switch, read for every line, its stamped and bare lines, and
// its place in the program folder.
#include "dbtools/sqlsetup/sql_conf_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::SqlsetupFixture;

class LogTest : public ::testing::Test, public SqlsetupFixture {};

TEST_F(LogTest, WritesStampedAndBareLinesInTheProgramFolder) {
  WriteLanguageFile("[LOG]\nsLog=1\n");
  testing::WriteBytes(program_folder() / "NarvosSqlConf.log", "vecchia riga\r\n");
  LogOk(env, "Inizio");
  now = {2024, 12, 31, 23, 59, 58};
  LogKo(env, "verrà creato solo DSN");
  ScriviLogSqlConf(env, "Setto valore Database");
  EXPECT_EQ(Log(),
            "vecchia riga\r\n"
            "05/03 09:07:03\tOK:Inizio\r\n"
            "31/12 23:59:58\t!!!KO!!!:verr\xC3\xA0 creato solo DSN\r\n"
            "Setto valore Database\r\n");
  EXPECT_FALSE(std::filesystem::exists(own_folder() / "NarvosSqlConf.log"));
}

TEST_F(LogTest, ALineBreakInsideATextBecomesABlank) {
  WriteLanguageFile("[LOG]\nsLog=1\n");
  LogKo(env, "relation \"chiamate\" already exists;\nError while executing the query");
  ScriviLogSqlConf(env, "versione calcolata:1\r\n5");
  EXPECT_EQ(Log(),
            "05/03 09:07:03\t!!!KO!!!:relation \"chiamate\" already exists; Error while "
            "executing the query\r\n"
            "versione calcolata:1  5\r\n");
}

TEST_F(LogTest, WritesOnlyWhileTheSwitchIsExactlyOne) {
  struct Case {
    const char* log_section;
    bool written;
  };
  const Case cases[] = {
      {"[LOG]\nsLog=1\n", true},
      {"[log]\nSLOG = 1\n", true},  // names ignore case, blanks
                                    // around a value go
      {"[LOG]\nsLog=\"1 \"\n", false},
      {"[LOG]\nsLog=01\n", false},
      {"[LOG]\nsLog=0\n", false},
      {"[LOG]\nsLog=\n", false},
      {"[LOG]\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_section);
    std::filesystem::remove(program_folder() / "NarvosSqlConf.log");
    WriteLanguageFile(c.log_section);
    LogOk(env, "riga");
    EXPECT_EQ(std::filesystem::exists(program_folder() / "NarvosSqlConf.log"), c.written);
  }
}

TEST_F(LogTest, TheSwitchIsReadForEveryLine) {
  WriteLanguageFile("[LOG]\nsLog=1\n");
  ScriviLogSqlConf(env, "uno");
  WriteLanguageFile("[LOG]\nsLog=0\n");
  ScriviLogSqlConf(env, "due");
  WriteLanguageFile("[LOG]\nsLog=1\n");
  ScriviLogSqlConf(env, "tre");
  EXPECT_EQ(Log(), "uno\r\ntre\r\n");
}

// A log that cannot be written loses the line, and standard error says
// which file and why, in Italian; the work that logged goes on. A FIFO that
// no program reads is refused at once, never waited on.
TEST_F(LogTest, ALogThatCannotBeWrittenIsNamedWithTheCauseOnStandardError) {
  WriteLanguageFile("[LOG]\nsLog=1\n");
  const std::filesystem::path log = program_folder() / "NarvosSqlConf.log";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;  // after the log's name
  };
  const Case cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(log); },
       ": \xC3\xA8 una cartella, non un file"},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); },
       ": \xC3\xA8 una FIFO senza nessun lettore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log);
    c.make();
    ::testing::internal::CaptureStderr();
    LogOk(env, "Inizio");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sqlsetup: impossibile scrivere il log: " + log.string() + c.cause + "\n");
  }
  std::filesystem::remove_all(log);
}

TEST_F(LogTest, AMissingLanguageFileEndsTheProgramAtTheFirstLine) {
  EXPECT_THROW(LogOk(env, "Inizio"), ProgramEnded);
  EXPECT_EQ(exit_status, 1);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

}  // namespace
}  // namespace narvos::sqlsetup

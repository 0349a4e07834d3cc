// Start-up: the language dialog, then the main dialog in the mode the main
// settings file's Client gives; a missing language file ends the program
// with status 1.
#include "dbtools/sqlsetup/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <iostream>

#include "dbtools/sqlsetup/forms/qt_ui.h"
#include "dbtools/sqlsetup/sql_conf_log.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::SqlsetupFixture;

// Answers the language dialog as scripted and records the main dialog.
class ScriptedUi : public Ui {
 public:
  // Returns whatever `answer` holds, so each test chooses OK or Cancel by setting it beforehand.
  SceltaLingua RunLanguageDialog(const Environment&) override { return answer; }
  // Records the call instead of showing a window; after OK, each InitInstance should add exactly
  // one entry.
  void RunMainDialog(const Environment&, const std::string& lingua, bool solo_dsn) override {
    main_dialogs.push_back({lingua, solo_dsn});
  }
  // By default the dialog answers OK with "Italiano", so tests that leave it alone reach the main
  // dialog.
  SceltaLingua answer{DialogResult::kOk, "Italiano"};
  std::vector<std::pair<std::string, bool>> main_dialogs;
};

class AppTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  // Each test starts with the standard language file in place; the missing-file test removes it
  // again.
  AppTest() { WriteLanguageFile(testing::StandardLanguageFile()); }
  ScriptedUi ui;
};

TEST_F(AppTest, ClientSiInAnyCaseGivesTheDataSourceOnlyMode) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // nullopt: no file
    bool solo_dsn;
  };
  // The third case shows that section and key names match regardless of case and that the value's
  // surrounding blanks are dropped. The accented, quoted, "yes", "NO", empty, missing-key and
  // missing-file cases all fall back to full mode.
  const Case cases[] = {
      {"si", "[Configurazione]\nClient=si\n", true},
      {"SI", "[Configurazione]\r\nClient=SI\r\n", true},
      {"Si", "[configurazione]\nclient = Si \n", true},
      {"si with an accent", "[Configurazione]\nClient=s\xEC\n", false},
      {"quoted blank", "[Configurazione]\nClient=\" si\"\n", false},
      {"yes", "[Configurazione]\nClient=yes\n", false},
      {"NO", "[Configurazione]\nClient=NO\n", false},
      {"empty", "[Configurazione]\nClient=\n", false},
      {"missing key", "[Configurazione]\nVersioneDB=SQLSERVER\n", false},
      {"missing file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed on each round, so a case without settings really has no file rather than the
    // previous round's.
    std::filesystem::remove(settings_file());
    if (c.settings) testing::WriteBytes(settings_file(), *c.settings);
    // Cleared so that the size check counts only this round's call.
    ui.main_dialogs.clear();
    EXPECT_FALSE(CsqlsetupApp(env, ui).InitInstance());
    ASSERT_EQ(ui.main_dialogs.size(), 1u);
    EXPECT_EQ(ui.main_dialogs[0], std::make_pair(std::string("Italiano"), c.solo_dsn));
  }
}

TEST_F(AppTest, CancelShowsNothingMoreAndWritesNoFileButTheLog) {
  // Cancel: no main dialog, no message box, and the settings file is left byte for byte as
  // written.
  ui.answer = {DialogResult::kCancel, "Italiano"};
  testing::WriteBytes(settings_file(), "[Configurazione]\nClient=NO\n");
  EXPECT_FALSE(CsqlsetupApp(env, ui).InitInstance());
  EXPECT_TRUE(ui.main_dialogs.empty());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(testing::ReadBytes(settings_file()), "[Configurazione]\nClient=NO\n");
}

// The program folder is NARVOS_HOME when it is set and not empty, else the
// parent of sqlsetup's folder; the language file and the schema stay beside
// the program either way.
TEST_F(AppTest, TheProgramFolderIsNarvosHomeElseTheParentOfTheOwnFolder) {
  const std::filesystem::path generata = dir / "generata";
  std::filesystem::create_directories(generata);
  // The settings under generata say si, while the default settings file says NO, so solo_dsn shows
  // which folder the settings were read from.
  testing::WriteBytes(generata / "narvos2000.ini", "[Configurazione]\nClient=si\n");
  testing::WriteBytes(settings_file(), "[Configurazione]\nClient=NO\n");
  const std::filesystem::path programma = own_folder() / "sqlsetup";
  struct Case {
    const char* home;  // nullptr: unset
    std::filesystem::path program_folder;
    bool solo_dsn;
  };
  const Case cases[] = {
      {generata.c_str(), generata, true},
      {"", program_folder(), false},
      {nullptr, program_folder(), false},
  };
  // The cases change NARVOS_HOME with setenv and unsetenv, which affect the whole process
  // environment.
  testing::InOwnProcess([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.home ? c.home : "unset");
      if (c.home) {
        setenv("NARVOS_HOME", c.home, 1);
      } else {
        unsetenv("NARVOS_HOME");
      }
      Environment sistema = SystemEnvironment(programma, boxes);
      EXPECT_EQ(sistema.ProgramFolder(), c.program_folder);
      EXPECT_EQ(sistema.own_folder, own_folder());
      EXPECT_EQ(sistema.language_file, own_folder() / "sqlsetup.lng");
      EXPECT_EQ(sistema.LogFile(), c.program_folder / "NarvosSqlConf.log");
      // Takes the fixture's exit handler in place of the one SystemEnvironment supplied.
      sistema.exit = env.exit;
      ui.main_dialogs.clear();
      CsqlsetupApp(sistema, ui).InitInstance();
      ASSERT_EQ(ui.main_dialogs.size(), 1u);
      EXPECT_EQ(ui.main_dialogs[0].second, c.solo_dsn);
      // Writing one log line checks that the log file is created in the expected program folder.
      LogOk(sistema, "prova");
      EXPECT_TRUE(std::filesystem::exists(c.program_folder / "NarvosSqlConf.log"));
    }
  });
}

// Writes the boxes it is asked to show on standard error.
class StderrBoxes : public MessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& box) override {
    // The "[caption] text" format is what the death test's pattern matches.
    std::cerr << "[" << box.caption << "] " << box.text << std::endl;
    return BoxAnswer::kOk;
  }
};

TEST_F(AppTest, AMissingLanguageFileShowsItsMessageAndEndsWithStatusOne) {
  std::filesystem::remove(env.language_file);
  // With the threadsafe style, the test binary is re-executed for the child process instead of the
  // child being forked directly.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child starts a real QtUi with the language file gone and is expected to exit with status
  // 1, with the error box printed on standard error; the trailing _Exit(0) makes a start-up that
  // returns normally fail the status check.
  EXPECT_EXIT(
      {
        testing::App();
        StderrBoxes stderr_boxes;
        env.boxes = &stderr_boxes;
        env.exit = [](int status) { EndProgramNow(status); };
        QtUi real_ui;
        CsqlsetupApp(env, real_ui).InitInstance();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "\\[Error\\] Could not load necessary .*sqlsetup\\.lng component, necessary for the "
      "software\\. The application will be closed\\.");
}

}  // namespace
}  // namespace narvos::sqlsetup

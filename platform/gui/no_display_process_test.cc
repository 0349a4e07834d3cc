// Every window program started as a process where no window can be opened:
// nothing set, or an X display that cannot be reached (a stale DISPLAY, as
// over SSH). Each ends with status 1 and one line naming itself; the modes
// that need no display (callproc /U, diaginfo's export) run as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/fake_x_server.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"

namespace narvos::gui {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ProgramRun;
using narvos::testing::RunProgram;
using narvos::testing::TempDir;

struct WindowProgram {
  const char* name;
  const char* path;
  const char* hint;  // what runs without a display, after the reason
};

constexpr WindowProgram kPrograms[] = {
    {"callproc", CALLPROC_PATH, "; /U runs without one"},
    {"wizardcfg", WIZARDCFG_PATH, ""},
    {"recordercfg", RECORDERCFG_PATH, ""},
    {"sqlsetup", SQLSETUP_PATH, ""},
    {"dbupdate", DBUPDATE_PATH, ""},
    {"diaginfo", DIAGINFO_PATH, "; /OPERATION=EXPORTCSV runs without one"},
};

TEST(WindowProgramsWithoutADisplay, EachEndsWithOneLineAndStatus1) {
  TempDir dir;
  fs::create_directories(dir / "home");
  const std::string stale = testing::UnreachableDisplay();
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string reason;
  } displays[] = {
      {"none", {}, "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set"},
      {"stale X display",
       {"DISPLAY=" + stale},
       "cannot connect to the X display \"" + stale + "\""},
  };
  for (const auto& display : displays) {
    for (const WindowProgram& program : kPrograms) {
      SCOPED_TRACE(std::string(program.name) + ", display " + display.name);
      std::vector<std::string> env = display.env;
      env.push_back("NARVOS_HOME=" + (dir / "home").string());
      const ProgramRun run = RunProgram(program.path, {}, env, dir / "err");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, std::string(program.name) + ": needs a display and cannot reach one (" +
                             display.reason + ")" + program.hint + "\n");
    }
  }
  // Nothing was written in the program folder.
  EXPECT_TRUE(fs::is_empty(dir / "home"));
}

TEST(WindowProgramsWithoutADisplay, TheModesThatNeedNoneRun) {
  TempDir dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 50;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir / "prog", plan);
  const std::string home = "NARVOS_HOME=" + folder.root.string();
  const std::string stale = "DISPLAY=" + testing::UnreachableDisplay();
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{home}, std::vector<std::string>{home, stale}}) {
    SCOPED_TRACE(env.size() == 1 ? "no display" : "stale X display");
    const ProgramRun costing = RunProgram(CALLPROC_PATH, {"/U"}, env, dir / "err");
    EXPECT_EQ(costing.status, 0) << costing.err;
    EXPECT_EQ(costing.err.find("needs a display"), std::string::npos) << costing.err;

    const fs::path out = dir / "siti.txt";
    fs::remove(out);
    const ProgramRun export_run = RunProgram(
        DIAGINFO_PATH, {"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + out.string()}, env,
        dir / "err");
    EXPECT_EQ(export_run.status, 0) << export_run.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

}  // namespace
}  // namespace narvos::gui

// Every window program started as a process where no window can be opened:
// nothing set, or an X display that cannot be reached (a stale DISPLAY, as
// over SSH). Each ends with the same status, which none of them gives any
// other meaning, and one Italian line naming itself; the modes that need no
// display (callproc /U, diaginfo's export) run as before. Under a display
// that has no XDG_RUNTIME_DIR (xvfb-run as root) Qt has nothing to say.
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
    {"callproc", CALLPROC_PATH, "; /U funziona senza display"},
    {"wizardcfg", WIZARDCFG_PATH, ""},
    {"recordercfg", RECORDERCFG_PATH, ""},
    {"sqlsetup", SQLSETUP_PATH, ""},
    {"dbupdate", DBUPDATE_PATH, ""},
    {"diaginfo", DIAGINFO_PATH, "; /OPERATION=EXPORTCSV funziona senza display"},
};

TEST(WindowProgramsWithoutADisplay, EachEndsWithOneLineAndStatus6) {
  TempDir dir;
  fs::create_directories(dir / "home");
  const std::string stale = testing::UnreachableDisplay();
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string reason;
  } displays[] = {
      {"none", {}, "DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM non sono impostate"},
      {"stale X display",
       {"DISPLAY=" + stale},
       "impossibile collegarsi al display X \"" + stale +
           "\": il server non risponde o ha rifiutato il collegamento"},
  };
  for (const auto& display : displays) {
    for (const WindowProgram& program : kPrograms) {
      SCOPED_TRACE(std::string(program.name) + ", display " + display.name);
      std::vector<std::string> env = display.env;
      env.push_back("NARVOS_HOME=" + (dir / "home").string());
      const ProgramRun run = RunProgram(program.path, {}, env, dir / "err");
      EXPECT_EQ(run.status, 6);
      EXPECT_EQ(run.err, std::string(program.name) + ": serve un display e nessuno è raggiungibile (" +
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
    EXPECT_EQ(costing.err.find("serve un display"), std::string::npos) << costing.err;

    const fs::path out = dir / "siti.txt";
    fs::remove(out);
    const ProgramRun export_run = RunProgram(
        DIAGINFO_PATH, {"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + out.string()}, env,
        dir / "err");
    EXPECT_EQ(export_run.status, 0) << export_run.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

// Under xvfb-run as root no XDG_RUNTIME_DIR is set: the program gives Qt a
// private folder of its own, and Qt says nothing of it. recordercfg, given a
// folder that does not exist, starts Qt and ends at once with its own line.
// The server does not reset when its last client leaves: xvfb-run takes the
// signal a reset sends it for a failure of its own clean-up, and adds a line
// of its own.
TEST(WindowProgramsWithoutARuntimeFolder, QtSaysNothingOfIt) {
  const fs::path xvfb_run = "/usr/bin/xvfb-run";
  if (!fs::exists(xvfb_run)) GTEST_SKIP() << "xvfb-run is not installed";
  TempDir dir;
  const fs::path missing = dir / "manca";
  const ProgramRun run =
      RunProgram("/usr/bin/env",
                 {"-u", "XDG_RUNTIME_DIR", xvfb_run.string(), "-a", "-s",
                  "-screen 0 640x480x24 -noreset", RECORDERCFG_PATH, missing.string()},
                 {"TMPDIR=" + dir.path().string()}, dir / "err");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "recordercfg: file o cartella inesistente (" + missing.string() +
                         ") — testo originale: No such file or directory\n");
}

}  // namespace
}  // namespace narvos::gui

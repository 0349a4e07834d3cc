// The command-line programs with standard output and standard error into a
// pipe whose reader has already gone (`| head -c 10`, `| true`): a write
// there fails and the program goes on, ending with the status its work
// gives, never by the signal of a broken pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"

extern char** environ;

namespace narvos {
namespace {

namespace fs = std::filesystem;

// Runs `argv` with NARVOS_HOME set to `home`, no display, standard input on
// /dev/null and standard output and error on a pipe whose read end is
// closed before the program starts. Its exit status, or 128 + the signal
// that ended it.
int RunIntoClosedPipe(const std::vector<std::string>& args, const fs::path& home) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("NARVOS_HOME", home.c_str(), 1);
    if (!freopen("/dev/null", "r", stdin) || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) {
      _exit(126);
    }
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST(ClosedPipe, EachProgramEndsWithItsOwnStatus) {
  testing::TempDir dir;
  const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir / "prog", model);
  const fs::path built = dir / "generata";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int want;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"the export into standard output (refused: nobody reads it)",
       {DIAGINFO_PATH, "/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=/dev/stdout"},
       1,
       nullptr},
      {"an export that fails, its message into standard error",
       {DIAGINFO_PATH, "/OPERATION=EXPORTCSV", "/TABLE=NonEsiste",
        "/FILEOUT=" + (dir / "uscita.txt").string()},
       1,
       [&] { EXPECT_FALSE(fs::exists(dir / "uscita.txt")); }},
      {"gendata building a folder, its summary into standard output",
       {GENDATA_PATH, "--calls", "300", built.string()},
       0,
       [&] {
         auto conn = db::OpenSqliteFile((built / "Narvos2000.mdb").string());
         EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 300);
       }},
      {"gendata refusing a size, its message into standard error",
       {GENDATA_PATH, "--sites", "3", "--extensions", "1", (dir / "rifiutata").string()},
       2,
       [&] { EXPECT_FALSE(fs::exists(dir / "rifiutata")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunIntoClosedPipe(c.args, folder.root), c.want);
    if (c.check) c.check();
  }
}

}  // namespace
}  // namespace narvos

#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/test_support.h"

namespace narvos::process {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;

// `tail -f FILE` runs until it is signalled, whatever its standard streams
// are; copies of it in a folder of the test's own stand for "a program".
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = Install("Prog");
    followed_ = dir_ / "a b 'c'.txt";
    WriteBytes(followed_, "");
  }
  // Ends what is left of the test's programs (and nothing that reused a pid).
  void TearDown() override {
    for (const char* name : {"Prog", "Other"}) {
      for (const RunningProcess& p : FindByExecutable(dir_ / name)) kill(p.pid, SIGKILL);
    }
  }

  fs::path Install(const std::string& name) {
    const fs::path target = dir_ / name;
    fs::copy_file("/usr/bin/tail", target);
    fs::permissions(target, fs::perms::owner_all);
    return target;
  }

  pid_t Start(const fs::path& program) {
    const std::vector<std::string> args = {"-f", followed_.string()};
    pid_t pid = 0;
    EXPECT_FALSE(StartDetached(program, args, &pid));
    return pid;
  }

  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  TempDir dir_;
  fs::path program_;
  fs::path followed_;
};

TEST_F(ProcessTest, StartedProgramIsFoundWithItsArgumentsAndEndsOnTerminate) {
  const pid_t pid = Start(program_);
  ASSERT_GT(pid, 0);

  const std::vector<RunningProcess> found = FindByExecutable(program_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, pid);
  // Blanks and quotes reach the program as they are: no shell in between.
  EXPECT_EQ(found[0].argv, (std::vector<std::string>{program_.string(), "-f", followed_.string()}));

  EXPECT_FALSE(Terminate(pid));
  // Ended and reaped: not even a zombie is left of it.
  EXPECT_TRUE(WaitUntil([&] { return Gone(pid); }));
  EXPECT_TRUE(FindByExecutable(program_).empty());
  EXPECT_EQ(Terminate(pid), std::errc::no_such_process);
}

TEST_F(ProcessTest, StartedProgramRunsDetachedWithStreamsOnDevNull) {
  // A file of the starter left open without close-on-exec.
  const fs::path leak = dir_ / "leak.txt";
  WriteBytes(leak, "");
  const int leaked = open(leak.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  const pid_t pid = Start(program_);
  close(leaked);
  ASSERT_GT(pid, 0);

  EXPECT_EQ(getsid(pid), pid);  // leads a session of its own
  EXPECT_NE(getpgid(pid), getpgid(0));
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(fds / std::to_string(fd), ec), "/dev/null");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    EXPECT_NE(fs::read_symlink(entry.path(), ec), leak) << "the starter's file was inherited";
  }
}

TEST_F(ProcessTest, StartedProgramTakesDefaultSignalsWhateverTheStarterIgnoresOrBlocks) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action = {};
  sigaction(SIGTERM, &ignore, &old_action);
  sigset_t term;
  sigset_t old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  const pid_t pid = Start(program_);

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTERM, &old_action, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Terminate(pid));
  EXPECT_TRUE(WaitUntil([&] { return Gone(pid); }));
}

TEST_F(ProcessTest, FindsOnlyTheProgramFileAskedFor) {
  const fs::path other = Install("Other");
  const pid_t pid = Start(program_);
  ASSERT_GT(pid, 0);

  EXPECT_TRUE(FindByExecutable(other).empty()) << "a copy of the same program is another file";
  EXPECT_TRUE(FindByExecutable(dir_ / "Missing").empty());
  EXPECT_TRUE(FindByExecutable("").empty());

  // Another spelling of the same file finds the same process.
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(program_, dir_ / "Link");
  for (const fs::path& spelling : {dir_ / "sub" / ".." / "Prog", dir_ / "Link"}) {
    SCOPED_TRACE(spelling.string());
    const auto found = FindByExecutable(spelling);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, pid);
  }

  const pid_t second = Start(program_);
  ASSERT_GT(second, 0);
  const auto both = FindByExecutable(program_);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_LT(both[0].pid, both[1].pid);
}

TEST_F(ProcessTest, ProgramThatCannotRunStartsNothing) {
  WriteBytes(dir_ / "Text", "not a program\n");
  fs::permissions(dir_ / "Text", fs::perms::owner_read | fs::perms::owner_write);
  WriteBytes(dir_ / "Garbage", "\x7f" "ELF garbage");
  fs::permissions(dir_ / "Garbage", fs::perms::owner_all);

  struct Case {
    const char* name;
    fs::path program;
    std::errc want;
  };
  const Case cases[] = {
      {"missing", dir_ / "Missing", std::errc::no_such_file_or_directory},
      {"empty path", fs::path(), std::errc::no_such_file_or_directory},
      {"not executable", dir_ / "Text", std::errc::permission_denied},
      {"not a program", dir_ / "Garbage", std::errc::executable_format_error},
      {"a folder", dir_.path(), std::errc::permission_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = -7;
    const std::error_code ec = StartDetached(c.program, {}, &pid);
    EXPECT_EQ(ec, c.want) << ec.message();
    EXPECT_FALSE(ec.message().empty());
    EXPECT_EQ(pid, -7);
  }
}

// A shell script that ends with `status`, or that blocks until signalled.
fs::path Script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  WriteBytes(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(ChildProcessTest, GivesTheExitStatusOnceTheProgramHasEnded) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    int want;
  };
  const Case cases[] = {
      {"success", "exit 0", 0},
      {"failure", "exit 3", 3},
      {"arguments arrive as given",
       "[ \"$1\" = \"a b\" ] && [ \"$2\" = \"'c'\" ] && exit 7; exit 1", 7},
      {"killed by a signal", "kill -TERM $$", 128 + SIGTERM},
  };
  const std::vector<std::string> args = {"a b", "'c'"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    ASSERT_FALSE(child.Start(Script(dir.path(), "prog", c.body), args));
    EXPECT_TRUE(child.started());
    std::optional<int> status;
    ASSERT_TRUE(WaitUntil([&] { return (status = child.Wait(50)).has_value(); }));
    EXPECT_EQ(*status, c.want);
    EXPECT_EQ(child.Wait(0), c.want);  // asked again, the same
  }
}

TEST(ChildProcessTest, RunningProgramIsNotWaitedForBeyondTheTimeOut) {
  TempDir dir;
  ChildProcess child;
  ASSERT_FALSE(child.Start(Script(dir.path(), "slow", "exec sleep 30"), {}));
  EXPECT_EQ(child.Wait(0), std::nullopt);
  EXPECT_EQ(child.Wait(10), std::nullopt);
  kill(child.pid(), SIGKILL);
  std::optional<int> status;
  ASSERT_TRUE(WaitUntil([&] { return (status = child.Wait(50)).has_value(); }));
  EXPECT_EQ(*status, 128 + SIGKILL);
}

// The process id a program wrote into `file`, once it has.
pid_t PidIn(const fs::path& file) {
  std::string text;
  EXPECT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return paths::ReadFile(file, &text, &ec) && text.find('\n') != std::string::npos;
  }));
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

// A program started in a folder held open works there, whatever name the
// folder has by then: its names lead into the folder held, not into what
// now stands at the old name.
TEST(ChildProcessTest, StartsInTheFolderHeldWhateverItsNameNow) {
  TempDir dir;
  fs::create_directory(dir / "held");
  const int folder = open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::rename(dir / "held", dir / "moved");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "held");
  ChildOptions options;
  options.working_folder = folder;
  ChildProcess child;
  ASSERT_FALSE(child.Start(Script(dir.path(), "prog", "echo here > made.txt"), {}, options));
  std::optional<int> status;
  ASSERT_TRUE(WaitUntil([&] { return (status = child.Wait(50)).has_value(); }));
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::exists(dir / "moved" / "made.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  close(folder);

  // A folder it cannot enter starts nothing, and says why.
  options.working_folder = 999;
  ChildProcess none;
  EXPECT_EQ(none.Start(Script(dir.path(), "prog", "exit 0"), {}, options),
            std::errc::bad_file_descriptor);
  EXPECT_FALSE(none.started());
}

// A program started to end with its starter is killed when the starter
// ends, killed itself; one started without it outlives the starter.
TEST(ChildProcessTest, AProgramEndsWithItsStarterWhenAskedTo) {
  TempDir dir;
  const fs::path program = Script(dir.path(), "prog", "echo $$ > \"$1\"; exec sleep 30");
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "ends with the starter" : "outlives the starter");
    const fs::path pid_file = dir / (ends ? "ends.pid" : "outlives.pid");
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      ChildOptions options;
      options.ends_with_starter = ends;
      ChildProcess child;
      const std::vector<std::string> args = {pid_file.string()};
      if (child.Start(program, args, options)) _exit(1);
      sleep(30);  // until killed
      _exit(0);
    }
    const pid_t program_pid = PidIn(pid_file);
    ASSERT_GT(program_pid, 0);
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    if (ends) {
      EXPECT_TRUE(WaitUntil([&] { return narvos::testing::ProcessEnded(program_pid); }));
    } else {
      usleep(200 * 1000);
      EXPECT_FALSE(narvos::testing::ProcessEnded(program_pid));
      kill(program_pid, SIGKILL);
    }
  }
}

// Stop ends the program at once with whatever it started, and gives its
// status.
TEST(ChildProcessTest, StopEndsTheProgramWithWhatItStarted) {
  TempDir dir;
  const fs::path pid_file = dir / "background.pid";
  ChildProcess child;
  const std::vector<std::string> args = {pid_file.string()};
  ASSERT_FALSE(child.Start(
      Script(dir.path(), "prog", "sleep 30 & echo $! > \"$1\"; wait"), args, ChildOptions{}));
  const pid_t background = PidIn(pid_file);
  ASSERT_GT(background, 0);
  EXPECT_EQ(child.Stop(), 128 + SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return narvos::testing::ProcessEnded(background); }));
  EXPECT_EQ(child.Wait(0), 128 + SIGKILL);
  EXPECT_EQ(ChildProcess().Stop(), std::nullopt);
}

TEST(ChildProcessTest, MissingProgramStartsNothing) {
  TempDir dir;
  ChildProcess child;
  EXPECT_EQ(child.Start(dir / "missing", {}), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(child.started());
  EXPECT_EQ(child.Wait(0), std::nullopt);
}

// A write into a pipe nobody reads any more fails with EPIPE and the
// program goes on; a program it starts still ends by the signal.
TEST(IgnoreBrokenPipesTest, AClosedPipeFailsTheWriteAndSparesTheProgramNotItsChildren) {
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  IgnoreBrokenPipes();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  TempDir dir;
  ChildProcess child;
  ASSERT_FALSE(child.Start(Script(dir.path(), "pipe", "kill -PIPE $$; exit 0"), {}));
  std::optional<int> status;
  ASSERT_TRUE(WaitUntil([&] { return (status = child.Wait(50)).has_value(); }));
  EXPECT_EQ(*status, 128 + SIGPIPE);
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(FindOnPathTest, FindsTheFirstExecutableOfThePathFolders) {
  TempDir dir;
  fs::create_directories(dir / "uno");
  fs::create_directories(dir / "due");
  fs::create_directories(dir / "tre" / "prog");  // a folder is no program
  WriteBytes(dir / "uno" / "prog", "not executable");
  const fs::path wanted = Script(dir / "due", "prog", "exit 0");
  Script(dir / "tre", "altro", "exit 0");
  narvos::testing::ScopedEnv path(
      "PATH", (dir / "tre").string() + ":" + (dir / "uno").string() + ":" + (dir / "due").string());
  EXPECT_EQ(FindOnPath("prog"), wanted);
  EXPECT_EQ(FindOnPath("altro"), dir / "tre" / "altro");
  EXPECT_EQ(FindOnPath("manca"), fs::path());
  EXPECT_EQ(FindOnPath(""), fs::path());
  EXPECT_EQ(FindOnPath(wanted.string()), wanted);  // a path is taken as it is
  EXPECT_EQ(FindOnPath((dir / "uno" / "prog").string()), fs::path());
  narvos::testing::ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_EQ(FindOnPath("prog"), fs::path());
}

}  // namespace
}  // namespace narvos::process

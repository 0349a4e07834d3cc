// gendata run as a process: sizes beyond what it builds are refused before
// anything is written, and a build that fails midway (here a file-size limit
// standing for a full disk, or an interrupt) leaves the folder as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/test_support.h"

namespace narvos::fixtures {
namespace {

namespace fs = std::filesystem;
using ::narvos::testing::ReadBytes;
using ::narvos::testing::TempDir;
using ::narvos::testing::WriteBytes;

struct GendataRun {
  int status = -1;
  std::string err;
};

// Runs gendata with `args`; with `file_size_limit` a write beyond it fails
// (EFBIG) as on a full disk. `meanwhile` runs while it runs, given its
// process id. The signals in `ignored` it inherits set to be ignored, as
// from nohup or a script's background job.
GendataRun Gendata(const std::vector<std::string>& args, const fs::path& scratch,
                   rlim_t file_size_limit = 0,
                   const std::function<void(pid_t)>& meanwhile = nullptr,
                   const std::vector<int>& ignored = {}) {
  std::vector<std::string> argv_s = {GENDATA_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  const fs::path err_file = scratch / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(err_file.c_str(), "w", stderr) == nullptr ||
        std::freopen("/dev/null", "w", stdout) == nullptr) {
      _exit(126);
    }
    for (int signal_number : ignored) signal(signal_number, SIG_IGN);
    if (file_size_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0 && meanwhile) meanwhile(pid);
  GendataRun r;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid) {
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  r.err = ReadBytes(err_file);
  fs::remove(err_file);
  return r;
}

// Every path beneath `dir`, relative to it.
std::vector<std::string> Contents(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Refused with exit status 2 and one line naming the limit, before anything
// is written: a folder that was not there is not made, an empty one stays
// empty. The sizes at the limits' side build.
TEST(Gendata, ASizeBeyondWhatItBuildsIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // empty: built
  };
  const Case cases[] = {
      {"calls beyond the limit",
       {"--calls", "99999999999999"},
       "gendata: --calls 99999999999999: al massimo 100000000\n"},
      {"more calls a day than it sorts",
       {"--calls", "2000001", "--days", "2"},
       "gendata: --calls 2000001 in --days 2: al massimo 1000000 chiamate al giorno\n"},
      {"more sites than it knows", {"--sites", "6"}, "gendata: --sites 6: al massimo 5\n"},
      {"contacts beyond the limit",
       {"--contacts", "4294967296"},
       "gendata: --contacts 4294967296: al massimo 1000000\n"},
      {"a negative size",
       {"--calls", "-1"},
       "gendata: --calls vuole un numero intero non negativo\n"},
      {"calls beyond any whole number",
       {"--calls", "99999999999999999999"},
       "gendata: --calls 99999999999999999999: al massimo 100000000\n"},
      {"a seed beyond any whole number",
       {"--seed", "99999999999999999999"},
       "gendata: --seed 99999999999999999999: al massimo 9223372036854775807\n"},
      {"no site", {"--sites", "0"}, "gendata: --sites 0: almeno 1\n"},
      {"no carrier", {"--carriers", "0"}, "gendata: --carriers 0: almeno 1\n"},
      {"no day", {"--days", "0"}, "gendata: --days 0: almeno 1\n"},
      {"no extension, three sites by default",
       {"--extensions", "0"},
       "gendata: --extensions 0: almeno 3, uno per sede (--sites 3)\n"},
      {"no extension on one site",
       {"--extensions", "0", "--sites", "1"},
       "gendata: --extensions 0: almeno 1, uno per sede (--sites 1)\n"},
      {"fewer extensions than sites",
       {"--extensions", "2", "--sites", "3"},
       "gendata: --extensions 2: almeno 3, uno per sede (--sites 3)\n"},
      {"sizes within the limits",
       {"--calls", "20", "--days", "1", "--sites", "5", "--carriers", "3", "--destinations", "0",
        "--contacts", "0"},
       ""},
      {"the least sizes",
       {"--calls", "0", "--days", "1", "--sites", "1", "--carriers", "1", "--extensions", "1"},
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool existed : {false, true}) {
      const fs::path target = dir / ("cartella" + std::to_string(++n));
      if (existed) fs::create_directory(target);
      std::vector<std::string> args = c.args;
      args.push_back(target.string());
      const GendataRun r = Gendata(args, dir.path());
      if (*c.message == '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(target / "Narvos2000.mdb"));
        continue;
      }
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(fs::exists(target), existed);
      if (existed) {
        EXPECT_TRUE(fs::is_empty(target));
      }
    }
  }
}

// A build that fails midway (a full disk; an interrupt while the calls are
// written, or later, while the diagnostic files are written) removes what it
// made, and only that: a folder that was not there goes (with the folder made
// above it), one that was keeps what it held and what another program put
// there during the run.
TEST(Gendata, ABuildThatFailsLeavesTheFolderAsItFoundIt) {
  TempDir dir;
  enum class Interrupt { kNone, kWhileCalls, kWhileDiagnosticFiles };
  // A name in `held` without a dot is a folder; `fifo`, when set, is one of
  // them, a FIFO. SIGINT comes once the product database is there, or while
  // gendata writes the recorder's data file `fifo`; `meanwhile` is a file
  // another program makes in the folder during the run.
  struct Case {
    const char* name;
    fs::path target;
    fs::path made;                  // what must not be left
    std::vector<std::string> held;  // what the folder held before
    Interrupt interrupt = Interrupt::kNone;
    const char* fifo = nullptr;
    const char* meanwhile = nullptr;
  };
  const Case cases[] = {
      {"a new folder", dir / "nuova", dir / "nuova", {}},
      {"a new folder beneath a new folder", dir / "sopra" / "nuova", dir / "sopra", {}},
      {"an empty folder", dir / "vuota", {}, {}},
      {"a folder holding a file and an empty Carrier", dir / "piena", {}, {"Carrier", "nota.txt"}},
      {"a new folder, interrupted", dir / "interrotta", dir / "interrotta", {},
       Interrupt::kWhileCalls},
      {"a folder holding a file, interrupted, another program's file made meanwhile",
       dir / "condivisa", {}, {"nota.txt"}, Interrupt::kWhileCalls, nullptr, "altrui.txt"},
      {"a folder whose recorder data file is a FIFO, interrupted while it is written",
       dir / "diagnostica", {}, {"NarvosRec1", "NarvosRec1/MI.dat"},
       Interrupt::kWhileDiagnosticFiles, "NarvosRec1/MI.dat", "altrui.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made.empty()) fs::create_directories(c.target);
    for (const std::string& name : c.held) {
      if (name.find('.') == std::string::npos) {
        fs::create_directory(c.target / name);
      } else if (c.fifo && name == c.fifo) {
        ASSERT_EQ(mkfifo((c.target / name).c_str(), 0644), 0);
      } else {
        WriteBytes(c.target / name, "da tenere");
      }
    }
    // Our end of the FIFO, opened before gendata starts and given the
    // smallest buffer: the data file (45 000 bytes) waits for us to read it.
    const int reader =
        c.fifo ? open((c.target / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (c.fifo) {
      ASSERT_GE(reader, 0);
      ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    }
    const auto meanwhile = [&](pid_t pid) {
      if (c.interrupt == Interrupt::kWhileCalls) {
        EXPECT_TRUE(::narvos::testing::WaitUntil(
            [&] { return fs::exists(c.target / "Narvos2000.mdb"); }, std::chrono::seconds(120)));
      } else {
        pollfd wait_for_data{reader, POLLIN, 0};
        EXPECT_EQ(poll(&wait_for_data, 1, 120'000), 1);
      }
      if (c.meanwhile) WriteBytes(c.target / c.meanwhile, "di un altro programma");
      kill(pid, SIGINT);
      if (reader >= 0) {
        // Read it all: gendata goes on to the end of the step.
        fcntl(reader, F_SETFL, 0);
        char buf[4096];
        while (read(reader, buf, sizeof buf) > 0) {
        }
      }
    };
    const GendataRun r =
        c.interrupt == Interrupt::kWhileCalls
            ? Gendata({"--calls", "50000000", c.target.string()}, dir.path(), 0, meanwhile)
        : c.interrupt == Interrupt::kWhileDiagnosticFiles
            ? Gendata({"--calls", "20", "--diagnostic-files", c.target.string()}, dir.path(), 0,
                      meanwhile)
            : Gendata({"--calls", "20000", c.target.string()}, dir.path(), 256 * 1024);
    if (reader >= 0) close(reader);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("gendata: ")) << r.err;
    EXPECT_NE(r.err.find("; tolto quanto scritto in " + c.target.string() + "\n"),
              std::string::npos)
        << r.err;
    if (c.interrupt != Interrupt::kNone) {
      EXPECT_TRUE(r.err.starts_with("gendata: costruzione interrotta;")) << r.err;
    }
    if (!c.made.empty()) {
      EXPECT_FALSE(fs::exists(c.made));
    } else {
      std::vector<std::string> kept = c.held;
      if (c.meanwhile) kept.push_back(c.meanwhile);
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(Contents(c.target), kept);
    }
    if (c.fifo) {
      EXPECT_TRUE(fs::is_fifo(c.target / c.fifo));
    }
    if (c.meanwhile) {
      EXPECT_EQ(ReadBytes(c.target / c.meanwhile), "di un altro programma");
    }
  }
  if (fs::exists(dir / "piena" / "nota.txt")) {
    EXPECT_EQ(ReadBytes(dir / "piena" / "nota.txt"), "da tenere");
  }
}

// Whether the process `pid` (a child not yet waited for) is still running:
// not ended and left for its parent to collect.
bool StillRunning(pid_t pid) {
  const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// A caller that set SIGHUP and SIGINT to be ignored (nohup, a script's
// background job) keeps them ignored: both arrive while the calls are
// written, and the build goes on to its end.
TEST(Gendata, SignalsItsCallerIgnoresStayIgnored) {
  TempDir dir;
  const fs::path target = dir / "ignorati";
  // Enough calls to be written for a second or more after the file appears
  // on a quiet machine; on a loaded one it only takes longer.
  constexpr int kCalls = 300'000;
  const GendataRun r = Gendata(
      {"--calls", std::to_string(kCalls), target.string()}, dir.path(), 0,
      [&](pid_t pid) {
        EXPECT_TRUE(::narvos::testing::WaitUntil(
            [&] { return fs::exists(target / "Narvos2000.mdb"); }, std::chrono::seconds(120)));
        kill(pid, SIGHUP);
        kill(pid, SIGINT);
        // The signals came while it was still writing: an ignored signal is
        // dropped when sent, so a process still there has had them.
        EXPECT_TRUE(StillRunning(pid)) << "gendata ended before the signals were sent";
      },
      {SIGHUP, SIGINT});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto conn = db::OpenSqliteFile((target / "Narvos2000.mdb").string());
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), kCalls);
}

// A build that fails in a folder it made, in which another program put a
// file meanwhile: its own files go, the folder stays with the other file,
// and the message says that only the other program's file is left there.
TEST(Gendata, AFailedBuildSaysWhenOnlyAnotherProgramsFilesStay) {
  TempDir dir;
  const fs::path target = dir / "nuova";
  const GendataRun r =
      Gendata({"--calls", "50000000", target.string()}, dir.path(), 0, [&](pid_t pid) {
        EXPECT_TRUE(::narvos::testing::WaitUntil(
            [&] { return fs::exists(target / "Narvos2000.mdb"); }, std::chrono::seconds(120)));
        WriteBytes(target / "altrui.txt", "di un altro programma");
        kill(pid, SIGINT);
      });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gendata: costruzione interrotta; tolto quanto scritto in " + target.string() +
                       "; restano solo i file che altri programmi hanno messo in " +
                       target.string() + "\n");
  EXPECT_EQ(Contents(target), std::vector<std::string>{"altrui.txt"});
}

}  // namespace
}  // namespace narvos::fixtures

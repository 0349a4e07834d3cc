/*
 * Exercises ImportProgram on real processes started from a Vminer copy installed in the fixture's
 * folder. TrovaFinestraMiner reports the pid of an instance of that file, ChiudiMiner sends
 * SIGTERM to every such instance, and AvviaMiner starts one only when none counts. An instance
 * whose arguments include exactly /N counts as a detection run and is left alone. The tests learn
 * what each process did only from the start and signal events it writes to the shared log. A start
 * that fails shows one exclamation message and leaves the pid at zero.
 */
#include "wizard/miner/import_program.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/test_support.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;
using testing::FakeServices;
using testing::VminerLogEvents;

// A program folder of the test's own (with a blank and an apostrophe in its
// path) holding the import-program stand-in; its instances log to vminer.log
// and detection runs bind their mailslot in the test's own folder.
class ImportProgramTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, and dir_ is declared first, so folder_, log_ and both
  // environment values can be built from it. Each ScopedEnv keeps its variable set for the whole
  // test, so every process started during the test inherits the log and mailslot locations.
  ImportProgramTest()
      : folder_(dir_ / "Programmi Narvo's"),
        log_(dir_ / "vminer.log"),
        log_env_(testing::kVminerLogVariable, log_.string()),
        slots_env_("NARVOS_MAILSLOTS", (dir_ / "slots").string()) {
    // InstallVminer writes into this folder, so it must exist before any test body runs.
    fs::create_directories(folder_);
  }
  // Passes every entry of the folder to KillInstances, so an instance left behind by a failed
  // expectation is killed. TearDown runs before the members are destroyed, so the folder still
  // exists at this point.
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(folder_)) testing::KillInstances(entry.path());
  }

  // A new ImportProgram on each call, so no member state can carry over from one call a test makes
  // to the next.
  ImportProgram Miner() { return ImportProgram(folder_, fake_.services()); }

  // Starts the stand-in as another program would, once it runs and logs.
  pid_t StartStandIn(const fs::path& program, const std::vector<std::string>& args) {
    pid_t pid = 0;
    // A false return is the outcome expected from a successful start; the new pid comes back
    // through the out-parameter.
    EXPECT_FALSE(process::StartDetached(program, args, &pid));
    // Waiting for the process's own start event guarantees it is running and logging before the
    // caller searches for it or signals it.
    EXPECT_TRUE(WaitForStart(pid));
    return pid;
  }
  bool WaitForStart(pid_t pid) {
    // Rereads the whole log on each poll and succeeds once any start event carries this pid.
    return WaitUntil([&] {
      for (const auto& line : VminerLogEvents(log_, "start")) {
        if (line.pid == pid) return true;
      }
      return false;
    });
  }
  bool WaitForSigterm(pid_t pid) {
    return WaitUntil([&] {
      for (const auto& line : VminerLogEvents(log_, "signal")) {
        // The fields must be exactly the single SIGTERM entry, so any other signal, or an extra
        // field, does not count.
        if (line.pid == pid && line.fields == std::vector<std::string>{"SIGTERM"}) return true;
      }
      return false;
    });
  }
  bool Running(const fs::path& program, pid_t pid) {
    // Asks the process table rather than the log, so it still answers correctly once the process
    // has exited after its signal event.
    for (const auto& p : process::FindByExecutable(program)) {
      if (p.pid == pid) return true;
    }
    return false;
  }

  TempDir dir_;
  fs::path folder_;
  fs::path log_;
  ScopedEnv log_env_;
  ScopedEnv slots_env_;
  // Records every message the code under test shows; several tests end by checking that nothing
  // was shown.
  FakeServices fake_;
};

TEST_F(ImportProgramTest, RunningInstanceIsFoundAndClosed) {
  const fs::path vminer = testing::InstallVminer(folder_);
  const pid_t pid = StartStandIn(vminer, {});
  pid_t finestra = 0;
  ASSERT_TRUE(Miner().TrovaFinestraMiner(finestra));
  EXPECT_EQ(finestra, pid);

  // Reset to zero so the next check proves that ChiudiMiner itself writes the pid of the instance
  // it closes.
  finestra = 0;
  Miner().ChiudiMiner(finestra);
  EXPECT_EQ(finestra, pid);
  EXPECT_TRUE(WaitForSigterm(pid));
  // The signal is logged before the exit, so a second wait is needed to be sure the process has
  // left the table before the search runs again.
  EXPECT_TRUE(WaitUntil([&] { return !Running(vminer, pid); }));
  finestra = 0;
  // Once the process is gone the search fails and finestra keeps the zero it was given.
  EXPECT_FALSE(Miner().TrovaFinestraMiner(finestra));
  EXPECT_EQ(finestra, 0) << "set only when found";
  EXPECT_TRUE(fake_.messages.shown().empty());
}

TEST_F(ImportProgramTest, DetectionRunsDoNotCountButADataPathHoldingSlashNDoes) {
  const fs::path vminer = testing::InstallVminer(folder_);
  // The data path runs through NarvosRec1, so an /F argument built from it contains the characters
  // /N without being the /N argument itself.
  const std::string data = (folder_ / "NarvosRec1" / "x.txt").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool counts;
  };
  const Case cases[] = {
      {"no arguments", {}, true},
      {"detection run", {"/I3", "/F" + data, "/D" + (folder_ / "driver" / "a.drv").string(), "/N"},
       false},
      {"/N alone", {"/N"}, false},
      {"/N inside a data path", {"/I3", "/F" + data}, true},
      {"/N in another case", {"/n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts a fresh instance with its own arguments, so the search sees only that
    // case's process.
    const pid_t pid = StartStandIn(vminer, c.args);
    pid_t finestra = 0;
    // counts is the expected result: true with no arguments, with /N only inside the data path, or
    // with /n in lower case; false whenever a separate /N argument is present.
    EXPECT_EQ(Miner().TrovaFinestraMiner(finestra), c.counts);
    // Called in every case: an instance that counts must receive SIGTERM, and a detection run must
    // be left running.
    Miner().ChiudiMiner(finestra);
    if (c.counts) {
      EXPECT_TRUE(WaitForSigterm(pid));
    } else {
      EXPECT_TRUE(Running(vminer, pid)) << "a detection run is left alone";
    }
    // Kills whatever is left so the next case's search cannot find this case's process.
    testing::KillInstances(vminer);
  }
  EXPECT_TRUE(fake_.messages.shown().empty());
}

TEST_F(ImportProgramTest, AvviaMinerStartsOneInstanceAndNoneWhileOneRuns) {
  // Found without regard to case.
  const fs::path vminer = testing::InstallVminer(folder_, "vminer");
  pid_t finestra = 0;
  // Nothing is running yet, so this call must start the program and write the new pid.
  Miner().AvviaMiner(finestra);
  ASSERT_GT(finestra, 0);
  ASSERT_TRUE(WaitForStart(finestra));
  const pid_t started = finestra;

  finestra = 0;
  // The second call finds the running instance and reports its pid instead of starting another
  // one.
  Miner().AvviaMiner(finestra);
  EXPECT_EQ(finestra, started);
  const auto running = process::FindByExecutable(vminer);
  ASSERT_EQ(running.size(), 1u);
  // An argv of size one holds only the program path, so the instance was started with no
  // arguments.
  EXPECT_EQ(running[0].argv.size(), 1u) << "started with no arguments";
  const auto starts = VminerLogEvents(log_, "start");
  // A single start event in the log proves the second call started nothing, not even briefly.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].fields.empty());
  EXPECT_TRUE(fake_.messages.shown().empty());
}

TEST_F(ImportProgramTest, AvviaMinerStartsAnotherBesideADetectionRun) {
  const fs::path vminer = testing::InstallVminer(folder_);
  // /N as a separate argument makes this instance a detection run, which does not count as
  // running.
  const pid_t detection = StartStandIn(vminer, {"/I3", "/N"});
  pid_t finestra = 0;
  Miner().AvviaMiner(finestra);
  // Because the detection run does not count, AvviaMiner starts a new process, so the pid differs.
  EXPECT_NE(finestra, detection);
  EXPECT_TRUE(WaitForStart(finestra));
  EXPECT_EQ(process::FindByExecutable(vminer).size(), 2u);
}

TEST_F(ImportProgramTest, ChiudiMinerEndsEveryInstanceAndNothingWithoutOne) {
  pid_t finestra = 0;
  Miner().ChiudiMiner(finestra);  // no program at all
  EXPECT_EQ(finestra, 0);

  const fs::path vminer = testing::InstallVminer(folder_);
  Miner().ChiudiMiner(finestra);  // none running
  EXPECT_EQ(finestra, 0);

  const pid_t first = StartStandIn(vminer, {});
  const pid_t second = StartStandIn(vminer, {});
  // With two instances running, both are signalled and finestra gets the lower pid: pids 4100 and
  // 4098 would give 4098.
  Miner().ChiudiMiner(finestra);
  EXPECT_EQ(finestra, std::min(first, second));
  EXPECT_TRUE(WaitForSigterm(first));
  EXPECT_TRUE(WaitForSigterm(second));
}

TEST_F(ImportProgramTest, InstanceOfAnotherFolderDoesNotCount) {
  const fs::path elsewhere = dir_ / "Altro";
  fs::create_directories(elsewhere);
  // An instance of a file with the same name in a sibling folder; it must not be found from the
  // fixture's folder.
  const fs::path other = testing::InstallVminer(elsewhere);
  testing::InstallVminer(folder_);
  StartStandIn(other, {});
  pid_t finestra = 0;
  EXPECT_FALSE(Miner().TrovaFinestraMiner(finestra));
  // TearDown clears only the fixture's own folder, so this instance has to be killed here.
  testing::KillInstances(other);
}

TEST_F(ImportProgramTest, ProgramThatCannotStartIsReportedAndTheCallerGoesOn) {
  struct Case {
    const char* name;
    bool write_text_file;  // a Vminer that is no runnable program
  };
  const Case cases[] = {{"missing", false}, {"not runnable", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no Vminer file; the second case then writes a plain text file in its
    // place, which cannot be run.
    fs::remove(folder_ / "Vminer");
    if (c.write_text_file) WriteBytes(folder_ / "Vminer", "testo\n");
    // A fake of its own per case, so each case's message list holds only the message of that case.
    FakeServices fake;
    pid_t finestra = 0;
    ImportProgram(folder_, fake.services()).AvviaMiner(finestra);
    // A failed start leaves finestra at zero.
    EXPECT_EQ(finestra, 0);
    // The expected message gives the full program path, with the exclamation icon, the title
    // Attenzione and an OK button; AvviaMiner returns normally afterwards, so the caller goes on.
    const Message want = {
        "Impossibile avviare il programma di importazione: " + (folder_ / "Vminer").string(),
        MessageIcon::kExclamation, "Attenzione", MessageButtons::kOk};
    EXPECT_EQ(fake.messages.shown(), std::vector<Message>{want});
  }
}

}  // namespace
}  // namespace narvos::wizard

#include "wizard/detection/driver_detection.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mailslot.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "shared/registry_lib.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;
using testing::FakeServices;
using testing::ScaledClock;
using testing::VminerLogEvents;
using Strings = std::vector<std::string>;

// The search window and its bar, recording what the detection does to them.
class RecordingWindow : public FinestraRicerca, public BarraProgresso {
 public:
  // Each call is kept as a short tag, with the number for the two bar calls, so a test can compare
  // the whole sequence at once.
  void PortaInPrimoPiano() override { events.push_back("front"); }
  void Ridisegna() override { events.push_back("repaint"); }
  void ElaboraEventi() override { events.push_back("events"); }
  void ImpostaMassimo(int massimo) override { events.push_back("max " + std::to_string(massimo)); }
  void ImpostaValore(int valore) override { events.push_back("value " + std::to_string(valore)); }

  Strings events;
};

// The real mailslots, counted.
class CountingMailslots : public mailslot::Mailslots {
 public:
  std::error_code Create(std::string_view name, std::chrono::milliseconds read_timeout,
                         std::unique_ptr<mailslot::MailslotReader>* out) override {
    // The count rises before the call is forwarded, so a creation or open that fails still counts.
    ++creates;
    return real_.Create(name, read_timeout, out);
  }
  std::error_code Open(std::string_view name,
                       std::unique_ptr<mailslot::MailslotWriter>* out) override {
    ++opens;
    return real_.Open(name, out);
  }

  int creates = 0;
  int opens = 0;

 private:
  // Built from the environment while the fixture is constructed; the fixture declares its
  // ScopedEnv members before mailslots_, so they are already set at that point.
  mailslot::UnixMailslots real_ = mailslot::UnixMailslots::FromEnvironment();
};

// The real process layer, with the programs it was asked to start.
class CountingProcesses : public SystemProcesses {
 public:
  std::error_code Start(const fs::path& program, std::span<const std::string> arguments,
                        pid_t* pid) override {
    // The path is recorded before the real start, so a program that has been removed is still
    // listed as asked for.
    started.push_back(program);
    return SystemProcesses::Start(program, arguments, pid);
  }
  std::vector<fs::path> started;
};

// A program folder with the import program's stand-in and `Narvos2000.ini`,
// a work folder with an empty `driver` folder and a site's data file, all
// with blanks in their paths; the mailslots, the stand-in's log and script
// and the key store are the test's own.
class DriverDetectionTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before the paths and environment values
  // derived from it.
  DriverDetectionTest()
      : program_(dir_ / "Programmi Narvo's"),
        work_(dir_ / "Lavoro uno"),
        drivers_(work_ / "driver"),
        data_(dir_ / "Rec 1" / "Calls.txt"),
        vminer_log_(dir_ / "vminer.log"),
        slots_env_("NARVOS_MAILSLOTS", (dir_ / "slots").string()),
        log_env_(testing::kVminerLogVariable, vminer_log_.string()),
        script_env_(testing::kVminerScriptVariable, (dir_ / "script.txt").string()),
        registry_env_("NARVOS_REGISTRY", (dir_ / "registry.txt").string()) {
    fs::create_directories(program_);
    fs::create_directories(drivers_);
    fs::create_directories(data_.parent_path());
    WorkDir(work_);
    WriteBytes(data_, "0001 12/03/2024 10:15 0:01:20 0612345678\r\n");
    vminer_ = testing::InstallVminer(program_);
  }
  void TearDown() override { testing::KillInstances(vminer_); }

  void WorkDir(const fs::path& work) {
    WriteBytes(program_ / "Narvos2000.ini",
               "[Configurazione]\r\nClient=NO\r\nWorkDir=" + work.string() + "\r\n");
  }
  void Drivers(const Strings& names) {
    // Every driver file gets the same content; only the names matter to the detection.
    for (const std::string& name : names) WriteBytes(drivers_ / name, "[Centralino]\r\n");
  }
  void DefaultDriver(const std::string& name) {
    ASSERT_EQ(reg::KeyStore::FromEnvironment().SetString(kChiaveOEM, "DefaultDrv", name),
              reg::Status::kOk);
  }
  // The stand-in's script: one line per driver (see vminer_standin.cc).
  void Script(const Strings& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteBytes(dir_ / "script.txt", text);
  }

  // Runs the detection with every wait a `divisor`-th as long.
  std::string Detect(int64_t divisor = 10, bool with_bar = true) {
    // A fresh clock for each run, so its waits belong to this Detect alone; it stays in clock_
    // afterwards for the assertions and is given before_wait_.
    clock_ = std::make_unique<ScaledClock>(divisor, before_wait_);
    const Services services{fake_.messages, processes_, *clock_, fake_.texts,
                            fake_.application, fake_.files};
    RilevamentoDriver rilevamento(program_, services, mailslots_);
    if (apri_) rilevamento.ImpostaApertura(apri_);
    // Preset to a non-empty text, so each test also checks that TrovaDriver clears it when nothing
    // is chosen.
    std::string driver = "left over";
    // data_arg_ lets a case pass a differently cased path, a folder or empty text in place of
    // data_.
    rilevamento.TrovaDriver(data_arg_.value_or(data_.string()), driver, window_,
                            with_bar ? &window_ : nullptr);
    return driver;
  }

  std::string Driver(const std::string& name) const { return (drivers_ / name).string(); }

  // The arguments of every start of the stand-in.
  std::vector<Strings> Starts() const {
    std::vector<Strings> starts;
    for (const auto& line : VminerLogEvents(vminer_log_, "start")) starts.push_back(line.fields);
    return starts;
  }
  // The commands the stand-in received, each checked to be a whole record,
  // once the last of them is in its log (the stand-in is not waited for).
  Strings Commands(std::string_view last = "fine") const {
    Strings commands;
    WaitUntil([&] {
      const auto lines = VminerLogEvents(vminer_log_, "command");
      return !lines.empty() && lines.back().fields.size() == 2 && lines.back().fields[1] == last;
    });
    for (const auto& line : VminerLogEvents(vminer_log_, "command")) {
      EXPECT_EQ(line.fields.size(), 2u);
      if (line.fields.size() != 2) continue;
      EXPECT_EQ(line.fields[0], "400") << line.fields[1];
      commands.push_back(line.fields[1]);
    }
    return commands;
  }
  std::string WizardLog() const {
    // An absent log reads as empty text, so a run that logged nothing compares equal to "".
    return fs::exists(program_ / "Wizard.log") ? ReadBytes(program_ / "Wizard.log") : "";
  }

  TempDir dir_;
  fs::path program_, work_, drivers_, data_, vminer_log_, vminer_;
  ScopedEnv slots_env_, log_env_, script_env_, registry_env_;
  std::optional<std::string> data_arg_;  // the data file as passed, when not data_
  RilevamentoDriver::ApriFileDati apri_;
  std::function<void(int64_t)> before_wait_;
  FakeServices fake_;
  CountingProcesses processes_;
  CountingMailslots mailslots_;
  // Replaced by each Detect and kept afterwards so the test can read its waits.
  std::unique_ptr<ScaledClock> clock_;
  RecordingWindow window_;
};

// ------------------------------------------------------------- scoring

struct ScoreCase {
  const char* name;
  Strings script;
  const char* want;  // the chosen file, or "" for none
};

class DriverScoringTest : public DriverDetectionTest,
                          public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(DriverScoringTest, BestScoreWinsAndTheSmallerThirdNumberBreaksTies) {
  const ScoreCase& c = GetParam();
  Strings names;
  // Each script line begins with the driver's file name up to its first tab, so the same lines
  // name the files to create.
  for (const std::string& line : c.script) names.push_back(line.substr(0, line.find('\t')));
  Drivers(names);
  Script(c.script);

  EXPECT_EQ(Detect(), *c.want == '\0' ? "" : Driver(c.want));

  // The first driver goes on the command line, the others follow by command.
  ASSERT_EQ(Starts().size(), 1u);
  // Exactly one start, with only the first driver given after /D.
  EXPECT_EQ(Starts()[0], (Strings{"/I3", "/F" + data_.string(), "/D" + Driver(names[0]), "/N"}));
  Strings want_commands;
  // The other drivers follow by command in order, then fine.
  for (size_t i = 1; i < names.size(); ++i) want_commands.push_back("/C " + Driver(names[i]));
  want_commands.push_back("fine");
  EXPECT_EQ(Commands(), want_commands);
  EXPECT_EQ(WizardLog(), "");
}

// The expected winners follow when a score is the first two numbers summed in 64 bits. In the
// first case all three score 12, and b's third number 3 beats a's 5; c's equal 3 leaves b chosen.
// A lone 0;0;0 never beats the starting best of 0 with third 0. "5;" reads as 5,0,0 and beats a's
// third number 1. c's two int32 maxima sum to 4294967294, while d's out-of-range first field reads
// as 0.
INSTANTIATE_TEST_SUITE_P(
    Reports, DriverScoringTest,
    ::testing::Values(
        ScoreCase{"EqualScoreSmallerThirdNumber",
                  {"a.drv\treport\t10;2;5;", "b.drv\treport\t8;4;3;", "c.drv\treport\t12;0;3;"},
                  "b.drv"},
        ScoreCase{"ZeroScoreIsNeverChosen", {"a.drv\treport\t0;0;0;"}, ""},
        ScoreCase{"LoneFirstFieldCountsAsA",
                  {"a.drv\treport\t5;0;1;", "b.drv\treport\t5;", "c.drv\treport\t4;0;-9;"},
                  "b.drv"},
        ScoreCase{"NonNumericFieldsCountAsZeroAndScoresSumIn64Bits",
                  {"a.drv\treport\t3;0;0;", "b.drv\treport\tx;7;abc;",
                   "c.drv\treport\t2147483647;2147483647;9;", "d.drv\treport\t99999999999;1;0;"},
                  "c.drv"}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- order and waits

TEST_F(DriverDetectionTest, DefaultDriverGoesFirstThenTheWholeFolderInListingOrder) {
  DefaultDriver("Predefinito");  // no file of that name: it is tried all the same
  // The listing takes *.drv in any case and skips note.txt and the x.drv folder; the expected
  // order puts a.DRV before B.drv.
  Drivers({"c.drv", "a.DRV", "B.drv", "note.txt"});
  fs::create_directory(drivers_ / "x.drv");
  Script({"*\treport\t1;0;0;"});
  // The data file is passed in another case, yet the start argument carries data_ as it is on
  // disk.
  data_arg_ = (dir_ / "REC 1" / "calls.TXT").string();

  EXPECT_EQ(Detect(), Driver("Predefinito.drv")) << "later equal reports keep the first";

  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Starts()[0],
            (Strings{"/I3", "/F" + data_.string(), "/D" + Driver("Predefinito.drv"), "/N"}));
  EXPECT_EQ(Commands(), (Strings{"/C " + Driver("a.DRV"), "/C " + Driver("B.drv"),
                                 "/C " + Driver("c.drv"), "fine"}));
  // The maximum is 4: three listed files plus one, with the default driver not counted. front and
  // repaint come once the import program's mailslot opens. Then one events and value pair follows
  // for each report awaited, numbered from 0.
  EXPECT_EQ(window_.events, (Strings{"max 4", "front", "repaint",  //
                                     "events", "value 0", "events", "value 1", "events", "value 2",
                                     "events", "value 3"}));
}

TEST_F(DriverDetectionTest, DefaultDriverInTheFolderIsTriedAgainInItsTurn) {
  // "b" resolves to B.drv without regard to case. It goes on the command line and, being in the
  // listing, is sent again by command after a.drv.
  DefaultDriver("b");
  Drivers({"a.drv", "B.drv"});
  Script({"a.drv\treport\t4;0;0;", "b.drv\treport\t3;0;0;"});

  // a.drv's 4 beats the 3 reported for B.drv.
  EXPECT_EQ(Detect(), Driver("a.drv"));
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Starts()[0][2], "/D" + Driver("B.drv"));
  EXPECT_EQ(Commands(), (Strings{"/C " + Driver("a.drv"), "/C " + Driver("B.drv"), "fine"}));
}

TEST_F(DriverDetectionTest, SilenceEndsTheWaitAndTheBestSoFarStands) {
  Drivers({"a.drv", "b.drv", "c.drv", "d.drv"});
  Script({"a.drv\treport\t10;2;5;", "b.drv\treport\t8;4;3;", "c.drv\tsilence",
          "d.drv\treport\t99;0;0;"});

  // a.drv and b.drv both score 12, and b.drv wins on its third number 3. The silent c.drv ends the
  // loop after its checks, so d.drv's 99 is never sent.
  EXPECT_EQ(Detect(10, /*with_bar=*/false), Driver("b.drv"));
  EXPECT_EQ(Commands(), (Strings{"/C " + Driver("b.drv"), "/C " + Driver("c.drv"), "fine"}));
  EXPECT_GE(clock_->WaitsOf(100), 100u) << "a hundred checks for the silent driver";
  // No wait of any other length is made.
  EXPECT_EQ(clock_->WaitsOf(100) + clock_->WaitsOf(500), clock_->waits().size());
  // Without a bar only window calls appear: one events for each report awaited, three for a, b and
  // c.
  EXPECT_EQ(window_.events, (Strings{"front", "repaint", "events", "events", "events"}));
  EXPECT_EQ(WizardLog(), "");
}

TEST_F(DriverDetectionTest, OverLongReportEndsTheDetectionWithoutAScore) {
  Drivers({"a.drv", "b.drv", "c.drv"});
  Script({"a.drv\treport\t10;0;0;", "b.drv\tlong\t99;0;0;", "c.drv\treport\t50;0;0;"});

  // b.drv's long report makes the read fail, which ends the loop at once. c.drv is never sent and
  // a.drv's 10 stands.
  EXPECT_EQ(Detect(), Driver("a.drv"));
  EXPECT_EQ(Commands(), (Strings{"/C " + Driver("b.drv"), "fine"}));
  EXPECT_EQ(WizardLog(), "");
}

TEST_F(DriverDetectionTest, ImportProgramThatNeverOpensItsMailslotGivesNoDriver) {
  struct Case {
    const char* name;
    bool installed;
  };
  for (const Case& c : {Case{"stand-in never binds", true}, Case{"no import program", false}}) {
    SCOPED_TRACE(c.name);
    if (!c.installed) {
      // The instance the first case left waiting is ended while its program
      // can still be found by its path.
      testing::KillInstances(vminer_);
      fs::remove(vminer_);
    }
    mailslots_.opens = 0;
    processes_.started.clear();
    window_.events.clear();
    Drivers({"a.drv"});
    Script({"bind\tnever"});

    // Divisor 100 keeps the 120 waits of 500 ms short.
    EXPECT_EQ(Detect(/*divisor=*/100), "");
    // The start is asked for in both cases, even when the program file is gone.
    EXPECT_EQ(processes_.started, std::vector<fs::path>{vminer_});
    EXPECT_EQ(mailslots_.opens, 120);
    EXPECT_EQ(clock_->WaitsOf(500), 120u);
    // Only the maximum, one file plus one, is set; front and repaint need the import program's
    // mailslot.
    EXPECT_EQ(window_.events, Strings{"max 2"});
    EXPECT_EQ(WizardLog(), "");
  }
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; })) << "the stand-in started once";
}

TEST_F(DriverDetectionTest, NoDriverAtAllStartsNothingButStillWaitsForTheImportProgram) {
  // An empty driver folder gives no candidate. The wizard's mailslot is still created and the
  // import program's mailslot is tried 120 times; the maximum is 0 files plus one.
  EXPECT_EQ(Detect(/*divisor=*/100), "");
  EXPECT_TRUE(processes_.started.empty());
  EXPECT_EQ(mailslots_.creates, 1);
  EXPECT_EQ(mailslots_.opens, 120);
  EXPECT_EQ(clock_->WaitsOf(500), 120u);
  EXPECT_EQ(window_.events, Strings{"max 1"});
  EXPECT_EQ(WizardLog(), "");
}

// ------------------------------------------------------------- early ends

TEST_F(DriverDetectionTest, UnusableDataFileOrNoWorkFolderEndsBeforeAnythingStarts) {
  Drivers({"a.drv"});
  Script({"a.drv\treport\t10;0;0;"});
  // Fails every attempt, so all 120 waits of 500 ms are made.
  auto never_opens = [&](const fs::path&, std::uintmax_t*) {
    return std::error_code(EACCES, std::generic_category());
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    size_t want_waits;  // of 500 ms
    Strings want_events;
  };
  // Cases without a work folder end before the bar is touched. All other cases set the maximum to
  // 2 and then stop at the data file, waiting only when opening it fails. The empty file opens at
  // once, and its size of 0 ends the run.
  const Case cases[] = {
      {"missing data file",
       [&] { data_arg_ = (dir_ / "Rec 1" / "altro.txt").string(); },
       0,
       {"max 2"}},
      {"data file is a folder", [&] { data_arg_ = data_.parent_path().string(); }, 0, {"max 2"}},
      {"no data file given", [&] { data_arg_ = ""; }, 0, {"max 2"}},
      {"empty data file", [&] { WriteBytes(data_, ""); }, 0, {"max 2"}},
      {"data file never opens", [&] { apri_ = never_opens; }, 120, {"max 2"}},
      {"no work folder",
       [&] { WriteBytes(program_ / "Narvos2000.ini", "[Configurazione]\r\n"); },
       0,
       {}},
      {"empty work folder", [&] { WorkDir(""); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a working setup, so only its own arrange makes it end early.
    WorkDir(work_);
    WriteBytes(data_, "0001\r\n");
    data_arg_.reset();
    apri_ = nullptr;
    window_.events.clear();
    c.arrange();

    EXPECT_EQ(Detect(/*divisor=*/100), "");
    EXPECT_EQ(clock_->WaitsOf(500), c.want_waits);
    EXPECT_EQ(clock_->waits().size(), c.want_waits);
    EXPECT_EQ(window_.events, c.want_events);
  }
  // No case reaches the mailslot creation or the start.
  EXPECT_EQ(mailslots_.creates, 0);
  EXPECT_TRUE(processes_.started.empty());
  EXPECT_EQ(WizardLog(), "");
}

TEST_F(DriverDetectionTest, DataFileThatOpensLateIsUsed) {
  Drivers({"a.drv"});
  Script({"a.drv\treport\t10;0;0;"});
  int attempts = 0;
  // Fails twice with EBUSY; the third call succeeds with the real size after two waits.
  apri_ = [&](const fs::path& file, std::uintmax_t* size) {
    if (++attempts < 3) return std::error_code(EBUSY, std::generic_category());
    *size = fs::file_size(file);
    return std::error_code();
  };
  EXPECT_EQ(Detect(), Driver("a.drv"));
  EXPECT_EQ(attempts, 3);
  // The one driver went on the command line, so only fine is sent.
  EXPECT_EQ(Commands(), Strings{"fine"});
}

// ------------------------------------------------------------- logged failures

TEST_F(DriverDetectionTest, SecondWizardHoldingTheMailslotIsLogged) {
  std::unique_ptr<mailslot::MailslotReader> other;
  // A mailslot created under this name beforehand makes the detection's own creation fail, which
  // the expected log shows with the end line.
  ASSERT_EQ(mailslot::UnixMailslots::FromEnvironment().Create("VWidzard",
                                                              std::chrono::milliseconds(0), &other),
            std::error_code());
  Drivers({"a.drv"});

  EXPECT_EQ(Detect(), "");
  EXPECT_EQ(WizardLog(),
            "Errore nella creazione della mailslot - LastError = 98\r\n\r\n"
            "TrovaDriver - FINE\r\n\r\n");
  // After the failed creation nothing is started and no open is tried.
  EXPECT_TRUE(processes_.started.empty());
  EXPECT_EQ(mailslots_.opens, 0);
}

TEST_F(DriverDetectionTest, DriverCommandThatCannotBeWrittenIsLoggedAndEndsAtTheNextWait) {
  struct Case {
    const char* name;
    std::string second;  // the second driver's file name
    fs::path work;       // the work folder
    int want_errno;
  };
  // Three 120-character folders make the second driver's path, and so its command, too long for a
  // record.
  const std::string long_part(120, 'w');
  const Case cases[] = {
      {"a character CP1252 lacks", "\xCE\xA9mega.drv", work_, EILSEQ},
      {"longer than a record", "b.drv", dir_ / long_part / long_part / long_part, EMSGSIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work_ = c.work;
    drivers_ = work_ / "driver";
    fs::create_directories(drivers_);
    WorkDir(work_);
    Drivers({"a.drv", c.second});
    // "*" gives any other driver 99, which would win if its command were delivered.
    Script({"a.drv\treport\t10;0;0;", "*\treport\t99;0;0;"});
    fs::remove(vminer_log_);
    fs::remove(program_ / "Wizard.log");

    EXPECT_EQ(Detect(), Driver("a.drv"));
    EXPECT_EQ(Commands(), Strings{"fine"});
    EXPECT_EQ(WizardLog(),
              "Errore nella scrittura sulla mailslot del nome del driver - LastError = " +
                  std::to_string(c.want_errno) + "\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] { return process::FindByExecutable(vminer_).empty(); }));
  }
}

TEST_F(DriverDetectionTest, FinishCommandThatCannotBeWrittenIsLogged) {
  Drivers({"a.drv", "b.drv", "c.drv"});
  Script({"a.drv\treport\t10;0;0;", "b.drv\texit", "c.drv\treport\t99;0;0;"});
  // Once the stand-in has taken the command it ends on, the wait for its
  // report begins only after it is gone.
  before_wait_ = [&](int64_t) {
    if (!VminerLogEvents(vminer_log_, "command").empty()) {
      WaitUntil([&] { return process::FindByExecutable(vminer_).empty(); });
    }
  };

  EXPECT_EQ(Detect(), Driver("a.drv"));
  // fine never arrives, so the wait is for b.drv's command instead.
  EXPECT_EQ(Commands("/C " + Driver("b.drv")), Strings{"/C " + Driver("b.drv")});
  EXPECT_EQ(WizardLog(),
            "Errors nella scrittura sullamailslot del comando 'fine' - LastError = 111\r\n\r\n");
}

}  // namespace
}  // namespace narvos::wizard

/*
 * Checks the launcher code by reading its output back the way a desktop-entry reader would: Exec
 * values are unescaped and split with the test-support helpers, then compared to the argument
 * vectors they came from. Other tests pin the exact quoting of single arguments, the commands
 * BuildExec refuses, the keys a rendered entry holds, and the folder order of key store, XDG
 * variables and HOME. The last tests cover what CreateLauncher writes or refuses on disk. The
 * folder tests share a fixture that holds a temporary folder, a key store file inside it and
 * environment settings that each case overrides.
 */
#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/launcher_test_support.h"
#include "platform/test_support.h"

namespace narvos::launcher {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using testing::ExecArguments;
using testing::ParseEntry;
using testing::SplitExec;
using testing::UnescapeValue;

TEST(LauncherExec, ArgumentsComeBackAsGiven) {
  // Mixes every kind of content the quoting must survive: apostrophes, blanks, '$', quotes,
  // backslashes, a backtick, an empty argument, tab, newline and carriage return, non-ASCII text,
  // a leading '~', '=' after the program, the other reserved characters, '%' forms that look like
  // field codes, and a leading blank.
  const std::vector<std::string> command = {
      "/opt/Narvo's 2002/Vminer",
      "/I3",
      "/F/home/a b/Dati d'Alba/calls 100%.txt",
      "/D/srv/$HOME/driver/x.drv",
      "say \"hi\"",
      "back\\slash and \\\\double",
      "tick`s",
      "",
      "tab\there",
      "two\nlines\r",
      "città è",
      "~user",
      "key=value",
      "#hash;semi|pipe&amp<lt>gt*star?q(paren)",
      "%f",
      "100%%",
      " leading blank",
      "plain",
  };
  std::string exec;
  ASSERT_EQ(BuildExec(command, &exec), std::error_code());
  // A newline in an argument must come out as the two-character escape, or it would end the Exec
  // line early.
  EXPECT_EQ(exec.find('\n'), std::string::npos);
  // Undoing the string escapes, then splitting and unquoting, must give back exactly the vector
  // that went in.
  EXPECT_EQ(SplitExec(UnescapeValue(exec)), command);
}

TEST(LauncherExec, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* arg;
    const char* want;
  };
  // Arguments without reserved characters stay bare, and '%' is doubled both outside and inside
  // quotes. An apostrophe forces quotes but gets no backslash, while '$', backslash, '"' and '`'
  // each get one.
  const Case cases[] = {
      {"/I3", "/I3"},
      {"/Fcalls.txt", "/Fcalls.txt"},
      {"50%", "50%%"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"d'Alba", "\"d'Alba\""},
      {"$x", "\"\\$x\""},
      {"a\\b", "\"a\\\\b\""},
      {"q\"q", "\"q\\\"q\""},
      {"`", "\"\\`\""},
      {"5% off", "\"5%% off\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(QuoteExecArgument(c.arg), c.want);
  }
  // The string-level escape comes last: a quoted backslash ends up as four.
  std::string exec;
  ASSERT_EQ(BuildExec({"/bin/x", "a\\b"}, &exec), std::error_code());
  EXPECT_EQ(exec, "/bin/x \"a\\\\\\\\b\"");
}

TEST(LauncherExec, RefusesWhatAnEntryCannotHold) {
  // Each entry breaks one rule: no parts, an empty program, '=' in the program path, then a NUL, a
  // bell and a DEL in a later argument. The length 4 keeps the NUL in the string.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {""},
      {"/opt/a=b/Vminer"},
      {"/opt/Vminer", std::string("nul\0", 4)},
      {"/opt/Vminer", "bell\a"},
      {"/opt/Vminer", "del\x7f"},
  };
  for (const auto& command : bad) {
    std::string exec;
    EXPECT_EQ(BuildExec(command, &exec), std::make_error_code(std::errc::invalid_argument));
  }
}

TEST(LauncherEntry, HoldsTheKeysOfAnApplication) {
  // Nothing in this entry needs escaping, so the whole text is compared byte for byte.
  DesktopEntry entry{"Verifica Driver", {"/opt/narvos/Vminer", "/I3"}, "/opt/narvos"};
  std::string text;
  ASSERT_EQ(RenderDesktopEntry(entry, &text), std::error_code());
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Verifica Driver\n"
            "Exec=/opt/narvos/Vminer /I3\n"
            "Path=/opt/narvos\n"
            "Terminal=false\n");

  // This entry has a leading blank and a tab in the name, a blank in the program path, and a
  // literal backslash followed by 'r' in the folder. That pair must parse back as two characters,
  // not a carriage return, so the values are checked by parsing rather than by exact text.
  entry = {" Narvo's\tMiner", {"/p q/Vminer"}, "/p q\\r"};
  ASSERT_EQ(RenderDesktopEntry(entry, &text), std::error_code());
  auto keys = ParseEntry(text);
  EXPECT_EQ(UnescapeValue(keys["Name"]), " Narvo's\tMiner");
  EXPECT_EQ(UnescapeValue(keys["Path"]), "/p q\\r");
  EXPECT_EQ(keys.count("Icon"), 0u);
  EXPECT_EQ(ExecArguments(text), std::vector<std::string>{"/p q/Vminer"});

  // An empty working folder must drop the Path key entirely.
  entry.working_folder.clear();
  ASSERT_EQ(RenderDesktopEntry(entry, &text), std::error_code());
  EXPECT_EQ(ParseEntry(text).count("Path"), 0u);
}

class LauncherFolderTest : public ::testing::Test {
 protected:
  // A failing ASSERT here returns only from this helper, not from the calling test.
  void SetShellFolder(std::string_view name, std::string_view value) {
    ASSERT_EQ(store_.SetString(kShellFoldersKey, name, value), reg::Status::kOk);
  }

  // Members are built in order, so the key store file and HOME both lie under the temporary
  // folder. The XDG variables start unset, leaving HOME to decide unless a case sets them.
  TempDir dir_;
  reg::KeyStore store_{dir_ / "registry.txt"};
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(LauncherFolderTest, KeyStoreFirstThenXdgThenHome) {
  const fs::path d = dir_.path();
  struct Case {
    const char* name;
    const char* programs_value;  // nullptr: no value
    const char* startup_value;
    std::optional<std::string> home, data, config;
    std::optional<fs::path> want_programs, want_startup;
  };
  // Windows-style, empty and relative key-store values fall back just as missing ones do, and
  // relative XDG values fall back to HOME. A missing or relative HOME leaves nullopt even when a
  // relative XDG value is set.
  const Case cases[] = {
      {"key store", "/srv/menu", "/srv/start", (d / "home").string(), std::nullopt, std::nullopt,
       "/srv/menu", "/srv/start"},
      {"windows paths are not usable",
       "C:\\Documents and Settings\\All Users\\Start Menu\\Programs", "C:\\Start",
       (d / "home").string(), std::nullopt, std::nullopt, d / "home/.local/share/applications",
       d / "home/.config/autostart"},
      {"xdg folders", "", "relative", (d / "home").string(), (d / "data").string(),
       (d / "config").string(), d / "data/applications", d / "config/autostart"},
      {"relative xdg ignored", nullptr, nullptr, (d / "home").string(), "data", "config",
       d / "home/.local/share/applications", d / "home/.config/autostart"},
      {"nothing usable", nullptr, nullptr, std::nullopt, "data", std::nullopt, std::nullopt,
       std::nullopt},
      {"relative home", nullptr, nullptr, "home", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is deleted on every round so that values from an earlier case cannot reach the next.
    store_.DeleteKey(kShellFoldersKey);
    if (c.programs_value != nullptr) SetShellFolder("Common Programs", c.programs_value);
    if (c.startup_value != nullptr) SetShellFolder("Common Startup", c.startup_value);
    ScopedEnv home("HOME", c.home);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(LocateFolder(LauncherFolder::kPrograms, store_), c.want_programs);
    EXPECT_EQ(LocateFolder(LauncherFolder::kStartup, store_), c.want_startup);
  }
}

TEST_F(LauncherFolderTest, CreatesGroupFoldersAndReplacesTheEntryWhole) {
  const fs::path programs = dir_ / "All Users/Programs";
  SetShellFolder("Common Programs", programs.string());
  // Apostrophes, blanks and digits are all allowed in bare names and must appear unchanged in the
  // path.
  const std::vector<std::string> group = {"Ombrik Narvo's 2002", "Strumenti avanzati"};
  DesktopEntry entry{
      "Verifica Driver",
      {"/opt/narvos/Vminer", "/I3", "/F/rec/d'Alba 1/calls.txt", "/D/work/driver/abc.drv"},
      "/opt/narvos"};
  std::error_code ec;
  auto file =
      CreateLauncher(LauncherFolder::kPrograms, group, "Verifica Driver", entry, store_, &ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(*file, programs / "Ombrik Narvo's 2002/Strumenti avanzati/Verifica Driver.desktop");
  EXPECT_EQ(ExecArguments(ReadBytes(*file)), entry.command);

  // Writing again with a changed last argument checks that the entry is replaced, that no
  // temporary file is left beside it, and that its mode is 0644.
  entry.command.back() = "/D/work/driver/";
  ASSERT_TRUE(CreateLauncher(LauncherFolder::kPrograms, group, "Verifica Driver", entry, store_));
  EXPECT_EQ(ExecArguments(ReadBytes(*file)), entry.command);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file->parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Verifica Driver.desktop"}) << "no temporary file left";
  EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(LauncherFolderTest, WithoutAFolderNothingIsCreated) {
  // With HOME unset and no key-store value, startup has no folder. The error code, set beforehand
  // to io_error, must come back cleared.
  ScopedEnv home("HOME", std::nullopt);
  DesktopEntry entry{"Narvo's Miner", {"/opt/narvos/Vminer"}, "/opt/narvos"};
  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(CreateLauncher(LauncherFolder::kStartup, {}, "Narvo's Miner", entry, store_, &ec),
            std::nullopt);
  EXPECT_EQ(ec, std::error_code());
  EXPECT_FALSE(fs::exists(dir_ / "home"));

  // Setting XDG_CONFIG_HOME is enough even though HOME is still unset.
  ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").string());
  auto file = CreateLauncher(LauncherFolder::kStartup, {}, "Narvo's Miner", entry, store_, &ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(*file, dir_ / "config/autostart/Narvo's Miner.desktop");
}

TEST_F(LauncherFolderTest, GroupAndFileNamesMustBeBare) {
  SetShellFolder("Common Programs", (dir_ / "menu").string());
  DesktopEntry entry{"x", {"/bin/true"}, ""};
  // Each pair breaks one rule: a "..", slashed or empty group component, a file name with a parent
  // step, an empty file name, or an absolute group component.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{".."}, "x"}, {{"a/b"}, "x"}, {{""}, "x"}, {{}, "../x"}, {{}, ""}, {{"/abs"}, "x"}};
  for (const auto& [group, name] : bad) {
    std::error_code ec;
    EXPECT_EQ(CreateLauncher(LauncherFolder::kPrograms, group, name, entry, store_, &ec),
              std::nullopt);
    EXPECT_EQ(ec, std::make_error_code(std::errc::invalid_argument));
  }
  // Names are refused before any folder is made, so the menu folder named in the key store never
  // appears.
  EXPECT_FALSE(fs::exists(dir_ / "menu"));
}

}  // namespace
}  // namespace narvos::launcher

/*
 * Tests the launchers end to end. Each case builds, in a temporary folder, a product database, a
 * program folder holding a `Vminer` script and a key store file. It then creates launchers through
 * CollegamentiMiner and parses the written desktop entries to check their location, Exec arguments
 * and keys. HOME points inside the temporary folder and the XDG variables are unset, so fallback
 * folders land under `utente` unless a key-store shell folder or an explicit XDG variable is set.
 */
#include "wizard/launchers/miner_launchers.h"

#include <gtest/gtest.h>

#include "platform/launcher.h"
#include "platform/launcher_test_support.h"
#include "platform/test_support.h"
#include "schema/schema.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ExecArguments;
using launcher::testing::ParseEntry;
using launcher::testing::UnescapeValue;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

class MinerLaunchersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    WriteBytes(home_ / "Vminer", "#!/bin/sh\n");
    // Each test gets a fresh database and inserts only the Siti and Pabx rows it needs.
    cn_ = schema::CreateProductDatabase(dir_.path() / "Narvos2000.mdb");
  }

  void ShellFolder(std::string_view name, std::string_view value) {
    // An ASSERT in a helper returns only from the helper, but a failed store write still fails the
    // test.
    ASSERT_EQ(store_.SetString(launcher::kShellFoldersKey, name, value), reg::Status::kOk);
  }
  // Values rather than strings, so a case can give Null (nullptr) for brand and model.
  void Site(const db::Value& marca, const db::Value& modello, const db::Value& dati) {
    const db::Value params[] = {marca, modello, dati};
    cn_->Execute("INSERT INTO Siti (sCodice, sMarca, sModello, sFileDati) VALUES ('01', ?, ?, ?)",
                 params);
  }
  void Driver(std::string_view marca, std::string_view modello, std::string_view file) {
    const db::Value params[] = {marca, modello, file};
    cn_->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", params);
  }
  CollegamentiMiner Collegamenti() { return CollegamentiMiner(texts_, home_, store_); }
  // Written Exec lines begin with the program's path; for example, Command({"/I3"}) gives
  // {home/Vminer, "/I3"}.
  std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), (home_ / "Vminer").string());
    return args;
  }

  TempDir dir_;
  fs::path home_ = dir_.path() / "Narvo's 2002";
  fs::path work_ = dir_.path() / "lavoro";
  reg::KeyStore store_{dir_.path() / "registry.txt"};
  // With the XDG variables unset, the start-up fallback is derived from HOME, as
  // `utente/.config/autostart` below.
  ScopedEnv home_env_{"HOME", (dir_.path() / "utente").string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  Texts texts_;
  std::unique_ptr<db::Connection> cn_;
};

TEST_F(MinerLaunchersTest, VerificaDriverGoesUnderTheCommonProgramsGroup) {
  ShellFolder("Common Programs", (dir_.path() / "All Users/Programs").string());
  // An apostrophe, spaces, a percent sign and a dollar sign check that the entry's quoting gives
  // back the same argument.
  Site("Alcor", "Serie 5", "/dati/Sede d'Alba/100% $HOME.txt");
  // A non-matching Pabx row inserted first shows that the driver is chosen by brand and model.
  Driver("Altro", "X", "altro.drv");
  Driver("Alcor", "Serie 5", "alcor5.drv");

  const auto file = Collegamenti().CreaCollegamentiMiner(cn_.get(), work_.string());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, dir_.path() /
                       "All Users/Programs/Ombrik Narvo's 2002/Strumenti avanzati/"
                       "Verifica Driver.desktop");
  const std::string text = ReadBytes(*file);
  EXPECT_EQ(ExecArguments(text), Command({"/I3", "/F/dati/Sede d'Alba/100% $HOME.txt",
                                          "/D" + (work_ / "driver/alcor5.drv").string()}));
  auto keys = ParseEntry(text);
  EXPECT_EQ(UnescapeValue(keys["Name"]), "Verifica Driver");
  EXPECT_EQ(UnescapeValue(keys["Path"]), home_.string());
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys.count("Icon"), 0u);
}

// A program folder, work folder and data file given relative to the
// wizard's working folder (a relative NARVOS_HOME, as the README's
// examples give it) reach both launchers whole from the root and
// canonical, since a launcher runs from elsewhere at log-on.
TEST_F(MinerLaunchersTest, RelativeFoldersBecomeAbsoluteCanonicalPaths) {
  ShellFolder("Common Programs", (dir_.path() / "Programs").string());
  ShellFolder("Common Startup", (dir_.path() / "Startup").string());
  Site("Alcor", "Serie 5", "dati/../dati/d.txt");
  Driver("Alcor", "Serie 5", "alcor5.drv");
  // The temporary folder may lie behind a link, so expectations use its canonical form, as
  // weakly_canonical produces it.
  const fs::path radice = fs::canonical(dir_.path());
  const fs::path prima = fs::current_path();
  // Relative paths resolve against the working folder, so it is changed only around the calls and
  // restored before any assertion can return early.
  fs::current_path(dir_.path());
  const CollegamentiMiner collegamenti(texts_, "./Narvo's 2002/../Narvo's 2002", store_);
  const auto verifica = collegamenti.CreaCollegamentiMiner(cn_.get(), "lavoro");
  const auto avvio = collegamenti.CreaCollegamentoAvvioMiner(kAvvioMinerFinale);
  fs::current_path(prima);

  const std::string vminer = (radice / "Narvo's 2002" / "Vminer").string();
  ASSERT_TRUE(verifica);
  EXPECT_EQ(ExecArguments(ReadBytes(*verifica)),
            (std::vector<std::string>{vminer, "/I3", "/F" + (radice / "dati/d.txt").string(),
                                      "/D" + (radice / "lavoro/driver/alcor5.drv").string()}));
  ASSERT_TRUE(avvio);
  EXPECT_EQ(ExecArguments(ReadBytes(*avvio)), std::vector<std::string>{vminer});
  for (const fs::path& file : {*verifica, *avvio}) {
    EXPECT_EQ(UnescapeValue(ParseEntry(ReadBytes(file))["Path"]),
              (radice / "Narvo's 2002").string());
  }
}

TEST_F(MinerLaunchersTest, MissingRowsLeaveTheirPartsEmpty) {
  // Sets XDG_DATA_HOME, so "Verifica Driver" falls back to its `applications` folder with no
  // Common Programs entry.
  ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "dati").string());
  const fs::path expected =
      dir_.path() /
      "dati/applications/Ombrik Narvo's 2002/Strumenti avanzati/Verifica Driver.desktop";
  struct Case {
    const char* name;
    bool site;
    db::Value marca, modello;
    std::string data_arg;
  };
  // No site gives "/F" with nothing after it; an unmatched pair or a Null brand keeps the data
  // file but leaves only the driver folder.
  const Case cases[] = {
      {"no site", false, {}, {}, "/F"},
      {"no pabx row for the pair", true, "Alcor", "Serie 9", "/F/dati/d.txt"},
      {"site without a pbx", true, nullptr, nullptr, "/F/dati/d.txt"},
  };
  Driver("Alcor", "Serie 5", "alcor5.drv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cn_->Execute("DELETE FROM Siti");
    if (c.site) Site(c.marca, c.modello, "/dati/d.txt");
    // The closing "/" checks that the bare driver folder keeps its separator through Assoluto:
    // "/D" + work + "/driver/".
    const auto file = Collegamenti().CreaCollegamentiMiner(cn_.get(), work_.string() + "/");
    ASSERT_EQ(file, expected);
    EXPECT_EQ(ExecArguments(ReadBytes(*file)),
              Command({"/I3", c.data_arg, "/D" + work_.string() + "/driver/"}));
  }
}

TEST_F(MinerLaunchersTest, WithoutAUsableFolderNothingIsCreated) {
  // A Windows-style value with HOME unset leaves no usable folder; the test expects nullopt and an
  // untouched `errore`.
  ShellFolder("Common Programs", "C:\\Documents and Settings\\All Users\\Start Menu\\Programs");
  ScopedEnv home("HOME", std::nullopt);
  Site("Alcor", "Serie 5", "/dati/d.txt");
  std::string errore;
  EXPECT_EQ(Collegamenti().CreaCollegamentiMiner(cn_.get(), work_.string(), &errore), std::nullopt);
  EXPECT_EQ(Collegamenti().CreaCollegamentoAvvioMiner(kAvvioMinerFinale, &errore), std::nullopt);
  EXPECT_EQ(errore, "") << "no folder is no failure";
  EXPECT_FALSE(fs::exists(dir_.path() / "utente"));
  EXPECT_FALSE(fs::exists(home_ / "Wizard.log")) << "nothing is said";
}

TEST_F(MinerLaunchersTest, AStartupLauncherOnlyForKindsOneAndTwo) {
  const fs::path autostart = dir_.path() / "utente/.config/autostart";
  // Kinds 3 and 0 stop before any folder is used, so autostart is never created.
  EXPECT_EQ(Collegamenti().CreaCollegamentoAvvioMiner(kAvvioMinerRecorder), std::nullopt);
  EXPECT_EQ(Collegamenti().CreaCollegamentoAvvioMiner(0), std::nullopt);
  EXPECT_FALSE(fs::exists(autostart));

  for (int tipo : {1, kAvvioMinerFinale}) {
    SCOPED_TRACE(tipo);
    const auto file = Collegamenti().CreaCollegamentoAvvioMiner(tipo);
    ASSERT_EQ(file, autostart / "Narvo's Miner.desktop");
    EXPECT_EQ(ExecArguments(ReadBytes(*file)), Command({}));
  }

  // Once set, Common Startup is used instead of the XDG autostart folder.
  ShellFolder("Common Startup", (dir_.path() / "Esecuzione automatica").string());
  EXPECT_EQ(Collegamenti().CreaCollegamentoAvvioMiner(kAvvioMinerFinale),
            dir_.path() / "Esecuzione automatica/Narvo's Miner.desktop");
}

TEST_F(MinerLaunchersTest, AnUnreadableSiteWritesNoLauncherAndIsLogged) {
  ShellFolder("Common Programs", (dir_.path() / "menu").string());
  // Dropping Pabx makes the join query throw, so the menu folder is never created and the failure
  // is logged and returned.
  cn_->Execute("DROP TABLE Pabx");
  std::string errore;
  EXPECT_EQ(Collegamenti().CreaCollegamentiMiner(cn_.get(), work_.string(), &errore), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_.path() / "menu"));
  EXPECT_NE(ReadBytes(home_ / "Wizard.log").find("Verifica Driver"), std::string::npos);
  EXPECT_NE(errore.find("Impossibile leggere il sito per il collegamento Verifica Driver"),
            std::string::npos)
      << errore;
}

}  // namespace
}  // namespace narvos::wizard

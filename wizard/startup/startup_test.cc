#include "wizard/startup/startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/costing/blocco_costo.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/odbc.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;

constexpr const char* kAccess =
    "[Configurazione]\r\nClient=NO\r\nVersioneDB=ACCESS\r\n"
    "DbForImp=Narvos2000.mdb\r\n";

// A program folder of the test's own for each start-up, and the ODBC folder
// of the whole test (set before anything touches ODBC).
class StartupTest : public ::testing::Test {
 public:
  // A new, empty program folder.
  fs::path NewHome(std::string_view name = "prog") {
    home_ = dir_.path() / std::string(name);
    fs::create_directories(home_);
    return home_;
  }
  void Settings(std::string_view text) { WriteBytes(home_ / "Narvos2000.ini", text); }
  std::unique_ptr<db::Connection> ProductDatabase() {
    return schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
  }
  void Prefissi() { WriteBytes(home_ / "Prefissi.mdb", "prefissi"); }
  // An installation that starts: the Access form, an empty product
  // database and the prefix database.
  void Installation(std::string_view settings = kAccess) {
    Settings(settings);
    ProductDatabase();
    Prefissi();
  }

  EsitoAvvio Start(std::vector<std::string> arguments = {}) {
    wizard_.reset();
    wizard_.emplace(home_);
    return wizard_->program.Start(arguments);
  }
  FakeWizard& wizard() { return *wizard_; }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  FakeView& inizio() { return *wizard_->views.Last("frmInizio"); }
  std::string Load(int id) { return wizard_->fake.texts.Load(id); }

  TempDir dir_;
  testing::OdbcFolder odbc_;
  fs::path home_;
  std::optional<FakeWizard> wizard_;
};

// ------------------------------------------------------------ refusals

struct Refusal {
  const char* name;
  std::function<void(StartupTest&)> prepare;
  int message;          // its first string; the text may go on
  std::string follows;  // what follows it in the text, when it must be exact
  MessageIcon icon;
  int title;  // 0: no title of its own
  bool exact = true;
};

class Refusals : public StartupTest {
 protected:
  void SetUp() override { odbc_.AddDataSource("NarvosRotto", "Nessun driver"); }
};

TEST_F(Refusals, EachShowsItsMessageAndEndsWithStatusOneLeavingTheImportProgramClosed) {
  const Refusal cases[] = {
      {"settings file missing",
       [](StartupTest& t) {
         t.ProductDatabase();
         t.Prefissi();
       },
       20501, "", MessageIcon::kCritical, 51},
      {"Client X", [](StartupTest& t) { t.Installation("[Configurazione]\nClient=X\n"); }, 20502,
       "", MessageIcon::kInformation, 51},
      {"Client empty",
       [](StartupTest& t) { t.Installation("[Configurazione]\nClient=\nVersioneDB=ACCESS\n"); },
       20502, "", MessageIcon::kInformation, 51},
      {"Access file missing",
       [](StartupTest& t) {
         t.Installation("[Configurazione]\nVersioneDB=ACCESS\nDbForImp=Dati/Manca.mdb\n");
       },
       20503, "Dati/Manca.mdb'. Reinstallare il prodotto.", MessageIcon::kCritical, 0},
      {"listed data source that does not open",
       [](StartupTest& t) {
         t.Installation(
             "[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=NarvosRotto\n"
             "LoginID=sa\nPwdID=segreto\n");
       },
       20504, "", MessageIcon::kCritical, 0},
      {"VersioneDB missing",
       [](StartupTest& t) { t.Installation("[Configurazione]\nDbForImp=Narvos2000.mdb\n"); }, 20504,
       "", MessageIcon::kCritical, 0},
      {"not a database",
       [](StartupTest& t) {
         t.Installation();
         WriteBytes(t.home_ / "Narvos2000.mdb", std::string(4096, 'x'));
       },
       20505, "", MessageIcon::kExclamation, 51, /*exact=*/false},
      {"two sites",
       [](StartupTest& t) {
         t.Installation();
         auto db = db::OpenSqliteFile((t.home_ / "Narvos2000.mdb").string());
         db->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('01', 'Sede')");
         db->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('02', 'Filiale')");
       },
       20535, "", MessageIcon::kCritical, 0},
      {"the count of sites fails",
       [](StartupTest& t) {
         t.Installation();
         db::OpenSqliteFile((t.home_ / "Narvos2000.mdb").string())->Execute("DROP TABLE Siti");
       },
       20535, "", MessageIcon::kCritical, 0},
      {"Prefissi.mdb missing",
       [](StartupTest& t) {
         t.Settings(kAccess);
         t.ProductDatabase();
       },
       20536, "", MessageIcon::kCritical, 0},
  };
  int n = 0;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = NewHome("caso" + std::to_string(++n));
    const fs::path log = home / "vminer.log";
    ScopedEnv env(testing::kVminerLogVariable, log.string());
    const fs::path miner = testing::InstallVminer(home);
    ASSERT_FALSE(process::StartDetached(miner, {}));
    ASSERT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
    c.prepare(*this);

    bool buttons_disabled = false;
    wizard_.reset();
    wizard_.emplace(home_);
    wizard().fake.messages.on_show = [&](const Message&) {
      buttons_disabled = !inizio().IsEnabled("cmdAvanti") && !inizio().IsEnabled("cmdAnnulla");
    };
    EXPECT_EQ(wizard().program.Start({}), EsitoAvvio::kTerminato);

    EXPECT_EQ(wizard().fake.application.status(), 1);
    ASSERT_EQ(shown().size(), 1u);
    const Message& m = shown()[0];
    const std::string want = Load(c.message) + c.follows;
    if (c.exact) {
      EXPECT_EQ(m.text, want);
    } else {
      EXPECT_TRUE(m.text.starts_with(want)) << m.text;
      EXPECT_GT(m.text.size(), want.size()) << "the error's own text follows";
    }
    EXPECT_EQ(m.icon, c.icon);
    EXPECT_EQ(m.title, c.title == 0 ? "" : Load(c.title));
    EXPECT_TRUE(buttons_disabled);
    // A failed opening drops the connection; later refusals end with it open.
    if (c.message <= 20505) {
      EXPECT_EQ(state().cnPrincipale, nullptr);
    }
    EXPECT_TRUE(state().vMinerAperto);
    // Start-up closed the import program and nothing started it again.
    EXPECT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "signal").size() == 1; }));
    EXPECT_EQ(testing::VminerLogEvents(log, "start").size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return process::FindByExecutable(miner).empty(); }));
    testing::KillInstances(miner);
  }
}

TEST_F(StartupTest, ACountThatFailsLeavesTheSitesUncounted) {
  NewHome();
  Installation();
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())->Execute("DROP TABLE Siti");
  Start();
  EXPECT_FALSE(state().vSenzaSiti.has_value());
  EXPECT_FALSE(state().SenzaSiti());
}

TEST_F(StartupTest, AnUnlistedDataSourceLeavesOnlyAnnullaEnabled) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=NessunaFonte\n");
  EXPECT_EQ(Start(), EsitoAvvio::kSenzaDatabase);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{Load(20504), MessageIcon::kCritical, "Attenzione"}));
  EXPECT_FALSE(wizard().fake.application.Ended());
  EXPECT_EQ(state().cnPrincipale, nullptr);
  EXPECT_TRUE(inizio().IsVisible());
  EXPECT_TRUE(inizio().IsEnabled("cmdAnnulla"));
  EXPECT_FALSE(inizio().IsEnabled("cmdAvanti"));
  EXPECT_EQ(wizard().fake.application.pointer(), PointerShape::kDefault);

  // The administrator can only leave.
  wizard().views.OnModal("frmAnnulla", [](FakeView& v) { v.Click("cmdUscita"); });
  inizio().Click("cmdAnnulla");
  EXPECT_EQ(wizard().fake.application.status(), 0);
}

TEST_F(StartupTest, AnEmptyDataSourceNameIsNotLooked) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=\n");
  EXPECT_EQ(Start(), EsitoAvvio::kSenzaDatabase);
  EXPECT_FALSE(TrovaFonteDati(""));
}

// ------------------------------------------------------------ start-up goes on

TEST_F(StartupTest, ClientValuesThatGoOn) {
  const char* cases[] = {
      "", "Client=NO\n", "Client=si\n", "Client=Si\n", "Client=NOT\n", "Client=SIcuro\n"};
  int n = 0;
  for (const char* client : cases) {
    SCOPED_TRACE(client);
    NewHome("caso" + std::to_string(++n));
    Installation(std::string("[Configurazione]\n") + client +
                 "VersioneDB=Access\nDbForImp=Narvos2000.mdb\n");
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    EXPECT_TRUE(shown().empty());
  }
  EXPECT_TRUE(ClientAmmesso(kNonTrovato));
  EXPECT_FALSE(ClientAmmesso("N"));
  EXPECT_FALSE(ClientAmmesso("S I"));
}

TEST_F(StartupTest, ReadsTheSettingsAndOpensTheProductDatabase) {
  NewHome();
  Installation(
      "[configurazione]\r\nclient=no\r\nversionedb=access\r\nDBFORIMP=NARVOS2000.MDB\r\n"
      "WorkDir=/srv/lavoro\r\n");
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_EQ(state().sIniPrincipale, (home_ / "Narvos2000.ini").string());
  EXPECT_EQ(state().iVersioneDB, kDatabaseAccess);
  EXPECT_EQ(state().sWorkDir, "/srv/lavoro");
  ASSERT_NE(state().cnPrincipale, nullptr);
  // One connection for reading and writing.
  state().cnPrincipale->Execute("INSERT INTO Pabx (sMarca) VALUES ('Prova')");
  EXPECT_EQ(state().cnPrincipale->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");
  EXPECT_EQ(state().cnPrincipale->QueryTimeout(), 0);
  EXPECT_EQ(state().parole.sIniRecorder, "Narvosrec.ini");
  EXPECT_EQ(state().parole.sImportazioneOraria, "Oraria");
  EXPECT_FALSE(state().bSoloRecorder);
}

// A costing run's lock on the product database is the engine's alone: the
// wizard starts beside it and writes as ever.
TEST_F(StartupTest, StartsBesideADatabaseHeldForCosting) {
  NewHome();
  Installation();
  std::string rifiuto;
  auto blocco = engine::BloccoCosto::SuFile((home_ / "Narvos2000.mdb").string(), rifiuto);
  ASSERT_NE(blocco, nullptr) << rifiuto;
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  ASSERT_NE(state().cnPrincipale, nullptr);
  state().cnPrincipale->Execute("INSERT INTO Pabx (sMarca) VALUES ('Prova')");
  EXPECT_EQ(state().cnPrincipale->QueryScalar("SELECT count(*) FROM Pabx")->AsInt(), 1);
}

TEST_F(StartupTest, WorkDirFallsBackToTheProgramFolder) {
  NewHome("senza");
  Installation();
  Start();
  EXPECT_EQ(state().sWorkDir, home_.string());
  NewHome("vuota");
  Installation(std::string(kAccess) + "WorkDir=\r\n");
  Start();
  EXPECT_EQ(state().sWorkDir, "");
}

TEST_F(StartupTest, TheCurrencyComesFromTheSettingsTable) {
  struct Case {
    const char* name;
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"no row", nullptr, "Lire"},
      {"Euro",
       "INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) "
       "VALUES ('Configurazione', 'Valuta', 'Euro', 'Lire')",
       "Euro"},
      {"Null value",
       "INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) "
       "VALUES ('Configurazione', 'Valuta', NULL, 'Euro')",
       ""},
      {"no table", "DROP TABLE Opzioni", "Lire"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHome("caso" + std::to_string(++n));
    Settings(kAccess);
    if (c.sql != nullptr)
      ProductDatabase()->Execute(c.sql);
    else
      ProductDatabase();
    Prefissi();
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    EXPECT_EQ(state().sValuta, c.want);
  }
}

TEST_F(StartupTest, CountsTheSites) {
  NewHome("nessuno");
  Installation();
  Start();
  EXPECT_EQ(state().vSenzaSiti, std::optional<bool>(true));
  NewHome("uno");
  Installation();
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())
      ->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('01', 'Sede')");
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_EQ(state().vSenzaSiti, std::optional<bool>(false));
}

TEST_F(StartupTest, TheFirstArgumentBeginningWithOneSetsBArgomentoUno) {
  NewHome();
  Installation();
  struct Case {
    std::vector<std::string> arguments;
    bool want;
  };
  const Case cases[] = {
      {{"1abc"}, true}, {{"1"}, true}, {{"21"}, false}, {{}, false}, {{"", "1"}, false}};
  for (const Case& c : cases) {
    Start(c.arguments);
    EXPECT_EQ(state().bArgomentoUno, c.want) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST_F(StartupTest, TheButtonsStayDisabledUntilStartUpEnds) {
  NewHome();
  Installation();
  wizard_.emplace(home_);
  bool disabled_meanwhile = false;
  PointerShape pointer_meanwhile = PointerShape::kDefault;
  wizard().fake.application.on_pending_events = [&] {
    disabled_meanwhile = inizio().IsVisible() && !inizio().IsEnabled("cmdAvanti") &&
                         !inizio().IsEnabled("cmdAnnulla");
    pointer_meanwhile = wizard().fake.application.pointer();
  };
  EXPECT_EQ(wizard().program.Start({}), EsitoAvvio::kPronto);
  EXPECT_EQ(wizard().fake.application.pending_events(), 1);
  EXPECT_TRUE(disabled_meanwhile);
  EXPECT_EQ(pointer_meanwhile, PointerShape::kHourglass);
  EXPECT_TRUE(inizio().IsEnabled("cmdAvanti"));
  EXPECT_TRUE(inizio().IsEnabled("cmdAnnulla"));
  EXPECT_FALSE(inizio().IsEnabled("cmdIndietro"));
  EXPECT_EQ(wizard().fake.application.pointer(), PointerShape::kDefault);
  // The first page, framed while it loaded, is no longer in colForm.
  ASSERT_TRUE(state().colForm.has_value());
  EXPECT_TRUE(state().colForm->empty());
  EXPECT_EQ(state().TipoSessione, kSessioneNessuna);
}

TEST_F(StartupTest, ClosesARunningImportProgram) {
  NewHome();
  Installation();
  const fs::path log = home_ / "vminer.log";
  ScopedEnv env(testing::kVminerLogVariable, log.string());
  const fs::path miner = testing::InstallVminer(home_);
  Start();
  EXPECT_FALSE(state().vMinerAperto);

  ASSERT_FALSE(process::StartDetached(miner, {}));
  ASSERT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_TRUE(state().vMinerAperto);
  EXPECT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "signal").size() == 1; }));
  testing::KillInstances(miner);
}

TEST_F(StartupTest, ADataSourceListedInAnotherLetterCaseIsFound) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SqlServer\nDSNNarvos=NARVOSPROVA\n");
  odbc_.AddDataSource("NarvosProva", "SQLite3",
                      "Database=" + (home_ / "Narvos2000.mdb").string() + "\n");
  EXPECT_TRUE(TrovaFonteDati("narvosprova"));
  EXPECT_FALSE(TrovaFonteDati("NarvosProv"));
  EXPECT_EQ(Start(), EsitoAvvio::kPronto) << (shown().empty() ? "" : shown()[0].text);
  EXPECT_EQ(state().iVersioneDB, kDatabaseSqlServer);
  ASSERT_NE(state().cnPrincipale, nullptr);
  EXPECT_EQ(state().cnPrincipale->backend(), db::Backend::kOdbc);
}

}  // namespace
}  // namespace narvos::wizard

/*
 * Tests the welcome page through a fake wizard started on an installation built in a temporary
 * folder. Environment variables point the key store and the user's config folder into that folder,
 * so registry values and autostart launchers stay local. Each test writes the recorder folders or
 * table rows it needs, then starts the wizard and clicks. It checks the site list, the current
 * site, the messages shown, which pages are visible and whether the application ended. A derived
 * fixture also redirects the log of the installed set-up program, so its starts can be counted.
 */
#include "wizard/pages/frm_inizio.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/installation.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;

// A started wizard on a small installation: the Access form, an empty
// product database, the prefix database, and the recorder folders each test
// writes.
class FrmInizioTest : public ::testing::Test {
 protected:
  // Writes the settings file that names an Access database, then creates the product database it
  // names.
  void SetUp() override {
    fs::create_directories(home_);
    WriteBytes(home_ / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
    product_ = schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    WriteBytes(home_ / "Prefissi.mdb", "prefissi");
  }

  // Writes `folder`/Narvosrec.ini.
  void Recorder(const fs::path& folder, std::string_view text) {
    fs::create_directories(folder);
    WriteBytes(folder / "Narvosrec.ini", text);
  }

  // A site already configured: the session page then waits for a choice
  // instead of passing on to the driver page.
  void ConfiguredSite() {
    // The row has no sFileDati, so it cannot act as the fallback that names a settings folder.
    product_->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('01', 'Sede')");
  }

  void Start() {
    wizard_.emplace(home_);
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
  }
  FakeView& inizio() { return *wizard_->views.Last("frmInizio"); }
  FakeView* sessione() { return wizard_->views.Last("frmSceltaSessione"); }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (const Sito& s : state().colSiti) codes.push_back(s.sCodice);
    return codes;
  }

  // dir_ is declared first because the members below build their paths from it, and members are
  // initialised in declaration order.
  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  // Redirects the key store to a file in the temporary folder.
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  // Moves the user's autostart folder to config/autostart in the temporary folder.
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  std::unique_ptr<db::Connection> product_;
  // Kept empty until Start, so each test writes its files before the wizard reads them.
  std::optional<FakeWizard> wizard_;
};

TEST_F(FrmInizioTest, TwoRecorderFoldersGiveTwoSitesAndTheFirstIsConfigured) {
  // The folders are written in reverse order, yet site 01 comes first in the list.
  Recorder(home_ / "NarvosRec2", "[Siti]\r\n02=Filiale\r\n[02]\r\nDati=/rec2/dati.txt\r\n");
  Recorder(home_ / "NarvosRec1", "[Siti]\r\n01=Sede\r\n[01]\r\nDati=/rec1/dati.txt\r\n");
  ConfiguredSite();
  Start();
  inizio().Click("cmdAvanti");

  ASSERT_EQ(shown().size(), 1u);
  // Shows the message parts joined, with the count 2 and the first site's name and code.
  EXPECT_EQ(shown()[0],
            (Message{"È stata rilevata una installazione KELD con 2 centralini. Questo programma "
                     "permetterà di configurare il sito Sede (01). Per configurare gli altri "
                     "utilizzare il programma 'Setup di Narvo's'.",
                     MessageIcon::kInformation, "Attenzione"}));
  EXPECT_EQ(state().colSiti, (std::vector<Sito>{{"01", "Sede", "/rec1/dati.txt"},
                                                {"02", "Filiale", "/rec2/dati.txt"}}));
  EXPECT_EQ(state().iIndiceSito, 1);
  EXPECT_EQ(state().sCodiceSito, "01");
  EXPECT_EQ(state().sNomeSito, "Sede");
  EXPECT_EQ(state().sFileDatiSito, "/rec1/dati.txt");
  ASSERT_NE(sessione(), nullptr);
  EXPECT_TRUE(sessione()->IsVisible());
  EXPECT_FALSE(inizio().IsVisible());
  // The session page was loaded after the site was chosen.
  EXPECT_EQ(sessione()->Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(inizio().Caption(), "wizardcfg di Narvo’s");
}

TEST_F(FrmInizioTest, CaricaSitiKeepsSitesWithACodeAndADataFile) {
  struct Case {
    const char* name;
    const char* ini;
    std::vector<Sito> want;
  };
  // Each case gets its own folder, rec1 to rec4, so no settings file carries over to the next
  // case.
  const Case cases[] = {
      {"empty Dati",
       "[Siti]\n01=Sede\n02=Vuoto\n[01]\nDati=/d1\n[02]\nDati=\n",
       {{"01", "Sede", "/d1"}}},
      {"no section of its own",
       "[Siti]\n01=Sede\n03=Senza\n[01]\nDati=/d1\n",
       {{"01", "Sede", "/d1"}}},
      {"empty name", "[Siti]\n04=\n[04]\nDati=/d4\n", {{"04", "", "/d4"}}},
      {"no Siti section", "[01]\nDati=/d1\n", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / ("rec" + std::to_string(++n));
    Recorder(folder, c.ini);
    WizardState state;
    state.parole.sIniRecorder = "Narvosrec.ini";
    CaricaSiti(state, folder.string());
    EXPECT_EQ(state.colSiti, c.want);
  }
  // A missing folder adds nothing; the settings file's name is found
  // without regard to case.
  WizardState state;
  state.parole.sIniRecorder = "Narvosrec.ini";
  CaricaSiti(state, (dir_.path() / "manca").string());
  EXPECT_TRUE(state.colSiti.empty());
  fs::create_directories(dir_.path() / "maiuscole");
  WriteBytes(dir_.path() / "maiuscole" / "NARVOSREC.INI", "[Siti]\n07=Sette\n[07]\nDati=/d7\n");
  CaricaSiti(state, (dir_.path() / "maiuscole").string());
  EXPECT_EQ(state.colSiti, (std::vector<Sito>{{"07", "Sette", "/d7"}}));
}

TEST_F(FrmInizioTest, TheSameCodeInTwoFoldersIsListedTwice) {
  Recorder(home_ / "NarvosRec1", "[Siti]\n01=Sede\n[01]\nDati=/a\n");
  // Code 01 appears in both folders and is not merged.
  Recorder(home_ / "NarvosRecB", "[Siti]\n01=Sede\n[01]\nDati=/b\n");
  // A plain file of such a name is listed too, and holds no settings.
  WriteBytes(home_ / "NarvosRecX", "");
  Start();
  inizio().Click("cmdAvanti");
  EXPECT_EQ(Codes(), (std::vector<std::string>{"01", "01"}));
  ASSERT_EQ(shown().size(), 1u);
  // The count in the message includes the duplicate.
  EXPECT_NE(shown()[0].text.find(" con 2 centralini."), std::string::npos) << shown()[0].text;
}

TEST_F(FrmInizioTest, OneSiteOpensTheSessionPageWithoutAMessage) {
  // The lowercase folder name still matches the prefix.
  Recorder(home_ / "narvosrec1", "[Siti]\n01=Sede\n[01]\nDati=/a\n");
  ConfiguredSite();
  Start();
  inizio().Click("cmdAvanti");
  // One site opens the session page with no message.
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(Codes(), (std::vector<std::string>{"01"}));
  ASSERT_NE(sessione(), nullptr);
  EXPECT_TRUE(sessione()->IsVisible());
}

TEST_F(FrmInizioTest, WithoutRecorderFoldersTheConfiguredSiteNamesTheSettingsFile) {
  // Rec lies outside the program folder, so no folder matches and only the table row can lead to
  // it.
  const fs::path rec = dir_.path() / "Rec";
  Recorder(rec, "[Siti]\n09=Magazzino\n[09]\nDati=" + (rec / "dati.txt").string() + "\n");
  Start();
  db::Value p[] = {(rec / "dati.txt").string()};
  // The row is inserted after Start, through the wizard's own connection, with the path bound as a
  // parameter.
  state().cnPrincipale->Execute("INSERT INTO Siti (sCodice, sFileDati) VALUES ('09', ?)", p);
  inizio().Click("cmdAvanti");
  EXPECT_EQ(Codes(), (std::vector<std::string>{"09"}));
  // The name comes from the settings file; the row gives only the code and the path.
  EXPECT_EQ(state().sNomeSito, "Magazzino");
}

TEST_F(FrmInizioTest, AFailingReadOfTheSitesShowsItsCauseAndStays) {
  Start();
  // Without the table, the query fails inside the try block.
  state().cnPrincipale->Execute("DROP TABLE Siti");
  inizio().Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown()[0].title, "Attenzione");
  EXPECT_TRUE(inizio().IsVisible());
  // The failure returns before the question, so the application is not ended.
  EXPECT_FALSE(wizard_->fake.application.Ended());
}

class Question110 : public FrmInizioTest {
 protected:
  // The installed set-up program writes one entry to this log each time it starts.
  fs::path log_ = dir_.path() / "pbxlinkcfg.log";
  ScopedEnv env_{testing::kPbxlinkcfgLogVariable, log_.string()};
};

TEST_F(Question110, NoEndsTheWizardAndStartsNothing) {
  testing::InstallPbxlinkcfg(home_);
  Start();
  wizard_->fake.messages.Answer(MessageAnswer::kNo);
  inizio().Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 1u);
  // The question is the only message, asked with yes and no buttons.
  EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(110), MessageIcon::kQuestion,
                                 "Attenzione", MessageButtons::kYesNo}));
  EXPECT_EQ(wizard_->fake.application.status(), 0);
  EXPECT_EQ(sessione(), nullptr);
  // An empty log shows the program never started.
  EXPECT_TRUE(testing::PbxlinkcfgStarts(log_).empty());
}

TEST_F(Question110, YesStartsTheConnectionSetUpAndEndsTheWizard) {
  // Installed with capitals, it is still found from the lowercase name.
  testing::InstallPbxlinkcfg(home_, "PbxLinkCfg");
  Start();
  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  inizio().Click("cmdAvanti");
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(wizard_->fake.application.status(), 0);
  // The program runs apart from the wizard, so the log is polled until its one start appears.
  ASSERT_TRUE(WaitUntil([&] { return testing::PbxlinkcfgStarts(log_).size() == 1; }));
  // No fields means the program was started with no arguments.
  EXPECT_TRUE(testing::PbxlinkcfgStarts(log_)[0].fields.empty());
}

TEST_F(Question110, AConnectionSetUpThatCannotStartIsReported) {
  // Nothing is installed, so the start fails after the question.
  Start();
  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  inizio().Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 2u);
  // The cause in Italian, the program named, the system's own text after it.
  EXPECT_EQ(shown()[1], (Message{"file o cartella inesistente (" + (home_ / "pbxlinkcfg").string() +
                                     ") — testo originale: No such file or directory",
                                 MessageIcon::kExclamation, "Attenzione"}));
  EXPECT_EQ(wizard_->fake.application.status(), 0);
}

TEST_F(FrmInizioTest, BackAndAvantiAgainRebuildTheListAndMakeTheFirstSiteCurrent) {
  Recorder(home_ / "NarvosRec1", "[Siti]\n01=Sede\n02=Filiale\n[01]\nDati=/a\n[02]\nDati=/b\n");
  ConfiguredSite();
  Start();
  inizio().Click("cmdAvanti");
  // Moves on to the second site, then finds no third; the index stays at 2.
  ASSERT_TRUE(ProssimoSito(state()));
  EXPECT_EQ(state().sCodiceSito, "02");
  EXPECT_FALSE(ProssimoSito(state()));
  EXPECT_EQ(state().iIndiceSito, 2);

  sessione()->Click("cmdIndietro");
  EXPECT_TRUE(inizio().IsVisible());
  EXPECT_FALSE(sessione()->IsVisible());
  inizio().Click("cmdAvanti");
  // The rebuilt list has two sites, not four, and the first is current again.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(state().iIndiceSito, 1);
  EXPECT_EQ(state().sCodiceSito, "01");
  EXPECT_TRUE(sessione()->IsVisible());
  // The session page is loaded once.
  EXPECT_EQ(wizard_->views.All("frmSceltaSessione").size(), 1u);
}

TEST_F(FrmInizioTest, TheCloseBoxIsRefusedWithTheCancelDialog) {
  Start();
  inizio().RequestClose();
  EXPECT_TRUE(inizio().IsVisible());
  FakeView* annulla = wizard_->views.Last("frmAnnulla");
  ASSERT_NE(annulla, nullptr);
  EXPECT_TRUE(annulla->IsVisible());
  // The cancel dialog is shown without a modal show.
  EXPECT_EQ(annulla->modal_shows(), 0);
  annulla->Click("cmdRiprende");
  EXPECT_TRUE(inizio().IsVisible());
  // Resuming leaves the welcome page as it was, with Avanti usable.
  EXPECT_TRUE(inizio().IsEnabled("cmdAvanti"));
  EXPECT_FALSE(wizard_->fake.application.Ended());
}

TEST_F(FrmInizioTest, LoadingRemovesTheAutoStartEntry) {
  const reg::KeyStore store = reg::KeyStore::FromEnvironment();
  const char* run = "software\\microsoft\\windows\\currentversion\\run";
  // Stored under the capitalised key, then deleted through the lowercase one.
  ASSERT_EQ(store.SetString("Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            "narvos2000confguid", "/opt/narvos/wizardcfg"),
            reg::Status::kOk);
  // Another value under the same key must survive the deletion.
  ASSERT_EQ(store.SetString(run, "altro", "resta"), reg::Status::kOk);
  const fs::path launcher = dir_.path() / "config" / "autostart" / "narvos2000confguid.desktop";
  fs::create_directories(launcher.parent_path());
  WriteBytes(launcher, "[Desktop Entry]\n");
  Start();
  std::string value;
  EXPECT_EQ(store.ReadString(run, "narvos2000confguid", &value), reg::Status::kNotFound);
  EXPECT_EQ(store.ReadString(run, "altro", &value), reg::Status::kOk);
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_EQ(state().TipoSessione, kSessioneNessuna);
  // With nothing to remove, loading goes on all the same.
  RimuoviAvvioAutomatico();
}

// The OEM names replace the original name with a longer one that contains it, so a second
// replacement repeats the added word. Only lblBenvenuti shows this; lblAvanti holds no name to
// replace, and the caption is replaced once.
TEST_F(FrmInizioTest, InOemModeTheWelcomeTextsAreRenamedOnceMore) {
  const reg::KeyStore store = reg::KeyStore::FromEnvironment();
  ASSERT_EQ(store.SetString("Software\\Ombrik\\oem", "OriginalNames", "Narvo"), reg::Status::kOk);
  ASSERT_EQ(store.SetString("Software\\Ombrik\\oem", "ChangedNames", "Narvo Plus"),
            reg::Status::kOk);
  Start();
  // Once by the page's texts, once more by the page itself.
  EXPECT_EQ(inizio().Text("lblBenvenuti"), "Benvenuti nella wizardcfg di Narvo Plus Plus’s");
  EXPECT_EQ(inizio().Text("lblAvanti"), "Fare clic su Avanti per cominciare.");
  EXPECT_EQ(inizio().Caption(), "wizardcfg di Narvo Plus’s");
}

}  // namespace
}  // namespace narvos::wizard

// The session page, the PBX driver page, the not-in-list and add-driver
// dialogs and the end of the driver part, on recording views over a small
// Access installation. The detection is scripted here; the end-to-end test
// runs it through the import program's stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "platform/download/test_http_server.h"
#include "platform/download/test_zip.h"
#include "platform/launcher_test_support.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/registry_lib.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_end_driver.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/testing/fake_wizard.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;
using Strings = std::vector<std::string>;
using Row = std::tuple<std::string, std::string, std::string>;

// A complete driver file body: a [Centralino] section with both Marca and Modello. Tests use it
// wherever they need a valid file whose copied bytes they compare later.
constexpr const char* kAlcor = "[Centralino]\r\nMarca=Alcor\r\nModello=Serie 5\r\n";

// Builds a program folder holding an Access product database, the ini that names it, a work folder
// with a driver folder, and a recorder ini with one site. The wizard lives in an optional, so each
// Start begins again from scratch.
class DriverPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    // The driver folder sits under the folder that WorkDir names; the pages look for driver files
    // there.
    fs::create_directories(work_ / "driver");
    // Settings rewrites the whole ini each time, so a later call has to repeat WorkDir to keep it.
    Settings("WorkDir=" + work_.string() + "\r\n");
    // Creates the schema the pages query; tests add Siti and Pabx rows through db_ and read them
    // back the same way.
    db_ = schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    WriteBytes(home_ / "Prefissi.mdb", "prefissi");
    fs::create_directories(home_ / "NarvosRec1");
    // One site, 01, whose data file is /rec1/dati.txt; the detection hook receives that path.
    WriteBytes(home_ / "NarvosRec1/Narvosrec.ini",
               "[Siti]\r\n01=Sede\r\n[01]\r\nDati=/rec1/dati.txt\r\n");
  }

  void Settings(const std::string& extra) {
    WriteBytes(home_ / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n" + extra);
  }
  void Site(const db::Value& marca, const db::Value& modello) {
    // Brand and model are bound as parameters, so passing nullptr stores NULL. Code, name and data
    // file are fixed, and a second call adds a second row with the same code.
    const db::Value p[] = {marca, modello};
    db_->Execute(
        "INSERT INTO Siti (sCodice, sNome, sMarca, sModello, sFileDati) "
        "VALUES ('01', 'Sede', ?, ?, '/rec1/dati.txt')",
        p);
  }
  void Pabx(const db::Value& marca, const db::Value& modello, std::string_view file) {
    // Also bound as parameters; passing nullptr as the model stores NULL, which the refusal test
    // relies on.
    const db::Value p[] = {marca, modello, file};
    db_->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", p);
  }
  // A driver file in the driver folder.
  std::string DriverFile(std::string_view name, std::string_view marca, std::string_view modello) {
    const fs::path file = work_ / "driver" / name;
    // The Marca and Modello lines are what the detection and add paths read back; the full path
    // returned is what detected_ must hold for a detection to name this file.
    WriteBytes(file, "[Centralino]\r\nMarca=" + std::string(marca) +
                         "\r\nModello=" + std::string(modello) + "\r\n");
    return file.string();
  }
  std::vector<Row> PabxRows() {
    std::vector<Row> rows;
    // Ordered by lPKId, so a row the wizard deletes and adds again shows up at the end, as the
    // expectations assume.
    auto c = db_->Query("SELECT sMarca, sModello, sNomeDriver FROM Pabx ORDER BY lPKId");
    for (; !c->Eof(); c->MoveNext()) {
      rows.emplace_back(c->Get(0).AsText(), c->Get(1).AsText(), c->Get(2).AsText());
    }
    return rows;
  }
  Row SiteRow() {
    auto c = db_->Query("SELECT sMarca, sModello, sFileDati FROM Siti");
    // Reads the first row without checking that one exists; tests call it only when exactly one
    // site row is present.
    return {c->Get(0).AsText(), c->Get(1).AsText(), c->Get(2).AsText()};
  }

  // Starts the wizard; the driver page's detection gives `detected_`.
  void Start() {
    // emplace destroys any earlier FakeWizard first, so a second Start inside a loop gets fresh
    // views, messages and state.
    wizard_.emplace(home_);
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
    // Replaces the page's detection with this lambda. While it runs, it checks that the search
    // window is shown, the driver page hidden, a progress bar passed and the pointer an hourglass;
    // it then returns detected_, which tests set before Start.
    wizard_->navigator().Form<FrmDriver>().ImpostaRilevamento(
        [this](std::string_view file, FinestraRicerca&, BarraProgresso* barra) {
          detected_on_.emplace_back(file);
          EXPECT_NE(barra, nullptr);
          FakeView* search = wizard_->views.Last("frmRicercaDriver");
          EXPECT_TRUE(search != nullptr && search->IsVisible());
          EXPECT_FALSE(driver().IsVisible()) << "hidden while the detection runs";
          EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kHourglass);
          return detected_;
        });
  }
  // The first page's Avanti: the session page, and what follows by itself.
  void ToSession() { View("frmInizio").Click("cmdAvanti"); }
  // Picks a session option and presses Avanti; tests use it when a site exists, which is when the
  // session page waits for a choice.
  void ToDriver(std::string_view option = "optDriver") {
    ToSession();
    View("frmSceltaSessione").Click(option);
    View("frmSceltaSessione").Click("cmdAvanti");
  }

  FakeView& View(std::string_view form) {
    // Last gives the most recent view of the form; throwing on a form that was never made keeps
    // tests from dereferencing null.
    FakeView* v = wizard_->views.Last(form);
    if (v == nullptr) throw std::logic_error(std::string(form) + " was never made");
    return *v;
  }
  FakeView& driver() { return View("frmDriver"); }
  bool Active(std::string_view form) {
    // Compares addresses with the last view of the form, so an older view of the same form is
    // never taken for the active one.
    Window* w = wizard_->navigator().active();
    return w != nullptr && &w->view() == wizard_->views.Last(form);
  }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  Message Warning(int id) {
    // The message a warning with this string number is expected to produce: the loaded text, the
    // exclamation icon and the title Attenzione, with the other fields at their defaults.
    return {wizard_->fake.texts.Load(id), MessageIcon::kExclamation, "Attenzione"};
  }
  std::pair<std::string, std::string> Selection() {
    // The texts of the brand and model lists, which are their current items.
    return {driver().Text("lstMarca"), driver().Text("lstModello")};
  }

  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path work_ = dir_.path() / "lavoro";
  // The registry file, the config folder and the data folder all lie inside dir_, so OEM values
  // and launcher files are written into the temporary tree.
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  std::unique_ptr<db::Connection> db_;
  std::optional<FakeWizard> wizard_;
  // What the scripted detection returns; tests that expect a detected driver set it to a full
  // driver path before Start.
  std::string detected_;
  // Every path the detection hook received, in order; tests use its size to see how often the
  // detection ran.
  Strings detected_on_;
};

// ------------------------------------------------------------------ session page

TEST_F(DriverPagesTest, WithoutASiteTheSessionPagePassesThroughEveryTime) {
  // The file exists, but no Pabx row indexes it and detected_ is not set.
  DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  // With no site row, the session page presets the complete session and disables every other
  // option.
  EXPECT_EQ(state().TipoSessione, kSessioneCompleta);
  EXPECT_TRUE(sessione.Value("optCompleta"));
  for (const char* o : {"optDriver", "optTariffe", "optAggiornamento", "optRecorder"}) {
    EXPECT_FALSE(sessione.IsEnabled(o)) << o;
  }
  // The page then passed on by itself: it is hidden and the driver page is active.
  EXPECT_FALSE(sessione.IsVisible());
  EXPECT_TRUE(driver().IsVisible());
  EXPECT_TRUE(Active("frmDriver"));
  // The detection ran once, on the data path of the recorder ini's site.
  EXPECT_EQ(detected_on_, Strings{"/rec1/dati.txt"});

  // Back lands on the first page; Avanti there passes through again.
  driver().Click("cmdIndietro");
  EXPECT_TRUE(View("frmInizio").IsVisible());
  EXPECT_FALSE(driver().IsVisible());
  EXPECT_FALSE(sessione.IsVisible());
  ToSession();
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_FALSE(sessione.IsVisible());
  // The second pass reaches the driver page without a second call to the hook.
  EXPECT_EQ(detected_on_.size(), 1u) << "the detection runs on the first activation only";
}

TEST_F(DriverPagesTest, WithOneSiteTariffsOnlyIsPreselectedAndLeadsToTheAreaPage) {
  Site("Alcor", "Serie 5");
  Start();
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  EXPECT_TRUE(sessione.IsVisible());
  // With one site, the complete session is not offered, tariffs only is preselected and the focus
  // is on Avanti.
  EXPECT_FALSE(sessione.IsEnabled("optCompleta"));
  EXPECT_TRUE(sessione.Value("optTariffe"));
  EXPECT_EQ(sessione.focus(), "cmdAvanti");
  EXPECT_EQ(sessione.Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(sessione.Text("optDriver"), "Aggiornamento del &Driver per il centralino");
  EXPECT_FALSE(sessione.IsEnabled("cmdFine"));

  // Tariffs only goes straight to the area page without the driver page, so the hook never runs.
  sessione.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneSoloTariffe);
  EXPECT_TRUE(Active("frmArea"));
  // The area page loaded for the site: its row is known, its country shown.
  EXPECT_FALSE(state().frmArea.bNuovoSito);
  EXPECT_EQ(View("frmArea").focus(), "cmdAvanti");
  EXPECT_FALSE(sessione.IsVisible());
  EXPECT_TRUE(detected_on_.empty());

  // The area page's Back in kind 3: the session page, as it was.
  View("frmArea").Click("cmdIndietro");
  EXPECT_TRUE(Active("frmSceltaSessione"));
  EXPECT_TRUE(sessione.Value("optTariffe"));

  // Driver only: the driver page, whose Back shows the session page again
  // with the choice kept and nothing advancing by itself.
  sessione.Click("optDriver");
  sessione.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneSoloDriver);
  EXPECT_TRUE(Active("frmDriver"));
  // The driver page's Indietro goes back to the session page.
  driver().Click("cmdIndietro");
  EXPECT_TRUE(Active("frmSceltaSessione"));
  EXPECT_TRUE(sessione.Value("optDriver"));
  EXPECT_FALSE(driver().IsVisible());
  EXPECT_TRUE(shown().empty());
}

TEST_F(DriverPagesTest, RecorderAndPriceListKindsLeadNowhere) {
  Site("Alcor", "Serie 5");
  Start();
  // Start-up refuses a second site; the page counts it only when loading.
  Site("Alcor", "Serie 5");
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  // Loading with two sites shows warning 20531 once and preselects optAggiornamento.
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], Warning(20531));
  EXPECT_TRUE(sessione.Value("optAggiornamento"));
  // Avanti records the price-list update kind but stays on the session page.
  sessione.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneAggiornamentoListini);
  EXPECT_TRUE(Active("frmSceltaSessione"));

  // A recorder-only installation.
  sessione.Click("cmdIndietro");
  // Unloading the form makes the next ToSession build a new view, which reads bSoloRecorder, set
  // just before.
  wizard_->navigator().Unload(wizard_->navigator().Form<FrmSceltaSessione>());
  state().bSoloRecorder = true;
  ToSession();
  // A new view of the same form, which is why it is looked up again instead of reusing sessione.
  FakeView& recorder = View("frmSceltaSessione");
  EXPECT_TRUE(recorder.Value("optRecorder"));
  recorder.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneRecorder);
  // The recorder kind beeps once and stays on the page.
  EXPECT_EQ(wizard_->fake.application.beeps(), 1);
  EXPECT_TRUE(Active("frmSceltaSessione"));
}

TEST_F(DriverPagesTest, AFailedCountLeavesOnlyBackAndCancel) {
  Site("Alcor", "Serie 5");
  Start();
  // Renaming Siti after Start makes the site count fail when the session page loads.
  db_->Execute("ALTER TABLE Siti RENAME TO SitiAltrove");
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown()[0].title, "Attenzione");
  // The message names the missing table.
  EXPECT_NE(shown()[0].text.find("Siti"), std::string::npos) << shown()[0].text;
  // After the failure every option is both disabled and unset.
  for (const char* o :
       {"optCompleta", "optDriver", "optTariffe", "optAggiornamento", "optRecorder"}) {
    EXPECT_FALSE(sessione.IsEnabled(o)) << o;
    EXPECT_FALSE(sessione.Value(o)) << o;
  }
  // With no option set, Avanti leaves the page where it is; Indietro still returns to the first
  // page.
  sessione.Click("cmdAvanti");
  EXPECT_TRUE(Active("frmSceltaSessione"));
  sessione.Click("cmdIndietro");
  EXPECT_TRUE(Active("frmInizio"));
}

// ------------------------------------------------------------------ driver page

TEST_F(DriverPagesTest, ASiteWithoutAPbxTakesTheDetectedDriverAndGoesOn) {
  // Three rows: one with the detected pair under another file, one with another pair under the
  // detected file's name, and one unrelated.
  Pabx("Alcor", "Serie 5", "vecchio.drv");
  Pabx("Altro", "X", "alcor5.drv");
  Pabx("Beta", "Y", "beta.drv");
  detected_ = DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToSession();  // no site: a complete session

  // Both rows that share the pair or the file name with the detection are gone; Beta survives, and
  // the detected pair with its file name is added after it.
  EXPECT_EQ(PabxRows(),
            (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"Alcor", "Serie 5", "alcor5.drv"}}));
  // A detection that matches an indexed driver advances by itself to the end page.
  EXPECT_TRUE(Active("frmEndDriver"));
  EXPECT_FALSE(driver().IsVisible());
  EXPECT_EQ(wizard_->views.Last("frmRicercaDriver"), nullptr) << "unloaded after the detection";
  // The pointer is back to default after the hourglass of the detection.
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
  EXPECT_EQ(Selection(), std::make_pair(std::string("Alcor"), std::string("Serie 5")));
  EXPECT_EQ(state().sMarcaSelezionata, "Alcor");
  EXPECT_EQ(state().sModelloSelezionato, "Serie 5");
  FakeView& fine = View("frmEndDriver");
  EXPECT_EQ(fine.Text("lblDaFare"),
            "Per questo centralino è stato individuato il driver Alcor Serie 5.");
  EXPECT_TRUE(fine.IsShown("lblDaFare"));
  EXPECT_EQ(fine.Text("cmdAvanti"), "&Avanti  >");
  EXPECT_EQ(fine.Text("lblTipoConfigurazione"), "Driver del centralino individuato");
  EXPECT_TRUE(shown().empty());

  // A complete session goes on to the area page and writes no site.
  fine.Click("cmdAvanti");
  EXPECT_TRUE(Active("frmArea"));
  EXPECT_FALSE(fine.IsVisible());
  // Siti is still empty after this Avanti.
  EXPECT_EQ(db_->QueryScalar("SELECT COUNT(*) FROM Siti")->AsInt(), 0);
  // Its Back shows the driver page with the lists as they were.
  View("frmArea").Click("cmdIndietro");
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_TRUE(driver().IsVisible());
  EXPECT_EQ(Selection(), std::make_pair(std::string("Alcor"), std::string("Serie 5")));
}

TEST_F(DriverPagesTest, TheStoredPairDetectedAgainAsksNothingAndWaits) {
  // The site already stores the detected pair.
  Site("Alcor", "Serie 5");
  Pabx("Beta", "Y", "beta.drv");
  detected_ = DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToDriver();
  // No question is asked because the pair is unchanged.
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_TRUE(driver().IsVisible());
  // Unlike the session without a site, the page stays and waits, with focus on Avanti.
  EXPECT_EQ(driver().focus(), "cmdAvanti");
  // The detected brand was indexed, so the brand list holds it beside Beta, sorted.
  EXPECT_EQ(driver().Items("lstMarca"), (Strings{"Alcor", "Beta"}));
  EXPECT_EQ(Selection(), std::make_pair(std::string("Alcor"), std::string("Serie 5")));
  EXPECT_EQ(driver().Text("lblDescrizione"), wizard_->fake.texts.Load(25009));
  EXPECT_EQ(driver().Text("lblAreaAppartenenza"), "Driver del centralino");
}

TEST_F(DriverPagesTest, ADifferentPairIsTakenOnlyAfterYes) {
  for (MessageAnswer answer : {MessageAnswer::kYes, MessageAnswer::kNo}) {
    SCOPED_TRACE(answer == MessageAnswer::kYes ? "yes" : "no");
    // Both tables are emptied on each pass, so the second Start finds the same rows as the first.
    db_->Execute("DELETE FROM Siti");
    db_->Execute("DELETE FROM Pabx");
    Site("Beta", "Y");
    Pabx("Beta", "Y", "beta.drv");
    detected_ = DriverFile("alcor5.drv", "Alcor", "Serie 5");
    Start();
    // The answer is queued before ToDriver, so the question raised while the page loads receives
    // it.
    wizard_->fake.messages.Answer(answer);
    ToDriver();
    ASSERT_EQ(shown().size(), 1u);
    // A single yes/no question with string 1308, no icon and the title Attenzione.
    EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(1308), MessageIcon::kNone, "Attenzione",
                                   MessageButtons::kYesNo}));
    // The detected driver is indexed whatever the answer; only the selection differs.
    EXPECT_EQ(PabxRows(),
              (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"Alcor", "Serie 5", "alcor5.drv"}}));
    EXPECT_EQ(driver().Text("lstMarca"), answer == MessageAnswer::kYes ? "Alcor" : "Beta");
    EXPECT_TRUE(Active("frmDriver"));
  }
}

TEST_F(DriverPagesTest, ABrandWithoutAModelChangesNoIndexAndDoesNotGoOn) {
  Pabx("Beta", "Y", "beta.drv");
  DriverFile("beta.drv", "Beta", "Y");
  // A detected file whose Modello has no value.
  detected_ = DriverFile("mezzo.drv", "Alcor", "");
  Start();
  ToSession();
  // The index keeps only Beta: nothing was added for the brand without a model.
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));
  // The description is the same string 25009 shown when the stored pair is detected again, and the
  // page stays active instead of moving on.
  EXPECT_EQ(driver().Text("lblDescrizione"), wizard_->fake.texts.Load(25009));
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_TRUE(driver().IsVisible());
}

TEST_F(DriverPagesTest, NothingDetectedAsksForAManualChoice) {
  // The site row has NULL brand and model, and detected_ is not set.
  Site(nullptr, nullptr);
  Pabx("Beta", "Y", "beta.drv");
  Start();
  ToDriver();
  // The labels show 25007 and 25008 rather than the detected-driver texts.
  EXPECT_EQ(driver().Text("lblAreaAppartenenza"), wizard_->fake.texts.Load(25007));
  EXPECT_EQ(driver().Text("lblDescrizione"), wizard_->fake.texts.Load(25008));
  // The lists fall on the only indexed pair.
  EXPECT_EQ(Selection(), std::make_pair(std::string("Beta"), std::string("Y")));
  EXPECT_TRUE(Active("frmDriver"));
}

TEST_F(DriverPagesTest, TheOemFilterLimitsTheBrandsAndTheAdvanceTakesTheFirstPair) {
  // The OEM filter value, written before Start so that the page reads it when it loads.
  ASSERT_EQ(reg::KeyStore::FromEnvironment().SetString(kChiaveOEM, "DrvFilter", "be"),
            reg::Status::kOk);
  Pabx("Beta", "Y", "beta.drv");
  Pabx("Beta", "Z", "betaz.drv");
  Pabx("BETONE", "1", "betone.drv");
  Pabx("Gamma Beta", "1", "gamma.drv");
  DriverFile("beta.drv", "Beta", "Y");
  detected_ = DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToSession();
  // Only brands beginning with be, without regard to letter case, are listed: Beta and BETONE, but
  // not Gamma Beta, which has be only further in.
  EXPECT_EQ(driver().Items("lstMarca"), (Strings{"Beta", "BETONE"}));
  // Beta's two models.
  EXPECT_EQ(driver().Items("lstModello"), (Strings{"Y", "Z"}));
  // The detected driver's brand is outside the filter, so the automatic advance takes the first
  // listed pair, Beta Y, whose file exists.
  EXPECT_TRUE(Active("frmEndDriver"));
  EXPECT_EQ(View("frmEndDriver").Text("lblDaFare"),
            "Per questo centralino è stato individuato il driver Beta Y.");
}

TEST_F(DriverPagesTest, AvantiRefusesAPairItCannotUse) {
  Site("Beta", "Y");
  Pabx("Beta", "Y", "beta.drv");
  // One row for each refusal: Gamma with a NULL model and with an empty model, Delta with a file
  // that does not exist, Epsilon with no file name.
  Pabx("Gamma", nullptr, "gamma.drv");
  Pabx("Gamma", "", "gamma.drv");
  Pabx("Delta", "D1", "delta.drv");
  Pabx("Epsilon", "E1", "");
  DriverFile("beta.drv", "Beta", "Y");
  Start();
  ToDriver();
  // The brands are sorted, so indexes 0 to 3 are Beta, Delta, Epsilon and Gamma.
  ASSERT_EQ(driver().Items("lstMarca"), (Strings{"Beta", "Delta", "Epsilon", "Gamma"}));
  // Chooses a brand, presses Avanti, expects to stay on the page, and returns the one new message,
  // or a default Message when nothing was shown.
  auto avanti = [&](int brand) {
    driver().Choose("lstMarca", brand);
    const size_t before = shown().size();
    driver().Click("cmdAvanti");
    EXPECT_TRUE(Active("frmDriver"));
    return shown().size() == before + 1 ? shown().back() : Message{};
  };
  // The message gives the folder with a trailing slash, followed by two blanks before the next
  // sentence.
  const std::string cartella = (work_ / "driver").string() + "/";

  EXPECT_EQ(avanti(3), Warning(20650)) << "no model";
  EXPECT_EQ(avanti(1).text,
            "Impossibile trovare il file \"delta.drv\" associato al driver "
            "selezionato, nella directory " +
                cartella +
                "  Per proseguire, reimportare il driver dal disco o "
                "importarlo da internet.");
  // Epsilon's empty file name appears as empty quotes in the same message.
  EXPECT_EQ(avanti(2).text,
            "Impossibile trovare il file \"\" associato al driver "
            "selezionato, nella directory " +
                cartella +
                "  Per proseguire, reimportare il driver dal disco o "
                "importarlo da internet.");
  // The brand list on screen is not reloaded, so choosing index 1 still picks Delta, which now has
  // no row and gets the no-model warning.
  db_->Execute("DELETE FROM Pabx WHERE sMarca = 'Delta'");
  EXPECT_EQ(avanti(1), Warning(20650)) << "the row has gone";

  // Without WorkDir in the ini, even the usable Beta pair is refused with 20651.
  Settings("");
  EXPECT_EQ(avanti(0), Warning(20651));

  // WorkDir is restored, but renaming Pabx turns the lookup into a database error whose text names
  // the table.
  Settings("WorkDir=" + work_.string() + "\r\n");
  db_->Execute("ALTER TABLE Pabx RENAME TO PabxAltrove");
  const Message errore = avanti(0);
  EXPECT_EQ(errore.icon, MessageIcon::kExclamation);
  EXPECT_NE(errore.text.find("Pabx"), std::string::npos) << errore.text;
  // With the table back, the same page advances, so the error left nothing stuck.
  db_->Execute("ALTER TABLE PabxAltrove RENAME TO Pabx");
  driver().Click("cmdAvanti");
  EXPECT_TRUE(Active("frmEndDriver")) << "the page stayed usable";
}

TEST_F(DriverPagesTest, AnAutomaticAdvanceStoppedByAMessageShowsThePage) {
  // The detected file lies outside the driver folder, though its contents are valid.
  const fs::path altrove = dir_.path() / "altrove.drv";
  WriteBytes(altrove, kAlcor);
  detected_ = altrove.string();
  Start();
  ToSession();
  ASSERT_EQ(shown().size(), 1u);
  // The message quotes only the file name.
  EXPECT_NE(shown()[0].text.find("\"altrove.drv\""), std::string::npos);
  // The automatic advance stops at the message and the driver page is shown.
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_TRUE(driver().IsVisible());
}

// ------------------------------------------------------------------ adding a driver

class AddDriverTest : public DriverPagesTest {
 protected:
  // Every add test starts on the driver page with Beta Y indexed, its file present and an empty
  // source folder.
  void SetUp() override {
    DriverPagesTest::SetUp();
    Site("Beta", "Y");
    Pabx("Beta", "Y", "beta.drv");
    DriverFile("beta.drv", "Beta", "Y");
    fs::create_directories(source_);
    Start();
    ToDriver();
    ASSERT_TRUE(Active("frmDriver"));
  }
  // Avanzate, the disk option, then `script` on the add-driver dialog; the
  // not-in-list dialog is cancelled when it is still open afterwards.
  void Add(std::function<void(FakeView&)> script) {
    // The not-in-list handler picks the disk option and presses OK; the add dialog runs inside
    // that OK. A dialog still open afterwards is cancelled, so cmdAvanzate always returns.
    wizard_->views.OnModal("frmNonElenco", [](FakeView& d) {
      d.Click("optDisco");
      d.Click("cmdOk");
      if (!d.closed()) d.Click("cmdAnnulla");
    });
    // Handlers are registered before the click that opens the modal dialogs, so each one is in
    // place when its dialog appears.
    wizard_->views.OnModal("frmAggiuntaDriver", std::move(script));
    driver().Click("cmdAvanzate");
  }
  void AddPath(const std::string& path) {
    // Types the path, presses OK, and cancels when the dialog stays open, so a refused path cannot
    // block the test.
    Add([path](FakeView& d) {
      d.SetText("cboDisco", path);
      d.Click("cmdOk");
      if (!d.closed()) d.Click("cmdAnnulla");
    });
  }

  fs::path source_ = dir_.path() / "dischetto";
};

TEST_F(AddDriverTest, ANewPairIsCopiedIndexedAndPreselected) {
  WriteBytes(source_ / "alcor.drv", kAlcor);
  Add([&](FakeView& d) {
    EXPECT_EQ(d.Caption(), "Aggiunta Driver");
    EXPECT_EQ(d.Text("lblMessaggio"), "Selezionare il driver da caricare e premere OK.");
    EXPECT_EQ(d.Text("lblPercorso"), "&Copiare il driver da:");
    EXPECT_EQ(d.Text("cboDisco"), "");
    // The full path of the source file.
    d.SetText("cboDisco", (source_ / "alcor.drv").string());
    d.Click("cmdOk");
  });
  // A successful add closes the add dialog and its opener.
  EXPECT_TRUE(View("frmAggiuntaDriver").closed());
  EXPECT_TRUE(View("frmNonElenco").closed());
  // The copy is byte for byte.
  EXPECT_EQ(ReadBytes(work_ / "driver/alcor.drv"), kAlcor);
  EXPECT_EQ(PabxRows(),
            (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"Alcor", "Serie 5", "alcor.drv"}}));
  EXPECT_TRUE(Active("frmDriver"));
  // The page reloads its lists and selects the new pair.
  EXPECT_EQ(driver().Items("lstMarca"), (Strings{"Alcor", "Beta"}));
  EXPECT_EQ(Selection(), std::make_pair(std::string("Alcor"), std::string("Serie 5")));
  EXPECT_FALSE(state().bAggiornaDriver);
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
  EXPECT_TRUE(shown().empty());
}

TEST_F(AddDriverTest, APairIndexedUnderAnotherNameTakesTheNewFileAsStored) {
  // The same pair in other letter case, already indexed under vecchio.drv with its file present.
  Pabx("ALCOR", "serie 5", "vecchio.drv");
  DriverFile("vecchio.drv", "ALCOR", "serie 5");
  WriteBytes(source_ / "nuovo.drv", kAlcor);
  AddPath((source_ / "nuovo.drv").string());
  // The row keeps its stored spelling but now names nuovo.drv.
  EXPECT_EQ(PabxRows(),
            (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"ALCOR", "serie 5", "nuovo.drv"}}));
  // The file the row named before is left in the folder.
  EXPECT_TRUE(fs::exists(work_ / "driver/vecchio.drv"));
  EXPECT_EQ(Selection(), std::make_pair(std::string("ALCOR"), std::string("serie 5")));
}

TEST_F(AddDriverTest, AFileAlreadyInTheDriverFolderIsReplacedOnlyAfterYes) {
  // The source is the driver folder's own beta.drv, rewritten with model Y2.
  const std::string beta = (work_ / "driver/beta.drv").string();
  WriteBytes(beta, "[Centralino]\r\nMarca=Beta\r\nModello=Y2\r\n");
  // No to the replace question.
  wizard_->fake.messages.Answer(MessageAnswer::kNo);
  AddPath(beta);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(20551), MessageIcon::kInformation,
                                 "Attenzione", MessageButtons::kYesNo}));
  EXPECT_TRUE(View("frmNonElenco").closed()) << "No closes both dialogs";
  // After No, the index is unchanged.
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));

  // Yes: the file itself, through the temporary copy, and its row.
  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  AddPath(beta);
  // After Yes the file has its new content, and the temporary ~drv001.tmp in the work folder is
  // gone.
  EXPECT_EQ(ReadBytes(beta), "[Centralino]\r\nMarca=Beta\r\nModello=Y2\r\n");
  EXPECT_FALSE(fs::exists(work_ / "~drv001.tmp"));
  // The pair Beta Y2 is added; Beta Y stays, so two rows name beta.drv.
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"Beta", "Y2", "beta.drv"}}));
  EXPECT_EQ(Selection(), std::make_pair(std::string("Beta"), std::string("Y2")));
}

// The driver folder's names are told apart without regard to letter case: a
// driver named like one there but for the case asks first, and Yes leaves
// one file, under the name chosen now, which the index takes.
TEST_F(AddDriverTest, ADriverDifferingOnlyInLetterCaseIsTheSameDriver) {
  // The folder's file is renamed BETA.DRV and the index updated through the wizard's own
  // connection, so both agree on the upper-case name.
  const fs::path vecchio = work_ / "driver" / "BETA.DRV";
  fs::rename(work_ / "driver" / "beta.drv", vecchio);
  state().cnPrincipale->Execute("UPDATE Pabx SET sNomeDriver = 'BETA.DRV'");
  WriteBytes(source_ / "beta.drv", "[Centralino]\r\nMarca=Beta\r\nModello=Y\r\n; nuovo\r\n");
  wizard_->fake.messages.Answer(MessageAnswer::kNo);
  AddPath((source_ / "beta.drv").string());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(20551), MessageIcon::kInformation,
                                 "Attenzione", MessageButtons::kYesNo}));
  // No leaves BETA.DRV untouched and creates no beta.drv.
  EXPECT_EQ(ReadBytes(vecchio), "[Centralino]\r\nMarca=Beta\r\nModello=Y\r\n");
  EXPECT_FALSE(fs::exists(work_ / "driver" / "beta.drv"));

  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  AddPath((source_ / "beta.drv").string());
  // Yes still asks the same question first, so there are two messages in all.
  ASSERT_EQ(shown().size(), 2u);
  Strings nomi;
  // After Yes the folder holds exactly one file, beta.drv, with the new content.
  for (const auto& e : fs::directory_iterator(work_ / "driver")) nomi.push_back(e.path().filename());
  EXPECT_EQ(nomi, Strings{"beta.drv"});
  EXPECT_EQ(ReadBytes(work_ / "driver" / "beta.drv"),
            "[Centralino]\r\nMarca=Beta\r\nModello=Y\r\n; nuovo\r\n");
  // The single row now names beta.drv.
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));
}

TEST_F(AddDriverTest, AFailedCopyKeepsTheDriverThatWasThere) {
  const std::string beta = (work_ / "driver/beta.drv").string();
  WriteBytes(source_ / "beta.drv", kAlcor);
  // The temporary file cannot be made.
  fs::create_directories(work_ / "~drv001.tmp/occupato");
  // Yes to the replace question, then warning 20553 as the second message.
  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  AddPath((source_ / "beta.drv").string());
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1], Warning(20553));
  // The old file and the index stay as they were.
  EXPECT_EQ(ReadBytes(beta), "[Centralino]\r\nMarca=Beta\r\nModello=Y\r\n");
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));
  EXPECT_TRUE(View("frmNonElenco").closed());
}

TEST_F(AddDriverTest, APathWithoutASlashIsTheFileName) {
  WriteBytes(source_ / "solo.drv", kAlcor);
  // The working directory moves to the source folder so the bare name resolves there, and is
  // restored straight after.
  const fs::path before = fs::current_path();
  fs::current_path(source_);
  AddPath("solo.drv");
  fs::current_path(before);
  EXPECT_EQ(ReadBytes(work_ / "driver/solo.drv"), kAlcor);
  // The stored file name is the bare name.
  EXPECT_EQ(std::get<2>(PabxRows().back()), "solo.drv");
}

TEST_F(AddDriverTest, BadFilesAndShortPathsCopyNothing) {
  // One file has no model value; the other has its keys under a section other than [Centralino].
  WriteBytes(source_ / "vuoto.drv", "[Centralino]\r\nMarca=Alcor\r\nModello=\r\n");
  WriteBytes(source_ / "altro.drv", "[Altro]\r\nMarca=Alcor\r\nModello=X\r\n");
  for (const char* name : {"vuoto.drv", "altro.drv"}) {
    SCOPED_TRACE(name);
    const size_t before = shown().size();
    AddPath((source_ / name).string());
    ASSERT_EQ(shown().size(), before + 1);
    // Both get 20557, close both dialogs and copy nothing.
    EXPECT_EQ(shown().back(), Warning(20557));
    EXPECT_TRUE(View("frmNonElenco").closed());
    EXPECT_FALSE(fs::exists(work_ / "driver" / name));
  }

  // At most three characters: nothing; a missing file: 604 and the dialog
  // stays for another path.
  const size_t before = shown().size();
  Add([&](FakeView& d) {
    // Three characters: ignored, with no message and the dialog still open.
    d.SetText("cboDisco", "/tm");
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    EXPECT_EQ(shown().size(), before);
    // A missing file keeps the dialog open with the focus back on the path box.
    d.SetText("cboDisco", (source_ / "manca.drv").string());
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    EXPECT_EQ(d.focus(), "cboDisco");
    d.Click("cmdAnnulla");
  });
  ASSERT_EQ(shown().size(), before + 1);
  // The only message from the whole script is the missing-file warning.
  EXPECT_EQ(shown().back(), Warning(604));
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));
}

TEST_F(AddDriverTest, BrowseStartsInTheDriverFolderAndACancelKeepsThePath) {
  // Two file-dialog answers are queued: first a cancel, then a chosen path.
  wizard_->fake.files.Answer(std::nullopt);
  wizard_->fake.files.Answer((source_ / "scelto.drv").string());
  Add([&](FakeView& d) {
    d.SetText("cboDisco", "/digitato.drv");
    d.Click("cmdSfoglia");
    // The cancel keeps the typed path.
    EXPECT_EQ(d.Text("cboDisco"), "/digitato.drv");
    d.Click("cmdSfoglia");
    // The chosen path replaces it, and the focus returns to the path box.
    EXPECT_EQ(d.Text("cboDisco"), (source_ / "scelto.drv").string());
    EXPECT_EQ(d.focus(), "cboDisco");
    d.Click("cmdAnnulla");
  });
  const auto& requests = wizard_->fake.files.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request: the drv filter and extension, a file that must exist, and the driver folder
  // with a trailing slash as the start.
  EXPECT_EQ(requests[0].filter, "Driver del centralino (*.drv)|*.drv");
  EXPECT_EQ(requests[0].default_extension, "drv");
  EXPECT_TRUE(requests[0].file_must_exist);
  EXPECT_EQ(requests[0].initial_folder, (work_ / "driver").string() + "/");
}

TEST_F(AddDriverTest, TheNotInListDialogWithoutAnOptionOrWithoutADownloadComponent) {
  // Download set-up fails with this reason.
  wizard_->fake.downloads.failure = "libcurl could not be set up";
  wizard_->views.OnModal("frmNonElenco", [&](FakeView& d) {
    EXPECT_EQ(d.Caption(), "Driver del centralino non in elenco");
    // Neither option is preselected; OK with none chosen does nothing and shows no message.
    EXPECT_FALSE(d.Value("optDisco"));
    EXPECT_FALSE(d.Value("optInternet"));
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    EXPECT_TRUE(shown().empty());
    // With internet chosen, OK reports the failure and keeps the dialog open.
    d.Click("optInternet");
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    d.Click("cmdAnnulla");
  });
  driver().Click("cmdAvanzate");
  ASSERT_EQ(shown().size(), 1u);
  // Information message 2307 under the program's title.
  EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(2307), MessageIcon::kInformation,
                                 "wizardcfg di Narvo’s"}));
  // No download page was made.
  EXPECT_EQ(wizard_->views.Last("frmCarrierInternet"), nullptr);
  // The reason goes to Wizard.log in the program folder.
  EXPECT_NE(ReadBytes(home_ / "Wizard.log").find("libcurl could not be set up"), std::string::npos);
  EXPECT_TRUE(state().bScaricaDriver);
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_EQ(Selection(), std::make_pair(std::string("Beta"), std::string("Y")));
}

// ------------------------------------------------------------------ downloading a driver

// The driver page over a download site served by a local test server, which
// the OEM value `UrlCarrier` names.
class DownloadDriverTest : public AddDriverTest {
 protected:
  // The remote folder under the site root, which serves both the listing and the zip files.
  static constexpr std::string_view kDriverRemoti = "Download/Narvos/Driver";

  void SetUp() override {
    // The remote folder is made before the base SetUp starts the wizard.
    fs::create_directories(site_ / kDriverRemoti);
    AddDriverTest::SetUp();
    // UrlCarrier is written after the base SetUp, into the registry file the base fixture's
    // environment names.
    ASSERT_EQ(reg::KeyStore(dir_.path() / "registry.txt")
                  .SetString(kChiaveOEM, "UrlCarrier", server_.Address()),
              reg::Status::kOk);
  }
  // Avanzate and the internet option; `scripts` run in turn on the download
  // pages that each OK opens, until the not-in-list dialog has closed.
  void Download(std::vector<std::function<void(FakeView&)>> scripts) {
    const size_t pages = scripts.size();
    // The not-in-list dialog presses OK once per script and stops as soon as a download page has
    // closed it; each OK opens a page whose handler is the next script.
    wizard_->views.OnModal("frmNonElenco", [pages](FakeView& d) {
      d.Click("optInternet");
      for (size_t i = 0; i < pages && !d.closed(); ++i) d.Click("cmdOk");
      if (!d.closed()) d.Click("cmdAnnulla");
    });
    // The scripts are registered in order, so the first OK runs the first one.
    for (auto& script : scripts) wizard_->views.OnModal("frmCarrierInternet", std::move(script));
    driver().Click("cmdAvanzate");
  }

  fs::path site_ = dir_.path() / "sito";
  download::testing::TestHttpServer server_{site_};
};

TEST_F(DownloadDriverTest, ADownloadedDriverIsSelectedBackOnTheDriverPage) {
  // A zip holding one driver whose brand contains an apostrophe.
  download::testing::WriteZip(site_ / kDriverRemoti / "Abc.zip",
                              {{"Abc.drv", "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n"}});
  Download({
      // Annulla: back on the not-in-list dialog, nothing changed.
      [&](FakeView& p) {
        // The listing shows the zip's name.
        EXPECT_EQ(p.Items("lstListaCarrier"), Strings{"Abc.zip"});
        EXPECT_EQ(p.Caption(), "Connessione internet - Sezione driver");
        p.Click("cmdAnnulla");
        EXPECT_FALSE(View("frmNonElenco").closed());
      },
      // OK again opens a fresh page, which downloads the driver.
      [&](FakeView& p) {
        // The second OK made a new view, not the first one reused.
        EXPECT_NE(&p, wizard_->views.All("frmCarrierInternet").front());
        p.Choose("lstListaCarrier", 0);
        // Downloading closes the page.
        p.Click("cmdScarica");
        EXPECT_TRUE(p.closed());
      },
  });
  EXPECT_TRUE(View("frmNonElenco").closed()) << "the download page closes its opener";
  EXPECT_TRUE(shown().empty());
  // The listing is fetched once for each page opened, then the zip once.
  EXPECT_EQ(server_.Requests(), (Strings{"/Download/Narvos/Driver/", "/Download/Narvos/Driver/",
                                         "/Download/Narvos/Driver/Abc.zip"}));
  // The drv from the zip lands in the driver folder, apostrophe kept.
  EXPECT_EQ(ReadBytes(work_ / "driver/Abc.drv"), "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n");
  // The pair is added after Beta under the drv's name.
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}, {"D'Alba", "X1", "Abc.drv"}}));

  // Back on the driver page, the new pair is selected.
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_EQ(driver().Items("lstMarca"), (Strings{"Beta", "D'Alba"}));
  EXPECT_EQ(driver().Items("lstModello"), Strings{"X1"});
  EXPECT_EQ(Selection(), std::make_pair(std::string("D'Alba"), std::string("X1")));
  EXPECT_EQ(state().sMarcaSelezionata, "D'Alba");
  EXPECT_EQ(state().sModelloSelezionato, "X1");
  EXPECT_FALSE(state().bAggiornaDriver) << "the driver page's activation took it";
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);

  // The downloaded driver is one the page can go on with.
  driver().Click("cmdAvanti");
  EXPECT_TRUE(Active("frmEndDriver"));
  EXPECT_EQ(View("frmEndDriver").Text("lblDaFare"),
            "Per questo centralino è stato individuato il driver D'Alba X1.");
}

TEST_F(DownloadDriverTest, AFailedListingLeavesTheNotInListDialogOpen) {
  // The listing request answers 404.
  server_.Answer404("/Download/Narvos/Driver/");
  wizard_->views.OnModal("frmNonElenco", [&](FakeView& d) {
    d.Click("optInternet");
    d.Click("cmdOk");
    // The download page closes itself when the listing fails; the not-in-list dialog stays.
    EXPECT_TRUE(wizard_->views.Last("frmCarrierInternet")->closed());
    EXPECT_FALSE(d.closed());
    d.Click("cmdAnnulla");
  });
  driver().Click("cmdAvanzate");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  // The message carries the HTTP status.
  EXPECT_NE(shown()[0].text.find("404"), std::string::npos) << shown()[0].text;
  EXPECT_EQ(PabxRows(), (std::vector<Row>{{"Beta", "Y", "beta.drv"}}));
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_EQ(Selection(), std::make_pair(std::string("Beta"), std::string("Y")));
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
}

// ------------------------------------------------------------------ end of the driver part

TEST_F(DriverPagesTest, ADriverOnlySessionSavesThePairWritesTheLauncherAndEnds) {
  Site("Beta", "Y");
  Pabx("Beta", "Y", "beta.drv");
  Pabx("Alcor", "Serie 5", "alcor5.drv");
  DriverFile("beta.drv", "Beta", "Y");
  DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToDriver();
  // Avanti with the stored pair shows the end page with that pair.
  driver().Click("cmdAvanti");
  FakeView& fine = View("frmEndDriver");
  EXPECT_EQ(fine.Text("lblDaFare"), "Per questo centralino è stato individuato il driver Beta Y.");
  // Back and another choice: the result line follows the last Avanti.
  fine.Click("cmdIndietro");
  EXPECT_TRUE(Active("frmDriver"));
  // Row 0 is the first brand in sorted order, which is not the stored one.
  driver().Choose("lstMarca", 0);
  driver().Click("cmdAvanti");
  EXPECT_EQ(fine.Text("lblDaFare"),
            "Per questo centralino è stato individuato il driver Alcor Serie 5.");
  // In a driver-only session the end page shows Fine and strings 1502 and 1508.
  EXPECT_EQ(fine.Text("cmdAvanti"), "&Fine");
  EXPECT_EQ(fine.Text("lblSelezione"), wizard_->fake.texts.Load(1502));
  EXPECT_EQ(fine.Text("lblTipoConfigurazione"), wizard_->fake.texts.Load(1508));

  // A failed update: the page stays, nothing is written or started.
  db_->Execute("ALTER TABLE Siti RENAME TO SitiAltrove");
  fine.Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_FALSE(wizard_->fake.application.Ended());
  EXPECT_TRUE(Active("frmEndDriver"));
  // The launcher file that a completed session writes under the data folder.
  const fs::path launcher =
      dir_.path() /
      "data/applications/Ombrik Narvo's 2002/Strumenti avanzati/Verifica Driver.desktop";
  // A failed update writes no launcher.
  EXPECT_FALSE(fs::exists(launcher));

  // With the table back, Fine stores the chosen pair in the site row and keeps its data file.
  db_->Execute("ALTER TABLE SitiAltrove RENAME TO Siti");
  fine.Click("cmdAvanti");
  EXPECT_EQ(SiteRow(), Row("Alcor", "Serie 5", "/rec1/dati.txt"));
  // The application ends with status 0.
  EXPECT_EQ(wizard_->fake.application.status(), std::optional<int>(0));
  // The launcher runs Vminer from the program folder with /I3, /F followed by the data path, and
  // /D followed by the full driver path.
  EXPECT_EQ(launcher::testing::ExecArguments(ReadBytes(launcher)),
            (Strings{(home_ / "Vminer").string(), "/I3", "/F/rec1/dati.txt",
                     "/D" + (work_ / "driver/alcor5.drv").string()}));
  // The import program was not running at start: nothing was started (a
  // start would have reported the missing program).
  EXPECT_EQ(shown().size(), 1u);
}

}  // namespace
}  // namespace narvos::wizard

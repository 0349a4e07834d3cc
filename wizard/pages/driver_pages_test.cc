// The session page, the PBX driver page, the not-in-list and add-driver
// dialogs and the end of the driver part, on recording views over a small
// Access installation. The detection is scripted here; the end-to-end test
// runs it through the import program's stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "platform/launcher_test_support.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/registry_lib.h"
#include "wizard/pages/frm_area.h"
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

constexpr const char* kAlcor = "[Centralino]\r\nMarca=Alcor\r\nModello=Serie 5\r\n";

class DriverPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(work_ / "driver");
    Settings("WorkDir=" + work_.string() + "\r\n");
    db_ = schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    WriteBytes(home_ / "Prefissi.mdb", "prefissi");
    fs::create_directories(home_ / "NarvosRec1");
    WriteBytes(home_ / "NarvosRec1/Narvosrec.ini",
               "[Siti]\r\n01=Sede\r\n[01]\r\nDati=/rec1/dati.txt\r\n");
  }

  void Settings(const std::string& extra) {
    WriteBytes(home_ / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n" + extra);
  }
  void Site(const db::Value& marca, const db::Value& modello) {
    const db::Value p[] = {marca, modello};
    db_->Execute(
        "INSERT INTO Siti (sCodice, sNome, sMarca, sModello, sFileDati) "
        "VALUES ('01', 'Sede', ?, ?, '/rec1/dati.txt')",
        p);
  }
  void Pabx(const db::Value& marca, const db::Value& modello, std::string_view file) {
    const db::Value p[] = {marca, modello, file};
    db_->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES (?, ?, ?)", p);
  }
  // A driver file in the driver folder.
  std::string DriverFile(std::string_view name, std::string_view marca, std::string_view modello) {
    const fs::path file = work_ / "driver" / name;
    WriteBytes(file, "[Centralino]\r\nMarca=" + std::string(marca) +
                         "\r\nModello=" + std::string(modello) + "\r\n");
    return file.string();
  }
  std::vector<Row> PabxRows() {
    std::vector<Row> rows;
    auto c = db_->Query("SELECT sMarca, sModello, sNomeDriver FROM Pabx ORDER BY lPKId");
    for (; !c->Eof(); c->MoveNext()) {
      rows.emplace_back(c->Get(0).AsText(), c->Get(1).AsText(), c->Get(2).AsText());
    }
    return rows;
  }
  Row SiteRow() {
    auto c = db_->Query("SELECT sMarca, sModello, sFileDati FROM Siti");
    return {c->Get(0).AsText(), c->Get(1).AsText(), c->Get(2).AsText()};
  }

  // Starts the wizard; the driver page's detection gives `detected_`.
  void Start() {
    wizard_.emplace(home_);
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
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
  void ToDriver(std::string_view option = "optDriver") {
    ToSession();
    View("frmSceltaSessione").Click(option);
    View("frmSceltaSessione").Click("cmdAvanti");
  }

  FakeView& View(std::string_view form) {
    FakeView* v = wizard_->views.Last(form);
    if (v == nullptr) throw std::logic_error(std::string(form) + " was never made");
    return *v;
  }
  FakeView& driver() { return View("frmDriver"); }
  bool Active(std::string_view form) {
    Window* w = wizard_->navigator().active();
    return w != nullptr && &w->view() == wizard_->views.Last(form);
  }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  Message Warning(int id) {
    return {wizard_->fake.texts.Load(id), MessageIcon::kExclamation, "Attenzione"};
  }
  std::pair<std::string, std::string> Selection() {
    return {driver().Text("lstMarca"), driver().Text("lstModello")};
  }

  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path work_ = dir_.path() / "lavoro";
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  std::unique_ptr<db::Connection> db_;
  std::optional<FakeWizard> wizard_;
  std::string detected_;
  Strings detected_on_;
};

// ------------------------------------------------------------------ session page

TEST_F(DriverPagesTest, WithoutASiteTheSessionPagePassesThroughEveryTime) {
  DriverFile("alcor5.drv", "Alcor", "Serie 5");
  Start();
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  EXPECT_EQ(state().TipoSessione, kSessioneCompleta);
  EXPECT_TRUE(sessione.Value("optCompleta"));
  for (const char* o : {"optDriver", "optTariffe", "optAggiornamento", "optRecorder"}) {
    EXPECT_FALSE(sessione.IsEnabled(o)) << o;
  }
  EXPECT_FALSE(sessione.IsVisible());
  EXPECT_TRUE(driver().IsVisible());
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_EQ(detected_on_, Strings{"/rec1/dati.txt"});

  // Back lands on the first page; Avanti there passes through again.
  driver().Click("cmdIndietro");
  EXPECT_TRUE(View("frmInizio").IsVisible());
  EXPECT_FALSE(driver().IsVisible());
  EXPECT_FALSE(sessione.IsVisible());
  ToSession();
  EXPECT_TRUE(Active("frmDriver"));
  EXPECT_FALSE(sessione.IsVisible());
  EXPECT_EQ(detected_on_.size(), 1u) << "the detection runs on the first activation only";
}

TEST_F(DriverPagesTest, WithOneSiteTariffsOnlyIsPreselectedAndLeadsToTheAreaPage) {
  Site("Alcor", "Serie 5");
  Start();
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  EXPECT_TRUE(sessione.IsVisible());
  EXPECT_FALSE(sessione.IsEnabled("optCompleta"));
  EXPECT_TRUE(sessione.Value("optTariffe"));
  EXPECT_EQ(sessione.focus(), "cmdAvanti");
  EXPECT_EQ(sessione.Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(sessione.Text("optDriver"), "Aggiornamento del &Driver per il centralino");
  EXPECT_FALSE(sessione.IsEnabled("cmdFine"));

  sessione.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneSoloTariffe);
  EXPECT_TRUE(Active("frmArea"));
  EXPECT_EQ(wizard_->navigator().Form<FrmArea>().attivazioni, 1);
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
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], Warning(20531));
  EXPECT_TRUE(sessione.Value("optAggiornamento"));
  sessione.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneAggiornamentoListini);
  EXPECT_TRUE(Active("frmSceltaSessione"));

  // A recorder-only installation.
  sessione.Click("cmdIndietro");
  wizard_->navigator().Unload(wizard_->navigator().Form<FrmSceltaSessione>());
  state().bSoloRecorder = true;
  ToSession();
  FakeView& recorder = View("frmSceltaSessione");
  EXPECT_TRUE(recorder.Value("optRecorder"));
  recorder.Click("cmdAvanti");
  EXPECT_EQ(state().TipoSessione, kSessioneRecorder);
  EXPECT_EQ(wizard_->fake.application.beeps(), 1);
  EXPECT_TRUE(Active("frmSceltaSessione"));
}

TEST_F(DriverPagesTest, AFailedCountLeavesOnlyBackAndCancel) {
  Site("Alcor", "Serie 5");
  Start();
  db_->Execute("ALTER TABLE Siti RENAME TO SitiAltrove");
  ToSession();
  FakeView& sessione = View("frmSceltaSessione");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown()[0].title, "Attenzione");
  EXPECT_NE(shown()[0].text.find("Siti"), std::string::npos) << shown()[0].text;
  for (const char* o :
       {"optCompleta", "optDriver", "optTariffe", "optAggiornamento", "optRecorder"}) {
    EXPECT_FALSE(sessione.IsEnabled(o)) << o;
    EXPECT_FALSE(sessione.Value(o)) << o;
  }
  sessione.Click("cmdAvanti");
  EXPECT_TRUE(Active("frmSceltaSessione"));
  sessione.Click("cmdIndietro");
  EXPECT_TRUE(Active("frmInizio"));
}

}  // namespace
}  // namespace narvos::wizard

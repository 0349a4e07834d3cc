// The wizard with its real Qt windows (offscreen) on the generated
// installation before the wizard, on both forms of the product database:
// start-up reaches the first page, Avanti the session page; the final page,
// entered with a complete set-up's choices, saves it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProgressBar>

#include "platform/ini.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_fine.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/odbc.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;

QtView* Window(std::string_view form) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName().toStdString() == form) return dynamic_cast<QtView*>(w);
  }
  return nullptr;
}

void Press(QtView& window, std::string_view button) {
  ASSERT_TRUE(window.IsVisible()) << window.objectName().toStdString();
  QWidget* w = window.Widget(button);
  ASSERT_TRUE(w->isEnabled()) << button;
  static_cast<QAbstractButton*>(w)->click();
}

class EndToEnd : public ::testing::Test {
 protected:
  // Starts the wizard on the installation and walks to the session page and
  // back, closing the first page once on the way.
  void WalkToTheSessionPage() {
    testing::FakeServices fake;
    QtViewFactory views(fake.texts);
    Program program(fake.services(), views, installation_.root);
    ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto)
        << (fake.messages.shown().empty() ? "" : fake.messages.shown()[0].text);
    EXPECT_TRUE(fake.messages.shown().empty());
    WizardState& state = program.state();
    EXPECT_EQ(state.sValuta, "Euro");
    EXPECT_EQ(state.vSenzaSiti, std::optional<bool>(true));
    EXPECT_EQ(state.sWorkDir, installation_.root.string());

    QtView* inizio = Window("frmInizio");
    ASSERT_NE(inizio, nullptr);
    EXPECT_TRUE(inizio->IsVisible());
    EXPECT_EQ(inizio->Caption(), "wizardcfg di Narvo’s");
    EXPECT_EQ(inizio->Text("cmdAvanti"), "&Avanti  >");

    // The close box is refused; the cancel dialog comes up without a modal
    // state, and Riprende leaves the page as it was.
    inizio->close();
    EXPECT_TRUE(inizio->IsVisible());
    QtView* annulla = Window("frmAnnulla");
    ASSERT_NE(annulla, nullptr);
    EXPECT_TRUE(annulla->IsVisible());
    EXPECT_FALSE(annulla->isModal());
    Press(*annulla, "cmdRiprende");
    EXPECT_FALSE(annulla->IsVisible());
    EXPECT_TRUE(inizio->IsVisible());

    Press(*inizio, "cmdAvanti");
    QtView* sessione = Window("frmSceltaSessione");
    ASSERT_NE(sessione, nullptr);
    EXPECT_TRUE(sessione->IsVisible());
    EXPECT_FALSE(inizio->IsVisible());
    EXPECT_EQ(sessione->Caption(), "wizardcfg di Narvo’s - Sede (01)");
    EXPECT_EQ(state.sFileDatiSito, installation_.data_file.string());

    Press(*sessione, "cmdIndietro");
    EXPECT_TRUE(inizio->IsVisible());
    EXPECT_FALSE(sessione->IsVisible());
    EXPECT_FALSE(fake.application.Ended());
  }

  // Starts the wizard, walks to the session page, enters the final page with
  // the choices of a complete one-carrier set-up and presses Fine: the save
  // runs in the real windows, the final message reports it, and the site's
  // rules are in the product database.
  void SaveFromTheFinalPage() {
    testing::FakeServices fake;
    QtViewFactory views(fake.texts);
    Program program(fake.services(), views, installation_.root);
    ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
    Press(*Window("frmInizio"), "cmdAvanti");
    QtView* sessione = Window("frmSceltaSessione");
    ASSERT_NE(sessione, nullptr);
    const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
    testing::ScelteUnCarrier(program.state(), installation_, model);
    Navigator& nav = program.navigator();
    FrmFine& pagina = nav.Form<FrmFine>();
    int collegamenti = 0;
    pagina.passi().collegamento_avvio = pagina.passi().collegamenti_miner = [&] { ++collegamenti; };
    nav.ShowNext(nav.Form<FrmSceltaSessione>(), pagina);
    QtView* fine = Window("frmFine");
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->Text("cmdAvanti"), "&Fine");
    EXPECT_TRUE(fine->Widget("lblFine")->font().bold());
    EXPECT_FALSE(fine->Widget("pgbFine")->isVisible());

    Press(*fine, "cmdAvanti");
    ASSERT_EQ(fake.messages.shown().size(), 1u);
    EXPECT_EQ(fake.messages.shown()[0].text, "Il salvataggio dei dati è terminato correttamente.");
    EXPECT_EQ(fake.application.status(), std::optional<int>(0));
    EXPECT_EQ(collegamenti, 2);
    EXPECT_EQ(static_cast<QProgressBar*>(fine->Widget("pgbFine"))->value(), 100);
    EXPECT_FALSE(fine->Widget("cmdAvanti")->isEnabled());
    db::Connection& conn = *program.state().cnPrincipale;
    EXPECT_EQ(conn.QueryScalar("SELECT count(*) FROM Siti WHERE sCodice = '01'")->AsInt(), 1);
    EXPECT_EQ(conn.QueryScalar("SELECT count(*) FROM CarrierSiti WHERE sSito_e = '01'")->AsInt(),
              static_cast<int64_t>(model.groups.size()));
    EXPECT_EQ(conn.QueryScalar("SELECT sCarrier_e FROM CarrierSiti WHERE iPriorita = 3")->AsText(),
              model.carriers[0].name);
    testing::KillInstances(installation_.root / "Vminer");
  }

  // The installation on the server form: a PostgreSQL product database of
  // the test's own behind the data source NarvosPro, named in
  // Narvos2000.ini. False when the server is not configured (the test then
  // skips, or fails in CI).
  bool ServerForm(std::optional<testing::OdbcFolder>& odbc,
                  std::optional<testing::PgProductDatabase>& pg) {
    if (!testing::PostgresConfigured()) {
      if (testing::InCi())
        ADD_FAILURE() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
      return false;
    }
    odbc.emplace(dir_.path() / "odbc");
    pg.emplace(*odbc);
    {
      auto conn = db::Open(pg->ConnectionText());
      db::Transaction tx(*conn);
      fixtures::WriteReferenceDataBeforeWizard(
          *conn, fixtures::BuildModel(fixtures::FixturePlan::Small()));
      tx.Commit();
    }
    pg->AddDataSource(*odbc, "NarvosPro");
    const ini::IniFile settings(installation_.ini);
    EXPECT_TRUE(settings.Write("Configurazione", "VersioneDB", "SQLSERVER"));
    EXPECT_TRUE(settings.Write("Configurazione", "DSNNarvos", "NarvosPro"));
    EXPECT_TRUE(settings.Write("Configurazione", "DbForImp", "NarvosPro"));
    EXPECT_TRUE(settings.Write("Configurazione", "LoginID", pg->login()));
    EXPECT_TRUE(settings.Write("Configurazione", "PwdID", pg->password()));
    return true;
  }

  QApplication& app_ = testing::App();
  TempDir dir_;
  fixtures::InstallationBeforeWizard installation_ =
      testing::BuildTestInstallation(dir_.path() / "prog");
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv vminer_log_{testing::kVminerLogVariable, (dir_.path() / "vminer.log").string()};
};

TEST_F(EndToEnd, AccessFormReachesTheSessionPage) { WalkToTheSessionPage(); }

TEST_F(EndToEnd, ServerFormReachesTheSessionPage) {
  std::optional<testing::OdbcFolder> odbc;
  std::optional<testing::PgProductDatabase> pg;
  if (!ServerForm(odbc, pg)) GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  WalkToTheSessionPage();
}

TEST_F(EndToEnd, AccessFormSavesFromTheFinalPage) { SaveFromTheFinalPage(); }

TEST_F(EndToEnd, ServerFormSavesFromTheFinalPage) {
  std::optional<testing::OdbcFolder> odbc;
  std::optional<testing::PgProductDatabase> pg;
  if (!ServerForm(odbc, pg)) GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  SaveFromTheFinalPage();
}

}  // namespace
}  // namespace narvos::wizard

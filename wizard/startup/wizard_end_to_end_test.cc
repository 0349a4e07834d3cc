// The wizard with its real Qt windows (offscreen) on the generated
// installation before the wizard, on both forms of the product database:
// start-up reaches the first page, Avanti the session page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include "platform/ini.h"
#include "wizard/frame/qt_view.h"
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

using testing::Press;
using testing::Window;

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

  QApplication& app_ = testing::App();
  TempDir dir_;
  fixtures::InstallationBeforeWizard installation_ =
      testing::BuildTestInstallation(dir_.path() / "prog");
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv vminer_log_{testing::kVminerLogVariable, (dir_.path() / "vminer.log").string()};
};

TEST_F(EndToEnd, AccessFormReachesTheSessionPage) { WalkToTheSessionPage(); }

TEST_F(EndToEnd, ServerFormReachesTheSessionPage) {
  if (!testing::PostgresConfigured()) {
    if (testing::InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  testing::OdbcFolder odbc(dir_.path() / "odbc");
  testing::PgProductDatabase pg(odbc);
  {
    auto conn = db::Open(pg.ConnectionText());
    db::Transaction tx(*conn);
    fixtures::WriteReferenceDataBeforeWizard(*conn,
                                             fixtures::BuildModel(fixtures::FixturePlan::Small()));
    tx.Commit();
  }
  pg.AddDataSource(odbc, "NarvosPro");
  const ini::IniFile settings(installation_.ini);
  ASSERT_TRUE(settings.Write("Configurazione", "VersioneDB", "SQLSERVER"));
  ASSERT_TRUE(settings.Write("Configurazione", "DSNNarvos", "NarvosPro"));
  ASSERT_TRUE(settings.Write("Configurazione", "DbForImp", "NarvosPro"));
  ASSERT_TRUE(settings.Write("Configurazione", "LoginID", pg.login()));
  ASSERT_TRUE(settings.Write("Configurazione", "PwdID", pg.password()));
  WalkToTheSessionPage();
}

}  // namespace
}  // namespace narvos::wizard

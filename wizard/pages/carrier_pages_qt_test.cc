// The carrier pages with their real Qt windows (offscreen) on the generated
// installation before the wizard: from the country and area page to the
// final page, with the choices made on the widgets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>

#include "platform/test_support.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using testing::Press;
using testing::Window;

TEST(CarrierPagesQt, WalkFromTheAreaPageToTheFinalPage) {
  QApplication& app = testing::App();
  (void)app;
  TempDir dir;
  const fixtures::InstallationBeforeWizard installation =
      testing::BuildTestInstallation(dir.path() / "prog");
  ScopedEnv registry{"NARVOS_REGISTRY", (dir.path() / "registry.txt").string()};
  ScopedEnv vminer_log{testing::kVminerLogVariable, (dir.path() / "vminer.log").string()};

  testing::FakeServices fake;
  QtViewFactory views(fake.texts);
  Program program(fake.services(), views, installation.root);
  ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
  Press(*Window("frmInizio"), "cmdAvanti");
  WizardState& state = program.state();
  state.TipoSessione = kSessioneCompleta;
  Navigator& n = program.navigator();
  n.ShowNext(n.Form<FrmSceltaSessione>(), n.Form<FrmArea>());

  QtView* area = Window("frmArea");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(area->Text("cboNazione"), "Italia");
  EXPECT_FALSE(area->Widget("cboNazione")->isEnabled());
  auto* aree = static_cast<QComboBox*>(area->Widget("cboArea"));
  const int milano = aree->findText("Milano");
  ASSERT_GE(milano, 0);
  aree->setCurrentIndex(milano);
  EXPECT_EQ(state.frmArea.sPrefissoArea, "02");
  EXPECT_EQ(state.frmArea.cboArea.Voce, "Milano");
  Press(*area, "cmdAvanti");

  QtView* carrier = Window("frmCarrier");
  ASSERT_NE(carrier, nullptr);
  ASSERT_TRUE(carrier->IsVisible());
  EXPECT_FALSE(area->IsVisible());
  auto* disponibili = static_cast<QListWidget*>(carrier->Widget("lstDisponibili"));
  ASSERT_EQ(disponibili->count(), static_cast<int>(installation.price_lists.size()));
  EXPECT_EQ(disponibili->currentRow(), 0);  // the first activation selected it
  const std::string nome = disponibili->item(0)->text().toStdString();
  Press(*carrier, "cmdAggiungi");
  ASSERT_EQ(state.frmCarrier.lstSelezionati.size(), 1u);
  EXPECT_EQ(state.frmCarrier.lstSelezionati[0].nome, nome);
  Press(*carrier, "cmdAvanti");
  EXPECT_TRUE(fake.messages.shown().empty());

  QtView* riepilogo = Window("frmCarrierDescrizione");
  ASSERT_NE(riepilogo, nullptr);
  ASSERT_TRUE(riepilogo->IsVisible());
  EXPECT_EQ(riepilogo->Text("lblCarrier"), nome);
  Press(*riepilogo, "cmdAvanti");

  QtView* fine = Window("frmFine");
  ASSERT_NE(fine, nullptr);
  EXPECT_TRUE(fine->IsVisible());
  EXPECT_FALSE(riepilogo->IsVisible());
  EXPECT_FALSE(Window("frmProprietaCarrier")->IsVisible());
  EXPECT_FALSE(Window("frmCommesse")->IsVisible());
  EXPECT_EQ(fine->Text("cmdAvanti"), "&Fine");
  EXPECT_EQ(state.sCarrierPrincipale, nome);
  EXPECT_EQ(state.frmArea.sCodiceNazione, "39");
  EXPECT_TRUE(state.bHaLocali);
  EXPECT_TRUE(state.bHaNazionali);
  EXPECT_EQ(state.frmCommesse, StatoFrmCommesse{});

  // Back from the final page: the summary page again.
  Press(*fine, "cmdIndietro");
  EXPECT_TRUE(riepilogo->IsVisible());
  EXPECT_FALSE(fine->IsVisible());
}

}  // namespace
}  // namespace narvos::wizard

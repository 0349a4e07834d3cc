// The carrier pages with their real Qt windows (offscreen) on the generated
// installation before the wizard: from the country and area page to the
// final page, with the choices made on the widgets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <functional>
#include <optional>

#include "platform/test_support.h"
#include "tools/small_price_list.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"
#include "wizard/testing/qt_wizard.h"

namespace narvos::wizard {
namespace {

using testing::Press;
using testing::Window;

// The generated installation with the wizard started on Qt windows and the
// country and area page shown, as the session page shows it.
class CarrierPagesQt : public testing::QtWizardTest {
 protected:
  // Starts the wizard; `prima` runs on the installation first.
  void Avvia(const std::function<void(const fixtures::InstallationBeforeWizard&)>& prima = {}) {
    // Runs prima on the installation and starts the program, then presses Avanti on the first page
    // to show the session page.
    AvviaProgramma(prima);
    Press(*Window("frmInizio"), "cmdAvanti");
    // The session kind is set in the state before the navigator moves on, so the area page is
    // shown as it is in a complete session.
    program_->state().TipoSessione = kSessioneCompleta;
    nav().ShowNext(nav().Form<FrmSceltaSessione>(), nav().Form<FrmArea>());
  }
};

TEST_F(CarrierPagesQt, WalkFromTheAreaPageToTheFinalPage) {
  // No prima callback, so the installation is used exactly as generated.
  Avvia();
  const fixtures::InstallationBeforeWizard& installation = installation_;
  testing::FakeServices& fake = fake_;
  WizardState& state = program_->state();

  QtView* area = Window("frmArea");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(area->Text("cboNazione"), "Italia");
  EXPECT_FALSE(area->Widget("cboNazione")->isEnabled());
  auto* aree = static_cast<QComboBox*>(area->Widget("cboArea"));
  // findText returns -1 when there is no such entry, which the assertion turns into a failure
  // before any index is set.
  const int milano = aree->findText("Milano");
  ASSERT_GE(milano, 0);
  // Setting the index is enough to update the state: the prefix 02 and the combo text are already
  // in frmArea's state before Avanti is pressed.
  aree->setCurrentIndex(milano);
  EXPECT_EQ(state.frmArea.sPrefissoArea, "02");
  EXPECT_EQ(state.frmArea.cboArea.Text, "Milano");
  Press(*area, "cmdAvanti");

  QtView* carrier = Window("frmCarrier");
  ASSERT_NE(carrier, nullptr);
  ASSERT_TRUE(carrier->IsVisible());
  EXPECT_FALSE(area->IsVisible());
  auto* disponibili = static_cast<QListWidget*>(carrier->Widget("lstDisponibili"));
  // One entry for each price list in the installation.
  ASSERT_EQ(disponibili->count(), static_cast<int>(installation.price_lists.size()));
  EXPECT_EQ(disponibili->currentRow(), 0);  // the first activation selected it
  // The name is read from the widget, so the later checks do not depend on which price list sorts
  // first.
  const std::string nome = disponibili->item(0)->text().toStdString();
  // Aggiungi copies the current row into the state's selected list, which then holds exactly that
  // one carrier.
  Press(*carrier, "cmdAggiungi");
  ASSERT_EQ(state.frmCarrier.lstSelezionati.size(), 1u);
  EXPECT_EQ(state.frmCarrier.lstSelezionati[0].nome, nome);
  // With a single carrier, Avanti goes straight to the summary page without the template or urban
  // pages; no message is shown on the way.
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
  // The properties and commesse pages stay hidden because this walk passes neither of them.
  EXPECT_FALSE(Window("frmProprietaCarrier")->IsVisible());
  EXPECT_FALSE(Window("frmCommesse")->IsVisible());
  EXPECT_EQ(fine->Text("cmdAvanti"), "&Fine");
  // Reaching the final page stores the chosen carrier as the main carrier and sets the country
  // code and both tariff flags.
  EXPECT_EQ(state.sCarrierPrincipale, nome);
  EXPECT_EQ(state.frmArea.sCodiceNazione, "39");
  EXPECT_TRUE(state.bHaLocali);
  EXPECT_TRUE(state.bHaNazionali);
  QtView* commesse = Window("frmCommesse");
  // The commesse page was never shown, so it still holds its defaults: optNo set and both text
  // boxes empty.
  EXPECT_TRUE(commesse->Value("optNo"));
  EXPECT_EQ(commesse->Text("txtCodice"), "");
  EXPECT_EQ(commesse->Text("txtNumero"), "");

  // Back from the final page: the summary page again.
  Press(*fine, "cmdIndietro");
  EXPECT_TRUE(riepilogo->IsVisible());
  EXPECT_FALSE(fine->IsVisible());
}

// Two carriers, the urban one with national tariffs only: the urban carrier
// page and the urban tariff group page on their widgets, to the final page
// and back to the carrier page.
TEST_F(CarrierPagesQt, TwoCarriersThroughTheUrbanPages) {
  // A price list of its own with one carrier, one destination, one group and one price, all under
  // the group Nazionale, so this carrier has national tariffs only.
  fixtures::SmallPriceList nazionale;
  nazionale.carriers = {std::string("Solo Nazionale")};
  nazionale.destinazioni = {{"39", "06", "Nazionali"}};
  nazionale.gruppi = {{"Nazionale", "39", "06"}};
  nazionale.prezzi = {{"Nazionale"}};
  // The lambda writes the file into the installation root before the program starts, so the
  // carrier page lists it beside the generated price lists.
  Avvia([&nazionale](const fixtures::InstallationBeforeWizard& i) {
    fixtures::WriteSmallPriceList(i.root / "nazionale.mdb", nazionale);
  });
  testing::FakeServices& fake = fake_;
  WizardState& state = program_->state();
  // The area page is accepted as it loads, without choosing an area.
  Press(*Window("frmArea"), "cmdAvanti");

  QtView* carrier = Window("frmCarrier");
  ASSERT_NE(carrier, nullptr);
  auto* disponibili = static_cast<QListWidget*>(carrier->Widget("lstDisponibili"));
  // MatchExactly with a size check makes sure the carrier is listed exactly once before it is
  // selected.
  const QList<QListWidgetItem*> trovati =
      disponibili->findItems("Solo Nazionale", Qt::MatchExactly);
  ASSERT_EQ(trovati.size(), 1);
  // Added first, so it is first in the selected list and in the template list later.
  disponibili->setCurrentItem(trovati[0]);
  Press(*carrier, "cmdAggiungi");
  // Row 0 then becomes the second carrier in the selected list.
  disponibili->setCurrentRow(0);
  Press(*carrier, "cmdAggiungi");
  ASSERT_EQ(state.frmCarrier.lstSelezionati.size(), 2u);
  // Two carriers send Avanti to the template page, where the urban carrier is chosen.
  Press(*carrier, "cmdAvanti");

  QtView* templ = Window("frmTemplate");
  ASSERT_NE(templ, nullptr);
  ASSERT_TRUE(templ->IsVisible());
  auto* lista = static_cast<QListWidget*>(templ->Widget("lstCarrier"));
  ASSERT_EQ(lista->count(), 2);
  EXPECT_EQ(lista->item(0)->text().toStdString(), "Solo Nazionale");
  // Row 0 is Solo Nazionale, the carrier without an urban tariff, so Avanti leads to the urban
  // group page.
  lista->setCurrentRow(0);
  Press(*templ, "cmdAvanti");
  EXPECT_TRUE(fake.messages.shown().empty());

  QtView* urbano = Window("frmSceltaUrbano");
  ASSERT_NE(urbano, nullptr);
  ASSERT_TRUE(urbano->IsVisible());
  EXPECT_FALSE(templ->IsVisible());
  auto* gruppi = static_cast<QListWidget*>(urbano->Widget("lstGruppi"));
  // The carrier's only group is listed and already selected, so Avanti can go on without a choice.
  ASSERT_EQ(gruppi->count(), 1);
  EXPECT_EQ(gruppi->currentRow(), 0);
  // The label puts the chosen carrier's name inside a fixed sentence, trailing blank included.
  EXPECT_EQ(urbano->Text("lblAvanti"),
            "Con quale tariffa del carrier Solo Nazionale si vuole calcolare le chiamate urbane? ");
  Press(*urbano, "cmdAvanti");

  QtView* riepilogo = Window("frmCarrierDescrizione");
  ASSERT_TRUE(riepilogo->IsVisible());
  EXPECT_EQ(riepilogo->Text("lblCarrier"), "Solo Nazionale");
  Press(*riepilogo, "cmdAvanti");
  QtView* fine = Window("frmFine");
  ASSERT_TRUE(fine->IsVisible());
  // The urban carrier's file is stored by its name relative to the root, and the urban page's
  // state holds its one group, Nazionale.
  EXPECT_EQ(state.vFileCarrierUrbano, "nazionale.mdb");
  EXPECT_EQ(state.frmSceltaUrbano, (StatoFrmGruppi{1, "Nazionale"}));

  // Indietro retraces each page in reverse order, through the summary, urban and template pages to
  // the carrier page.
  Press(*fine, "cmdIndietro");
  Press(*riepilogo, "cmdIndietro");
  EXPECT_TRUE(urbano->IsVisible());
  Press(*urbano, "cmdIndietro");
  EXPECT_TRUE(templ->IsVisible());
  // The template page keeps the row chosen on the way forward.
  EXPECT_EQ(lista->currentRow(), 0);
  Press(*templ, "cmdIndietro");
  EXPECT_TRUE(carrier->IsVisible());
  // No message was shown in either direction.
  EXPECT_TRUE(fake.messages.shown().empty());
}

}  // namespace
}  // namespace narvos::wizard

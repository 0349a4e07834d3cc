// Every window of the wizard on its real Qt widgets (offscreen), at the
// fonts of this machine: no caption cut, no control run over. Each page and
// dialog as it loads, then the pages as the walks through the wizard show
// them with the texts they set on the way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/download/fake_downloader.h"
#include "platform/download/test_http_server.h"
#include "platform/test_support.h"
#include "shared/testing/verifica_disposizione.h"
#include "tools/small_price_list.h"
#include "wizard/frame/frm_annulla.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/frm_carrier_internet.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_end_driver.h"
#include "wizard/pages/frm_end_recorder.h"
#include "wizard/pages/frm_fine.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/pages/frm_non_elenco.h"
#include "wizard/pages/frm_non_elenco_carrier.h"
#include "wizard/pages/frm_parametri.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/pages/frm_rec_pc.h"
#include "wizard/pages/frm_rec_remoto.h"
#include "wizard/pages/frm_recorder.h"
#include "wizard/pages/frm_ricerca_driver.h"
#include "wizard/pages/frm_scelta_regionali_adiacenti.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/frm_template.h"
#include "wizard/pages/frm_tipo_tariffazione.h"
#include "wizard/services/qt_downloads.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"
#include "wizard/testing/qt_wizard.h"

namespace narvos::wizard {
namespace {

using narvos::testing::ProblemiDisposizione;
using narvos::testing::TempDir;
using testing::Press;
using testing::Window;

using Problems = std::vector<std::string>;

QtView& Qt(const View& view) { return dynamic_cast<QtView&>(const_cast<View&>(view)); }

// The faults of every wizard window on screen.
Problems ShownWindows() {
  QApplication::processEvents();
  Problems out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || dynamic_cast<QtView*>(w) == nullptr) continue;
    for (std::string& p : ProblemiDisposizione(*w)) out.push_back(std::move(p));
  }
  return out;
}

// One window shown on its own as it loaded, checked, and hidden again.
Problems Alone(const View& view) {
  QtView& window = Qt(view);
  const bool shown = window.IsVisible();
  window.Show();
  QApplication::processEvents();
  Problems out = ProblemiDisposizione(window);
  if (!shown) window.Hide();
  return out;
}

class WizardLayout : public testing::QtWizardTest {
 protected:
  void TearDown() override {
    // The program's windows go with it.
    program_.reset();
    testing::QtWizardTest::TearDown();
  }
  // Two carriers (a second price list of a long carrier name beside the
  // generated one) through the urban pages and the summary to the final
  // page, every window checked on the way.
  void DueCarrierFinoAllaFine() {
    fixtures::SmallPriceList nazionale;
    nazionale.carriers = {std::string("Solo Nazionale con un nome piuttosto lungo")};
    nazionale.destinazioni = {{"39", "06", "Nazionali"}};
    nazionale.gruppi = {{"Nazionale", "39", "06"}};
    nazionale.prezzi = {{"Nazionale"}};
    AvviaProgramma([&nazionale](const fixtures::InstallationBeforeWizard& i) {
      fixtures::WriteSmallPriceList(i.root / "nazionale.mdb", nazionale);
    });
    Press(*Window("frmInizio"), "cmdAvanti");
    program_->state().TipoSessione = kSessioneCompleta;
    nav().ShowNext(nav().Form<FrmSceltaSessione>(), nav().Form<FrmArea>());
    EXPECT_EQ(ShownWindows(), Problems{});
    Press(*Window("frmArea"), "cmdAvanti");

    QtView* carrier = Window("frmCarrier");
    ASSERT_TRUE(carrier != nullptr && carrier->IsVisible());
    auto* disponibili = static_cast<QListWidget*>(carrier->Widget("lstDisponibili"));
    const QList<QListWidgetItem*> trovati =
        disponibili->findItems("Solo Nazionale con un nome piuttosto lungo", Qt::MatchExactly);
    ASSERT_EQ(trovati.size(), 1);
    disponibili->setCurrentItem(trovati[0]);
    Press(*carrier, "cmdAggiungi");
    disponibili->setCurrentRow(0);
    Press(*carrier, "cmdAggiungi");
    EXPECT_EQ(ShownWindows(), Problems{});
    Press(*carrier, "cmdAvanti");

    QtView* templ = Window("frmTemplate");
    ASSERT_TRUE(templ != nullptr && templ->IsVisible());
    static_cast<QListWidget*>(templ->Widget("lstCarrier"))->setCurrentRow(0);
    EXPECT_EQ(ShownWindows(), Problems{});
    Press(*templ, "cmdAvanti");

    QtView* urbano = Window("frmSceltaUrbano");
    ASSERT_TRUE(urbano != nullptr && urbano->IsVisible());
    EXPECT_EQ(ShownWindows(), Problems{});
    Press(*urbano, "cmdAvanti");

    QtView* riepilogo = Window("frmCarrierDescrizione");
    ASSERT_TRUE(riepilogo != nullptr && riepilogo->IsVisible());
    EXPECT_TRUE(riepilogo->IsShown("lblCarrier2"));
    EXPECT_EQ(ShownWindows(), Problems{});
    Press(*riepilogo, "cmdAvanti");

    QtView* fine = Window("frmFine");
    ASSERT_TRUE(fine != nullptr && fine->IsVisible());
    EXPECT_EQ(ShownWindows(), Problems{});
  }
};

TEST_F(WizardLayout, EveryPageAndDialogAsItLoads) {
  AvviaProgramma();
  Navigator& n = nav();
  struct Loaded {
    const char* name;
    const View* view;
  };
  std::vector<Loaded> windows = {
      {"frmInizio", &n.Form<FrmInizio>().view()},
      {"frmSceltaSessione", &n.Form<FrmSceltaSessione>().view()},
      {"frmDriver", &n.Form<FrmDriver>().view()},
      {"frmEndDriver", &n.Form<FrmEndDriver>().view()},
      {"frmArea", &n.Form<FrmArea>().view()},
      {"frmCarrier", &n.Form<FrmCarrier>().view()},
      {"frmTemplate", &n.Form<FrmTemplate>().view()},
      {"frmSceltaUrbano", &n.Form<FrmSceltaUrbano>().view()},
      {"frmTipoTariffazione", &n.Form<FrmTipoTariffazione>().view()},
      {"frmCarrierDescrizione", &n.Form<FrmCarrierDescrizione>().view()},
      {"frmProprietaCarrier", &n.Form<FrmProprietaCarrier>().view()},
      {"frmSceltaRegionali", &n.Form<FrmSceltaRegionali>().view()},
      {"frmSceltaGruppoAdiacenti", &n.Form<FrmSceltaGruppoAdiacenti>().view()},
      {"frmCommesse", &n.Form<FrmCommesse>().view()},
      {"frmFine", &n.Form<FrmFine>().view()},
      {"frmRecorder", &n.Form<FrmRecorder>().view()},
      {"frmRecPc", &n.Form<FrmRecPc>().view()},
      {"frmParametri", &n.Form<FrmParametri>().view()},
      {"frmRecRemoto", &n.Form<FrmRecRemoto>().view()},
      {"frmEndRecorder", &n.Form<FrmEndRecorder>().view()},
  };
  FrmNonElenco& non_elenco = n.NewDialog<FrmNonElenco>();
  OpzioneNonElenco ricordo;
  FrmNonElencoCarrier& non_elenco_carrier = n.NewDialog<FrmNonElencoCarrier>(ricordo);
  windows.push_back({"frmAnnulla", &n.NewDialog<FrmAnnulla>().view()});
  windows.push_back({"frmNonElenco", &non_elenco.view()});
  windows.push_back({"frmAggiuntaDriver", &n.NewDialog<FrmAggiuntaDriver>(non_elenco).view()});
  windows.push_back({"frmNonElencoCarrier", &non_elenco_carrier.view()});
  windows.push_back(
      {"frmAggiuntaCarrier", &n.NewDialog<FrmAggiuntaCarrier>(non_elenco_carrier).view()});
  for (bool driver : {true, false}) {
    program_->state().bScaricaDriver = driver;
    windows.push_back(
        {"frmCarrierInternet",
         &n.NewDialog<FrmCarrierInternet>(std::make_unique<download::testing::FakeDownloader>(),
                                          AperturaScaricamento{})
              .view()});
  }
  FrmRicercaDriver ricerca(n.context());
  windows.push_back({"frmRicercaDriver", &ricerca.view()});

  for (const Loaded& w : windows) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(Alone(*w.view), Problems{});
  }
}

// Nothing detected: the driver page asks for a manual choice in its header,
// the search window having shown the detection's progress.
TEST_F(WizardLayout, TheDriverPagesAsTheDetectionLeavesThem) {
  AvviaProgramma();
  std::optional<Problems> during;
  nav().Form<FrmDriver>().ImpostaRilevamento(
      [&during](std::string_view, FinestraRicerca&, BarraProgresso* barra) {
        barra->ImpostaMassimo(10);
        barra->ImpostaValore(4);
        during = ShownWindows();
        return std::string();
      });
  // A site without a PBX yet: a complete session, which passes on to the
  // driver page by itself.
  Press(*Window("frmInizio"), "cmdAvanti");
  ASSERT_TRUE(during.has_value()) << "no detection ran";
  EXPECT_EQ(*during, Problems{});
  QtView* driver = Window("frmDriver");
  ASSERT_TRUE(driver != nullptr && driver->IsVisible());
  EXPECT_EQ(driver->Text("lblDescrizione"), fake_.texts.Load(25008));
  EXPECT_EQ(ShownWindows(), Problems{});
}

// Two carriers through the urban pages to the summary and the final page.
TEST_F(WizardLayout, TheCarrierPagesWithTwoCarriers) {
  ASSERT_NO_FATAL_FAILURE(DueCarrierFinoAllaFine());
  EXPECT_TRUE(fake_.messages.shown().empty());
}

// The final page as the save shows it, its step line naming each price list
// in turn: nothing cut or run over, and "Operazione in corso:" on one line.
TEST_F(WizardLayout, TheFinalPageWhileItSaves) {
  ASSERT_NO_FATAL_FAILURE(DueCarrierFinoAllaFine());
  QtView* fine = Window("frmFine");
  int visti = 0;
  std::string riga;  // the step line last checked
  fake_.application.on_pending_events = [&] {
    if (!fine->IsShown("pgbFine") || !fine->IsVisible() || fine->Text("lblCorso") == riga) return;
    riga = fine->Text("lblCorso");
    ++visti;
    EXPECT_EQ(ShownWindows(), Problems{});
    auto* operazione = static_cast<QLabel*>(fine->Widget("lblOperazione"));
    ASSERT_TRUE(operazione->isVisible());
    EXPECT_EQ(operazione->text().toStdString(), "Operazione in corso:");
    EXPECT_LE(operazione->fontMetrics().horizontalAdvance(operazione->text()),
              operazione->contentsRect().width());
  };
  Press(*fine, "cmdAvanti");
  EXPECT_GT(visti, 0);
  ASSERT_EQ(fake_.messages.shown().size(), 1u);
  EXPECT_EQ(fake_.messages.shown()[0].text.substr(0, 17), "Il salvataggio de");
}

// The download component's progress window, up while a transfer runs.
TEST(WizardDownloadLayout, TheProgressWindow) {
  (void)testing::App();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "site/Download");
  narvos::testing::WriteBytes(dir.path() / "site/Download/Alfa.zip", std::string(20000, 'a'));
  download::testing::TestHttpServer server(dir.path() / "site");
  server.Stall("/Download/Alfa.zip", 10);
  Texts texts;
  QtDownloads downloads(texts, {std::chrono::milliseconds(2000), std::chrono::seconds(5), 1});
  std::unique_ptr<download::Downloader> componente = downloads.Create(nullptr);
  ASSERT_NE(componente, nullptr);
  componente->Titolo("wizardcfg di Narvo’s");
  std::optional<Problems> seen;
  std::function<void()> check = [&] {
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == kFinestraScaricamento && w->isVisible()) window = w;
    }
    if (window == nullptr) {
      QTimer::singleShot(20, check);
      return;
    }
    seen = ProblemiDisposizione(*window);
    window->findChild<QPushButton*>("cmdInterrompi")->click();
  };
  QTimer::singleShot(20, check);
  componente->ScaricaFile(server.Address() + "/Download/Alfa.zip", dir.path() / "Alfa.zip");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, Problems{});
}

}  // namespace
}  // namespace narvos::wizard

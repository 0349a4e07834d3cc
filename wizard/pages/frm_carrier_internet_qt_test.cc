// The download page in its real windows, with the program's download
// component and its progress window, against a local download site: opened
// alone, and from the driver page through the not-in-list dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "platform/download/test_http_server.h"
#include "platform/download/test_zip.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/registry_lib.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_carrier_internet.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/services/qt_downloads.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using download::testing::TestHttpServer;
using download::testing::WriteZip;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

QWidget* Finestra(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// Runs `action` from the event loop (a modal window's own loop included) once
// `ready` holds, checking every 20 ms; fails the test and runs `give_up`
// after ten seconds.
void Quando(std::function<bool()> ready, std::function<void()> action,
            std::function<void()> give_up, int tentativi = 0) {
  QTimer::singleShot(20, [=] {
    if (ready()) {
      action();
    } else if (tentativi < 500) {
      Quando(ready, action, give_up, tentativi + 1);
    } else {
      ADD_FAILURE() << "the windows never got ready";
      give_up();
    }
  });
}

template <class W>
W* Controllo(const char* finestra, const char* nome) {
  QWidget* f = Finestra(finestra);
  return f != nullptr ? f->findChild<W*>(nome) : nullptr;
}

// Asks the dialogs that may be up to close, innermost first.
void ChiudiTutto() {
  for (const char* f : {"frmCarrierInternet", "frmNonElenco"}) {
    if (QWidget* w = Finestra(f)) w->close();
  }
}

constexpr std::string_view kAbc = "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n";

// A program folder with a product database, and a download site whose
// driver folder holds Abc.zip, named by the OEM value `UrlCarrier`; the
// program's download component with its progress window.
class FrmCarrierInternetQt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    fs::create_directories(dir_.path() / "site/Download/Narvos/Driver");
    WriteZip(dir_.path() / "site/Download/Narvos/Driver/Abc.zip", {{"Abc.drv", std::string(kAbc)}});
    ASSERT_EQ(reg::KeyStore(registry_).SetString(kChiaveOEM, "UrlCarrier", server_.Address()),
              reg::Status::kOk);
    services_.downloads = &downloads_;
  }

  // Once the download page's listing has filled the list, the administrator
  // picks the archive and presses Scarica.
  void ScaricaQuandoElencato() {
    Quando(
        [] {
          auto* lista = Controllo<QListWidget>("frmCarrierInternet", "lstListaCarrier");
          auto* scarica = Controllo<QPushButton>("frmCarrierInternet", "cmdScarica");
          return lista != nullptr && lista->count() > 0 && scarica != nullptr &&
                 scarica->isEnabled();
        },
        [this] {
          Controllo<QListWidget>("frmCarrierInternet", "lstListaCarrier")->setCurrentRow(0);
          scaricato_ = true;
          Controllo<QPushButton>("frmCarrierInternet", "cmdScarica")->click();
        },
        ChiudiTutto);
  }

  // The download page and its progress window are gone, and no message came.
  void NessunaFinestraNeMessaggio() {
    EXPECT_TRUE(scaricato_);
    EXPECT_EQ(Finestra("frmCarrierInternet"), nullptr);
    EXPECT_EQ(Finestra(kFinestraScaricamento), nullptr);
    EXPECT_TRUE(fake_.messages.shown().empty())
        << (fake_.messages.shown().empty() ? "" : fake_.messages.shown()[0].text);
    EXPECT_EQ(ReadBytes(home_ / "driver/Abc.drv"), kAbc);
  }

  QApplication& app_ = testing::App();
  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path registry_ = dir_.path() / "registry.txt";
  ScopedEnv registry_env_{"NARVOS_REGISTRY", registry_.string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  TestHttpServer server_{dir_.path() / "site"};
  testing::FakeServices fake_;
  QtDownloads downloads_{fake_.texts,
                         {std::chrono::milliseconds(2000), std::chrono::seconds(5), 1}};
  Services services_ = fake_.services();
  QtViewFactory views_{fake_.texts};
  bool scaricato_ = false;
};

TEST_F(FrmCarrierInternetQt, ADriverIsPickedDownloadedAndRegisteredThroughTheRealWindows) {
  Program program(services_, views_, home_);
  WizardState& state = program.state();
  state.cnPrincipale =
      db::Open("Driver=Microsoft Access Driver (*.mdb);DBQ=" + (home_ / "Narvos2000.mdb").string());
  state.sWorkDir = home_.string();
  state.bScaricaDriver = true;

  ScaricaQuandoElencato();
  ASSERT_TRUE(MostraFrmCarrierInternet(program.navigator().context(), {}));

  NessunaFinestraNeMessaggio();
  auto pabx = state.cnPrincipale->Query("SELECT sMarca, sModello, sNomeDriver FROM Pabx");
  ASSERT_FALSE(pabx->Eof());
  EXPECT_EQ(pabx->Get(0).AsText(), "D'Alba");
  EXPECT_EQ(pabx->Get(1).AsText(), "X1");
  EXPECT_EQ(pabx->Get(2).AsText(), "Abc.drv");
}

TEST_F(FrmCarrierInternetQt, ADriverDownloadedFromTheDriverPageIsSelectedThere) {
  WriteBytes(home_ / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  WriteBytes(home_ / "Prefissi.mdb", "prefissi");
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())
      ->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES ('Beta', 'Y', 'b.drv')");
  Program program(services_, views_, home_);
  ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
  FrmDriver& pagina = program.navigator().Form<FrmDriver>();
  pagina.ImpostaRilevamento(
      [](std::string_view, FinestraRicerca&, BarraProgresso*) { return std::string(); });
  program.navigator().ShowNext(program.navigator().Form<FrmInizio>(), pagina);
  QtView& driver = static_cast<QtView&>(pagina.view());
  ASSERT_EQ(driver.Text("lstMarca"), "Beta");

  // Avanzate; on the not-in-list dialog the internet option and OK; on the
  // download page, once listed, the archive and Scarica.
  Quando([] { return Controllo<QRadioButton>("frmNonElenco", "optInternet") != nullptr; },
         [this] {
           ScaricaQuandoElencato();
           Controllo<QRadioButton>("frmNonElenco", "optInternet")->click();
           Controllo<QPushButton>("frmNonElenco", "cmdOk")->click();
         },
         ChiudiTutto);
  static_cast<QAbstractButton*>(driver.Widget("cmdAvanzate"))->click();

  NessunaFinestraNeMessaggio();
  EXPECT_EQ(Finestra("frmNonElenco"), nullptr);
  EXPECT_TRUE(driver.IsVisible());
  EXPECT_EQ(program.navigator().active(), &pagina);
  EXPECT_EQ(driver.Items("lstMarca"), (std::vector<std::string>{"Beta", "D'Alba"}));
  EXPECT_EQ(driver.Text("lstMarca"), "D'Alba");
  EXPECT_EQ(driver.Text("lstModello"), "X1");
}

}  // namespace
}  // namespace narvos::wizard

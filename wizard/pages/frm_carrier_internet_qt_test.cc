// The download page in its real windows, with the program's download
// component and its progress window, against a local download site: opened
// alone, and from the driver page through the not-in-list dialog.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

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
            std::function<void()> give_up) {
  auto tentativi = std::make_shared<int>(0);
  auto prova = std::make_shared<std::function<void()>>();
  *prova = [=] {
    if (ready()) {
      action();
    } else if (++*tentativi < 500) {
      QTimer::singleShot(20, *prova);
    } else {
      ADD_FAILURE() << "the windows never got ready";
      give_up();
    }
  };
  QTimer::singleShot(20, *prova);
}

template <class W>
W* Controllo(const char* finestra, const char* nome) {
  QWidget* f = Finestra(finestra);
  return f != nullptr ? f->findChild<W*>(nome) : nullptr;
}

// The download page has listed its folder.
bool ListaPronta() {
  auto* lista = Controllo<QListWidget>("frmCarrierInternet", "lstListaCarrier");
  auto* scarica = Controllo<QPushButton>("frmCarrierInternet", "cmdScarica");
  return lista != nullptr && lista->count() > 0 && scarica != nullptr && scarica->isEnabled();
}

// Picks the download page's first file and presses Scarica.
void ScaricaIlPrimo() {
  Controllo<QListWidget>("frmCarrierInternet", "lstListaCarrier")->setCurrentRow(0);
  Controllo<QPushButton>("frmCarrierInternet", "cmdScarica")->click();
}

// Asks the dialogs that may be up to close, innermost first.
void ChiudiTutto() {
  for (const char* f : {"frmCarrierInternet", "frmNonElenco"}) {
    if (QWidget* w = Finestra(f)) w->close();
  }
}

TEST(FrmCarrierInternetQt, ADriverIsPickedDownloadedAndRegisteredThroughTheRealWindows) {
  testing::App();
  TempDir dir;
  const fs::path home = dir.path() / "prog";
  fs::create_directories(home);
  fs::create_directories(dir.path() / "site/Download/Narvos/Driver");
  WriteZip(dir.path() / "site/Download/Narvos/Driver/Abc.zip",
           {{"Abc.drv", "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n"}});
  TestHttpServer server(dir.path() / "site");
  const fs::path registry = dir.path() / "registry.txt";
  ScopedEnv registry_env("NARVOS_REGISTRY", registry.string());
  ASSERT_EQ(reg::KeyStore(registry).SetString(kChiaveOEM, "UrlCarrier", server.Address()),
            reg::Status::kOk);
  schema::CreateProductDatabase(home / "Narvos2000.mdb");

  testing::FakeServices fake;
  QtDownloads downloads(fake.texts, {std::chrono::milliseconds(2000), std::chrono::seconds(5), 1});
  Services services = fake.services();
  services.downloads = &downloads;
  QtViewFactory views(fake.texts);
  Program program(services, views, home);
  WizardState& state = program.state();
  state.cnPrincipale =
      db::Open("Driver=Microsoft Access Driver (*.mdb);DBQ=" + (home / "Narvos2000.mdb").string());
  state.sWorkDir = home.string();
  state.bScaricaDriver = true;

  // Once the listing has filled the list, the administrator picks the
  // archive and presses Scarica.
  bool scelto = false;
  Quando(
      ListaPronta,
      [&] {
        scelto = true;
        ScaricaIlPrimo();
      },
      ChiudiTutto);
  ASSERT_TRUE(MostraFrmCarrierInternet(program.navigator().context(), {}));

  EXPECT_TRUE(scelto);
  EXPECT_EQ(Finestra("frmCarrierInternet"), nullptr);
  EXPECT_EQ(Finestra(kFinestraScaricamento), nullptr);
  EXPECT_TRUE(fake.messages.shown().empty());
  EXPECT_EQ(ReadBytes(home / "driver/Abc.drv"), "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n");
  auto pabx = state.cnPrincipale->Query("SELECT sMarca, sModello, sNomeDriver FROM Pabx");
  ASSERT_FALSE(pabx->Eof());
  EXPECT_EQ(pabx->Get(0).AsText(), "D'Alba");
  EXPECT_EQ(pabx->Get(1).AsText(), "X1");
  EXPECT_EQ(pabx->Get(2).AsText(), "Abc.drv");
}

TEST(FrmCarrierInternetQt, ADriverDownloadedFromTheDriverPageIsSelectedThere) {
  testing::App();
  TempDir dir;
  const fs::path home = dir.path() / "prog";
  fs::create_directories(home);
  WriteBytes(home / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  schema::CreateProductDatabase(home / "Narvos2000.mdb")
      ->Execute("INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES ('Beta', 'Y', 'b.drv')");
  WriteBytes(home / "Prefissi.mdb", "prefissi");
  fs::create_directories(dir.path() / "site/Download/Narvos/Driver");
  WriteZip(dir.path() / "site/Download/Narvos/Driver/Abc.zip",
           {{"Abc.drv", "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n"}});
  TestHttpServer server(dir.path() / "site");
  const fs::path registry = dir.path() / "registry.txt";
  ScopedEnv registry_env("NARVOS_REGISTRY", registry.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ASSERT_EQ(reg::KeyStore(registry).SetString(kChiaveOEM, "UrlCarrier", server.Address()),
            reg::Status::kOk);

  testing::FakeServices fake;
  QtDownloads downloads(fake.texts, {std::chrono::milliseconds(2000), std::chrono::seconds(5), 1});
  Services services = fake.services();
  services.downloads = &downloads;
  QtViewFactory views(fake.texts);
  Program program(services, views, home);
  ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
  FrmDriver& pagina = program.navigator().Form<FrmDriver>();
  pagina.ImpostaRilevamento(
      [](std::string_view, FinestraRicerca&, BarraProgresso*) { return std::string(); });
  program.navigator().ShowNext(program.navigator().Form<FrmInizio>(), pagina);
  QtView& driver = static_cast<QtView&>(pagina.view());
  ASSERT_EQ(driver.Text("lstMarca"), "Beta");

  // Avanzate; on the not-in-list dialog the internet option and OK; on the
  // download page, once listed, the archive and Scarica.
  bool scaricato = false;
  Quando([] { return Controllo<QRadioButton>("frmNonElenco", "optInternet") != nullptr; },
         [&] {
           Quando(
               ListaPronta,
               [&] {
                 scaricato = true;
                 ScaricaIlPrimo();
               },
               ChiudiTutto);
           Controllo<QRadioButton>("frmNonElenco", "optInternet")->click();
           Controllo<QPushButton>("frmNonElenco", "cmdOk")->click();
         },
         ChiudiTutto);
  static_cast<QAbstractButton*>(driver.Widget("cmdAvanzate"))->click();

  EXPECT_TRUE(scaricato);
  EXPECT_EQ(Finestra("frmCarrierInternet"), nullptr);
  EXPECT_EQ(Finestra("frmNonElenco"), nullptr);
  EXPECT_EQ(Finestra(kFinestraScaricamento), nullptr);
  EXPECT_TRUE(fake.messages.shown().empty())
      << (fake.messages.shown().empty() ? "" : fake.messages.shown()[0].text);
  EXPECT_TRUE(driver.IsVisible());
  EXPECT_EQ(program.navigator().active(), &pagina);
  EXPECT_EQ(driver.Items("lstMarca"), (std::vector<std::string>{"Beta", "D'Alba"}));
  EXPECT_EQ(driver.Text("lstMarca"), "D'Alba");
  EXPECT_EQ(driver.Text("lstModello"), "X1");
  EXPECT_EQ(ReadBytes(home / "driver/Abc.drv"), "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n");
}

}  // namespace
}  // namespace narvos::wizard

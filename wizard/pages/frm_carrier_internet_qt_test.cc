// The download page in its real window, with the program's download
// component and its progress window, against a local download site.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "platform/download/test_http_server.h"
#include "platform/download/test_zip.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/registry_lib.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_carrier_internet.h"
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

QWidget* Finestra(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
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
  int tentativi = 0;
  std::function<void()> scegli = [&] {
    QWidget* pagina = Finestra("frmCarrierInternet");
    auto* lista = pagina != nullptr ? pagina->findChild<QListWidget*>("lstListaCarrier") : nullptr;
    auto* scarica = pagina != nullptr ? pagina->findChild<QPushButton*>("cmdScarica") : nullptr;
    if (lista == nullptr || lista->count() == 0 || scarica == nullptr || !scarica->isEnabled()) {
      if (++tentativi < 500) {
        QTimer::singleShot(20, scegli);
      } else if (pagina != nullptr) {
        ADD_FAILURE() << "the listing never filled the list";
        pagina->close();
      }
      return;
    }
    scelto = true;
    lista->setCurrentRow(0);
    scarica->click();
  };
  QTimer::singleShot(20, scegli);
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

}  // namespace
}  // namespace narvos::wizard

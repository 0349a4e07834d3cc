// The recorder pages with their real Qt windows (offscreen) on the generated
// installation before the wizard: the local recorder's settings file read
// back, the call buffer chosen, and the recorder installed by Fine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>

#include "platform/launcher.h"
#include "platform/pty_pair.h"
#include "platform/serial.h"
#include "platform/test_support.h"
#include "shared/recorder_ini.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_recorder.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::PtyPair;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

QtView& Window(std::string_view form) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName().toStdString() == form) {
      if (auto* view = dynamic_cast<QtView*>(w)) return *view;
    }
  }
  throw std::logic_error(std::string(form) + " not found");
}

void Press(QtView& window, std::string_view button) {
  ASSERT_TRUE(window.IsVisible()) << window.objectName().toStdString();
  QWidget* w = window.Widget(button);
  ASSERT_TRUE(w->isEnabled()) << button;
  static_cast<QAbstractButton*>(w)->click();
}

QComboBox& Combo(QtView& window, std::string_view list) {
  return *static_cast<QComboBox*>(window.Widget(list));
}

TEST(RecorderPagesQt, TheCallBufferOnCom1IsInstalledByFine) {
  QApplication& app = testing::App();
  (void)app;
  TempDir dir;
  const fixtures::InstallationBeforeWizard installation =
      testing::BuildTestInstallation(dir.path() / "prog");
  const fs::path& home = installation.root;
  for (const char* name : {"VRec2000.ex_", "recordercfg.ex_", "NarvosRec.in_", "modem.dat"}) {
    WriteBytes(home / name, name);
  }
  ScopedEnv registry("NARVOS_REGISTRY", (dir.path() / "registry.txt").string());
  ScopedEnv vminer_log(testing::kVminerLogVariable, (dir.path() / "vminer.log").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv slots("NARVOS_MAILSLOTS", (dir.path() / "slots").string());
  PtyPair com1;
  ASSERT_TRUE(com1.ok());
  const reg::KeyStore store = reg::KeyStore::FromEnvironment();
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(store.SetString(serial::kSerialPortsKey, serial::PortName(i),
                              i == 1 ? com1.slave_path() : (dir.path() / "nessuna").string()),
              reg::Status::kOk);
  }
  const fs::path menu = dir.path() / "menu";
  ASSERT_EQ(store.SetString(launcher::kShellFoldersKey, "Common Programs", menu.string()),
            reg::Status::kOk);

  testing::FakeServices fake;
  QtViewFactory views(fake.texts);
  Program program(fake.services(), views, home);
  ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
  // No site yet: Avanti passes on to the driver page, whose detection finds
  // nothing here without starting the import program.
  program.navigator().Form<FrmDriver>().ImpostaRilevamento(
      [](std::string_view, FinestraRicerca&, BarraProgresso*) { return std::string(); });
  Press(Window("frmInizio"), "cmdAvanti");
  program.state().TipoSessione = kSessioneCompleta;
  Navigator& nav = program.navigator();
  nav.ShowNext(nav.Form<FrmSceltaSessione>(), nav.Form<FrmRecorder>());

  QtView& recorder = Window("frmRecorder");
  EXPECT_EQ(recorder.Caption(), "wizardcfg di Narvo’s - Sede (01)");
  Press(recorder, "cmdAvanti");
  QtView& rec_pc = Window("frmRecPc");
  EXPECT_TRUE(rec_pc.IsVisible());
  EXPECT_EQ(rec_pc.Text("cboSeriale"), "COM1");
  EXPECT_EQ(rec_pc.Text("cboDispositivo"), "Pabx");
  Combo(rec_pc, "cboDispositivo").setCurrentIndex(5);
  Press(rec_pc, "cmdAvanti");

  QtView& parametri = Window("frmParametri");
  EXPECT_EQ(Combo(parametri, "cboVelocita").count(), 8);
  EXPECT_EQ(Combo(parametri, "cboVelocita").currentText().toStdString(), "9600");
  EXPECT_EQ(parametri.Text("cboHandshake"), "Hardware");
  EXPECT_FALSE(parametri.Widget("cboHandshake")->isEnabled());
  Press(parametri, "cmdAvanti");

  QtView& fine = Window("frmEndRecorder");
  Press(fine, "chkFine");
  EXPECT_EQ(fine.Text("cmdAvanti"), "&Fine");
  Press(fine, "cmdAvanti");
  EXPECT_EQ(fake.application.status(), 0);
  EXPECT_TRUE(fake.messages.shown().empty());

  const recini::RecorderIni ini(installation.recorder_ini);
  EXPECT_EQ(ini.Read("Siti", "01", ini::kNoLimit), "01");
  EXPECT_EQ(ini.ReadSite("01", recini::SiteKey::kDispositivo), "HDN40");
  EXPECT_EQ(ini.ReadSite("01", recini::SiteKey::kEliminaNull), "0");
  EXPECT_EQ(ini.ReadSite("01", recini::SiteKey::kHandshake), "HDW");
  EXPECT_EQ(ini.Read("General", "Com", ini::kNoLimit), "COM1");
  EXPECT_TRUE(fs::exists(menu / "Ombrik Narvo's Recorder" / "Configurazione COM1.desktop"));
  testing::KillInstances(home / "Vminer");
}

}  // namespace
}  // namespace narvos::wizard

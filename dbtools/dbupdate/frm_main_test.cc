// The window: its title and label, the refused close, and the run started
// once it is shown, ending the program's event loop.
#include "dbtools/dbupdate/frm_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include "dbtools/dbupdate/dbupdate_test_support.h"

namespace narvos::dbupdate {
namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "dbupdate_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

TEST(FrmMain, RunsOnceShownRefusesToCloseAndEndsTheEventLoop) {
  EnsureApp();
  ::narvos::testing::TempDir dir;
  testing::FixedClock clock;
  FrmMain window;
  UpdateRun run(window, clock, testing::ProgramTexts("0"), dir.path());
  window.Attach(&run);
  run.Form_Load();
  EXPECT_EQ(window.windowTitle().toStdString(), "Narvo's 2002 Update");
  EXPECT_EQ(window.lblMessaggio->text().toStdString(), "Update di Narvo's 2002...");

  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  EXPECT_FALSE(close.isAccepted());

  // An empty folder: nothing to upgrade, the run ends as successful.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(10000);
  window.show();
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(window.ended(), ExitStatus::kCompleted);
  EXPECT_EQ(window.lblMessaggio->text().toStdString(), "Aggiornamento terminato");
  EXPECT_EQ(testing::LogLines(dir / "dbupdateLog.txt"),
            (std::vector<std::string>{"", testing::Dated("INIZIO AGGIORNAMENTO"),
                                      testing::Dated("AGGIORNAMENTO TERMINATO CON SUCCESSO")}));
}

}  // namespace
}  // namespace narvos::dbupdate

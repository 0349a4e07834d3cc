// dbupdate: brings an installation's databases up to the current release in
// one run that needs no input: the option of setup.mdb, the price lists of
// the program folder and, on a workstation that is not a client, the
// product database with its price lists in use. Every step is shown in the
// window and logged in dbupdateLog.txt in the program folder.
//
// Exit status: 0 when the run ended as successful, 1 when it was undone, 6
// (gui::kNoDisplayStatus, as every window program) when there is no display
// (then nothing is run).
#include <QApplication>

#include "dbtools/dbupdate/frm_main.h"
#include "dbtools/dbupdate/update_run.h"
#include "dbupdate_lib_strings.h"
#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
  using namespace narvos::dbupdate;
  if (!narvos::gui::RequireDisplay("dbupdate")) return narvos::gui::kNoDisplayStatus;
  QApplication app(argc, argv);
  narvos::gui::LoadQtTranslations(app);
  const auto& table = narvos::strings::DbupdateLibStringTable();
  FrmMain window;
  SystemClock clock;
  UpdateRun run(
      window, clock, [&table](int n) { return table.LoadResString(n); },
      narvos::paths::ProgramFolder());
  window.Attach(&run);
  run.Form_Load();
  window.show();
  return app.exec();
}

// sqlsetup: creates the product database on the PostgreSQL server, its ODBC
// system data source `NarvosPro` and the main settings entries that name
// them. It lives in a folder of its own beneath the program folder, with its
// language file `sqlsetup.lng` beside it. No command-line options.
//
// Exit status: 0, or 1 when the language file is missing, or 5 when there is
// no display.
#include <QApplication>
#include <filesystem>

#include "dbtools/sqlsetup/app.h"
#include "dbtools/sqlsetup/environment.h"
#include "dbtools/sqlsetup/forms/qt_message_boxes.h"
#include "dbtools/sqlsetup/forms/qt_ui.h"
#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
  using namespace narvos::sqlsetup;
  if (!narvos::gui::RequireDisplay("sqlsetup")) return narvos::gui::kNoDisplayStatus;
  QApplication app(argc, argv);
  narvos::gui::LoadQtTranslations(app);
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) executable = std::filesystem::absolute(argv[0]);
  QtMessageBoxes boxes;
  const Environment env = SystemEnvironment(executable, boxes);
  QtUi ui;
  CsqlsetupApp(env, ui).InitInstance();
  return 0;
}

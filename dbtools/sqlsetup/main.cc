// sqlsetup: creates the product database on the PostgreSQL server, its ODBC
// system data source `NarvosPro` and the main settings entries that name
// them. It lives in a folder of its own beneath the program folder, with its
// language file `sqlsetup.lng` beside it. No command-line options.
//
// Exit status: 0, or 1 when the language file is missing.
#include <QApplication>
#include <filesystem>

#include "dbtools/sqlsetup/app.h"
#include "dbtools/sqlsetup/environment.h"
#include "dbtools/sqlsetup/forms/qt_message_boxes.h"
#include "dbtools/sqlsetup/forms/qt_ui.h"

int main(int argc, char** argv) {
  using namespace narvos::sqlsetup;
  QApplication app(argc, argv);
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) executable = std::filesystem::absolute(argv[0]);
  QtMessageBoxes boxes;
  const Environment env = SystemEnvironment(executable, boxes);
  QtUi ui;
  CsqlsetupApp(env, ui).InitInstance();
  return 0;
}

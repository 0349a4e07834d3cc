// wizardcfg: the set-up wizard. Configures a recording site of the
// installation in the program folder (NARVOS_HOME, else the executable's
// folder): its PBX driver, its carriers and tariffs.
//
// Command line: a first argument beginning with "1" marks a start for the
// recorder pages; nothing else on the command line means anything.
//
// Exit status: 0 when a page or the cancel dialog ends the wizard, 1 after a
// start-up refusal (settings, database, sites, prefix database), 5 without a
// display.
#include <QApplication>
#include <string>
#include <vector>

#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/string_table.h"
#include "wizard/frame/qt_view.h"
#include "wizard/services/qt_downloads.h"
#include "wizard/services/qt_services.h"
#include "wizard/startup/program.h"
#include "wizard_lib_strings.h"

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
  using namespace narvos::wizard;
  if (!narvos::gui::RequireDisplay("wizardcfg")) return narvos::gui::kNoDisplayStatus;
  QApplication app(argc, argv);
  narvos::gui::LoadQtTranslations(app);
  // The wizard ends only by its own pages' choice; a hidden last window is
  // no end.
  app.setQuitOnLastWindowClosed(false);
  narvos::strings::SetDefaultTable(&narvos::strings::WizardLibStringTable());
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  Texts texts;
  QtMessageBoxes messages;
  SystemProcesses processes;
  SystemClock clock;
  QtApplication application;
  QtFileDialogs files;
  QtDownloads downloads(texts);
  const Services services{messages, processes, clock, texts, application, files, &downloads};
  QtViewFactory views(texts);

  int status = 0;
  {
    Program program(services, views, narvos::paths::ProgramFolder());
    program.Start(arguments);
    status = application.Ended() ? application.status() : app.exec();
    if (application.Ended()) status = application.status();
  }
  return status;
}

// recordercfg: edits the recorder's settings file `Narvosrec.ini` of one
// recorder folder (its sites, their devices, links, schedules and files) and
// queries the hardware call buffer over the site's serial line or modem.
//
// Command line: the recorder folder to edit; without one, the working
// directory. `Narvosrec.ini` and `modem.dat` are found there without regard
// to the case of their names.
//
// Exit status: 0 when the window was closed; 1 when the settings file has no
// `Com` in `General` (the program ends after its message); 2 for a folder
// that does not exist; 5 without a display.
#include <QApplication>
#include <QThread>
#include <filesystem>
#include <iostream>

#include "platform/causes.h"
#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/tick_clock.h"
#include "recorder/forms/frm_siti.h"
#include "recorder/forms/programma.h"
#include "recorder/forms/qt_services.h"

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
  namespace fs = std::filesystem;
  using namespace narvos::recorder;
  if (!narvos::gui::RequireDisplay("recordercfg")) return narvos::gui::kNoDisplayStatus;
  QApplication app(argc, argv);
  narvos::gui::LoadQtTranslations(app);

  std::error_code ec;
  fs::path cartella = argc > 1 ? fs::path(argv[1]) : fs::current_path(ec);
  cartella = fs::absolute(cartella, ec);
  if (!fs::is_directory(cartella, ec)) {
    std::cerr << "recordercfg: "
              << (ec ? narvos::DescribeError(ec, cartella.string())
                     : cartella.string() + ": non è una cartella")
              << "\n";
    return 2;
  }

  QtMessageBoxes messages;
  QtFileDialogs files;
  narvos::serial::TermiosSerialPort port;
  narvos::SystemTickClock ticks;
  Programma programma(ServiziProgramma{
      messages,
      files,
      [] { return narvos::Now(); },
      cartella,
      EseguiModale,
      port,
      ticks,
      [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); },
      [] { QCoreApplication::processEvents(); },
  });
  if (!programma.Avvia()) return 1;
  return app.exec();
}

// recordercfg put together: the state of every window, kept for the whole
// run, the logic over it, and the windows, created once and shown and hidden
// as the program goes. The program and the tests build it the same way,
// with their own services.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/serial.h"
#include "platform/tick_clock.h"
#include "recorder/dialogs/dettaglio.h"
#include "recorder/dialogs/modem.h"
#include "recorder/dialogs/opzioni.h"
#include "recorder/dialogs/siti.h"
#include "recorder/forms/controlli.h"
#include "recorder/services.h"
#include "shared/recorder_ini.h"

namespace narvos::recorder {

class FrmDettaglio;
class FrmFileAvanzate;
class FrmModem;
class FrmSiti;
class FrmTrasfAvanzate;

struct ServiziProgramma {
  MessageBoxes& messages;
  FileDialogs& files;
  // The present date and time.
  std::function<Date()> now;
  // The recorder folder the program edits.
  std::filesystem::path cartella;
  Modale modale;
  // The call buffer's port, the tick clock of its waits, the pause between
  // clock digits and the yield of every wait.
  serial::SerialPort& port;
  TickClock& ticks;
  std::function<void(int)> pausa;
  std::function<void()> cedi;
};

class Programma {
 public:
  explicit Programma(ServiziProgramma servizi);
  ~Programma();
  Programma(const Programma&) = delete;
  Programma& operator=(const Programma&) = delete;

  // Main: loads the site dialog and the main window, which reads the site
  // list and `Com`. False when `Com` is missing: the message has been shown
  // and the program ends without showing a window. Otherwise the main window
  // is shown.
  bool Avvia();

  FrmSiti& siti() { return *frm_siti_; }
  FrmDettaglio& dettaglio() { return *frm_dettaglio_; }
  FrmModem& modem() { return *frm_modem_; }
  FrmTrasfAvanzate& trasf() { return *frm_trasf_; }
  FrmFileAvanzate& file() { return *frm_file_; }
  const recini::RecorderIni& ini() const { return ini_; }
  StatoSiti& stato_siti() { return stato_siti_; }
  StatoDettaglio& stato_dettaglio() { return stato_dettaglio_; }
  // bMantieniP, program-wide.
  bool mantieni_p() const { return stato_dettaglio_.mantieni_p; }

 private:
  void ChiudiFinestre();

  ServiziProgramma servizi_;
  Services services_;
  recini::RecorderIni ini_;
  StatoSiti stato_siti_;
  StatoDettaglio stato_dettaglio_;
  StatoTrasfAvanzate stato_trasf_;
  StatoFileAvanzate stato_file_;
  StatoModem stato_modem_;
  TrasfAvanzate trasf_logic_;
  FileAvanzate file_logic_;
  Modem modem_logic_;
  Dettaglio dettaglio_logic_;
  Siti siti_logic_;
  std::unique_ptr<FrmTrasfAvanzate> frm_trasf_;
  std::unique_ptr<FrmFileAvanzate> frm_file_;
  std::unique_ptr<FrmModem> frm_modem_;
  std::unique_ptr<FrmDettaglio> frm_dettaglio_;
  std::unique_ptr<FrmSiti> frm_siti_;
};

}  // namespace narvos::recorder

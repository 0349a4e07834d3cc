// Driver detection: the wizard finds the PBX driver that reads a site's
// recorded calls by letting the suite's import program read the site's data
// file once with every driver file of the work folder's `driver` folder; the
// import program reports three numbers for each driver and the best wins
// (miner_protocol.h gives the messages).
//
// The work folder is `WorkDir` of section `Configurazione` of the program
// folder's `Narvos2000.ini`; the candidates are the `*.drv` files of its
// `driver` folder, matched without regard to case, in the order of the
// sorted listing. The OEM key's `DefaultDrv` (a driver named without its
// extension, read into 150 characters) is tried first when it is set, and
// the listing then runs from its start.
//
// Waits keep their counts and periods and pass through the given Clock:
// 120 attempts 500 ms apart to open the data file and the import program's
// mailslot, and up to 100 checks 100 ms apart for each report.
//
// Only three failures are written to `Wizard.log` (util/wizard_log.h): the
// wizard's mailslot cannot be created (another wizard holds it), and a
// command cannot be written (the driver's, or "fine"); each logs the errno
// after "LastError = ". Every other failure ends silently with no driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/mailslot.h"
#include "wizard/detection/search_window.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

class RilevamentoDriver {
 public:
  // Opens the data file for reading (others may go on reading and writing
  // it), takes its size into `size` and closes it again.
  using ApriFileDati =
      std::function<std::error_code(const std::filesystem::path& file, std::uintmax_t* size)>;

  // `program_folder` holds `Narvos2000.ini`, the import program and
  // `Wizard.log`. The import program is started through
  // `services.processes`; every wait goes through `services.clock`.
  RilevamentoDriver(std::filesystem::path program_folder, Services services,
                    mailslot::Mailslots& mailslots);

  // Replaces the way the data file is opened (for tests).
  void ImpostaApertura(ApriFileDati apri) { apri_ = std::move(apri); }

  // Sets `driver` to the full path of the chosen driver file, or to the
  // empty text when none was chosen. `file_dati` is the site's data file,
  // found without regard to case. `barra` may be null. Returns once the
  // import program has been told "fine" (it is not waited for), or at once
  // when the settings name no work folder: then nothing is started and
  // nothing logged.
  void TrovaDriver(std::string_view file_dati, std::string& driver, FinestraRicerca& finestra,
                   BarraProgresso* barra);

 private:
  void Rileva(std::string_view file_dati, std::string& driver, FinestraRicerca& finestra,
              BarraProgresso* barra);
  // Tries the candidates from the first on and returns the chosen driver's
  // path (empty for none); the first is already on the command line.
  std::string ProvaCandidati(const std::filesystem::path& cartella,
                             const std::vector<std::string>& candidati,
                             mailslot::MailslotReader& slot_wizard,
                             mailslot::MailslotWriter& slot_miner, FinestraRicerca& finestra,
                             BarraProgresso* barra);
  bool FileDatiLeggibile(const std::filesystem::path& file);
  std::error_code AttendiRapporto(mailslot::MailslotReader& slot, std::string* rapporto);
  void Log(std::string_view testo, const std::error_code& errore);

  std::filesystem::path program_folder_;
  Services services_;
  mailslot::Mailslots& mailslots_;
  ApriFileDati apri_;
};

}  // namespace narvos::wizard

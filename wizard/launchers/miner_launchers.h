// Launchers of the suite's import program (`Vminer` in the program folder),
// written as desktop entries (platform/launcher.h):
//
// - "Verifica Driver", in the applications menu under
//   "Ombrik Narvo's 2002" / "Strumenti avanzati" (strings 61 and 60): runs
//   the import program on the site's call data file with the site's PBX
//   driver. The end of a driver-only session and the final page create it.
// - "Narvo's Miner" (string 25027), in the log-on folder: starts the import
//   program at every log-on. The final page asks for it with kind 2, the
//   recorder set-up with kind 3, which creates nothing.
//
// Both start the import program found in the program folder (its real path)
// in the program folder, every path in them absolute and canonical (one
// given relative, as a relative NARVOS_HOME gives the program folder, taken
// from the wizard's working folder), since a launcher runs from elsewhere.
// The folders are the key store's `Common Programs` and `Common Startup`,
// else the user's XDG folders; with neither, nothing is created and nothing
// is said. A launcher that cannot be written, and a site that cannot be
// read, go to `Wizard.log`; the callers are told nothing else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "platform/registry.h"
#include "wizard/frame/context.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

inline constexpr std::string_view kGruppoProgramma = "Ombrik Narvo's 2002";
inline constexpr int kStringaVerificaDriver = 60;     // "Verifica Driver"
inline constexpr int kStringaStrumentiAvanzati = 61;  // "Strumenti avanzati"
inline constexpr int kStringaAvvioMiner = 25027;      // "Narvo's Miner"

// The kinds of start-up launcher that CreaCollegamentoAvvioMiner creates.
inline constexpr int kAvvioMinerFinale = 2;    // the final page
inline constexpr int kAvvioMinerRecorder = 3;  // the recorder set-up: none

// What "Verifica Driver" runs on: the site's data file and its driver.
struct SitoMiner {
  std::string sFileDati;  // `sFileDati` of the first site; empty without one
  // The work folder, "/driver/" and the driver file that `Pabx` gives for the
  // site's brand and model; only the folder part when no row matches.
  std::string sPercorsoDriver;

  bool operator==(const SitoMiner&) const = default;
};

// Reads the first site of `Siti` and its driver through `Pabx`, joined on
// equal brand and model. A missing row leaves its part empty; database
// errors reach the caller (db::DbError).
SitoMiner LeggiSitoMiner(db::Connection& cn, std::string_view sWorkDir);

// The import program's arguments for "Verifica Driver": "/I3",
// "/F" + data file, "/D" + driver path, both paths absolute and canonical.
std::vector<std::string> ArgomentiVerificaDriver(const SitoMiner& sito);

// A launcher to be written by a caller of its own (the final save, through
// its transaction over files).
struct Collegamento {
  std::string nome;            // its name, as the log names it
  std::filesystem::path file;  // the file to write (through a link there, the one it leads to)
  std::string testo;           // the desktop entry
};

class CollegamentiMiner {
 public:
  // The key store is read at every creation.
  CollegamentiMiner(const Texts& texts, std::filesystem::path program_folder,
                    reg::KeyStore store = reg::KeyStore::FromEnvironment());
  // The same for a page or dialog of the wizard.
  explicit CollegamentiMiner(const Context& context);

  // Creates or replaces "Verifica Driver" for the site of `cn` (none: empty
  // parts). Gives the launcher's file; nullopt when no applications folder
  // is usable, the site cannot be read or the file cannot be written. In the
  // last two cases `errore` (when given) receives the line written to
  // Wizard.log; it is left alone otherwise.
  std::optional<std::filesystem::path> CreaCollegamentiMiner(db::Connection* cn,
                                                             std::string_view sWorkDir,
                                                             std::string* errore = nullptr) const;
  // Creates or replaces "Narvo's Miner" for kinds 1 and 2; other kinds
  // create nothing (nullopt), as does a missing log-on folder. A file that
  // cannot be written gives nullopt and its reason in `errore` as above.
  std::optional<std::filesystem::path> CreaCollegamentoAvvioMiner(
      int tipo, std::string* errore = nullptr) const;
  // The same two launchers, not written: their files and texts, for a
  // caller that writes them (nullopt when none would be written; a site
  // that cannot be read goes to Wizard.log and `errore` as above).
  std::optional<Collegamento> CollegamentoVerificaDriver(db::Connection* cn,
                                                         std::string_view sWorkDir,
                                                         std::string* errore = nullptr) const;
  std::optional<Collegamento> CollegamentoAvvioMiner(int tipo, std::string* errore = nullptr) const;

 private:
  std::optional<Collegamento> Prepara(bool programmi, const std::vector<std::string>& gruppo,
                                      const std::string& nome, std::vector<std::string> argomenti,
                                      std::string* errore) const;
  std::optional<std::filesystem::path> Crea(const std::optional<Collegamento>& c,
                                            std::string* errore) const;
  std::string RigaNonCreato(const std::string& nome, const std::error_code& ec) const;

  const Texts& texts_;
  std::filesystem::path program_folder_;
  reg::KeyStore store_;
};

// The wizard's calls: the shared state's connection and work folder.
std::optional<std::filesystem::path> CreaCollegamentiMiner(const Context& context,
                                                           std::string* errore = nullptr);
std::optional<std::filesystem::path> CreaCollegamentoAvvioMiner(const Context& context, int tipo,
                                                                std::string* errore = nullptr);

}  // namespace narvos::wizard

/*
 * Installs the local recorder under the program folder. SalvaRecorder makes sure the recorder
 * folder exists, places each delivered copy through CopiaSeMancante, writes the settings file, and
 * then creates the two launchers through CreaCollegamentiRecorder, strictly in that order. Any
 * failure before the launchers goes through Fallita, which logs the cause, restores the pointer
 * and shows message 20001, and SalvaRecorder then returns false. Launcher failures reach only the
 * log. The pointer becomes the hourglass on entry and is back to default on every return path.
 */
#include "wizard/recorder/installation.h"

#include <vector>

#include "platform/causes.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "shared/form_rules.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kImpossibileCreareFile = 20001;

constexpr mode_t kProgramma = 0755;

constexpr std::string_view kRecorder = "VRec2000";
constexpr std::string_view kConfigurazione = "recordercfg";
constexpr std::string_view kModemDat = "modem.dat";

struct FileDaCopiare {
  std::string_view sorgente;  // in the program folder
  std::string nome;           // in the recorder folder
  mode_t mode;
};

// Shows 20001 with the pointer back to its default; the cause goes to the log.
void Fallita(Context& w, std::string_view causa) {
  // The log comes first and the pointer is reset before the message is shown, so the message box
  // never appears with the hourglass.
  ScriviLog(w.program_folder, causa);
  w.services.application.SetPointer(PointerShape::kDefault);
  w.services.Notify(w.services.texts.Load(kImpossibileCreareFile), MessageIcon::kCritical,
                    kTitoloAttenzione);
}

// Copies `sorgente` to `destinazione` whole or not at all, with `mode`.
std::error_code Copia(const fs::path& sorgente, const fs::path& destinazione, mode_t mode) {
  // When the read fails the destination is left untouched; otherwise the write's result is
  // returned, empty on success.
  std::string contenuto;
  std::error_code ec;
  if (!paths::ReadFile(sorgente, &contenuto, &ec)) return ec;
  return paths::AtomicWriteFile(destinazione, contenuto, mode);
}

}  // namespace

bool CopiaSeMancante(const fs::path& sorgente, std::string cartella, std::string_view nome,
                     mode_t mode) {
  const std::string destinazione = PercorsoCompleto(nome, cartella);
  // An existing target, matched without regard to case, is kept unchanged even when it differs
  // from the source, and the source is not read.
  if (EsisteFile(destinazione)) return true;
  const std::error_code ec = Copia(sorgente, destinazione, mode);
  // The error is dropped only for modem.dat, so a missing modem list yields true and no file.
  return !ec || nome == kModemDat;
}

std::error_code CreaCollegamentiRecorder(const fs::path& cartella, std::string_view porta,
                                         const FixedWords& parole, const reg::KeyStore& store) {
  // Each name is the fixed word plus a space and the port, e.g. porta "COM3" gives sNomeRecorder +
  // " COM3"; the program is resolved in cartella without regard to case.
  const std::pair<std::string, std::string_view> collegamenti[] = {
      {parole.sNomeRecorder + " " + std::string(porta), kRecorder},
      {parole.sNomeConfigurazione + " " + std::string(porta), kConfigurazione},
  };
  for (const auto& [nome, programma] : collegamenti) {
    const launcher::DesktopEntry voce{.name = nome,
                                      .command = {paths::ResolveNoCase(cartella, programma)},
                                      .working_folder = cartella};
    std::error_code ec;
    launcher::CreateLauncher(launcher::LauncherFolder::kPrograms, {std::string(kGruppoRecorder)},
                             nome, voce, store, &ec);
    // The first failing launcher ends the loop, so the configuration launcher is never attempted
    // when the recorder's fails.
    if (ec) return ec;
  }
  return {};
}

bool SalvaRecorder(Context& w, const ImpostazioniRecorder& valori) {
  const FixedWords& parole = w.state.parole;
  w.services.application.SetPointer(PointerShape::kHourglass);

  const fs::path cartella = paths::ResolveNoCase(w.program_folder, parole.sDirRecorder);
  std::error_code ec;
  // A plain file sitting where the folder should be makes create_directory fail, and the run stops
  // before anything is copied.
  if (!fs::is_directory(cartella, ec)) {
    fs::create_directory(cartella, ec);
    if (ec) {
      Fallita(w, DescribeError(ec, cartella.string()));
      return false;
    }
  }

  const FileDaCopiare copie[] = {
      {"VRec2000.ex_", std::string(kRecorder), kProgramma},
      {"recordercfg.ex_", std::string(kConfigurazione), kProgramma},
      {"NarvosRec.in_", parole.sIniRecorder, paths::kKeepMode},
      {kModemDat, std::string(kModemDat), paths::kKeepMode},
  };
  // Every copy is attempted even after one fails, so all missing sources are named in one log
  // line, e.g. "...: VRec2000.ex_".
  std::vector<std::string> mancate;
  for (const FileDaCopiare& c : copie) {
    if (!CopiaSeMancante(paths::ResolveNoCase(w.program_folder, c.sorgente), cartella.string(),
                         c.nome, c.mode)) {
      mancate.push_back(std::string(c.sorgente));
    }
  }
  if (!mancate.empty()) {
    std::string causa = "Narvo's Recorder: copia non riuscita in " + cartella.string() + ":";
    for (const std::string& m : mancate) causa += " " + m;
    Fallita(w, causa);
    return false;
  }

  const fs::path file = cartella / parole.sIniRecorder;
  // Reached only when all counted copies are in place; the site code comes from the state and the
  // date from the clock.
  if (!ScriviIniRecorder(w.state.sCodiceSito, file, valori, parole, cartella,
                         w.services.clock.Today(), &ec)) {
    Fallita(w, DescribeError(ec, file.string()));
    return false;
  }

  // A launcher failure is logged, never shown, and leaves the result true.
  if (const std::error_code e = CreaCollegamentiRecorder(cartella, valori.porta, parole,
                                                         reg::KeyStore::FromEnvironment())) {
    ScriviLog(w.program_folder, "Narvo's Recorder: " + DescribeError(e));
  }
  w.services.application.SetPointer(PointerShape::kDefault);
  return true;
}

}  // namespace narvos::wizard

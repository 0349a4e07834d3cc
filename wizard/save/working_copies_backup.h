// Moving the previous configuration's working copies out of the work
// folder's `Carrier` into `backcarr` before the final save imports the chosen
// price lists, as steps of the save's transaction over files
// (file_transaction.h), so that an undo or a recovery puts them back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "wizard/save/file_transaction.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

// The work folder's `backcarr`, where the final save keeps the files it
// replaces: resolved without regard to case and made when missing, a step of
// `transazione`. `pronta` (when given) tells whether it is a folder
// afterwards, `errore` (when given) why it could not be made.
std::filesystem::path CartellaBackcarr(const std::filesystem::path& work_dir,
                                       TransazioneFile& transazione, bool* pronta = nullptr,
                                       std::error_code* errore = nullptr);

// What became of one file that SalvaInBackcarr went through.
struct FileSalvato {
  std::string nome;        // its name in the folder, as on disk
  bool copiato = false;    // its copy is in backcarr
  bool rimosso = false;    // and it was taken from the folder
  std::error_code errore;  // why its copy failed, when it did
};

// Goes once through the ordinary files of `cartella` matching "*.mdb"
// (letter case ignored, sorted by name) that `scelto` accepts (all when not
// given): each goes into `backcarr` under its own name, replacing a file of
// that name there (kept aside until the save is confirmed or undone), the
// name in `backcarr` found at its turn without regard to case; it is taken
// from `cartella` when `rimuovi` (when given) agrees, else copied. A file
// that goes is renamed into `backcarr` where the file system allows it,
// which needs no room on a full disk, else copied (with its mode, no
// set-id or sticky bits, its owner where this user may set it, and its
// modification time) and taken away. A file whose copy fails stays.
std::vector<FileSalvato> SalvaInBackcarr(
    const std::filesystem::path& cartella, const std::filesystem::path& backcarr,
    TransazioneFile& transazione,
    const std::function<bool(const std::filesystem::path&)>& scelto = {},
    const std::function<bool(const std::string&)>& rimuovi = {});

struct EsitoSpostamento {
  std::filesystem::path carrier, backcarr;  // the two folders, as found on disk
  std::vector<std::string> spostati;  // moved into backcarr, in the order of the listing
  std::vector<std::string> rimasti;   // left in Carrier: their backup copy failed
  // Those of `rimasti` that have no copy in backcarr, with why, in the same
  // order: the save must not write over them.
  struct NonSalvato {
    std::string nome;
    std::string causa;
  };
  std::vector<NonSalvato> non_salvati;
};

// Two working copies of `Carrier` whose names differ only by letter case
// and would take one name in `backcarr` (a name there is matched exactly
// first, then without regard to case): their names, as on disk; nullopt
// when there are none.
std::optional<std::pair<std::string, std::string>> CopieConUnSoloNome(
    const std::filesystem::path& work_dir);

// Makes `backcarr` beneath the work folder when it is missing (when that
// fails: the default pointer, message 20002, critical icon, title 51, pending
// window events run, and the move goes on), then
// goes once through the files of `Carrier` matching "*.mdb" (letter case
// ignored, sorted by name): each goes whole into `backcarr` under the name
// it takes there, chosen for all before the first moves, replacing a file of
// that name, and leaves `Carrier` once its copy is there. A file whose copy
// fails, or that would take a name in `backcarr` another working copy took,
// stays in `Carrier`, named in `non_salvati` with the cause, and the save is
// undone before an import would write over it. Every step goes through
// `transazione`.
EsitoSpostamento SpostaCopieDiLavoro(const std::filesystem::path& work_dir,
                                     const Services& services, TransazioneFile& transazione);

}  // namespace narvos::wizard

// Moving the previous configuration's working copies out of the work
// folder's `Carrier` into `backcarr` before the final save imports the chosen
// price lists.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wizard/services/services.h"

namespace narvos::wizard {

// The work folder's `backcarr`, where the final save keeps the files it
// replaces: resolved without regard to case and created when missing.
// `pronta` (when given) tells whether it is a folder afterwards.
std::filesystem::path CartellaBackcarr(const std::filesystem::path& work_dir,
                                       bool* pronta = nullptr);

// What became of one file that SalvaInBackcarr went through.
struct FileSalvato {
  std::string nome;      // its name in the folder, as on disk
  bool copiato = false;  // its copy is in backcarr
  bool rimosso = false;  // and it was deleted from the folder
};

// Goes once through the ordinary files of `cartella` matching "*.mdb"
// (letter case ignored, sorted by name) that `scelto` accepts (all when not
// given): each is copied whole into `backcarr` under its own name, replacing
// a file of that name, and deleted from `cartella` only once its copy is
// there and `rimuovi` (when given) agrees. A file that goes is renamed into
// `backcarr` where the file system allows it, which needs no room on a full
// disk, else copied and deleted. A file whose copy fails stays.
std::vector<FileSalvato> SalvaInBackcarr(
    const std::filesystem::path& cartella, const std::filesystem::path& backcarr,
    const std::function<bool(const std::filesystem::path&)>& scelto = {},
    const std::function<bool(const std::string&)>& rimuovi = {});

struct EsitoSpostamento {
  std::filesystem::path carrier, backcarr;  // the two folders, as found on disk
  std::vector<std::string> spostati;  // moved into backcarr, in the order of the listing
  std::vector<std::string> rimasti;   // left in Carrier: their backup copy failed
};

// Creates `backcarr` beneath the work folder when it is missing (when that
// fails: the default pointer, message 20002, critical icon, title 51, pending
// window events run, and the move goes on), then
// goes once through the files of `Carrier` matching "*.mdb" (letter case
// ignored, sorted by name): each is copied whole into `backcarr` under its
// own name, replacing a file of that name, and deleted from `Carrier` only
// once its copy is there. A file whose copy fails stays in `Carrier` (the
// import of the same price list then replaces it).
EsitoSpostamento SpostaCopieDiLavoro(const std::filesystem::path& work_dir,
                                     const Services& services);

// Undoes a move of SpostaCopieDiLavoro after a save that failed: the working
// copies the save made (`nuove`, full paths) are deleted, then each moved
// file goes back from `backcarr` into `Carrier` (renamed, else copied whole).
// Gives the causes of what could not be put back, one line each; empty when
// `Carrier` holds the moved copies again.
std::vector<std::string> RimettiCopieDiLavoro(const EsitoSpostamento& spostamento,
                                              const std::vector<std::filesystem::path>& nuove);

}  // namespace narvos::wizard

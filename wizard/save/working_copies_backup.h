// Moving the previous configuration's working copies out of the work
// folder's `Carrier` into `backcarr` before the final save imports the chosen
// price lists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "wizard/services/services.h"

namespace narvos::wizard {

struct EsitoSpostamento {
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

}  // namespace narvos::wizard

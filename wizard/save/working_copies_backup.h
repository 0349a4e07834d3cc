// Moving the previous configuration's working copies out of the work
// folder's `Carrier` into `backcarr` before the final save imports the chosen
// price lists.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wizard/save/restorable_file.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

// The work folder's `backcarr`, where the final save keeps the files it
// replaces: resolved without regard to case and created when missing.
// `pronta` (when given) tells whether it is a folder afterwards, `creata`
// (when given) whether this call created it, `errore` (when given) why it
// could not be made.
std::filesystem::path CartellaBackcarr(const std::filesystem::path& work_dir,
                                       bool* pronta = nullptr, bool* creata = nullptr,
                                       std::error_code* errore = nullptr);

// What became of one file that SalvaInBackcarr went through.
struct FileSalvato {
  std::string nome;      // its name in the folder, as on disk
  bool copiato = false;  // its copy is in backcarr
  bool rimosso = false;  // and it was deleted from the folder
  std::error_code errore;  // why its copy failed, when it did
  // When asked for: what `backcarr` held under its name before its copy
  // went there, kept so that the copy can be undone (only for a file
  // copied).
  std::optional<FileRipristinabile> precedente;
};

// Goes once through the ordinary files of `cartella` matching "*.mdb"
// (letter case ignored, sorted by name) that `scelto` accepts (all when not
// given): each is copied whole into `backcarr` under its own name, replacing
// a file of that name, and deleted from `cartella` only once its copy is
// there and `rimuovi` (when given) agrees. A file that goes is renamed into
// `backcarr` where the file system allows it, which needs no room on a full
// disk, else copied (with its mode, and its owner where this user may set
// it) and deleted. A file whose copy fails stays. With
// `conserva_precedenti`, the file of `backcarr` that a copy replaces is
// kept aside first (FileSalvato::precedente); one that cannot be kept aside
// (this user may neither link nor read it) is replaced all the same, so
// that the file is safe in `backcarr`, and only that older file is then
// lost to an undo (FileRipristinabile::errore).
std::vector<FileSalvato> SalvaInBackcarr(
    const std::filesystem::path& cartella, const std::filesystem::path& backcarr,
    const std::function<bool(const std::filesystem::path&)>& scelto = {},
    const std::function<bool(const std::string&)>& rimuovi = {},
    bool conserva_precedenti = false);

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
  // Each file copied into backcarr (moved, or left in Carrier as well), in
  // the order of the listing, with what backcarr held under its name
  // before, kept until the save is confirmed (ConfermaSpostamento) or undone
  // (RimettiCopieDiLavoro).
  struct Copia {
    std::string nome;  // its name in Carrier
    FileRipristinabile precedente;
  };
  std::vector<Copia> copie;
  bool backcarr_creata = false;   // the move created backcarr
  bool carrier_mancante = false;  // Carrier was not there when the move looked
};

// Creates `backcarr` beneath the work folder when it is missing (when that
// fails: the default pointer, message 20002, critical icon, title 51, pending
// window events run, and the move goes on), then
// goes once through the files of `Carrier` matching "*.mdb" (letter case
// ignored, sorted by name): each is copied whole into `backcarr` under its
// own name, replacing a file of that name, and deleted from `Carrier` only
// once its copy is there. A file whose copy fails stays in `Carrier`, named
// in `non_salvati` with the cause, and the save is undone before an import
// would write over it. The file of `backcarr` each copy replaces is kept
// aside until the save is confirmed or undone.
EsitoSpostamento SpostaCopieDiLavoro(const std::filesystem::path& work_dir,
                                     const Services& services);

// The save stands: the files of `backcarr` the move replaced are dropped
// for good, as the move's contract says.
void ConfermaSpostamento(EsitoSpostamento& spostamento);

// Undoes a move of SpostaCopieDiLavoro after a save that failed, so that
// `Carrier` and `backcarr` hold what they held before it: the working
// copies the save made (`nuove`, full paths) are deleted, each file copied
// into `backcarr` that `Carrier` no longer holds goes back there (renamed,
// else copied whole with its mode and owner), the files of `backcarr` the copies replaced are put
// back (a copy that could not go back keeps its place, and the older file
// stays aside), and a `backcarr` the move created, or a `Carrier` that was
// not there, is removed when empty. Gives the causes of what could not be
// put back, one line each; empty when all was.
std::vector<std::string> RimettiCopieDiLavoro(EsitoSpostamento& spostamento,
                                              const std::vector<std::filesystem::path>& nuove);

}  // namespace narvos::wizard

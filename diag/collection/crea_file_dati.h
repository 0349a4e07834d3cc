// The collection run `CreaFileDati`: gathers into the collection folder
// `DebugInfo` beneath the program folder what support needs to diagnose an
// installation (fixed settings files and logs, the program folder's logs,
// the PBX driver in use with its library, the price lists in use, each
// recording site's recorder files, a reduced copy of the Access product
// database or a dump of the server one) with the report `debuginfo.txt`,
// then packs the folder into `vinfo.cab` in the program folder with the
// packer `gcab`. The page's status label and information list follow it.
//
// It returns False only when the report cannot be opened or the settings
// and database checks fail (the status label and a message box say why);
// any other step that fails is passed over, its error written to the
// report and the list. The packer's failure is told in the status label;
// the result stays True, and says that no archive was made.
//
// The run works through what it opened, never through names another user
// can change: the program folder, `DebugInfo` and the run's private folder
// inside it are each opened once (cartelle.h). A `DebugInfo` that is a
// symbolic link, another user's (root's aside) or one that its group or
// others may write is refused before anything is written, naming it and
// why. Every file is made in the private folder; the packer runs in it,
// given the names of the run's own files there, and its archive is renamed
// from it into the program folder (an entry of that name is replaced, never
// written through), no more readable than the least readable file it
// packs. The packer is killed when this program ends, and Annulla stops it.
// The settings files (`Narvos2000.ini`, `vproc.ini`, the driver, the
// recorders' `Narvosrec.ini`, ...) are read and copied only up to a
// settings file's size (ini::kMaxFileSize): one larger is named in the
// report, not copied. A stop (AmbienteRaccolta::fermata) ends the run at its
// next yield and leaves no private folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "diag/collection/servizi.h"
#include "diag/versions/rapporto_versioni.h"
#include "platform/paths.h"

namespace narvos::diag {

inline constexpr std::string_view kCartellaRaccolta = "DebugInfo";
inline constexpr std::string_view kFileRapporto = "debuginfo.txt";
inline constexpr std::string_view kFileArchivio = "vinfo.cab";
inline constexpr std::string_view kPacker = "gcab";
// The private folder a run makes its files in, inside the collection folder.
inline constexpr std::string_view kPrefissoPrivata = ".raccolta-";

struct AmbienteRaccolta {
  std::filesystem::path cartella_programma;
  Testi testi;
  Programmi* programmi = nullptr;
  AmbienteVersioni versioni;
  // Whether the program was asked to stop (SIGTERM, SIGINT): polled at each
  // of the run's yields and while the packer runs. Once it says so the run
  // ends there, with no box: its private folder goes with what it made, and
  // nothing of it goes into `DebugInfo`. Empty: never.
  std::function<bool()> fermata;
};

struct EsitoRaccolta {
  // The run's result: false only when it stopped at its checks.
  bool riuscita = false;
  // The archive it made, which lies in the program folder as `vinfo.cab`:
  // the very file (Save and Mail take it only while that name leads to it).
  // nullopt when none was made (no packer, a packer that failed, Annulla).
  std::optional<paths::FileIdentity> archivio;
};

EsitoRaccolta CreaFileDati(const AmbienteRaccolta& ambiente, VistaRaccolta& vista);

// The collection folder and the archive of a program folder.
std::filesystem::path CartellaRaccolta(const std::filesystem::path& cartella_programma);
std::filesystem::path FileArchivio(const std::filesystem::path& cartella_programma);

}  // namespace narvos::diag

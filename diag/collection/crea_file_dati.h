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
// the result stays True.
#pragma once

#include <filesystem>
#include <string_view>

#include "diag/collection/servizi.h"
#include "diag/versions/rapporto_versioni.h"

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
};

bool CreaFileDati(const AmbienteRaccolta& ambiente, VistaRaccolta& vista);

// The collection folder and the archive of a program folder.
std::filesystem::path CartellaRaccolta(const std::filesystem::path& cartella_programma);
std::filesystem::path FileArchivio(const std::filesystem::path& cartella_programma);

}  // namespace narvos::diag

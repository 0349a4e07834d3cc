// The checks of a remote recorder's two paths (its settings file and its data
// text file, on another computer of the network, reached through a mounted
// folder), and where the browse dialogs for them start.
//
// Paths are split at their last "/" or "\": the folder part runs up to and
// including that separator. A text whose only separator is its first
// character, or that holds none, has its first character as folder part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace narvos::wizard {

// The folder part of `path` (see above); empty for an empty text.
std::string ParteCartella(std::string_view path);

// The outcome of the checks: 0 when both paths pass, else the message that
// the first failed check shows and the text box that gets the focus.
struct EsitoPercorsiRemoti {
  int messaggio = 0;    // 2808, 20600, 20601, 20602, 20603 or 2807
  std::string casella;  // "txtPath", "txtPathTesto", or empty

  bool operator==(const EsitoPercorsiRemoti&) const = default;
};

// Checks, in this order: neither path empty (2808); the settings path ends
// with `nome_ini` without regard to case (20600) and its folder part holds an
// ordinary file (20601); the data path ends with `nome_testo` (20602) and its
// folder part holds an ordinary file (20603); the settings file lists fewer
// than two sites (2807). A settings file that cannot be read, or that is
// missing, lists none.
EsitoPercorsiRemoti ControllaPercorsiRemoti(std::string_view path_ini, std::string_view path_testo,
                                            std::string_view nome_ini, std::string_view nome_testo);

// The thresholds of a browse button: the settings file's (3 and 3) and the
// data file's (2 and 1).
struct SoglieSfoglia {
  std::size_t prima = 0;
  std::size_t seconda = 0;
};
inline constexpr SoglieSfoglia kSoglieIni{3, 3};
inline constexpr SoglieSfoglia kSoglieTesto{2, 1};

// The folder a browse dialog starts in for the text typed in its box:
// - p is the text's length; above the first threshold it becomes the
//   position (from 1) of the text's last separator, or 1 when there is none
//   at position 2 or later;
// - above the second threshold, a network path (beginning "//" or "\\")
//   leaves the dialog's own folder (empty); otherwise the first p characters
//   when they name a folder that holds an ordinary file, else
//   `cartella_programma`;
// - otherwise `cartella_programma`.
std::string CartellaInizialeSfoglia(std::string_view testo, SoglieSfoglia soglie,
                                    const std::filesystem::path& cartella_programma);

}  // namespace narvos::wizard

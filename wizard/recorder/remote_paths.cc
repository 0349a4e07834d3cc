#include "wizard/recorder/remote_paths.h"

#include "platform/db/values.h"
#include "shared/form_rules.h"
#include "shared/recorder_ini.h"

namespace narvos::wizard {

namespace {

constexpr int kMancaUnPercorso = 2808;
constexpr int kNomeIniErrato = 20600;
constexpr int kCartellaIniNonValida = 20601;
constexpr int kNomeTestoErrato = 20602;
constexpr int kCartellaTestoNonValida = 20603;
constexpr int kConfigurazioneKeld = 2807;

// The position (from 1) of the last "/" or "\" of `text`; 0 when there is
// none.
std::size_t UltimoSeparatore(std::string_view text) {
  const std::size_t i = text.find_last_of("/\\");
  return i == std::string_view::npos ? 0 : i + 1;
}

// The folder part's length: up to the last separator, or 1 when there is
// none at position 2 or later.
std::size_t LunghezzaCartella(std::string_view path) {
  const std::size_t p = UltimoSeparatore(path);
  return p >= 2 ? p : 1;
}

bool FinisceCon(std::string_view path, std::string_view nome) {
  return path.size() >= nome.size() && EqualsNoCase(path.substr(path.size() - nome.size()), nome);
}

// A folder part that holds an ordinary file. A folder part without a
// separator is a name in the working folder, as a search for it is.
bool CartellaConFile(std::string_view cartella) {
  if (cartella.find_last_of("/\\") != cartella.size() - 1) return EsisteFile(cartella);
  return EsisteFile(std::string(cartella.substr(0, cartella.size() - 1)) + "/");
}

}  // namespace

std::string ParteCartella(std::string_view path) {
  if (path.empty()) return "";
  return std::string(path.substr(0, LunghezzaCartella(path)));
}

EsitoPercorsiRemoti ControllaPercorsiRemoti(std::string_view path_ini, std::string_view path_testo,
                                            std::string_view nome_ini,
                                            std::string_view nome_testo) {
  if (path_ini.empty() || path_testo.empty()) return {kMancaUnPercorso, ""};
  if (!FinisceCon(path_ini, nome_ini)) return {kNomeIniErrato, "txtPath"};
  if (!CartellaConFile(ParteCartella(path_ini))) return {kCartellaIniNonValida, "txtPath"};
  if (!FinisceCon(path_testo, nome_testo)) return {kNomeTestoErrato, "txtPathTesto"};
  if (!CartellaConFile(ParteCartella(path_testo))) {
    return {kCartellaTestoNonValida, "txtPathTesto"};
  }
  const recini::RecorderIni ini{std::filesystem::path(path_ini)};
  if (ini.SiteCodes(recini::kListBuffer).size() >= 2) return {kConfigurazioneKeld, ""};
  return {};
}

std::string CartellaInizialeSfoglia(std::string_view testo, SoglieSfoglia soglie,
                                    const std::filesystem::path& cartella_programma) {
  std::size_t p = testo.size();
  if (p > soglie.prima) p = LunghezzaCartella(testo);
  if (p <= soglie.seconda) return cartella_programma.string();
  if (testo.starts_with("//") || testo.starts_with("\\\\")) return "";
  const std::string_view cartella = testo.substr(0, p);
  if (!cartella.empty() && CartellaConFile(cartella)) return std::string(cartella);
  return cartella_programma.string();
}

}  // namespace narvos::wizard

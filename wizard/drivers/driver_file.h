// PBX driver files as the wizard handles them: the brand and model a `*.drv`
// file names (section `Centralino`, an INI file of the import program), the
// work folder that holds the `driver` folder, and the copy of a driver file
// into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace narvos::wizard {

// The default that tells a missing key of a settings or driver file.
inline constexpr std::string_view kNonTrovatoDrv = "NON TROVATO";

// `WorkDir` of section `Configurazione` of the program folder's
// `Narvos2000.ini`, read into 500 characters; nullopt when the key (or the
// file) is missing.
std::optional<std::string> LeggiWorkDir(const std::filesystem::path& program_folder);

// `<work folder>/driver/`: the driver folder as the pages join it.
std::string CartellaDriver(std::string_view work_dir);

// Keys `Marca` and `Modello` of section `Centralino` of a driver file, read
// into 500 characters, `predefinito` for a missing key (or file).
struct CentralinoDriver {
  std::string marca, modello;
};
CentralinoDriver LeggiCentralino(const std::filesystem::path& file, std::string_view predefinito);

// Copies `origine` to `destinazione` through `temporaneo` (same file
// system as the destination), renamed over the destination at the end: a
// failed copy leaves the destination as it was, and removes the temporary
// file. `origine` may be the destination itself.
std::error_code CopiaDriver(const std::filesystem::path& origine,
                            const std::filesystem::path& destinazione,
                            const std::filesystem::path& temporaneo);

}  // namespace narvos::wizard

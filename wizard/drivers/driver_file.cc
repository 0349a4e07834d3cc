/*
 * Reads the work folder and a driver's brand and model from INI files, builds the driver folder
 * path, and copies a driver file into place. The copy goes through a temporary file that is
 * renamed at the end.
 */
#include "wizard/drivers/driver_file.h"

#include "platform/ini.h"
#include "shared/main_settings.h"

namespace narvos::wizard {
namespace fs = std::filesystem;

namespace {
// The most characters an INI read returns.
constexpr std::size_t kBuffer = 500;
}  // namespace

std::optional<std::string> LeggiWorkDir(const fs::path& program_folder) {
  const std::string work_dir =
      ini::IniFile(main_settings::FileIn(program_folder))
          .Read(main_settings::kSection, main_settings::kWorkDir, kNonTrovatoDrv, kBuffer);
  // The default doubles as the "missing" mark, so a WorkDir whose value equals it also reads as
  // missing.
  if (work_dir == kNonTrovatoDrv) return std::nullopt;
  return work_dir;
}

std::string CartellaDriver(std::string_view work_dir) {
  std::string cartella(work_dir);
  // One trailing slash is dropped, so "/w" and "/w/" both give "/w/driver/".
  if (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
  return cartella + "/driver/";
}

CentralinoDriver LeggiCentralino(const fs::path& file, std::string_view predefinito) {
  const ini::IniFile driver(file);
  return {driver.Read("Centralino", "Marca", predefinito, kBuffer),
          driver.Read("Centralino", "Modello", predefinito, kBuffer)};
}

std::error_code CopiaDriver(const fs::path& origine, const fs::path& destinazione,
                            const fs::path& temporaneo) {
  std::error_code ec;
  // A leftover temporary file from an earlier run is cleared first. Its error is discarded so that
  // only the copy and rename decide the result.
  fs::remove(temporaneo, ec);
  ec.clear();
  // The copy goes to the temporary file, so the destination is never half-written, and an origin
  // that is the destination is read whole before anything replaces it.
  fs::copy_file(origine, temporaneo, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporaneo, destinazione, ec);
  if (ec) {
    std::error_code ignored;
    // The cleanup's own error is ignored, so the returned code stays the copy's or the rename's
    // cause.
    fs::remove(temporaneo, ignored);
  }
  return ec;
}

}  // namespace narvos::wizard

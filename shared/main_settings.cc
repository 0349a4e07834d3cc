/*
 * Finds Narvos2000.ini in a program folder by a case-blind name and reads it once into a snapshot.
 * It also turns that snapshot's read failure into the line a program shows before ending.
 */
#include "shared/main_settings.h"

#include <string>

#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::main_settings {

namespace fs = std::filesystem;

fs::path FileIn(const fs::path& program_folder) {
  return paths::ResolveNoCase(program_folder, kFileName);
}

ini::IniSnapshot Load(const fs::path& program_folder) {
  std::error_code ec;
  // The snapshot is keyed by the absolute, normalized path; if that cannot be formed, the resolved
  // path is used as it is.
  fs::path file = fs::absolute(FileIn(program_folder), ec).lexically_normal();
  if (ec) file = FileIn(program_folder);
  return ini::IniSnapshot::Load(file);
}

std::string FileNonLeggibile(const fs::path& program_folder) {
  return FileNonLeggibile(Load(program_folder));
}

std::string FileNonLeggibile(const ini::IniSnapshot& letto) {
  const std::string cause = letto.Cause();
  if (cause.empty()) return "";
  return "Impossibile leggere il file delle impostazioni: " + cause;
}

fs::path AccessDatabase(const fs::path& program_folder, std::string_view db_for_imp) {
  fs::path p{std::string(db_for_imp)};
  // A relative DbForImp is taken against the program folder before each part is resolved without
  // regard to case.
  if (p.is_relative()) p = program_folder / p;
  return paths::ResolvePathNoCase(p);
}

}  // namespace narvos::main_settings

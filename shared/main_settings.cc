#include "shared/main_settings.h"

#include <string>

#include "platform/paths.h"

namespace narvos::main_settings {

namespace fs = std::filesystem;

fs::path FileIn(const fs::path& program_folder) {
  return paths::ResolveNoCase(program_folder, kFileName);
}

fs::path AccessDatabase(const fs::path& program_folder, std::string_view db_for_imp) {
  fs::path p{std::string(db_for_imp)};
  if (p.is_relative()) p = program_folder / p;
  return paths::ResolvePathNoCase(p);
}

}  // namespace narvos::main_settings

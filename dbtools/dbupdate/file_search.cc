/*
 * Reads path text written on Windows: backslashes become slashes before case-blind resolution or
 * lookup against the program folder, and TrovaFile keeps only the on-disk name of an existing
 * ordinary file.
 */
#include "dbtools/dbupdate/file_search.h"

#include <system_error>

#include "platform/paths.h"
#include "shared/main_settings.h"

namespace narvos::dbupdate {

namespace fs = std::filesystem;

fs::path PathFromData(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return paths::ResolvePathNoCase(fs::path(path));
}

fs::path ProductDatabasePath(const fs::path& program_folder, std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return main_settings::AccessDatabase(program_folder, path);
}

std::string TrovaFile(std::string_view text) {
  if (text.empty()) return {};
  const fs::path path = PathFromData(text);
  std::error_code ec;
  // The error_code form makes a failed check read as no file instead of throwing.
  if (!path.has_filename() || !fs::is_regular_file(path, ec)) return {};
  return path.filename().string();
}

}  // namespace narvos::dbupdate

// Paths that come from settings and data (`DbForImp`, `Carrier.sDbTariffe`)
// as Windows wrote them: "\" and "/" are both separators, and every part is
// looked up without regard to case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace narvos::dbupdate {

// The path with "\" read as "/", each part resolved without regard to case
// (parts that match nothing kept as written).
std::filesystem::path PathFromData(std::string_view text);

// The Access product database that `DbForImp` names: the path read as
// PathFromData, against `program_folder` when it is relative.
std::filesystem::path ProductDatabasePath(const std::filesystem::path& program_folder,
                                          std::string_view text);

// The directory search for one file: the bare name of the ordinary file the
// path names, as it is spelt on disk, or "" when there is none (an empty
// path, a folder, a missing file). Wildcards are not expanded.
std::string TrovaFile(std::string_view text);

}  // namespace narvos::dbupdate

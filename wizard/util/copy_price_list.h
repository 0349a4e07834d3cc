// Copying a price list the administrator picked on disk into the program
// folder, asking before a file there is replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "wizard/services/services.h"

namespace narvos::wizard {

// Copies `sorgente` into `program_folder` under the name
// `sFileCarrierScelto` (a file of that name spelt in another letter case is
// the one replaced). When such a file is there, asks 20506 + name + 20509
// (Yes/No, information icon, title 51) and copies only unless the answer is
// No. The copy is written beside the target and renamed over it, so the
// target is either the whole new file or left as it was; a failed copy shows
// 20507 (exclamation icon, title 51). The caller goes on in every case.
void CopiaCarrierInLavoro(std::string_view sorgente, std::string_view sFileCarrierScelto,
                          const std::filesystem::path& program_folder, const Services& services);

}  // namespace narvos::wizard

// Program folders for the wizard's tests: the least installation that
// starts, the generated installation before the wizard
// (tools/before_wizard.h) with the suite's stand-ins copied in, and the
// pbxlinkcfg stand-in on its own.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "tools/before_wizard.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard::testing {

// The variable that names the pbxlinkcfg stand-in's log file.
inline constexpr const char* kPbxlinkcfgLogVariable = "NARVOS_PBXLINKCFG_LOG";

// Copies the pbxlinkcfg stand-in into `folder` as `name`, runnable; returns
// its path.
std::filesystem::path InstallPbxlinkcfg(const std::filesystem::path& folder,
                                        std::string_view name = "pbxlinkcfg");

// The starts the pbxlinkcfg stand-in logged.
std::vector<VminerLogLine> PbxlinkcfgStarts(const std::filesystem::path& log);

// The least installation that starts, in `home` (created): `Narvos2000.ini`
// of the Access form, an empty product database and a prefix database that
// is only present.
void BuildStartingInstallation(const std::filesystem::path& home);

// The installation before the wizard, built in `dir` from the small plan,
// with the import program's and the PBX connection set-up's stand-ins.
fixtures::InstallationBeforeWizard BuildTestInstallation(const std::filesystem::path& dir);

}  // namespace narvos::wizard::testing

// Program folders for the wizard's tests: the generated installation before
// the wizard (tools/before_wizard.h) with the suite's stand-ins copied in,
// and the pbxlinkcfg stand-in on its own.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "tools/before_wizard.h"
#include "wizard/state/wizard_state.h"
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

// The installation before the wizard, built in `dir` from the small plan,
// with the import program's and the PBX connection set-up's stand-ins.
fixtures::InstallationBeforeWizard BuildTestInstallation(const std::filesystem::path& dir);

// The choices the carrier pages leave for the final page in a complete
// set-up of the installation's site with the model's first carrier alone,
// for the area of the model's first site (the model the installation was
// built from), and the first delivered driver.
void ScelteUnCarrier(WizardState& state, const fixtures::InstallationBeforeWizard& installation,
                     const fixtures::FixtureModel& model);

}  // namespace narvos::wizard::testing

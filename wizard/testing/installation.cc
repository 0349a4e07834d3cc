#include "wizard/testing/installation.h"

#include <string>

namespace narvos::wizard::testing {

namespace fs = std::filesystem;

fs::path InstallPbxlinkcfg(const fs::path& folder, std::string_view name) {
  const fs::path target = folder / std::string(name);
  fs::copy_file(NARVOS_PBXLINKCFG_STANDIN, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

std::vector<VminerLogLine> PbxlinkcfgStarts(const fs::path& log) {
  return VminerLogEvents(log, "start");
}

fixtures::InstallationBeforeWizard BuildTestInstallation(const fs::path& dir) {
  fixtures::InstallationBeforeWizard f = fixtures::BuildInstallationBeforeWizard(
      dir, fixtures::BuildModel(fixtures::FixturePlan::Small()));
  InstallVminer(f.root);
  InstallPbxlinkcfg(f.root);
  return f;
}

}  // namespace narvos::wizard::testing

#include "wizard/testing/installation.h"

#include <string>

#include "platform/test_support.h"
#include "schema/schema.h"

namespace narvos::wizard::testing {

namespace fs = std::filesystem;

fs::path InstallPbxlinkcfg(const fs::path& folder, std::string_view name) {
  const fs::path target = folder / std::string(name);
  // Overwrites an earlier copy, so installing twice into one folder works; the permissions that
  // follow give owner rwx and read plus execute to everyone else.
  fs::copy_file(NARVOS_PBXLINKCFG_STANDIN, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

std::vector<VminerLogLine> PbxlinkcfgStarts(const fs::path& log) {
  return VminerLogEvents(log, "start");
}

void BuildStartingInstallation(const fs::path& home) {
  fs::create_directories(home);
  narvos::testing::WriteBytes(
      home / "Narvos2000.ini",
      "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  schema::CreateProductDatabase(home / "Narvos2000.mdb");
  narvos::testing::WriteBytes(home / "Prefissi.mdb", "prefissi");
}

fixtures::InstallationBeforeWizard BuildTestInstallation(const fs::path& dir) {
  fixtures::InstallationBeforeWizard f = fixtures::BuildInstallationBeforeWizard(
      dir, fixtures::BuildModel(fixtures::FixturePlan::Small()));
  InstallVminer(f.root);
  InstallPbxlinkcfg(f.root);
  return f;
}

}  // namespace narvos::wizard::testing

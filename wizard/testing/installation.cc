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

void ScelteUnCarrier(WizardState& s, const fixtures::InstallationBeforeWizard& installation,
                     const fixtures::FixtureModel& model) {
  s.TipoSessione = kSessioneCompleta;
  const fixtures::DeliveredDriver& driver = fixtures::DeliveredDrivers()[0];
  s.sMarcaScelta = driver.marca;
  s.sModelloScelto = driver.modello;
  s.bNuovoSito = true;
  s.cboNazione = "Italia";
  s.cboArea = model.sites.at(0).area_name;
  s.sCodiceNazione = "39";
  s.sCartellaListini = installation.root.string();
  s.asFileCarrier.clear();
  for (const fs::path& p : installation.price_lists) {
    s.asFileCarrier.push_back(p.filename().string());
  }
  s.lstSelezionati = {0};
  s.vFileCarrierPrincipale = s.vFileCarrierUrbano = s.asFileCarrier.at(0);
  s.sCarrierPrincipale = s.sCarrierUrbano = model.carriers.at(0).name;
  s.sGruppoLocali = model.sites.at(0).urban_group;
  s.bHaAdiacenti = s.bHaRegionali = false;
}

}  // namespace narvos::wizard::testing

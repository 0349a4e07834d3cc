#include "wizard/save/working_copies_backup.h"

#include <system_error>

#include "platform/paths.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kErroreBackcarr = 20002;  // "Impossibile salvare i file necessari per ..."

}  // namespace

EsitoSpostamento SpostaCopieDiLavoro(const fs::path& work_dir, const Services& services) {
  EsitoSpostamento esito;
  const fs::path backcarr = paths::ResolvePathNoCase(work_dir / "backcarr");
  std::error_code ec;
  if (!fs::is_directory(backcarr, ec)) {
    fs::create_directories(backcarr, ec);
    if (ec || !fs::is_directory(backcarr, ec)) {
      services.application.SetPointer(PointerShape::kDefault);
      services.Notify(services.texts.Load(kErroreBackcarr), MessageIcon::kCritical,
                      kTitoloAttenzione);
      services.application.ProcessPendingEvents();
    }
  }
  const fs::path carrier = paths::ResolvePathNoCase(work_dir / "Carrier");
  for (const paths::DirEntry& entry : paths::ListMatching(carrier, "*.mdb")) {
    if (!entry.is_regular) continue;
    const fs::path source = carrier / entry.name;
    if (CopyFileWhole(source, paths::ResolveNoCase(backcarr, entry.name))) {
      esito.rimasti.push_back(entry.name);
      continue;
    }
    fs::remove(source, ec);
    (ec ? esito.rimasti : esito.spostati).push_back(entry.name);
  }
  return esito;
}

}  // namespace narvos::wizard

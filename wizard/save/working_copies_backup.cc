#include "wizard/save/working_copies_backup.h"

#include <system_error>

#include "platform/paths.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kErroreBackcarr = 20002;  // "Impossibile salvare i file necessari per ..."

}  // namespace

fs::path CartellaBackcarr(const fs::path& work_dir, bool* pronta) {
  const fs::path backcarr = paths::ResolvePathNoCase(work_dir / "backcarr");
  std::error_code ec;
  if (!fs::is_directory(backcarr, ec)) fs::create_directories(backcarr, ec);
  if (pronta != nullptr) *pronta = fs::is_directory(backcarr, ec);
  return backcarr;
}

std::vector<FileSalvato> SalvaInBackcarr(const fs::path& cartella, const fs::path& backcarr,
                                         const std::function<bool(const fs::path&)>& scelto,
                                         const std::function<bool(const std::string&)>& rimuovi) {
  std::vector<FileSalvato> esito;
  std::error_code ec;
  for (const paths::DirEntry& entry : paths::ListMatching(cartella, "*.mdb")) {
    if (!entry.is_regular) continue;
    const fs::path file = cartella / entry.name;
    if (scelto && !scelto(file)) continue;
    FileSalvato& f = esito.emplace_back();
    f.nome = entry.name;
    f.copiato = !CopyFileWhole(file, paths::ResolveNoCase(backcarr, entry.name));
    if (!f.copiato || (rimuovi && !rimuovi(entry.name))) continue;
    f.rimosso = fs::remove(file, ec) && !ec;
  }
  return esito;
}

EsitoSpostamento SpostaCopieDiLavoro(const fs::path& work_dir, const Services& services) {
  EsitoSpostamento esito;
  bool pronta = false;
  const fs::path backcarr = CartellaBackcarr(work_dir, &pronta);
  if (!pronta) {
    services.application.SetPointer(PointerShape::kDefault);
    services.Notify(services.texts.Load(kErroreBackcarr), MessageIcon::kCritical,
                    kTitoloAttenzione);
    services.application.ProcessPendingEvents();
  }
  const fs::path carrier = paths::ResolvePathNoCase(work_dir / "Carrier");
  for (const FileSalvato& f : SalvaInBackcarr(carrier, backcarr)) {
    (f.rimosso ? esito.spostati : esito.rimasti).push_back(f.nome);
  }
  return esito;
}

}  // namespace narvos::wizard

#include "wizard/save/working_copies_backup.h"

#include <system_error>

#include "platform/causes.h"
#include "platform/paths.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kErroreBackcarr = 20002;  // "Impossibile salvare i file necessari per ..."

// Moves `da` to `a`, replacing it: renamed on one file system, else copied
// whole and then deleted. True when `a` is the moved file; `rimosso` tells
// whether `da` is gone.
bool Sposta(const fs::path& da, const fs::path& a, bool& rimosso, std::error_code& ec) {
  fs::rename(da, a, ec);
  rimosso = !ec;
  if (rimosso) return true;
  ec = CopyFileWhole(da, a);
  if (ec) return false;
  std::error_code ignorato;
  rimosso = fs::remove(da, ignorato) && !ignorato;
  return true;
}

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
    const fs::path copia = paths::ResolveNoCase(backcarr, entry.name);
    if (rimuovi && !rimuovi(entry.name)) {
      f.copiato = !CopyFileWhole(file, copia);
    } else {
      f.copiato = Sposta(file, copia, f.rimosso, ec);
    }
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
  esito.carrier = carrier;
  esito.backcarr = backcarr;
  for (const FileSalvato& f : SalvaInBackcarr(carrier, backcarr)) {
    (f.rimosso ? esito.spostati : esito.rimasti).push_back(f.nome);
  }
  return esito;
}

std::vector<std::string> RimettiCopieDiLavoro(const EsitoSpostamento& spostamento,
                                              const std::vector<fs::path>& nuove) {
  std::vector<std::string> cause;
  std::error_code ec;
  for (const fs::path& nuova : nuove) {
    if (fs::remove(nuova, ec); ec) cause.push_back(DescribeError(ec, nuova.string()));
  }
  for (const std::string& nome : spostamento.spostati) {
    const fs::path da = paths::ResolveNoCase(spostamento.backcarr, nome);
    const fs::path a = spostamento.carrier / nome;
    bool rimosso = false;
    if (!Sposta(da, a, rimosso, ec)) cause.push_back(DescribeError(ec, a.string()));
  }
  return cause;
}

}  // namespace narvos::wizard

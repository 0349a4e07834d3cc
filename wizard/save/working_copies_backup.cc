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
// whole (with its mode and owner) and then deleted. True when `a` is the
// moved file; `rimosso` tells whether `da` is gone.
bool Sposta(const fs::path& da, const fs::path& a, bool& rimosso, std::error_code& ec) {
  fs::rename(da, a, ec);
  rimosso = !ec;
  if (rimosso) return true;
  ec = CopiaAlPostoDi(da, a);
  if (ec) return false;
  std::error_code ignorato;
  rimosso = fs::remove(da, ignorato) && !ignorato;
  return true;
}

}  // namespace

fs::path CartellaBackcarr(const fs::path& work_dir, bool* pronta, bool* creata,
                          std::error_code* errore) {
  const fs::path backcarr = paths::ResolvePathNoCase(work_dir / "backcarr");
  std::error_code ec;
  bool fatta = false;
  if (!fs::is_directory(backcarr, ec)) {
    fatta = fs::create_directories(backcarr, ec) && !ec;
    // A file in its place leaves create_directories with nothing to say.
    if (!fatta && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (errore != nullptr) *errore = ec;
  }
  if (pronta != nullptr) *pronta = fs::is_directory(backcarr, ec);
  if (creata != nullptr) *creata = fatta;
  return backcarr;
}

std::vector<FileSalvato> SalvaInBackcarr(const fs::path& cartella, const fs::path& backcarr,
                                         const std::function<bool(const fs::path&)>& scelto,
                                         const std::function<bool(const std::string&)>& rimuovi,
                                         bool conserva_precedenti) {
  std::vector<FileSalvato> esito;
  for (const paths::DirEntry& entry : paths::ListMatching(cartella, "*.mdb")) {
    if (!entry.is_regular) continue;
    const fs::path file = cartella / entry.name;
    if (scelto && !scelto(file)) continue;
    FileSalvato& f = esito.emplace_back();
    f.nome = entry.name;
    const fs::path copia = paths::ResolveNoCase(backcarr, entry.name);
    // An older backup that cannot be kept aside is replaced all the same:
    // the file itself must be safe before the save writes over it.
    if (conserva_precedenti) f.precedente.emplace(copia);
    if (rimuovi && !rimuovi(entry.name)) {
      f.errore = CopyFileWhole(file, copia);
      f.copiato = !f.errore;
    } else {
      f.copiato = Sposta(file, copia, f.rimosso, f.errore);
    }
    if (!f.copiato && f.precedente) {
      // Nothing replaced it.
      f.precedente->Conferma();
      f.precedente.reset();
    }
  }
  return esito;
}

EsitoSpostamento SpostaCopieDiLavoro(const fs::path& work_dir, const Services& services) {
  EsitoSpostamento esito;
  bool pronta = false;
  std::error_code non_creata;
  const fs::path backcarr =
      CartellaBackcarr(work_dir, &pronta, &esito.backcarr_creata, &non_creata);
  if (!pronta) {
    services.application.SetPointer(PointerShape::kDefault);
    services.Notify(services.texts.Load(kErroreBackcarr), MessageIcon::kCritical,
                    kTitoloAttenzione);
    services.application.ProcessPendingEvents();
  }
  const fs::path carrier = paths::ResolvePathNoCase(work_dir / "Carrier");
  std::error_code ec;
  esito.carrier_mancante = !fs::exists(carrier, ec);
  esito.carrier = carrier;
  esito.backcarr = backcarr;
  for (FileSalvato& f : SalvaInBackcarr(carrier, backcarr, {}, {}, /*conserva_precedenti=*/true)) {
    (f.rimosso ? esito.spostati : esito.rimasti).push_back(f.nome);
    if (!f.copiato) {
      esito.non_salvati.push_back(
          {f.nome, pronta ? DescribeError(f.errore, (backcarr / f.nome).string())
                          : DescribeError(non_creata, backcarr.string())});
    }
    if (f.precedente) esito.copie.push_back({f.nome, std::move(*f.precedente)});
  }
  return esito;
}

void ConfermaSpostamento(EsitoSpostamento& spostamento) {
  for (EsitoSpostamento::Copia& copia : spostamento.copie) copia.precedente.Conferma();
  spostamento.copie.clear();
}

std::vector<std::string> RimettiCopieDiLavoro(EsitoSpostamento& spostamento,
                                              const std::vector<fs::path>& nuove) {
  std::vector<std::string> cause;
  std::error_code ec;
  for (const fs::path& nuova : nuove) {
    if (fs::remove(nuova, ec); ec) cause.push_back(DescribeError(ec, nuova.string()));
  }
  for (EsitoSpostamento::Copia& copia : spostamento.copie) {
    const fs::path in_backcarr = copia.precedente.file();
    const fs::path a = spostamento.carrier / copia.nome;
    if (!fs::exists(paths::ResolveNoCase(spostamento.carrier, copia.nome), ec)) {
      bool rimosso = false;
      if (!Sposta(in_backcarr, a, rimosso, ec)) {
        // Its only copy stays in backcarr, and the older file aside.
        cause.push_back(DescribeError(ec, a.string()));
        continue;
      }
    }
    for (std::string& causa : copia.precedente.Ripristina()) cause.push_back(std::move(causa));
  }
  spostamento.copie.clear();
  // Folders the save made, unless something else was put in them.
  if (spostamento.carrier_mancante) fs::remove(spostamento.carrier, ec);
  if (spostamento.backcarr_creata) fs::remove(spostamento.backcarr, ec);
  return cause;
}

}  // namespace narvos::wizard

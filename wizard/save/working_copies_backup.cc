/*
 * Moves or copies the "*.mdb" files of a folder into the work folder's `backcarr`, with every step
 * going through a `TransazioneFile` so that an undo can reverse it. `CartellaBackcarr` finds the
 * folder and creates it when it is missing. `SalvaInBackcarr` and `SpostaCopieDiLavoro` list the
 * files with `CopieIn` and hand each one to `SalvaUno`. `SpostaCopieDiLavoro` fixes every target
 * name first through `Destinazioni`, leaves in place a second copy whose target name is already
 * taken, and stops saving once the transaction is broken. `CopieConUnSoloNome` runs the same name
 * check ahead of time, without moving anything.
 */
#include "wizard/save/working_copies_backup.h"

#include <map>
#include <system_error>

#include "platform/causes.h"
#include "platform/db/values.h"
#include "platform/paths.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kErroreBackcarr = 20002;  // "Impossibile salvare i file necessari per ..."

// One file of a folder into backcarr at `copia`: moved, or copied only.
FileSalvato SalvaUno(const fs::path& cartella, const std::string& nome, const fs::path& copia,
                     TransazioneFile& transazione, bool rimuovi) {
  FileSalvato f;
  f.nome = nome;
  const fs::path file = cartella / nome;
  // An older backup of that name is kept aside, the older backup's own
  // category: an undo that cannot put it back names it alone.
  f.errore = transazione.Sposta(file, copia, Voce::Categoria::kRiserva, rimuovi, &f.copiato);
  // A file counts as removed only when removal was asked for, its copy landed, and nothing is left
  // at its old path; otherwise it is reported as still in the folder.
  f.rimosso = rimuovi && f.copiato && !paths::EntryIdentityOf(file);
  return f;
}

// The ordinary files of `cartella` matching "*.mdb".
std::vector<std::string> CopieIn(const fs::path& cartella) {
  std::vector<std::string> nomi;
  for (const paths::DirEntry& entry : paths::ListMatching(cartella, "*.mdb")) {
    if (entry.is_regular) nomi.push_back(entry.name);
  }
  return nomi;
}

// The name each working copy takes in backcarr, chosen before any moves.
std::vector<std::pair<std::string, fs::path>> Destinazioni(const fs::path& carrier,
                                                           const fs::path& backcarr) {
  std::vector<std::pair<std::string, fs::path>> destinazioni;
  for (std::string& nome : CopieIn(carrier)) {
    // The target for every file is resolved before the first move, so files moved earlier in the
    // loop cannot change the name that a later copy resolves to.
    fs::path copia = paths::ResolveNoCase(backcarr, nome);
    destinazioni.emplace_back(std::move(nome), std::move(copia));
  }
  return destinazioni;
}

}  // namespace

fs::path CartellaBackcarr(const fs::path& work_dir, TransazioneFile& transazione, bool* pronta,
                          std::error_code* errore) {
  const fs::path backcarr = paths::ResolvePathNoCase(work_dir / "backcarr");
  std::error_code ec;
  if (!fs::is_directory(backcarr, ec)) {
    // The folder is created as a step of the transaction, so an undo takes it away again; `errore`
    // is written only when the folder was missing at first.
    ec = transazione.CreaCartelle(backcarr);
    // A file in its place: nothing was made.
    if (!ec && !fs::is_directory(backcarr)) ec = std::make_error_code(std::errc::not_a_directory);
    if (errore != nullptr) *errore = ec;
  }
  // This checks again after the attempt to create the folder; it is false when a file sits at that
  // path.
  if (pronta != nullptr) *pronta = fs::is_directory(backcarr, ec);
  return backcarr;
}

std::vector<FileSalvato> SalvaInBackcarr(const fs::path& cartella, const fs::path& backcarr,
                                         TransazioneFile& transazione,
                                         const std::function<bool(const fs::path&)>& scelto,
                                         const std::function<bool(const std::string&)>& rimuovi) {
  std::vector<FileSalvato> esito;
  for (const std::string& nome : CopieIn(cartella)) {
    // An empty `scelto` accepts every file, and an empty `rimuovi` removes every file after
    // copying it.
    if (scelto && !scelto(cartella / nome)) continue;
    esito.push_back(SalvaUno(cartella, nome, paths::ResolveNoCase(backcarr, nome), transazione,
                             !rimuovi || rimuovi(nome)));
    // Files after a broken transaction get no entry at all in the result.
    if (transazione.Guasta()) break;
  }
  return esito;
}

std::optional<std::pair<std::string, std::string>> CopieConUnSoloNome(const fs::path& work_dir) {
  const fs::path carrier = paths::ResolvePathNoCase(work_dir / "Carrier");
  const fs::path backcarr = paths::ResolvePathNoCase(work_dir / "backcarr");
  std::map<std::string, std::string> prese;  // name in backcarr -> working copy
  for (const auto& [nome, copia] : Destinazioni(carrier, backcarr)) {
    // The key is the file name in `backcarr`. For example, if "Linea.mdb" and "linea.mdb" both
    // resolve to "LINEA.MDB", the second emplace fails and the pair returned is {"Linea.mdb",
    // "linea.mdb"}.
    const auto [it, nuova] = prese.emplace(copia.filename().string(), nome);
    if (!nuova) return std::pair{it->second, nome};
  }
  return std::nullopt;
}

EsitoSpostamento SpostaCopieDiLavoro(const fs::path& work_dir, const Services& services,
                                     TransazioneFile& transazione) {
  EsitoSpostamento esito;
  bool pronta = false;
  std::error_code non_creata;
  const fs::path backcarr = CartellaBackcarr(work_dir, transazione, &pronta, &non_creata);
  // When the folder is not ready, the loop still runs: each copy then fails and is reported with
  // `non_creata`.
  if (!pronta && !transazione.Guasta()) {
    services.application.SetPointer(PointerShape::kDefault);
    services.Notify(services.texts.Load(kErroreBackcarr), MessageIcon::kCritical,
                    kTitoloAttenzione);
    services.application.ProcessPendingEvents();
  }
  const fs::path carrier = paths::ResolvePathNoCase(work_dir / "Carrier");
  esito.carrier = carrier;
  esito.backcarr = backcarr;
  std::map<std::string, std::string> prese;  // name in backcarr -> working copy
  for (const auto& [nome, copia] : Destinazioni(carrier, backcarr)) {
    if (transazione.Guasta()) {
      esito.rimasti.push_back(nome);
      // Once the transaction is broken, each remaining copy stays untouched, and its cause is the
      // error the transaction recorded.
      esito.non_salvati.push_back({nome, DescribeError(transazione.errore_registro())});
      continue;
    }
    // Two working copies never take one name: the second stays.
    const auto [presa, libera] = prese.emplace(copia.filename().string(), nome);
    if (!libera) {
      esito.rimasti.push_back(nome);
      esito.non_salvati.push_back(
          {nome, "il suo nome in backcarr è già preso da " + (carrier / presa->second).string()});
      continue;
    }
    const FileSalvato f = SalvaUno(carrier, nome, copia, transazione, true);
    (f.rimosso ? esito.spostati : esito.rimasti).push_back(f.nome);
    if (!f.copiato) {
      // The cause names the file's own target when `backcarr` was ready, and otherwise the
      // folder's creation error.
      esito.non_salvati.push_back({f.nome, pronta ? DescribeError(f.errore, copia.string())
                                                  : DescribeError(non_creata, backcarr.string())});
    }
  }
  return esito;
}

}  // namespace narvos::wizard

/*
 * Builds desktop-entry launchers for the import program and writes them.
 * CollegamentoVerificaDriver and CollegamentoAvvioMiner read the site when needed and hand name,
 * folder kind, group and arguments to Prepara, which locates the launcher file and renders the
 * entry. Crea then creates the folders and writes the text. A failure in either step is logged and
 * copied into `errore`, while a missing launcher folder gives nullopt silently. The free functions
 * build a fresh CollegamentiMiner from the Context for each call.
 */
#include "wizard/launchers/miner_launchers.h"

#include <system_error>
#include <utility>

#include "platform/causes.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "wizard/drivers/driver_file.h"
#include "wizard/miner/import_program.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {
namespace fs = std::filesystem;

namespace {

// The text of the first row's first column; empty without a row or for Null.
std::string PrimoTesto(const db::Cursor& c) { return c.Eof() ? std::string() : c.Get(0).AsText(); }

// A path as a launcher run at log-on needs it: whole from the root (a
// relative one taken from the wizard's working folder, where it was given)
// and canonical; a folder's closing "/" stays. An empty path stays empty.
std::string Assoluto(const std::string& path) {
  // Kept as is, so a site without a data file still gives the bare argument "/F".
  if (path.empty()) return path;
  std::error_code ec;
  fs::path intero = fs::absolute(path, ec);
  // When the working folder cannot be read, the path is given back unchanged rather than half
  // resolved.
  if (ec) return path;
  // Resolves links and dot parts of the existing prefix and keeps a tail that does not exist yet;
  // from the temporary folder, "./Narvo's 2002/../Narvo's 2002" becomes the folder's canonical
  // path plus "/Narvo's 2002".
  fs::path canonico = fs::weakly_canonical(intero, ec);
  // If canonicalisation fails, the absolute form is only normalised lexically.
  std::string testo = (ec ? intero.lexically_normal() : canonico).string();
  // The closing separator may be dropped above; it is put back so a bare driver folder such as
  // "<work>/driver/" keeps it.
  if (path.back() == '/' && (testo.empty() || testo.back() != '/')) testo += '/';
  return testo;
}

}  // namespace

SitoMiner LeggiSitoMiner(db::Connection& cn, std::string_view sWorkDir) {
  SitoMiner sito;
  // The first site by primary key; empty without a site or when the column is Null.
  sito.sFileDati = PrimoTesto(*cn.Query("SELECT sFileDati FROM Siti ORDER BY lPKId"));
  // The driver folder is always there; a missing join row adds nothing to it.
  sito.sPercorsoDriver =
      CartellaDriver(sWorkDir) +
      PrimoTesto(*cn.Query("SELECT Pabx.sNomeDriver FROM Pabx INNER JOIN Siti "
                           "ON Pabx.sMarca = Siti.sMarca AND Pabx.sModello = Siti.sModello "
                           "ORDER BY Siti.lPKId, Pabx.lPKId"));
  return sito;
}

std::vector<std::string> ArgomentiVerificaDriver(const SitoMiner& sito) {
  // Paths are made absolute now, at creation, because the launcher runs from another folder.
  return {"/I3", "/F" + Assoluto(sito.sFileDati), "/D" + Assoluto(sito.sPercorsoDriver)};
}

CollegamentiMiner::CollegamentiMiner(const Texts& texts, fs::path program_folder,
                                     reg::KeyStore store)
    : texts_(texts), program_folder_(std::move(program_folder)), store_(std::move(store)) {}

CollegamentiMiner::CollegamentiMiner(const Context& context)
    : CollegamentiMiner(context.services.texts, context.program_folder) {}

std::optional<Collegamento> CollegamentiMiner::CollegamentoVerificaDriver(
    db::Connection* cn, std::string_view sWorkDir, std::string* errore) const {
  // Without a connection, the data file stays empty and the driver is the bare folder.
  SitoMiner sito{"", CartellaDriver(sWorkDir)};
  if (cn != nullptr) {
    try {
      sito = LeggiSitoMiner(*cn, sWorkDir);
    } catch (const db::DbError& e) {
      // A launcher on the wrong data file or driver is worse than none.
      const std::string riga = "Impossibile leggere il sito per il collegamento " +
                               texts_.Load(kStringaVerificaDriver) + ": " + DescribeError(e);
      ScriviLog(program_folder_, riga);
      if (errore != nullptr) *errore = riga;
      return std::nullopt;
    }
  }
  // Goes to the applications folder, under the program group and its "Strumenti avanzati"
  // subgroup.
  return Prepara(true, {std::string(kGruppoProgramma), texts_.Load(kStringaStrumentiAvanzati)},
                 texts_.Load(kStringaVerificaDriver), ArgomentiVerificaDriver(sito), errore);
}

std::optional<Collegamento> CollegamentiMiner::CollegamentoAvvioMiner(int tipo,
                                                                      std::string* errore) const {
  // Other kinds return before any folder lookup, so nothing is logged or created for them.
  if (tipo != 1 && tipo != 2) return std::nullopt;
  return Prepara(false, {}, texts_.Load(kStringaAvvioMiner), {}, errore);
}

std::optional<fs::path> CollegamentiMiner::CreaCollegamentiMiner(db::Connection* cn,
                                                                 std::string_view sWorkDir,
                                                                 std::string* errore) const {
  return Crea(CollegamentoVerificaDriver(cn, sWorkDir, errore), errore);
}

std::optional<fs::path> CollegamentiMiner::CreaCollegamentoAvvioMiner(int tipo,
                                                                      std::string* errore) const {
  return Crea(CollegamentoAvvioMiner(tipo, errore), errore);
}

std::string CollegamentiMiner::RigaNonCreato(const std::string& nome,
                                             const std::error_code& ec) const {
  const std::string riga = "Impossibile creare il collegamento " + nome + ": " + DescribeError(ec);
  ScriviLog(program_folder_, riga);
  return riga;
}

std::optional<Collegamento> CollegamentiMiner::Prepara(bool programmi,
                                                       const std::vector<std::string>& gruppo,
                                                       const std::string& nome,
                                                       std::vector<std::string> argomenti,
                                                       std::string* errore) const {
  launcher::DesktopEntry entry;
  entry.name = nome;
  // The command starts with the program's path, found without regard to case and then made
  // absolute.
  entry.command.push_back(Assoluto(PercorsoMiner(program_folder_).string()));
  for (auto& a : argomenti) entry.command.push_back(std::move(a));
  entry.working_folder = Assoluto(program_folder_.string());
  std::error_code ec;
  // A null result without an error code means no usable folder, which is not a failure.
  std::optional<fs::path> file = launcher::LauncherFile(
      programmi ? launcher::LauncherFolder::kPrograms : launcher::LauncherFolder::kStartup, gruppo,
      nome, store_, &ec);
  // The launcher's writer replaces the file a link in its place leads to.
  Collegamento c{nome, file ? paths::ResolveLinks(*file) : fs::path(), {}};
  // The entry is rendered only once its file is known.
  if (!ec && file) ec = launcher::RenderDesktopEntry(entry, &c.testo);
  // A lookup or render error is logged even when no file was found.
  if (ec) {
    const std::string riga = RigaNonCreato(nome, ec);
    if (errore != nullptr) *errore = riga;
    return std::nullopt;
  }
  // No folder and no error: nullopt with nothing logged and `errore` untouched.
  if (!file) return std::nullopt;
  return c;
}

std::optional<fs::path> CollegamentiMiner::Crea(const std::optional<Collegamento>& c,
                                                std::string* errore) const {
  if (!c) return std::nullopt;
  std::error_code ec;
  // The group folders may not exist yet, so the parent is created before the write; either error
  // is logged below.
  fs::create_directories(c->file.parent_path(), ec);
  if (!ec) ec = paths::AtomicWriteFile(c->file, c->testo, 0644);
  if (!ec) return c->file;
  const std::string riga = RigaNonCreato(c->nome, ec);
  if (errore != nullptr) *errore = riga;
  return std::nullopt;
}

std::optional<fs::path> CreaCollegamentiMiner(const Context& context, std::string* errore) {
  // The shared state's connection may be null, which gives the empty site parts.
  return CollegamentiMiner(context).CreaCollegamentiMiner(context.state.cnPrincipale.get(),
                                                          context.state.sWorkDir, errore);
}

std::optional<fs::path> CreaCollegamentoAvvioMiner(const Context& context, int tipo,
                                                   std::string* errore) {
  return CollegamentiMiner(context).CreaCollegamentoAvvioMiner(tipo, errore);
}

}  // namespace narvos::wizard

#include "diag/collection/crea_file_dati.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "diag/collection/contesto.h"
#include "diag/collection/copie.h"
#include "diag/collection/estratto.h"
#include "diag/collection/rapporto.h"
#include "diag/collection/registratori.h"
#include "diag/database/apri_database.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/db/values.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "shared/main_settings.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// The files copied whole from the program folder (the settings file masked).
constexpr std::array<std::string_view, 7> kFileFissi = {
    "setup.mdb",      main_settings::kFileName, "vproc.ini",       "narhotel.ini",
    "narvos2000.dll", "dbupdateLog.txt",        "NarvosUpdate.ini"};
// An earlier run's recorder copies and the other kinds of copies, and
// leftovers under the names SQLite keeps beside a database ("-journal",
// "-wal", "-shm"): the run opens no database in this folder, so these are
// no files of its own; they are cleared so that they are not packed.
constexpr std::array<std::string_view, 11> kModelliDaCancellare = {
    "Narvosrec*.ini", "narvosrec*.log", "storico*.txt", "narvosrec*.txt",
    "*.mdb",          "*.drv",          "*.txt",        "*.log",
    "*.mdb-journal",  "*.mdb-wal",      "*.mdb-shm"};
// The most log files copied from one folder.
constexpr size_t kMassimoLog = 101;
constexpr std::size_t kBufferImpostazioni = 250;
constexpr std::string_view kCartellaRecPro = "narvosrecpro";

std::string PasswordMascherata(const std::string& password) {
  if (password.empty()) return "";
  if (password == kNonTrovato) return std::string(kNonTrovato);
  return "********";
}

// Removes each entry of the collection folder whose name matches `modello`,
// a link as a link (never what it leads to), folders excepted; failures are
// ignored.
void Cancella(Contesto& c, std::string_view modello) {
  for (const auto& e : paths::ListMatching(c.raccolta, modello)) {
    (void)paths::RemoveEntry(c.raccolta / e.name);
    c.vista.ElaboraEventi();
  }
}

// The tail copies of the logs of `cartella`, each under `prefisso` + name.
void CopiaLog(Contesto& c, const fs::path& cartella, std::string_view prefisso) {
  size_t n = 0;
  for (const auto& e : paths::ListMatching(cartella, "*.log")) {
    if (e.is_directory) continue;
    if (n++ == kMassimoLog) break;
    CopiaCodaFile(cartella / e.name, c.cartella / (std::string(prefisso) + e.name));
    c.vista.ElaboraEventi();
  }
}

// The work folder the driver files lie beneath: the setting, against the
// program folder when relative, the program folder itself when missing.
fs::path CartellaLavoro(const fs::path& programma, const std::string& work_dir) {
  if (work_dir.empty() || work_dir == kNonTrovato) return programma;
  return RisolviPercorsoDati(work_dir, programma);
}

// The PBX driver in use (the first site's) with its companion library.
void CopiaDriver(Contesto& c, db::Connection& database, const std::string& work_dir) {
  std::string nome;
  try {
    auto driver = database.Query(
        "SELECT Pabx.sNomeDriver FROM Pabx INNER JOIN Siti ON (Pabx.sModello = Siti.sModello) "
        "AND (Pabx.sMarca = Siti.sMarca);");
    if (driver->Eof()) return;
    nome = driver->Get(0).AsText();
  } catch (const db::DbError& e) {
    c.Scrivi("Driver= - (" + DescribeError(e) + ")");
    return;
  }
  c.Scrivi("Driver=" + work_dir + "/driver/" + nome);
  c.Stato(c.Testo(kTestoCopiaDriver));
  const fs::path cartella_driver =
      paths::ResolveNoCase(CartellaLavoro(c.programma, work_dir), "driver");
  const auto file_driver = NomeSicuro(nome);
  if (!file_driver) return;
  const fs::path driver = paths::ResolveNoCase(cartella_driver, *file_driver);
  (void)CopiaFile(driver, c.cartella / *file_driver);
  const std::string dll =
      ini::IniFile(driver).Read("Prescanning", "DllFile", kNonTrovato, kBufferImpostazioni);
  if (dll == kNonTrovato) return;
  if (const auto libreria = NomeSicuro(dll)) {
    (void)CopiaFile(paths::ResolveNoCase(cartella_driver, *libreria), c.cartella / *libreria);
  }
}

// The price lists in use: their paths in the report and the list, their
// files in the collection folder.
void CopiaListini(Contesto& c, db::Connection& database) {
  c.rapporto.Riga();
  c.rapporto.Riga();
  try {
    auto carrier = database.Query("select * from carrier");
    if (carrier->Eof()) {
      c.Scrivi(c.Testo(kTestoTariffeNessuna));
      return;
    }
    c.Scrivi(c.Testo(kTestoTariffe));
    const int colonna = carrier->ColumnIndex("sDbTariffe");
    for (; !carrier->Eof(); carrier->MoveNext()) {
      const std::string percorso = colonna < 0 ? std::string() : carrier->Get(colonna).AsText();
      const PercorsoDati parti = DividiPercorso(percorso);
      c.Stato(c.Testo(kTestoCopiaCarrier) + parti.nome);
      if (const auto nome = NomeSicuro(parti.nome)) {
        (void)CopiaFile(RisolviPercorsoDati(percorso, c.programma), c.cartella / *nome);
      }
      c.Scrivi("       " + percorso);
    }
  } catch (const db::DbError& e) {
    c.Errore("select * from carrier", DescribeError(e));
  }
}

// Whether two folders are one: by device and inode where both exist, else by
// their whole paths.
bool StessaCartella(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// What the run would write over the Access product database with: the
// collection folder, whose files it deletes and writes, when the database
// lies in it, as the settings name it (a link there would be deleted and
// replaced by the extract) or where SQLite finds it (`database`, its links
// resolved, with its "-wal" and "-shm" beside it); the archive, when it is
// the database or a file SQLite keeps beside it. Empty when neither (and for
// the server form).
fs::path ScritturaSulDatabase(const fs::path& nominato, const fs::path& database,
                              const fs::path& cartella, const fs::path& archivio) {
  if (database.empty()) return {};
  if (StessaCartella(nominato.parent_path(), cartella) ||
      StessaCartella(database.parent_path(), cartella)) {
    return cartella;
  }
  if (db::WritesOverDatabase(archivio, nominato)) return archivio;
  return {};
}

// The private folder a run makes its files in, inside the collection
// folder (so that a rename moves them in): mode 0700, a name no other run
// has, removed with whatever is left in it when the run ends. One that an
// earlier run left (killed midway) is removed before a new one is made.
class CartellaPrivata {
 public:
  ~CartellaPrivata() { Elimina(); }
  std::error_code Crea(const fs::path& raccolta) {
    for (const auto& e : paths::ListMatching(raccolta, std::string(kPrefissoPrivata) + "*")) {
      const fs::path vecchia = raccolta / e.name;
      struct stat st;
      // Only a folder of this user's, never through a link.
      if (lstat(vecchia.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        std::error_code ignorato;
        fs::remove_all(vecchia, ignorato);
      }
    }
    std::string modello = (raccolta / kPrefissoPrivata).string() + "XXXXXX";
    if (mkdtemp(modello.data()) == nullptr) return std::error_code(errno, std::generic_category());
    percorso_ = modello;
    return {};
  }
  const fs::path& percorso() const { return percorso_; }
  void Elimina() {
    if (percorso_.empty()) return;
    std::error_code ignorato;
    fs::remove_all(percorso_, ignorato);
    percorso_.clear();
  }

 private:
  fs::path percorso_;
};

// Moves the finished file `file` to `destinazione` in the collection
// folder, replacing whatever entry has that name (a link is replaced, never
// followed); a folder there refuses it (rename gives EISDIR), and the file
// is not collected.
std::error_code PubblicaFile(const fs::path& file, const fs::path& destinazione) {
  if (rename(file.c_str(), destinazione.c_str()) != 0) {
    if (errno == EISDIR) return paths::WriteRefusal::kDirectory;
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

// The run's files, but the report (still open), moved into the collection
// folder; each that cannot go is named in the report and the list.
void Pubblica(Contesto& c) {
  for (const auto& e : paths::ListDirNoCase(c.cartella)) {
    if (!e.is_regular || e.name == kFileRapporto) continue;
    const fs::path destinazione = c.raccolta / e.name;
    if (std::error_code ec = PubblicaFile(c.cartella / e.name, destinazione)) {
      c.Errore(e.name, DescribeError(ec, destinazione.string()));
    }
  }
}

// Closes the report and moves it into the collection folder, also one that
// could not be written whole (what it holds goes in); a report that cannot
// be finished, or moved, is named in the list with the cause.
void PubblicaRapporto(Contesto& c) {
  const fs::path destinazione = c.raccolta / kFileRapporto;
  const std::error_code chiuso = c.rapporto.Chiudi();
  const std::error_code spostato = PubblicaFile(c.cartella / kFileRapporto, destinazione);
  for (const std::error_code& ec : {chiuso, spostato}) {
    if (ec) c.vista.AggiungiInfo(c.Testo(kTestoErrore) + DescribeError(ec, destinazione.string()));
  }
}

// Ends a run at its checks: the status label and a message box. What the
// run had gathered in its private folder (the copies and the report's
// first lines, once it opened the report there) goes into the collection
// folder first.
bool Ferma(Contesto& c, const std::string& testo) {
  if (c.rapporto.aperto()) {
    Pubblica(c);
    PubblicaRapporto(c);
  }
  c.vista.ImpostaStato(testo, false);
  c.vista.ElaboraEventi();
  c.vista.Messaggio(testo, c.Testo(kTestoAttenzione));
  return false;
}

}  // namespace

fs::path CartellaRaccolta(const fs::path& cartella_programma) {
  return paths::ResolveNoCase(cartella_programma, kCartellaRaccolta);
}

fs::path FileArchivio(const fs::path& cartella_programma) {
  return cartella_programma / kFileArchivio;
}

bool CreaFileDati(const AmbienteRaccolta& a, VistaRaccolta& vista) {
  Rapporto rapporto;
  Contesto c{a.cartella_programma, CartellaRaccolta(a.cartella_programma), {}, vista, a.testi,
             rapporto};
  c.Stato(c.Testo(kTestoInCorso));

  // The run reads the product database while it writes the collection and
  // the archive: they must lie elsewhere. The settings are read once, and the
  // file checked here is the file opened below.
  const fs::path archivio = FileArchivio(c.programma);
  DatabaseAperto letto = LeggiDatabase(c.programma);
  if (const fs::path sovrapposto =
          ScritturaSulDatabase(letto.percorso, letto.file, c.raccolta, archivio);
      !sovrapposto.empty()) {
    std::string testo = c.Testo(kTestoScritturaSulDatabase);
    if (const std::size_t at = testo.find("%1"); at != std::string::npos) {
      testo.replace(at, 2, letto.file.string());
    }
    return Ferma(c, testo + sovrapposto.string());
  }

  // The collection folder is the run's own, emptied below by patterns: a
  // symbolic link of its name (to the program folder, to the folder of the
  // price lists) is removed, never what it leads to, and the folder is made
  // in its place.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(c.raccolta, ec))) {
    if (std::error_code tolto = paths::RemoveEntry(c.raccolta)) {
      return Ferma(c,
                   c.Testo(kTestoCartellaNonCreata) + DescribeError(tolto, c.raccolta.string()));
    }
  }
  // A folder that was there already is fine; one that cannot be made (no
  // right to write the program folder, a file of that name) ends the run
  // here, with its cause, before anything else fails for want of it.
  fs::create_directory(c.raccolta, ec);
  if (std::error_code dir_ec; ec && !fs::is_directory(c.raccolta, dir_ec)) {
    return Ferma(c, c.Testo(kTestoCartellaNonCreata) + DescribeError(ec, c.raccolta.string()));
  }
  c.Stato(c.Testo(kTestoCartellaCreata));

  c.Stato(c.Testo(kTestoCancellazione));
  for (std::string_view nome : kFileFissi) Cancella(c, nome);
  for (std::string_view modello : kModelliDaCancellare) Cancella(c, modello);

  // Every file of the run is made in a private folder of its own and
  // renamed into the collection folder when finished: SQLite (the extract,
  // the copies of databases, the compaction) then opens nothing, and no
  // copy is written under a name, that another program can reach.
  const fs::path& raccolta = c.raccolta;
  // The report's place must take a file: a folder of its name ends the run
  // now, before anything is gathered for it.
  if (std::error_code ec = paths::RemoveEntry(raccolta / kFileRapporto)) {
    return Ferma(c, c.Testo(kTestoRapportoNonAperto) +
                        DescribeError(ec, (raccolta / kFileRapporto).string()));
  }
  // A private folder that cannot be made (a collection folder its user may
  // not write, a full disk) names the collection folder, whose the cause is.
  CartellaPrivata privata;
  if (std::error_code ec = privata.Crea(raccolta)) {
    return Ferma(c, c.Testo(kTestoCartellaNonCreata) + DescribeError(ec, raccolta.string()));
  }
  c.cartella = privata.percorso();

  c.Stato(c.Testo(kTestoCopiaFile));
  if (std::error_code aperto = rapporto.Apri(c.cartella / kFileRapporto)) {
    return Ferma(c, c.Testo(kTestoRapportoNonAperto) +
                        DescribeError(aperto, (raccolta / kFileRapporto).string()));
  }

  for (std::string_view nome : kFileFissi) {
    const fs::path sorgente = paths::ResolveNoCase(c.programma, nome);
    if (nome == main_settings::kFileName)
      (void)CopiaImpostazioniMascherate(sorgente, c.cartella / nome);
    else
      (void)CopiaFile(sorgente, c.cartella / nome);
    vista.ElaboraEventi();
  }
  CopiaLog(c, c.programma, "");
  CopiaLog(c, paths::ResolveNoCase(c.programma, kCartellaRecPro), "(RecPro)_");

  DatabaseAperto database = ApriDatabase(std::move(letto));
  const ImpostazioniDatabase& s = database.impostazioni;
  const std::string& work_dir = s.work_dir;
  c.Scrivi("VerDB=" + s.versione);
  c.Scrivi("WorkDir=" + work_dir);
  c.Scrivi("Database=" + s.db_for_imp);
  c.Scrivi("UID=" + s.login);
  c.Scrivi("PWD=" + PasswordMascherata(s.password));
  const std::string errore_configurazione = c.Testo(kTestoErroreConfigurazione);
  switch (database.tipo) {
    case TipoDatabase::kMancante:
      return Ferma(c, errore_configurazione + " (ini not found)");
    case TipoDatabase::kSconosciuto:
      return Ferma(c, errore_configurazione + ": ");
    case TipoDatabase::kIlleggibile:
      return Ferma(c, database.errore);
    case TipoDatabase::kAccess:
    case TipoDatabase::kSqlServer:
      break;
  }
  if (!database.connessione) {
    return Ferma(c, c.Testo(kTestoErroreDatabase) + database.errore);
  }
  db::Connection& conn = *database.connessione;

  CopiaDriver(c, conn, work_dir);

  c.Stato(c.Testo(kTestoScritturaInfo));
  rapporto.Riga("[Configurazione]");
  rapporto.Riga();
  rapporto.Riga("AppPath=" + c.programma.string());
  rapporto.Riga();
  vista.AggiungiInfo(c.Testo(kTestoPercorsoApplicazione) + c.programma.string());

  try {
    ScriviRapportoVersioni(a.versioni, rapporto,
                           [&vista](const std::string& riga) { vista.AggiungiInfo(riga); });
  } catch (const std::exception& e) {
    c.Errore(c.Testo(kTestoScritturaInfo), DescribeError(e));
  }

  CopiaListini(c, conn);

  c.Stato(c.Testo(kTestoCopiaDatabase));
  if (database.tipo == TipoDatabase::kAccess) {
    EstrattoAccess(c, database.file);
  } else {
    DumpSqlServer(c, conn);
  }

  CopiaFileRegistratori(c, conn);
  CompattaDatabase(c);
  Pubblica(c);

  vista.RidisegnaInfo();
  c.Stato(c.Testo(kTestoArchiviazione));
  // The packer makes the archive new: an earlier one, or any entry of its
  // name (a link is removed, never what it leads to), goes first. One that
  // cannot go (a folder) leaves nothing to pack into.
  const std::error_code archivio_occupato = paths::RemoveEntry(archivio);
  if (archivio_occupato) {
    c.Errore(c.Testo(kTestoArchiviazione), DescribeError(archivio_occupato, archivio.string()));
  }

  PubblicaRapporto(c);
  database.connessione.reset();
  privata.Elimina();

  // The run's own files are made afresh, never as links: a link in the
  // folder was put there by someone else, and what it leads to (any file
  // this user may read) is never packed for support. Nor is a hard link: a
  // file with a second name is the same file as one elsewhere (the product
  // database, a price list), which the run never wrote.
  std::vector<std::string> argomenti = {"-c", "-n", "-z", archivio.string()};
  for (const auto& e : paths::ListDirNoCase(raccolta)) {
    const fs::path file = raccolta / e.name;
    struct stat voce;
    if (lstat(file.c_str(), &voce) == 0 && S_ISREG(voce.st_mode) && voce.st_nlink == 1) {
      argomenti.push_back(file.string());
    }
  }
  EsitoProgramma esito;
  if (archivio_occupato) {
    esito.avvio = archivio_occupato;
  } else if (a.programmi) {
    esito = a.programmi->Esegui(kPacker, argomenti, [&vista] { vista.ElaboraEventi(); });
  } else {
    esito.avvio = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  struct stat st;
  if (esito.avviato() && esito.stato == 0 && lstat(archivio.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    vista.ImpostaStato(c.Testo(kTestoFileDaInviare) + archivio.string(), true);
  } else {
    // A packer that failed may leave half an archive: never offer it.
    if (!archivio_occupato) (void)paths::RemoveEntry(archivio);
    vista.ImpostaStato(c.Testo(kTestoErroreCompressione) + "\r\n" +
                           c.Testo(kTestoCompressioneManuale) + raccolta.string(),
                       true);
  }
  return true;
}

}  // namespace narvos::diag

#include "diag/collection/crea_file_dati.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "diag/collection/cartelle.h"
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

// Whether a fixed file is a settings file (an INI file), copied only when
// it is of a settings file's size.
bool FileImpostazioni(std::string_view nome) {
  return nome.size() >= 4 && EqualsNoCase(nome.substr(nome.size() - 4), ".ini");
}

std::string PasswordMascherata(const std::string& password) {
  if (password.empty()) return "";
  if (password == kNonTrovato) return std::string(kNonTrovato);
  return "********";
}

// Removes each entry of the collection folder (`raccolta`, a path through
// its descriptor) whose name matches `modello`, a link as a link (never
// what it leads to), folders excepted; failures are ignored.
void Cancella(Contesto& c, const fs::path& raccolta, std::string_view modello) {
  for (const auto& e : paths::ListMatching(raccolta, modello)) {
    (void)paths::RemoveEntry(raccolta / e.name);
    c.Cedi();
  }
}

// The tail copies of the logs of `cartella`, each under `prefisso` + name.
void CopiaLog(Contesto& c, const fs::path& cartella, std::string_view prefisso) {
  size_t n = 0;
  for (const auto& e : paths::ListMatching(cartella, "*.log")) {
    if (e.is_directory) continue;
    if (n++ == kMassimoLog) break;
    CopiaCodaFile(cartella / e.name, c.cartella / (std::string(prefisso) + e.name), c.database);
    c.Cedi();
  }
}

// The professional recorder's logs, in the program folder's sub-folder of
// that name (a link of that name is no such folder).
void CopiaLogRecPro(Contesto& c, const CartellaAperta& programma) {
  const std::string nome =
      paths::ResolveNoCase(programma.percorso(), kCartellaRecPro).filename().string();
  CartellaAperta recpro;
  if (ApriSottocartella(programma, nome, &recpro)) return;
  c.Nomina(recpro.percorso(), c.programma / nome);
  CopiaLog(c, recpro.percorso(), "(RecPro)_");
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
  if (const std::string non_copiato =
          CopiaImpostazioniDaSegnalare(driver, c.cartella / *file_driver, c.database);
      !non_copiato.empty()) {
    c.Errore(*file_driver, non_copiato);
  }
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

// Why the collection folder is refused, as the user reads it.
std::string Rifiuto(const Contesto& c, const AperturaRaccolta& a) {
  std::string testo = c.Testo(kTestoRaccoltaRifiutata);
  if (const std::size_t at = testo.find("%1"); at != std::string::npos) {
    testo.replace(at, 2, c.raccolta.string());
  }
  auto con = [](std::string t, const std::string& valore) {
    if (const std::size_t at = t.find("%1"); at != std::string::npos) t.replace(at, 2, valore);
    return t;
  };
  switch (*a.rifiuto) {
    case RifiutoRaccolta::kCollegamento:
      return testo + c.Testo(kTestoRifiutoCollegamento);
    case RifiutoRaccolta::kAltroUtente:
      return testo + con(c.Testo(kTestoRifiutoAltroUtente), DescriviUtente(a.proprietario));
    case RifiutoRaccolta::kScrivibileDaAltri: {
      char modo[8];
      std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(a.modo));
      return testo + con(c.Testo(kTestoRifiutoScrivibile), modo);
    }
  }
  return testo;
}

// Moves the finished file `nome` of the private folder into the collection
// folder (both held open), replacing whatever entry has that name (a link
// is replaced, never followed); a folder there refuses it (rename gives
// EISDIR), and the file is not collected.
std::error_code PubblicaFile(const CartellaAperta& privata, const CartellaAperta& raccolta,
                             const std::string& nome) {
  if (renameat(privata.fd(), nome.c_str(), raccolta.fd(), nome.c_str()) != 0) {
    if (errno == EISDIR) return paths::WriteRefusal::kDirectory;
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

// The run's files, but the report and the archive being made, moved into
// the collection folder; each that cannot go is named in the list (and in
// the report, while it is open).
void Pubblica(Contesto& c, const CartellaAperta& privata, const CartellaAperta& raccolta,
              const std::string& archivio_in_corso = {}) {
  for (const auto& e : paths::ListDirNoCase(privata.percorso())) {
    if (!e.is_regular || e.name == kFileRapporto || e.name == archivio_in_corso) continue;
    if (std::error_code ec = PubblicaFile(privata, raccolta, e.name)) {
      c.Errore(e.name, DescribeError(ec, (c.raccolta / e.name).string()));
    }
  }
}

// Moves the report, closed (`chiuso`: what its closing said), into the
// collection folder, also one that could not be written whole (what it
// holds goes in); a report that could not be finished, or moved, is named
// in the list with the cause.
void PubblicaRapporto(Contesto& c, const CartellaAperta& privata, const CartellaAperta& raccolta,
                      std::error_code chiuso) {
  const fs::path destinazione = c.raccolta / kFileRapporto;
  const std::error_code spostato = PubblicaFile(privata, raccolta, std::string(kFileRapporto));
  for (const std::error_code& ec : {chiuso, spostato}) {
    if (ec) c.vista.AggiungiInfo(c.Testo(kTestoErrore) + DescribeError(ec, destinazione.string()));
  }
}

// Ends a run at its checks: the status label and a message box. What the
// run had gathered in its private folder (the copies and the report's
// first lines, once it opened the report there) goes into the collection
// folder first.
EsitoRaccolta Ferma(Contesto& c, const std::string& testo, const CartellaAperta* privata = nullptr,
                    const CartellaAperta* raccolta = nullptr) {
  if (c.rapporto.aperto() && privata && raccolta) {
    Pubblica(c, *privata, *raccolta);
    PubblicaRapporto(c, *privata, *raccolta, c.rapporto.Chiudi());
  }
  c.vista.ImpostaStato(testo, false);
  c.vista.ElaboraEventi();
  // A program asked to stop waits on no box.
  if (!c.Fermata()) c.vista.Messaggio(testo, c.Testo(kTestoAttenzione));
  return {};
}

// A run the program was asked to stop ends where it is: the product
// database closed (no log left beside it), the report closed, and the
// private folder removed with whatever the run made in it; nothing of it
// goes into the collection folder, where a copy half made would pass for a
// whole one. The status label says so; no box waits.
EsitoRaccolta Interrotta(Contesto& c, CartellaPrivata& privata, DatabaseAperto& database) {
  ChiudiDatabase(database);
  (void)c.rapporto.Chiudi();
  privata.Elimina();
  c.vista.ImpostaStato(c.Testo(kTestoRaccoltaInterrotta), true);
  return {};
}

// A name for the archive while the packer makes it in the private folder,
// that no file of the run has.
std::string NomeArchivioInCorso(const std::vector<std::string>& nomi) {
  std::random_device caso;
  for (;;) {
    const std::string nome = ".archivio-" + std::to_string(caso() % 1000000) + ".cab";
    if (std::find(nomi.begin(), nomi.end(), nome) == nomi.end()) return nome;
  }
}

// The packing: the packer runs in the private folder on the run's own files
// there, with Annulla heard meanwhile; the archive it made is given the
// mode of the least readable of them and renamed into the program folder
// as `vinfo.cab`, replacing whatever entry has that name, never written
// through. Returns the archive's identity once it lies there.
struct Archiviazione {
  std::optional<paths::FileIdentity> archivio;
  bool annullata = false;
  std::string nome_in_corso;
};
Archiviazione Archivia(Contesto& c, const AmbienteRaccolta& a, const CartellaAperta& programma,
                       const CartellaAperta& privata) {
  Archiviazione esito;
  if (a.programmi == nullptr) return esito;
  std::vector<std::string> nomi;
  mode_t modo = 0666;
  for (const auto& e : paths::ListDirNoCase(privata.percorso())) {
    struct stat st;
    if (fstatat(privata.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    nomi.push_back(e.name);
    modo &= st.st_mode;
  }
  esito.nome_in_corso = NomeArchivioInCorso(nomi);
  std::vector<std::string> argomenti = {"-c", "-n", "-z", esito.nome_in_corso};
  // "./": a name that begins with "-" is no option.
  for (const std::string& nome : nomi) argomenti.push_back("./" + nome);
  ModoEsecuzione modo_packer;
  modo_packer.cartella = privata.fd();
  modo_packer.termina_con_noi = true;
  c.vista.ArchiviazioneInCorso(true);
  const EsitoProgramma packer = a.programmi->Esegui(
      kPacker, argomenti,
      [&c] {
        c.vista.ElaboraEventi();
        return !c.vista.ArchiviazioneAnnullata() && !c.Fermata();
      },
      modo_packer);
  c.vista.ArchiviazioneInCorso(false);
  if (c.Fermata()) throw RaccoltaFermata{};
  esito.annullata = packer.interrotto;
  if (!packer.avviato() || packer.interrotto || packer.stato != 0) return esito;
  // The archive as the packer left it, checked before it goes anywhere.
  const int fd = openat(privata.fd(), esito.nome_in_corso.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return esito;
  struct stat st;
  const bool fatto = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, modo & 0666) == 0;
  close(fd);
  if (!fatto) return esito;
  if (renameat(privata.fd(), esito.nome_in_corso.c_str(), programma.fd(),
               std::string(kFileArchivio).c_str()) != 0) {
    const std::error_code ec(errno, std::generic_category());
    c.vista.AggiungiInfo(c.Testo(kTestoErrore) +
                         DescribeError(ec, FileArchivio(c.programma).string()));
    return esito;
  }
  esito.archivio = paths::FileIdentity{st.st_dev, st.st_ino};
  return esito;
}

}  // namespace

fs::path CartellaRaccolta(const fs::path& cartella_programma) {
  return paths::ResolveNoCase(cartella_programma, kCartellaRaccolta);
}

fs::path FileArchivio(const fs::path& cartella_programma) {
  return cartella_programma / kFileArchivio;
}

namespace {

// What a run holds, the caller's, so that a run stopped midway
// (RaccoltaFermata) is closed and cleared: members go in reverse order, the
// database first, the private folder while the collection folder is held.
struct Tenuti {
  CartellaAperta programma;
  CartellaAperta raccolta;
  CartellaPrivata privata;
  DatabaseAperto database;
};

// The run itself (CreaFileDati).
EsitoRaccolta Raccogli(Contesto& c, const AmbienteRaccolta& a, Tenuti& t) {
  VistaRaccolta& vista = c.vista;
  Rapporto& rapporto = c.rapporto;
  CartellaPrivata& privata = t.privata;
  DatabaseAperto& database = t.database;
  c.Stato(c.Testo(kTestoInCorso));

  // The program folder and the collection folder, each opened once: from
  // here on every step in them goes through what was opened, whatever
  // another user who may write the program folder does with their names.
  CartellaAperta& programma = t.programma;
  if (std::error_code ec = ApriCartella(c.programma, &programma)) {
    return Ferma(c, c.Testo(kTestoCartellaNonCreata) + DescribeError(ec, c.programma.string()));
  }
  c.Nomina(programma.percorso(), c.programma);
  AperturaRaccolta aperta = ApriRaccolta(programma, c.raccolta.filename().string());
  if (aperta.rifiuto) return Ferma(c, Rifiuto(c, aperta));
  // One that cannot be made (no right to write the program folder, a file
  // of that name) ends the run here, with its cause, before anything else
  // fails for want of it.
  if (aperta.errore) {
    return Ferma(
        c, c.Testo(kTestoCartellaNonCreata) + DescribeError(aperta.errore, c.raccolta.string()));
  }

  // The run reads the product database while it writes the collection and
  // the archive: they must lie elsewhere. The settings are read once, and the
  // file checked here is the file opened below.
  const fs::path archivio = FileArchivio(c.programma);
  // Read once, through the program folder held open: the settings, and the
  // masked copy below.
  DatabaseAperto letto = LeggiDatabase(
      c.programma,
      ini::IniSnapshot::Load(paths::ResolveNoCase(programma.percorso(), main_settings::kFileName)));
  if (const fs::path sovrapposto =
          ScritturaSulDatabase(letto.percorso, letto.file, c.raccolta, archivio);
      !sovrapposto.empty()) {
    std::string testo = c.Testo(kTestoScritturaSulDatabase);
    if (const std::size_t at = testo.find("%1"); at != std::string::npos) {
      testo.replace(at, 2, letto.file.string());
    }
    return Ferma(c, testo + sovrapposto.string());
  }
  t.raccolta = std::move(aperta.cartella);
  const CartellaAperta& raccolta = t.raccolta;
  const fs::path in_raccolta = raccolta.percorso();
  c.Nomina(in_raccolta, c.raccolta);
  c.Stato(c.Testo(kTestoCartellaCreata));

  c.Stato(c.Testo(kTestoCancellazione));
  for (std::string_view nome : kFileFissi) Cancella(c, in_raccolta, nome);
  for (std::string_view modello : kModelliDaCancellare) Cancella(c, in_raccolta, modello);

  // Every file of the run is made in a private folder of its own and
  // renamed into the collection folder when finished: SQLite (the extract,
  // the copies of databases, the compaction) then opens nothing, and no
  // copy is written under a name, that another program can reach.
  // The report's place must take a file: a folder of its name ends the run
  // now, before anything is gathered for it.
  if (std::error_code ec = paths::RemoveEntry(in_raccolta / kFileRapporto)) {
    return Ferma(c, c.Testo(kTestoRapportoNonAperto) +
                        DescribeError(ec, (c.raccolta / kFileRapporto).string()));
  }
  // A private folder that cannot be made (a collection folder its user may
  // not write, a full disk) names the collection folder, whose the cause is.
  if (std::error_code ec = privata.Crea(raccolta)) {
    return Ferma(c, c.Testo(kTestoCartellaNonCreata) + DescribeError(ec, c.raccolta.string()));
  }
  c.cartella = privata.percorso();
  c.Nomina(c.cartella, c.raccolta);
  const CartellaAperta& mia = privata.cartella();

  c.Stato(c.Testo(kTestoCopiaFile));
  if (std::error_code aperto = rapporto.Apri(c.cartella / kFileRapporto)) {
    return Ferma(c, c.Testo(kTestoRapportoNonAperto) +
                        DescribeError(aperto, (c.raccolta / kFileRapporto).string()));
  }

  if (letto.tipo == TipoDatabase::kAccess && !letto.file.empty()) {
    c.database = paths::IdentityOf(letto.file);
  }
  // The settings files are copied only when they are of a settings file's
  // size (ini::kMaxFileSize); one that is not is named in the report.
  for (std::string_view nome : kFileFissi) {
    const fs::path sorgente = paths::ResolveNoCase(programma.percorso(), nome);
    std::string non_copiato;
    if (nome == main_settings::kFileName) {
      const ini::IniSnapshot& impostazioni = *letto.file_impostazioni;
      if (CopiaImpostazioniMascherate(impostazioni, c.cartella / nome) ==
          paths::ReadRefusal::kTooLarge) {
        non_copiato = impostazioni.Cause();
      }
    } else if (FileImpostazioni(nome)) {
      non_copiato = CopiaImpostazioniDaSegnalare(sorgente, c.cartella / nome, c.database);
    } else {
      (void)CopiaFile(sorgente, c.cartella / nome);
    }
    if (!non_copiato.empty()) c.Errore(sorgente.filename().string(), non_copiato);
    c.Cedi();
  }
  CopiaLog(c, programma.percorso(), "");
  CopiaLogRecPro(c, programma);

  database = ApriDatabase(std::move(letto));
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
      return Ferma(c, errore_configurazione + " (ini not found)", &mia, &raccolta);
    case TipoDatabase::kSconosciuto:
      return Ferma(c, errore_configurazione + ": ", &mia, &raccolta);
    case TipoDatabase::kIlleggibile:
      return Ferma(c, c.DoveSiTrova(database.errore), &mia, &raccolta);
    case TipoDatabase::kAccess:
    case TipoDatabase::kSqlServer:
      break;
  }
  if (!database.connessione) {
    ChiudiDatabase(database);
    return Ferma(c, c.Testo(kTestoErroreDatabase) + database.errore, &mia, &raccolta);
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
  ChiudiDatabase(database);
  CompattaDatabase(c);

  vista.RidisegnaInfo();
  c.Stato(c.Testo(kTestoArchiviazione));
  // The packer makes the archive new: an earlier one, or any entry of its
  // name (a link is removed, never what it leads to), goes first. One that
  // cannot go (a folder) leaves nothing to pack into.
  const std::error_code archivio_occupato =
      paths::RemoveEntry(programma.percorso() / kFileArchivio);
  if (archivio_occupato) {
    c.Errore(c.Testo(kTestoArchiviazione), DescribeError(archivio_occupato, archivio.string()));
  }
  const std::error_code rapporto_chiuso = rapporto.Chiudi();

  Archiviazione archiviazione;
  if (!archivio_occupato) archiviazione = Archivia(c, a, programma, mia);

  Pubblica(c, mia, raccolta, archiviazione.nome_in_corso);
  PubblicaRapporto(c, mia, raccolta, rapporto_chiuso);
  privata.Elimina();

  if (archiviazione.archivio) {
    vista.ImpostaStato(c.Testo(kTestoFileDaInviare) + archivio.string(), true);
  } else {
    const std::string a_mano = c.Testo(kTestoCompressioneManuale) + c.raccolta.string();
    vista.ImpostaStato((archiviazione.annullata ? c.Testo(kTestoArchiviazioneAnnullata)
                                                : c.Testo(kTestoErroreCompressione)) +
                           "\r\n" + a_mano,
                       true);
  }
  return {true, archiviazione.archivio};
}

}  // namespace

EsitoRaccolta CreaFileDati(const AmbienteRaccolta& a, VistaRaccolta& vista) {
  Rapporto rapporto;
  Contesto c{a.cartella_programma,
             CartellaRaccolta(a.cartella_programma),
             {},
             vista,
             a.testi,
             rapporto,
             std::nullopt,
             {},
             a.fermata};
  Tenuti tenuti;
  try {
    return Raccogli(c, a, tenuti);
  } catch (const RaccoltaFermata&) {
    return Interrotta(c, tenuti.privata, tenuti.database);
  }
}

}  // namespace narvos::diag

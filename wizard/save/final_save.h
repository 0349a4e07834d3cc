// The final save as one sequence: what the final page's Fine writes, from the
// import program's start-up launcher to its program-group launcher, and the
// summary the page shows at its end.
//
// The configuration is written whole or not at all (see Salva): the first
// step of it that fails ends it and undoes what the save wrote; a launcher
// that fails ends nothing. Every failure is kept for the summary. A step
// fails when it ends with an error it does not handle itself (the cleaning,
// the site row, the carrier assignments, the launchers) and an import fails
// when it ends with an error or returns false. The country switch (but for
// a settings file that cannot be given the new country), the destinations a
// database refuses and the rounding rebuild handle their own errors and are
// no failure.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/save/adjustments.h"
#include "wizard/save/carrier_assignments.h"
#include "wizard/save/country_switch.h"
#include "wizard/save/file_transaction.h"
#include "wizard/save/price_list_import.h"
#include "wizard/save/save_page.h"
#include "wizard/save/site_writer.h"
#include "wizard/save/working_copies_backup.h"
#include "wizard/services/clock.h"
#include "wizard/services/services.h"

namespace narvos::wizard {

// Texts of the final page and its summary.
inline constexpr int kTestoPreparazione = 1710;        // "Preparazione al salvataggio dei dati..."
inline constexpr int kTestoSalvataggioSito = 1711;     // "Salvataggio Sito in corso..."
inline constexpr int kTestoSalvataggioCarrier = 1713;  // "Salvataggio dati carrier " + file
inline constexpr int kTestoTerminato =
    1720;  // "Il salvataggio dei dati è terminato correttamente."
inline constexpr int kTestoNonTerminato = 1721;  // "... Non sono riuscite le operazioni seguenti:"
inline constexpr int kTestoPulizia = 1723;       // "Pulizia del database"
inline constexpr int kTestoAssegnazioni = 1724;  // "Assegnazione dei carrier al sito"
inline constexpr int kTestoCollegamenti = 1725;  // "Creazione dei collegamenti"
inline constexpr int kTestoSito = 1726;          // "Salvataggio del sito"
inline constexpr int kTestoConferma = 1727;  // "Registrazione della configurazione nel database"
inline constexpr int kTestoConfigurazioneRipristinata =
    1728;  // "Le modifiche sono state annullate: ..."
inline constexpr int kTestoNonRipristinata =
    1729;  // "Non è stato possibile ripristinare ... non è più in grado di calcolare ..."
inline constexpr int kTestoEsitoIncerto =
    1730;  // "Non è stato possibile stabilire se la configurazione è stata registrata ..."
inline constexpr int kTestoSpostamento =
    1731;  // "Salvataggio delle copie di lavoro ... in backcarr"
inline constexpr int kTestoCambioNazione = 1732;  // "Cambio della nazione"
inline constexpr int kTestoRegistroConservato =
    20554;  // "Il registro del salvataggio %1 è stato conservato: ..."
inline constexpr int kTestoAnnullamentoDaFinire =
    20555;  // "Impossibile salvare la configurazione: l'annullamento di un salvataggio ..."
inline constexpr int kTestoRegistroConservatoCompletamento =
    20556;  // "Il registro del salvataggio %1 è stato conservato: i file che non è stato ... togliere"
inline constexpr int kTestoCompletamentoDaFinire =
    20558;  // "Impossibile salvare la configurazione: il completamento di un salvataggio ..."
inline constexpr int kTestoRegistroNonScrivibile =
    20543;  // "Impossibile salvare la configurazione: il registro del salvataggio %1 ..."
inline constexpr int kTestoCopieStessoNome =
    20544;  // "Impossibile salvare la configurazione: le copie di lavoro %1 e %2 ..."
inline constexpr int kTestoRegistroDanneggiato =
    20545;  // "Il registro del salvataggio %1 non può essere letto (%2). ..."
inline constexpr int kTestoRegistroInSospeso =
    20546;  // "Il salvataggio interrotto descritto nel registro %1 non è stato ..."
inline constexpr int kTestoListinoIllegibile =
    20539;  // "Impossibile salvare la configurazione: il listino %1 non può essere letto (%2). ..."
inline constexpr int kTestoAltriCentralini =
    25006;  // "Si ricorda che per configurare gli altri ..."

// What the final page hands the sequence, from the shared state.
struct DatiSalvataggio {
  int tipo_sessione = -1;  // TipoSessione: 0 complete set-up, 3 tariffs only
  // The program folder, where each chosen price list is imported from.
  std::filesystem::path program_folder;
  // frmCarrier.sCartellaListini, where the cleaning reads the chosen price
  // lists' destinations.
  std::filesystem::path cartella_listini;
  std::filesystem::path work_dir;        // sWorkDir
  std::vector<std::string> file_scelti;  // the chosen price lists' file names, in the order chosen
  std::string file_principale, file_urbano;        // vFileCarrierPrincipale, vFileCarrierUrbano
  std::string carrier_principale, carrier_urbano;  // as the carrier page listed them
  // Two price lists (two files, whatever their carriers' names): the urban
  // carrier prices urban calls and the site compares its calls with it.
  bool DueListini() const { return file_principale != file_urbano; }
  bool cambio_nazione =
      false;  // the international edition switches country (CambioNazioneRichiesto)
  DatiCambioNazione nazione;  // what the switch reads, when it runs
  // What the adjustments of the working copies read; without it the working
  // copies are imported as delivered.
  std::optional<DatiAdattamenti> adattamenti;
  DatiSito sito;
  DatiAssegnazioni assegnazioni;  // its two carriers are filled in from the imports
  // A connection to the product database opened anew, as start-up opened
  // `cnPrincipale`: after a commit that failed (on the server the
  // connection may be lost after the server committed) it tells by the
  // save's mark whether the commit was made. Empty: none can be opened.
  std::function<std::unique_ptr<db::Connection>()> nuova_connessione;
};

// The steps that reach outside the product database and the work folder: the
// import program's launchers, each written by the save as a step of its
// transaction over files. Each may be empty (nothing written); each gives
// the launcher to write, nullopt for none, and reports a failure by throwing.
struct PassiEsterni {
  // CreaCollegamentoAvvioMiner, kind 2: written before anything else, put
  // back as it was by an undo.
  std::function<std::optional<Collegamento>()> collegamento_avvio;
  // CreaCollegamentiMiner, from the site row as `conn` holds it in the
  // save's transaction: written once the configuration is committed.
  std::function<std::optional<Collegamento>(db::Connection& conn)> collegamenti_miner;
};

// The steps whose failure the summary names.
// In the order the summary lists them.
enum class Passo {
  kCambioNazione,
  kPulizia,
  kSpostamento,
  kSito,
  kImportazione,
  kAssegnazioni,
  kConferma,
  kCollegamenti
};

struct Fallimento {
  Passo passo;
  std::string file;    // the price list, for an import
  std::string errore;  // the error that ended the step; empty for an import that returned false
};

// The line that names a failed step in the summary and in `Wizard.log`:
// 1732 (the country switch), 1723 (cleaning), 1731 (the move of the working
// copies, when the save's record could not be written), 1726 (site row),
// 1713 + the file name (an import), 1724 (assignments), 1727 (the commit of
// the product database's changes), 1725 (launchers).
std::string TestoPasso(const Fallimento& f, const Texts& texts);
// The cause of a failure as one line: carriage returns and line feeds
// become blanks.
std::string CausaSuUnaRiga(std::string_view errore);

struct EsitoSalvataggio {
  // The country's folder failed its check: the text of message 20538. The
  // save then wrote nothing at all.
  std::optional<std::string> nazione_non_valida;
  // The save was refused before its first step, nothing written or moved:
  // the text that says why (20543, 20544, 20545, 20546, 20555, 20558).
  std::optional<std::string> rifiuto;
  EsitoSpostamento spostamento;
  std::vector<EsitoImportazione> importazioni;  // in the order chosen
  std::vector<Fallimento> fallimenti;           // in the order they happened
  // A step that writes the configuration failed: what the save had written
  // was undone (the product database rolled back, the working copies put
  // back). `ripristino` holds the causes of what of the configuration
  // itself could not be put back; when it is not empty the installation can
  // no longer cost calls. `non_ripristinati`, those of the files the save
  // only kept (older backups of backcarr, the start-up launcher).
  bool annullato = false;
  std::vector<std::string> ripristino;
  std::vector<std::string> non_ripristinati;
  // Undone, but not all back yet: the save's record, kept so that the next
  // start finishes the undo (empty: none kept).
  std::filesystem::path registro_conservato;
  // The commit failed and whether it was made all the same could not be
  // told (the product database out of reach): nothing was undone, and the
  // save's record stays for the next start to finish or undo the save.
  bool incerto = false;
};

// The longest the check of the chosen price lists waits for one that
// another program holds, as long as a file's busy wait; the tries of
// reading it wait for its lock for `kProvaBloccoMs` each.
inline constexpr int kAttesaListinoMs = 5000;

// A chosen price list the save could not read.
struct ListinoIllegibile {
  std::string messaggio;   // the text of message 20539; empty when the wait was ended
  bool annullata = false;  // the caller ended the wait for a price list held
};

// The chosen price lists read as the save will read them, before anything
// is written: each must pass the price-list test (eight tables, a carrier)
// and every table the cleaning and the import read must be readable to its
// end. The files are those the cleaning reads (`cartella_listini`) and,
// unless the country switches (which copies that folder's files over them),
// those the import reads (`program_folder`). A price list another program
// holds is read again, in tries of a tenth of a second, for up to
// `kAttesaListinoMs`; between tries `continua` (when given) lets the
// window's events run, and false from it ends the wait (`annullata`).
// nullopt when every one can be read; else the text of message 20539 naming
// the first that cannot, with the cause. Nothing is written to any file.
std::optional<ListinoIllegibile> VerificaListiniScelti(const DatiSalvataggio& dati,
                                                       const Texts& texts,
                                                       const std::function<bool()>& continua = {});

// Waiting at Fine for the product database, until the save can write it.
inline constexpr int kTestoAttesaDatabase =
    1717;  // "Attesa del database in uso: tentativo n° "
inline constexpr int kTestoDatabaseOccupato =
    20540;  // "Il database è in uso da un altro programma (%1). Riprovare? ..."
inline constexpr int kTestoDatabaseNonScrivibile =
    20541;  // "Impossibile salvare la configurazione: il database non può essere scritto (%1). ..."
inline constexpr int kTestoDatabaseOccupatoNonSalvato =
    20542;  // "Il database è in uso da un altro programma (%1). La configurazione non è stata salvata."
// The retry of a write that another program holds off, as the costing engine
// makes it: an attempt, a pause of one second, the next. Each attempt tries
// the lock for up to a second itself, so one round of attempts lasts about
// two minutes. The tries and the pause come in short slices, between which
// the window's events run: the window answers while it waits.
inline constexpr int kTentativiDatabase = 60;
inline constexpr int64_t kPausaTentativoDatabaseMs = 1000;
inline constexpr int kAttesaBloccoSecondi = 1;  // each attempt's tries, in all
inline constexpr int kProvaBloccoMs = 100;      // the longest one try waits for the lock
inline constexpr int64_t kFettaPausaMs = 50;    // the pause's slices

struct DatabaseNonScrivibile {
  std::string causa;  // why, in the words of DescribeError; empty when the wait was ended
  bool occupato;      // another program held it to the last attempt (a transient failure)
  bool annullata = false;  // the caller ended the wait (AttesaDatabase::continua)
};

// What the wait tells its caller, and asks it, while it waits.
struct AttesaDatabase {
  // An attempt failed because another program held the database: its number.
  std::function<void(int tentativo)> tentativo_fallito;
  // Between the tries of an attempt and between the slices of each pause (a
  // tenth of a second apart at most on a file; on the server form a try may
  // wait up to the query time-out's second): lets the window's events run.
  // False ends the wait.
  std::function<bool()> continua;
};

// Whether the save could write the product database now: each try takes the
// write lock, runs a write that changes nothing, and gives both back at once
// (on a file BEGIN IMMEDIATE, which a file SQLite could open only read-only
// grants all the same, so the write is what tells; on the server form a
// transaction, in which the write needs the rights to write and a session
// that may). A try that finds the database held by another program is
// repeated for up to a second (`kAttesaBloccoSecondi`), an attempt; a failed
// attempt is told to `attesa` and repeated after `kPausaTentativoDatabaseMs`
// on `clock`, up to `tentativi` attempts. Between tries and slices of the
// pause `attesa.continua` decides whether the wait goes on (nullopt when
// the database can be written; `annullata` when the wait was ended). The
// statement time-out and the lock wait of `conn` are as they were (the lock
// wait the query time-out's).
std::optional<DatabaseNonScrivibile> AttendiDatabaseScrivibile(
    db::Connection& conn, Clock& clock, const AttesaDatabase& attesa,
    int tentativi = kTentativiDatabase);

// The box for a database the save cannot write: 20540 (a question: wait
// again?) when another program held it, else 20541; the cause in place of
// "%1".
std::string MessaggioDatabase(const DatabaseNonScrivibile& motivo, const Texts& texts);
// The line `Wizard.log` receives when Fine leaves the page waiting for that
// database: the text of 20541, or, when the administrator would not wait for
// another program, 20542; the cause in place of "%1".
std::string RigaLogDatabase(const DatabaseNonScrivibile& motivo, const Texts& texts);

// Before its first step the save is refused (`rifiuto`, nothing written or
// moved) when two working copies of `Carrier` would take one name in
// `backcarr` (20544, naming both), when a record left by an earlier save
// cannot be finished or undone (20545 damaged; 20546 the product database
// could not tell whether its commit was made; 20555 and what the undo said
// when it could not put everything back yet; 20558 and what the completion
// said when it could not remove everything it kept aside), and when its own record
// cannot be written (20543). A record left by an earlier save is finished
// or undone first (RecuperaSalvataggio). Every step over a file or a folder
// goes through the save's transaction over files (file_transaction.h), its
// record in the work folder.
//
// The sequence from the start-up launcher to the program-group launcher:
//   when a country switch is asked for, first the country's folder checked
//     (VerificaCartellaNazione): a folder without a valid prefix database
//     ends the save before anything is written, with `nazione_non_valida`;
//   complete set-up: the start-up launcher; the bar at 3;
//   then the configuration, whole or not at all, the product database's
//   part in one transaction:
//     the country switch when asked for (CambiaNazione; its errors are no
//       failure, but for a settings file that cannot be given the new
//       country, a failure of step 1732; its writes and files are part of
//       the configuration);
//     the cleaning; the previous working copies into backcarr;
//     the step line 1711; the site row;
//     each chosen price list in turn: the step line 1713 + its file name,
//       the import with the adjustments of its working copy (an import
//       whose previous working copy the move could not put in backcarr
//       fails before it writes anything, with the cause);
//     with two price lists in a complete set-up, the site's reference
//       carrier as its import registered it;
//     the carrier assignments, with the urban group as the urban carrier's
//       adjustments named it; the bar at 95; unless tariffs only, the
//       program-group launcher read from the site row; the save's mark; the
//       commit (a commit that fails is looked for by the mark on a new
//       connection: made all the same, the save stands; not to be told,
//       `incerto`);
//   the first of these that fails ends the configuration: the transaction is
//   rolled back and every step over files taken back, the last first (the
//   working copies the imports made deleted, the moved ones put back and so
//   are the files of backcarr they replaced, the start-up launcher as it was
//   before the save), so that the installation costs calls as before the
//   save and its folders hold what they held (`annullato`, `ripristino`,
//   `non_ripristinati`; what could not be put back yet keeps the record,
//   `registro_conservato`, for the next start); after a failed cleaning
//   nothing is moved;
//   committed: the program-group launcher written, what the steps kept
//   aside dropped, the mark and the record removed; the bar at 100.
// The step line goes through SavePage::SetOperation. Nothing leaves the
// function: failures are in the result, and each is written to `Wizard.log`
// of the program folder as it happens (its line, ": " and its cause on one
// line), and so is the outcome of an undone configuration (1728 with what of
// the kept files could not be put back, or 1729 with the causes of what
// could not be put back).
EsitoSalvataggio Salva(db::Connection& conn, const DatiSalvataggio& dati, const PassiEsterni& passi,
                       const Services& services, SavePage& page);

// The end of the save as the page and its final message say it: 1720 when
// nothing failed; else 1721 and one line for each failed step, each named
// once, in this order: 1732 (country switch), 1723 (cleaning), 1731 (the
// move), 1726 (site row), 1713 + the file name for each failed import in
// the order chosen, 1724 (assignments), 1727 (commit), 1725 (launchers);
// under a step's line, indented, each distinct cause that ended it, on one
// line. An undone configuration adds 1728 with each kept file that could
// not be put back indented under it, or 1729 with each cause of what could
// not be put back, then 20554 when the record was kept to finish the undo;
// a commit whose outcome could not be told adds 1730.
std::string RiepilogoSalvataggio(const EsitoSalvataggio& esito, const Texts& texts);

// What a start (or a save about to begin) tells of a record left by a save
// that did not end (RecuperaSalvataggio): 20547 completed, with what could
// not be done indented under it, then 20556 when the record was kept to
// remove what it could not; undone, 20548 (the previous configuration
// put back) with the kept files that were not (older backups, launchers)
// indented under it, or, when a file of the configuration itself could not
// be put back, 20552 and 1729 (the installation may not cost calls) with
// every cause under it; either then 20554 when the record was kept because
// something can still be put back; 20545 a record that cannot be read, 20546
// one the product database could not settle, each naming the record and
// why. Empty when there was none.
inline constexpr int kTestoRecuperoCompletato =
    20547;  // "La wizardcfg precedente si è interrotta ...: il salvataggio è stato completato."
inline constexpr int kTestoRecuperoAnnullato =
    20548;  // "La wizardcfg precedente si è interrotta ...: le modifiche sono state annullate ..."
inline constexpr int kTestoRecuperoNonRipristinato =
    20552;  // "La wizardcfg precedente si è interrotta ...: le modifiche sono state annullate."
std::string MessaggioRecupero(const EsitoRecupero& recupero, const Texts& texts);

// The final message: the summary, and with no recording site or several a
// line break and 25006.
std::string MessaggioFinale(const std::string& riepilogo, size_t siti, const Texts& texts);

}  // namespace narvos::wizard

// CsqlsetupDlg: sqlsetup's main dialog. It collects where the PostgreSQL
// server runs, its version and the administrator's login, and carries the
// buttons Test Connection, Crea Dsn (data-source-only mode, a client
// workstation) and Avvia (full mode: the creation of the product database),
// and Esci. Every caption comes from the language file in the chosen
// language.
//
// The file-folder group (1027 with 1026, 1021, 1023, 1022, 1024) has no
// meaning on PostgreSQL, which places a database's files itself: it is shown
// disabled in both modes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "dbtools/sqlsetup/crea_dsn.h"
#include "dbtools/sqlsetup/environment.h"
#include "dbtools/sqlsetup/server_name.h"
#include "platform/db/db.h"

namespace narvos::sqlsetup {

// The dialog's controls by their ids.
enum class Ctrl : int {
  kAvvia = 1,
  kEsci = 2,
  kTestConnection = 3,
  kCreaDsn = 5,
  kQuestoComputer = 1000,
  kAltroPc = 1001,
  kNomeServer = 1002,
  kVersione1 = 1004,
  kVersione2 = 1005,
  kUtente = 1006,
  kPassword = 1007,
  kVersione3 = 1008,
  kEtichettaServer = 1009,
  kIntestazione = 1015,
  kGruppoPosizione = 1016,
  kGruppoVersione = 1017,
  kGruppoUtente = 1018,
  kEtichettaUtente = 1019,
  kEtichettaPassword = 1020,
  kEtichettaMdf = 1021,
  kEtichettaLdf = 1022,
  kCartellaMdf = 1023,
  kCartellaLdf = 1024,
  kModificaPosizione = 1026,
  kGruppoFile = 1027,
};

// The captions a language's section gives, in the order they are set.
inline constexpr std::pair<std::string_view, Ctrl> kDidascalie[] = {
    {"sGroup1Title", Ctrl::kGruppoPosizione},
    {"sGroup1Label1", Ctrl::kQuestoComputer},
    {"sGroup1Label2", Ctrl::kAltroPc},
    {"sGroup1SqlServerName", Ctrl::kEtichettaServer},
    {"sGroup2Title", Ctrl::kGruppoVersione},
    {"sGroup2Label1", Ctrl::kVersione1},
    {"sGroup2Label2", Ctrl::kVersione2},
    {"sGroup3Title", Ctrl::kGruppoUtente},
    {"sGroup3Label1", Ctrl::kEtichettaUtente},
    {"sGroup3Label2", Ctrl::kEtichettaPassword},
    {"sGroup4Title", Ctrl::kGruppoFile},
    {"sGroup4Label1", Ctrl::kModificaPosizione},
    {"sGroup4Label2", Ctrl::kEtichettaMdf},
    {"sGroup4Label3", Ctrl::kEtichettaLdf},
    {"sAvvia", Ctrl::kAvvia},
    {"sEsci", Ctrl::kEsci},
    {"sCreaDsn", Ctrl::kCreaDsn},
};

// The other texts of a language's section: the captions of the dialogs and
// the headers, and the messages of Avvia and the data source.
inline constexpr std::string_view kTestiLingua[] = {
    "sTitle",       "sHeader",      "sHeaderDsn",   "Messaggio01",   "Messaggio02",  "Messaggio03",
    "Messaggio04",  "Messaggio05",  "Messaggio06",  "Messaggio07",   "Messaggio08",  "Messaggio09",
    "Messaggio10",  "Messaggio11",  "Messaggio12",  "Messaggio13",   "MessaggioM01", "MessaggioM02",
    "MessaggioM03", "MessaggioM04", "MessaggioM05", "MessaggioDsn1", "MessaggioIni",
    "MessaggioCaricamento",
};

// The product schema, installed beside the program in place of the
// database backups, and the Access-form file whose tables Avvia copies.
inline constexpr std::string_view kFileSchema = "narvospro.sql";
inline constexpr std::string_view kFileMdb = "Narvos2000.mdb";

// Caption of radio 1008, which the language file does not give.
inline constexpr std::string_view kTestoVersione3 = "PostgreSQL 15 o successivo";
// The login box starts with the server's administrator role.
inline constexpr std::string_view kUtenteIniziale = "postgres";

enum class Spunta { kNo, kSi, kIndeterminata };

// The values of the controls, as the dialog's data exchange reads them.
struct DatiDialogo {
  int posizione_server = -1;                // 0 this computer, 1 another computer, -1 none
  int versione_server = -1;                 // 0, 1, 2 by radios 1004, 1005, 1008; -1 none
  std::string nome_server;                  // edit 1002
  std::string utente;                       // edit 1006
  std::string password;                     // edit 1007
  Spunta modifica_posizione = Spunta::kNo;  // check box 1026
  std::string cartella_mdf;                 // edit 1023
  std::string cartella_ldf;                 // edit 1024
};

// What the controller needs of the dialog's window.
class MainDialogView {
 public:
  virtual ~MainDialogView() = default;
  virtual void SetText(Ctrl id, const std::string& text) = 0;
  virtual void Show(Ctrl id, bool visible) = 0;
  virtual void Enable(Ctrl id, bool enabled) = 0;
  // Puts button 5 where button 1 stands.
  virtual void MoveCreaDsnOntoAvvia() = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual DatiDialogo Read() const = 0;
  // Shows the two radio groups' values (-1: none selected).
  virtual void ShowRadios(int posizione_server, int versione_server) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Shows how far Avvia's copy has gone (an empty text when it is over) and
  // repaints at once, taking no input meanwhile.
  virtual void MostraAvanzamento(const std::string& text) = 0;
  virtual void EndDialog(DialogResult result) = 0;
};

class CsqlsetupDlg {
 public:
  CsqlsetupDlg(const Environment& env, MainDialogView& view, std::string lingua, bool solo_dsn,
               OrigineDati origine = {});

  bool OnInitDialog();
  // Avvia (button 1, the dialog's default command): the creation of the
  // product database (avvia.cc). Finds the schema file beside the program
  // and `Narvos2000.mdb` in the program's folder or its parent (the data
  // folder), connects to the server's `postgres` database with the typed
  // login, runs EseguiPassi, then, on a result of 0 or 1 only, writes the
  // data source and the four settings in the data folder's
  // `narvos2000.ini` and closes the dialog; on -1 the dialog stays open.
  void OnOK();
  // The steps on the server through `server` (connected to `postgres`):
  // the leftover of an interrupted run dropped, version check, the
  // database's absence, its creation under its loading name, citext and the
  // schema, the copy of the file's tables, the rename. 1: created and
  // loaded; 0: the database existed and was left as it was; -1: refused or
  // failed, and a database this run created is dropped again.
  int EseguiPassi(db::Connection& server, const IndirizzoServer& indirizzo, const DatiDialogo& dati,
                  const std::filesystem::path& schema, const std::filesystem::path& mdb);
  void OnTestConnection();
  void OnCreaDsn();
  void OnAltroPc();
  void OnQuestoComputer();
  void OnModificaPosizione();
  // Esci, Escape, the window's close: ends the dialog and the program.
  void OnCancel();

  const std::string& lingua() const { return m_sLingua; }
  bool solo_dsn() const { return m_bSoloDsn; }
  int posizione_server() const { return m_optPosizioneServer; }
  int versione_server() const { return m_optVersioneServer; }

 private:
  // Reads the controls into the members (the radios) and returns them.
  DatiDialogo LeggiControlli();
  // Drops the database `in_caricamento` that an earlier Avvia left behind
  // when it was cut short, and logs it; a failure is logged only.
  void EliminaCaricamentoInterrotto(db::Connection& server, const std::string& in_caricamento);
  // The server a typed name means; an ignored instance is logged.
  IndirizzoServer Server(const std::string& typed);
  // Writes the four settings in `file`; when one cannot be written, tells
  // the user so (MessaggioIni and the file), since the other programs would
  // not find the database.
  void ScriviImpostazioniOAvvisa(const std::filesystem::path& file, const DatiDialogo& dati);
  // Creates the data source for `server`; when it cannot, logs so and tells
  // the user (Messaggio04, then the cause: the file and the system's reason).
  // True when it was created.
  bool CreaDsnOAvvisa(const IndirizzoServer& server, const DatiDialogo& dati);

  const Environment& env_;
  MainDialogView& view_;
  OrigineDati origine_;
  std::string m_sLingua;
  bool m_bSoloDsn;
  int m_optPosizioneServer = -1;
  int m_optVersioneServer = -1;
};

}  // namespace narvos::sqlsetup

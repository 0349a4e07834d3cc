/*
 * The controller of the main dialog. Initialisation sets every caption from the chosen language's
 * section and shows either Avvia or Crea Dsn by mode. It disables the file-folder group and starts
 * with "this computer", version radio 2 and the administrator login. Test Connection reads the
 * controls, resolves the server, and opens and closes one connection to the system database,
 * reporting the outcome in a box. Crea Dsn writes the settings file and then the data source. Each
 * handler builds a fresh CRefinder on m_sLingua, and LeggiControlli refreshes the radio members
 * that later steps consult.
 */
#include "dbtools/sqlsetup/main_dialog.h"

#include <utility>

#include "dbtools/sqlsetup/refinder.h"
#include "dbtools/sqlsetup/sql_conf_log.h"
#include "platform/causes.h"
#include "platform/db/db.h"

namespace narvos::sqlsetup {

CsqlsetupDlg::CsqlsetupDlg(const Environment& env, MainDialogView& view, std::string lingua,
                           bool solo_dsn, OrigineDati origine)
    : env_(env),
      view_(view),
      origine_(std::move(origine)),
      m_sLingua(std::move(lingua)),
      m_bSoloDsn(solo_dsn) {}

bool CsqlsetupDlg::OnInitDialog() {
  LogOk(env_, "Inizio CsqlsetupDlg");
  LogOk(env_, "Lingua selezionata" + m_sLingua);

  CRefinder testi(env_, m_sLingua);
  // Captions are set in kDidascalie's order, which the tests check one by one.
  for (const auto& [key, id] : kDidascalie) view_.SetText(id, testi.CercaTesto(key, true));
  view_.SetText(Ctrl::kVersione3, std::string(kTestoVersione3));

  if (m_bSoloDsn) {
    view_.Show(Ctrl::kAvvia, false);
    view_.Show(Ctrl::kCreaDsn, true);
    // In data-source-only mode Crea Dsn takes Avvia's place, and the header uses sHeaderDsn
    // instead of sHeader.
    view_.MoveCreaDsnOntoAvvia();
    view_.SetText(Ctrl::kIntestazione, testi.CercaTesto("sHeaderDsn", true));
  } else {
    view_.Show(Ctrl::kAvvia, true);
    view_.Show(Ctrl::kCreaDsn, false);
    view_.SetText(Ctrl::kIntestazione, testi.CercaTesto("sHeader", true));
  }
  // PostgreSQL places a database's files itself.
  for (Ctrl id : {Ctrl::kGruppoFile, Ctrl::kModificaPosizione, Ctrl::kEtichettaMdf,
                  Ctrl::kCartellaMdf, Ctrl::kEtichettaLdf, Ctrl::kCartellaLdf}) {
    view_.Enable(id, false);
  }

  m_optPosizioneServer = 0;
  m_optVersioneServer = 2;
  // Calling the handler after setting position 0 keeps the server name and its label disabled in
  // step with the "this computer" radio.
  OnQuestoComputer();
  view_.ShowRadios(m_optPosizioneServer, m_optVersioneServer);
  view_.SetText(Ctrl::kUtente, std::string(kUtenteIniziale));
  view_.SetCaption(testi.CercaTesto("sTitle", true));
  return true;
}

DatiDialogo CsqlsetupDlg::LeggiControlli() {
  DatiDialogo dati = view_.Read();
  m_optPosizioneServer = dati.posizione_server;
  m_optVersioneServer = dati.versione_server;
  return dati;
}

IndirizzoServer CsqlsetupDlg::Server(const std::string& typed) {
  IndirizzoServer server = InterpretaNomeServer(typed);
  // The instance part of a typed name is not used for the connection and is only logged.
  if (!server.istanza.empty()) LogOk(env_, "Istanza ignorata:" + server.istanza);
  return server;
}

void CsqlsetupDlg::OnTestConnection() {
  CRefinder testi(env_, m_sLingua);
  const DatiDialogo dati = LeggiControlli();
  const IndirizzoServer server = Server(dati.nome_server);
  // Only the masked text goes to the log, while the unmasked one is used for the connection itself
  // below.
  LogOk(env_,
        "Stringa Connessione:" + TestoConnessioneMascherato(server, kDatabaseSistema, dati.utente));
  LogOk(env_, "Tento connessione a DB");

  std::string errore;
  // The wait cursor is switched off after the try, so it is cleared both on success and after a
  // caught DbError.
  view_.SetWaitCursor(true);
  try {
    db::OpenOptions options;
    options.query_timeout_seconds = kTimeoutSecondi;
    db::Open(TestoConnessione(server, kDatabaseSistema, dati.utente, dati.password), options)
        ->Close();
  } catch (const db::DbError& e) {
    errore = DescribeError(e);
    // An empty description is replaced so that an empty errore still means success in the check
    // below.
    if (errore.empty()) errore = "ODBC error";
  }
  view_.SetWaitCursor(false);

  const std::string titolo = testi.CercaTesto("sTitle", true);
  if (errore.empty()) {
    env_.boxes->Show({"Connection OK!", titolo});
  } else {
    env_.boxes->Show({errore, titolo});
    LogKo(env_, "errore durante la connessione al db " + errore);
  }
}

void CsqlsetupDlg::OnCreaDsn() {
  const DatiDialogo dati = LeggiControlli();
  // On this computer the server is the local one.
  const IndirizzoServer server =
      m_optPosizioneServer != 0 ? Server(dati.nome_server) : ServerLocale();
  CRefinder testi(env_, m_sLingua);
  LogOk(env_, "Pulizia files...");
  // A failure here only warns, so the data source is still attempted afterwards.
  ScriviImpostazioniOAvvisa(env_.MainSettingsFile(), dati);

  if (CreaDsnOAvvisa(server, dati)) {
    // The success message appears only when the data source was created. A failure has already
    // been reported inside CreaDsnOAvvisa.
    env_.boxes->Show({testi.CercaTesto("MessaggioDsn1", true), testi.CercaTesto("sTitle", true)});
  }
}

bool CsqlsetupDlg::CreaDsnOAvvisa(const IndirizzoServer& server, const DatiDialogo& dati) {
  std::string causa;
  if (CreaDsn(env_, server, m_sLingua, dati.utente, origine_, &causa)) return true;
  LogKo(env_, "Non riesco a creare il DSN!");
  CRefinder testi(env_, m_sLingua);
  std::string testo = testi.CercaTesto("Messaggio04", true);
  // causa is filled by CreaDsn and, when present, follows Messaggio04 on a new line.
  if (!causa.empty()) testo += "\n" + causa;
  env_.boxes->Show({testo, testi.CercaTesto("sTitle", true)});
  return false;
}

void CsqlsetupDlg::ScriviImpostazioniOAvvisa(const std::filesystem::path& file,
                                             const DatiDialogo& dati) {
  if (ScriviImpostazioni(env_, file, dati.utente, dati.password, origine_)) return;
  CRefinder testi(env_, m_sLingua);
  // The box names the file that could not be written, with the exclamation icon.
  env_.boxes->Show({testi.CercaTesto("MessaggioIni", true) + "\n" + file.string(),
                    testi.CercaTesto("sTitle", true), BoxIcon::kExclamation});
}

void CsqlsetupDlg::OnAltroPc() {
  view_.Enable(Ctrl::kEtichettaServer, true);
  view_.Enable(Ctrl::kNomeServer, true);
}

void CsqlsetupDlg::OnQuestoComputer() {
  view_.Enable(Ctrl::kEtichettaServer, false);
  view_.Enable(Ctrl::kNomeServer, false);
}

void CsqlsetupDlg::OnModificaPosizione() {
  const Spunta spunta = view_.Read().modifica_posizione;
  // The third state leaves both folder boxes as they were.
  if (spunta == Spunta::kIndeterminata) return;
  view_.Enable(Ctrl::kCartellaMdf, spunta == Spunta::kSi);
  view_.Enable(Ctrl::kCartellaLdf, spunta == Spunta::kSi);
}

// Ends with kCancel through the view, without touching settings or the server.
void CsqlsetupDlg::OnCancel() { view_.EndDialog(DialogResult::kCancel); }

}  // namespace narvos::sqlsetup

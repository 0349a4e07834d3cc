// Avvia: the creation of the product database on the PostgreSQL server.
//
// The delivered backups of the other server are replaced by the product
// schema (`narvospro.sql` beside the program); the program reads the
// Access-form file itself, so nothing is copied to the server's computer.
// Steps that have no meaning on PostgreSQL (the files' folders, the log
// option, the ad hoc queries, the emptying SQL of the language file) are
// logged as not applicable. An existing product database is never dropped:
// step 0 finds it, and a database that appears before the load ends fails
// the creation.
//
// The database is created and loaded under a name of its own and renamed
// to the product database's only after its last table: a run that is
// killed, crashes or loses the server halfway leaves that other name, never
// a half-loaded product database that the next run's step 0 would accept.
// The next run drops such a leftover first.
#include <optional>

#include "dbtools/sqlsetup/copia_tabelle.h"
#include "dbtools/sqlsetup/database_server.h"
#include "dbtools/sqlsetup/main_dialog.h"
#include "dbtools/sqlsetup/refinder.h"
#include "dbtools/sqlsetup/sql_conf_log.h"
#include "platform/causes.h"
#include "platform/db/values.h"
#include "platform/paths.h"

namespace narvos::sqlsetup {

namespace fs = std::filesystem;

namespace {

// A driver's error text as the log and the boxes take it.
std::string TestoErrore(const std::exception& e) {
  std::string testo = Utf8Left(DescribeError(e), 499);
  return testo.empty() ? std::string("ODBC error") : testo;
}

// Whether the server's major version is the one the radio chose: 0
// PostgreSQL 13, 1 PostgreSQL 14, 2 PostgreSQL 15 or later.
bool VersioneCorrisponde(int radio, int64_t principale) {
  switch (radio) {
    case 0:
      return principale == 13;
    case 1:
      return principale == 14;
    case 2:
      return principale >= 15;
    default:
      return true;
  }
}

// The rows of the copy between two reports of the table in progress.
constexpr int64_t kRighePerAvanzamento = 5000;

// The copy's progress: each table once in the log, with its INSERT (one
// row's placeholders, however many rows a statement takes) and its rows;
// in the window the tables copied and the rows of the one in progress.
class AvanzamentoCopia : public OsservatoreCopia {
 public:
  AvanzamentoCopia(const Environment& env, MainDialogView& view, std::string testo)
      : env_(env), view_(view), testo_(std::move(testo)) {}
  void Tabelle(size_t totale) override { totale_ = totale; }
  void InizioTabella(const std::string& tabella) override {
    LogOk(env_, "carico dati tabella" + tabella);
    Mostra(tabella, 0);
  }
  void Istruzione(const std::string&, const std::string& sql, size_t) override {
    LogOk(env_, "Sql statement:" + sql);
  }
  void Righe(const std::string& tabella, int64_t righe) override {
    if (righe - mostrate_ >= kRighePerAvanzamento) Mostra(tabella, righe);
  }
  void FineTabella(const std::string& tabella, int64_t righe) override {
    LogOk(env_, "fine caricamento " + tabella + ": " + std::to_string(righe) + " righe");
    ++copiate_;
    Mostra(tabella, righe);
  }

 private:
  void Mostra(const std::string& tabella, int64_t righe) {
    mostrate_ = righe;
    std::string testo = testo_;
    for (const std::string& valore :
         {std::to_string(copiate_), std::to_string(totale_), tabella, std::to_string(righe)}) {
      testo = FormatWithText(testo, valore);
    }
    view_.MostraAvanzamento(testo);
  }

  const Environment& env_;
  MainDialogView& view_;
  std::string testo_;
  size_t totale_ = 0, copiate_ = 0;
  int64_t mostrate_ = 0;
};

}  // namespace

void CsqlsetupDlg::OnOK() {
  CRefinder testi(env_, m_sLingua);
  view_.SetWaitCursor(true);
  struct FineAttesa {
    MainDialogView& view;
    ~FineAttesa() { view.SetWaitCursor(false); }
  } fine_attesa{view_};
  const DatiDialogo dati = LeggiControlli();
  const std::string titolo = testi.CercaTesto("sTitle", true);
  auto messaggio = [&](std::string_view key) {
    env_.boxes->Show({testi.CercaTesto(key, true), titolo});
  };

  // The product schema, in the backups' place.
  const bool versione7 = m_optVersioneServer == 0;
  const fs::path schema = paths::ResolveNoCase(env_.own_folder, kFileSchema);
  std::error_code ec;
  if (!fs::is_regular_file(schema, ec)) {
    messaggio(versione7 ? "Messaggio01" : "Messaggio02");
    LogKo(env_, versione7 ? "m_optVersioneServer=0,sSqlBackup7 non trovato"
                          : "m_optVersioneServer>0,sSqlBackup8 non trovato");
    return;
  }
  LogOk(env_, versione7 ? "m_optVersioneServer=0,sSqlBackup7 trovato!"
                        : "m_optVersioneServer>0,sSqlBackup8 trovato!");

  // The Access-form file: in the program's folder, else in its parent.
  std::optional<fs::path> mdb;
  for (const fs::path& cartella : {env_.own_folder, env_.ProgramFolder()}) {
    const fs::path candidato = paths::ResolveNoCase(cartella, kFileMdb);
    if (fs::is_regular_file(candidato, ec)) {
      mdb = candidato;
      break;
    }
  }
  if (!mdb) {
    messaggio("MessaggioM01");
    LogKo(env_, "sNarvosMdb NON trovato");
    return;
  }
  const fs::path cartella_dati = mdb->parent_path();
  LogOk(env_, "sNarvosMdb trovato in:" + mdb->string());

  IndirizzoServer server;
  if (m_optPosizioneServer != 0) {
    std::string_view digitato = dati.nome_server;
    while (!digitato.empty() && digitato.front() == '\\') digitato.remove_prefix(1);
    LogOk(env_, "sNomePcServer=" + std::string(digitato));
    server = Server(dati.nome_server);
  } else {
    server = ServerLocale();
    LogOk(env_, "sServer=" + server.host + "," + server.porta);
  }

  LogOk(env_,
        "Stringa Connessione:" + TestoConnessioneMascherato(server, kDatabaseSistema, dati.utente));
  LogOk(env_, "Tento connessione a DB");
  std::unique_ptr<db::Connection> connessione;
  try {
    db::OpenOptions options;
    options.query_timeout_seconds = kTimeoutSecondi;
    connessione =
        db::Open(TestoConnessione(server, kDatabaseSistema, dati.utente, dati.password), options);
  } catch (const db::DbError& e) {
    const std::string errore = TestoErrore(e);
    env_.boxes->Show({errore, titolo});
    LogKo(env_, "errore durante la connessione al db " + errore);
    return;
  }
  LogOk(env_, "Connessione stabilita");

  int esito = -1;
  try {
    esito = EseguiPassi(*connessione, server, dati, schema, *mdb);
  } catch (const db::DbError& e) {
    // A failure no step foresaw (the server went away): the operation ends
    // here, with no data source and no settings.
    const std::string errore = TestoErrore(e);
    LogKo(env_, "Errore imprevisto durante la creazione del database: " + errore);
    env_.boxes->Show({errore, titolo});
    return;
  }
  connessione->Close();

  // The data source and the settings name a database that exists: on -1
  // they would point the installation at nothing (and an installation on
  // the Access form would take "NarvosPro" for its database file).
  if (esito == 0 || esito == 1) {
    CreaDsnOAvvisa(server, dati);
    if (esito == 1) messaggio("Messaggio05");
    LogOk(env_, "Pulizia files...");
    ScriviImpostazioniOAvvisa(paths::ResolveNoCase(cartella_dati, "Narvos2000.ini"), dati);
  } else {
    LogOk(env_, "Nessuna origine dati e nessuna impostazione scritta: il database non c'è");
  }
  LogOk(env_, "Esco");
  if (esito == 0 || esito == 1) view_.EndDialog(DialogResult::kOk);
}

int CsqlsetupDlg::EseguiPassi(db::Connection& server, const IndirizzoServer& indirizzo,
                              const DatiDialogo& dati, const fs::path& schema,
                              const fs::path& mdb) {
  CRefinder testi(env_, m_sLingua);
  const std::string titolo = testi.CercaTesto("sTitle", true);
  auto mostra = [&](const std::string& testo) { env_.boxes->Show({testo, titolo}); };
  auto messaggio = [&](std::string_view key) { mostra(testi.CercaTesto(key, true)); };
  // A step that failed: the driver's text logged, the step's message, then
  // the driver's text.
  auto fallito = [&](std::string_view key, const db::DbError& e) {
    const std::string errore = TestoErrore(e);
    LogKo(env_, errore);
    messaggio(key);
    mostra(errore);
  };
  const std::string& nome = origine_.database;
  const std::string in_caricamento = NomeDatabaseInCaricamento(nome);
  server.SetQueryTimeout(kTimeoutSecondi);

  EliminaCaricamentoInterrotto(server, in_caricamento);

  // Version check: the radio against the server's major version.
  LogOk(env_, "Inzio passo check sql");
  try {
    const auto versione = server.QueryScalar("SELECT current_setting('server_version')");
    const auto numero = server.QueryScalar("SELECT current_setting('server_version_num')");
    if (versione && numero) {
      std::string testo = versione->AsText();
      testo = testo.substr(0, testo.find(' '));
      if (!VersioneCorrisponde(m_optVersioneServer, numero->AsInt() / 10000)) {
        LogKo(env_,
              "La versione SQL trovata " + testo + "non corrisponde alla versione selezionata");
        ScriviLogSqlConf(env_, "versione calcolata:" + Utf8Left(testo, 2));
        mostra(testi.CercaTesto("MessaggioM05", true) + testo);
        return -1;
      }
      LogOk(env_, "La versione SQL corrisponde!" + testo);
    }
  } catch (const db::DbError& e) {
    LogKo(env_, "Errore durante il controllo della versione di SQL server:" + TestoErrore(e));
  }

  // Step 0: an existing database is kept as it is.
  LogOk(env_, "Inzio passo 0");
  try {
    if (EsisteDatabaseServer(server, nome)) {
      messaggio("Messaggio07");
      LogKo(env_, "Passo 0,ho trovato un db narvos! utente continua, verrà creato solo DNS");
      return 0;
    }
  } catch (const db::DbError& e) {
    LogKo(env_, TestoErrore(e));
    const BoxAnswer risposta = env_.boxes->Show(
        {testi.CercaTesto("Messaggio06", true), titolo, BoxIcon::kNone, BoxButtons::kYesNo});
    if (risposta == BoxAnswer::kNo) {
      LogKo(env_, "Passo 0,ho trovato un db narvos!utente esce");
      return -1;
    }
  }

  LogOk(env_, "Inzio passo 1");
  LogOk(env_, "Passo 1 non applicabile: il server sceglie da sé dove tenere i file del database");
  LogOk(env_, "Inzio passo 2");
  LogOk(env_, "Passo 2 non eseguito: un database esistente non viene mai eliminato");

  // Step 3: the database under its loading name, outside any transaction; a
  // database of that name found now fails the creation and is left alone.
  LogOk(env_, "Inzio passo 3");
  LogOk(env_, "Sql statement:" + IstruzioneCreaDatabase(in_caricamento));
  try {
    CreaDatabaseServer(server, in_caricamento);
  } catch (const db::DbError& e) {
    fallito("Messaggio12", e);
    return -1;
  }

  // From here on a failure drops the database this run created (when the
  // drop fails too, the next Avvia drops it).
  std::unique_ptr<db::Connection> database;
  auto annulla = [&] {
    database.reset();
    LogKo(env_, "Elimino il database creato: " + in_caricamento);
    try {
      EliminaDatabaseServer(server, in_caricamento);
    } catch (const db::DbError& e) {
      LogKo(env_, "Non riesco a eliminare il database " + in_caricamento + ": " + TestoErrore(e));
    }
    return -1;
  };

  // Step 4: citext and the schema, through the new database's connection.
  LogOk(env_, "Inzio passo 4");
  std::string script;
  try {
    std::error_code ec;
    if (!paths::ReadFile(schema, &script, &ec)) {
      throw db::DbError(db::ErrorCode::kFileNotFound,
                        "Impossibile leggere lo schema: " + DescribeError(ec, schema.string()));
    }
    db::OpenOptions options;
    options.query_timeout_seconds = kTimeoutSecondi;
    database =
        db::Open(TestoConnessione(indirizzo, in_caricamento, dati.utente, dati.password), options);
    LogOk(env_, "Creo l'estensione citext ed eseguo lo schema " + schema.string());
    InstallaSchema(*database, script);
  } catch (const db::DbError& e) {
    fallito("Messaggio13", e);
    return annulla();
  }

  LogOk(env_, "Inzio passo 5");
  LogOk(env_, "Passo 5 non applicabile: il server gestisce da sé il proprio log");
  if (m_optVersioneServer == 2) {
    LogOk(env_, "Passo sql2005 non applicabile: i dati sono letti dal programma stesso");
  }

  // Step 6: every table of the schema that the Access-form file holds.
  LogOk(env_, "Inzio passo 6");
  LogOk(env_,
        "Clean non applicabile: ogni tabella viene svuotata nella transazione del suo "
        "caricamento");
  LogOk(env_, "inizio loop caricamento dati");
  LogOk(env_, "Valore percorso MDB trovato:" + mdb.string());
  const std::vector<std::string> tabelle = TabelleDelloSchema(script);
  AvanzamentoCopia avanzamento(env_, view_, testi.CercaTesto("MessaggioCaricamento", true));
  // The file was read through a read-only connection, which leaves the log
  // of a file in WAL mode beside it: SQLite removes it when no other program
  // uses the file.
  struct FineLettura {
    const fs::path& mdb;
    MainDialogView& view;
    ~FineLettura() {
      view.MostraAvanzamento("");
      db::TidyWalLog(mdb);
    }
  };
  // A log of a replaced file that the opening moves aside is named in the log too.
  const db::NoticesAlsoTo avvisi([this](const std::string& riga) { LogOk(env_, riga); });
  try {
    FineLettura fine_lettura{mdb, view_};
    std::unique_ptr<db::Connection> origine;
    try {
      db::OpenOptions sola_lettura;
      sola_lettura.read_only = true;
      origine = db::OpenSqliteFile(mdb.string(), sola_lettura);
    } catch (const db::DbError& e) {
      // Nothing of the file can be read: its first table is not loaded.
      throw ErroreCopia(tabelle.empty() ? std::string() : tabelle.front(), DescribeError(e));
    }
    CopiaTabelle(*origine, *database, tabelle, &avanzamento);
  } catch (const ErroreCopia& e) {
    const std::string errore = Utf8Left(e.causa(), 499);
    LogKo(env_, errore);
    const std::string testo = FormatWithText(testi.CercaTesto("MessaggioM03", true), e.tabella());
    LogKo(env_, testo);
    mostra(testo);
    mostra(errore);
    return annulla();
  }
  LogOk(env_, "fine loop caricamento dati");

  // Every table is in: the database takes the product database's name.
  database.reset();
  LogOk(env_, "Rinomino il database " + in_caricamento + " in " + nome);
  try {
    RinominaDatabaseServer(server, in_caricamento, nome);
  } catch (const db::DbError& e) {
    fallito("Messaggio12", e);
    return annulla();
  }
  LogOk(env_, "Database " + nome + " pronto");
  return 1;
}

void CsqlsetupDlg::EliminaCaricamentoInterrotto(db::Connection& server,
                                                const std::string& in_caricamento) {
  try {
    if (!EsisteDatabaseServer(server, in_caricamento)) return;
    LogKo(env_, "Elimino il database lasciato da un Avvia interrotto: " + in_caricamento);
    EliminaDatabaseServer(server, in_caricamento);
  } catch (const db::DbError& e) {
    // Step 3 then fails on the name, and the user may try again.
    LogKo(env_, "Non riesco a eliminare il database " + in_caricamento + ": " + TestoErrore(e));
  }
}

}  // namespace narvos::sqlsetup

#include "procfront/startup.h"

#include "engine/costing/blocco_costo.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/ini.h"
#include "platform/db/values.h"
#include "shared/main_settings.h"

namespace narvos::procfront {

namespace {

constexpr std::string_view kSezione = "Configurazione";
constexpr std::string_view kNotFound = "notfound";
constexpr std::size_t kBuffer = 260;

constexpr int kImpossibileLeggere = 10502;
constexpr int kNomeDsn = 10503;
constexpr int kImpossibileAprire = 10504;
constexpr int kDatabaseBloccato = 10540;
constexpr int kDsn = 512;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// A path as the user reads it: whole, from the root.
std::filesystem::path Assoluto(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(path, ec);
  return ec ? path : whole.lexically_normal();
}

// Why the run could not write the database file at `path`, or nullopt when
// it can. Checked before any connection opens it: a folder that refuses the
// journal fails even the first read of a database in WAL mode.
std::optional<std::string> DatabaseNonScrivibile(const std::filesystem::path& file) {
  const std::filesystem::path path = Assoluto(file);
  const db::FileWriteCheck check = db::CheckFileWritable(path);
  switch (check.outcome) {
    case db::FileWrite::kAllowed:
      return std::nullopt;
    case db::FileWrite::kFileUnreadable:
      return "Il database " + path.string() + " non si può leggere (" + check.cause +
             "): nessuna chiamata potrebbe essere letta né salvata.";
    case db::FileWrite::kFileReadOnly:
      return "Il database " + path.string() + " si apre in sola lettura (" + check.cause +
             "): nessuna chiamata potrebbe essere salvata.";
    case db::FileWrite::kJournalRefused:
      return "La cartella " + path.parent_path().string() + " del database " + path.string() +
             " non permette di scrivere il giornale accanto al file (" + check.cause +
             "): nessuna chiamata potrebbe essere salvata.";
  }
  return std::nullopt;
}

// What a start-up line shows for a key of the main settings file that is
// missing or empty.
std::string NessunValore(std::string_view key) {
  return "nessuno (la chiave " + std::string(key) + " manca o è vuota)";
}

// The database the program's own connection reads, as a message names it:
// on SQL Server the data source of DbForImp, not the one the engine costs
// through.
std::string DatabaseNominato(const Impostazioni& settings) {
  if (settings.msVersioneDB == "SQLSERVER") return "dell'origine dati " + settings.msDatabase;
  return settings.msPercorsoDatabase;
}

}  // namespace

std::string FileImpostazioniMancante(const std::filesystem::path& program_folder) {
  const std::filesystem::path file = main_settings::FileIn(Assoluto(program_folder));
  std::error_code ec;
  // Anything of that name is there: one that cannot be read (a folder, say)
  // is told apart by main_settings::FileNonLeggibile.
  if (std::filesystem::exists(file, ec)) return "";
  std::string line = "File delle impostazioni mancante: " + file.string();
  if (!std::filesystem::is_directory(program_folder, ec)) {
    line += " (la cartella del programma non esiste)";
  }
  return line;
}

std::vector<std::string> RigheAvvio(const std::filesystem::path& program_folder,
                                    const FileImpostazioni& files,
                                    const std::function<std::string(int)>& load) {
  const std::filesystem::path folder = Assoluto(program_folder);
  std::vector<std::string> lines = {"Cartella del programma: " + folder.string()};
  if (!FileImpostazioniMancante(folder).empty()) return lines;
  lines.push_back("File delle impostazioni: " + main_settings::FileIn(folder).string());
  // A file that cannot be read names no database: the start-up says why.
  if (!main_settings::FileNonLeggibile(files.principale).empty()) return lines;
  // The database as the run hands it to the engine: never the connection
  // text, never the password.
  const Impostazioni s = LeggiImpostazioni(folder, files);
  if (s.msVersioneDB == main_settings::kAccess) {
    lines.push_back(std::string(kDatabaseCaption) + " " +
                    (s.msPercorsoDatabase.empty() ? NessunValore("DbForImp")
                                                  : s.msPercorsoDatabase));
  } else {
    const bool missing = s.msDsn.empty() || s.msDsn == kNonTrovato;
    lines.push_back(load(kDsn) + " " + (missing ? NessunValore("DSNNarvos") : s.msDsn));
  }
  return lines;
}

std::string OrigineDatiNonNominata(const std::filesystem::path& program_folder,
                                   const FileImpostazioni& files, const Impostazioni& settings) {
  if (settings.msVersioneDB == main_settings::kAccess) return "";
  const std::filesystem::path file = Assoluto(main_settings::FileIn(program_folder));
  const std::string where =
      " della sezione " + std::string(kSezione) + " del file " + file.string();
  if (settings.msVersioneDB != main_settings::kSqlServer) {
    // The program's own connection then reads DbForImp, while the engine
    // is handed a data source that no key names.
    return "La chiave VersioneDB" + where +
           " manca o non vale né ACCESS né SQLSERVER: il motore cerca allora un'origine dati, "
           "e nessuna chiave la nomina.";
  }
  const std::optional<std::string> dsn = files.principale.Find(kSezione, "DSNNarvos");
  if (!dsn) return "La chiave DSNNarvos" + where + " manca.";
  if (settings.msDsn.empty()) return "La chiave DSNNarvos" + where + " è vuota.";
  return "";
}

std::optional<db::Value> DLookup(db::Connection& connection, std::string_view vsNomeCampo,
                                 std::string_view vsDominio, std::string_view vsCriterio,
                                 std::span<const db::Value> params) {
  std::string sql = "SELECT " + std::string(vsNomeCampo) + " FROM " + std::string(vsDominio);
  if (!vsCriterio.empty()) sql += " WHERE " + std::string(vsCriterio);
  return connection.QueryScalar(sql, params);
}

std::string NomeTabellaMostrato(db::Connection& connection, std::string_view table) {
  const db::Value params[] = {db::Value(table)};
  std::optional<db::Value> alias =
      DLookup(connection, "sAlias", "NomiCampi", "sNomeTabella = ? AND sNomeCampo = '-'", params);
  if (!alias || alias->IsNull()) return "";
  return alias->AsText();
}

bool RichiestoAutomatico(std::span<const std::string_view> args) {
  for (std::string_view a : args) {
    if (a == "/U") return true;
  }
  return false;
}

std::variant<std::unique_ptr<db::Connection>, StartupFailure> ApriConnessione(
    const std::filesystem::path& program_folder, const FileImpostazioni& files,
    const std::function<std::string(int)>& load) {
  // A missing folder or file reads as a file without keys: the message
  // below, after a line that says what is missing.
  std::string missing = FileImpostazioniMancante(program_folder);
  if (!missing.empty()) missing += "\r";
  // A file that cannot be read would read as one without keys too: it is
  // named with the cause instead.
  if (std::string illeggibile = main_settings::FileNonLeggibile(files.principale);
      !illeggibile.empty()) {
    return StartupFailure{std::move(illeggibile)};
  }
  const ini::IniSnapshot& file = files.principale;
  std::string versione = file.Read(kSezione, "VersioneDB", kNotFound, kBuffer);
  std::string db_for_imp = file.Read(kSezione, "DbForImp", kNotFound, kBuffer);
  if (db_for_imp == kNotFound || db_for_imp.empty()) {
    // The file by its full path, and the key that names the database when
    // the file is there.
    std::string message = missing + load(kImpossibileLeggere) +
                          Assoluto(main_settings::FileIn(program_folder)).string() +
                          load(kNomeDsn);
    if (missing.empty()) {
      message += "\rLa chiave DbForImp della sezione " + std::string(kSezione) +
                 (db_for_imp.empty() ? " è vuota." : " manca.");
    }
    return StartupFailure{std::move(message)};
  }
  std::string connect;
  if (Upper(versione) == "SQLSERVER") {
    std::string login = file.Read(kSezione, "LoginID", "", kBuffer);
    std::string password = file.Read(kSezione, "PwdID", "", kBuffer);
    connect = db::DsnConnectionText(db_for_imp, login, password);
  } else {
    const std::string path = PercorsoDatabase(program_folder, db_for_imp);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      if (std::string held = engine::BloccoCosto::RifiutoPerFile(path); !held.empty()) {
        return StartupFailure{std::move(held), /*database_in_use=*/true};
      }
      if (auto refused = DatabaseNonScrivibile(path)) return StartupFailure{*refused};
    }
    connect = db::AccessConnectionText(path);
  }
  db::OpenOptions options;
  options.read_only = true;
  try {
    return db::Open(connect, options);
  } catch (const db::DbError& e) {
    // The cause goes on a line of its own; the layer never puts a password
    // in it. A database another program keeps locked past the wait (busy,
    // not a time-out of the server's) is no setting to check: the run ends as one refused while another holds
    // the database does, having written nothing, to be tried again later.
    if (e.code() == db::ErrorCode::kBusy) {
      return StartupFailure{load(kDatabaseBloccato) + "\r" + e.what(), /*database_in_use=*/true};
    }
    return StartupFailure{load(kImpossibileAprire) + "\r" + e.what()};
  }
}

void SeguiIlPercorso(std::unique_ptr<db::Connection>& connection, const Impostazioni& settings) {
  if (settings.msVersioneDB == main_settings::kSqlServer || settings.msPercorsoDatabase.empty()) {
    return;
  }
  if (connection && connection->IsOpen() && !connection->FileReplaced()) return;
  // Closed first: a read-only connection leaves the log and the index at
  // the path as they are, and this process then has the path no longer.
  connection.reset();
  // A file another run holds is not opened (its path may lead to yet
  // another file by now); the pass meets the refusal itself.
  if (!engine::BloccoCosto::RifiutoPerFile(settings.msPercorsoDatabase).empty()) return;
  db::OpenOptions options;
  options.read_only = true;
  // Asked on the window's thread before the pass: no long wait there.
  options.busy_timeout_ms = 500;
  try {
    connection = db::Open(db::AccessConnectionText(settings.msPercorsoDatabase), options);
  } catch (const db::DbError&) {
    connection.reset();
  }
}

std::optional<std::string> AvvisoSuperutente(db::Connection& connection) {
  std::optional<std::string> login;
  try {
    login = db::SuperuserLogin(connection);
  } catch (const db::DbError&) {
    return std::nullopt;  // the run itself will say what is wrong
  }
  if (!login) return std::nullopt;
  return "Attenzione: l'utente " + *login +
         " è un superutente del server, a cui la sola lettura non impedisce di scrivere: "
         "la selezione delle chiamate potrebbe modificare il database o il server. "
         "Conviene un utente proprietario del database che non sia superutente.";
}

std::variant<Avvio, StartupFailure> LeggiAvvio(const std::filesystem::path& program_folder,
                                               const FileImpostazioni& files,
                                               db::Connection& connection) {
  Avvio avvio;
  avvio.settings = LeggiImpostazioni(program_folder, files);
  try {
    avvio.table_shown = NomeTabellaMostrato(connection, avvio.settings.filtro.table);
  } catch (const db::DbError& e) {
    // The error's number, then what is missing and in which database.
    std::string descrizione;
    const std::string database = DatabaseNominato(avvio.settings);
    const std::string originale =
        e.driver_text().empty() ? std::string() : std::string(kOriginalTextMark) + e.driver_text();
    switch (e.code()) {
      case db::ErrorCode::kNoSuchTable:
        descrizione = "Il database " + database +
                      " non ha la tabella NomiCampi dei nomi delle tabelle: non è un database "
                      "del programma, o è di una versione precedente." +
                      originale;
        break;
      case db::ErrorCode::kNoSuchColumn:
        descrizione = "Nel database " + database +
                      " la tabella NomiCampi non ha le colonne sNomeTabella, sNomeCampo e "
                      "sAlias: non è un database del programma, o è di una versione precedente." +
                      originale;
        break;
      default:
        descrizione = "Impossibile leggere la tabella NomiCampi del database " + database + ": " +
                      e.what();
        break;
    }
    return StartupFailure{"Errore " + std::to_string(e.native_code()) + "\r" + descrizione};
  }
  return avvio;
}

}  // namespace narvos::procfront

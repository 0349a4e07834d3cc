/*
 * Reads the database settings from the main settings file, then works out the database's kind and,
 * for Access, its file, and opens it read-only. LeggiDatabase loads and checks the settings,
 * ApriDatabase adds the connection or its error, and ChiudiDatabase releases it. The overloads
 * that take only the program folder load the settings snapshot themselves.
 */
#include "diag/database/apri_database.h"

#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/db/values.h"
#include "platform/ini.h"
#include "shared/main_settings.h"

namespace narvos::diag {

namespace {

namespace ms = main_settings;

// Passed to IniSnapshot::Read as the buffer size for each setting.
constexpr std::size_t kBuffer = 250;

}  // namespace

ImpostazioniDatabase LeggiImpostazioniDatabase(const std::filesystem::path& program_folder) {
  return LeggiImpostazioniDatabase(ini::IniSnapshot::Load(ms::FileIn(program_folder)));
}

// Every key that is missing reads as kNonTrovato, which TipoDi later turns into kMancante.
ImpostazioniDatabase LeggiImpostazioniDatabase(const ini::IniSnapshot& file) {
  auto read = [&](std::string_view key) {
    return file.Read(ms::kSection, key, kNonTrovato, kBuffer);
  };
  ImpostazioniDatabase s;
  s.versione = read(ms::kVersioneDB);
  s.work_dir = read(ms::kWorkDir);
  s.db_for_imp = read(ms::kDbForImp);
  s.login = read(ms::kLoginID);
  s.password = read(ms::kPwdID);
  return s;
}

// Access and SQL Server names compare without regard to case, while kNonTrovato must match
// exactly. Any other value is kSconosciuto.
TipoDatabase TipoDi(std::string_view versione) {
  if (EqualsNoCase(versione, ms::kAccess)) return TipoDatabase::kAccess;
  if (EqualsNoCase(versione, ms::kSqlServer)) return TipoDatabase::kSqlServer;
  if (versione == kNonTrovato) return TipoDatabase::kMancante;
  return TipoDatabase::kSconosciuto;
}

// Only the Access kind has a path; every other kind gets an empty one. The path is made absolute
// and normalized, so "/opt/p/./data/../db.mdb" becomes "/opt/p/db.mdb". If absolute fails, the
// path is returned as built.
std::filesystem::path PercorsoDatabase(const std::filesystem::path& program_folder,
                                       const ImpostazioniDatabase& impostazioni) {
  if (TipoDi(impostazioni.versione) != TipoDatabase::kAccess) return {};
  const std::filesystem::path file = ms::AccessDatabase(program_folder, impostazioni.db_for_imp);
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(file, ec);
  return ec ? file : whole.lexically_normal();
}

std::filesystem::path FileDatabase(const std::filesystem::path& program_folder,
                                   const ImpostazioniDatabase& impostazioni) {
  const std::filesystem::path percorso = PercorsoDatabase(program_folder, impostazioni);
  // An empty path stays empty rather than going through DatabaseFile.
  return percorso.empty() ? percorso : db::DatabaseFile(percorso);
}

std::filesystem::path FileDatabase(const std::filesystem::path& program_folder) {
  return FileDatabase(program_folder, LeggiImpostazioniDatabase(program_folder));
}

DatabaseAperto LeggiDatabase(const std::filesystem::path& program_folder) {
  return LeggiDatabase(program_folder, ini::IniSnapshot::Load(ms::FileIn(program_folder)));
}

// The snapshot moves into the result and stays with it. An unreadable settings file ends here as
// kIlleggibile with its reason, and no key is read.
DatabaseAperto LeggiDatabase(const std::filesystem::path& program_folder, ini::IniSnapshot letto) {
  DatabaseAperto out;
  out.file_impostazioni = std::move(letto);
  if (std::string illeggibile = ms::FileNonLeggibile(*out.file_impostazioni);
      !illeggibile.empty()) {
    out.tipo = TipoDatabase::kIlleggibile;
    out.errore = std::move(illeggibile);
    return out;
  }
  out.impostazioni = LeggiImpostazioniDatabase(*out.file_impostazioni);
  out.tipo = TipoDi(out.impostazioni.versione);
  out.percorso = PercorsoDatabase(program_folder, out.impostazioni);
  if (!out.percorso.empty()) out.file = db::DatabaseFile(out.percorso);
  return out;
}

// Every connection is read-only. A DbError leaves `connessione` null and its description in
// `errore`. Kinds other than Access and SQL Server get neither a connection nor an error.
DatabaseAperto ApriDatabase(DatabaseAperto letto) {
  DatabaseAperto out = std::move(letto);
  const ImpostazioniDatabase& s = out.impostazioni;
  db::OpenOptions options;
  options.read_only = true;
  try {
    if (out.tipo == TipoDatabase::kAccess) {
      std::error_code ec;
      // Records whether "-wal" or "-shm" entries already lie beside the file before it is opened.
      // symlink_status counts a dangling link too, and a failed status counts as absent.
      for (const char* suffisso : {"-wal", "-shm"}) {
        std::filesystem::path accanto = out.file;
        accanto += suffisso;
        if (std::filesystem::exists(std::filesystem::symlink_status(accanto, ec))) {
          out.accanto_presenti = true;
        }
      }
      out.connessione = db::OpenSqliteFile(out.file.string(), options);
    } else if (out.tipo == TipoDatabase::kSqlServer) {
      out.connessione = db::Open(db::DsnConnectionText(s.db_for_imp, s.login, s.password), options);
    }
  } catch (const db::DbError& e) {
    out.errore = DescribeError(e);
  }
  return out;
}

DatabaseAperto ApriDatabase(const std::filesystem::path& program_folder) {
  return ApriDatabase(LeggiDatabase(program_folder));
}

// The connection is released before TidyWalLog runs. Tidying happens only for an Access connection
// that was open, has a file, and found no side files when it was opened.
void ChiudiDatabase(DatabaseAperto& database) {
  const bool aperta = database.connessione != nullptr;
  database.connessione.reset();
  if (aperta && database.tipo == TipoDatabase::kAccess && !database.file.empty() &&
      !database.accanto_presenti) {
    db::TidyWalLog(database.file);
  }
}

}  // namespace narvos::diag

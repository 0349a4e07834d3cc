#include "diag/database/apri_database.h"

#include "platform/ini.h"
#include "platform/values.h"
#include "shared/main_settings.h"

namespace narvos::diag {

namespace {

namespace ms = main_settings;

constexpr std::size_t kBuffer = 250;

}  // namespace

ImpostazioniDatabase LeggiImpostazioniDatabase(const std::filesystem::path& program_folder) {
  const ini::IniFile file(ms::FileIn(program_folder));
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

TipoDatabase TipoDi(std::string_view versione) {
  if (EqualsNoCase(versione, ms::kAccess)) return TipoDatabase::kAccess;
  if (EqualsNoCase(versione, ms::kSqlServer)) return TipoDatabase::kSqlServer;
  if (versione == kNonTrovato) return TipoDatabase::kMancante;
  return TipoDatabase::kSconosciuto;
}

DatabaseAperto ApriDatabase(const std::filesystem::path& program_folder) {
  DatabaseAperto out;
  out.impostazioni = LeggiImpostazioniDatabase(program_folder);
  const ImpostazioniDatabase& s = out.impostazioni;
  out.tipo = TipoDi(s.versione);
  db::OpenOptions options;
  options.read_only = true;
  try {
    if (out.tipo == TipoDatabase::kAccess) {
      out.connessione =
          db::OpenSqliteFile(ms::AccessDatabase(program_folder, s.db_for_imp).string(), options);
    } else if (out.tipo == TipoDatabase::kSqlServer) {
      out.connessione = db::Open(db::DsnConnectionText(s.db_for_imp, s.login, s.password), options);
    }
  } catch (const db::DbError& e) {
    out.errore = e.what();
  }
  return out;
}

}  // namespace narvos::diag

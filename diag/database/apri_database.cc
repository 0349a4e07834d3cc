#include "diag/database/apri_database.h"

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/values.h"

namespace narvos::diag {

namespace {

constexpr std::string_view kSezione = "Configurazione";
constexpr std::size_t kBuffer = 250;

}  // namespace

ImpostazioniDatabase LeggiImpostazioniDatabase(const std::filesystem::path& program_folder) {
  const ini::IniFile file(paths::ResolveNoCase(program_folder, "Narvos2000.ini"));
  auto read = [&](std::string_view key) { return file.Read(kSezione, key, kNonTrovato, kBuffer); };
  ImpostazioniDatabase s;
  s.versione = read("VersioneDB");
  s.db_for_imp = read("DbForImp");
  s.login = read("LoginID");
  s.password = read("PwdID");
  return s;
}

TipoDatabase TipoDi(std::string_view versione) {
  if (EqualsNoCase(versione, "ACCESS")) return TipoDatabase::kAccess;
  if (EqualsNoCase(versione, "SQLSERVER")) return TipoDatabase::kSqlServer;
  if (versione == kNonTrovato) return TipoDatabase::kMancante;
  return TipoDatabase::kSconosciuto;
}

std::filesystem::path PercorsoAccess(const std::filesystem::path& program_folder,
                                     std::string_view db_for_imp) {
  std::filesystem::path p(db_for_imp);
  if (p.is_relative()) p = program_folder / p;
  return paths::ResolvePathNoCase(p);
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
          db::OpenSqliteFile(PercorsoAccess(program_folder, s.db_for_imp).string(), options);
    } else if (out.tipo == TipoDatabase::kSqlServer) {
      out.connessione = db::Open(db::DsnConnectionText(s.db_for_imp, s.login, s.password), options);
    }
  } catch (const db::DbError& e) {
    out.errore = e.what();
  }
  return out;
}

}  // namespace narvos::diag

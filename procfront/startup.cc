#include "procfront/startup.h"

#include "platform/ini.h"
#include "platform/values.h"
#include "shared/main_settings.h"

namespace narvos::procfront {

namespace {

constexpr std::string_view kSezione = "Configurazione";
constexpr std::string_view kNotFound = "notfound";
constexpr std::size_t kBuffer = 260;

constexpr int kImpossibileLeggere = 10502;
constexpr int kNomeDsn = 10503;
constexpr int kImpossibileAprire = 10504;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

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
    const std::filesystem::path& program_folder, const std::function<std::string(int)>& load) {
  ini::IniFile file(main_settings::FileIn(program_folder));
  std::string versione = file.Read(kSezione, "VersioneDB", kNotFound, kBuffer);
  std::string db_for_imp = file.Read(kSezione, "DbForImp", kNotFound, kBuffer);
  if (db_for_imp == kNotFound || db_for_imp.empty()) {
    return StartupFailure{load(kImpossibileLeggere) + "narvos2000.ini" + load(kNomeDsn)};
  }
  std::string connect;
  if (Upper(versione) == "SQLSERVER") {
    std::string login = file.Read(kSezione, "LoginID", "", kBuffer);
    std::string password = file.Read(kSezione, "PwdID", "", kBuffer);
    connect = db::DsnConnectionText(db_for_imp, login, password);
  } else {
    connect = db::AccessConnectionText(PercorsoDatabase(program_folder, db_for_imp));
  }
  db::OpenOptions options;
  options.read_only = true;
  try {
    return db::Open(connect, options);
  } catch (const db::DbError& e) {
    // The cause goes on a line of its own; the layer never puts a password
    // in it.
    return StartupFailure{load(kImpossibileAprire) + "\r" + e.what()};
  }
}

std::variant<Avvio, StartupFailure> LeggiAvvio(const std::filesystem::path& program_folder,
                                               db::Connection& connection) {
  Avvio avvio;
  avvio.settings = LeggiImpostazioni(program_folder);
  try {
    avvio.table_shown = NomeTabellaMostrato(connection, avvio.settings.filtro.table);
  } catch (const db::DbError& e) {
    return StartupFailure{std::to_string(e.native_code()) + "\r" + e.what()};
  }
  return avvio;
}

}  // namespace narvos::procfront

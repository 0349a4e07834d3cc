// ODBC data-source enumeration and creation through unixODBC's installer
// library (odbcinst).
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/db.h"

namespace narvos::db {

namespace {

// WriteDataSource holds this for its whole run, so one thread's installer mode switch and writes
// do not interleave with another's.
std::mutex& InstallerMutex() {
  static std::mutex mu;
  return mu;
}

// Reads the first installer error record into a zeroed buffer. When none can be read, a fixed text
// is used.
std::string InstallerMessage() {
  DWORD code = 0;
  char msg[SQL_MAX_MESSAGE_LENGTH] = {0};
  WORD len = 0;
  if (SQLInstallerError(1, &code, msg, sizeof msg, &len) == SQL_SUCCESS) return msg;
  return "ODBC installer error";
}

// Puts the installer in system or user mode and back to both.
class ConfigMode {
 public:
  // The destructor restores ODBC_BOTH_DSN even when WriteDataSource leaves by a throw.
  explicit ConfigMode(bool system) { SQLSetConfigMode(system ? ODBC_SYSTEM_DSN : ODBC_USER_DSN); }
  ~ConfigMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
};

}  // namespace

std::vector<DataSourceInfo> ListDataSources() {
  std::vector<DataSourceInfo> out;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    throw DbError(ErrorCode::kGeneric, "ODBC environment unavailable");
  }
  // The ODBC 3 version is set on the environment before SQLDataSources uses it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR driver[256];
  SQLSMALLINT nl = 0, dl = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  // The first call fetches with SQL_FETCH_FIRST and later ones with SQL_FETCH_NEXT, until a call
  // no longer succeeds.
  while (SQL_SUCCEEDED(SQLDataSources(env, dir, name, sizeof name, &nl, driver, sizeof driver, &dl))) {
    out.push_back({reinterpret_cast<char*>(name), reinterpret_cast<char*>(driver)});
    dir = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  // The handle is freed before sorting. Sources are ordered by name in the order CompareNoCase
  // gives.
  std::sort(out.begin(), out.end(),
            [](const DataSourceInfo& a, const DataSourceInfo& b) { return CompareNoCase(a.name, b.name) < 0; });
  return out;
}

void WriteDataSource(std::string_view name, std::string_view driver,
                     std::span<const std::pair<std::string, std::string>> attributes, bool system) {
  std::lock_guard<std::mutex> lock(InstallerMutex());
  ConfigMode mode(system);
  std::string n(name), d(driver);
  // The installer writes into an existing odbc.ini only.
  std::filesystem::path file;
  if (system) {
    const char* dir = std::getenv("ODBCSYSINI");
    // ODBCSYSINI names a folder, with /etc used when it is unset or empty. For a user source,
    // ODBCINI names the file itself, else $HOME/.odbc.ini is used. With none of these, no file is
    // made.
    file = std::filesystem::path(dir && *dir ? dir : "/etc") / "odbc.ini";
  } else if (const char* ini = std::getenv("ODBCINI"); ini && *ini) {
    file = ini;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    file = std::filesystem::path(home) / ".odbc.ini";
  }
  std::error_code ec;
  if (!file.empty() && !std::filesystem::exists(file, ec)) std::ofstream(file).close();
  // Removing first means attributes of an earlier source of that name do not survive the rewrite.
  SQLRemoveDSNFromIni(n.c_str());  // a missing source is no failure
  if (!SQLWriteDSNToIni(n.c_str(), d.c_str())) {
    throw DbError(ErrorCode::kGeneric, "cannot write the data source " + n + ": " + InstallerMessage());
  }
  // Attributes are written one by one in the order given, and the first failure throws with the
  // installer's message.
  for (const auto& [key, value] : attributes) {
    if (!SQLWritePrivateProfileString(n.c_str(), key.c_str(), value.c_str(), "ODBC.INI")) {
      throw DbError(ErrorCode::kGeneric, "cannot write the data source " + n + ": " + InstallerMessage());
    }
  }
}

}  // namespace narvos::db

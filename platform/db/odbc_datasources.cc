// ODBC data-source enumeration and creation through unixODBC's installer
// library (odbcinst).
#include <fcntl.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/causes.h"
#include "platform/db/db.h"

namespace narvos::db {

namespace {

std::mutex& InstallerMutex() {
  static std::mutex mu;
  return mu;
}

// Why `file` cannot be written, as the system says it when the file is
// opened for writing as the installer opens it (without emptying it; a
// missing one is created empty, as the writer's constructor does). Clear
// when it opens.
std::error_code FileWriteError(const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  close(fd);
  return {};
}

// The installer's last failure: its cause from the installer's error code,
// then its own text. A data sources' file it could not write is named, with
// the system's cause when there is one.
std::string InstallerMessage(const std::string& file) {
  DWORD code = 0;
  char msg[SQL_MAX_MESSAGE_LENGTH] = {0};
  WORD len = 0;
  if (SQLInstallerError(1, &code, msg, sizeof msg, &len) != SQL_SUCCESS) {
    return "errore del programma di installazione ODBC";
  }
  std::string_view cause;
  switch (code) {
    case ODBC_ERROR_COMPONENT_NOT_FOUND: cause = "driver ODBC non registrato"; break;
    case ODBC_ERROR_INVALID_NAME:
    case ODBC_ERROR_INVALID_DSN: cause = "nome dell'origine dati non valido"; break;
    case ODBC_ERROR_INVALID_KEYWORD_VALUE: cause = "valore non valido nell'origine dati"; break;
    case ODBC_ERROR_INVALID_PATH: cause = "percorso non valido"; break;
    case ODBC_ERROR_LOAD_LIB_FAILED: cause = "impossibile caricare la libreria del driver"; break;
    case ODBC_ERROR_WRITING_SYSINFO_FAILED:
    case ODBC_ERROR_CREATE_DSN_FAILED:
    case ODBC_ERROR_REQUEST_FAILED:
      if (const std::error_code e = FileWriteError(file)) {
        return JoinCause(ErrnoCause(e.value()), file, msg);
      }
      return JoinCause("impossibile scrivere il file delle origini dati", file, msg);
    case ODBC_ERROR_OUT_OF_MEM: cause = "memoria esaurita"; break;
    default: cause = "errore del programma di installazione ODBC"; break;
  }
  return JoinCause(cause, {}, msg);
}

// Puts the installer in system or user mode and back to both.
class ConfigMode {
 public:
  explicit ConfigMode(bool system) { SQLSetConfigMode(system ? ODBC_SYSTEM_DSN : ODBC_USER_DSN); }
  ~ConfigMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
};

// An ODBC 3 environment handle for the listings, freed with the object.
class Environment {
 public:
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      throw DbError(ErrorCode::kGeneric, "ambiente ODBC non disponibile");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV get() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

}  // namespace

std::vector<DataSourceInfo> ListDataSources() {
  std::vector<DataSourceInfo> out;
  const Environment environment;
  SQLHENV env = environment.get();
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR driver[256];
  SQLSMALLINT nl = 0, dl = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDataSources(env, dir, name, sizeof name, &nl, driver, sizeof driver, &dl))) {
    out.push_back({reinterpret_cast<char*>(name), reinterpret_cast<char*>(driver)});
    dir = SQL_FETCH_NEXT;
  }
  std::sort(out.begin(), out.end(),
            [](const DataSourceInfo& a, const DataSourceInfo& b) { return CompareNoCase(a.name, b.name) < 0; });
  return out;
}

std::vector<DriverInfo> ListDrivers() {
  std::vector<DriverInfo> out;
  const Environment environment;
  SQLHENV env = environment.get();
  std::vector<SQLCHAR> name(512), attributes(4096);
  SQLSMALLINT nl = 0, al = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc =
        SQLDrivers(env, dir, name.data(), static_cast<SQLSMALLINT>(name.size()), &nl,
                   attributes.data(), static_cast<SQLSMALLINT>(attributes.size()), &al);
    if (!SQL_SUCCEEDED(rc)) break;
    DriverInfo d;
    d.name = reinterpret_cast<const char*>(name.data());
    // "key=value\0key=value\0\0", cut at the buffer when it did not fit.
    const size_t length = std::min(static_cast<size_t>(al < 0 ? 0 : al), attributes.size() - 1);
    std::string_view rest(reinterpret_cast<const char*>(attributes.data()), length);
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\0'), rest.size());
      const std::string_view pair = rest.substr(0, end);
      if (pair.empty()) break;
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos) {
        d.attributes.emplace_back(std::string(pair.substr(0, eq)),
                                  std::string(pair.substr(eq + 1)));
      }
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    out.push_back(std::move(d));
    dir = SQL_FETCH_NEXT;
  }
  return out;
}

namespace {

constexpr const char* kListSection = "ODBC Data Sources";

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

[[noreturn]] void Refuse(std::string_view name, std::string_view what) {
  throw DbError(ErrorCode::kGeneric,
                "impossibile scrivere l'origine dati " + std::string(name) + ": " + std::string(what));
}

void CheckText(std::string_view name, std::string_view text) {
  if (HasControlCharacter(text)) Refuse(name, "un nome o un valore contiene un carattere di controllo");
}

[[noreturn]] void InstallerFailed(std::string_view name, const std::string& file) {
  Refuse(name, InstallerMessage(file));
}

}  // namespace

DataSourceWriter::DataSourceWriter(bool system) : system_(system) {
  std::filesystem::path file;
  if (system) {
    const char* dir = std::getenv("ODBCSYSINI");
    file = std::filesystem::path(dir && *dir ? dir : "/etc") / "odbc.ini";
  } else if (const char* ini = std::getenv("ODBCINI"); ini && *ini) {
    file = ini;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    file = std::filesystem::path(home) / ".odbc.ini";
  }
  file_ = file.string();
  std::error_code ec;
  if (!file.empty() && !std::filesystem::exists(file, ec)) std::ofstream(file).close();
}

void DataSourceWriter::Remove(std::string_view name) const {
  CheckText(name, name);
  std::lock_guard<std::mutex> lock(InstallerMutex());
  ConfigMode mode(system_);
  std::string n(name);
  // Neither a missing source nor a missing listing is a failure.
  SQLRemoveDSNFromIni(n.c_str());
  SQLWritePrivateProfileString(kListSection, n.c_str(), nullptr, "ODBC.INI");
}

namespace {

// Writes `key` = `value` into `section` of the data sources' file `file`
// for the source `name`, after checking every text.
void WriteKey(bool system, const std::string& file, std::string_view name,
              std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view text : {name, section, key, value}) CheckText(name, text);
  std::lock_guard<std::mutex> lock(InstallerMutex());
  ConfigMode mode(system);
  std::string s(section), k(key), v(value);
  if (!SQLWritePrivateProfileString(s.c_str(), k.c_str(), v.c_str(), "ODBC.INI")) {
    InstallerFailed(name, file);
  }
}

}  // namespace

void DataSourceWriter::List(std::string_view name, std::string_view driver) const {
  WriteKey(system_, file_, name, kListSection, name, driver);
}

void DataSourceWriter::Create(std::string_view name, std::string_view driver) const {
  CheckText(name, name);
  CheckText(name, driver);
  std::lock_guard<std::mutex> lock(InstallerMutex());
  ConfigMode mode(system_);
  std::string n(name), d(driver);
  if (!SQLWriteDSNToIni(n.c_str(), d.c_str())) InstallerFailed(name, file_);
}

void DataSourceWriter::Set(std::string_view name, std::string_view key,
                           std::string_view value) const {
  WriteKey(system_, file_, name, name, key, value);
}

void WriteDataSource(std::string_view name, std::string_view driver,
                     std::span<const std::pair<std::string, std::string>> attributes, bool system) {
  DataSourceWriter writer(system);
  writer.Remove(name);
  writer.List(name, driver);
  writer.Create(name, driver);
  for (const auto& [key, value] : attributes) writer.Set(name, key, value);
}

}  // namespace narvos::db

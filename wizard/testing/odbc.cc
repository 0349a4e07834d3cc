/*
 * Points the process's ODBC driver manager at a private folder through ODBCSYSINI and ODBCINI, and
 * writes the driver and data source files there. OdbcFolder keeps the earlier values of those
 * variables so the earlier driver list and server data source can still be read. PgProductDatabase
 * creates a throwaway PostgreSQL database from the environment's settings, loads the product
 * schema into it, can register it as a data source, and drops it when destroyed.
 */
#include "wizard/testing/odbc.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/db/values.h"
#include "schema/schema.h"

namespace narvos::wizard::testing {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::WriteBytes;

namespace {

constexpr const char* kDefaultDrivers =
    "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
    "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n";

// The process's ODBC folder; see odbc.h.
const fs::path& DirOdbcDelProcesso() {
  // One folder for the whole process, made on first use; every OdbcFolder shares it, and each
  // construction rewrites its three files.
  static const narvos::testing::TempDir dir;
  return dir.path();
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

OdbcFolder::OdbcFolder()
    : previous_sys_(Env("ODBCSYSINI")),
      previous_user_(Env("ODBCINI")),
      dir_(DirOdbcDelProcesso()),
      sys_("ODBCSYSINI", dir_.string()),
      user_("ODBCINI", (dir_ / "user_odbc.ini").string()) {
  std::string drivers = kDefaultDrivers;
  // Drivers from the earlier ODBCSYSINI folder are carried over when that folder has an
  // odbcinst.ini; otherwise the built-in list is written.
  if (!previous_sys_.empty() && fs::exists(fs::path(previous_sys_) / "odbcinst.ini")) {
    drivers = ReadBytes(fs::path(previous_sys_) / "odbcinst.ini");
  }
  WriteBytes(dir_ / "odbcinst.ini", drivers);
  // Both data source files start empty, dropping any sources an earlier OdbcFolder of the process
  // added.
  WriteBytes(dir_ / "odbc.ini", "");
  WriteBytes(dir_ / "user_odbc.ini", "");
}

void OdbcFolder::AddDataSource(std::string_view name, std::string_view driver,
                               std::string_view attribute_lines) {
  std::string text = ReadBytes(dir_ / "odbc.ini");
  text += "[" + std::string(name) + "]\nDriver=" + std::string(driver) + "\n" +
          std::string(attribute_lines);
  // Makes the file end in a newline so the next section header starts on its own line, whether or
  // not attribute_lines ended in one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  WriteBytes(dir_ / "odbc.ini", text);
}

bool InCi() { return Env("CI") == "true"; }

bool PostgresConfigured() { return !Env("NARVOS_PG_CONN").empty(); }

PgProductDatabase::PgProductDatabase(const OdbcFolder& odbc) {
  // The process id plus a random number keeps the databases of concurrent test processes apart.
  name_ = "narvos_wizard_" + std::to_string(getpid()) + "_" +
          std::to_string(std::random_device{}() % 100000);
  // Only login and password come from NARVOS_PG_CONN; the server's address comes from the data
  // source below.
  for (const auto& [k, v] : db::ParseConnectionText(Env("NARVOS_PG_CONN"))) {
    if (EqualsNoCase(k, "UID")) login_ = v;
    if (EqualsNoCase(k, "PWD")) password_ = v;
  }
  // The server as scripts/pg-env's data source describes it.
  const ini::IniFile source(odbc.previous_user_file());
  const std::string server_dsn = Env("NARVOS_PG_DSN");
  std::string database;
  for (const std::string& key : source.Keys(server_dsn)) {
    // Driver is dropped because Text names its own, and Database is kept apart so the server lines
    // can point at any database; every other key is kept as a key=value line.
    if (EqualsNoCase(key, "Driver")) continue;
    const std::string value = source.Read(server_dsn, key, "");
    if (EqualsNoCase(key, "Database")) {
      database = value;
      continue;
    }
    server_ += key + "=" + value + "\n";
  }
  // The admin connection uses the data source's own database, from which the new database is
  // created and later dropped.
  admin_text_ = Text(database);
  db::Open(admin_text_)
      ->Execute("CREATE DATABASE " + name_ +
                " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  // The destructor drops the database only once this is set, so a failed CREATE leaves nothing to
  // drop.
  created_ = true;
  auto conn = db::Open(ConnectionText());
  db::RunScript(*conn, schema::ProductSql());
}

PgProductDatabase::~PgProductDatabase() {
  if (!created_) return;
  try {
    // Errors while dropping are swallowed because the destructor must not throw.
    db::Open(admin_text_)->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

std::string PgProductDatabase::Text(std::string_view database) const {
  std::vector<std::pair<std::string, std::string>> attributes = {{"Driver", "PostgreSQL Unicode"}};
  // Splits server_ back into its key=value lines; each line was written ending in '\n', so `end`
  // is found for every line.
  for (size_t at = 0; at < server_.size();) {
    const size_t end = server_.find('\n', at);
    const std::string line = server_.substr(at, end - at);
    const size_t eq = line.find('=');
    attributes.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    at = end + 1;
  }
  // Database, UID and PWD follow the server's attributes, after the Driver attribute that heads
  // the list.
  attributes.emplace_back("Database", std::string(database));
  attributes.emplace_back("UID", login_);
  attributes.emplace_back("PWD", password_);
  return db::JoinConnectionText(attributes);
}

std::string PgProductDatabase::ConnectionText() const { return Text(name_); }

void PgProductDatabase::AddDataSource(OdbcFolder& odbc, std::string_view dsn) const {
  // The data source carries the server lines and the new database's name; login and password are
  // not written to odbc.ini.
  odbc.AddDataSource(dsn, "PostgreSQL Unicode", server_ + "Database=" + name_ + "\n");
}

}  // namespace narvos::wizard::testing

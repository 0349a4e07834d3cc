// ODBC for the wizard's tests: an ODBC folder of the test's own (drivers,
// and data sources the test writes), and a product database of the test's
// own on the test PostgreSQL server (scripts/pg-env), dropped at the end.
//
// unixODBC reads ODBCSYSINI and ODBCINI once per process and keeps the
// folder it found for the process's life, so the ODBC folder is one per
// process: each OdbcFolder writes its drivers and data sources there afresh,
// and tests that run one after another in one process each see only their
// own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/test_support.h"

namespace narvos::wizard::testing {

// ODBCSYSINI and ODBCINI point at the process's ODBC folder (made on first
// use, removed when the process ends): odbcinst.ini there names the drivers
// "SQLite3" and "PostgreSQL Unicode" (copied from the folder scripts/pg-env
// wrote, when there is one); odbc.ini and the user's file start empty. Both
// variables come back at the end of the scope. One at a time per process.
class OdbcFolder {
 public:
  OdbcFolder();

  const std::filesystem::path& dir() const { return dir_; }
  // Adds a system data source: `[name]` with Driver and the attributes given
  // as "Key=value" lines.
  void AddDataSource(std::string_view name, std::string_view driver,
                     std::string_view attribute_lines = {});
  // ODBCINI as it was before: where scripts/pg-env described the test server.
  const std::string& previous_user_file() const { return previous_user_; }

 private:
  std::string previous_sys_;
  std::string previous_user_;
  const std::filesystem::path& dir_;
  narvos::testing::ScopedEnv sys_;
  narvos::testing::ScopedEnv user_;
};

// True when the test server is configured (NARVOS_PG_CONN); in CI its
// absence fails the test, elsewhere the caller skips.
bool PostgresConfigured();
bool InCi();

// A database of the test's own on the test server, named uniquely for the
// run, with the product schema; dropped when the object goes. The login and
// password are the test server's. It reaches the server without a data
// source, through the ODBC folder's driver, so that the process's first ODBC
// call already sees the test's own folder.
class PgProductDatabase {
 public:
  explicit PgProductDatabase(const OdbcFolder& odbc);
  ~PgProductDatabase();
  PgProductDatabase(const PgProductDatabase&) = delete;
  PgProductDatabase& operator=(const PgProductDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }
  // The connection text of the database itself, for filling it.
  std::string ConnectionText() const;
  // Adds to `odbc` a data source `dsn` over this database.
  void AddDataSource(OdbcFolder& odbc, std::string_view dsn) const;

 private:
  std::string Text(std::string_view database) const;

  std::string server_;  // the server's attributes, "Servername=...;Port=..."
  std::string admin_text_, name_, login_, password_;
  bool created_ = false;
};

}  // namespace narvos::wizard::testing

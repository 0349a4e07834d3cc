// For the collector's tests on the server form: a database of the test's own
// on the test server (scripts/pg-env), with the product schema and the
// test's rows, and a data source that names it in an ODBC folder of the
// test's own; dropped at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/db/db.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/test_support.h"
#include "platform/db/values.h"
#include "schema/schema.h"

namespace narvos::diag::prova {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// The test server's connection text; empty when pg-env was not sourced.
inline std::string TestoServerDiProva() {
  const char* text = std::getenv("NARVOS_PG_CONN");
  return text ? text : "";
}

// Copies the test server's ODBC files (drivers and data sources, from
// ODBCSYSINI and ODBCINI) into `odbc_dir`, for a process that is to read its
// ODBC settings from there.
inline void CopiaFileOdbc(const std::filesystem::path& odbc_dir) {
  namespace fs = std::filesystem;
  const char* sys = std::getenv("ODBCSYSINI");
  const char* user = std::getenv("ODBCINI");
  ASSERT_TRUE(sys && user) << "source scripts/pg-env";
  fs::create_directories(odbc_dir);
  fs::copy_file(fs::path(sys) / "odbcinst.ini", odbc_dir / "odbcinst.ini",
                fs::copy_options::overwrite_existing);
  fs::copy_file(user, odbc_dir / "odbc.ini", fs::copy_options::overwrite_existing);
}

class PgDatabase {
 public:
  // `fill` writes the test's rows after the product schema.
  PgDatabase(const std::filesystem::path& odbc_dir,
             const std::function<void(db::Connection&)>& fill)
      : odbc_dir_(odbc_dir) {
    admin_text_ = TestoServerDiProva();
    name_ = "narvos_diag_" + std::to_string(getpid()) + "_" +
            std::to_string(std::random_device{}() % 100000);
    Admin()->Execute("CREATE DATABASE " + name_ +
                     " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    created_ = true;
    for (const auto& [k, v] : db::ParseConnectionText(admin_text_)) {
      if (EqualsNoCase(k, "UID")) login_ = v;
      if (EqualsNoCase(k, "PWD")) password_ = v;
    }
    {
      auto conn = db::Open(admin_text_ + ";Database=" + name_);
      db::RunScript(*conn, schema::ProductSql());
      if (fill) fill(*conn);
    }
    WriteDataSource();
  }
  ~PgDatabase() {
    if (!created_) return;
    try {
      Admin()->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
  }
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  static constexpr const char* kDataSource = "NarvosDiagProva";
  // The settings of an installation on this database.
  std::string Settings() const {
    return "[Configurazione]\r\nVersioneDB=SQLSERVER\r\nDbForImp=" + std::string(kDataSource) +
           "\r\nLoginID=" + login_ + "\r\nPwdID=" + password_ + "\r\n";
  }
  const std::string& password() const { return password_; }
  // A connection as the test server's administrator.
  std::unique_ptr<db::Connection> Connect() const {
    return db::Open(admin_text_ + ";Database=" + name_);
  }

 private:
  std::unique_ptr<db::Connection> Admin() const { return db::Open(admin_text_); }

  // The test server's data source, pointed at this database, added to the
  // odbc.ini of `odbc_dir_` (with the drivers' odbcinst.ini beside it).
  void WriteDataSource() const {
    namespace fs = std::filesystem;
    fs::create_directories(odbc_dir_);
    const char* sys = std::getenv("ODBCSYSINI");
    const char* user = std::getenv("ODBCINI");
    const char* dsn = std::getenv("NARVOS_PG_DSN");
    ASSERT_TRUE(sys && user && dsn) << "source scripts/pg-env";
    std::error_code ec;
    if (!fs::equivalent(fs::path(sys) / "odbcinst.ini", odbc_dir_ / "odbcinst.ini", ec)) {
      fs::copy_file(fs::path(sys) / "odbcinst.ini", odbc_dir_ / "odbcinst.ini",
                    fs::copy_options::overwrite_existing);
    }
    const ini::IniFile source(user);
    std::string text = "[" + std::string(kDataSource) + "]\n";
    for (const std::string& key : source.Keys(dsn)) {
      if (EqualsNoCase(key, "Database")) continue;
      text += key + "=" + source.Read(dsn, key, "") + "\n";
    }
    text += "Database=" + name_ + "\n";
    std::string earlier;
    paths::ReadFile(odbc_dir_ / "odbc.ini", &earlier, &ec);
    narvos::testing::WriteBytes(odbc_dir_ / "odbc.ini",
                                earlier.empty() ? text : earlier + "\n" + text);
  }

  std::filesystem::path odbc_dir_;
  std::string admin_text_, name_, login_, password_;
  bool created_ = false;
};

}  // namespace narvos::diag::prova

/*
 * Builds PostgreSQL statements that create, look up, drop and rename a database by name, with
 * every name quoted through Nome. CaricaDatabaseServer chains creation, schema installation and a
 * table copy from a read-only SQLite file, and drops the new database if any of these throws.
 * DatabaseServerTemporaneo picks a random name and loads the database in its constructor, and
 * drops it in its destructor. The connection text for the new database comes from the server's,
 * with its Database attribute replaced.
 */
#include "dbtools/sqlsetup/database_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "platform/causes.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup {

namespace {

// A name always between double quotes, so that it keeps its letter case.
std::string Nome(std::string_view nome) {
  std::string out = "\"";
  for (char c : nome) {
    out += c;
    // An embedded quote is doubled, so a"b becomes "a""b" and stays one identifier.
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

std::string IstruzioneCreaDatabase(std::string_view nome) {
  // PostgreSQL accepts an encoding or locale that differs from the template's only when the
  // template is template0.
  return "CREATE DATABASE " + Nome(nome) +
         " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0";
}

void CreaDatabaseServer(db::Connection& server, std::string_view nome) {
  server.Execute(IstruzioneCreaDatabase(nome));
}

bool EsisteDatabaseServer(db::Connection& server, std::string_view nome) {
  const db::Value param{nome};
  // The name is bound as a parameter and compared exactly, so "NarvosPro" does not match
  // "narvospro"; a returned row means the database exists.
  return server.QueryScalar("SELECT 1 FROM pg_database WHERE datname = ?", {&param, 1}).has_value();
}

void EliminaDatabaseServer(db::Connection& server, std::string_view nome, bool forza) {
  // The plain drop also waits for the server's own workers (autovacuum) to
  // leave the database, which FORCE may not end for a login that is no
  // superuser; FORCE is only for sessions still connected after that.
  try {
    server.Execute("DROP DATABASE IF EXISTS " + Nome(nome));
  } catch (const db::DbError&) {
    if (!forza) throw;
    // IF EXISTS makes a missing database no error; a failure of this second attempt propagates.
    server.Execute("DROP DATABASE IF EXISTS " + Nome(nome) + " WITH (FORCE)");
  }
}

void RinominaDatabaseServer(db::Connection& server, std::string_view da, std::string_view a) {
  server.Execute("ALTER DATABASE " + Nome(da) + " RENAME TO " + Nome(a));
}

std::string NomeDatabaseInCaricamento(std::string_view nome) {
  // For example, "narvospro" becomes "narvospro_in_caricamento".
  return std::string(nome) + "_in_caricamento";
}

void InstallaSchema(db::Connection& database, std::string_view script) {
  db::Transaction tx(database);
  database.Execute("CREATE EXTENSION IF NOT EXISTS citext");
  db::RunScript(database, script);
  // Commit is reached only after both the extension and the script have succeeded.
  tx.Commit();
}

std::string TestoConnessioneDatabase(std::string_view testo, std::string_view database) {
  std::vector<std::pair<std::string, std::string>> attributi;
  for (auto& [k, v] : db::ParseConnectionText(testo)) {
    // Every Database attribute is dropped whatever its case, and one is appended:
    // "DSN=X;UID=u;database=a" with "b" keeps DSN and UID in order, then Database=b.
    if (!EqualsNoCase(k, "Database")) attributi.emplace_back(std::move(k), std::move(v));
  }
  attributi.emplace_back("Database", std::string(database));
  return db::JoinConnectionText(attributi);
}

void CaricaDatabaseServer(db::Connection& server, std::string_view testo_server,
                          std::string_view nome, const std::filesystem::path& file,
                          std::string_view schema, OsservatoreCopia* osservatore) {
  CreaDatabaseServer(server, nome);
  try {
    {
      db::OpenOptions sola_lettura;
      sola_lettura.read_only = true;
      auto origine = db::OpenSqliteFile(file.string(), sola_lettura);
      auto database = db::Open(TestoConnessioneDatabase(testo_server, nome));
      InstallaSchema(*database, schema);
      const std::vector<std::string> tabelle = TabelleDelloSchema(schema);
      CopiaTabelle(*origine, *database, tabelle, osservatore);
    }
  } catch (...) {
    try {
      EliminaDatabaseServer(server, nome, true);
    } catch (...) {
    }
    throw;
  }
}

DatabaseServerTemporaneo::DatabaseServerTemporaneo(std::string testo_server,
                                                   std::string_view prefisso,
                                                   const std::filesystem::path& file,
                                                   std::string_view schema,
                                                   OsservatoreCopia* osservatore)
    : testo_server_(std::move(testo_server)) {
  std::mt19937_64 caso(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // The suffix is the process id and a number below 10^9: prefix "bench" with pid 4242 gives
  // something like "bench_4242_123456789".
  nome_ = std::string(prefisso) + "_" + std::to_string(getpid()) + "_" +
          std::to_string(caso() % 1000000000);
  auto server = db::Open(testo_server_);
  CaricaDatabaseServer(*server, testo_server_, nome_, file, schema, osservatore);
}

DatabaseServerTemporaneo::~DatabaseServerTemporaneo() {
  try {
    auto server = db::Open(testo_server_);
    // A fresh connection is opened here because the constructor's one ended with it; any failure
    // is printed to stderr, since a destructor must not throw.
    EliminaDatabaseServer(*server, nome_, true);
  } catch (const std::exception& e) {
    // Nothing to do but say so: the database stays behind.
    std::fprintf(stderr, "sqlsetup: impossibile eliminare il database %s: %s\n", nome_.c_str(),
                 DescribeError(e).c_str());
  }
}

}  // namespace narvos::sqlsetup

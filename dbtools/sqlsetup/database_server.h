// The server form's database on PostgreSQL: its creation, its schema and its
// removal, and a database loaded from a product database file for tests and
// benchmarks.
//
// The product database is created UTF8 with collation and character classes
// "C" from template0, so that citext compares ignoring ASCII letters' case
// only, as every other part of the system folds; the login that creates it
// owns it. CREATE DATABASE cannot run inside a transaction: the connection
// given must not be in one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dbtools/sqlsetup/copia_tabelle.h"
#include "platform/db/db.h"

namespace narvos::sqlsetup {

// The statement that creates database `nome` (quoted as an identifier, so
// that the name keeps its letter case and cannot add SQL).
std::string IstruzioneCreaDatabase(std::string_view nome);
// Runs it on `server` (a connection to any database of the server).
void CreaDatabaseServer(db::Connection& server, std::string_view nome);
// Whether the server holds a database called exactly `nome`.
bool EsisteDatabaseServer(db::Connection& server, std::string_view nome);
// Drops database `nome` when it exists. A database that sessions still use
// is not dropped (DbError) unless `forza` is set (the throw-away databases
// of tests): then those sessions are ended and the drop tried again.
void EliminaDatabaseServer(db::Connection& server, std::string_view nome, bool forza = false);
// Renames database `da` to `a`; fails (DbError) while a session uses `da` or
// when `a` exists.
void RinominaDatabaseServer(db::Connection& server, std::string_view da, std::string_view a);

// The name under which Avvia creates and loads database `nome`: it becomes
// `nome` only after its last table is loaded, so that a run killed halfway
// never leaves a database called `nome` that the next run would take for
// complete. The next run drops a database of this name that it finds.
std::string NomeDatabaseInCaricamento(std::string_view nome);

// Creates the citext extension in `database` (a connection to the new
// database) and runs the schema script there, in one transaction.
void InstallaSchema(db::Connection& database, std::string_view script);

// The same connection text with its Database attribute replaced (or added):
// the same server and login, another database. A data source's own
// database is overridden this way too.
std::string TestoConnessioneDatabase(std::string_view testo, std::string_view database);

// A database of its own on a server, with the product schema and the rows of
// a product database file, dropped when the object ends: the throw-away
// database of a test or a benchmark.
class DatabaseServerTemporaneo {
 public:
  // `testo_server` reaches the server with a login that may create
  // databases (any database of the server); the name is `prefisso` with a
  // suffix unique to the process and the moment. Creates the database,
  // installs `schema` and copies every table of the schema that `file`
  // holds. Throws db::DbError or ErroreCopia, leaving nothing behind.
  DatabaseServerTemporaneo(std::string testo_server, std::string_view prefisso,
                           const std::filesystem::path& file, std::string_view schema,
                           OsservatoreCopia* osservatore = nullptr);
  ~DatabaseServerTemporaneo();
  DatabaseServerTemporaneo(const DatabaseServerTemporaneo&) = delete;
  DatabaseServerTemporaneo& operator=(const DatabaseServerTemporaneo&) = delete;

  const std::string& nome() const { return nome_; }
  // The server's connection text naming this database.
  std::string TestoConnessione() const { return TestoConnessioneDatabase(testo_server_, nome_); }

 private:
  std::string testo_server_;
  std::string nome_;
};

// Creates database `nome` through `server`, installs `schema` and copies the
// schema's tables from the product database file `file` (opened read-only),
// reporting to `osservatore`. On any failure the database is dropped and the
// error rethrown. `testo_server` is the connection text of `server`, from
// which the new database's is made.
void CaricaDatabaseServer(db::Connection& server, std::string_view testo_server,
                          std::string_view nome, const std::filesystem::path& file,
                          std::string_view schema, OsservatoreCopia* osservatore = nullptr);

}  // namespace narvos::sqlsetup

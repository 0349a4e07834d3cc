// Copies the tables of the product database from one database into another
// that holds the same schema: the Access-form file into the server form
// (sqlsetup's Avvia), or a generated program folder's file into a throw-away
// server database (benchmarks, the updater's tests).
//
// Each table is one transaction of the target: its rows there are deleted
// (the rows every new database gets from the schema), then the source's rows
// are inserted in key order with bound parameters, several rows to an INSERT
// (as many as 999 parameters hold; the last one takes the rest), and on
// PostgreSQL each counter's sequence is set past the highest key, so that new
// rows continue after the copied ones. A table fails whole: its transaction
// is rolled back and the copy ends there, with the tables before it kept.
// The source is read in one read transaction, so the copy is one snapshot of
// a file that the import program may be writing.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace narvos::sqlsetup {

// The tables a schema script creates, in the script's order.
std::vector<std::string> TabelleDelloSchema(std::string_view script);

// What the copy reports while it runs; every method does nothing by default.
class OsservatoreCopia {
 public:
  virtual ~OsservatoreCopia() = default;
  // Before the first table: how many of the tables asked for the source
  // holds, the tables the copy will copy.
  virtual void Tabelle(size_t totale) { (void)totale; }
  // Before the table's rows are read.
  virtual void InizioTabella(const std::string& tabella) { (void)tabella; }
  // The INSERT that writes the table's rows, once a table: `sql` as it
  // stands for one row (placeholders only, never a value), and the rows
  // one statement takes, its group of placeholders repeated as many times.
  virtual void Istruzione(const std::string& tabella, const std::string& sql,
                          size_t righe_per_istruzione) {
    (void)tabella, (void)sql, (void)righe_per_istruzione;
  }
  // After each INSERT of the table's rows: the rows written so far.
  virtual void Righe(const std::string& tabella, int64_t righe) { (void)tabella, (void)righe; }
  // After the table's transaction committed.
  virtual void FineTabella(const std::string& tabella, int64_t righe) {
    (void)tabella, (void)righe;
  }
};

// A table that could not be copied: its name and the cause as the database
// reported it. The tables copied before it stay in the target.
class ErroreCopia : public std::runtime_error {
 public:
  ErroreCopia(std::string tabella, std::string causa);
  const std::string& tabella() const { return tabella_; }
  const std::string& causa() const { return causa_; }

 private:
  std::string tabella_;
  std::string causa_;
};

struct TabellaCopiata {
  std::string tabella;  // as `tabelle` names it
  int64_t righe = 0;
};

// Copies each table of `tabelle` that `origine` holds into the table of the
// same name in `destinazione`, in the order given; a table the source does
// not hold is passed over. The columns copied are the target's columns that
// the source has too (a source column the schema does not know is left
// out). Throws ErroreCopia for the first table that fails; `destinazione`
// must not be inside a transaction.
std::vector<TabellaCopiata> CopiaTabelle(db::Connection& origine, db::Connection& destinazione,
                                         std::span<const std::string> tabelle,
                                         OsservatoreCopia* osservatore = nullptr);

}  // namespace narvos::sqlsetup

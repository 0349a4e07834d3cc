// The writers of a resolved selection in each backend's SQL: the same tree
// written with Jet's meaning on a SQLite file (through the functions
// registered on its connections, sqlite_jet_functions.cc) and on the
// server (through expressions of its own). A condition's truth is the
// backend's own where it stands as a condition, Jet's -1 or 0 where it is a
// value; a comparison of a column with a written value stays plain, so that
// an index on the column serves it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/jet/jet_tree.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db::jet {

struct Written {
  std::string sql;
  // What a key set over `sql` takes from the tree (KeySetOptions::reading);
  // `compound` is the resolution's to fill in.
  StatementReading reading;
  // The names of the result's columns as a result shows them (Column::shown;
  // "" for one without a name), "*" counted out, the kind of value each
  // gives, and whether it is a Single's.
  std::vector<std::string> columns;
  std::vector<Type> kinds;
  std::vector<bool> singles;
  // The causes of the failures at the run that the statement itself
  // raises on the server, each as a text that no number reads (see
  // FailureCause).
  std::vector<std::string> failures;
};

Written Write(const Query& query, internal::Dialect dialect);

}  // namespace narvos::db::jet

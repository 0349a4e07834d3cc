// The resolution of a selection's names: every table against the database's
// catalogue (or a query of its WITH), every column against the tables the
// query reads (the nearest query first, then the queries around it), every
// alias, every function against the table of functions; and the kind of
// value each expression gives, with the combinations Jet refuses (a text
// compared with a number…) refused here, before anything runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/jet/jet_source.h"
#include "platform/db/jet/jet_tree.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db::jet {

// The tables and views a selection may read.
class Catalogue {
 public:
  struct Relation {
    std::string name;  // as the database holds it
    bool is_table = false;
    std::vector<Column> columns;  // as the database holds them, in order
  };
  virtual ~Catalogue() = default;
  // The table or view called `name` (letter case aside), or null.
  virtual const Relation* Find(std::string_view name) = 0;
};

// The kind of value a column of a declared type holds.
Type TypeOf(ColumnType type);
// A column of a declared type as the resolution reads it (its name as the
// database holds it and as a result shows it, and its kind).
Column ColumnOf(std::string name, std::string shown, ColumnType type);

// What the resolution learnt of the statement as a whole.
struct Resolved {
  bool compound = false;  // a UNION, INTERSECT or EXCEPT anywhere in it
};

// Resolves `query` in place. Throws Refused with the cause and the place.
Resolved Resolve(Query& query, Catalogue& catalogue, const Source& source,
                 internal::Dialect dialect);

}  // namespace narvos::db::jet

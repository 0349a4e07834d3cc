#include "platform/db/jet/jet_selection.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/causes.h"
#include "platform/db/jet/jet_functions.h"
#include "platform/db/jet/jet_names.h"
#include "platform/db/jet/jet_parser.h"
#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

using internal::Dialect;

// The tables and views of a connection's database, by the names the
// database holds (on the server a name created in quotes keeps its
// capitals, and the others are in small letters); read when first asked.
class ConnectionCatalogue final : public Catalogue {
 public:
  ConnectionCatalogue(Connection& connection, bool server) : conn_(connection), server_(server) {}

  const Relation* Find(std::string_view name) override {
    if (!listed_) List();
    // The name as written, else as the server folds an unquoted one, else
    // any spelling of it.
    const std::pair<std::string, bool>* found = nullptr;
    for (const auto& r : names_) {
      if (r.first == name) found = &r;
    }
    for (const auto& r : names_) {
      if (found == nullptr && r.first == FoldCase(name)) found = &r;
    }
    for (const auto& r : names_) {
      if (found == nullptr && EqualsNoCase(r.first, name)) found = &r;
    }
    if (found == nullptr) return nullptr;
    auto it = relations_.find(found->first);
    if (it != relations_.end()) return it->second.get();
    auto relation = std::make_unique<Relation>();
    relation->name = found->first;
    relation->is_table = found->second;
    const std::vector<ColumnInfo> columns =
        conn_.Columns(server_ ? QuoteIdentifierAlways(found->first) : found->first);
    std::vector<std::string> names;
    if (server_) {
      // The names as the server holds them: the catalogue's columns may
      // carry the program's spelling of them.
      const Value regclass(QuoteIdentifierAlways(found->first));
      for (auto cur =
               conn_.Query("SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid "
                           "= pg_catalog.to_regclass(?) AND a.attnum > 0 AND NOT "
                           "a.attisdropped ORDER BY a.attnum",
                           std::span<const Value>(&regclass, 1));
           !cur->Eof(); cur->MoveNext()) {
        names.push_back(cur->Get(0).AsText());
      }
    }
    // A result shows a column as the program spells it, which the
    // catalogue's columns carry.
    for (size_t i = 0; i < columns.size(); ++i) {
      relation->columns.push_back(ColumnOf(i < names.size() ? names[i] : columns[i].name,
                                           columns[i].name, columns[i].type));
    }
    return relations_.emplace(found->first, std::move(relation)).first->second.get();
  }

 private:
  void List() {
    const char* sql =
        server_ ? "SELECT c.relname, CASE WHEN c.relkind IN ('r', 'p') THEN 1 ELSE 0 END "
                  "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                  "c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm') AND "
                  "pg_catalog.pg_table_is_visible(c.oid) AND n.nspname NOT IN ('pg_catalog', "
                  "'information_schema')"
                : "SELECT name, CASE WHEN type = 'table' THEN 1 ELSE 0 END FROM sqlite_master "
                  "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite^_%' ESCAPE '^'";
    for (auto cur = conn_.Query(sql); !cur->Eof(); cur->MoveNext()) {
      names_.emplace_back(cur->Get(0).AsText(), cur->Get(1).AsInt() != 0);
    }
    listed_ = true;
  }

  Connection& conn_;
  bool server_;
  bool listed_ = false;
  std::vector<std::pair<std::string, bool>> names_;
  std::map<std::string, std::unique_ptr<Relation>> relations_;
};

// The place of the node nested deepest in `q` (expressions, their
// queries, the queries after FROM), and its depth.
struct Deepest {
  size_t at = 0;
  int depth = -1;
  void Note(size_t place, int d) {
    if (d > depth) at = place, depth = d;
  }
  void Of(const Query& q, int d) {
    Note(q.at, d);
    for (const CommonTableExpr& c : q.with) Of(*c.query, d + 1);
    for (const Core& c : q.cores) Of(c, d + 1);
    for (const OrderItem& o : q.order_by) Of(*o.expr, d + 1);
    if (q.limit) Of(*q.limit, d + 1);
    if (q.offset) Of(*q.offset, d + 1);
  }
  void Of(const Core& c, int d) {
    if (c.nested) return Of(*c.nested, d + 1);
    for (const SelectItem& i : c.items) {
      if (i.expr) Of(*i.expr, d + 1);
    }
    for (const auto& f : c.from) Of(*f, d + 1);
    if (c.where) Of(*c.where, d + 1);
    for (const ExprPtr& g : c.group_by) Of(*g, d + 1);
    if (c.having) Of(*c.having, d + 1);
  }
  void Of(const FromItem& f, int d) {
    if (f.query) Of(*f.query, d + 1);
    if (f.left) Of(*f.left, d + 1);
    if (f.right) Of(*f.right, d + 1);
    if (f.on) Of(*f.on, d + 1);
  }
  void Of(const Expr& e, int d) {
    Note(e.at, d);
    for (const ExprPtr& a : e.args) {
      // A run of one operator is written flat: its terms lie no deeper.
      const bool run =
          a->op == e.op && a->name == e.name &&
          (e.op == Op::kArith || e.op == Op::kConcat || e.op == Op::kAnd || e.op == Op::kOr);
      Of(*a, run ? d : d + 1);
    }
    if (e.query) Of(*e.query, d + 1);
    if (e.over) {
      for (const ExprPtr& p : e.over->partition) Of(*p, d + 1);
      for (const OrderItem& o : e.over->order) Of(*o.expr, d + 1);
    }
  }
};

// The deepest parentheses of `sql` outside its texts and names.
int Parentheses(std::string_view sql) {
  int depth = 0, most = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      most = std::max(most, ++depth);
    } else if (c == ')') {
      --depth;
    }
  }
  return most;
}

// A file's SQL nests no deeper than its parser takes (about thirty calls,
// fifteen CASE or eight queries one inside the other: its stack is fixed
// when SQLite is built), and the server's would take more: what the file
// cannot read is refused on both forms alike, before anything runs, with
// the place of the deepest node. The file's text is parsed on a database
// of its own in memory, which holds nothing: only its parser is asked.
void WithinTheFilesNesting(const Query& q, Dialect dialect, const Written& written,
                           const Source& source) {
  // Fewer parentheses than this nest within the parser whatever they hold.
  constexpr int kSafe = 12;
  const std::string file =
      dialect == Dialect::kSqlite ? written.sql : Write(q, Dialect::kSqlite).sql;
  if (Parentheses(file) < kSafe) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, file.c_str(), static_cast<int>(file.size()), &st, nullptr);
  const std::string message = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (message.find("parser stack overflow") == std::string::npos &&
      message.find("too large (maximum depth") == std::string::npos) {
    return;
  }
  Deepest deepest;
  deepest.Of(q, 0);
  source.Refuse(
      "annidamento troppo profondo per il database in file (più funzioni, IIf, CASE o query una "
      "dentro l'altra di quante il suo SQL ne legga)",
      deepest.at);
}

// The most nested expression of a query (the greatest Expr::height), and
// its height.
struct MostNested {
  const Expr* expr = nullptr;
  int height = 0;

  void Of(const Query& q) {
    for (const CommonTableExpr& c : q.with) Of(*c.query);
    for (const Core& c : q.cores) {
      if (c.nested) Of(*c.nested);
      for (const SelectItem& item : c.items) {
        if (item.expr) Of(*item.expr);
      }
      for (const auto& f : c.from) Of(*f);
      for (const Expr* e : {c.where.get(), c.having.get()}) {
        if (e != nullptr) Of(*e);
      }
      for (const ExprPtr& g : c.group_by) Of(*g);
    }
    for (const OrderItem& o : q.order_by) Of(*o.expr);
  }
  void Of(const FromItem& f) {
    if (f.query) Of(*f.query);
    if (f.left) Of(*f.left);
    if (f.right) Of(*f.right);
    if (f.on) Of(*f.on);
  }
  void Of(const Expr& e) {
    if (e.height > height) {
      expr = &e;
      height = e.height;
    }
    for (const ExprPtr& a : e.args) Of(*a);
    if (e.query) Of(*e.query);
  }
};

}  // namespace

Written ReadSelection(Connection& connection, std::string_view text,
                      std::span<const Place> places) {
  const Dialect dialect =
      connection.DbmsName() == "PostgreSQL" ? Dialect::kPostgres : Dialect::kSqlite;
  const Source source(text, places);
  std::unique_ptr<Query> query = ParseStatement(source, dialect);
  ConnectionCatalogue catalogue(connection, dialect == Dialect::kPostgres);
  const Resolved resolved = Resolve(*query, catalogue, source, dialect);
  Written written = Write(*query, dialect);
  WithinTheFilesNesting(*query, dialect, written, source);
  written.reading.compound = resolved.compound;
  if (dialect == Dialect::kSqlite) {
    try {
      connection.RequireOneReadingStatement(written.sql);
    } catch (const DbError& e) {
      if (e.error_class() != ErrorClass::kPermanent || e.code() == ErrorCode::kReadOnly) throw;
      MostNested nested;
      nested.Of(*query);
      throw Refused("il database in file non può preparare la query, la cui parte più annidata è " +
                    source.Describe(nested.expr != nullptr ? nested.expr->at : 0) +
                    std::string(kOriginalTextMark) + e.driver_text());
    }
  }
  return written;
}

std::string FailureCause(const DbError& error, const Written& written) {
  // The server divides by zero in its own division.
  if (error.sqlstate() == "22012") return std::string(kDivisionByZero);
  // A query used as a value that gives more than one row: the server's
  // own failure, and the file's through jet_one_row.
  if (error.sqlstate().starts_with("21") || error.driver_text() == kSubqueryRows) {
    return std::string(kSubqueryRows);
  }
  // The server's text of a text that no number reads quotes it whole.
  if (error.sqlstate() == "22P02") {
    for (const std::string& cause : written.failures) {
      if (error.driver_text().find('"' + cause + '"') != std::string::npos) return cause;
    }
  }
  return error.what();
}

}  // namespace narvos::db::jet

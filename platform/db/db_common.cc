// Statements and their cache, cursors, Execute and Query, transactions and
// savepoints, and the check that a text from outside is one statement that
// only reads, written once over the backends' prepared statements.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/db/db_internal.h"

namespace narvos::db::internal {

namespace {

bool IsNumericText(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return false;
  std::string t(s);
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return end && *end == '\0';
}

[[noreturn]] void Mismatch(const std::string& column) {
  throw DbError(ErrorCode::kTypeMismatch, "valore non adatto alla colonna " + column);
}

}  // namespace

Value CoerceToColumn(const Value& v, ColumnType t, const std::string& column) {
  if (v.IsNull()) return v;
  using K = Value::Kind;
  switch (t) {
    case ColumnType::kText:
    case ColumnType::kMemo:
      return v.kind() == K::kText ? v : Value(v.AsText());
    case ColumnType::kCounter:
    case ColumnType::kLong:
    case ColumnType::kShort:
    case ColumnType::kByte:
    case ColumnType::kBit: {
      if (v.kind() == K::kText && !IsNumericText(v.AsText())) Mismatch(column);
      int64_t n = v.AsInt();
      int64_t lo = INT32_MIN, hi = INT32_MAX;
      if (t == ColumnType::kShort) lo = -32768, hi = 32767;
      if (t == ColumnType::kByte) lo = 0, hi = 255;
      if (t == ColumnType::kBit) return Value(static_cast<int64_t>(n != 0 ? -1 : 0));
      if (n < lo || n > hi) Mismatch(column);
      return Value(n);
    }
    case ColumnType::kSingle:
      if (v.kind() == K::kText && !IsNumericText(v.AsText())) Mismatch(column);
      return Value(static_cast<double>(ToSingle(v.AsDouble())));
    case ColumnType::kDouble:
      if (v.kind() == K::kText && !IsNumericText(v.AsText())) Mismatch(column);
      return Value(v.AsDouble());
    case ColumnType::kCurrency:
      if (v.kind() == K::kText && !IsNumericText(v.AsText())) Mismatch(column);
      return Value(v.AsCurrency());
    case ColumnType::kDateTime:
      if (v.kind() == K::kText) {
        auto d = ParseDateTime(v.AsText());
        if (!d) Mismatch(column);
        return Value(*d);
      }
      return Value(v.AsDate());
    case ColumnType::kUnknown:
      return v;
  }
  return v;
}

void RequireRowsByKey(size_t keys, size_t width, size_t values, size_t versions,
                      bool width_needed) {
  if ((width_needed && width == 0) || values != keys * width ||
      (versions != 0 && versions != keys)) {
    throw DbError(ErrorCode::kGeneric, "serve un valore per ogni colonna di ogni riga");
  }
}

Value TypedValue(Value raw, ColumnType t) {
  using K = Value::Kind;
  K k = raw.kind();
  if (k == K::kNull) return raw;
  switch (t) {
    case ColumnType::kText:
    case ColumnType::kMemo:
      return k == K::kText ? raw : Value(raw.AsText());
    case ColumnType::kCounter:
    case ColumnType::kLong:
    case ColumnType::kShort:
    case ColumnType::kByte:
    case ColumnType::kBit:
      if (k == K::kInteger) return raw;
      if (k == K::kText && !IsNumericText(raw.AsText())) return raw;
      return Value(raw.AsInt());
    case ColumnType::kSingle:
    case ColumnType::kDouble:
      if (k == K::kReal) return raw;
      if (k == K::kText && !IsNumericText(raw.AsText())) return raw;
      return Value(raw.AsDouble());
    case ColumnType::kCurrency:
      if (k == K::kText && !IsNumericText(raw.AsText())) return raw;
      return Value(raw.AsCurrency());
    case ColumnType::kDateTime:
      if (k == K::kDate) return raw;
      if (k == K::kText && !IsNumericText(raw.TextRef())) {
        auto d = ParseDateTime(raw.AsText());
        if (!d) return raw;
        return Value(*d);
      }
      return Value(Date(raw.AsDouble()));
    case ColumnType::kUnknown:
      return raw;
  }
  return raw;
}

// ---------------------------------------------------------------- statements

std::shared_ptr<Statement> BaseConnection::Prepare(const std::string& native_sql, bool cache) {
  return PrepareInCache(native_sql, cache, nullptr);
}

// `slot`, when given, gets where the cache holds the statement (null when
// it does not).
std::shared_ptr<Statement> BaseConnection::PrepareInCache(const std::string& native_sql,
                                                          bool cache,
                                                          std::shared_ptr<Statement>** slot) {
  if (slot != nullptr) *slot = nullptr;
  if (!IsOpen()) throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
  if (!cache) return PrepareNative(native_sql);
  auto it = stmt_cache_.find(native_sql);
  if (it != stmt_cache_.end()) {
    if (slot != nullptr) *slot = &it->second;
    if (it->second.use_count() == 1) return it->second;
    return PrepareNative(native_sql);
  }
  auto st = PrepareNative(native_sql);
  if (stmt_cache_.size() > 200) DropStatementCache();
  auto& held = stmt_cache_.emplace(native_sql, st).first->second;
  if (slot != nullptr) *slot = &held;
  return st;
}

const std::string& BaseConnection::Translate(std::string_view sql) const { return Text(sql).native; }

std::shared_ptr<Statement> BaseConnection::PrepareSql(std::string_view sql, bool cache) {
  return PrepareText(Text(sql), cache);
}

// The statement of `text`, found through the place noted the last time
// while the statement cache has not been cleared since.
std::shared_ptr<Statement> BaseConnection::PrepareText(SqlText& text, bool cache) {
  if (cache && text.cached != nullptr && text.generation == stmt_generation_) {
    if (!IsOpen()) throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
    if (text.cached->use_count() == 1) return *text.cached;
    return PrepareNative(text.native);
  }
  std::shared_ptr<Statement>* slot = nullptr;
  auto st = PrepareInCache(text.native, cache, &slot);
  if (slot != nullptr) {
    text.cached = slot;
    text.generation = stmt_generation_;
  }
  return st;
}

void BaseConnection::ExecNative(const std::string& native_sql) {
  // Savepoint and transaction statements repeat for every row of a run.
  auto st = Prepare(native_sql);
  st->Bind({});
  while (st->Step()) {
  }
  st->Reset();
}

// ---------------------------------------------------------------- cursor

namespace {

class StmtCursor : public Cursor {
 public:
  // The names are the statement's own, described as they are first asked
  // for, once it has run: on the server a write described before it runs
  // would wait there for the locks its run waits for, out of reach of its
  // cancel. The look-up by name is built on its first use.
  StmtCursor(std::shared_ptr<Statement> st, BaseConnection* conn)
      : st_(std::move(st)), conn_(conn) {
    has_row_ = st_->Step();
    empty_ = !has_row_;
  }
  ~StmtCursor() override {
    try {
      st_->Reset();
    } catch (...) {
    }
  }
  bool Eof() const override { return !has_row_; }
  bool Bof() const override { return empty_; }
  void MoveNext() override {
    if (!has_row_) throw DbError(ErrorCode::kNoCurrentRow, "nessuna riga corrente");
    has_row_ = st_->Step();
  }
  int ColumnCount() const override { return Quante(); }
  const std::string& ColumnName(int index) const override {
    Check(index);
    return st_->ColumnName(index);
  }
  int ColumnIndex(std::string_view name) const override {
    if (!indexed_) {
      for (int i = 0; i < Quante(); ++i) {
        index_.emplace(st_->ColumnName(i), i);  // the first of equal names wins
      }
      indexed_ = true;
    }
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
  }
  Value Get(int index) const override {
    Check(index);
    if (!has_row_) throw DbError(ErrorCode::kNoCurrentRow, "nessuna riga corrente");
    return st_->Column(index);
  }
  bool SourceColumn(int index, std::string* table, std::string* column) const override {
    Check(index);
    return st_->SourceColumn(index, table, column);
  }
  ColumnType ColumnKind(int index) const override {
    Check(index);
    if (kinds_.empty()) {
      kinds_.resize(static_cast<size_t>(Quante()), ColumnType::kUnknown);
      for (int i = 0; i < Quante(); ++i) kinds_[i] = KindOf(i);
    }
    return kinds_[index];
  }

 private:
  ColumnType KindOf(int i) const {
    int size = 0;
    // SQLite gives the declared type of the column read, none for an
    // expression.
    if (conn_->backend() == Backend::kSqlite) return st_->DeclaredType(i, &size);
    // A driver reports a type for an expression too: only a column with a
    // table has a Jet kind.
    std::string table, column;
    if (!st_->SourceColumn(i, &table, &column)) return ColumnType::kUnknown;
    // PostgreSQL reports only its own types (a text column may be TEXT or
    // MEMO, a smallint SHORT or BIT): the column's table knows the kind.
    if (conn_->dialect() != Dialect::kPostgres) return st_->DeclaredType(i, &size);
    try {
      for (const ColumnInfo& c : conn_->CachedColumns(table)) {
        if (EqualsNoCase(c.name, column)) return c.type;
      }
    } catch (const DbError&) {
      // A table the catalogue does not show (another schema): no kind.
    }
    return ColumnType::kUnknown;
  }
  void Check(int index) const {
    if (index < 0 || index >= Quante())
      throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: #" + std::to_string(index));
  }
  int Quante() const {
    if (count_ < 0) count_ = st_->ColumnCount();
    return count_;
  }
  std::shared_ptr<Statement> st_;
  BaseConnection* conn_;
  mutable int count_ = -1;  // the result's columns, once asked for
  mutable std::vector<ColumnType> kinds_;
  mutable std::unordered_map<std::string, int, HashNoCase, EqualNoCase> index_;
  mutable bool indexed_ = false;
  bool has_row_ = false;
  bool empty_ = false;
};

}  // namespace

namespace {

// The first word of a statement, upper-cased, without tokenizing it all.
std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(') {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else {
      break;
    }
  }
  std::string w;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    ++i;
  }
  return w;
}

// Runs `st` with `params` to its end and returns `result()` (read before
// the reset); the statement is reset also when the run fails.
template <class Params, class Result>
auto RunToEnd(Statement& st, Params params, Result&& result) {
  try {
    st.BindForRun(params);
    auto out = result();
    st.Reset();
    return out;
  } catch (...) {
    try {
      st.Reset();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// The backend's form of `sql` and its first word, worked out once per text.
BaseConnection::SqlText& BaseConnection::Text(std::string_view sql) const {
  RecentText& recent =
      recent_texts_[(reinterpret_cast<uintptr_t>(sql.data()) >> 4) % recent_texts_.size()];
  if (recent.key != nullptr && *recent.key == sql) return *recent.text;
  auto it = translate_cache_.find(sql);
  if (it != translate_cache_.end()) {
    recent = {&it->first, &it->second};
    return it->second;
  }
  if (translate_cache_.size() >= 512) {
    translate_cache_.clear();
    recent_texts_.fill({});
  }
  SqlText text;
  text.native = TranslateSql(sql, dialect());
  const std::string kw = FirstWord(sql);
  text.verb = kw == "SELECT"   ? Verb::kSelect
              : kw == "CREATE" ? Verb::kCreate
              : kw == "ALTER"  ? Verb::kAlter
              : kw == "DROP"   ? Verb::kDrop
                               : Verb::kOther;
  auto added = translate_cache_.emplace(std::string(sql), std::move(text)).first;
  recent = {&added->first, &added->second};
  return added->second;
}

int64_t RunForChanges(Statement& st, std::span<const Value> params) {
  return RunToEnd(st, params, [&] {
    while (st.Step()) {
    }
    return st.Changes();
  });
}

int64_t RunForChanges(Statement& st, std::span<const Value* const> params) {
  return RunToEnd(st, params, [&] {
    while (st.Step()) {
    }
    return st.Changes();
  });
}

int64_t BaseConnection::Execute(std::string_view sql, std::span<const Value> params) {
  SqlText& text = Text(sql);
  const Verb verb = text.verb;
  if (verb != Verb::kSelect || FindNoCase(sql, "INTO") == std::string_view::npos) {
    // Not a make-table: no need to parse for one.
  } else if (auto into = ParseSelectInto(sql)) {
    if (!into->external_db.empty()) return MakeTableIn(into->external_db, into->target, into->select_sql, params);
    return MakeTable(into->target, into->select_sql, params);
  }
  const bool ddl = verb == Verb::kCreate || verb == Verb::kAlter || verb == Verb::kDrop;
  if (ddl) {
    ForgetCatalogue();
    if (verb == Verb::kCreate && ParseCreateTable(sql)) {
      RunScriptStatement(std::string(sql));
      return 0;
    }
  }
  auto st = PrepareText(text, !params.empty());
  st->BindForRun(params);
  while (st->Step()) {
  }
  int64_t n = st->Changes();
  st->Reset();
  if (ddl) DropStatementCache();
  return n;
}

std::optional<uint64_t> BaseConnection::DataVersion() {
  if (dialect() == Dialect::kPostgres) return std::nullopt;
  auto st = Prepare("PRAGMA data_version");
  return RunToEnd(*st, std::span<const Value>(), [&] {
    return st->Step() ? static_cast<uint64_t>(st->ColumnInt(0)) : 0;
  });
}

int64_t BaseConnection::UpdateByKey(std::string_view table, std::string_view key_column,
                                    std::span<const std::string> columns,
                                    std::span<const int64_t> keys, std::span<const Value> values,
                                    std::span<const int64_t> versions) {
  if (dialect() != Dialect::kPostgres) {
    return Connection::UpdateByKey(table, key_column, columns, keys, values, versions);
  }
  const size_t width = columns.size();
  RequireRowsByKey(keys.size(), width, values.size(), versions.size(), /*width_needed=*/true);
  if (keys.empty()) return 0;
  const bool checked = !versions.empty();
  // A parameter in VALUES has no type of its own: each takes its column's,
  // so that a batch whose column is all Null still assigns.
  EnsureCitext();
  const std::vector<ColumnInfo>& info = CachedColumns(std::string(table));
  auto type_of = [&](std::string_view column) {
    for (const ColumnInfo& c : info) {
      if (EqualsNoCase(c.name, column)) return PostgresType(c.type);
    }
    throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(column));
  };
  std::string row = "(CAST(? AS " + type_of(key_column) + ")";
  std::string set, names = "nv_k";
  for (size_t c = 0; c < width; ++c) {
    row += ", CAST(? AS " + type_of(columns[c]) + ")";
    if (c > 0) set += ", ";
    set += Ident(columns[c]) + " = v.nv_" + std::to_string(c);
    names += ", nv_" + std::to_string(c);
  }
  if (checked) {
    row += ", CAST(? AS bigint)";
    names += ", nv_x";
  }
  row += ")";
  const std::string head = "UPDATE " + Ident(table) + " AS t SET " + set + " FROM (VALUES ";
  std::string tail = ") AS v(" + names + ") WHERE t." + Ident(key_column) + " = v.nv_k";
  if (checked) tail += " AND " + std::string(kRowVersionSql) + " = v.nv_x";
  const size_t per_row = width + (checked ? 2 : 1);

  // The server describes a prepared statement's parameters in one message
  // of four bytes a parameter, and the client library refuses such a
  // message past 30 000 bytes as a loss of sync, which breaks the
  // connection: a batch of wide rows holds fewer of them.
  constexpr size_t kMaxParameters = (30000 - 6) / 4;
  size_t batch_rows = kUpdateByKeyBatch;
  while (batch_rows > 1 && batch_rows * per_row > kMaxParameters) batch_rows /= 2;

  int64_t changed = 0;
  std::vector<Value> params;
  std::unordered_set<int64_t> batch_keys;
  for (size_t first = 0; first < keys.size();) {
    // A batch holds each key once (a second write of a key goes to the next
    // batch, after the first); its size is padded to a power of two with
    // rows whose Null key selects nothing, so that few texts are prepared.
    size_t end = first;
    batch_keys.clear();
    while (end < keys.size() && end - first < batch_rows &&
           batch_keys.insert(keys[end]).second) {
      ++end;
    }
    size_t size = 1;
    while (size < end - first) size *= 2;
    params.clear();
    for (size_t r = first; r < end; ++r) {
      params.emplace_back(keys[r]);
      params.insert(params.end(), values.begin() + static_cast<std::ptrdiff_t>(r * width),
                    values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
      if (checked) params.emplace_back(versions[r]);
    }
    params.resize(size * per_row);
    std::string sql = head;
    for (size_t r = 0; r < size; ++r) {
      if (r > 0) sql += ", ";
      sql += row;
    }
    sql += tail;
    changed += RunForChanges(*Prepare(sql), params);
    first = end;
  }
  return changed;
}

int64_t BaseConnection::InsertReturningKey(std::string_view sql, std::span<const Value> params,
                                           std::string_view key_column) {
  if (dialect() != Dialect::kPostgres || FirstWord(sql) != "INSERT") {
    return Connection::InsertReturningKey(sql, params, key_column);
  }
  auto st = Prepare(Translate(sql) + " RETURNING " + Ident(key_column));
  return RunToEnd(*st, params, [&] {
    if (!st->Step()) throw DbError(ErrorCode::kGeneric, "l'inserimento non ha aggiunto nessuna riga");
    const int64_t key = st->ColumnInt(0);
    while (st->Step()) {
    }
    return key;
  });
}

int64_t BaseConnection::UpdateReturning(std::string_view table, std::string_view set,
                                        std::string_view where, std::span<const Value> params,
                                        std::string_view returning,
                                        const std::function<void(const Cursor&)>& row) {
  // SQLite keeps the rows of a RETURNING in a temporary table of the
  // statement's own, which costs more than reading them first on a file.
  if (dialect() != Dialect::kPostgres) {
    return Connection::UpdateReturning(table, set, where, params, returning, row);
  }
  std::string sql = UpdateSql(table, set, where);
  sql += " RETURNING ";
  sql += returning;
  auto st = PrepareSql(sql, true);
  st->Bind(params);
  int64_t changed = 0;
  for (StmtCursor cur(std::move(st), this); !cur.Eof(); cur.MoveNext()) {
    row(cur);
    ++changed;
  }
  return changed;
}

std::unique_ptr<Cursor> BaseConnection::Query(std::string_view sql, std::span<const Value> params) {
  auto st = PrepareSql(sql, !params.empty());
  st->Bind(params);
  return std::make_unique<StmtCursor>(std::move(st), this);
}

// ---------------------------------------------------------------- transactions

void BaseConnection::RequireOneReadingStatement(std::string_view sql) {
  RequireOneReadingNative(Translate(sql));
}

void BaseConnection::RequireOneReadingNative(const std::string& native_sql) {
  const StatementShape shape = ShapeOfStatements(native_sql, dialect());
  if (shape.unterminated) {
    throw DbError(ErrorCode::kReadOnly,
                  "il testo finisce dentro un testo tra apici, un nome tra virgolette o un "
                  "commento");
  }
  if (shape.statements == 0) {
    throw DbError(ErrorCode::kReadOnly, "il testo non contiene alcuna istruzione");
  }
  if (shape.statements > 1) {
    throw DbError(ErrorCode::kReadOnly, "il testo contiene più di un'istruzione");
  }
  const std::string& kw = shape.leading_keyword;
  if (kw != "SELECT" && kw != "WITH" && kw != "VALUES") {
    throw DbError(ErrorCode::kReadOnly,
                  "il testo non è una query (SELECT, WITH o VALUES)" +
                      (kw.empty() ? std::string() : ": comincia con " + kw));
  }
  // On a file the library says what the statement does (a WITH that
  // deletes, a function that writes); elsewhere RunReadOnly guards it.
  if (dialect() == Dialect::kSqlite && !Prepare(native_sql, false)->ReadOnly()) {
    throw DbError(ErrorCode::kReadOnly, "l'istruzione può scrivere nel database");
  }
}

namespace {

[[noreturn]] void KeyRefused(std::string reason) {
  throw DbError(ErrorCode::kReadOnly, std::move(reason));
}

}  // namespace

std::string BaseConnection::TableOfKey(Statement& st, int index, const std::string& native_sql,
                                       const std::string& key_column,
                                       const StatementReading* reading) {
  const bool server = dialect() == Dialect::kPostgres;
  std::string schema, table, column;
  // The text that computes the key where it is not read as it stands: the
  // statement's own, or a view's definition.
  std::string computed_in = native_sql;
  bool read = st.SourceColumn(index, &table, &column, &schema);
  if (read && server) {
    read = ColumnBehindViews(key_column, &schema, &table, &column, &computed_in);
  }
  // The server gives a column that comes through a compound no origin;
  // SQLite names its first arm's, so there the plan tells.
  bool compound = false;
  if (server) {
    const bool written = reading != nullptr && computed_in == native_sql;
    compound = !read && (written ? reading->compound
                                 : ShapeOfStatements(computed_in, dialect()).set_operator);
  } else if (const CompoundReads reads = PlanCompoundReads(native_sql); reads.any) {
    compound = !read ||
               !KeyReadBesideCompounds(st, index, native_sql, reads, schema, table, column, reading);
  }
  if (compound) {
    KeyRefused("la selezione unisce le righe di più query (UNION, INTERSECT, EXCEPT o una "
               "query ricorsiva): la colonna " + key_column +
               " deve essere letta direttamente dalla sua tabella; un'unione può stare solo in "
               "una condizione, come IN (SELECT …)");
  }
  if (!read) {
    KeyRefused("la colonna " + key_column +
               " non è letta da una tabella: è calcolata da un'espressione o è una costante");
  }
  if (server) {
    if (std::any_of(table.begin(), table.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      // A name with capitals in the catalogue was written in quotes, and
      // only quoted does it name that table (unquoted, the server folds it
      // to another table's name, or to none): it is kept quoted.
      table = QuoteIdentifierAlways(table);
    } else {
      // Named as the program names it (the server's catalogue folds case).
      for (const std::string& t : Tables()) {
        if (EqualsNoCase(t, table)) table = t;
      }
    }
  }
  if (!EqualsNoCase(column, key_column)) {
    for (const ColumnInfo& c : CachedColumns(table)) {
      if (EqualsNoCase(c.name, column)) column = c.name;
    }
    KeyRefused("la colonna " + key_column + " è la colonna " + column + " della tabella " +
               table + ", non la sua " + key_column);
  }
  return table;
}

bool BaseConnection::ColumnBehindViews(const std::string& key_column, std::string* schema,
                                       std::string* table, std::string* column,
                                       std::string* computed_in) {
  // Views over views: as deep as anyone would nest them.
  for (int depth = 0; depth < 64; ++depth) {
    Value names[] = {Value(*column), Value(*schema), Value(*table)};
    auto cur = Query(
        "SELECT c.relkind, a.attnum, CASE WHEN c.relkind IN ('v', 'm') THEN "
        "pg_catalog.pg_get_viewdef(c.oid) END, "
        "CASE WHEN c.oid = pg_catalog.to_regclass(pg_catalog.quote_ident(c.relname)) "
        "THEN 1 ELSE 0 END "
        "FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attname = ? "
        "WHERE n.nspname = ? AND c.relname = ?",
        names);
    if (cur->Eof()) return false;
    const std::string kind = cur->Get(0).AsText();
    const int64_t attnum = cur->Get(1).AsInt();
    std::string definition = cur->Get(2).IsNull() ? std::string() : cur->Get(2).AsText();
    const bool on_path = cur->Get(3).AsInt() != 0;
    cur.reset();
    if (kind == "r" || kind == "p") {
      // The key set names the table without its schema.
      if (!on_path) {
        KeyRefused("la colonna " + key_column + " viene dalla tabella " + *schema + "." + *table +
                   ", che non è sul percorso di ricerca (search_path) del database");
      }
      return true;
    }
    if (kind != "v" && kind != "m") {
      KeyRefused("la colonna " + key_column + " viene da " + *schema + "." + *table +
                 ", che non è una tabella né una vista");
    }
    // The view's column is the column of its definition at the same place.
    while (!definition.empty() &&
           (definition.back() == ';' || std::isspace(static_cast<unsigned char>(definition.back())))) {
      definition.pop_back();
    }
    auto st = Prepare(definition, false);
    *computed_in = std::move(definition);
    if (attnum < 1 || attnum > st->ColumnCount()) return false;
    if (!st->SourceColumn(static_cast<int>(attnum - 1), table, column, schema)) return false;
  }
  return false;
}

bool BaseConnection::KeyReadBesideCompounds(Statement& st, int index,
                                            const std::string& native_sql,
                                            const CompoundReads& reads, const std::string& schema,
                                            const std::string& table, const std::string& column,
                                            const StatementReading* reading) {
  if (reads.unnamed) return false;
  std::optional<std::vector<CommonTable>> ctes;
  if (reading != nullptr) {
    ctes.emplace();
    for (const StatementReading::CommonTable& c : reading->with) {
      ctes->push_back({c.name, c.body_begin, c.body_end});
    }
  } else {
    ctes = LeadingCommonTables(native_sql);
  }
  if (!ctes || ctes->empty()) return false;
  const std::string with = native_sql.substr(0, ctes->back().body_end);
  // The definitions to replace, by where they lie in the text.
  std::vector<const CommonTable*> replaced;
  for (const std::string& name : reads.names) {
    const CommonTable* found = nullptr;
    for (const CommonTable& t : *ctes) {
      if (EqualsNoCase(t.name, name)) found = &t;
    }
    if (found == nullptr) return false;
    if (std::find(replaced.begin(), replaced.end(), found) == replaced.end()) {
      replaced.push_back(found);
    }
  }
  std::sort(replaced.begin(), replaced.end(),
            [](const CommonTable* a, const CommonTable* b) {
              return a->body_begin > b->body_begin;
            });
  try {
    std::string probe = native_sql;
    for (const CommonTable* t : replaced) {
      // The same columns, by the same names, read from no table.
      auto cols = Prepare(with + " SELECT * FROM " + QuoteIdentifierAlways(t->name), false);
      std::string nulls;
      for (int i = 0; i < cols->ColumnCount(); ++i) {
        nulls += (i == 0 ? "(SELECT NULL AS " : ", NULL AS ") + QuoteIdentifierAlways(cols->ColumnName(i));
      }
      if (nulls.empty()) return false;
      probe.replace(t->body_begin, t->body_end - t->body_begin, nulls + ")");
    }
    auto other = Prepare(probe, false);
    if (other->ColumnCount() != st.ColumnCount() ||
        other->ColumnName(index) != st.ColumnName(index)) {
      return false;
    }
    std::string other_schema, other_table, other_column;
    if (!other->SourceColumn(index, &other_table, &other_column, &other_schema)) return false;
    if (other_schema != schema || other_table != table || other_column != column) return false;
    return !PlanCompoundReads(probe).any;
  } catch (const DbError&) {
    return false;
  }
}

// The file's query plan, one node a row: id, parent, (unused), detail.
BaseConnection::CompoundReads BaseConnection::PlanCompoundReads(const std::string& native_sql) {
  struct Node {
    int64_t parent;
    std::string detail;
  };
  std::unordered_map<int64_t, Node> plan;
  std::vector<int64_t> order;
  auto st = Prepare("EXPLAIN QUERY PLAN " + native_sql, false);
  while (st->Step()) {
    const int64_t id = st->ColumnInt(0);
    plan[id] = {st->ColumnInt(1), st->Column(3).AsText()};
    order.push_back(id);
  }
  st->Reset();
  auto starts = [](const std::string& d, std::string_view with) { return d.rfind(with, 0) == 0; };
  // Whether a node above `id` (itself included) has a detail that starts
  // with one of `kinds`.
  auto under = [&](int64_t id, std::initializer_list<std::string_view> kinds) {
    for (auto it = plan.find(id); it != plan.end(); it = plan.find(it->second.parent)) {
      for (std::string_view k : kinds) {
        if (starts(it->second.detail, k)) return true;
      }
      if (it->second.parent == it->first) break;
    }
    return false;
  };
  // Whether the read `id` is a recursive expression's step reading that
  // expression's own rows ("SCAN n" in the RECURSIVE STEP of "CO-ROUTINE n"
  // or "MATERIALIZE n"): it reads no table.
  auto reads_its_own_rows = [&](int64_t id) {
    const std::string& d = plan[id].detail;
    const size_t blank = d.find(' ');
    const size_t end = d.find(' ', blank + 1);
    const std::string name = d.substr(blank + 1, end == std::string::npos ? end : end - blank - 1);
    for (auto it = plan.find(plan[id].parent); it != plan.end(); it = plan.find(it->second.parent)) {
      if (it->second.detail == "RECURSIVE STEP") {
        auto owner = plan.find(it->second.parent);
        return owner != plan.end() && (owner->second.detail == "CO-ROUTINE " + name ||
                                       owner->second.detail == "MATERIALIZE " + name);
      }
      if (it->second.parent == it->first) break;
    }
    return false;
  };
  CompoundReads reads;
  // Each read of a table (or a table-valued function) is a SCAN or SEARCH;
  // constant rows read none. Those in the subqueries of conditions (IN,
  // EXISTS, a comparison with a subquery) only choose rows.
  for (const int64_t id : order) {
    const std::string& d = plan[id].detail;
    if (!starts(d, "SCAN ") && !starts(d, "SEARCH ")) continue;
    const bool constant =
        d == "SCAN CONSTANT ROW" ||
        (d.size() > 19 && d.compare(d.size() - 14, 14, " CONSTANT ROWS") == 0 &&
         std::all_of(d.begin() + 5, d.end() - 14, [](char c) { return c >= '0' && c <= '9'; }));
    if (constant || under(id, {"LIST SUBQUERY", "SCALAR SUBQUERY", "CORRELATED "})) continue;
    if (reads_its_own_rows(id)) continue;
    if (!under(id, {"COMPOUND QUERY", "MERGE (", "SETUP", "RECURSIVE STEP"})) continue;
    reads.any = true;
    std::string name;
    for (auto it = plan.find(plan[id].parent); it != plan.end() && name.empty();
         it = plan.find(it->second.parent)) {
      for (std::string_view k : {"CO-ROUTINE ", "MATERIALIZE "}) {
        if (name.empty() && starts(it->second.detail, k)) name = it->second.detail.substr(k.size());
      }
      if (it->second.parent == it->first) break;
    }
    if (name.empty()) {
      reads.unnamed = true;
    } else if (std::find(reads.names.begin(), reads.names.end(), name) == reads.names.end()) {
      reads.names.push_back(std::move(name));
    }
  }
  return reads;
}

void BaseConnection::RunReadOnly(const std::function<void()>& read) {
  switch (dialect()) {
    case Dialect::kSqlite:
      read();
      return;
    case Dialect::kSqliteOdbc: {
      ExecNative("PRAGMA query_only = 1");
      try {
        read();
      } catch (...) {
        try {
          ExecNative("PRAGMA query_only = 0");
        } catch (...) {
        }
        throw;
      }
      ExecNative("PRAGMA query_only = 0");
      return;
    }
    case Dialect::kPostgres: {
      if (depth_ > 0) {
        throw DbError(ErrorCode::kGeneric, "una selezione si controlla solo dentro una transazione");
      }
      BeginNative();
      try {
        ExecNative("SET TRANSACTION READ ONLY");
        read();
      } catch (...) {
        try {
          RollbackNative();
        } catch (...) {
        }
        throw;
      }
      RollbackNative();
      return;
    }
  }
}

// Levels of nesting, innermost last: 'B' the transaction, 'N' a nested
// transaction (a savepoint of the layer), 'S' a caller's savepoint, 'O' a
// caller's savepoint that opened the transaction.
void BaseConnection::SyncLevels() {
  if (depth_ == 0) levels_.clear();
}

void BaseConnection::Begin() {
  SyncLevels();
  if (levels_.empty()) {
    ++reads_serial_;
    BeginNative();
    levels_.push_back('B');
  } else {
    ExecNative("SAVEPOINT nv_tx" + std::to_string(levels_.size()));
    levels_.push_back('N');
  }
  depth_ = static_cast<int>(levels_.size());
}

void BaseConnection::Commit() {
  SyncLevels();
  if (levels_.empty()) throw DbError(ErrorCode::kGeneric, "conferma senza una transazione aperta");
  if (ended_) {
    // The database ended the transaction by itself, its savepoints with it:
    // nothing is left to commit, and the commit must not report it as done.
    // The commit of the transaction itself ends it here; a nested one's
    // leaves its levels to the caller's rollback.
    DbError error = TransactionEndedError();
    size_t under = levels_.size();
    while (under > 0 && levels_[under - 1] == 'S') --under;
    if (under == 0 || levels_[under - 1] != 'N') {
      levels_.clear();
      depth_ = 0;
      ended_.reset();
      ++reads_serial_;
      ForgetCatalogue();
    }
    throw error;
  }
  char top = levels_.back();
  if (top == 'S' || top == 'O') throw DbError(ErrorCode::kGeneric, "conferma con un punto di salvataggio ancora aperto");
  if (top == 'B') {
    CommitNative();  // on failure the transaction stays open for a retry or a rollback
  } else {
    ExecNative("RELEASE SAVEPOINT nv_tx" + std::to_string(levels_.size() - 1));
  }
  levels_.pop_back();
  depth_ = static_cast<int>(levels_.size());
}

void BaseConnection::Rollback() {
  SyncLevels();
  ++reads_serial_;
  ForgetCatalogue();  // tables made or dropped inside are undone too
  // Savepoints still open above the transaction are undone with it.
  while (!levels_.empty()) {
    char top = levels_.back();
    levels_.pop_back();
    depth_ = static_cast<int>(levels_.size());
    if (top == 'B' || top == 'O') {
      levels_.clear();
      depth_ = 0;
      ended_.reset();
      RollbackNative();
      return;
    }
    if (top == 'N') {
      // A transaction the database ended has no savepoint left: the level
      // goes, and the transaction still counts as ended for the levels
      // outside it.
      if (ended_) return;
      std::string name = "nv_tx" + std::to_string(levels_.size());
      ExecNative("ROLLBACK TO SAVEPOINT " + name);
      ExecNative("RELEASE SAVEPOINT " + name);
      return;
    }
    // 'S': a caller's savepoint left open; its work goes with the rollback.
  }
}

DbError BaseConnection::TransactionEndedError() const {
  return DbError(ErrorCode::kGeneric,
                 "la transazione è stata annullata dal database, con tutto quello che vi era "
                 "stato scritto, dopo l'errore: " +
                     std::string(ended_ ? ended_->what() : ""));
}

void BaseConnection::CreateSavepoint(std::string_view name) {
  SyncLevels();
  bool opens = levels_.empty();
  // A savepoint outside a transaction opens one, which its release commits.
  if (opens) {
    ++reads_serial_;
    BeginNative();
  }
  try {
    ExecNative("SAVEPOINT " + Ident(name));
  } catch (...) {
    if (opens) {
      try {
        RollbackNative();
      } catch (...) {
      }
    }
    throw;
  }
  levels_.push_back(opens ? 'O' : 'S');
  depth_ = static_cast<int>(levels_.size());
}

void BaseConnection::ReleaseSavepoint(std::string_view name) {
  SyncLevels();
  ExecNative("RELEASE SAVEPOINT " + Ident(name));
  if (levels_.empty()) return;
  char top = levels_.back();
  if (top == 'S' || top == 'O') {
    levels_.pop_back();
    depth_ = static_cast<int>(levels_.size());
    if (top == 'O') {
      // Commit of the transaction the savepoint opened.
      levels_.push_back('B');
      depth_ = 1;
      CommitNative();
      levels_.clear();
      depth_ = 0;
    }
  }
}

void BaseConnection::ReplaceSavepoint(std::string_view name) {
  SyncLevels();
  // A savepoint that opened the transaction commits it when released.
  if (dialect() != Dialect::kPostgres || levels_.empty() || levels_.back() != 'S') {
    Connection::ReplaceSavepoint(name);
    return;
  }
  const std::string id = Ident(name);
  ExecNative("RELEASE SAVEPOINT " + id + "; SAVEPOINT " + id);
}

void BaseConnection::RollbackToSavepoint(std::string_view name) {
  ForgetCatalogue();
  ++reads_serial_;
  ExecNative("ROLLBACK TO SAVEPOINT " + Ident(name));
}

}  // namespace narvos::db::internal

namespace narvos::db {

bool WholeKind(ColumnType t) {
  return t == ColumnType::kCounter || t == ColumnType::kLong || t == ColumnType::kShort ||
         t == ColumnType::kByte;
}

}  // namespace narvos::db

// Shared machinery of the backends: prepared statements, the base connection
// that builds cursors, key sets, DDL and the catalogue over them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db::internal {

// A prepared statement. Bind() resets it and binds the parameters; Step()
// runs it and moves to the next row (false when there is none). Column values
// come typed by the column's declared type where the backend knows it.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void Bind(std::span<const Value> params) = 0;
  // The same for a run that is stepped to its end and reset while `params`
  // still lives: the values may be used in place instead of copied.
  virtual void BindForRun(std::span<const Value> params) { Bind(params); }
  // The same from values that do not lie side by side: params[k] points at
  // parameter k's value.
  virtual void BindForRun(std::span<const Value* const> params) {
    std::vector<Value> copies;
    copies.reserve(params.size());
    for (const Value* v : params) copies.push_back(*v);
    Bind(copies);
  }
  virtual bool Step() = 0;
  virtual int ColumnCount() = 0;
  virtual const std::string& ColumnName(int i) = 0;
  // Declared (Jet) type of a result column; kUnknown when it is an expression.
  virtual ColumnType DeclaredType(int i, int* size) = 0;
  // The table and column a result column reads as it stands, where the
  // backend reports them (SQLite's column origin, seeing through views and
  // subqueries; ODBC's base table and column names, on the server a view's
  // own), with the table's schema when `schema` is given; false for a
  // computed column or when the backend cannot say.
  virtual bool SourceColumn(int i, std::string* table, std::string* column,
                            std::string* schema = nullptr) {
    (void)i, (void)table, (void)column, (void)schema;
    return false;
  }
  virtual Value Column(int i) = 0;
  // The same into `out`, reusing the storage of a text it holds.
  virtual void ColumnInto(int i, Value& out) { out = Column(i); }
  // Columns first, first + 1, ... of the current row, one for each of
  // `targets`, each into out[targets[k]] as ColumnInto reads it: for callers
  // that read whole rows.
  virtual void ColumnsInto(int first, std::span<const int> targets, std::span<Value> out) {
    for (size_t k = 0; k < targets.size(); ++k) {
      ColumnInto(first + static_cast<int>(k), out[static_cast<size_t>(targets[k])]);
    }
  }
  virtual int64_t ColumnInt(int i) = 0;
  virtual bool ColumnIsNull(int i) = 0;
  // False when the backend knows that running the statement may write (or
  // that the text holds more than this statement); true when it reads only
  // or the backend cannot tell (BaseConnection::RunReadOnly then guards it).
  virtual bool ReadOnly() { return true; }
  // Rows changed by the last run.
  virtual int64_t Changes() = 0;
  // Ends the run (closes an open result).
  virtual void Reset() = 0;
};

// Converts a value to what a column of kind `t` holds (Jet's rules on
// assignment); DbError kTypeMismatch when it cannot.
Value CoerceToColumn(const Value& v, ColumnType t, const std::string& column);
// True when `v` is already what a column of kind `t` holds, so that
// CoerceToColumn would give it back unchanged.
inline bool HoldsColumnKind(const Value& v, ColumnType t) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::kNull: return true;
    case K::kText: return t == ColumnType::kText || t == ColumnType::kMemo;
    case K::kCurrency: return t == ColumnType::kCurrency;
    case K::kDate: return t == ColumnType::kDateTime;
    case K::kReal: return t == ColumnType::kDouble;
    case K::kInteger: {
      const int64_t n = v.AsInt();
      switch (t) {
        case ColumnType::kCounter:
        case ColumnType::kLong: return n >= INT32_MIN && n <= INT32_MAX;
        case ColumnType::kShort: return n >= -32768 && n <= 32767;
        case ColumnType::kByte: return n >= 0 && n <= 255;
        case ColumnType::kBit: return n == 0 || n == -1;
        default: return false;
      }
    }
  }
  return false;
}

// The shape of rows written by key in sets: `values` holds `width` values
// for each of `keys` rows (at least one column where `width_needed`), and
// `versions` none or one for each row; DbError kGeneric otherwise.
void RequireRowsByKey(size_t keys, size_t width, size_t values, size_t versions,
                      bool width_needed);
// Converts a value read from storage to the kind its declared type gives.
Value TypedValue(Value raw, ColumnType t);

// "UPDATE table SET set WHERE where".
std::string UpdateSql(std::string_view table, std::string_view set, std::string_view where);

// A PostgreSQL row's version as a number, on the rows of the table the
// statement names `t` (see RowVersion).
inline constexpr std::string_view kRowVersionSql = "CAST(CAST(t.xmin AS text) AS bigint)";

class BaseConnection : public Connection {
 public:
  virtual Dialect dialect() const = 0;
  // Prepares SQL already in the backend's dialect. A cached statement is
  // shared per text; when it is still in use, a fresh one is prepared.
  std::shared_ptr<Statement> Prepare(const std::string& native_sql, bool cache = true);
  // The same for SQL in the program's dialect: Prepare(Translate(sql), cache)
  // with one look-up of the text once it has been seen.
  std::shared_ptr<Statement> PrepareSql(std::string_view sql, bool cache);
  // The backend's form of a statement. Translations are remembered per text,
  // since a run executes the same few statements for every row.
  // The reference stays valid until the next Translate.
  const std::string& Translate(std::string_view sql) const;

  int64_t Execute(std::string_view sql, std::span<const Value> params = {}) override;
  int64_t UpdateByKey(std::string_view table, std::string_view key_column,
                      std::span<const std::string> columns, std::span<const int64_t> keys,
                      std::span<const Value> values, std::span<const int64_t> versions) override;
  int64_t InsertReturningKey(std::string_view sql, std::span<const Value> params,
                             std::string_view key_column) override;
  int64_t UpdateReturning(std::string_view table, std::string_view set, std::string_view where,
                          std::span<const Value> params, std::string_view returning,
                          const std::function<void(const Cursor&)>& row) override;
  std::unique_ptr<Cursor> Query(std::string_view sql, std::span<const Value> params = {}) override;
  std::unique_ptr<KeySet> OpenKeySet(std::string_view sql, const KeySetOptions& options,
                                     std::span<const Value> params = {}) override;

  void RequireOneReadingStatement(std::string_view sql) override;
  // The same for a text already in the backend's dialect.
  void RequireOneReadingNative(const std::string& native_sql);
  void RunReadOnly(const std::function<void()>& read) override;
  // The table whose own `key_column` the result column `index` of `st`
  // (prepared from `native_sql`) gives as it stands, views seen through:
  // the rows it gives are that table's, whatever else the statement joins
  // or filters on. A key computed (an expression, a constant), read from
  // another column, or given through a compound (UNION, INTERSECT, EXCEPT,
  // a recursive expression), and on the server a key read from no table of
  // the search path, are refused with DbError kReadOnly naming why.
  // SQLite names one arm of a compound as its columns' origin: on a file a
  // compound that reads a table, outside the subqueries of the conditions,
  // is refused too (a recursive expression's step reading its own rows
  // reads none), unless the compound is a common table expression of the
  // statement's WITH and the key is read beside it (KeyReadBesideCompounds):
  // then it only chooses the rows.
  // `reading`, where a parser wrote the statement, tells its compounds and
  // the queries of its WITH in place of a reading of the text by tokens.
  std::string TableOfKey(Statement& st, int index, const std::string& native_sql,
                         const std::string& key_column, const StatementReading* reading = nullptr);
  // On the server, the table and column behind a view's column, view
  // after view, as the server describes each view's definition; false where
  // a view computes it, `computed_in` then holding that view's definition.
  // A key read from what is no table or view, or from a table off the
  // search path, is refused as TableOfKey refuses it.
  bool ColumnBehindViews(const std::string& key_column, std::string* schema, std::string* table,
                         std::string* column, std::string* computed_in);
  // The reads of tables inside compounds (UNION, INTERSECT, EXCEPT, a
  // recursive expression) in a file's query plan, outside the subqueries of
  // the statement's conditions.
  struct CompoundReads {
    bool any = false;
    // Some such read lies in no named expression of the plan.
    bool unnamed = false;
    // The named expressions (a common table expression, a subquery in
    // FROM) that hold them, innermost name of each read.
    std::vector<std::string> names;
  };
  CompoundReads PlanCompoundReads(const std::string& native_sql);
  // Whether the result column `index` of `st` (prepared from `native_sql`,
  // read from `table`.`column` of `schema` by its origin) is read beside
  // the compounds `reads` holds, never through one: with the definition of
  // each common table expression that holds them made one row of nulls,
  // the statement reads the same column of the same table and no table
  // inside a compound. False where that cannot be told.
  bool KeyReadBesideCompounds(Statement& st, int index, const std::string& native_sql,
                              const CompoundReads& reads, const std::string& schema,
                              const std::string& table, const std::string& column,
                              const StatementReading* reading);
  // A SQLite file's data version (PRAGMA data_version): it moves when
  // another connection commits, never for this one's own commits. nullopt
  // on the server, where nothing tells.
  std::optional<uint64_t> DataVersion();

  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return depth_ > 0; }
  // A transaction the database ended by itself after a failure (see
  // NoteTransactionEnded).
  bool TransactionAborted() const override { return ended_.has_value(); }
  const DbError* TransactionFailure() const override { return ended_ ? &*ended_ : nullptr; }
  // The error of every statement and commit while such a transaction is
  // still open for the caller: permanent, naming the failure that ended it.
  DbError TransactionEndedError() const;
  uint64_t ReadsStableSerial() const override {
    return depth_ > 0 && TransactionsHoldWriteLock() ? reads_serial_ : 0;
  }
  void CreateSavepoint(std::string_view name) override;
  void ReleaseSavepoint(std::string_view name) override;
  void RollbackToSavepoint(std::string_view name) override;
  void ReplaceSavepoint(std::string_view name) override;

  std::vector<std::string> Tables() override;
  bool TableExists(std::string_view table) override;
  std::vector<ColumnInfo> Columns(std::string_view table) override;
  void CreateTable(std::string_view table, std::span<const ColumnInfo> columns) override;
  void RenameTable(std::string_view from, std::string_view to) override;
  void DropTable(std::string_view table) override;
  void AddColumn(std::string_view table, const ColumnInfo& column) override;
  int64_t MakeTable(std::string_view new_table, std::string_view select_sql,
                    std::span<const Value> params = {}) override;

  // Make-table into another database file ("SELECT … INTO t IN 'file'"):
  // SQLite files only; the file must exist.
  int64_t MakeTableIn(const std::string& database, std::string_view new_table, std::string_view select_sql,
                      std::span<const Value> params);
  // Runs one statement of a schema script (Jet vocabulary).
  void RunScriptStatement(const std::string& stmt);

  // Column definition of the backend for a Jet column.
  std::string ColumnDdl(const ColumnInfo& c, bool inline_key) const;
  // The PostgreSQL type of a Jet column kind (a counter is its integer).
  std::string PostgresType(ColumnType t) const;
  // Statements that record the Jet type of a column (PostgreSQL comments).
  std::vector<std::string> ColumnNotes(std::string_view table, const ColumnInfo& c) const;
  std::string TableNote(std::string_view table) const;
  // The name of a table or column in DDL.
  std::string Ident(std::string_view name) const;
  // A new table's name, in the attached database during MakeTableIn.
  std::string TargetIdent(std::string_view name) const {
    return target_schema_.empty() ? Ident(name) : target_schema_ + "." + Ident(name);
  }

  // Catalogue cache (cleared by DDL).
  const std::vector<ColumnInfo>& CachedColumns(const std::string& table);
  // PostgreSQL: each column of `table`, its name and its type as the
  // server writes it (format_type), in the table's order; cached with the
  // catalogue.
  struct ServerColumn {
    std::string name;
    std::string type;
  };
  const std::vector<ServerColumn>& CachedServerColumns(const std::string& table);
  void ForgetCatalogue() {
    column_cache_.clear();
    server_column_cache_.clear();
  }

 protected:
  virtual std::shared_ptr<Statement> PrepareNative(const std::string& native_sql) = 0;
  // Begins/commits/rolls back the outermost transaction.
  virtual void BeginNative() = 0;
  virtual void CommitNative() = 0;
  virtual void RollbackNative() = 0;
  void ExecNative(const std::string& native_sql);
  void DropStatementCache() {
    stmt_cache_.clear();
    ++stmt_generation_;
  }
  virtual std::vector<ColumnInfo> ColumnsNative(std::string_view table);

  // Whether a transaction begun here holds the database's write lock from
  // its start until its end (no other connection writes meanwhile).
  virtual bool TransactionsHoldWriteLock() const { return false; }

  // A backend whose database may end the open transaction by itself when
  // a statement fails (a SQLite file rolls the whole transaction back on
  // some failures) calls this after such a failure, when the database says
  // the transaction is gone: the levels the caller opened stay, and the
  // transaction counts as ended by `failure` until the caller's Rollback
  // (or a Commit, which throws TransactionEndedError()). Meanwhile the
  // backend refuses every statement with that error (TransactionEnded()).
  void NoteTransactionEnded(const DbError& failure) {
    if (depth_ > 0 && !ended_) ended_ = failure;
  }
  bool TransactionEnded() const { return ended_.has_value(); }
  // The connection is closed: nothing of a transaction is left.
  void ForgetTransaction() {
    depth_ = 0;
    ended_.reset();
  }

  int depth_ = 0;  // open levels; a backend sets 0 when the transaction is gone
  // Changes whenever rows read earlier may read otherwise: a transaction
  // begins, or work is rolled back (see ReadsStableSerial).
  uint64_t reads_serial_ = 1;

 private:
  void SyncLevels();
  std::vector<char> levels_;
  std::optional<DbError> ended_;  // see NoteTransactionEnded
  // PostgreSQL: the case-insensitive text type, qualified by the schema of
  // the citext extension (created in `public` when missing).
  void EnsureCitext();
  std::string citext_;
  std::string target_schema_;

  struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // Cleared whole, never in part: an entry stays where it is until the
  // generation changes.
  std::unordered_map<std::string, std::shared_ptr<Statement>, SqlHash, std::equal_to<>>
      stmt_cache_;
  uint64_t stmt_generation_ = 0;
  std::shared_ptr<Statement> PrepareInCache(const std::string& native_sql, bool cache,
                                            std::shared_ptr<Statement>** slot);

  // What is known of a statement's text in the program's dialect: its
  // translation, its first word, and where the statement cache holds it
  // (valid while the cache's generation is the one noted).
  enum class Verb : uint8_t { kOther, kSelect, kCreate, kAlter, kDrop };
  struct SqlText {
    std::string native;
    Verb verb = Verb::kOther;
    std::shared_ptr<Statement>* cached = nullptr;
    uint64_t generation = 0;
  };
  SqlText& Text(std::string_view sql) const;
  std::shared_ptr<Statement> PrepareText(SqlText& text, bool cache);
  mutable std::unordered_map<std::string, SqlText, SqlHash, std::equal_to<>> translate_cache_;
  // Texts met lately, by where the caller keeps them (most are constants):
  // one found there is known again by comparing it with the cache's key,
  // without hashing it.
  struct RecentText {
    const std::string* key = nullptr;
    SqlText* text = nullptr;
  };
  mutable std::array<RecentText, 16> recent_texts_{};
  std::map<std::string, std::vector<ColumnInfo>, LessNoCase> column_cache_;
  std::map<std::string, std::vector<ServerColumn>, LessNoCase> server_column_cache_;
};

// Runs `st` with `params` to its end and returns the rows it changed; the
// statement is reset also when the run fails.
int64_t RunForChanges(Statement& st, std::span<const Value> params);
int64_t RunForChanges(Statement& st, std::span<const Value* const> params);

std::unique_ptr<Connection> OpenOdbc(const std::string& connection_text, const OpenOptions& options);

}  // namespace narvos::db::internal

// The SQLite backend: the Access-form files as SQLite 3 databases, through
// the SQLite C API.
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/db/db_internal.h"
#include "platform/db/sqlite_file.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/sqlite_log.h"
#include "platform/db/sqlite_memory.h"

namespace narvos::db {

namespace {

// The clock of statement deadlines and busy waits: the kernel's coarse
// monotonic clock, read from memory, where the precise one costs a clock
// read that a virtual machine makes slow (each statement starts its deadline,
// and a long one looks at it every thousand steps). Its resolution of a few
// milliseconds is far below the time-outs, which are whole seconds, and the
// busy wait's, at least a millisecond per sleep.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
      return time_point(std::chrono::steady_clock::now().time_since_epoch());
    }
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

ErrorCode CodeFor(int rc, const char* msg) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorCode::kBusy;
    case SQLITE_INTERRUPT: return ErrorCode::kTimeout;
    case SQLITE_CONSTRAINT: return ErrorCode::kConstraint;
    case SQLITE_NOTADB: return ErrorCode::kNotADatabase;
    case SQLITE_READONLY: return ErrorCode::kReadOnly;
    case SQLITE_MISMATCH: return ErrorCode::kTypeMismatch;
    case SQLITE_CANTOPEN: return ErrorCode::kFileNotFound;
    case SQLITE_ERROR: {
      std::string_view m = msg ? msg : "";
      if (m.rfind("no such table", 0) == 0) return ErrorCode::kNoSuchTable;
      if (m.rfind("no such column", 0) == 0) return ErrorCode::kNoSuchColumn;
      if (m.find("syntax error") != std::string_view::npos) return ErrorCode::kSyntax;
      return ErrorCode::kGeneric;
    }
    default: return ErrorCode::kGeneric;
  }
}

// Whether the path SQLite opened `db`'s main file by (its own full name of
// it, links resolved: the one its log and index are named after) now leads
// to another file than `opened`, or to none.
bool ReplacedAtPath(sqlite3* db, const std::optional<FileIdentity>& opened) {
  if (!opened) return false;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return false;
  struct stat st {};
  if (::stat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return FileIdentity{st.st_dev, st.st_ino} != *opened;
}

class SqliteConnection;

class SqliteStatement : public internal::Statement {
 public:
  // `more`: the text went on with another statement after this one.
  SqliteStatement(SqliteConnection* conn, sqlite3_stmt* st, bool more = false);
  ~SqliteStatement() override { sqlite3_finalize(st_); }

  void Bind(std::span<const Value> params) override { BindWith(params, SQLITE_TRANSIENT); }
  void BindForRun(std::span<const Value> params) override { BindWith(params, SQLITE_STATIC); }
  void BindForRun(std::span<const Value* const> params) override;
  bool Step() override;
  int ColumnCount() override { return static_cast<int>(names_.size()); }
  const std::string& ColumnName(int i) override { return names_[i]; }
  ColumnType DeclaredType(int i, int* size) override {
    if (size) *size = sizes_[i];
    return types_[i];
  }
  bool SourceColumn(int i, std::string* table, std::string* column,
                    std::string* schema) override {
    const char* t = sqlite3_column_table_name(st_, i);
    const char* c = sqlite3_column_origin_name(st_, i);
    if (t == nullptr || c == nullptr) return false;
    *table = t;
    *column = c;
    if (schema != nullptr) {
      const char* d = sqlite3_column_database_name(st_, i);
      *schema = d ? d : "";
    }
    return true;
  }
  Value Column(int i) override;
  void ColumnInto(int i, Value& out) override { Read(i, out); }
  void ColumnsInto(int first, std::span<const int> targets, std::span<Value> out) override {
    for (size_t k = 0; k < targets.size(); ++k) {
      Read(first + static_cast<int>(k), out[static_cast<size_t>(targets[k])]);
    }
  }
  int64_t ColumnInt(int i) override { return sqlite3_column_int64(st_, i); }
  bool ColumnIsNull(int i) override { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  bool ReadOnly() override { return !more_ && sqlite3_stmt_readonly(st_) != 0; }
  int64_t Changes() override { return changes_; }
  void Reset() override {
    sqlite3_reset(st_);
    started_ = false;
  }

 private:
  // Column i of the current row into `out`, reusing the storage of a text
  // it holds.
  void Read(int i, Value& out) {
    // The column is found once and read through its value: each
    // sqlite3_column_* call would find it again. The value is read at once,
    // on the one thread the connection serves (it takes no mutex).
    sqlite3_value* v = sqlite3_column_value(st_, i);
    const int storage = sqlite3_value_type(v);
    if (storage == SQLITE_NULL) {
      out = Value();
      return;
    }
    if (storage == SQLITE_TEXT && TypedAsText(i)) {
      const unsigned char* t = sqlite3_value_text(v);
      const int n = sqlite3_value_bytes(v);
      out.AssignText(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)));
      return;
    }
    // A number in a column of a number kind goes straight to that kind, as
    // TypedValue would take it there.
    if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
      const bool whole = storage == SQLITE_INTEGER;
      switch (types_[i]) {
        case ColumnType::kDateTime:
          out = Value(Date(whole ? static_cast<double>(sqlite3_value_int64(v)) : sqlite3_value_double(v)));
          return;
        case ColumnType::kCurrency:
          out = whole ? Value(Currency::FromInt(sqlite3_value_int64(v)))
                      : Value(Currency::FromDouble(sqlite3_value_double(v)));
          return;
        case ColumnType::kCounter:
        case ColumnType::kLong:
        case ColumnType::kShort:
        case ColumnType::kByte:
        case ColumnType::kBit:
          out = whole ? Value(static_cast<int64_t>(sqlite3_value_int64(v)))
                      : Value(RoundHalfEvenInt64(sqlite3_value_double(v)));
          return;
        case ColumnType::kSingle:
        case ColumnType::kDouble:
          out = Value(whole ? static_cast<double>(sqlite3_value_int64(v)) : sqlite3_value_double(v));
          return;
        default: break;
      }
    }
    out = ValueOf(i, v, storage);
  }
  // Column(i) from the column's value `v`, of storage class `storage`.
  Value ValueOf(int i, sqlite3_value* v, int storage);
  // Whether column i's text is taken as it is.
  bool TypedAsText(int i) const {
    return types_[i] == ColumnType::kText || types_[i] == ColumnType::kMemo ||
           types_[i] == ColumnType::kUnknown;
  }
  // Texts are bound with `texts` (SQLITE_TRANSIENT copies them).
  void BindWith(std::span<const Value> params, sqlite3_destructor_type texts);
  // Before a bind: the statement reset, and `n` the parameters it takes.
  void StartBind(size_t n);
  void BindOne(int i, const Value& v, sqlite3_destructor_type texts);

  SqliteConnection* conn_;
  sqlite3_stmt* st_;
  std::vector<std::string> names_;
  std::vector<ColumnType> types_;
  std::vector<int> sizes_;
  bool started_ = false;
  bool more_ = false;
  int64_t changes_ = 0;
};

// True when `tail` holds more than blanks, ';' and comments.
bool MoreStatements(const char* tail, const char* end) {
  const char* p = tail;
  while (p != nullptr && p < end) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (*p == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (*p == '/' && p + 1 < end && p[1] == '*') {
      const char* close = std::strstr(p + 2, "*/");
      p = close == nullptr || close >= end ? end : close + 2;
    } else {
      return true;
    }
  }
  return false;
}

class SqliteConnection : public internal::BaseConnection {
 public:
  SqliteConnection(sqlite3* db, std::string path, const OpenOptions& opt,
                   std::optional<FileIdentity> opened, internal::LogUse use)
      : db_(db), path_(std::move(path)), opt_(opt), opened_(opened), use_(std::move(use)) {
    sqlite3_extended_result_codes(db_, 0);
    internal::RegisterJetFunctions(db_);
    sqlite3_progress_handler(db_, 1000, &SqliteConnection::Progress, this);
    sqlite3_busy_handler(db_, &SqliteConnection::Busy, this);
    SetQueryTimeout(opt.query_timeout_seconds);
  }
  ~SqliteConnection() override { Close(); }

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }
  const OpenOptions& options() const { return opt_; }

  Backend backend() const override { return Backend::kSqlite; }
  std::string DbmsName() const override { return "sqlite"; }
  std::string RedactedConnectionText() const override { return AccessConnectionText(path_); }
  internal::Dialect dialect() const override { return internal::Dialect::kSqlite; }

  int64_t LastInsertId() override {
    Require();
    return sqlite3_last_insert_rowid(db_);
  }
  void SetQueryTimeout(int seconds) override { timeout_s_ = seconds < 0 ? 0 : seconds; }
  int QueryTimeout() const override { return timeout_s_; }
  void SetLockWaitMs(int ms) override { lock_wait_ms_ = ms < 0 ? 0 : ms; }
  bool TruncateLog(int wait_ms) override {
    if (!db_ || !opt_.wal || opt_.read_only || !sqlite3_get_autocommit(db_)) return false;
    busy_deadline_ = Clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
    int log = -1;
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, nullptr);
    return rc == SQLITE_OK && log == 0;
  }
  void Compact() override {
    Require();
    ExecNative("VACUUM");
  }
  void CompactInto(const std::string& target) override {
    Require();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
      throw DbError(ErrorCode::kGeneric, "il file esiste già (" + FullPathName(target) + ")");
    }
    ExecNative("VACUUM INTO " + QuoteSql(target));
  }
  void SetWaitWatch(WaitWatch watch) override { keep_waiting_ = std::move(watch.keep_waiting); }
  // SQLite's close empties the log into the file and removes the log and
  // the index, both named after the path, when it finds no other
  // connection on the file it opened. When another file has taken the path,
  // those side files are the new file's as its next opener finds them: the
  // log is emptied into the file this connection opened (through its own
  // descriptor) while it still can be, and then closed with no checkpoint
  // and nothing removed, so that neither this file's pages nor a removal
  // ever reach the new one.
  void Close() override {
    if (!db_) return;
    keep_waiting_ = nullptr;
    DropStatementCache();
    if (FileReplaced()) {
      TruncateLog(kAttesaSostituito);
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
    use_ = internal::LogUse();
  }
  bool IsOpen() const override { return db_ != nullptr; }
  std::optional<FileIdentity> OpenedFile() const override { return opened_; }
  bool FileReplaced() const override { return db_ != nullptr && ReplacedAtPath(db_, opened_); }

  // The log SQLite opened for this connection marked as its file's (see
  // platform/db/sqlite_log.h), before the connection writes anything.
  void MarkLog() { use_.MarkLog(db_); }

  // Starts the deadline of a statement.
  void StartStatement() {
    const Clock::time_point now = Clock::now();
    deadline_ = timeout_s_ > 0 ? now + std::chrono::seconds(timeout_s_) : Clock::time_point::max();
    busy_deadline_ = now + (lock_wait_ms_ > 0 ? std::chrono::milliseconds(lock_wait_ms_)
                            : timeout_s_ > 0  ? std::chrono::milliseconds(timeout_s_ * 1000)
                                              : std::chrono::milliseconds(opt_.busy_timeout_ms));
    timed_out_ = false;
  }
  [[noreturn]] void Fail(int rc) { throw ErrorOf(rc); }
  // A statement that ran failed with `rc`. SQLite may have rolled back the
  // whole transaction with it (an interrupted write, a full disk, an I/O
  // error, no memory, a lock it could not get): asked only after a failure,
  // so that the success path pays nothing for it.
  [[noreturn]] __attribute__((noinline, cold)) void FailStatement(int rc) {
    DbError error = ErrorOf(rc);
    if (db_ && depth_ > 0 && sqlite3_get_autocommit(db_)) NoteTransactionEnded(error);
    throw error;
  }
  // Before a statement runs: none runs in a transaction SQLite ended.
  void RefuseInEndedTransaction() const {
    if (TransactionEnded()) [[unlikely]] RefuseStatement();
  }
  DbError Closed() const {
    return DbError(ErrorCode::kLostConnection, "connessione al database chiusa (" + path_ + ")");
  }
  void Require() const {
    if (!db_) throw Closed();
  }

 protected:
  std::shared_ptr<internal::Statement> PrepareNative(const std::string& sql) override {
    Require();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // Preparing may read the schema, and so wait for a lock like any statement:
    // the wait gets its own deadline (a first statement had none).
    StartStatement();
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      Fail(rc);
    }
    if (!st) {
      // Blank SQL: prepare a statement that does nothing.
      sqlite3_prepare_v2(db_, "SELECT 1 WHERE 0", -1, &st, nullptr);
      tail = nullptr;
    }
    return std::make_shared<SqliteStatement>(this, st,
                                             MoreStatements(tail, sql.c_str() + sql.size()));
  }
  // BEGIN IMMEDIATE and EXCLUSIVE take the write lock at once.
  bool TransactionsHoldWriteLock() const override { return !opt_.read_only; }
  void BeginNative() override {
    ExecNative(opt_.read_only ? "BEGIN" : opt_.exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
  }
  // A COMMIT that fails leaves the transaction open for a retry, unless
  // SQLite ended it (then it counts as ended, see FailStatement).
  void CommitNative() override { ExecNative("COMMIT"); }
  void RollbackNative() override {
    if (db_ && !sqlite3_get_autocommit(db_)) ExecNative("ROLLBACK");
  }

 private:
  // Out of the way of the statements that run.
  [[noreturn]] __attribute__((noinline, cold)) void RefuseStatement() const {
    throw TransactionEndedError();
  }
  DbError ErrorOf(int rc) const {
    if (!db_) return Closed();
    const char* msg = sqlite3_errmsg(db_);
    ErrorCode code = CodeFor(rc, msg);
    if ((rc & 0xff) == SQLITE_INTERRUPT && !timed_out_) code = ErrorCode::kGeneric;
    // The extended code tells more of the cause (a file moved, a folder
    // that refuses the journal); the error keeps the primary one.
    const int extended = sqlite3_extended_errcode(db_);
    // A function of the system's own that failed says what is wrong in the
    // statement's own terms.
    if (extended == internal::kFunctionFailure) return DbError(code, msg ? msg : "", rc & 0xff);
    const int cause_code = (extended & 0xff) == (rc & 0xff) ? extended : rc;
    return DbError::Reported(code, msg ? msg : "", path_, cause_code, {}, sqlite3_system_errno(db_));
  }
  static int Progress(void* self) {
    auto* c = static_cast<SqliteConnection*>(self);
    if (c->deadline_ != Clock::time_point::max() && Clock::now() > c->deadline_) {
      c->timed_out_ = true;
      return 1;
    }
    return 0;
  }
  static int Busy(void* self, int count) {
    auto* c = static_cast<SqliteConnection*>(self);
    if (Clock::now() >= c->busy_deadline_) return 0;
    if (c->keep_waiting_ && !c->KeepWaiting()) return 0;
    // Short sleeps first, then a few milliseconds.
    sqlite3_sleep(count < 10 ? 1 : 5);
    return 1;
  }

  // Inside SQLite's busy handler: nothing may leave it.
  bool KeepWaiting() noexcept {
    try {
      return keep_waiting_();
    } catch (...) {
      return false;
    }
  }
  // The longest a connection whose file was replaced waits, as it closes,
  // for the other connections to leave its log, in milliseconds.
  static constexpr int kAttesaSostituito = 200;

  sqlite3* db_;
  std::string path_;
  OpenOptions opt_;
  std::optional<FileIdentity> opened_;  // see OpenedFile
  std::function<bool()> keep_waiting_;  // SetWaitWatch
  int timeout_s_ = 0;
  int lock_wait_ms_ = 0;  // SetLockWaitMs; 0: the query time-out's
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point busy_deadline_;
  bool timed_out_ = false;
  internal::LogUse use_;  // the path held as used by this process until closed
};

SqliteStatement::SqliteStatement(SqliteConnection* conn, sqlite3_stmt* st, bool more)
    : conn_(conn), st_(st), more_(more) {
  int n = sqlite3_column_count(st_);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st_, i);
    names_.emplace_back(name ? name : "");
    const char* decl = sqlite3_column_decltype(st_, i);
    int size = 0;
    ColumnType t = decl ? ParseDeclaredType(decl, &size) : ColumnType::kUnknown;
    types_.push_back(t);
    sizes_.push_back(size);
  }
}

void SqliteStatement::StartBind(size_t n) {
  sqlite3_reset(st_);
  started_ = false;
  const int takes = sqlite3_bind_parameter_count(st_);
  if (static_cast<int>(n) != takes) {
    throw DbError(ErrorCode::kSyntax, "l'istruzione vuole " + std::to_string(takes) +
                                          " parametri, ne ha " + std::to_string(n));
  }
}

void SqliteStatement::BindOne(int i, const Value& v, sqlite3_destructor_type texts) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case Value::Kind::kNull: rc = sqlite3_bind_null(st_, i + 1); break;
    case Value::Kind::kInteger: rc = sqlite3_bind_int64(st_, i + 1, v.AsInt()); break;
    case Value::Kind::kReal: rc = sqlite3_bind_double(st_, i + 1, v.AsDouble()); break;
    case Value::Kind::kCurrency: {
      // Four decimals on disk.
      Currency c = v.AsCurrency();
      if (c.raw() % Currency::kScale == 0) {
        rc = sqlite3_bind_int64(st_, i + 1, c.raw() / Currency::kScale);
      } else {
        rc = sqlite3_bind_double(st_, i + 1, c.ToDouble());
      }
      break;
    }
    case Value::Kind::kDate: rc = sqlite3_bind_double(st_, i + 1, v.AsDouble()); break;
    case Value::Kind::kText: {
      const std::string& s = v.TextRef();
      rc = sqlite3_bind_text(st_, i + 1, s.data(), static_cast<int>(s.size()), texts);
      break;
    }
  }
  if (rc != SQLITE_OK) conn_->Fail(rc);
}

void SqliteStatement::BindWith(std::span<const Value> params, sqlite3_destructor_type texts) {
  StartBind(params.size());
  for (size_t i = 0; i < params.size(); ++i) BindOne(static_cast<int>(i), params[i], texts);
}

void SqliteStatement::BindForRun(std::span<const Value* const> params) {
  StartBind(params.size());
  for (size_t i = 0; i < params.size(); ++i) BindOne(static_cast<int>(i), *params[i], SQLITE_STATIC);
}

bool SqliteStatement::Step() {
  if (!started_) {
    conn_->RefuseInEndedTransaction();
    conn_->StartStatement();
    started_ = true;
    changes_ = 0;
  }
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    changes_ = sqlite3_changes(conn_->db());
    return false;
  }
  sqlite3_reset(st_);
  started_ = false;
  conn_->FailStatement(rc);
}

Value SqliteStatement::Column(int i) {
  sqlite3_value* v = sqlite3_column_value(st_, i);
  return ValueOf(i, v, sqlite3_value_type(v));
}

Value SqliteStatement::ValueOf(int i, sqlite3_value* v, int storage) {
  Value raw;
  switch (storage) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: raw = Value(static_cast<int64_t>(sqlite3_value_int64(v))); break;
    case SQLITE_FLOAT: raw = Value(sqlite3_value_double(v)); break;
    default: {
      const unsigned char* t = sqlite3_value_text(v);
      int n = sqlite3_value_bytes(v);
      raw = Value(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)));
      if (TypedAsText(i)) return raw;
    }
  }
  return internal::TypedValue(std::move(raw), types_[i]);
}

// ---------------------------------------------------------------- checkpoints

class Checkpointer final : public BackgroundCheckpoints {
 public:
  Checkpointer(SqliteConnection& conn, sqlite3* own, std::optional<FileIdentity> own_file,
               int pages)
      : conn_(conn), own_(own), own_file_(own_file), bound_(pages) {
    // The writer's own automatic checkpoints give way to this hook.
    sqlite3_wal_hook(conn_.db(), &Checkpointer::Hook, this);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Checkpointer() override {
    if (conn_.db() != nullptr) {
      sqlite3_wal_hook(conn_.db(), nullptr, nullptr);
      sqlite3_wal_autocheckpoint(conn_.db(), 1000);  // SQLite's own again
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // The last one, once the writer is done (into the file this connection
    // opened, through its own descriptor, whatever the path leads to now).
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Another file at the path: its side files are left alone (see
    // SqliteConnection::Close).
    if (ReplacedAtPath(own_, own_file_)) {
      sqlite3_db_config(own_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(own_);
  }

 private:
  // After each commit of the writer, with the pages now in the log. One
  // checkpoint is asked for at a time (no wake-up per commit while one runs).
  // The commits made while it ran leave a tail of the log behind it; when
  // that tail is short the writer copies it back itself, so that its next
  // write starts the log again from its beginning: otherwise a writer of
  // small commits (one per directory save) keeps the log growing, with a
  // checkpoint chasing every commit, until the bound below stops it.
  static int Hook(void* self, sqlite3* db, const char* name, int pages) {
    auto* c = static_cast<Checkpointer*>(self);
    if (pages < c->last_pages_) ++c->generation_;  // the log started again
    c->last_pages_ = pages;
    if (pages < c->bound_) return SQLITE_OK;
    std::unique_lock<std::mutex> lock(c->mu_);
    if (pages >= 16 * c->bound_) {
      // Too far behind: wait for a checkpoint that began after this commit.
      const uint64_t wanted = ++c->requested_;
      c->requested_generation_ = c->generation_;
      c->cv_.notify_all();
      c->cv_.wait(lock, [&] { return c->done_ >= wanted || c->stop_; });
      return SQLITE_OK;
    }
    if (c->requested_ > c->done_) return SQLITE_OK;  // one is under way
    if (c->copied_generation_ == c->generation_ && c->copied_ > 0 &&
        pages - c->copied_ <= c->bound_ / 4) {
      c->copied_ = 0;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    ++c->requested_;
    c->requested_generation_ = c->generation_;
    c->cv_.notify_all();
    return SQLITE_OK;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || requested_ > done_; });
      if (stop_) return;
      const uint64_t serving = requested_;
      const uint64_t generation = requested_generation_;
      lock.unlock();
      int log = 0, copied = 0;
      const int rc =
          sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
      lock.lock();
      done_ = serving;
      copied_ = rc == SQLITE_OK ? copied : 0;
      copied_generation_ = generation;
      cv_.notify_all();
    }
  }

  SqliteConnection& conn_;
  sqlite3* own_;
  const std::optional<FileIdentity> own_file_;  // the file own_ opened
  const int bound_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t requested_ = 0;
  uint64_t done_ = 0;
  bool stop_ = false;
  // The writer's own: the log's pages at its last commit, and how many times
  // the log started again from its beginning.
  int last_pages_ = 0;
  uint64_t generation_ = 0;
  // Under mu_: the generation of the log the last request was made in, and
  // the pages of that log the last checkpoint had copied back.
  uint64_t requested_generation_ = 0;
  uint64_t copied_generation_ = 0;
  int copied_ = 0;
  std::thread thread_;
};

// The memory a savepoint's or a statement's journal takes in one piece
// before it goes to a temporary file: the pages a row of the engine's
// immediate mode saves fit several times over. It is the library's own
// bound: with pieces much larger (from about 200 KB), a journal that
// outgrows its piece inside a transaction (one UPDATE of many rows, a
// savepoint over many pages) fails the statement with "database or disk is
// full" on this library.
constexpr int kGiornaleInMemoria = 64 * 1024;

}  // namespace

// Once per process, before the library's first use: no memory statistics
// (nothing reads them), which spares a global lock on every allocation; and
// savepoint journals in memory in one piece of kGiornaleInMemoria. Journals
// kept in memory by temp_store=MEMORY are built of 1 KiB pieces, five
// allocations and releases for every page a savepoint saves. Its small
// blocks come from a cache for each thread (sqlite_memory.h). Then, with the
// library started, the watch of the files connections open
// (OpenWatchingFile) and the opening of files without waiting, through
// descriptors where a path names one (KeepDescriptorPaths), before any
// thread uses the VFS.
bool internal::ConfigureLibrary() {
  static const bool in_un_pezzo = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    internal::InstallSqliteMemory();
    const bool spill =
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kGiornaleInMemoria) == SQLITE_OK;
    internal::WatchFstat();
    internal::KeepDescriptorPaths();
    return spill;
  }();
  return in_un_pezzo;
}

namespace {

std::unique_ptr<Connection> OpenPath(const std::string& given_path, const OpenOptions& options,
                                     bool create) {
  namespace fs = std::filesystem;
  // Opened, and named in every error, by its full path (the same file).
  const std::string path = FullPathName(given_path);
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (create && exists) throw DbError(ErrorCode::kGeneric, "il file esiste già (" + path + ")");
  if (!create && !exists) throw DbError(ErrorCode::kFileNotFound, "file inesistente (" + path + ")");
  if (!create && fs::is_directory(path, ec)) {
    throw DbError(ErrorCode::kNotADatabase, "è una cartella, non un database (" + path + ")");
  }
  int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                     : (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  // A log and index left read-only by an earlier reader would keep this
  // connection from writing a file it may write.
  if (!create && !options.read_only) MatchCompanionModes(path);
  flags |= SQLITE_OPEN_NOMUTEX;
  const bool giornale_in_un_pezzo = internal::ConfigureLibrary();
  // Never the log of another file: moved aside before SQLite could replay it.
  internal::LogUse use = internal::GuardLog(path);
  sqlite3* db = nullptr;
  std::optional<FileIdentity> opened;
  int rc = internal::OpenWatchingFile(path, &db, flags, &opened);
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : "";
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    int system_errno = db ? sqlite3_system_errno(db) : 0;
    if (create && (extended & 0xff) == SQLITE_CANTOPEN) {
      system_errno = internal::ReasonNotCreated(path, system_errno);
    }
    sqlite3_close_v2(db);
    throw DbError::Reported(CodeFor(rc, msg.c_str()), msg, path, extended, {}, system_errno);
  }
  if (!create && !internal::HeaderIsSqlite(db)) {
    sqlite3_close_v2(db);
    // As SQLite itself says it at the first read.
    throw DbError::Reported(ErrorCode::kNotADatabase, sqlite3_errstr(SQLITE_NOTADB), path,
                            SQLITE_NOTADB);
  }
  use.Opened(opened);
  auto conn = std::make_unique<SqliteConnection>(db, path, options, opened, std::move(use));
  // A cheap read proves the file is a database.
  conn->Query("SELECT count(*) FROM sqlite_master");
  if (create) {
    // Writes the header, so that the new file is a database on disk at once.
    conn->Execute("CREATE TABLE nv_init (x)");
    conn->Execute("DROP TABLE nv_init");
  }
  // A larger page cache and memory-mapped reads: the engine walks and
  // rewrites the call table in large transactions.
  conn->Execute("PRAGMA cache_size = -32768");
  conn->Query("PRAGMA mmap_size = 268435456");
  if (options.wal && !options.read_only) {
    conn->Query("PRAGMA journal_mode=WAL");
    conn->Execute("PRAGMA synchronous=NORMAL");
    // Savepoint and statement journals in memory, not in temporary files
    // (in one piece when the library took that setting).
    if (!giornale_in_un_pezzo) conn->Execute("PRAGMA temp_store=MEMORY");
  }
  // A reader too: a program that keeps the file open while another writes
  // it (the import program beside a window) keeps that writer from emptying
  // the log into the file, and the log may then outlive a restore.
  conn->MarkLog();
  return conn;
}

}  // namespace

std::unique_ptr<BackgroundCheckpoints> StartBackgroundCheckpoints(Connection& conn, int pages) {
  auto* c = dynamic_cast<SqliteConnection*>(&conn);
  if (c == nullptr || c->db() == nullptr || !c->options().wal || c->options().read_only) {
    return nullptr;
  }
  sqlite3* own = nullptr;
  std::optional<FileIdentity> own_file;
  if (internal::OpenWatchingFile(c->path(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 &own_file) != SQLITE_OK) {
    sqlite3_close_v2(own);
    return nullptr;
  }
  // The path may lead to another file by now (a restore renamed over it):
  // a checkpoint of the log at the path into that one would write this
  // file's pages into it. No checkpoints then.
  if (own_file != c->OpenedFile()) {
    sqlite3_db_config(own, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(own);
    return nullptr;
  }
  internal::RefuseDoubleQuotedTexts(own);
  // A connection finds the file in WAL mode, and opens the log, only when it
  // first reads it; until then its checkpoints do nothing.
  if (sqlite3_exec(own, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(own);
    return nullptr;
  }
  return std::make_unique<Checkpointer>(*c, own, own_file, std::max(1, pages));
}

std::unique_ptr<Connection> OpenSqliteFile(const std::string& path, const OpenOptions& options) {
  return OpenPath(path, options, false);
}

std::unique_ptr<Connection> CreateSqliteFile(const std::string& path, const OpenOptions& options) {
  return OpenPath(path, options, true);
}

}  // namespace narvos::db

// One data-access layer for both forms of the product database and for the
// price-list files: SQLite 3 files (the Access form; `Narvos2000.mdb`,
// `Prefissi.mdb`, the carriers' `*.mdb`) and ODBC data sources through
// unixODBC (PostgreSQL through psqlODBC for the server form; the SQLite ODBC
// driver for testing the ODBC path on the same files).
//
// Connections are opened from the system's own connection texts:
//   "Driver=Microsoft Access Driver (*.mdb);DBQ=<path>"           -> SQLite file
//   "UID=admin;driver={Microsoft Access Driver (*.mdb)};DBQ=<p>;" -> SQLite file
//   "DSN=<name>[;UID=<login>;PWD=<password>]"                     -> ODBC source
// Build them with the helpers below, which brace-quote values holding ';' or
// braces. A connection text that holds a password is never logged or shown:
// use RedactConnectionText() for anything a person may read.
//
// Values reach SQL as bound parameters ('?' placeholders). The layer
// understands the SQL the system itself writes (see sql_dialect.h): ODBC date
// escapes, Jet boolean literals and the Jet functions the programs call.
//
// Errors are DbError exceptions that carry the backend's code and one of
// three classes: transient (retry), lost connection (reconnect; the open
// transaction is gone) and permanent.
//
// Database files. SQLite's locks on a file are POSIX record locks, which
// belong to the process: closing any descriptor of the file drops every lock
// the process holds on it, its connections' included. A connection that lost
// its locks looks unused to other programs, and the last of those to close
// checkpoints and resets a WAL log the connection is still writing to. So no
// code of the system opens a database file by any other means while the
// process may hold a connection to it: a file is checked by opening it here
// (OpenSqliteFile refuses what is no database, reading the header through
// SQLite), copied with CopyFile (through SQLite's handle and locks, a WAL
// database with its backup API),
// compacted or extracted with CompactInto (VACUUM INTO) or SQL, never read,
// copied or backed up with streams or descriptors of our own.
//
// How the Jet column kinds are stored:
//   SQLite files: the declared type names stay in the schema (TEXT(n) and
//     MEMO — stored as LONGTEXT, Jet's synonym, for text affinity — carry
//     COLLATE NOCASE; COUNTER is INTEGER PRIMARY KEY AUTOINCREMENT); dates are
//     REAL day numbers, booleans -1/0, money a number with four decimals.
//   PostgreSQL: LONG integer, SHORT/BYTE/BIT smallint, SINGLE real, DOUBLE
//     double precision, CURRENCY numeric(19,4), DATETIME timestamp, COUNTER an
//     identity primary key; TEXT(n) and MEMO are citext, so that '=', '<>',
//     ORDER BY and LIKE ignore letter case (the citext extension, created in
//     schema `public` when missing, must be on the search_path). Each column's
//     comment holds its Jet type and name ("jet:TEXT(50);name:sNumero") and
//     each table's comment its name ("jet:Chiamate"), so that the catalogue
//     gives Jet types, defined sizes and names in their letter case.
//     Defined text sizes are not enforced on either backend.
//   SQLite through ODBC (tests): as the SQLite files; the driver's own wait on
//     a lock is its connection text's "Timeout=" (milliseconds).
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/db/values.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::db {

// ---------------------------------------------------------------- errors

enum class ErrorClass { kTransient, kLostConnection, kPermanent };

enum class ErrorCode {
  kGeneric,
  kFileNotFound,   // opening a path that does not exist (never created)
  kNotADatabase,   // the file exists but is no database
  kBusy,           // locked by another connection (transient)
  kTimeout,        // statement deadline passed (transient)
  kLostConnection, // the server went away (the programs' error 40011)
  kConstraint,     // unique / not null / check violation
  kNoSuchTable,
  kNoSuchColumn,
  kSyntax,
  kReadOnly,       // a write through a read-only object, or a refused statement
  kNoCurrentRow,   // BOF/EOF, or no row is being edited
  kTypeMismatch,   // a value the column cannot take
  kRowChanged,     // a row written by key is no longer as it was read
};

// Its text is what the user reads, in Italian: an error of the layer's own
// says what is wrong as it stands; an error the library or the driver
// reported (Reported) gives its cause from what it is, the file or data
// source it concerns, then the driver's own text (platform/causes.h).
class DbError : public std::runtime_error {
 public:
  DbError(ErrorCode code, std::string message, int native_code = 0, std::string sqlstate = {});
  // An error SQLite (`native_code`, its result code; `system_errno`, its
  // sqlite3_system_errno) or an ODBC driver (`sqlstate`) reported about
  // `name`: "<causa> (<name>) — testo originale: <driver_text>". The cause
  // comes from the SQLSTATE when the driver gave one other than the general
  // HY000, else from SQLite's code, else from `code`.
  static DbError Reported(ErrorCode code, std::string_view driver_text, std::string_view name,
                          int native_code = 0, std::string sqlstate = {}, int system_errno = 0);
  // The same for an ODBC connection to `name` that did not open: the cause
  // comes from FailedConnectionCause (a class-01 SQLSTATE says the driver
  // could not be loaded or the connection opened, not that it warned).
  static DbError ReportedConnect(ErrorCode code, std::string_view driver_text,
                                 std::string_view name, int native_code, std::string sqlstate);
  ErrorCode code() const { return code_; }
  ErrorClass error_class() const;
  int native_code() const { return native_code_; }        // SQLite result code / driver code
  const std::string& sqlstate() const { return sqlstate_; } // ODBC SQLSTATE ("" for SQLite)
  // The library's or driver's own text ("" for an error of the layer's own).
  const std::string& driver_text() const { return driver_text_; }

 private:
  ErrorCode code_;
  int native_code_;
  std::string sqlstate_;
  std::string driver_text_;
};

// ---------------------------------------------------------------- values

// A column value: Null, a whole number, a floating number, money, a date
// (day number) or text (UTF-8). Booleans are whole numbers (-1 true, 0 false).
class Value {
 public:
  enum class Kind { kNull, kInteger, kReal, kCurrency, kDate, kText };
  Value() noexcept : bits_(0) {}  // Null
  Value(std::nullptr_t) noexcept : bits_(0) {}
  Value(int v) : kind_(Kind::kInteger), bits_(static_cast<uint64_t>(static_cast<int64_t>(v))) {}
  Value(int64_t v) : kind_(Kind::kInteger), bits_(static_cast<uint64_t>(v)) {}
  Value(double v) : kind_(Kind::kReal), bits_(std::bit_cast<uint64_t>(v)) {}
  Value(Currency v) : kind_(Kind::kCurrency), bits_(static_cast<uint64_t>(v.raw())) {}
  Value(Date v) : kind_(Kind::kDate), bits_(std::bit_cast<uint64_t>(v.value)) {}
  Value(std::string v) : kind_(Kind::kText) { new (&text_) std::string(std::move(v)); }
  Value(std::string_view v) : kind_(Kind::kText) { new (&text_) std::string(v); }
  Value(const char* v) : kind_(Kind::kText) { new (&text_) std::string(v); }
  static Value Bool(bool b) { return Value(static_cast<int64_t>(b ? -1 : 0)); }

  Value(const Value& o) : kind_(o.kind_) {
    if (kind_ == Kind::kText) {
      new (&text_) std::string(o.text_);
    } else {
      bits_ = o.bits_;
    }
  }
  Value(Value&& o) noexcept : kind_(o.kind_) {
    if (kind_ == Kind::kText) {
      new (&text_) std::string(std::move(o.text_));
    } else {
      bits_ = o.bits_;
    }
  }
  // A text assigned over a text reuses its storage.
  Value& operator=(const Value& o) {
    if (o.kind_ == Kind::kText) {
      AssignText(o.text_);
    } else {
      AssignNumber(o.kind_, o.bits_);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (o.kind_ == Kind::kText) {
      if (kind_ == Kind::kText) {
        text_ = std::move(o.text_);
      } else {
        new (&text_) std::string(std::move(o.text_));
        kind_ = Kind::kText;
      }
    } else {
      AssignNumber(o.kind_, o.bits_);
    }
    return *this;
  }
  ~Value() { Clear(); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The text of a text value without a copy; an empty text for other kinds.
  const std::string& TextRef() const {
    static const std::string kEmpty;
    return kind_ == Kind::kText ? text_ : kEmpty;
  }
  // Makes the value the text `s`, reusing the storage of a text it holds.
  void AssignText(std::string_view s) {
    if (kind_ == Kind::kText) {
      text_.assign(s);
    } else {
      new (&text_) std::string(s);
      kind_ = Kind::kText;
    }
  }

  // Conversions as VB does them; Null converts to 0 / 0.0 / "" (callers that
  // must tell Null apart test IsNull() first). Text converts to a number with
  // Val(); a number to text in its shortest form with '.' as decimal mark; a
  // date to text as "yyyy-mm-dd hh:nn:ss" (date only when there is no time).
  int64_t AsInt() const;       // rounds halves to even
  double AsDouble() const;
  Currency AsCurrency() const;
  Date AsDate() const;         // text is parsed with ParseDateTime, 0 if it is none
  std::string AsText() const;
  bool AsBool() const { return AsInt() != 0; }

  // Equal kinds and equal values (numbers compare as numbers: a floating
  // NaN equals nothing, -0.0 equals 0.0).
  bool operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case Kind::kNull: return true;
      case Kind::kInteger:
      case Kind::kCurrency: return bits_ == o.bits_;
      case Kind::kReal:
      case Kind::kDate: return std::bit_cast<double>(bits_) == std::bit_cast<double>(o.bits_);
      case Kind::kText: return text_ == o.text_;
    }
    return false;
  }

 private:
  // The payload of a number: the integer, the double's bits, money's raw.
  int64_t Int() const { return static_cast<int64_t>(bits_); }
  double Real() const { return std::bit_cast<double>(bits_); }
  void Clear() {
    if (kind_ == Kind::kText) text_.~basic_string();
    kind_ = Kind::kNull;
  }
  // Takes a number's (or Null's) kind and payload, given by value: the
  // source may be this value itself.
  void AssignNumber(Kind kind, uint64_t bits) {
    Clear();
    bits_ = bits;
    kind_ = kind;
  }

  friend uint64_t FingerprintOf(uint64_t seed, const Value& v);

  Kind kind_ = Kind::kNull;
  union {
    uint64_t bits_;
    std::string text_;  // alive exactly while kind_ is kText
  };
};

// ---------------------------------------------------------------- catalogue

// Column kinds in Jet's vocabulary; the schema's declared type names are the
// one source (COUNTER, LONG, SHORT, SINGLE, DOUBLE, CURRENCY, DATETIME, BIT,
// TEXT(n), MEMO, BYTE).
enum class ColumnType {
  kCounter, kLong, kShort, kByte, kSingle, kDouble, kCurrency, kDateTime, kBit, kText, kMemo,
  kUnknown
};

// Jet (DAO) field type codes, where the programs compare them.
int JetTypeCode(ColumnType t);  // dbBoolean 1, dbByte 2, dbInteger 3, dbLong 4, dbCurrency 5,
                                // dbSingle 6, dbDouble 7, dbDate 8, dbText 10, dbMemo 12
// Parses a declared type name ("TEXT(50)", "long", "DATETIME") into type and size.
ColumnType ParseDeclaredType(std::string_view declared, int* size = nullptr);
// The declared name for a type ("TEXT(50)" with size 50).
std::string DeclaredTypeName(ColumnType t, int size = 0);
// Defined size in bytes of the non-text kinds (Jet's Field.Size): BIT and BYTE
// 1, SHORT 2, LONG, COUNTER and SINGLE 4, DOUBLE, CURRENCY and DATETIME 8;
// TEXT without a size 255; MEMO 0.
int DefinedByteSize(ColumnType t);

struct ColumnInfo {
  std::string name;
  ColumnType type = ColumnType::kUnknown;
  int size = 0;        // defined size: characters for TEXT(n), bytes for the others
  bool nullable = true;
  bool primary_key = false;
};

// ---------------------------------------------------------------- cursors

// A forward-only, read-only result. Positioned on the first row after it is
// opened (Eof() when there is none).
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual bool Eof() const = 0;
  // Before the first row: a forward-only result stays there only when it
  // has no row at all, so Bof() and Eof() hold together only for an empty
  // result (as for RDO's forward-only result sets).
  virtual bool Bof() const = 0;
  virtual void MoveNext() = 0;
  virtual int ColumnCount() const = 0;
  virtual const std::string& ColumnName(int index) const = 0;
  // Index of a column by name, case ignored; -1 when absent.
  virtual int ColumnIndex(std::string_view name) const = 0;
  // Value of the current row; DbError(kNoSuchColumn) for an unknown name,
  // DbError(kNoCurrentRow) at EOF.
  virtual Value Get(int index) const = 0;
  Value Get(std::string_view name) const;
  // Jet kind of a result column: the declared type of the table column it
  // reads, or kUnknown for a column the query computes (and where the backend
  // cannot tell). On PostgreSQL the kind comes from the catalogue of the
  // column's table, found on first use.
  virtual ColumnType ColumnKind(int index) const {
    (void)index;
    return ColumnType::kUnknown;
  }
  // The table and column that result column `index` reads as it stands,
  // where the backend reports them (SQLite's column origin; on the server
  // the driver's base table and column, in the server's own letter case);
  // false for a column the query computes, or where the backend cannot say.
  virtual bool SourceColumn(int index, std::string* table, std::string* column) const {
    (void)index, (void)table, (void)column;
    return false;
  }
};

// A value's kind and payload folded into `seed`: equal values (as
// operator== has them, but -0.0 and 0.0, which fold apart) fold alike.
uint64_t FingerprintOf(uint64_t seed, const Value& v);

// What a key set keeps of a row as it read it, to tell at a later write
// whether another program has changed the row since: on the server the
// row's version (PostgreSQL's xmin); on a file a fingerprint of the values
// read and the file's data version before the read (a file no other
// connection has written to since then holds the row as read, unlooked at).
struct RowVersion {
  uint64_t read_at = 0;
  uint64_t value = 0;  // 0: nothing known, no check
  bool Known() const { return value != 0; }
};

// A key set: the keys that a SELECT selects, read once in the SELECT's order,
// each row loaded by its key when it becomes current. This is how RDO's keyset
// cursors map: a row is always addressed by its key, so an edit, a retried
// save or a requery can never write into another row. An editable key set
// whose SELECT has no ORDER BY of its own takes its keys in key order, on
// every backend: the server returns such rows in the order it happens to
// store them, which its updates, rollbacks and vacuums change from run to
// run, and a run over the rows must not depend on that.
//
// An editable key set writes to `table` by `key_column` (the SELECT must
// return that column; it may read from a view of the table), or to the table
// the SELECT reads the key from (KeySetOptions::table_of_key). A read-only
// key set keeps the SELECT's rows in memory.
class KeySet {
 public:
  virtual ~KeySet() = default;
  virtual int64_t RowCount() const = 0;
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  virtual void MoveLast() = 0;
  virtual int64_t Position() const = 0;       // 0-based index of the current row
  virtual void MoveTo(int64_t position) = 0;  // 0 <= position < RowCount()
  virtual int64_t CurrentKey() const = 0;     // key of the current row (editable sets)

  virtual int ColumnCount() const = 0;
  virtual const ColumnInfo& Column(int index) const = 0;  // name, type, defined size
  virtual int ColumnIndex(std::string_view name) const = 0;  // -1 when absent
  // Value of the current row (the pending value while editing).
  virtual Value Get(int index) const = 0;
  Value Get(std::string_view name) const;
  // The same without a copy; the reference is valid until the key set moves,
  // is edited or requeried.
  virtual const Value& GetRef(int index) const {
    thread_local Value copy;
    copy = Get(index);
    return copy;
  }
  // Every value of the current row as read or as last written, pending
  // edits aside (while a row is edited, the row as its edit began), in
  // column order: for callers that read many columns of each row. Valid
  // until the key set moves, is updated or requeried. Fails as GetRef does
  // without a current row or when the row has been deleted. Empty when the
  // key set cannot give the row at once (callers then use GetRef).
  virtual std::span<const Value> RowAsRead() const { return {}; }
  // How many rows, from the current one on, the key set holds in memory
  // together with it (read with it; every row of a read-only set): rows a
  // caller may look at ahead (MoveTo, Get) and come back from without
  // another read. Reads the current row's rows when they are not held yet;
  // 0 without a current row. A row deleted since the selection counts too
  // (Get on it fails as usual).
  virtual int64_t RowsHeldAhead() const { return Eof() || Bof() ? 0 : 1; }
  // Whether an edit may write the column (a column of the key set's table
  // in a key set that writes); false where the key set cannot tell.
  virtual bool Writable(int index) const {
    (void)index;
    return false;
  }
  // The table an editable key set writes to; empty for a read-only one.
  virtual std::string WrittenTable() const { return {}; }

  // Editing: Edit() begins editing the current row, AddNew() a new row;
  // Set() assigns a pending value (DbError kTypeMismatch when the column
  // cannot take it); Update() writes the changed columns — those whose
  // pending value differs from the row as it was read (an UPDATE by key), or
  // those assigned (an INSERT) — and leaves the row current; CancelUpdate() drops the
  // pending values. Update() failing leaves the edit pending.
  virtual void Edit() = 0;
  virtual void AddNew() = 0;
  virtual void Set(int index, const Value& value) = 0;
  // The same, taking the value over instead of copying it.
  virtual void Set(int index, Value&& value) { Set(index, static_cast<const Value&>(value)); }
  void Set(std::string_view name, const Value& value);
  virtual void Update() = 0;
  virtual void CancelUpdate() = 0;
  virtual bool Editing() const = 0;
  virtual void Delete() = 0;  // deletes the current row by its key
  // Re-runs the SELECT for its keys; the current row stays the row with the
  // same key when it is still selected, else the position is kept in range.
  virtual void Requery() = 0;
  // Writes again, by key, values an earlier Update() of an edited row wrote
  // (`columns[i]` takes `values[i]`), as one UPDATE of the key set's table:
  // for writes that a rollback to a savepoint undid and that must be made
  // again, or that were held back. With a known `version` (VersionAsRead of
  // the row the values were worked out from) the row is written only if it
  // is still as it was read. The position, the loaded rows and any pending
  // edit stay as they are. DbError kNoCurrentRow when no row has the key any
  // more, kRowChanged when it has changed since it was read, kReadOnly for a
  // read-only key set.
  virtual void Rewrite(int64_t key, std::span<const int> columns, std::span<const Value> values,
                       RowVersion version);
  // Writes rows by key as Rewrite does, many at once: row i sets `columns`
  // to values[i * columns.size() …] in the row whose key is keys[i], each
  // key given once (through Connection::UpdateByKey, in sets on the server;
  // on a file each row through the UPDATE that Update() uses, the rows read
  // so far keeping the values written, as after Update()). `versions` is
  // empty or holds one version for each key, as Rewrite takes it.
  // Returns the rows changed: a key whose row is gone, or has changed since
  // it was read, changes none. A failure leaves the transaction as any
  // failed statement does. The values are taken: each may be left moved
  // from.
  virtual int64_t RewriteByKey(std::span<const int64_t> keys, std::span<const int> columns,
                               std::span<Value> values, std::span<const RowVersion> versions);
  // The current row's version as it was read (the row RowAsRead gives, an
  // edit's pending values aside); nothing known where the key set keeps no
  // versions.
  virtual RowVersion VersionAsRead() const { return {}; }
  // Whether the row with `key` is still as it was read at `version` (true
  // when the version is not known). False for a row that is gone.
  virtual bool StillAsRead(int64_t key, RowVersion version) {
    (void)key, (void)version;
    return true;
  }
  // Drops the rows read so far, so that each row is read again from the
  // database when it next becomes current (after writes made without
  // Update, or undone by a rollback).
  virtual void ForgetRowsRead() {}
  // The same, only when another program may have changed them since they
  // were read (on a file: another connection has committed since), and the
  // writes would not see it (on the server each row's write looks at its
  // version). For a caller that has just taken the write lock: the rows it
  // reads from then on are the database's own until it commits.
  virtual void ForgetRowsReadIfChanged() { ForgetRowsRead(); }
};

// A key set that forwards every call to another it owns: the base for
// wrappers that act before some calls (a write guard, a fault injector) and
// override only those.
class ForwardingKeySet : public KeySet {
 public:
  explicit ForwardingKeySet(std::unique_ptr<KeySet> inner) : inner_(std::move(inner)) {}
  using KeySet::Get;
  using KeySet::Set;
  int64_t RowCount() const override { return inner_->RowCount(); }
  bool Eof() const override { return inner_->Eof(); }
  bool Bof() const override { return inner_->Bof(); }
  void MoveFirst() override { inner_->MoveFirst(); }
  void MoveNext() override { inner_->MoveNext(); }
  void MoveLast() override { inner_->MoveLast(); }
  int64_t Position() const override { return inner_->Position(); }
  void MoveTo(int64_t position) override { inner_->MoveTo(position); }
  int64_t CurrentKey() const override { return inner_->CurrentKey(); }
  int ColumnCount() const override { return inner_->ColumnCount(); }
  const ColumnInfo& Column(int index) const override { return inner_->Column(index); }
  int ColumnIndex(std::string_view name) const override { return inner_->ColumnIndex(name); }
  Value Get(int index) const override { return inner_->Get(index); }
  const Value& GetRef(int index) const override { return inner_->GetRef(index); }
  std::span<const Value> RowAsRead() const override { return inner_->RowAsRead(); }
  int64_t RowsHeldAhead() const override { return inner_->RowsHeldAhead(); }
  bool Writable(int index) const override { return inner_->Writable(index); }
  std::string WrittenTable() const override { return inner_->WrittenTable(); }
  void Edit() override { inner_->Edit(); }
  void AddNew() override { inner_->AddNew(); }
  void Set(int index, const Value& value) override { inner_->Set(index, value); }
  void Set(int index, Value&& value) override { inner_->Set(index, std::move(value)); }
  void Update() override { inner_->Update(); }
  void CancelUpdate() override { inner_->CancelUpdate(); }
  bool Editing() const override { return inner_->Editing(); }
  void Delete() override { inner_->Delete(); }
  void Requery() override { inner_->Requery(); }
  void Rewrite(int64_t key, std::span<const int> columns, std::span<const Value> values,
               RowVersion version) override {
    inner_->Rewrite(key, columns, values, version);
  }
  int64_t RewriteByKey(std::span<const int64_t> keys, std::span<const int> columns,
                       std::span<Value> values, std::span<const RowVersion> versions) override {
    return inner_->RewriteByKey(keys, columns, values, versions);
  }
  RowVersion VersionAsRead() const override { return inner_->VersionAsRead(); }
  bool StillAsRead(int64_t key, RowVersion version) override {
    return inner_->StillAsRead(key, version);
  }
  void ForgetRowsRead() override { inner_->ForgetRowsRead(); }
  void ForgetRowsReadIfChanged() override { inner_->ForgetRowsReadIfChanged(); }

 protected:
  KeySet& inner() const { return *inner_; }

 private:
  std::unique_ptr<KeySet> inner_;
};

// ---------------------------------------------------------------- connection

enum class Backend { kSqlite, kOdbc };

struct OpenOptions {
  // Deadline for each statement and the busy wait, in seconds; 0 = no limit.
  int query_timeout_seconds = 0;
  // The product database: WAL journal and a busy time-out. Files that are
  // copied whole (price lists, working copies, Prefissi.mdb) keep the
  // rollback journal.
  bool wal = false;
  bool read_only = false;
  // Busy wait when no query time-out is given, in milliseconds.
  int busy_timeout_ms = 5000;
  // SQLite files: transactions begin with BEGIN EXCLUSIVE, so that no other
  // connection writes the file, nor (in rollback-journal mode) reads it, until
  // they end; a file another connection holds fails the Begin with kBusy once
  // the busy wait is over. No effect on ODBC sources.
  bool exclusive = false;
};

// What a parser learnt of a statement it wrote in the backend's own SQL (a
// selection, see platform/db/jet/): a key set opened with it runs the text
// as it stands, never translated, and takes these from it instead of
// reading the text by tokens.
struct StatementReading {
  bool ordered = false;   // an ORDER BY of the whole result
  bool compound = false;  // a UNION, INTERSECT or EXCEPT anywhere in it
  // A SELECT * of one table of the database with conditions and an order by
  // values of its rows: that table as the database holds it, and the same
  // statement reading the key alone, written as `key_only_head`, the key's
  // name, `key_only_tail`. Empty `key_table` otherwise.
  std::string key_table;
  std::string key_only_head;
  std::string key_only_tail;
  // The queries of the WITH that opens the text, and where each definition's
  // parentheses lie in it (the offset of its "(" and one past its ")").
  struct CommonTable {
    std::string name;
    size_t body_begin = 0;
    size_t body_end = 0;
  };
  std::vector<CommonTable> with;
};

struct KeySetOptions {
  std::string table;       // table to write to; empty: read-only key set
  std::string key_column;  // "lPKId", "PKID"; required when `table` is given
  // Editable, writing to the table whose own `key_column` the SELECT gives
  // as it stands (views seen through; see BaseConnection::TableOfKey): the
  // SELECT may join and filter on other tables, which only choose the rows;
  // every column is read from and written to that table by key. `table` is
  // then ignored. A key computed, read from another column, given through a
  // union, or from no table the backend can name, fails the open with
  // DbError kReadOnly naming why.
  bool table_of_key = false;
  // Each key once: a key the SELECT gives again is left out (the first of
  // its rows stays, in the SELECT's order, or in key order without an ORDER
  // BY), and so is a row with no key (one an outer join adds).
  bool each_key_once = false;
  // The SELECT was written outside the program (an administrator's
  // selection): it may read only. One that the database says may write, or
  // a text with more than one statement, is refused with DbError kReadOnly
  // before it runs; each pass over it runs so that it can change nothing
  // (on the server form in a read-only transaction, where a function with
  // side effects fails with kReadOnly).
  bool refuse_writes = false;
  // The statement is the backend's own text, as a parser wrote it, with
  // what the parser learnt of it.
  std::optional<StatementReading> reading = std::nullopt;
};

class Transaction;
class Savepoint;

// A file by its device and inode (Connection::OpenedFile).
using paths::FileIdentity;

// What a statement waiting for a lock another program holds answers to
// (Connection::SetWaitWatch): a client that must hear a stop, or give a
// group of statements one time between them, while one of them waits.
struct WaitWatch {
  // Called on the connection's own thread while a statement waits for a
  // lock on a SQLite file (its busy wait), every few milliseconds: false
  // gives the wait up, and the statement fails with kBusy as at the end of
  // its wait. It may let pending window events through, but must not use
  // the connection; what it throws counts as false.
  std::function<bool()> keep_waiting;
  // Whether a statement on the server (any but a rollback: a read too may
  // wait, behind a lock that keeps readers out), still running, is to be
  // given up: called from a thread of the layer's own, about every 100 ms
  // while such a statement runs, so it must be safe to call from any
  // thread. A statement given up is cancelled (the ODBC statement's
  // cancel) and fails as a time-out (kTimeout), its transaction aborted.
  std::function<bool()> give_up;
  // keep_waiting serves the server as well: the connection's thread must
  // go on calling it while a statement waits there (a window's run, whose
  // thread lets the window's events through). Such a statement then runs
  // on the layer's own thread, handed over, while the connection's thread
  // calls keep_waiting and give_up about every 25 ms until it returns;
  // false from the first or true from the second cancels it, and it fails
  // as a statement given up does (a statement of the connection started
  // from keep_waiting meanwhile fails at once). Without it a statement on
  // the server runs on the connection's thread and calls nothing there.
  bool keep_waiting_on_server = false;
};

// Cursors and key sets a connection opens must not outlive it. One
// connection serves one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;

  virtual Backend backend() const = 0;
  // "sqlite", or the ODBC DBMS name ("PostgreSQL", "SQLite").
  virtual std::string DbmsName() const = 0;
  // The connection text with any password replaced by "***".
  virtual std::string RedactedConnectionText() const = 0;

  // Runs one statement and returns the number of rows it changed.
  virtual int64_t Execute(std::string_view sql, std::span<const Value> params = {}) = 0;
  // A forward-only, read-only result of one SELECT.
  virtual std::unique_ptr<Cursor> Query(std::string_view sql,
                                        std::span<const Value> params = {}) = 0;
  // A key set over one SELECT (see KeySet).
  virtual std::unique_ptr<KeySet> OpenKeySet(std::string_view sql, const KeySetOptions& options,
                                             std::span<const Value> params = {}) = 0;
  // A text written outside the program (an administrator's selection, an
  // export's query) that may only read: DbError kReadOnly, naming why,
  // unless it is one statement as the database reads the text (its quotes
  // and comments; on the server also dollar quotes, and backslash escapes
  // whichever way the server takes them) that is a query (SELECT, WITH or
  // VALUES) and, on a SQLite file, one the library itself says only reads
  // (no VACUUM INTO, ATTACH or PRAGMA). It only checks: run the text inside
  // RunReadOnly.
  virtual void RequireOneReadingStatement(std::string_view sql) = 0;
  // Runs `read`, one pass over such a text, so that it can change nothing:
  // on the server inside a read-only transaction that is then rolled back (a
  // function with side effects fails with kReadOnly, a setting it makes is
  // undone); through the SQLite driver with query_only set; on a SQLite file
  // as it is, the library having said the statement reads only. DbError
  // kGeneric when a transaction is open on the server form.
  virtual void RunReadOnly(const std::function<void()>& read) = 0;
  // First column of the first row, or nullopt when there is no row.
  std::optional<Value> QueryScalar(std::string_view sql, std::span<const Value> params = {});
  // The key value the last INSERT on this connection assigned.
  virtual int64_t LastInsertId() = 0;
  // Writes rows by key into `table`: row i sets `columns` to the values
  // values[i * columns.size() …] in the row whose `key_column` is keys[i],
  // with the outcome of one "UPDATE table SET c1 = ?, … WHERE key_column =
  // ?" per row in order (a key given twice ends with its last values).
  // Returns the rows changed; a key that selects no row changes none. On
  // PostgreSQL the rows go as set-based statements: one UPDATE joined to
  // the rows of one array parameter per column (a text of the same form
  // for any number of rows, prepared once per table, key and columns),
  // several thousand rows a statement. Rows holding a value that an array
  // cannot carry as the server reads it sent alone (a date before the
  // year 1 or past 9999, a text holding a NUL or no UTF-8 even through
  // UTF-16), and columns whose type is itself an array, go as "UPDATE …
  // FROM (VALUES …)" instead, per batch of up to
  // kUpdateByKeyBatch rows, fewer when the rows are so wide that a batch
  // would pass what one statement's parameters can be (prepared once per
  // batch size, the sizes powers of two). Elsewhere one UPDATE per row. A
  // failure leaves the transaction as any failed statement does (on the
  // server it is aborted, earlier batches written). `versions` is empty,
  // or on PostgreSQL holds each row's version as it was read (its xmin, see
  // RowVersion): a row whose version is no longer that one is not written.
  static constexpr size_t kUpdateByKeyBatch = 512;
  // Runs one INSERT into a table whose key `key_column` the database
  // assigns and returns the key the new row got: on PostgreSQL in one round
  // trip (INSERT … RETURNING), elsewhere as Execute() then LastInsertId().
  virtual int64_t InsertReturningKey(std::string_view sql, std::span<const Value> params,
                                     std::string_view key_column);
  virtual int64_t UpdateByKey(std::string_view table, std::string_view key_column,
                              std::span<const std::string> columns, std::span<const int64_t> keys,
                              std::span<const Value> values, std::span<const int64_t> versions);
  // Runs "UPDATE table SET set WHERE where" with `params` (those of `set`,
  // then those of `where`) and reads back the columns `returning` (a list
  // of the table's columns) of the rows it changed: `row` gets a cursor on
  // each, its columns in the order given. The columns read back must be
  // ones that `set` does not write, so that they read the same before and
  // after the update. Returns the rows changed. On PostgreSQL it is one
  // statement (UPDATE … RETURNING, one round trip); elsewhere a SELECT of
  // the rows `where` selects, then the UPDATE (on a file that is cheaper
  // than SQLite's RETURNING).
  virtual int64_t UpdateReturning(std::string_view table, std::string_view set,
                                  std::string_view where, std::span<const Value> params,
                                  std::string_view returning,
                                  const std::function<void(const Cursor&)>& row);

  // Rows this connection read keep what it read (short of its own writes)
  // for as long as this number stays the same and is not 0: on a SQLite
  // file, within one transaction, which holds the file's write lock, until
  // a rollback to a savepoint. It is 0 outside a transaction and on the
  // other backends, where another connection may write at any time.
  virtual uint64_t ReadsStableSerial() const { return 0; }

  // Transactions nest as savepoints; use the RAII types below.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  virtual void CreateSavepoint(std::string_view name) = 0;
  virtual void ReleaseSavepoint(std::string_view name) = 0;
  virtual void RollbackToSavepoint(std::string_view name) = 0;
  // Releases the savepoint `name` and sets a new one of the same name where
  // it stood: one round trip on the server form, for a writer that moves
  // its point of rollback forward row by row.
  virtual void ReplaceSavepoint(std::string_view name) {
    ReleaseSavepoint(name);
    CreateSavepoint(name);
  }
  // On PostgreSQL a statement that fails inside a transaction aborts the
  // transaction, and nothing runs in it until a rollback to a savepoint set
  // before the failure (or the transaction's end). The layer keeps the
  // first failure until then: meanwhile every statement but a rollback (to
  // a savepoint) fails at once with a permanent DbError naming it, and
  // Commit rolls back and throws that error, so a commit never reports a
  // transaction the server rolled back as done. Whoever goes on after a
  // failure inside a transaction must therefore hold a savepoint set before
  // the statement and roll back to it; a retry of a transient failure
  // (deadlock, lock or statement time-out, serialization failure) rolls
  // back to such a savepoint and runs again from there. A failed commit on
  // the server ends the transaction.
  // On a SQLite file a failed statement mostly undoes itself alone, but a
  // write that is interrupted (the query time-out), finds the disk full,
  // fails to read or write the file, runs out of memory or cannot get a
  // lock may make SQLite roll back the whole transaction, its savepoints
  // with it. After every failed statement inside a transaction the layer
  // asks SQLite whether the transaction still stands; when it is gone the
  // connection reports it here, the transaction lost with everything
  // written in it: every statement fails at once with a permanent DbError
  // naming the failure, a rollback to a savepoint too (there is none left),
  // and Commit throws that error and ends the transaction; a Rollback of
  // the transaction is all that goes on, and it ends the state. Nothing is
  // ever written outside the transaction the caller believes open.
  // Through the SQLite driver this stays false.
  virtual bool TransactionAborted() const { return false; }
  // The failure that aborted or ended the open transaction while
  // TransactionAborted() is true (the statement's own error, as it was
  // thrown); nullptr otherwise.
  virtual const DbError* TransactionFailure() const { return nullptr; }
  // True where a failed statement aborts the open transaction (the server
  // form); false where it undoes itself alone (the files), short of the
  // failures above.
  virtual bool FailureAbortsTransaction() const { return false; }

  virtual void SetQueryTimeout(int seconds) = 0;  // 0 = no limit
  virtual int QueryTimeout() const = 0;
  // The longest each statement waits for a lock another connection holds,
  // in milliseconds (0: as before), so that a caller may try a lock for less
  // than a second and do something else between tries: on a SQLite file in
  // place of the wait the query time-out gives it; on PostgreSQL the
  // session's lock time-out (0: the server's default), set outside a
  // transaction, the query time-out still ending a statement that waits
  // longer. Through the SQLite driver the query time-out alone governs the
  // wait, and this changes nothing.
  virtual void SetLockWaitMs(int ms) { (void)ms; }
  // What the statements' waits answer to from now on (see WaitWatch); an
  // empty watch leaves them to their time-outs alone. Through the SQLite
  // driver nothing changes.
  virtual void SetWaitWatch(WaitWatch watch) { (void)watch; }

  // Catalogue: user tables (views excluded) sorted by name without regard to
  // case; columns in table order with declared types and sizes.
  virtual std::vector<std::string> Tables() = 0;
  virtual bool TableExists(std::string_view table) = 0;
  virtual std::vector<ColumnInfo> Columns(std::string_view table) = 0;
  // Table definitions: CREATE TABLE from column descriptions (a kCounter
  // column becomes the key), rename, drop, and make-table (SELECT … INTO) that
  // keeps declared types; the key of the source stays the key.
  virtual void CreateTable(std::string_view table, std::span<const ColumnInfo> columns) = 0;
  virtual void RenameTable(std::string_view from, std::string_view to) = 0;
  virtual void DropTable(std::string_view table) = 0;
  virtual void AddColumn(std::string_view table, const ColumnInfo& column) = 0;
  // Drops a column (its key or unique constraints go with it on the server).
  virtual void DropColumn(std::string_view table, std::string_view column);
  virtual int64_t MakeTable(std::string_view new_table, std::string_view select_sql,
                            std::span<const Value> params = {}) = 0;
  // A SQLite file in WAL mode: copies the log back into the file and
  // empties it, once no other connection writes or reads the file, waiting
  // for that at most `wait_ms` milliseconds. True when the log is empty
  // now; false when it was still in use, outside WAL mode and on the other
  // backends. Never throws; a transaction of this connection must not be
  // open.
  virtual bool TruncateLog(int wait_ms) {
    (void)wait_ms;
    return false;
  }
  // Vacuum (SQLite) / nothing on ODBC.
  virtual void Compact() = 0;
  // Writes a compacted copy of the database into the new file `target`
  // (SQLite's VACUUM INTO), leaving the database itself as it is; works on a
  // read-only connection. DbError when `target` exists (kGeneric) or the
  // backend has no such copy (kGeneric, ODBC sources), and when the copy
  // fails; a failed copy may leave a partial `target`.
  virtual void CompactInto(const std::string& target);
  // The file a SQLite connection opened, by its device and inode as the
  // descriptor SQLite opened gives them (never a second look-up of the
  // path, which may name another file by then); nullopt on the other
  // backends, or where the library does not tell.
  virtual std::optional<FileIdentity> OpenedFile() const { return std::nullopt; }
  // Whether the path a SQLite connection opened no longer leads to the file
  // it opened (another file renamed over it, as a restore does, or the file
  // removed), looked at now; false on the other backends, or where it cannot
  // tell. SQLite names the file's log and index after the path: a
  // connection whose file was replaced empties its log into the file it
  // opened at most, and its Close leaves the side files at the path alone.
  virtual bool FileReplaced() const { return false; }
  // Closes the connection; later calls fail with kLostConnection.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// Opens a connection from a connection text (see the top of this file).
// DbError kFileNotFound / kNotADatabase for a bad file path; the message never
// holds the password.
std::unique_ptr<Connection> Open(std::string_view connection_text,
                                 const OpenOptions& options = {});
// Opens a SQLite file by path (never creates it).
std::unique_ptr<Connection> OpenSqliteFile(const std::string& path,
                                           const OpenOptions& options = {});
// Creates a new, empty SQLite database file (fails when the path exists) and
// returns a connection to it. Only tools, tests and the installers create files.
std::unique_ptr<Connection> CreateSqliteFile(const std::string& path,
                                             const OpenOptions& options = {});
// Copies the file `source` whole into `target`, through a temporary file
// beside `target` that is renamed over it, so that a failed copy leaves
// `target` as it was (an existing `target` keeps its mode; a new one gets
// the mode a new file gets). A SQLite database is copied through SQLite's
// own handle of it, whole and consistent while other programs use it: in
// rollback-journal mode byte for byte under a read lock that no writer can
// commit past, so the copy is the file as last committed; in WAL mode page
// by page under one read transaction with SQLite's backup API, the log's
// content included. Any other regular file is copied byte for byte, read
// through the same handle. Either way the file is opened only by SQLite
// (see "Database files" at the top of this file). Returns ENOENT
// for a missing source, EINVAL for one that is no regular file (a folder, a
// pipe), and the failure of a read, a write or of SQLite otherwise (EBUSY
// for a database a writer held through the busy wait). `existing` says what
// becomes of an entry already at `target` (paths::Existing): followed, as
// for a place a user chose, or replaced whatever it is, for a copy made
// afresh in a folder of the program's own. `mode`, when given, is the
// copy's mode whatever stood at `target` (see paths::OwnMode).
// With `follow_source_link` false a source that is a symbolic link is
// refused (ELOOP) and SQLite opens no path through one (pass the source as
// a path through its folder's descriptor, "/proc/self/fd/N/name", to have
// only its last part count).
std::error_code CopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                         paths::Existing existing = paths::Existing::kFollow,
                         mode_t mode = paths::kKeepMode, bool follow_source_link = true);
// For a program that read a SQLite file in WAL mode through a read-only
// connection, which can neither copy the log back nor remove it: once that
// connection is closed, lets SQLite tidy the file's log as the last
// connection to a file does. `path` is opened for writing only to be read
// and closed: when no other connection has the file open, SQLite copies the
// log into the file and removes the log (`-wal`) and its index (`-shm`);
// while another program uses the file, both stay as they are. Nothing is
// done when neither is there, and a failure leaves them (no right to write
// the file or its folder). No connection of this process may have the file
// open meanwhile.
void TidyWalLog(const std::filesystem::path& path);
// The log SQLite keeps beside a file in WAL mode ("-wal") is named after the
// path, not the file: a file renamed over the path (a restore) finds the log
// of the file it replaced there. Every connection of this layer that may
// write marks the log with its file (the log's extended attribute
// "user.narvos.file"), and every opening of a file by this layer
// (OpenSqliteFile, CopyFile, TidyWalLog) first moves aside a log with pages
// marked for another file, when no program uses it: it keeps the log's name
// with ".file-sostituito-<YYYYMMDD-HHMMSS>" after it, and says so in one
// line to the notice sink. Such a log in use fails the opening with kBusy
// (see platform/db/sqlite_log.h).
//
// Whether other programs use the log at the path `database` for another
// file than the one the path leads to now: they hold its index ("-shm")
// and none of them has that file open, or the log is marked for another
// file and in use. False when nothing tells so (or it cannot be looked
// at). Safe while connections of this process have the file open.
bool LogInUseForAnotherFile(const std::filesystem::path& database);
// Where the layer's one-line notices go (a log of another file moved
// aside); without a sink, to standard error. Returns the sink it replaces.
std::function<void(const std::string&)> SetNoticeSink(std::function<void(const std::string&)> sink);
// While it lives, the layer's notices go to standard error and to `log` (a
// program's own log of its run), which may throw: a line it cannot take is
// left out of it. The sink before it comes back as it ends.
class NoticesAlsoTo {
 public:
  explicit NoticesAlsoTo(std::function<void(const std::string&)> log);
  ~NoticesAlsoTo();
  NoticesAlsoTo(const NoticesAlsoTo&) = delete;
  NoticesAlsoTo& operator=(const NoticesAlsoTo&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};
// Checkpoints of a SQLite file in WAL mode kept off a writer's path. While
// the object lives, the connection it was started for makes no checkpoints
// of its own, so that its commits are not slowed by copying the log back
// into the file: a connection and a thread of the object's own do that
// (passive checkpoints, which never wait for readers or writers) whenever
// the log passes its bound, and once more when the object ends. Should the
// log grow to sixteen times its bound (the checkpoints cannot keep up), a
// commit of the connection waits for one checkpoint to complete, so that
// the log never grows without bound. The object must end before the
// connection closes.
class BackgroundCheckpoints {
 public:
  virtual ~BackgroundCheckpoints() = default;
};
// Starts them for `conn` with a bound of `pages` pages of the log; nullptr
// when `conn` is no SQLite file connection in WAL mode.
std::unique_ptr<BackgroundCheckpoints> StartBackgroundCheckpoints(Connection& conn,
                                                                  int pages = 1000);

// Runs a schema script (statements separated by ';' at line ends, "--"
// comments) written in the Jet vocabulary against either backend.
void RunScript(Connection& conn, std::string_view script);

// Splits a connection text into its attributes in order; brace-quoted values
// are unquoted ("}}" inside braces is one '}').
std::vector<std::pair<std::string, std::string>> ParseConnectionText(std::string_view text);
// ODBC data sources of unixODBC (odbc.ini; the system file is in ODBCSYSINI
// or /etc, the user's in ODBCINI or ~/.odbc.ini).
struct DataSourceInfo {
  std::string name;
  std::string driver;  // the driver's name in odbcinst.ini
};
// User and system data sources, sorted by name without regard to case.
std::vector<DataSourceInfo> ListDataSources();
// ODBC drivers of unixODBC (odbcinst.ini), in the order the driver manager
// lists them, each with its attributes ("Driver" names the driver's library,
// a path or a bare name the loader finds).
struct DriverInfo {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};
std::vector<DriverInfo> ListDrivers();
// Creates or replaces a data source: any earlier definition of `name` is
// removed with all its values, then the source is listed under
// [ODBC Data Sources] with its driver and its section gets `driver` and
// `attributes` (in order), in one replacement of the file
// (DataSourceWriter::Write). DbError naming the file and the cause when it
// cannot be written or does not read back as written.
void WriteDataSource(std::string_view name, std::string_view driver,
                     std::span<const std::pair<std::string, std::string>> attributes,
                     bool system = true);

// The steps of WriteDataSource one at a time, for callers that report each
// step. The steps change nothing on disk: Write() writes them all at once.
// A name, key or value holding a control character (which would add lines
// to odbc.ini) is refused by its step with DbError.
//
// Write() reads the data sources' file whole, applies the steps to its
// bytes as they stand (unixODBC reads it byte for byte: the text is written
// as given, never recoded), writes the result beside it and renames it in
// (paths::AtomicFileWriter: its mode, its owner and group where this user
// may give them, and the target of a symbolic link kept), then reads every
// key the steps touched back through the driver manager. A file that cannot
// be read or written (no right to it or to its folder, a full disk, a
// folder in its place) is left byte for byte as it was; one the driver
// manager does not read back as written is put back as it was. Either way
// Write() throws DbError naming the file (and the folder, when that was
// the cause) and the cause.
//
// unixODBC reads ODBCSYSINI and ODBCINI once per process: a process writes
// into the files those named at its first ODBC call.
class DataSourceWriter {
 public:
  explicit DataSourceWriter(bool system = true);
  // The file the steps write: odbc.ini in ODBCSYSINI, else /etc, for system
  // data sources; ODBCINI, else ~/.odbc.ini, for the user's.
  const std::string& file() const { return file_; }
  // Removes the section and the listing of `name`; a missing source is no
  // failure.
  void Remove(std::string_view name);
  // Lists `name` under [ODBC Data Sources] as "name=driver".
  void List(std::string_view name, std::string_view driver);
  // Writes the section of `name` with its key Driver.
  void Create(std::string_view name, std::string_view driver);
  // Sets one key of the section of `name`.
  void Set(std::string_view name, std::string_view key, std::string_view value);
  // Writes the steps so far into the file and reads them back (above).
  void Write();

 private:
  bool system_;
  std::string file_;
  std::string name_;  // the data source of the last step, for messages
  std::vector<ini::Change> changes_;
};

// Connection-text builders; values with ';', '{' or '}' are brace-quoted.
std::string AccessConnectionText(std::string_view path);            // "Driver=…;DBQ=path"
std::string EngineAccessConnectionText(std::string_view path);      // "UID=admin;driver=…;DBQ=path;"
std::string DsnConnectionText(std::string_view dsn, std::string_view login,
                              std::string_view password);           // no UID/PWD if login empty
// A connection text from attributes in order ("Driver=…;Servername=…;…"),
// each value brace-quoted when it holds ';' or braces.
std::string JoinConnectionText(std::span<const std::pair<std::string, std::string>> attributes);
std::string RedactConnectionText(std::string_view text);
// Doubles single quotes for SQL that must stay text (shown in a log).
std::string QuoteSql(std::string_view value);  // "O'Hara" -> "'O''Hara'"
// Quotes an identifier read from a file that is not a plain identifier.
std::string QuoteIdentifier(std::string_view name);
// `name` in double quotes, any quote in it doubled, whatever it holds.
std::string QuoteIdentifierAlways(std::string_view name);

// Whether `t` is a whole number's kind (kCounter, kLong, kShort, kByte).
bool WholeKind(ColumnType t);

// The login of a connection to the server when the server counts it a
// superuser: a superuser gets past a read-only transaction (a replication
// slot, another session ended, a write through another connection), so a
// program that runs texts from outside warns of it. nullopt on a file, and
// for any other login.
std::optional<std::string> SuperuserLogin(Connection& connection);

// ---------------------------------------------------------------- RAII

// Rolls back in its destructor unless committed; never throws from it.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection* conn_;
  bool done_ = false;
};

class Savepoint {
 public:
  Savepoint(Connection& conn, std::string name);
  ~Savepoint();  // rolls back to the savepoint and releases it unless released
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  // Releases the savepoint, keeping its scope's work; when a failure inside
  // the scope aborted the transaction (TransactionAborted), the scope is
  // rolled back to the savepoint first, which is all the server allows.
  void Release();
  void RollbackTo();  // rolls back and releases

 private:
  Connection* conn_;
  std::string name_;
  bool done_ = false;
};

// Runs `step`, a write whose failure the caller passes over, so that the
// failure undoes the step alone and the transaction goes on: inside a
// transaction where a failure would abort it (FailureAbortsTransaction)
// under a savepoint of its own, rolled back when `step` throws and released
// otherwise. Elsewhere (the files, autocommit) `step` runs as it is, since a
// failed statement undoes itself there. Returns what `step` returns.
template <class F>
decltype(auto) Isolated(Connection& conn, F&& step) {
  if (!conn.InTransaction() || !conn.FailureAbortsTransaction()) return step();
  Savepoint savepoint(conn, "nv_isolato");
  if constexpr (std::is_void_v<decltype(step())>) {
    step();
    savepoint.Release();
  } else {
    auto result = step();
    savepoint.Release();
    return result;
  }
}

}  // namespace narvos::db

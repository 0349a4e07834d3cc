/*
 * Records how a costed database file differs from an unprocessed one of the same tables, then
 * replays those differences onto a database connection. The constructor opens both files read-only
 * and walks each table of both in rowid order through Compare, keeping per table the removed,
 * added and changed rows. The new values are packed into one byte string whose layout Append
 * writes and Skip and Bind read back. The calls table may only have changed rows; every other
 * table that differs is kept as a directory table, together with the sqlite_sequence counters that
 * are new or changed. Run walks the calls table in key order a batch at a time, reading every row
 * and updating the changed ones, then writes the directory tables and counters and commits.
 */
#include "bench/same_file_floor.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/db/sqlite_file.h"

namespace narvos::bench {

namespace fs = std::filesystem;

namespace {

// Deleter that lets unique_ptr finalize a prepared statement, so a statement is released even when
// a later step throws.
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The message joins the caller's context with the connection's latest error text.
[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be stepped many times; on failure the
// SQL text itself becomes the context of the message.
Statement Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(s);
    Fail(db, sql);
  }
  return Statement(s);
}

// Runs SQL that returns nothing the caller reads; a failure throws with the SQL as context.
void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

// Runs a write statement whose values are bound, and makes it ready again.
void Step(sqlite3* db, sqlite3_stmt* s) {
  // Any result other than SQLITE_DONE counts as a failure, a returned row included; the error text
  // is copied before the reset, which may replace it.
  if (sqlite3_step(s) != SQLITE_DONE) {
    const std::string error = sqlite3_errmsg(db);
    sqlite3_reset(s);
    throw std::runtime_error(std::string(sqlite3_sql(s)) + ": " + error);
  }
  // The reset keeps the statement ready to be bound and stepped for the next row.
  sqlite3_reset(s);
}

// Double-quotes an identifier and doubles each embedded quote, so a"b becomes "a""b".
std::string Quote(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// SQLITE_OPEN_NOMUTEX opens the connection without its own mutex, so no two threads may use it at
// once. The handle is wrapped before rc is checked, so a handle returned alongside an error is
// still held by the wrapper while the throw unwinds.
SqliteFile Open(const fs::path& path, int flags) {
  // The library set up as the engine's connections have it.
  narvos::db::internal::ConfigureLibrary();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteFile file(db);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(path.string() + ": " + (db ? sqlite3_errmsg(db) : "cannot open"));
  }
  return file;
}

SqliteFile OpenToRead(const fs::path& path) {
  // Checked first so that a missing path gives a message naming it.
  if (!fs::is_regular_file(path)) throw std::runtime_error("no database at " + path.string());
  return Open(path, SQLITE_OPEN_READONLY);
}

// The tables of a file, its own (sqlite_*) left out, sorted by name.
std::vector<std::string> Tables(sqlite3* db) {
  std::vector<std::string> names;
  // The ESCAPE makes the underscore literal; unescaped it would match any character and also drop
  // names such as sqliteXdata. The sort order matters: callers use binary_search and compare these
  // lists directly.
  Statement s = Prepare(db,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                        "'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
  }
  return names;
}

bool HasTable(sqlite3* db, const std::string& name) {
  // True only when the query yields a row for that exact name.
  Statement s = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Column `i` of the current row of `a` and column `j` of `b`: the same
// storage type and the same value (a real's bits, a text's bytes).
bool SameValue(sqlite3_stmt* a, int i, sqlite3_stmt* b, int j) {
  // Values whose storage types differ never match, so the integer 1 and the real 1.0 differ. Reals
  // are compared by their bits, so 0.0 and -0.0 differ and two NaNs with the same bits match.
  const int type = sqlite3_column_type(a, i);
  if (type != sqlite3_column_type(b, j)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(a, i) == sqlite3_column_int64(b, j);
    case SQLITE_FLOAT: {
      const double x = sqlite3_column_double(a, i), y = sqlite3_column_double(b, j);
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: {
      const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(a, i))
                                          : sqlite3_column_blob(a, i);
      const void* y = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(b, j))
                                          : sqlite3_column_blob(b, j);
      const int n = sqlite3_column_bytes(a, i);
      // Lengths are compared first; memcmp is skipped for empty values, whose pointer may be null.
      return n == sqlite3_column_bytes(b, j) && (n == 0 || std::memcmp(x, y, n) == 0);
    }
  }
}

// Values as the floor keeps them between the comparison and the writes:
// one byte of storage type, then an 8-byte integer or real, or a 4-byte
// length and the bytes of a text or blob.
void Append(std::string& out, sqlite3_stmt* s, int i) {
  // Numbers are written in the machine's own byte order. For example, the integer 5 takes 9 bytes
  // (a type byte and 8 bytes), and the text "ab" takes 7 (a type byte, a 4-byte length of 2, then
  // a and b).
  const int type = sqlite3_column_type(s, i);
  out += static_cast<char>(type);
  switch (type) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(s, i);
      out.append(reinterpret_cast<const char*>(&v), sizeof v);
      break;
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(s, i);
      out.append(reinterpret_cast<const char*>(&v), sizeof v);
      break;
    }
    default: {
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, i))
                                          : sqlite3_column_blob(s, i);
      const uint32_t n = static_cast<uint32_t>(sqlite3_column_bytes(s, i));
      out.append(reinterpret_cast<const char*>(&n), sizeof n);
      // A zero-length value adds no bytes, because its pointer may be null.
      if (n > 0) out.append(static_cast<const char*>(p), n);
    }
  }
}

// Binds the value at `p` (see Append) to parameter `k`; returns the next one.
const char* Bind(sqlite3_stmt* s, int k, const char* p) {
  // SQLITE_STATIC binds the text or blob without a copy, so the bytes at `p` must stay unchanged
  // until the statement is stepped or rebound.
  const int type = *p++;
  switch (type) {
    case SQLITE_NULL:
      sqlite3_bind_null(s, k);
      return p;
    case SQLITE_INTEGER: {
      int64_t v;
      std::memcpy(&v, p, sizeof v);
      sqlite3_bind_int64(s, k, v);
      return p + sizeof v;
    }
    case SQLITE_FLOAT: {
      double v;
      std::memcpy(&v, p, sizeof v);
      sqlite3_bind_double(s, k, v);
      return p + sizeof v;
    }
    default: {
      uint32_t n;
      std::memcpy(&n, p, sizeof n);
      p += sizeof n;
      if (type == SQLITE_TEXT) {
        sqlite3_bind_text(s, k, p, static_cast<int>(n), SQLITE_STATIC);
      } else {
        sqlite3_bind_blob(s, k, p, static_cast<int>(n), SQLITE_STATIC);
      }
      return p + n;
    }
  }
}

// A column value read from a call row, kept as the engine keeps a loaded row.
struct Cell {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// Only the field that matches the type is overwritten. The others keep whatever an earlier row
// left there, so only the field that `type` selects means anything.
void Read(sqlite3_stmt* s, int i, Cell& c) {
  c.type = sqlite3_column_type(s, i);
  switch (c.type) {
    case SQLITE_INTEGER:
      c.integer = sqlite3_column_int64(s, i);
      break;
    case SQLITE_FLOAT:
      c.real = sqlite3_column_double(s, i);
      break;
    case SQLITE_TEXT:
      c.bytes.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                     static_cast<size_t>(sqlite3_column_bytes(s, i)));
      break;
    case SQLITE_BLOB:
      c.bytes.assign(static_cast<const char*>(sqlite3_column_blob(s, i)),
                     static_cast<size_t>(sqlite3_column_bytes(s, i)));
      break;
    default:
      break;
  }
}

// The column that is the table's rowid (its INTEGER PRIMARY KEY), or "rowid"
// when it has none.
std::string RowidColumn(sqlite3* db, const std::string& table) {
  Statement s = Prepare(db, "SELECT name, type, pk FROM pragma_table_info(?)");
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string key;
  int keys = 0;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    if (sqlite3_column_int(s.get(), 2) == 0) continue;
    ++keys;
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
    if (type != nullptr && strcasecmp(type, "INTEGER") == 0) {
      key = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    }
  }
  return keys == 1 && !key.empty() ? key : "rowid";
}

}  // namespace

// One table's changes: its rows in key order, each removed, added (every
// column's value) or changed (the values of one of `sets`).
struct SameFileFloor::Table {
  // The two markers sit at the top of the uint32 range, so they never clash with an index into
  // `sets`, which counts up from 0.
  static constexpr uint32_t kAdded = UINT32_MAX;
  static constexpr uint32_t kRemoved = UINT32_MAX - 1;
  struct Row {
    int64_t key;
    uint32_t set;  // index into `sets`, kAdded or kRemoved
  };
  std::string name;
  std::string key;                   // its rowid column, or "rowid"
  std::vector<std::string> columns;  // every column, in order
  // Each distinct list of changed column indexes, counted from 0 in `columns`; every row with the
  // same changes shares one entry and one prepared UPDATE.
  std::vector<std::vector<int>> sets;
  // Ordered by key, because Compare appends rows as it walks rowids in ascending order.
  std::vector<Row> rows;
  std::string values;  // the rows' values, in order (see Append)

  // The UPDATE of one set: its columns, then the key.
  std::string UpdateSql(const std::vector<int>& set) const {
    // For example, the set {0, 2} over columns a, b and c gives UPDATE "t" SET "a" = ?, "c" = ?
    // WHERE "k" = ?, so the key is always parameter set.size() + 1.
    std::string sql = "UPDATE " + Quote(name) + " SET ";
    for (size_t j = 0; j < set.size(); ++j) {
      sql += (j ? ", " : "") + Quote(columns[static_cast<size_t>(set[j])]) + " = ?";
    }
    return sql + " WHERE " + Quote(key) + " = ?";
  }
};

namespace {

// `table` of `costed` against the same table of `unprocessed`, row by row in
// rowid order.
SameFileFloor::Table Compare(sqlite3* unprocessed, sqlite3* costed, const std::string& table) {
  SameFileFloor::Table t;
  t.name = table;
  // The key comes from the costed file; Compare requires both files to give the same column count.
  t.key = RowidColumn(costed, table);
  // Column 0 of each result is the rowid and the rest are the table's own columns; a table with a
  // rowid column therefore shows that column twice.
  const std::string sql = "SELECT rowid, * FROM " + Quote(table) + " ORDER BY rowid";
  Statement a = Prepare(unprocessed, sql), b = Prepare(costed, sql);
  const int n = sqlite3_column_count(b.get());
  if (n != sqlite3_column_count(a.get())) {
    throw std::runtime_error("the columns of " + table + " differ between the files");
  }
  for (int i = 1; i < n; ++i) t.columns.emplace_back(sqlite3_column_name(b.get(), i));
  // Maps each distinct changed-column list to its index in t.sets.
  std::map<std::vector<int>, uint32_t> set_of;
  std::vector<int> changed;
  // The walk merges two sorted key streams. With ka = 3 and kb = 5, row 3 exists only in the
  // unprocessed file and is recorded as removed, and only `a` advances. A stream that has ended
  // reads as INT64_MAX, but the tests check the more_ flags, so a real INT64_MAX key is still
  // handled.
  bool more_a = sqlite3_step(a.get()) == SQLITE_ROW, more_b = sqlite3_step(b.get()) == SQLITE_ROW;
  while (more_a || more_b) {
    const int64_t ka = more_a ? sqlite3_column_int64(a.get(), 0) : INT64_MAX;
    const int64_t kb = more_b ? sqlite3_column_int64(b.get(), 0) : INT64_MAX;
    if (!more_b || (more_a && ka < kb)) {
      // A removed row adds no values.
      t.rows.push_back({ka, SameFileFloor::Table::kRemoved});
      more_a = sqlite3_step(a.get()) == SQLITE_ROW;
      continue;
    }
    if (!more_a || kb < ka) {
      t.rows.push_back({kb, SameFileFloor::Table::kAdded});
      // When the rowid has no column of its own, it is stored first so that the insert can restore
      // the same rowid; otherwise the key column among the others carries it.
      if (t.key == "rowid") Append(t.values, b.get(), 0);
      for (int i = 1; i < n; ++i) Append(t.values, b.get(), i);
      more_b = sqlite3_step(b.get()) == SQLITE_ROW;
      continue;
    }
    changed.clear();
    for (int i = 1; i < n; ++i) {
      // Indexes are stored counting from 0 in t.columns, and the values are read from the costed
      // side at i + 1.
      if (!SameValue(a.get(), i, b.get(), i)) changed.push_back(i - 1);
    }
    if (!changed.empty()) {
      auto [it, added] = set_of.try_emplace(changed, static_cast<uint32_t>(t.sets.size()));
      if (added) t.sets.push_back(changed);
      t.rows.push_back({kb, it->second});
      for (int i : changed) Append(t.values, b.get(), i + 1);
    }
    more_a = sqlite3_step(a.get()) == SQLITE_ROW;
    more_b = sqlite3_step(b.get()) == SQLITE_ROW;
  }
  return t;
}

std::map<std::string, int64_t> Sequences(sqlite3* db) {
  std::map<std::string, int64_t> seq;
  // sqlite_sequence exists only once an AUTOINCREMENT table has been created, so a file without it
  // yields an empty map.
  if (!HasTable(db, "sqlite_sequence")) return seq;
  Statement s = Prepare(db, "SELECT name, seq FROM sqlite_sequence");
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    seq[reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))] =
        sqlite3_column_int64(s.get(), 1);
  }
  return seq;
}

// The value after the one at `p` (see Append).
const char* Skip(const char* p) {
  const int type = *p++;
  if (type == SQLITE_NULL) return p;
  // Integers and reals both take 8 bytes after the type byte, as Append writes them.
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return p + 8;
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return p + sizeof n + n;
}

// One directory table's changes: the rows removed, then those changed, then
// those added, each by key.
void WriteDirectoryRows(sqlite3* db, const SameFileFloor::Table& t) {
  using Table = SameFileFloor::Table;
  // A table without a rowid column must list rowid in its INSERT, matching the leading value that
  // Compare appended for added rows.
  const bool hidden_key = t.key == "rowid";
  Statement remove =
      Prepare(db, "DELETE FROM " + Quote(t.name) + " WHERE " + Quote(t.key) + " = ?");
  std::vector<Statement> change;
  for (const std::vector<int>& set : t.sets) change.push_back(Prepare(db, t.UpdateSql(set)));
  std::string names = hidden_key ? "rowid" : "", marks = hidden_key ? "?" : "";
  for (const std::string& c : t.columns) {
    names += (names.empty() ? "" : ", ") + Quote(c);
    marks += marks.empty() ? "?" : ", ?";
  }
  Statement add =
      Prepare(db, "INSERT INTO " + Quote(t.name) + " (" + names + ") VALUES (" + marks + ")");
  // For example, three columns and a hidden rowid give 4 values per added row.
  const size_t added_values = t.columns.size() + (hidden_key ? 1 : 0);
  // Each row's statement, how many values it binds and where they begin.
  struct Write {
    sqlite3_stmt* statement;
    size_t values;
    const char* at;
    int64_t key;
  };
  std::vector<Write> removed, changed, added;
  // The values of removed, changed and added rows are interleaved in key order. One pass therefore
  // records where each row's values begin, and Skip moves `p` past them; a removed row has none.
  const char* p = t.values.data();
  for (const Table::Row& r : t.rows) {
    Write w{nullptr, 0, p, r.key};
    if (r.set == Table::kRemoved) {
      w.statement = remove.get();
      removed.push_back(w);
    } else if (r.set == Table::kAdded) {
      w.statement = add.get();
      w.values = added_values;
      added.push_back(w);
    } else {
      w.statement = change[r.set].get();
      w.values = t.sets[r.set].size();
      changed.push_back(w);
    }
    for (size_t j = 0; j < w.values; ++j) p = Skip(p);
  }
  // The rows are written in three passes, removed first, then changed, then added, each in key
  // order.
  for (const auto* writes : {&removed, &changed, &added}) {
    for (const Write& w : *writes) {
      const char* v = w.at;
      int k = 1;
      for (size_t j = 0; j < w.values; ++j) v = Bind(w.statement, k++, v);
      // Removes and updates take the key as their last parameter, after any set values; inserts
      // carry the key among their values.
      if (w.statement != add.get()) sqlite3_bind_int64(w.statement, k, w.key);
      Step(db, w.statement);
    }
  }
}

}  // namespace

SqliteFile OpenForFloor(const fs::path& path) {
  if (!fs::is_regular_file(path)) throw std::runtime_error("no database at " + path.string());
  SqliteFile db = Open(path, SQLITE_OPEN_READWRITE);
  // A negative cache_size is in KiB, so -32768 is 32 MiB; mmap_size is 256 MiB. WAL journaling
  // with synchronous NORMAL syncs the log at checkpoints rather than on each commit.
  for (const char* pragma :
       {"PRAGMA cache_size = -32768", "PRAGMA mmap_size = 268435456", "PRAGMA journal_mode = WAL",
        "PRAGMA synchronous = NORMAL", "PRAGMA temp_store = MEMORY"}) {
    Exec(db.get(), pragma);
  }
  return db;
}

std::vector<std::string> TablesThatDiffer(const fs::path& a, const fs::path& b) {
  SqliteFile fa = OpenToRead(a), fb = OpenToRead(b);
  // Both lists leave out SQLite's own tables; sqlite_sequence is compared on its own at the end.
  const std::vector<std::string> ta = Tables(fa.get()), tb = Tables(fb.get());
  std::set<std::string> names(ta.begin(), ta.end());
  names.insert(tb.begin(), tb.end());
  std::vector<std::string> differ;
  for (const std::string& name : names) {
    // A table present in only one file differs without its rows being read.
    if (!std::binary_search(ta.begin(), ta.end(), name) ||
        !std::binary_search(tb.begin(), tb.end(), name)) {
      differ.push_back(name);
      continue;
    }
    const std::string sql = "SELECT rowid, * FROM " + Quote(name) + " ORDER BY rowid";
    Statement sa = Prepare(fa.get(), sql), sb = Prepare(fb.get(), sql);
    const int n = sqlite3_column_count(sa.get());
    bool same = n == sqlite3_column_count(sb.get());
    // Each pass steps both files once. Files that end together are the same; one that ends first,
    // or any unequal column, rowid included, marks the table and stops the walk.
    while (same) {
      const bool more_a = sqlite3_step(sa.get()) == SQLITE_ROW;
      const bool more_b = sqlite3_step(sb.get()) == SQLITE_ROW;
      if (more_a != more_b) same = false;
      if (!more_a || !same) break;
      for (int i = 0; i < n && same; ++i) same = SameValue(sa.get(), i, sb.get(), i);
    }
    if (!same) differ.push_back(name);
  }
  // sqlite_sequence is listed last, after the other names in sorted order.
  if (Sequences(fa.get()) != Sequences(fb.get())) differ.push_back("sqlite_sequence");
  return differ;
}

SameFileFloor::SameFileFloor(const fs::path& unprocessed, const fs::path& costed,
                             std::string calls_table) {
  SqliteFile before = OpenToRead(unprocessed), after = OpenToRead(costed);
  const std::vector<std::string> tables = Tables(after.get());
  // The two files must hold the same table names; column counts are checked later, table by table,
  // in Compare.
  if (tables != Tables(before.get())) {
    throw std::runtime_error("the tables differ between " + unprocessed.string() + " and " +
                             costed.string());
  }
  if (!std::binary_search(tables.begin(), tables.end(), calls_table)) {
    throw std::runtime_error("no table " + calls_table + " in " + costed.string());
  }
  for (const std::string& table : tables) {
    // Every table is compared, the calls table included; its changes are kept apart because Run
    // replays them in a different way.
    Table t = Compare(before.get(), after.get(), table);
    if (table == calls_table) {
      for (const Table::Row& r : t.rows) {
        // Run only updates the call rows it reads, so an added or removed call row could not be
        // replayed.
        if (r.set == Table::kAdded || r.set == Table::kRemoved) {
          throw std::runtime_error("the batch pass added or removed rows of " + table);
        }
      }
      calls_ = std::make_unique<Table>(std::move(t));
    } else if (!t.rows.empty()) {
      directory_.push_back(std::move(t));
    }
  }
  const auto seq_before = Sequences(before.get());
  // Only counters that are new or changed in the costed file are kept; a counter present only in
  // the unprocessed file is not recorded.
  for (const auto& [name, seq] : Sequences(after.get())) {
    const auto it = seq_before.find(name);
    if (it == seq_before.end() || it->second != seq) sequences_.emplace_back(name, seq);
  }
}

SameFileFloor::~SameFileFloor() = default;

size_t SameFileFloor::ColumnSets() const { return calls_->sets.size(); }

// Every row kept for the calls table is a changed row, because unchanged rows are never recorded
// and added or removed ones are refused.
int64_t SameFileFloor::ChangedCalls() const { return static_cast<int64_t>(calls_->rows.size()); }

int64_t SameFileFloor::DirectoryRows() const {
  int64_t n = 0;
  for (const Table& t : directory_) n += static_cast<int64_t>(t.rows.size());
  return n;
}

// Returns the number of call rows read, changed or not. Batches committed before an error stay
// committed; only the open transaction is rolled back.
int64_t SameFileFloor::Run(sqlite3* db, int commit_rows) const {
  commit_rows = std::max(commit_rows, 1);
  const Table& calls = *calls_;
  // The selection, walked in key order a transaction at a time: a statement
  // left open across a commit would hold its snapshot, and no checkpoint
  // could pass it.
  Statement select = Prepare(db, "SELECT * FROM " + Quote(calls.name) + " WHERE " +
                                     Quote(calls.key) + " > ? ORDER BY " + Quote(calls.key));
  // SELECT * has no rowid column unless the table declares one, so a calls table whose key is
  // "rowid" ends in the throw below.
  int key_column = -1;
  const int n = sqlite3_column_count(select.get());
  for (int i = 0; i < n; ++i) {
    if (strcasecmp(sqlite3_column_name(select.get(), i), calls.key.c_str()) == 0) key_column = i;
  }
  if (key_column < 0) throw std::runtime_error("no key column in " + calls.name);
  std::vector<Statement> updates;
  for (const std::vector<int>& set : calls.sets) {
    updates.push_back(Prepare(db, calls.UpdateSql(set)));
  }

  std::vector<Cell> row(static_cast<size_t>(n));
  size_t next = 0;                           // the next changed row
  const char* values = calls.values.data();  // its values
  int64_t read = 0;
  int64_t last = INT64_MIN;
  // IMMEDIATE takes the write lock when the transaction begins rather than at the first update.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    for (bool more = true; more;) {
      sqlite3_bind_int64(select.get(), 1, last);
      int in_transaction = 0;
      int rc = SQLITE_DONE;
      // in_transaction is tested before stepping, so no row is fetched past the batch and lost
      // when the statement is reset.
      while (in_transaction < commit_rows && (rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) Read(select.get(), i, row[static_cast<size_t>(i)]);
        // The key is read as an integer, which the INTEGER type of a rowid column gives.
        last = row[static_cast<size_t>(key_column)].integer;
        ++read;
        ++in_transaction;
        // Changed rows are in key order, so only calls.rows[next] can match. If the changed key is
        // 7 and the rows read are 5 and then 9, 9 passes 7, and row 7 is reported missing.
        if (next < calls.rows.size() && calls.rows[next].key <= last) {
          if (calls.rows[next].key < last) {
            throw std::runtime_error("changed row " + std::to_string(calls.rows[next].key) +
                                     " of " + calls.name + " is missing");
          }
          const std::vector<int>& set = calls.sets[calls.rows[next].set];
          sqlite3_stmt* update = updates[calls.rows[next].set].get();
          int k = 1;
          // The packed values are consumed in row order, and only changed rows have any, so
          // `values` stays in step with `next`.
          for (size_t j = 0; j < set.size(); ++j) values = Bind(update, k++, values);
          sqlite3_bind_int64(update, k, last);
          Step(db, update);
          ++next;
        }
      }
      // Only a full batch starts another one. With commit_rows 2 and 4 rows, the passes read 2, 2
      // and then 0 rows, and the empty pass ends the walk.
      more = in_transaction == commit_rows;
      // A short batch must end at SQLITE_DONE; any other code is a read error.
      if (!more && rc != SQLITE_DONE) Fail(db, "reading " + calls.name);
      sqlite3_reset(select.get());
      if (more) {
        Exec(db, "COMMIT");
        Exec(db, "BEGIN IMMEDIATE");
      }
    }
    // Changed rows whose keys lie beyond the last row read were never reached.
    if (next < calls.rows.size()) {
      throw std::runtime_error("changed row " + std::to_string(calls.rows[next].key) + " of " +
                               calls.name + " is missing");
    }

    // The directory tables and counters are written in the same final transaction as the last
    // batch.
    for (const Table& t : directory_) WriteDirectoryRows(db, t);
    if (!sequences_.empty()) {
      Statement set_seq = Prepare(db, "UPDATE sqlite_sequence SET seq = ? WHERE name = ?");
      Statement add_seq = Prepare(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
      for (const auto& [name, seq] : sequences_) {
        sqlite3_bind_int64(set_seq.get(), 1, seq);
        sqlite3_bind_text(set_seq.get(), 2, name.c_str(), -1, SQLITE_STATIC);
        Step(db, set_seq.get());
        // No row was updated, so the counter has no row yet and is inserted instead.
        if (sqlite3_changes(db) == 0) {
          sqlite3_bind_text(add_seq.get(), 1, name.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(add_seq.get(), 2, seq);
          Step(db, add_seq.get());
        }
      }
    }
    Exec(db, "COMMIT");
  } catch (...) {
    // Any error from the rollback is ignored, so the original exception is the one that
    // propagates.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return read;
}

}  // namespace narvos::bench

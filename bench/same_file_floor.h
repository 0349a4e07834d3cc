// The same-file floor: the database's own share of a batch pass on the file,
// with no costing, no key set and no engine, straight through SQLite. On a
// fresh copy of the unprocessed product database it walks the batch pass's
// selection (every call row, in key order), reads each row whole and writes
// back by key only the columns the pass changed in that row, with the values
// the pass left there: the rows that change the same columns share one
// prepared UPDATE, a transaction commits every `commit_rows` rows read, and
// the directory rows the pass changed, added or removed (extensions,
// contacts, their counters) are written once, at the end. The file that
// comes out holds what the batch-costed file holds, table by table.
//
// What to write is found before the timed part: a batch-costed copy is
// compared with the unprocessed database table by table (SameFileFloor's
// constructor), and the floor replays the difference.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace narvos::bench {

struct CloseSqlite {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteFile = std::unique_ptr<sqlite3, CloseSqlite>;

// Opens an existing SQLite file for writing with the settings the product
// database gets from the data-access layer (WAL journal, synchronous NORMAL,
// its page cache and memory map). Throws std::runtime_error.
SqliteFile OpenForFloor(const std::filesystem::path& path);

// The tables whose rows differ between the SQLite files `a` and `b`, by
// name: a table found in one file only, or whose rows differ in number, in
// key (rowid) or in any value, the value's storage type included.
// `sqlite_sequence` is compared by table name, not by its own rowid. Empty
// when the files hold the same rows. Throws std::runtime_error.
std::vector<std::string> TablesThatDiffer(const std::filesystem::path& a,
                                          const std::filesystem::path& b);

class SameFileFloor {
 public:
  // Every table of `costed` (the batch pass's result) against `unprocessed`
  // (the database it started from; both closed SQLite files with the same
  // tables). Throws std::runtime_error when the tables differ between the
  // files, or when the pass added or removed a row of `calls_table`.
  SameFileFloor(const std::filesystem::path& unprocessed, const std::filesystem::path& costed,
                std::string calls_table = "Chiamate");
  ~SameFileFloor();
  SameFileFloor(const SameFileFloor&) = delete;
  SameFileFloor& operator=(const SameFileFloor&) = delete;

  // Runs the floor on `db`, a fresh copy of the unprocessed database
  // (OpenForFloor): reads every call row in key order, writes the changes,
  // commits every `commit_rows` rows read (at least 1) and once at the end,
  // after the directory rows. Returns the call rows read. Throws
  // std::runtime_error when SQLite fails or a changed call row is missing
  // from the file (the transaction open then is rolled back).
  int64_t Run(sqlite3* db, int commit_rows = 8192) const;

  // The distinct sets of columns the call rows change: one UPDATE each.
  size_t ColumnSets() const;
  // The call rows the pass changed.
  int64_t ChangedCalls() const;
  // The directory rows the pass changed, added or removed (every table but
  // the calls and `sqlite_sequence`).
  int64_t DirectoryRows() const;

  struct Table;  // one table's changes (same_file_floor.cc)

 private:
  std::unique_ptr<Table> calls_;
  std::vector<Table> directory_;
  // `sqlite_sequence` as the pass left it, for the tables whose entry changed.
  std::vector<std::pair<std::string, int64_t>> sequences_;
};

}  // namespace narvos::bench

// Stand-in for another program of the suite that holds the product database
// for a while (an import program writing a long batch of calls), built with
// the tests and never installed:
//
//   db_lock_holder <database file> <ready file> <milliseconds>
//
// It opens the SQLite file, takes its write lock with BEGIN EXCLUSIVE (in
// WAL mode readers go on, writers wait), creates the ready file, holds the
// lock for the time given, then rolls back and ends with status 0. Status 1
// when the lock cannot be taken within five seconds.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 1;
  }
  if (std::FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// For tests: another program holding the product database's write lock for
// a while, as a process of its own (the stand-in db_lock_holder), since the
// locks of a SQLite file belong to the process that takes them.
#pragma once

#include <filesystem>

#include "platform/process.h"

namespace narvos::wizard::testing {

class BloccoDatabase {
 public:
  // Starts the stand-in on the SQLite file `database`, holding its write
  // lock for `millisecondi`, and returns once the lock is held (a failure
  // to start or to take the lock fails the test). `ready` is a file the
  // stand-in creates then; it must not exist yet.
  BloccoDatabase(const std::filesystem::path& database, const std::filesystem::path& ready,
                 int millisecondi);
  // Ends the stand-in (SIGTERM, by its id) when it still runs, and reaps it.
  ~BloccoDatabase();
  BloccoDatabase(const BloccoDatabase&) = delete;
  BloccoDatabase& operator=(const BloccoDatabase&) = delete;

  // Waits for the stand-in's own end, the lock released: true when it ended
  // with status 0.
  bool Fine();

 private:
  process::ChildProcess child_;
};

}  // namespace narvos::wizard::testing

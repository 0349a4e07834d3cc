#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "wizard/testing/db_lock_holder.h"

namespace narvos::wizard::testing {

BloccoDatabase::BloccoDatabase(const std::filesystem::path& database,
                               const std::filesystem::path& ready, int millisecondi) {
  const std::vector<std::string> args = {database.string(), ready.string(),
                                         std::to_string(millisecondi)};
  const std::error_code ec = child_.Start(NARVOS_DB_LOCK_HOLDER, args);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(narvos::testing::WaitUntil([&] {
    std::error_code e;
    // A value from Wait(0) means the child has already ended, so polling stops instead of waiting
    // for a ready file that will never come.
    return std::filesystem::exists(ready, e) || child_.Wait(0).has_value();
  })) << "the stand-in neither took the lock nor ended";
  EXPECT_TRUE(std::filesystem::exists(ready)) << "the stand-in could not take the lock";
}

BloccoDatabase::~BloccoDatabase() {
  // There is nothing to end when the child never started or has already ended.
  if (!child_.started() || child_.Wait(0).has_value()) return;
  kill(child_.pid(), SIGTERM);
  child_.Wait(10000);
}

bool BloccoDatabase::Fine() {
  if (!child_.started()) return false;
  const std::optional<int> status = child_.Wait(60000);
  // A wait that runs past 60 s gives nullopt, which never equals 0, so the result is false.
  return status == 0;
}

}  // namespace narvos::wizard::testing

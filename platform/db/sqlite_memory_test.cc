#include "platform/db/sqlite_memory.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/test_support.h"

namespace narvos::db::internal {
namespace {

namespace mem = sqlite_memory;

// Every block holds at least what was asked, rounded as Roundup says,
// aligned for any value, and can be filled to its end.
TEST(SqliteMemoryTest, BlocksHoldWhatWasAskedRoundedAsRoundupSays) {
  struct Case {
    int asked;
    int usable;
  };
  const Case cases[] = {{1, 16},      {15, 16},     {16, 16},     {17, 32},
                        {1023, 1024}, {1024, 1024}, {1025, 1040}, {70000, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(mem::Roundup(c.asked), c.usable);
    void* p = mem::Allocate(c.asked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem::Size(p), c.usable);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xA5, static_cast<size_t>(c.usable));
    mem::Free(p);
  }
}

TEST(SqliteMemoryTest, ASmallBlockGivenBackIsHandedOutAgainAtItsSize) {
  void* p = mem::Allocate(40);
  const size_t kept = mem::CachedBytes();
  mem::Free(p);
  EXPECT_EQ(mem::CachedBytes(), kept + 48);
  EXPECT_EQ(mem::Allocate(33), p);  // the same class
  EXPECT_EQ(mem::CachedBytes(), kept);
  mem::Free(p);

  // A large block goes back to the C library.
  void* large = mem::Allocate(4096);
  const size_t before = mem::CachedBytes();
  mem::Free(large);
  EXPECT_EQ(mem::CachedBytes(), before);
}

// A block moved to a larger or smaller size keeps its bytes up to the
// smaller of the two, across the sizes kept and those that are not.
TEST(SqliteMemoryTest, ReallocationKeepsTheBytes) {
  const int sizes[] = {10, 300, 1024, 5000, 9000, 2000, 700, 24};
  void* p = mem::Allocate(sizes[0]);
  std::vector<unsigned char> want(static_cast<size_t>(sizes[0]));
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<unsigned char>(i * 7);
  std::memcpy(p, want.data(), want.size());
  for (int n : sizes) {
    SCOPED_TRACE(n);
    p = mem::Reallocate(p, n);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(mem::Size(p), n);
    const size_t same = std::min(want.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::memcmp(p, want.data(), same), 0);
    want.resize(static_cast<size_t>(n));
    for (size_t i = same; i < want.size(); ++i) want[i] = static_cast<unsigned char>(i * 13);
    std::memcpy(p, want.data(), want.size());
  }
  mem::Free(p);
}

TEST(SqliteMemoryTest, AThreadKeepsNoMoreThanItsBound) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < 2 * mem::kCachedBytes / mem::kLargestCached; ++i) {
    blocks.push_back(mem::Allocate(static_cast<int>(mem::kLargestCached)));
  }
  for (void* p : blocks) mem::Free(p);
  EXPECT_LE(mem::CachedBytes(), mem::kCachedBytes);
  EXPECT_GT(mem::CachedBytes(), mem::kCachedBytes / 2);
}

// Blocks allocated on one thread may be given back on another, and a
// thread's kept blocks go back to the C library when it ends, even a block
// given back while it ends.
TEST(SqliteMemoryTest, BlocksCrossThreadsAndGoBackWhenAThreadEnds) {
  std::vector<void*> from_main;
  for (int i = 0; i < 64; ++i) from_main.push_back(mem::Allocate(24 + i));
  size_t kept_there = 0;
  std::thread t([&] {
    struct LateFree {
      void* p;
      ~LateFree() { mem::Free(p); }
    };
    thread_local LateFree late{mem::Allocate(100)};
    for (void* p : from_main) mem::Free(p);
    kept_there = mem::CachedBytes();
    (void)late;
  });
  t.join();
  EXPECT_GT(kept_there, 0u);
}

// Once the layer has set the library up, SQLite's own blocks come from the
// cache: a block's size is rounded as the cache rounds it, and a block
// given back is handed out again.
TEST(SqliteMemoryTest, SqliteAllocatesThroughTheCacheOnceTheLayerSetItUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer SQLite allocates from it";
#endif
  narvos::testing::TempDir dir;
  const std::string path = (dir.path() / "m.db").string();
  auto conn = CreateSqliteFile(path);
  conn->Execute("CREATE TABLE t (a TEXT)");
  conn->Execute("INSERT INTO t VALUES ('uno')");
  void* p = sqlite3_malloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sqlite3_msize(p), static_cast<sqlite3_uint64>(mem::Roundup(100)));
  sqlite3_free(p);
  EXPECT_EQ(sqlite3_malloc(100), p);
  sqlite3_free(p);
}

}  // namespace
}  // namespace narvos::db::internal

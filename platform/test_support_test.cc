// The tests' own helpers: a temporary folder is made and removed with what
// it holds, or fails with its cause, never leaving a test an empty path
// (which would put the test's files in the current folder).
#include "platform/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace narvos::testing {
namespace {

TEST(TempDirTest, IsMadeAndRemovedWithWhatItHolds) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    std::ofstream(dir / "file") << "x";
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// A folder whose name would pass the system's length of a path: TMPDIR
// is there, the folder in it cannot be made.
TEST(TempDirTest, AFolderThatCannotBeMadeFailsWithItsCause) {
  TempDir outer;
  std::filesystem::path deep = outer.path();
  while (deep.string().size() < 4080) {
    const size_t room = 4085 - deep.string().size() - 1;
    deep /= std::string(std::min<size_t>(room, 200), 'd');
  }
  std::filesystem::create_directories(deep);
  ScopedEnv tmpdir("TMPDIR", deep.string());
  try {
    TempDir dir;
    ADD_FAILURE() << "made at " << dir.path();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(deep.string()), std::string::npos) << what;
    EXPECT_NE(what.find(std::strerror(ENAMETOOLONG)), std::string::npos) << what;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(deep), {}), 0);
}

}  // namespace
}  // namespace narvos::testing

/*
 * Checks the case-blind lookup against a real temporary tree: a file reached through mixed
 * separators and letter case comes back spelt as on disk, while a missing file, a folder, a
 * wildcard and empty text give an empty name.
 */
#include "dbtools/dbupdate/file_search.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::dbupdate {
namespace {

TEST(TrovaFile, FindsTheFileWhateverItsSeparatorsAndLetterCase) {
  ::narvos::testing::TempDir dir;
  std::filesystem::create_directories(dir / "Work" / "Carrier");
  ::narvos::testing::WriteBytes(dir / "Work" / "Carrier" / "Voxitalia.mdb", "x");
  const std::string root = dir.path().string();
  struct Case {
    std::string path;
    const char* want;
  };
  // Cases two and three differ from the disk only in case or separators; the wildcard is taken
  // literally.
  const Case kCases[] = {
      {root + "/Work/Carrier/Voxitalia.mdb", "Voxitalia.mdb"},
      {root + "\\WORK\\carrier\\VOXITALIA.MDB", "Voxitalia.mdb"},
      {root + "/work\\Carrier/voxitalia.mdb", "Voxitalia.mdb"},
      {root + "/Work/Carrier/Teleconnessa.mdb", ""},
      {root + "/Work/Carrier", ""},
      {root + "/Work/Carrier/*.mdb", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TrovaFile(c.path), c.want);
  }
  EXPECT_EQ(PathFromData(root + "\\work\\CARRIER\\voxitalia.MDB"),
            dir / "Work" / "Carrier" / "Voxitalia.mdb");
}

}  // namespace
}  // namespace narvos::dbupdate

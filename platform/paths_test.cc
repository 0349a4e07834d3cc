#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::paths {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "NarvosRec1");
    fs::create_directories(dir_ / "International" / "Italia");
    WriteBytes(dir_ / "Narvos2000.ini", "");
    WriteBytes(dir_ / "NarvosRec1" / "Narvosrec.ini", "");
    WriteBytes(dir_ / "International" / "Italia" / "Prefissi.mdb", "");
    WriteBytes(dir_ / "Both.txt", "");
    WriteBytes(dir_ / "both.txt", "");
    WriteBytes(dir_ / "BOTH.TXT", "");
  }
  TempDir dir_;
};

struct ResolveCase {
  const char* name;
  const char* given;
  const char* want;  // relative to the temporary folder
};

TEST_F(PathsTest, ResolvesEachComponentIgnoringCase) {
  const ResolveCase cases[] = {
      {"exact", "Narvos2000.ini", "Narvos2000.ini"},
      {"lower case file", "narvos2000.ini", "Narvos2000.ini"},
      {"folder and file", "narvosrec1/NARVOSREC.INI", "NarvosRec1/Narvosrec.ini"},
      {"three levels", "INTERNATIONAL/italia/prefissi.MDB", "International/Italia/Prefissi.mdb"},
      {"exact spelling wins", "both.txt", "both.txt"},
      {"else first in name order", "Both.TXT", "BOTH.TXT"},
      {"missing file kept as given", "narvosrec1/Nuovo.ini", "NarvosRec1/Nuovo.ini"},
      {"rest kept after a missing folder", "nessuna/narvosrec1/x.ini", "nessuna/narvosrec1/x.ini"},
      {"dot dot kept", "narvosrec1/../narvos2000.ini", "NarvosRec1/../Narvos2000.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePathNoCase(dir_.path() / c.given), dir_.path() / c.want);
  }
  EXPECT_EQ(ResolveNoCase(dir_.path(), "NARVOS2000.INI"), dir_.path() / "Narvos2000.ini");
  EXPECT_EQ(ResolveNoCase(dir_.path(), "none.ini"), dir_.path() / "none.ini");
  EXPECT_EQ(ResolveNoCase(dir_.path() / "no-such-folder", "x"), dir_.path() / "no-such-folder" / "x");
  EXPECT_TRUE(ExistsNoCase(dir_.path() / "international/ITALIA"));
  EXPECT_FALSE(ExistsNoCase(dir_.path() / "international/francia"));
}

TEST_F(PathsTest, RelativePathsResolveFromTheWorkingFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  EXPECT_EQ(ResolvePathNoCase("narvosrec1/narvosrec.ini"), fs::path("NarvosRec1/Narvosrec.ini"));
  EXPECT_EQ(ResolvePathNoCase("./narvos2000.ini"), fs::path("./Narvos2000.ini"));
  fs::current_path(old);
}

TEST_F(PathsTest, ListsSortedWithoutCase) {
  WriteBytes(dir_ / "a.mdb", "");
  WriteBytes(dir_ / "Z.MDB", "");
  WriteBytes(dir_ / "b.MdB", "");
  std::vector<std::string> names;
  for (const auto& e : ListDirNoCase(dir_.path())) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mdb", "b.MdB", "BOTH.TXT", "Both.txt", "both.txt",
                                             "International", "Narvos2000.ini", "NarvosRec1",
                                             "Z.MDB"}));
  const auto entries = ListDirNoCase(dir_.path());
  EXPECT_TRUE(entries[5].is_directory);
  EXPECT_TRUE(entries[6].is_regular);
  names.clear();
  for (const auto& e : ListMatching(dir_.path(), "*.mdb")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mdb", "b.MdB", "Z.MDB"}));
  std::error_code ec;
  EXPECT_TRUE(ListDirNoCase(dir_.path() / "none", &ec).empty());
  EXPECT_TRUE(ec);
}

struct PatternCase {
  const char* pattern;
  const char* name;
  bool want;
};

TEST(MatchPattern, StarAndQuestionMarkIgnoringCase) {
  const PatternCase cases[] = {
      {"*.mdb", "Prefissi.MDB", true},
      {"*.mdb", ".mdb", true},
      {"*.mdb", "Prefissi.mdb.bak", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "x", false},
      {"NarvosRec*", "narvosrec1", true},
      {"NarvosRec*", "Narvos", false},
      {"?.drv", "a.DRV", true},
      {"?.drv", "ab.drv", false},
      {"?.drv", "\xC3\xA0.drv", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "abx", true},
      {"*a?", "banana", false},
      {"*A?", "bananas", true},
      {"[ab]", "[AB]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.want);
  }
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AtomicWrite, ReplacesWholeFileAndKeepsItsMode) {
  TempDir dir;
  const auto file = dir / "f.txt";
  const mode_t mask = umask(022);
  ASSERT_FALSE(AtomicWriteFile(file, "one"));
  EXPECT_EQ(ReadBytes(file), "one");
  EXPECT_EQ(ModeOf(file), 0644u);
  chmod(file.c_str(), 0640);
  ASSERT_FALSE(AtomicWriteFile(file, "two"));
  EXPECT_EQ(ReadBytes(file), "two");
  EXPECT_EQ(ModeOf(file), 0640u);
  ASSERT_FALSE(AtomicWriteFile(file, "three", kOwnerOnly));
  EXPECT_EQ(ModeOf(file), 0600u);
  umask(mask);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

TEST(AtomicWrite, FailureLeavesOldFileAndNoTemporary) {
  TempDir dir;
  EXPECT_TRUE(AtomicWriteFile(dir / "missing" / "f.txt", "x"));
  // Renaming over a folder fails: the folder stays and no temporary is left.
  fs::create_directory(dir / "taken");
  WriteBytes(dir / "taken" / "inside", "");
  EXPECT_TRUE(AtomicWriteFile(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

TEST(AtomicWrite, WriterInPiecesReplacesOnlyOnCommit) {
  TempDir dir;
  const auto file = dir / "out.txt";
  WriteBytes(file, "old");
  const std::string piece(70000, 'x');  // beyond the writer's buffer
  {
    AtomicFileWriter w(file);
    ASSERT_FALSE(w.Open());
    ASSERT_FALSE(w.Write(piece));
    ASSERT_FALSE(w.Write("y"));
    EXPECT_EQ(ReadBytes(file), "old");
    // Dropped without Commit: the old file stays, the temporary goes.
  }
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
  AtomicFileWriter w(file);
  ASSERT_FALSE(w.Open());
  ASSERT_FALSE(w.Write(piece));
  ASSERT_FALSE(w.Write("y"));
  ASSERT_FALSE(w.Commit());
  EXPECT_EQ(ReadBytes(file), piece + "y");
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

TEST(ProgramFolder, HomeElseExecutableFolder) {
  {
    ScopedEnv home("NARVOS_HOME", "/opt/narvos");
    EXPECT_EQ(ProgramFolder(), fs::path("/opt/narvos"));
  }
  {
    ScopedEnv home("NARVOS_HOME", "");
    EXPECT_EQ(ProgramFolder(), ExecutableFolder());
  }
  ScopedEnv home("NARVOS_HOME", std::nullopt);
  EXPECT_EQ(ProgramFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(ReadFile, WholeFileOrReason) {
  TempDir dir;
  WriteBytes(dir / "a", std::string("x\0y", 3));
  std::string out;
  ASSERT_TRUE(ReadFile(dir / "a", &out));
  EXPECT_EQ(out, std::string("x\0y", 3));
  std::error_code ec;
  EXPECT_FALSE(ReadFile(dir / "b", &out, &ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace narvos::paths

/*
 * Tests EntryPath's name rules and UnpackZip end to end on archives built by WriteZip. A good
 * archive lands whole, while escaping names, damaged bytes, and links or folders already in the
 * target each leave the target tree exactly as it was. UnpackTest seeds the target with Abc.drv,
 * which the archives try to replace, and with other.drv, which must survive every run.
 */
#include "platform/download/zip_unpack.h"

#include <gtest/gtest.h>

#include "platform/download/test_zip.h"
#include "platform/test_support.h"

namespace narvos::download {
namespace {

namespace fs = std::filesystem;
using narvos::download::testing::WriteZip;
using narvos::download::testing::ZipEntry;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::Tree;
using narvos::testing::WriteBytes;
using Kind = ZipEntry::Kind;

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target_);
    WriteBytes(target_ / "Abc.drv", "old");
    WriteBytes(target_ / "other.drv", "kept");
  }

  TempDir dir_;
  const fs::path target_ = dir_ / "driver";
  const fs::path archive_ = dir_ / "Abc.zip";
};

TEST(ZipEntryPath, KeepsEntriesInsideTheFolder) {
  // Separators of either kind merge and "." parts drop, so "./" gives the empty path that stands
  // for the folder; ".." is refused only as a whole part, so "a..b" passes.
  const std::pair<const char*, const char*> allowed[] = {
      {"Abc.drv", "Abc.drv"}, {"sub/x.txt", "sub/x.txt"},
      {"./a", "a"},           {"a//b", "a/b"},
      {"dir/", "dir"},        {"./", ""},
      {"a\\b", "a/b"},        {"a..b", "a..b"},
  };
  for (const auto& [name, want] : allowed) {
    SCOPED_TRACE(name);
    const auto got = EntryPath(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, fs::path(want));
  }
  // Covers empty names, parent parts in any position, absolute and drive forms, and control
  // characters (tab, DEL).
  for (const char* name : {"", "..", "../a", "a/..", "a/../../b", "/a", "\\a", "..\\a", "C:a",
                           "C:\\a", "a\tb", "a\x7f"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(EntryPath(name));
  }
}

TEST_F(UnpackTest, UnpacksFilesAndFoldersReplacingOldOnes) {
  // The second pass unpacks over the first pass's files, which also shows replacement. Tree lists
  // folders with a trailing slash and files as name=bytes, and the backslash entry yields a win
  // folder.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    WriteZip(archive_,
             {{"Abc.drv", "[Centralino]\r\nMarca=D'Alba\r\n"},
              {"empty/", "", Kind::kFolder},
              {"sub/deep/x.txt", std::string(100000, 'x')},
              {"win\\style.txt", "w"}},
             stored);
    std::string error;
    ASSERT_TRUE(UnpackZip(archive_, target_, &error)) << error;
    EXPECT_EQ(Tree(target_), (std::vector<std::string>{
                                 "Abc.drv=[Centralino]\r\nMarca=D'Alba\r\n",
                                 "empty/",
                                 "other.drv=kept",
                                 "sub/",
                                 "sub/deep/",
                                 "sub/deep/x.txt=" + std::string(100000, 'x'),
                                 "win/",
                                 "win/style.txt=w",
                             }));
  }
  std::string error;
  // A target two levels deep that does not exist yet is created.
  ASSERT_TRUE(UnpackZip(archive_, dir_ / "new" / "folder", &error)) << error;
  EXPECT_EQ(ReadBytes(dir_ / "new/folder/win/style.txt"), "w");
}

TEST_F(UnpackTest, RefusesAnArchiveThatLeavesItsFolderWhole) {
  const std::vector<std::string> before = Tree(target_);
  const std::vector<ZipEntry> bad[] = {
      {{"../evil.drv", "x"}},
      {{"sub/../../evil.drv", "x"}},
      {{"..\\evil.drv", "x"}},
      {{(dir_ / "evil.drv").string(), "x"}},
      {{"C:\\evil.drv", "x"}},
      {{"link", (dir_ / "outside").string(), Kind::kSymlink}, {"link/evil.drv", "x"}},
  };
  for (const auto& entries : bad) {
    SCOPED_TRACE(entries.back().name);
    // The good Abc.drv entry comes first, so an unchanged tree shows that nothing of the archive
    // was written before the refusal.
    std::vector<ZipEntry> with_good = {{"Abc.drv", "new"}};
    with_good.insert(with_good.end(), entries.begin(), entries.end());
    WriteZip(archive_, with_good);
    std::string error;
    EXPECT_FALSE(UnpackZip(archive_, target_, &error));
    // The cause in Italian, the archive and the entry named.
    EXPECT_TRUE(error.starts_with("la voce ")) << error;
    // The entry appears after the archive path inside parentheses.
    EXPECT_NE(error.find(" (" + archive_.string() + ", voce \""), std::string::npos) << error;
    EXPECT_EQ(Tree(target_), before);
    EXPECT_FALSE(fs::exists(dir_ / "evil.drv"));
  }
}

TEST_F(UnpackTest, DamagedArchivesChangeNothing) {
  const std::string content(5000, 'A');
  // Stored, so Big.drv's 5000 'A's sit verbatim in the archive; flipping one of them keeps the
  // structure readable but fails the CRC check during extraction.
  WriteZip(archive_, {{"Abc.drv", "new"}, {"Big.drv", content}}, /*stored=*/true);
  const std::string good = ReadBytes(archive_);
  std::string flipped = good;
  flipped[flipped.find(content) + 10] = 'B';
  // Each refused with its cause in Italian, the archive (and the entry)
  // named, libzip's own text after it.
  const std::string nessuno = "il file non è un archivio zip (" + archive_.string() + ")";
  const struct {
    const char* name;
    std::string bytes;
    std::string causa;
  } cases[] = {
      {"not a zip", "[Centralino]\r\nMarca=x\r\n", nessuno},
      {"empty", "", nessuno},
      {"cut short", good.substr(0, good.size() / 2), nessuno},
      {"checksum wrong", flipped,
       "dati dell'archivio danneggiati (controllo CRC non superato) (" + archive_.string() +
           ", voce \"Big.drv\")"},
  };
  const std::vector<std::string> before = Tree(target_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(archive_, c.bytes);
    std::string error;
    EXPECT_FALSE(UnpackZip(archive_, target_, &error));
    // Each error starts with the expected cause and names, then the separator before libzip's
    // text.
    EXPECT_TRUE(error.starts_with(c.causa + " — testo originale: ")) << error;
    EXPECT_EQ(Tree(target_), before);
  }
  std::string error;
  // A missing archive fails too; its message is not checked here.
  EXPECT_FALSE(UnpackZip(dir_ / "missing.zip", target_, &error));
}

// sub is a link that points outside, Folder.drv is a folder, and other.drv is a file. Each case
// would write through the link, over the folder, or below the file, so the landing check must
// refuse it before anything moves.
TEST_F(UnpackTest, NeverFollowsLinksOrOverwritesFoldersInTheTarget) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", target_ / "sub");
  fs::create_directories(target_ / "Folder.drv");
  const std::vector<std::string> before = Tree(target_);
  const std::vector<ZipEntry> cases[] = {
      {{"Abc.drv", "new"}, {"sub/evil.drv", "x"}},
      {{"Abc.drv", "new"}, {"Folder.drv", "x"}},
      {{"Abc.drv", "new"}, {"other.drv/x", "x"}},
  };
  for (const auto& entries : cases) {
    SCOPED_TRACE(entries.back().name);
    WriteZip(archive_, entries);
    std::string error;
    EXPECT_FALSE(UnpackZip(archive_, target_, &error));
    EXPECT_TRUE(error.starts_with("la voce non può essere messa in " + target_.string() + ": "))
        << error;
    EXPECT_EQ(Tree(target_), before);
    // An empty outside folder shows that nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
  }
}

}  // namespace
}  // namespace narvos::download

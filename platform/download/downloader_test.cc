#include "platform/download/downloader.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::download {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

TEST(BareFileName, AcceptsPlainNames) {
  for (const char* name : {"Alfa.zip", "Beta.drv", "list.asp", "d'Alba 2.zip", "citt\xC3\xA0.mdb",
                           "..x.zip", "x..", "100%.zip", "a#b?.zip", "\xE2\x82\xAC.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsBareFileName(name));
  }
}

TEST(BareFileName, RefusesWhatCouldLeaveTheFolder) {
  const std::string_view refused[] = {
      "",          ".",        "..",           "../x.zip",     "a/b.zip", "/etc/passwd",
      "..\\x.zip", "a\\b.zip", "tab\tname",    "line\r",       "del\x7f", "c1\xC2\x85",
      "\xFF.zip",  "\xC3",     "\xC0\xAF.zip", "\xED\xA0\x80",
  };
  for (const auto name : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    EXPECT_FALSE(IsBareFileName(name));
  }
  EXPECT_FALSE(IsBareFileName(std::string_view("nul\0x", 5)));
}

TEST(Listing, OneNamePerLine) {
  struct Case {
    const char* name;
    std::string_view body;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"CR LF", "list.asp\r\nAlfa.zip\r\nBeta.drv\r\n", {"list.asp", "Alfa.zip", "Beta.drv"}},
      {"LF, no final end", "Alfa.zip\nBeta.drv", {"Alfa.zip", "Beta.drv"}},
      {"blank lines skipped",
       "\r\n\nAlfa.zip\r\n \t\r\n\r\nBeta.drv\n\n",
       {"Alfa.zip", "Beta.drv"}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "Alfa.zip\r\n",
       {"Alfa.zip"}},
      {"names kept as sent", "../x.zip\r\n a b.zip\r\n", {"../x.zip", " a b.zip"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseListing(c.body), c.want);
  }
}

TEST(Addresses, PathsAreEscapedAndPasswordsNeverShown) {
  struct Case {
    const char* url;
    const char* escaped;
  };
  const Case cases[] = {
      {"https://h.invalid/Download/Narvos/Driver/", "https://h.invalid/Download/Narvos/Driver/"},
      {"http://127.0.0.1:8080/C/Regno Unito/Tele UK.zip",
       "http://127.0.0.1:8080/C/Regno%20Unito/Tele%20UK.zip"},
      {"http://h/a#b?.zip", "http://h/a%23b%3F.zip"},
      {"http://h/100%.zip", "http://h/100%25.zip"},
      {"http://h/already%20escaped", "http://h/already%20escaped"},
      {"http://h/citt\xC3\xA0 d'Alba", "http://h/citt%C3%A0%20d'Alba"},
      {"http://h", "http://h"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(EscapeUrlPath(c.url), c.escaped);
  }
  EXPECT_EQ(ShownUrl("https://user:secret@h.invalid/D/x.zip"), "https://h.invalid/D/x.zip");
  EXPECT_EQ(ShownUrl("https://h.invalid/D/a@b.zip"), "https://h.invalid/D/a@b.zip");
  EXPECT_EQ(ShownUrl("http://127.0.0.1:9/"), "http://127.0.0.1:9/");
}

TEST(StagedFileTest, ReplacesTheFinalFileOnlyOnCommit) {
  TempDir dir;
  const fs::path final_path = dir / "Tele.zip";
  WriteBytes(final_path, "old");
  {
    StagedFile staged(final_path);
    EXPECT_EQ(staged.path().parent_path(), dir.path());
    WriteBytes(staged.path(), "abandoned");
  }
  EXPECT_EQ(ReadBytes(final_path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "an abandoned staged file is removed";
  {
    StagedFile staged(final_path);
    WriteBytes(staged.path(), "new");
    EXPECT_EQ(staged.Commit(), std::error_code());
  }
  EXPECT_EQ(ReadBytes(final_path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  StagedFile missing(final_path);
  EXPECT_TRUE(missing.Commit()) << "nothing was staged";
  EXPECT_EQ(ReadBytes(final_path), "new");
}

}  // namespace
}  // namespace narvos::download

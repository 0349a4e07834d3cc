/*
 * Tests the form helpers with tables of named cases, each run under SCOPED_TRACE so a failure
 * names its row. Text and number helpers are called on literals. The file tests build a tree under
 * the temporary directory, named by the process id so parallel runs stay apart, and remove it
 * afterwards. The program-folder test sets NARVOS_HOME only around the call.
 */
#include "shared/form_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace narvos {
namespace {

namespace fs = std::filesystem;

struct TagCase {
  const char* name;
  const char* tag;
  int32_t want;
};

// The number is read from before the first semicolon, with blanks around it allowed, and rounded
// half to even: "2.5;" gives 2, "1e3;" gives 1000, "12;34;" gives 12.
TEST(NumeroDaTag, ReadsTheNumberBeforeTheFirstSemicolon) {
  const TagCase kCases[] = {
      {"number and semicolon", "1302;", 1302},
      {"further text after it", "1302;Etichetta", 1302},
      {"first semicolon counts", "12;34;", 12},
      {"blanks around the number", " 7 ;x", 7},
      {"negative number", "-5;", -5},
      {"fraction rounds half to even", "2.5;", 2},
      {"exponent form", "1e3;", 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumeroDaTag(c.tag), c.want);
  }
}

// Zero stands for every failure: no semicolon, nothing, blanks or a lone sign before it, letters
// after the digits, or a value beyond 32 bits.
TEST(NumeroDaTag, GivesZeroForTagsWithoutANumber) {
  const TagCase kCases[] = {
      {"empty tag", "", 0},
      {"no semicolon", "1302", 0},
      {"semicolon alone", ";", 0},
      {"text before semicolon", "abc;", 0},
      {"number followed by text", "12a;", 0},
      {"blank before semicolon", " ;", 0},
      {"beyond 32 bits", "99999999999;", 0},
      {"sign alone", "-;", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumeroDaTag(c.tag), c.want);
  }
}

struct CapsCase {
  const char* name;
  const char* text;
  const char* separator;
  const char* want;
};

// Only the character right after a separator changes. A doubled separator affects only what
// follows the second one, and a two-character separator is matched whole. An empty separator
// leaves the text as it was.
TEST(MaiuscoleDopoSeparatore, UpperCasesTheCharacterAfterEachSeparator) {
  const CapsCase kCases[] = {
      {"path with backslashes", "c:\\narvos\\driver\\file.drv", "\\",
       "c:\\Narvos\\Driver\\File.drv"},
      {"trailing separator changes nothing else", "c:\\narvos\\", "\\", "c:\\Narvos\\"},
      {"slash paths", "/opt/narvos/rec", "/", "/Opt/Narvos/Rec"},
      {"no separator", "narvos", "\\", "narvos"},
      {"empty text", "", "\\", ""},
      {"doubled separator", "a\\\\b", "\\", "a\\\\B"},
      {"separator of two characters", "uno--due--tre", "--", "uno--Due--Tre"},
      {"digits stay", "a\\1b", "\\", "a\\1b"},
      {"accented letter", "x/\xC3\xA8lite", "/", "x/\xC3\x88lite"},
      {"already upper", "a\\B", "\\", "a\\B"},
      {"empty separator changes nothing", "a-b", "", "a-b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaiuscoleDopoSeparatore(c.text, c.separator), c.want);
  }
}

TEST(Maiuscole, UpperCasesAsciiAndLatinLetters) {
  EXPECT_EQ(Maiuscole(" ab1\xC3\xA8z\xC3\xBF\xE2\x82\xAC "), " AB1\xC3\x88Z\xC5\xB8\xE2\x82\xAC ");
  EXPECT_EQ(Maiuscole(""), "");
  EXPECT_EQ(Maiuscole("A\xC3\xB7"), "A\xC3\xB7");  // the division sign has no upper case
}

// The folder gets exactly one slash before the file name whether or not it ends in one, and a
// non-empty folder is not changed.
TEST(PercorsoCompleto, JoinsFolderAndFileWithOneSeparator) {
  std::string folder = "/opt/narvos/";
  EXPECT_EQ(PercorsoCompleto("Narvos2000.ini", folder), "/opt/narvos/Narvos2000.ini");
  folder = "/opt/narvos";
  EXPECT_EQ(PercorsoCompleto("Narvos2000.ini", folder), "/opt/narvos/Narvos2000.ini");
  EXPECT_EQ(folder, "/opt/narvos");
}

// An empty folder argument is filled in with the NARVOS_HOME folder, and the result joins that
// folder with the file name.
TEST(PercorsoCompleto, EmptyFolderBecomesTheProgramFolder) {
  const fs::path home = fs::temp_directory_path() / ("narvos_home_" + std::to_string(getpid()));
  fs::create_directories(home);
  const char* old = std::getenv("NARVOS_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("NARVOS_HOME", home.c_str(), 1);
  std::string folder;
  const std::string path = PercorsoCompleto("Narvos2000.ini", folder);
  // The variable is restored, or unset when it was absent, before any expectation can fail.
  if (old != nullptr) setenv("NARVOS_HOME", saved.c_str(), 1); else unsetenv("NARVOS_HOME");
  fs::remove_all(home);
  EXPECT_EQ(fs::path(folder), home);
  EXPECT_EQ(fs::path(path), home / "Narvos2000.ini");
}

class EsisteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("narvos_esiste_" + std::to_string(getpid()));
    // Clears a tree left by an earlier run that had the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Sub");
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "onlyhidden");
    fs::create_directories(dir_ / "SubDir");
    Touch(dir_ / "Listino.MDB");
    Touch(dir_ / ".hidden.mdb");
    Touch(dir_ / "onlyhidden" / ".x");
    Touch(dir_ / "SubDir" / "File.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string P(const std::string& rest) const { return dir_.string() + rest; }
  fs::path dir_;
};

// Matching ignores case in every part, "*" and "?" patterns work, and a path ending in the
// separator is true when that folder holds a visible file.
TEST_F(EsisteFileTest, FindsOrdinaryFilesByNameOrPattern) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"exact name", P("/Listino.MDB")},
      {"other letter case", P("/listino.mdb")},
      {"star pattern", P("/*.mdb")},
      {"question mark pattern", P("/L?stino.mdb")},
      {"folder part in other case", P("/subdir/FILE.TXT")},
      {"folder ending in separator holds a file", P("/")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(EsisteFile(c.path));
  }
}

// Only visible plain files count. Folders, dot files, empty or missing folders, a file used as a
// folder and the empty path are all false.
TEST_F(EsisteFileTest, FalseForFoldersHiddenFilesAndMisses) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"empty path", ""},
      {"a folder", P("/Sub")},
      {"a hidden file", P("/.hidden.mdb")},
      {"pattern with no match", P("/*.txt")},
      {"empty folder", P("/empty/")},
      {"folder with hidden files only", P("/onlyhidden/")},
      {"pattern over hidden files only", P("/onlyhidden/*")},
      {"missing folder", P("/missing/Listino.mdb")},
      {"a file used as a folder", P("/Listino.MDB/x")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(EsisteFile(c.path));
  }
}

// Each position is (screen - form) / 2 kept as a double: (15360 - 6000) / 2 = 4680 and (1001 - 0)
// / 2 = 500.5. An oversized form goes negative.
TEST(PosizioneCentrata, CentresWithoutRounding) {
  struct Case {
    const char* name;
    double sw, sh, fw, fh;
    double want_left, want_top;
  };
  const Case kCases[] = {
      {"smaller form", 15360, 11520, 6000, 4500, 4680, 3510},
      {"odd difference keeps the half", 1001, 800, 0, 1, 500.5, 399.5},
      {"form larger than the screen", 800, 600, 1000, 700, -100, -50},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PosizioneForm pos = PosizioneCentrata(c.sw, c.sh, c.fw, c.fh);
    EXPECT_DOUBLE_EQ(pos.left, c.want_left);
    EXPECT_DOUBLE_EQ(pos.top, c.want_top);
  }
}

// The width plus one stays in pixels unless the second argument is 1. Then it is multiplied by the
// twips per pixel and rounded: (6 + 1) × 1440 / 108 = 93.33 gives 93.
TEST(LarghezzaMediaCarattere, AddsOneAndConvertsToTwipsOnRequest) {
  EXPECT_EQ(LarghezzaMediaDaMetrica(6, 0, 15), 7);
  EXPECT_EQ(LarghezzaMediaDaMetrica(6, 2, 15), 7);
  EXPECT_EQ(LarghezzaMediaDaMetrica(6, 1, 15), 105);
  EXPECT_EQ(LarghezzaMediaDaMetrica(6, 1, 1440.0 / 108), 93);  // 93.33 rounds down
}

TEST(CalcolaTabulazioni, ExampleWithOneWideColumn) {
  // Widths 0 and 3000 twips, 15 twips per pixel, average width 6 pixels: c = 8.
  const std::vector<int32_t> widths = {0, 3000};
  // 3000 / 15 = 200 pixels, and 200 / 8 = 25 characters. That makes the edge 25 × 4 = 100 and the
  // extent 25 × 8 = 200. The last edge is not a stop.
  const TabulazioniLista t = CalcolaTabulazioni(widths, 8, 15);
  EXPECT_EQ(t.edges, (std::vector<int32_t>{0, 100}));
  EXPECT_EQ(t.tab_stops, (std::vector<int32_t>{0}));
  EXPECT_EQ(t.horizontal_extent, 200);
}

TEST(CalcolaTabulazioni, StopsAccumulateColumnWidths) {
  struct Case {
    const char* name;
    std::vector<int32_t> widths;
    int32_t c;
    double tpp;
    std::vector<int32_t> want_edges;
    std::vector<int32_t> want_stops;
    int32_t want_extent;
  };
  // Each width goes to pixels rounded half to even, then to whole characters of c pixels with the
  // rest dropped. Edges add four per character, and the extent is total characters × c. Example:
  // 100 px gives 12 characters twice and 200 px gives 25, so edges are 48, 96, 196.
  const Case kCases[] = {
      {"three columns", {1500, 1500, 3000}, 8, 15, {48, 96, 196}, {48, 96}, 49 * 8},
      {"pixels round half to even", {45, 63}, 1, 18, {8, 24}, {8}, 6},
      {"remainder of a character dropped", {119}, 8, 1, {56}, {}, 112},
      {"no widths", {}, 8, 15, {}, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TabulazioniLista t = CalcolaTabulazioni(c.widths, c.c, c.tpp);
    EXPECT_EQ(t.edges, c.want_edges);
    EXPECT_EQ(t.tab_stops, c.want_stops);
    EXPECT_EQ(t.horizontal_extent, c.want_extent);
  }
}

TEST(AggiornaLarghezzaColonna, TakesTheWidestTextPlusMargin) {
  struct Case {
    const char* name;
    std::vector<int32_t> measures;
    std::vector<int32_t> widths;
    std::vector<int32_t> want;
  };
  // Element 1 becomes the widest measure plus 300 when that is wider: 1290 + 300 = 1590. Element 0
  // is never changed, and a short list grows to two elements.
  const Case kCases[] = {
      {"example of three texts", {1000, 1290, 800}, {0, 0}, {0, 1590}},
      {"wider column kept", {1000, 1290, 800}, {0, 2000}, {0, 2000}},
      {"no texts leave it", {}, {0, 700}, {0, 700}},
      {"element 0 untouched", {100}, {77, 0}, {77, 400}},
      {"short list extended", {100}, {}, {0, 400}},
  };
  // Copied because the widths are updated in place and the table is const.
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    AggiornaLarghezzaColonna(c.measures, c.widths);
    EXPECT_EQ(c.widths, c.want);
  }
}

}  // namespace
}  // namespace narvos

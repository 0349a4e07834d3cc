/*
 * Checks each shared routine through tables of inputs and expected results: file and folder
 * searches against a temporary tree, path splitting, the text edits, list membership, and result
 * emptiness on a small SQLite table read both as a key set and as a cursor. SCOPED_TRACE names the
 * input of each failing row.
 */
#include "wizard/util/utilities.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

class FileTestsTest : public ::testing::Test {
 protected:
  // Builds a folder holding a file, an empty folder, and a hidden folder and file, so the searches
  // can tell files, folders, pattern matches and hidden names apart.
  void SetUp() override {
    fs::create_directories(dir_ / "Rec");
    fs::create_directories(dir_ / "Vuota");
    fs::create_directories(dir_ / ".cartella");
    WriteBytes(dir_ / "Rec" / "dati.txt", "x");
    WriteBytes(dir_ / "Narvos2000.ini", "");
    WriteBytes(dir_ / ".nascosto", "");
  }
  TempDir dir_;
};

TEST_F(FileTestsTest, FileAndFolderSearchesTellFoldersFromFiles) {
  struct Case {
    const char* path;  // below the temporary folder
    bool file;         // TrovaFile
    bool entry;        // EsisteDirectory
  };
  const Case cases[] = {
      {"Rec", false, true},
      {"Rec/", false, true},
      {"Vuota/", false, true},
      {"vuota", false, true},
      {"Narvos2000.ini", true, true},
      {"NARVOS2000.INI", true, true},
      {"narvos*.ini", true, true},
      {"REC/Dati.TXT", true, true},
      {"Rec/*", true, true},
      {"Vuota/*", false, false},
      {"Narvos2000.ini/", false, false},
      {".nascosto", false, false},
      {".cartella", false, false},
      {"Mancante", false, false},
      {"Mancante/", false, false},
      {"Mancante/dati.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = (dir_.path() / c.path).string();
    EXPECT_EQ(TrovaFile(path), c.file);
    EXPECT_EQ(EsisteDirectory(path), c.entry);
  }
  EXPECT_FALSE(TrovaFile(""));
  EXPECT_FALSE(EsisteDirectory(""));
  // The root folder exists, reached through the branch for paths ending in "/".
  EXPECT_TRUE(EsisteDirectory("/"));
}

TEST(PathPartsTest, SplitAtTheLastSlashOrBackslash) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // A separator at index 0 leaves an empty folder, as in "/dati.txt"; a path without any separator
  // gives empty parts for both, not the whole name as file name.
  const Case cases[] = {
      {"C:\\Rec\\dati.txt", "C:\\Rec", "dati.txt"},
      {"dati.txt", "", ""},
      {"C:\\Rec\\", "C:\\Rec", ""},
      {"/srv/narvos/NarvosRec1/dati.txt", "/srv/narvos/NarvosRec1", "dati.txt"},
      {"/srv/rec/", "/srv/rec", ""},
      {"C:\\Rec/sub\\dati.txt", "C:\\Rec/sub", "dati.txt"},
      {"/srv\\rec/dati.txt", "/srv\\rec", "dati.txt"},
      {"/dati.txt", "", "dati.txt"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EstraiCartella(c.path), c.folder);
    EXPECT_EQ(EstraiNomeFile(c.path), c.name);
  }
}

TEST(TextEditsTest, SostituisciReplacesOneCharacterAndNeverRescans) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* want;
  };
  // A search of two characters, an empty one or the lone lead byte of "à" leaves the text as it
  // was; an empty replacement deletes each match.
  const Case cases[] = {
      {"l'ora d'aria", "'", "''", "l''ora d''aria"},
      {"l'ora d''aria", "'", "", "lora daria"},
      {"l'ora d'aria", "''", "x", "l'ora d'aria"},
      {"l'ora d'aria", "", "x", "l'ora d'aria"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"città è", "à", "a", "citta è"},
      {"città", "\xC3", "x", "città"},  // not a whole character
      {"", "'", "''", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sostituisci(c.text, c.search, c.replacement), c.want);
  }
}

TEST(TextEditsTest, RaddoppiaApiciDoublesEveryApostrophe) {
  EXPECT_EQ(RaddoppiaApici("Sant'Angelo dell'Orso"), "Sant''Angelo dell''Orso");
  // Three apostrophes, two of them adjacent, become six: each one is doubled on its own.
  EXPECT_EQ(RaddoppiaApici("D'Alba''"), "D''Alba''''");
  EXPECT_EQ(RaddoppiaApici("Roma"), "Roma");
  EXPECT_EQ(RaddoppiaApici(""), "");
}

TEST(TextEditsTest, OraConDuePuntiTurnsTheFirstTwoDotsOnly) {
  struct Case {
    const char* text;
    const char* want;
  };
  // One dot or none leaves the text untouched; a fourth part keeps its dot.
  const Case cases[] = {
      {"8.05.00", "8:05:00"}, {"12.30.45", "12:30:45"}, {"8.05", "8.05"},
      {"1.2.3.4", "1:2:3.4"}, {"8:05:00", "8:05:00"},   {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OraConDuePunti(c.text), c.want);
  }
}

TEST(TextEditsTest, InElencoComparesWithLetterCase) {
  const std::vector<std::string> carrier = {"Tim", "Wind"};
  EXPECT_FALSE(InElenco(carrier, "TIM"));
  EXPECT_TRUE(InElenco(carrier, "Tim"));
  EXPECT_TRUE(InElenco(carrier, "Wind"));
  EXPECT_FALSE(InElenco(carrier, ""));
  EXPECT_FALSE(InElenco({}, "Tim"));
}

TEST(RecordsetVuotoTest, EmptyOnlyWhenBeforeTheFirstRowAndAfterTheLast) {
  TempDir dir;
  // Two rows, so a filter naming no site yields an empty result while the full select does not.
  auto conn = db::CreateSqliteFile((dir / "prova.mdb").string());
  db::RunScript(*conn,
                "CREATE TABLE Siti (lPKId COUNTER, sNome TEXT(50));\n"
                "INSERT INTO Siti (sNome) VALUES ('Sede');\n"
                "INSERT INTO Siti (sNome) VALUES ('Filiale');\n");
  const char* kNone = "SELECT * FROM Siti WHERE sNome = 'Nessuno'";
  const char* kAll = "SELECT * FROM Siti";

  EXPECT_TRUE(RecordsetVuoto(*conn->OpenKeySet(kNone, {})));
  auto keys = conn->OpenKeySet(kAll, {"Siti", "lPKId"});
  EXPECT_FALSE(RecordsetVuoto(*keys));
  while (!keys->Eof()) keys->MoveNext();
  // Read to Eof, the key set is past its last row but no longer before its first, so it still
  // counts as having rows.
  EXPECT_FALSE(RecordsetVuoto(*keys)) << "at the end of a read set";

  // The same checks repeat with a cursor from Query.
  EXPECT_TRUE(RecordsetVuoto(*conn->Query(kNone)));
  auto cursor = conn->Query(kAll);
  EXPECT_FALSE(RecordsetVuoto(*cursor));
  while (!cursor->Eof()) cursor->MoveNext();
  EXPECT_FALSE(RecordsetVuoto(*cursor)) << "at the end of a read set";
}

}  // namespace
}  // namespace narvos::wizard

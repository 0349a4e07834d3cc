/*
 * Tests the folder-part split, the ordered checks of a remote recorder's two paths, and the browse
 * dialog's starting folder, all against folders in a temporary directory. The fixture makes a
 * recorder folder holding one ordinary file, a data folder holding the data file and an empty
 * folder, so a folder part passes only where a file sits. Every case table runs its rows under
 * SCOPED_TRACE, so a failing row is named by its text.
 */
#include "wizard/recorder/remote_paths.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

TEST(ParteCartella, RunsToTheLastSeparatorOrIsTheFirstCharacter) {
  // Mixed separators split at whichever comes last; a text with no separator after its first
  // character yields that first character.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/rec/Narvosrec.ini", "/srv/rec/"},
      {"//srv/rec/x", "//srv/rec/"},
      {"C:\\rec\\x.ini", "C:\\rec\\"},
      {"/srv\\rec/x\\y", "/srv\\rec/x\\"},
      {"/Narvosrec.ini", "/"},
      {"Narvosrec.ini", "N"},
      {"", ""},
  };
  for (const auto& [path, cartella] : cases) EXPECT_EQ(ParteCartella(path), cartella) << path;
}

// A share as the page sees it: the remote recorder's folder with its files.
class PercorsiRemoti : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(rec_);
    fs::create_directories(dati_);
    fs::create_directories(vuota_);
    WriteBytes(rec_ / "altro.txt", "x");
    // The data file's content is irrelevant; only an ordinary file existing in dati_ matters.
    WriteBytes(dati_ / "NarvosRec.txt", "");
  }
  EsitoPercorsiRemoti Controlla(const fs::path& ini, const fs::path& testo) {
    return ControllaPercorsiRemoti(ini.string(), testo.string(), "Narvosrec.ini", "NarvosRec.txt");
  }

  TempDir dir_;
  fs::path rec_ = dir_.path() / "rec";
  fs::path dati_ = dir_.path() / "dati";
  fs::path vuota_ = dir_.path() / "vuota";
  // Differs from the expected name NarvosRec.txt only in case, so it passes the name check
  // although no file of this exact name exists; only its folder must hold a file.
  fs::path testo_ = dati_ / "narvosrec.txt";
};

TEST_F(PercorsiRemoti, EachCheckShowsItsMessageInOrder) {
  WriteBytes(rec_ / "Narvosrec.ini", "[Siti]\r\n01=Sede\r\n");
  const fs::path ini = rec_ / "Narvosrec.ini";
  struct Case {
    const char* name;
    fs::path ini, testo;
    EsitoPercorsiRemoti atteso;
  };
  // Rows follow the order of the checks and each breaks only the check it names, so a row also
  // shows that every earlier check passed.
  const Case cases[] = {
      {"settings path empty", "", testo_, {2808, ""}},
      {"data path empty", ini, "", {2808, ""}},
      {"a backup's name", rec_ / "Narvosrec.ini.bak", testo_, {20600, "txtPath"}},
      {"an empty folder", vuota_ / "Narvosrec.ini", testo_, {20601, "txtPath"}},
      {"a missing folder", dir_.path() / "manca" / "Narvosrec.ini", testo_, {20601, "txtPath"}},
      {"the data file's name", ini, dati_ / "dati.txt", {20602, "txtPathTesto"}},
      {"the data file's folder", ini, vuota_ / "NarvosRec.txt", {20603, "txtPathTesto"}},
      {"one site", ini, testo_, {}},
      {"names in any case", rec_ / "NARVOSREC.INI", dati_ / "NARVOSREC.TXT", {}},
      {"a network path", "/" + (rec_ / "Narvosrec.ini").string(), testo_, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Controlla(c.ini, c.testo), c.atteso);
  }
}

TEST_F(PercorsiRemoti, OnlyASettingsFileWithTwoSitesIsRefused) {
  const fs::path ini = rec_ / "Narvosrec.ini";
  const std::pair<const char*, int> cases[] = {
      {"[Siti]\r\n01=Sede\r\n02=Filiale\r\n", 2807},
      {"[Siti]\r\n01=Sede\r\n02=Filiale\r\n03=Magazzino\r\n", 2807},
      {"[Siti]\r\n", 0},
      {"[General]\r\nCom=COM1\r\n", 0},
  };
  for (const auto& [testo, messaggio] : cases) {
    WriteBytes(ini, testo);
    EXPECT_EQ(Controlla(ini, testo_).messaggio, messaggio) << testo;
  }
  // A settings file missing from a folder that holds files is accepted, and
  // so is one that cannot be read.
  fs::remove(ini);
  EXPECT_EQ(Controlla(ini, testo_), EsitoPercorsiRemoti{});
  // A directory at the settings path cannot be read as a file, yet its folder still holds
  // altro.txt, so every check passes.
  fs::create_directory(ini);
  EXPECT_EQ(Controlla(ini, testo_), EsitoPercorsiRemoti{});
}

TEST_F(PercorsiRemoti, TheBrowseDialogStartsInTheTypedFolderWhenItHoldsAFile) {
  const fs::path programma = dir_.path() / "prog";
  const std::string rec = rec_.string() + "/";
  struct Case {
    const char* name;
    std::string testo;
    SoglieSfoglia soglie;
    std::string cartella;
  };
  const Case cases[] = {
      {"the root, settings", "/", kSoglieIni, programma.string()},
      {"the root, data", "/", kSoglieTesto, programma.string()},
      {"a short text", "ab", kSoglieIni, programma.string()},
      {"the settings file's folder", rec + "Narvosrec.ini", kSoglieIni, rec},
      {"the data file's folder", rec, kSoglieTesto, rec},
      {"a folder without files", vuota_.string() + "/x.ini", kSoglieIni, programma.string()},
      {"a missing folder", "/manca/da/sempre/x.ini", kSoglieIni, programma.string()},
      {"a network path", "//srv/rec/Narvosrec.ini", kSoglieIni, ""},
      {"a text without a folder", "Narvosrec.ini", kSoglieIni, programma.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CartellaInizialeSfoglia(c.testo, c.soglie, programma), c.cartella);
  }
}

}  // namespace
}  // namespace narvos::wizard

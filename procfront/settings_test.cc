#include "procfront/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "procfront/startup.h"
#include "procfront_test_dir.h"

namespace narvos::procfront {
namespace {

using testing::TempDir;

TEST(LeggiImpostazioni, MissingFilesGiveTheDefaults) {
  TempDir dir;
  Impostazioni s = LeggiImpostazioni(dir.path());
  EXPECT_EQ(s.msVersioneDB, "NON TROVATO");
  EXPECT_EQ(s.msDatabase, "non trovato");
  EXPECT_EQ(s.msDsn, "");
  EXPECT_EQ(s.msUtente, "");  // never the sentinel
  EXPECT_EQ(s.msPassword, "");
  EXPECT_EQ(s.filtro.table, "Chiamate");
  EXPECT_EQ(s.filtro.from, "");
  EXPECT_EQ(s.msOperazioni, "111111111111111101");
  EXPECT_FALSE(s.mbLoop);
  EXPECT_FALSE(s.mbVerbose);
  EXPECT_FALSE(s.mbNoUndo);
  EXPECT_FALSE(s.mbNoCount);
  EXPECT_EQ(s.mlTipoAggiornamento, 0);
  EXPECT_EQ(s.mlTipoCache, 0);
}

TEST(LeggiImpostazioni, ReadsBothFilesWhateverTheirCase) {
  TempDir dir;
  dir.Write("NARVOS2000.INI",
            "[Configurazione]\r\nVersioneDB=access\r\nDbForImp=/srv/Narvos2000.mdb\r\n"
            "DSNNarvos=NarvosPro\r\nLoginID=sa\r\nPwdID=x\r\n");
  dir.Write("VProc.ini",
            "[Filter]\nFrom=<yesterday>\nUntil=<today>\nWhere=sTipo='O'\nOrder=dData\n"
            "[Setup]\nTable=vChiamate\nLoop=Yes\nOperations=101\nVerbose=0\n"
            "TipoAggiornamento=1\nTipoCache=2\nNoUndo=1\nNoCount=0\n");
  Impostazioni s = LeggiImpostazioni(dir.path());
  EXPECT_EQ(s.msVersioneDB, "ACCESS");
  EXPECT_EQ(s.msDatabase, "/srv/Narvos2000.mdb");
  EXPECT_EQ(s.msDsn, "");  // not read for Access
  EXPECT_EQ(s.msUtente, "sa");
  EXPECT_EQ(s.msPassword, "x");
  EXPECT_EQ(s.filtro.from, "<yesterday>");
  EXPECT_EQ(s.filtro.until, "<today>");
  EXPECT_EQ(s.filtro.where, "sTipo='O'");
  EXPECT_EQ(s.filtro.order, "dData");
  EXPECT_EQ(s.filtro.table, "vChiamate");
  EXPECT_EQ(s.loop_text, "Yes");
  EXPECT_TRUE(s.mbLoop);
  EXPECT_EQ(s.msOperazioni, "101");
  EXPECT_FALSE(s.mbVerbose);
  EXPECT_EQ(s.mlTipoAggiornamento, 1);
  EXPECT_EQ(s.mlTipoCache, 2);
  EXPECT_TRUE(s.mbNoUndo);
  EXPECT_FALSE(s.mbNoCount);
}

TEST(LeggiImpostazioni, SqlServerReadsTheDataSourceInsteadOfTheFile) {
  TempDir dir;
  dir.Write("Narvos2000.ini",
            "[Configurazione]\nVersioneDB=SqlServer\nDbForImp=/srv/x.mdb\nDSNNarvos=NarvosPro\n");
  Impostazioni s = LeggiImpostazioni(dir.path());
  EXPECT_EQ(s.msVersioneDB, "SQLSERVER");
  EXPECT_EQ(s.msDsn, "NarvosPro");
  // DbForImp names the data source the start-up reads; no file is costed.
  EXPECT_EQ(s.msDatabase, "/srv/x.mdb");
  EXPECT_EQ(s.msPercorsoDatabase, "");
  EXPECT_EQ(s.DatabaseMostrato(), "NarvosPro");
}

struct FlagCase {
  const char* name;
  const char* line;
  bool loop, verbose, no_undo, no_count;
};

const FlagCase kFlags[] = {
    {"loop in lower case", "Loop=yes", true, false, false, false},
    {"loop any other word", "Loop=si", false, false, false, false},
    {"verbose with an empty value is on", "Verbose=", false, true, false, false},
    {"verbose any text but 0 is on", "Verbose=no", false, true, false, false},
    {"verbose 00 is not the text 0", "Verbose=00", false, true, false, false},
    {"no undo empty", "NoUndo=", false, false, true, false},
    {"no count text", "NoCount=x", false, false, false, true},
};

TEST(LeggiImpostazioni, FlagsFollowTheirTexts) {
  for (const auto& c : kFlags) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("vproc.ini", std::string("[Setup]\n") + c.line + "\n");
    Impostazioni s = LeggiImpostazioni(dir.path());
    EXPECT_EQ(s.mbLoop, c.loop);
    EXPECT_EQ(s.mbVerbose, c.verbose);
    EXPECT_EQ(s.mbNoUndo, c.no_undo);
    EXPECT_EQ(s.mbNoCount, c.no_count);
  }
}

struct NumberCase {
  const char* text;
  int32_t want;
};

const NumberCase kNumbers[] = {
    {"1", 1}, {"1.5", 2}, {"2.5", 2}, {"0.5", 0}, {"abc", 0}, {"", 0}, {"3 blocchi", 3},
    {"-1.5", -2}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    // Literals: past 32 bits out of range, past 64 bits as well (never the
    // bits left after wrapping round).
    {"&H1", 1}, {"&HFFFFFFFF", -1}, {"&H80000000", INT32_MIN}, {"&H100000000", INT32_MAX},
    {"&H8000000000000000", INT32_MAX}, {"&h10000000000000001", INT32_MAX},
    {"&O2000000000000000000001", INT32_MAX},
};

TEST(NumeroIniziale, RoundsTheLeadingNumberHalvesToEven) {
  for (const auto& c : kNumbers) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumeroIniziale(c.text), c.want);
  }
}

TEST(LeggiImpostazioni, AnEmptyValueIsNotTheDefault) {
  TempDir dir;
  dir.Write("vproc.ini", "[Setup]\nTable=\nOperations=\n");
  Impostazioni s = LeggiImpostazioni(dir.path());
  EXPECT_EQ(s.filtro.table, "");
  EXPECT_EQ(s.msOperazioni, "");
}

// A value of the selection that fills the reader's buffer (1023 characters
// or more) is read cut, as the reader's contract says, and the selection is
// refused: each such key is named with its section, the file and the limit.
// A shorter one, and any other key however long, is read as it stands.
TEST(LeggiImpostazioni, ASelectionValueThatFillsTheBufferIsNamedWithTheFileAndTheLimit) {
  struct Case {
    const char* name;
    std::string lines;        // of vproc.ini
    std::string where;        // Where as read
    std::vector<std::string> keys;  // "Key della sezione Section", in the order read
  };
  const std::string a1022(1022, 'a');
  const std::string a1023(1023, 'a');
  std::string e1022;
  for (int i = 0; i < 1022; ++i) e1022 += "\u00e8";
  const std::string lungo = "lPKId <= 10" + std::string(1100, ' ') + "AND lPKId > 5";
  const Case cases[] = {
      {"1022 characters", "[Filter]\nWhere=" + a1022 + "\n", a1022, {}},
      // In the file's code page one byte each, in memory two.
      {"1022 characters of two bytes each", "[Filter]\nWhere=" + std::string(1022, '\xe8') + "\n",
       e1022, {}},
      {"1023 characters", "[Filter]\nWhere=" + a1023 + "\n", a1023,
       {"Where della sezione Filter del file "}},
      {"a long condition", "[Filter]\nWhere=" + lungo + "\n", lungo.substr(0, 1023),
       {"Where della sezione Filter del file "}},
      {"every key of the selection",
       "[Filter]\nFrom=" + a1023 + "\nUntil=" + a1023 + "\nWhere=x\nOrder=" + a1023 +
           "\n[Setup]\nTable=" + a1023 + "\nOperations=" + std::string(2000, '1') + "\n",
       "x",
       {"From della sezione Filter", "Until della sezione Filter", "Order della sezione Filter",
        "Table della sezione Setup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("vproc.ini", c.lines);
    const Impostazioni s = LeggiImpostazioni(dir.path());
    EXPECT_EQ(s.filtro.where, c.where);
    if (c.keys.empty()) {
      EXPECT_EQ(s.selezione_tagliata, "");
      continue;
    }
    size_t at = 0;
    for (const std::string& k : c.keys) {
      at = s.selezione_tagliata.find("hiave " + k, at);
      EXPECT_NE(at, std::string::npos) << s.selezione_tagliata;
    }
    EXPECT_EQ(s.selezione_tagliata.rfind("Selezione delle chiamate non valida: la chiave ", 0), 0u);
  }
  // The whole text, for one key.
  TempDir dir;
  dir.Write("vproc.ini", "[Filter]\nWhere=" + lungo + "\n");
  EXPECT_EQ(LeggiImpostazioni(dir.path()).selezione_tagliata,
            "Selezione delle chiamate non valida: la chiave Where della sezione Filter del file " +
                (dir.path() / "vproc.ini").string() +
                " ha un valore di 1124 caratteri: se ne leggono al massimo 1023, e un valore che "
                "li raggiunge può essere tagliato, così la selezione non sarebbe quella scritta. "
                "Il valore deve essere più corto di 1023 caratteri.\rNessuna chiamata è stata "
                "elaborata.");
}

// vproc.ini is in Windows-1252: one saved in UTF-8 with its mark is refused
// where a value of the selection holds letters beyond ASCII (they would be
// read as other letters), and read as before where none does.
TEST(LeggiImpostazioni, AFileInUtf8WithItsMarkIsRefusedWhereTheSelectionHoldsOtherLetters) {
  for (const auto& [lines, keys] : std::vector<std::pair<std::string, std::string>>{
           {"\xEF\xBB\xBF[Filter]\nWhere=sCampo2 = 'citt\xC3\xA0'\n[Setup]\nTable=Chiamate\n",
            "Where"},
           {"\xEF\xBB\xBF[Filter]\nWhere=sTipo = 'O'\nOrder=[Qualit\xC3\xA0]\n", "Order"},
           {"\xEF\xBB\xBF[Filter]\nWhere=sTipo = 'O'\n", ""},
           {"[Filter]\nWhere=sCampo2 = 'citt\xE0'\n", ""},
       }) {
    SCOPED_TRACE(keys);
    TempDir d;
    d.Write("vproc.ini", lines);
    const Impostazioni s = LeggiImpostazioni(d.path());
    if (keys.empty()) {
      EXPECT_EQ(s.selezione_tagliata, "");
      continue;
    }
    EXPECT_EQ(s.selezione_tagliata,
              "Selezione delle chiamate non valida: il file " + (d.path() / "vproc.ini").string() +
                  " comincia con il segno della codifica UTF-8 e ha lettere fuori da ASCII in " +
                  keys +
                  ": si legge nella codifica Windows-1252 degli altri programmi, e quelle lettere "
                  "sarebbero lette come altre. Salvarlo in Windows-1252 (iconv -f UTF-8 -t "
                  "WINDOWS-1252).\rNessuna chiamata è stata elaborata.");
  }
}

// A vproc.ini that is there but cannot be read would read as a missing one,
// whose defaults select every call: one past a settings file's size (here
// sparse, 4 GB, never read) and one that is a folder are named with the
// cause, and nothing runs.
TEST(LeggiImpostazioni, AVprocIniThatCannotBeReadIsNamedAndNothingRuns) {
  TempDir d;
  const std::filesystem::path vproc = d.path() / "vproc.ini";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"sparse, 4 GB",
       [&] {
         d.Write("vproc.ini", "[Filter]\nWhere=sTipo = 'O'\n");
         ASSERT_EQ(truncate(vproc.c_str(), off_t{4} << 30), 0);
       },
       "troppo grande per un file di impostazioni: 4.294.967.296 byte, al massimo 1.048.576 (" +
           vproc.string() + ")"},
      {"a folder", [&] { std::filesystem::create_directory(vproc); },
       "\xC3\xA8 una cartella (" + vproc.string() + ") \xE2\x80\x94 testo originale: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(vproc);
    c.make();
    EXPECT_EQ(LeggiImpostazioni(d.path()).selezione_tagliata,
              "Impossibile leggere il file delle impostazioni: " + c.cause +
                  "\rNessuna chiamata \xC3\xA8 stata elaborata.");
  }
}

}  // namespace
}  // namespace narvos::procfront

/*
 * Tests the reader and writer for the recorder's settings file, and the value forms stored in it.
 * Each fixture test writes bytes into a temporary folder and opens the folder with
 * RecorderIni::InFolder. It then checks either the values read back or the exact bytes left on
 * disk, so CRLF line ends, the spelling of keys and CP1252 text are all part of what is checked.
 * The tests without the fixture check the free functions on their own: site key names and fixed
 * values, the save order, the device, handshake and parity codes, number text and lenient number
 * parsing, schedules, weekday masks and the stored Ora value.
 */
#include "shared/recorder_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace narvos::recini {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using namespace std::string_literals;

// A settings file as another program leaves it: CRLF, comments, a key the
// recorder added, keys and codes in other letter cases, an empty value, a
// CP1252 letter, no line end after the last line.
const std::string kOtherProgramFile =
    "; Narvo's Recorder\r\n"
    "[General]\r\n"
    "Com=COM1\r\n"
    "Log=Narvosrec.log\r\n"
    "\r\n"
    "[Siti]\r\n"
    "AB12=Sede di Forl\xEC\r\n"
    "CD34=Filiale\r\n"
    "\r\n"
    "[ab12]\r\n"
    "SitoAbilitato=1\r\n"
    "; scelto dal tecnico\r\n"
    "dispositivo=hdn40\r\n"
    "HANDSHAKE=xon\r\n"
    "parita=e\r\n"
    "Xon= 17\r\n"
    "Dati=\r\n"
    "UltimaLettura=12/12/2026\r\n"
    "Ricorrenza= 42\r\n"
    "Ogni= 1209600\r\n"
    "Ora=07:05 13/12/2026p";

// Each test gets its own TempDir. Ini() builds a new RecorderIni on every call, and File() is the
// file name in its usual letter case.
class RecorderIniTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_ / "Narvosrec.ini"; }
  RecorderIni Ini() const { return RecorderIni::InFolder(dir_.path()); }
  TempDir dir_;
};

TEST_F(RecorderIniTest, ReadsAFileAnotherProgramWrote) {
  WriteBytes(File(), kOtherProgramFile);
  const RecorderIni ini = Ini();
  struct Case {
    const char* name;
    std::optional<std::string> got;
    std::optional<std::string> want;
  };
  // Every read runs when the array is built, before any check. The third field of each Read is the
  // buffer size that limits the value. In the CP1252 case, the single byte on disk comes back as
  // two UTF-8 bytes.
  const Case kCases[] = {
      {"General Com", ini.Read(kGeneral, kCom, kSiteBuffer), "COM1"},
      {"General Log", ini.ReadLog(), "Narvosrec.log"},
      {"site name from CP1252", ini.Read(kSiti, "AB12", kListBuffer), "Sede di Forl\xC3\xAC"},
      {"section in another case", ini.ReadSite("AB12", SiteKey::kSitoAbilitato), "1"},
      {"key in another case", ini.ReadSite("AB12", SiteKey::kDispositivo), "hdn40"},
      {"number with its blank", ini.ReadSite("AB12", SiteKey::kXon), "17"},
      {"key stored empty is present", ini.ReadSite("AB12", SiteKey::kDati), ""},
      {"missing key", ini.ReadSite("AB12", SiteKey::kXoff), std::nullopt},
      {"comment is no key", ini.Read("AB12", "; scelto dal tecnico", kSiteBuffer), std::nullopt},
      {"missing section", ini.ReadSite("CD34", SiteKey::kDati), std::nullopt},
      {"last line without line end", ini.ReadSite("AB12", SiteKey::kOra), "07:05 13/12/2026p"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // SiteCodes gives the Siti keys in file order. CD34 is listed although it has no section of its
  // own.
  EXPECT_EQ(ini.SiteCodes(), (std::vector<std::string>{"AB12", "CD34"}));
  // The codes stored in lower case still parse, and "e" gives even parity.
  EXPECT_EQ(ParseDevice(*ini.ReadSite("AB12", SiteKey::kDispositivo)), Device::kHdn40);
  EXPECT_EQ(ParseHandshake(*ini.ReadSite("AB12", SiteKey::kHandshake)), Handshake::kXon);
  EXPECT_EQ(ParseParity(*ini.ReadSite("AB12", SiteKey::kParita)), Parity::kEven);
}

TEST_F(RecorderIniTest, AWriteChangesOnlyItsLine) {
  WriteBytes(File(), kOtherProgramFile);
  const RecorderIni ini = Ini();
  ASSERT_TRUE(ini.WriteSite("AB12", SiteKey::kDispositivo, "COM"));
  ASSERT_TRUE(ini.WriteSite("AB12", SiteKey::kXoff, NumberText(19)));
  ASSERT_TRUE(ini.Write(kSiti, "CD34", "Filiale \xC3\xA8"));

  // The expected bytes start from the original file, so any change other than the three below
  // shows up as a mismatch.
  std::string want = kOtherProgramFile;
  // The key keeps its spelling on disk; a new key follows the section's last
  // key; the value is CP1252 on disk.
  want.replace(want.find("dispositivo=hdn40"), 17, "dispositivo=COM");
  want.replace(want.find("CD34=Filiale"), 12, "CD34=Filiale \xE8");
  // The original last line had no line end, so the appended key first closes that line with CRLF
  // and then ends its own line. NumberText(19) supplies the blank before 19.
  want += "\r\nXoff= 19\r\n";
  EXPECT_EQ(ReadBytes(File()), want);
}

TEST_F(RecorderIniTest, DeletesASiteAndItsEntry) {
  WriteBytes(File(), kOtherProgramFile);
  const RecorderIni ini = Ini();
  // The section is found although it is stored as [ab12]. Its lines go with it, including the
  // comment line, while the blank line before it stays.
  ASSERT_TRUE(ini.DeleteSection("AB12"));
  ASSERT_TRUE(ini.DeleteKey(kSiti, "ab12"));
  EXPECT_EQ(ReadBytes(File()),
            "; Narvo's Recorder\r\n[General]\r\nCom=COM1\r\nLog=Narvosrec.log\r\n\r\n"
            "[Siti]\r\nCD34=Filiale\r\n\r\n");
  EXPECT_EQ(ini.SiteCodes(), (std::vector<std::string>{"CD34"}));
}

TEST_F(RecorderIniTest, AMissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
  const RecorderIni ini = Ini();
  EXPECT_EQ(ini.ReadSite("AB12", SiteKey::kDati), std::nullopt);
  EXPECT_TRUE(ini.SiteCodes().empty());
  // Deleting from a file that does not exist reports success and does not create the file.
  EXPECT_TRUE(ini.DeleteSection("AB12"));
  EXPECT_FALSE(fs::exists(File()));

  ASSERT_TRUE(ini.Write(kSiti, "AB12", "Sede"));
  ASSERT_TRUE(ini.WriteSite("AB12", SiteKey::kSitoAbilitato, "1"));
  // The first write creates the file. The second section is preceded by an empty line, and every
  // line ends with CRLF.
  EXPECT_EQ(ReadBytes(File()), "[Siti]\r\nAB12=Sede\r\n\r\n[AB12]\r\nSitoAbilitato=1\r\n");
}

TEST_F(RecorderIniTest, FindsTheFileInAnotherLetterCase) {
  WriteBytes(dir_ / "NARVOSREC.INI", "[Siti]\r\nAB12=Sede\r\n");
  const RecorderIni ini = Ini();
  EXPECT_EQ(ini.SiteCodes(), (std::vector<std::string>{"AB12"}));
  ASSERT_TRUE(ini.Write(kSiti, "CD34", "Filiale"));
  // The write goes into the upper-case file that already exists instead of making a second file in
  // the usual case.
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(ReadBytes(dir_ / "NARVOSREC.INI"), "[Siti]\r\nAB12=Sede\r\nCD34=Filiale\r\n");
}

TEST_F(RecorderIniTest, ValuesAreCutByTheReadersBuffer) {
  const std::string value(150, 'x');
  WriteBytes(File(), "[AB12]\r\nDati=" + value + "\r\n[General]\r\nLog=" + value + "\r\n");
  const RecorderIni ini = Ini();
  struct Case {
    const char* name;
    std::optional<std::string> got;
    std::size_t want;
  };
  // A buffer keeps one character fewer than its size, as the 120 → 119 case shows. ReadLog uses
  // the same limit as a site read, and kListBuffer has room for all 150 characters.
  const Case kCases[] = {
      {"site buffer keeps 99", ini.ReadSite("AB12", SiteKey::kDati), 99},
      {"General Log as the site", ini.ReadLog(), 99},
      {"list buffer keeps the value whole", ini.Read("AB12", "Dati", kListBuffer), 150},
      {"a buffer of 120 keeps 119", ini.ReadSite("AB12", SiteKey::kDati, 120), 119},
      {"no limit", ini.ReadSite("AB12", SiteKey::kDati, ini::kNoLimit), 150},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got.has_value());
    EXPECT_EQ(*c.got, value.substr(0, c.want));
  }
}

TEST_F(RecorderIniTest, AValueIsCutByCharactersNotBytes) {
  // The 150 CP1252 bytes become 300 UTF-8 bytes. The site limit keeps 99 characters, which is 198
  // bytes, so no character is split.
  WriteBytes(File(), "[AB12]\r\nDati=" + std::string(150, '\xE8') + "\r\n");
  const std::optional<std::string> got = Ini().ReadSite("AB12", SiteKey::kDati);
  ASSERT_TRUE(got.has_value());
  std::string want;
  for (int i = 0; i < 99; ++i) want += "\xC3\xA8";
  EXPECT_EQ(*got, want);
}

TEST_F(RecorderIniTest, TheSiteListKeepsOnlyCodesThatFitWhole) {
  // 100 codes of 4 characters take 500 characters with their NULs; a read
  // into 500 keeps 498 of them: 99 whole codes and a cut one.
  std::string file = "[Siti]\r\n";
  std::vector<std::string> codes;
  for (int i = 0; i < 100; ++i) {
    codes.push_back("S" + std::to_string(100 + i));
    file += codes.back() + "=Sito\r\n";
  }
  WriteBytes(File(), file);
  const RecorderIni ini = Ini();
  // With the default limit, the cut hundredth code is dropped, not returned in part.
  EXPECT_EQ(ini.SiteCodes(), std::vector<std::string>(codes.begin(), codes.begin() + 99));
  EXPECT_EQ(ini.SiteCodes(ini::kNoLimit), codes);
  // Each code takes 5 characters with its NUL. A buffer of 10 keeps 8 characters, which is "S100"
  // whole and three characters of S101, so only S100 is returned.
  EXPECT_EQ(ini.Keys(kSiti, 10), (std::vector<std::string>{"S100"}));
}

TEST_F(RecorderIniTest, RefusesTextThatWouldAddLines) {
  WriteBytes(File(), kOtherProgramFile);
  const RecorderIni ini = Ini();
  struct Case {
    const char* name;
    std::string section, key, value;
  };
  // Each case puts CR, LF or NUL into one of section, key or value. Any of these would split a
  // line on disk.
  const Case kCases[] = {
      {"LF in a value", "AB12", "Dati", "a\nDispositivo=COM"},
      {"CR in a value", "AB12", "Dati", "a\rb"},
      {"NUL in a value", "AB12", "Dati", "a\0b"s},
      {"LF in a site code", "AB\n[X]", "Dati", "a"},
      {"LF in a key", "Siti", "AB\nX", "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_FALSE(ini.Write(c.section, c.key, c.value, &ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
  }
  // The delete calls refuse a line break in the name as well.
  std::error_code ec;
  EXPECT_FALSE(ini.DeleteSection("AB12\r\n", &ec));
  EXPECT_FALSE(ini.DeleteKey(kSiti, "AB12\n", &ec));
  // One change with a line break refuses the whole batch.
  const ini::Change batch[] = {ini::Change::DeleteSection("AB12"),
                               ini::Change::Set(kSiti, "AB12", "Sede\nX=1")};
  ec.clear();
  EXPECT_FALSE(ini.Apply(batch, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  // The file is unchanged, DeleteSection step included. The whole batch is checked before anything
  // is written.
  EXPECT_EQ(ReadBytes(File()), kOtherProgramFile);
}

TEST_F(RecorderIniTest, AFailedWriteSaysWhyAndKeepsTheFile) {
  WriteBytes(File(), kOtherProgramFile);
  // The path points into a folder that does not exist, so the write cannot happen. The call
  // returns false and sets a nonzero error code.
  const RecorderIni ini(dir_ / "missing-folder" / "Narvosrec.ini");
  std::error_code ec;
  EXPECT_FALSE(ini.Write(kSiti, "AB12", "Sede", &ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(ReadBytes(File()), kOtherProgramFile);
}

// Only folders whose names begin with NarvosRec in any letter case are listed, and the file
// NarvosRec.in_ is not. The list is sorted without regard to case, so narvosrec1 comes before
// NARVOSREC10 and NARVOSREC10 before NarvosRec2.
TEST(RecorderFolders, ListsNarvosRecFoldersWithoutRegardToCase) {
  TempDir home;
  for (const char* d :
       {"NarvosRec2", "narvosrec1", "NARVOSREC10", "NarvosRecPro", "Narvos", "Rec1"}) {
    fs::create_directory(home / d);
  }
  WriteBytes(home / "NarvosRec.in_", "[Siti]\r\n");
  std::vector<fs::path> want;
  for (const char* d : {"narvosrec1", "NARVOSREC10", "NarvosRec2", "NarvosRecPro"}) {
    want.push_back(home / d);
  }
  EXPECT_EQ(RecorderFolders(home.path()), want);
  // A home folder that does not exist gives an empty list.
  EXPECT_TRUE(RecorderFolders(home / "missing").empty());
  // FileIn names the file in its usual case even when the folder holds no file yet.
  EXPECT_EQ(FileIn(home / "narvosrec1"), home / "narvosrec1" / "Narvosrec.ini");
}

TEST(SiteKeys, NamesAndFixedValues) {
  ASSERT_EQ(AllSiteKeys().size(), 34u);
  std::vector<std::string> names;
  std::vector<std::string> fixed;
  for (SiteKey key : AllSiteKeys()) {
    names.emplace_back(KeyName(key));
    // Every name maps back to its key, so KeyName and FindSiteKey are inverses over all 34 keys.
    EXPECT_EQ(FindSiteKey(names.back()), key);
    // Only the seven keys that have a FixedValue add an entry here.
    if (auto v = FixedValue(key)) fixed.push_back(names.back() + "=" + std::string(*v));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "SitoAbilitato",  "STimeRead",    "STimeWrite",   "MTimeRead",
                       "MTimeWrite",     "FlagCRLF",     "Dispositivo",  "MODEM",
                       "Handshake",      "Xon",          "Xoff",         "Baud",
                       "BitDati",        "Parita",       "Stop",         "Ricorrenza",
                       "Ogni",           "Ora",          "AggData",      "AggOra",
                       "EliminaNull",    "CorreggiCR",   "Dati",         "Dati2",
                       "Storico",        "Modello",      "StringaModem", "StringaReset",
                       "NumeroTel",      "Importazione", "FileTimeout",  "SpazioTimeout",
                       "TimeoutFineImp", "CharToDel"}));
  EXPECT_EQ(fixed, (std::vector<std::string>{"STimeRead=20", "STimeWrite=20", "MTimeRead=60",
                                             "MTimeWrite=60", "FlagCRLF=0", "TimeoutFineImp=15",
                                             "CharToDel=00"}));
  EXPECT_EQ(FindSiteKey("modem"), SiteKey::kModem);
  EXPECT_EQ(FindSiteKey("DISPOSITIVO"), SiteKey::kDispositivo);
  // UltimaLettura is in the sample file but is not a site key, so lookup gives nullopt.
  EXPECT_EQ(FindSiteKey("UltimaLettura"), std::nullopt);

  EXPECT_EQ(KindOfSection("general"), SectionKind::kGeneral);
  EXPECT_EQ(KindOfSection("SITI"), SectionKind::kSiti);
  // Any name other than General or Siti, in any case, is a site section.
  EXPECT_EQ(KindOfSection("AB12"), SectionKind::kSite);
}

// Labels each save step with its section. For the Siti step, KeyIn("AB12") gives the site code
// itself as the key, which makes "Siti:AB12".
std::vector<std::string> SavedKeys(bool continuous) {
  std::vector<std::string> out;
  for (const SaveStep& step : SiteSaveOrder(continuous)) {
    const char* where = step.section == SectionKind::kSiti      ? "Siti:"
                        : step.section == SectionKind::kGeneral ? "General:"
                                                                : "";
    out.push_back(where + std::string(step.KeyIn("AB12")));
  }
  return out;
}

// The two orders differ only in Ora and Ogni. A continuous schedule saves Ora first, any other
// saves Ogni first. General:Log sits between Storico and Modello in both.
TEST(SiteSaveOrder, GivesBothOrdersOfTheSchedule) {
  const std::vector<std::string> head = {
      "Siti:AB12", "SitoAbilitato", "STimeRead", "STimeWrite", "MTimeRead", "MTimeWrite",
      "FlagCRLF",  "Dispositivo",   "MODEM",     "Handshake",  "Xon",       "Xoff",
      "Baud",      "BitDati",       "Parita",    "Stop",       "Ricorrenza"};
  const std::vector<std::string> tail = {
      "AggData",      "AggOra",      "EliminaNull",   "CorreggiCR",     "Dati",         "Dati2",
      "Storico",      "General:Log", "Modello",       "StringaModem",   "StringaReset", "NumeroTel",
      "Importazione", "FileTimeout", "SpazioTimeout", "TimeoutFineImp", "CharToDel"};
  auto order = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(SavedKeys(true), order({"Ora", "Ogni"}));
  EXPECT_EQ(SavedKeys(false), order({"Ogni", "Ora"}));
}

TEST(CodeTables, CodesAndRowsFoundWithoutRegardToCase) {
  struct Case {
    const char* value;
    std::optional<Device> want;
  };
  // Codes match ignoring case but must match whole, so COM1 and the empty text are rejected.
  const Case kDevices[] = {
      {"COM", Device::kCom},     {"buff", Device::kBuff},   {"Hdn11", Device::kHdn11},
      {"HDN20", Device::kHdn20}, {"hdn30", Device::kHdn30}, {"hdn40", Device::kHdn40},
      {"HDN50", std::nullopt},   {"", std::nullopt},        {"COM1", std::nullopt},
  };
  for (const Case& c : kDevices) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseDevice(c.value), c.want);
  }
  // Each enum value is its row in kDeviceCodes.
  for (std::size_t row = 0; row < kDeviceCodes.size(); ++row) {
    EXPECT_EQ(Code(static_cast<Device>(row)), kDeviceCodes[row]);
  }
  EXPECT_EQ(Code(Handshake::kHdw), "HDW");
  EXPECT_EQ(ParseHandshake("none"), Handshake::kNone);
  EXPECT_EQ(ParseHandshake("Hardware"), std::nullopt);
  EXPECT_EQ(Code(Parity::kOdd), "O");
  EXPECT_EQ(ParseParity("n"), Parity::kNone);
  EXPECT_EQ(ParseParity("Nessuna"), std::nullopt);
}

TEST(ValueForms, NumbersWrittenWithTheirBlank) {
  // A number that is not negative gets a blank where the sign would go, as the values in the
  // sample file have.
  EXPECT_EQ(NumberText(17), " 17");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-3), "-3");
  EXPECT_EQ(NumberText(2147483647), " 2147483647");
}

TEST(ValueForms, LenientReadingOfALeadingNumber) {
  struct Case {
    const char* text;
    double number;
    std::optional<int16_t> int16;
    std::optional<int32_t> int32;
  };
  // Leading blanks are skipped, reading stops at the first character that is not part of a number,
  // and text with no number gives 0. The int forms round and give nullopt out of range. &H is read
  // as hex and &O as octal, with &HFFFF giving -1 and &H10011 giving 65553.
  const Case kCases[] = {
      {" 17", 17, 17, 17},
      {"17", 17, 17, 17},
      {"  -3", -3, -3, -3},
      {"12abc", 12, 12, 12},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"2.5", 2.5, 2, 2},  // halves to the even neighbour
      {"3.5", 3.5, 4, 4},
      {"32767", 32767, 32767, 32767},
      {"32768", 32768, std::nullopt, 32768},
      {"-32768.4", -32768.4, -32768, -32768},
      {" 1209600", 1209600, std::nullopt, 1209600},
      {"2147483648", 2147483648.0, std::nullopt, std::nullopt},
      {"&H11", 17, 17, 17},
      {"&HFFFF", -1, -1, -1},
      {"&H10011", 65553, std::nullopt, 65553},
      // Past 64 bits: out of every range, never the 17 left after wrapping.
      {"&h10000000000000011", 18446744073709551633.0, std::nullopt, std::nullopt},
      {"&O2000000000000000000021", 18446744073709551633.0, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LeadingNumber(c.text), c.number);
    EXPECT_EQ(LeadingInt16(c.text), c.int16);
    EXPECT_EQ(LeadingInt32(c.text), c.int32);
  }
}

TEST(ValueForms, ScheduleKindOfRicorrenza) {
  struct Case {
    int32_t ricorrenza;
    std::optional<Schedule> want;
  };
  // 0, -1 and -2 pick the three fixed kinds. Any positive value is weekly, even 128, which lies
  // past the seven day bits. Other negatives give nullopt.
  const Case kCases[] = {
      {0, Schedule::kContinuous}, {-1, Schedule::kHourly},  {-2, Schedule::kDaily},
      {1, Schedule::kWeekly},     {127, Schedule::kWeekly}, {128, Schedule::kWeekly},
      {-3, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ricorrenza);
    EXPECT_EQ(ScheduleOf(c.ricorrenza), c.want);
  }
}

TEST(ValueForms, WeekdayMasks) {
  // Days as the lists hold them: Monday .. Saturday, then Sunday.
  const WeekDays kMonWedFri = {true, false, true, false, true, false, false};
  const WeekDays kAll = {true, true, true, true, true, true, true};
  const WeekDays kMonSun = {true, false, false, false, false, false, true};
  // Sunday is bit 1, Monday bit 2 and so on up to Saturday at 64. Monday, Wednesday and Friday
  // give 2 + 8 + 32 = 42.
  EXPECT_EQ(MaskOfDays(kMonWedFri), 42);
  EXPECT_EQ(MaskOfDays(kAll), 127);
  EXPECT_EQ(MaskOfDays(WeekDays{}), 0);
  EXPECT_EQ(DaysOfMask(42), kMonWedFri);
  // 3 is Sunday (1) plus Monday (2).
  EXPECT_EQ(DaysOfMask(3), kMonSun);
  EXPECT_EQ(DaysOfMask(128), WeekDays{});  // bits above 64 ignored
  EXPECT_EQ(DaysOfMask(127 + 128), kAll);
}

TEST(ValueForms, ScheduleAsWritten) {
  const Date kSaved = DateSerial(2026, 12, 13);
  const WeekDays kMonWedFri = {true, false, true, false, true, false, false};
  struct Case {
    const char* name;
    Schedule kind;
    int32_t mask;
    std::optional<int32_t> seconds;
    const char* start;
    bool marker;
    const char* ricorrenza;
    const char* ogni;
    const char* ora;
  };
  // A continuous schedule writes "0" and "1" with no blank and a fixed "12.00" start on the saved
  // date. The other kinds write NumberText forms and the given start time. A "p" is added when the
  // marker is asked for.
  const Case kCases[] = {
      {"continuous", Schedule::kContinuous, 0, 1, "", false, "0", "1", "12.00 13/12/2026"},
      {"continuous keeps the marker", Schedule::kContinuous, 0, 1, "", true, "0", "1",
       "12.00 13/12/2026p"},
      {"hourly every 01:30", Schedule::kHourly, 0, OgniHourly(1, 30), "08:30", false, "-1", " 5400",
       "08:30 13/12/2026"},
      {"daily every 3 days", Schedule::kDaily, 0, OgniDays(LeadingNumber("3")), "06:00", true, "-2",
       " 259200", "06:00 13/12/2026p"},
      {"weekly Mon Wed Fri every 2 weeks", Schedule::kWeekly, MaskOfDays(kMonWedFri),
       OgniWeeks(LeadingNumber("2")), "07:05", false, " 42", " 1209600", "07:05 13/12/2026"},
      {"weekly every day", Schedule::kWeekly, 127, OgniWeeks(1), "23:59", false, " 127", " 604800",
       "23:59 13/12/2026"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.seconds.has_value());
    EXPECT_EQ(RicorrenzaText(c.kind, c.mask), c.ricorrenza);
    EXPECT_EQ(OgniText(c.kind, *c.seconds), c.ogni);
    EXPECT_EQ(OraText(c.kind, c.start, kSaved, c.marker), c.ora);
  }
  // 25 × 3600 = 90000, and 2.5 × 86400 = 216000.
  EXPECT_EQ(OgniHourly(25, 0), 90000);
  EXPECT_EQ(OgniDays(2.5), 216000);
  EXPECT_EQ(OgniDays(LeadingNumber("abc")), 0);
  // 30000 × 86400 = 2,592,000,000 and 4000 × 604800 = 2,419,200,000, both above 2,147,483,647.
  EXPECT_EQ(OgniDays(30000), std::nullopt);  // beyond 32 bits
  EXPECT_EQ(OgniWeeks(4000), std::nullopt);
}

TEST(ValueForms, IntervalOfStoredSeconds) {
  struct Case {
    int32_t seconds;
    int32_t hours, minutes, days, weeks;
  };
  // 5430 seconds: the half minute left over shows as a whole one.
  const Case kCases[] = {
      {5400, 1, 30, 0, 0},      {90000, 25, 0, 1, 0},        {2 * 86400, 48, 0, 2, 0},
      {1209600, 336, 0, 14, 2}, {5430, 1, 31, 0, 0},         {5429, 1, 30, 0, 0},
      {1, 0, 0, 0, 0},          {13 * 86400, 312, 0, 13, 1},
  };
  // Hours and minutes round to the nearest minute. Days and weeks are whole counts cut down, so
  // 90000 seconds is 1 day and 13 days is 1 week.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    const HoursMinutes hm = IntervalHours(c.seconds);
    EXPECT_EQ(hm.hours, c.hours);
    EXPECT_EQ(hm.minutes, c.minutes);
    EXPECT_EQ(IntervalDays(c.seconds), c.days);
    EXPECT_EQ(IntervalWeeks(c.seconds), c.weeks);
  }
}

// Only a lower-case trailing p is taken off as the marker. The start time may come before or after
// the date, and single digits are accepted. A capital P, a second word that is not a date, or hour
// 25 gives no start time.
TEST(ValueForms, OraTakenApart) {
  struct Case {
    const char* stored;
    const char* text;
    bool marker;
    std::optional<int32_t> hour, minute;
  };
  const Case kCases[] = {
      {"08:15 01/03/2024p", "08:15 01/03/2024", true, 8, 15},
      {"07:05 13/12/2026", "07:05 13/12/2026", false, 7, 5},
      {"13/12/2026 07:05", "13/12/2026 07:05", false, 7, 5},
      {"7:5", "7:5", false, 7, 5},
      {"23:59 13/12/2026P", "23:59 13/12/2026P", false, std::nullopt, std::nullopt},
      {"p", "", true, std::nullopt, std::nullopt},
      {"", "", false, std::nullopt, std::nullopt},
      {"notte", "notte", false, std::nullopt, std::nullopt},
      {"07:05 domani", "07:05 domani", false, std::nullopt, std::nullopt},
      {"25:00 13/12/2026", "25:00 13/12/2026", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored);
    const OraValue ora = SplitOra(c.stored);
    EXPECT_EQ(ora.text, c.text);
    EXPECT_EQ(ora.marker, c.marker);
    const std::optional<HoursMinutes> start = StartTimeOfOra(ora.text);
    EXPECT_EQ(start.has_value(), c.hour.has_value());
    if (start && c.hour) {
      EXPECT_EQ(start->hours, *c.hour);
      EXPECT_EQ(start->minutes, *c.minute);
    }
  }
}

}  // namespace
}  // namespace narvos::recini

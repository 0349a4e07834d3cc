/*
 * Tests the settings-file layer: lookups follow profile-string rules, buffers are cut by size, and
 * writes edit only the lines they touch. A batch of changes replaces the file in one step, with
 * one line ending, CP1252 bytes on disk and UTF-8 text in memory. Reads and writes are refused for
 * files past the size bound, files the owner may not write, and files replaced since they were
 * read. Each test writes fixture bytes into a TempDir and calls either the free functions or the
 * IniFile/IniSnapshot wrappers. It then compares the exact bytes on disk with ReadBytes, so any
 * stray blank, line ending or reordering fails.
 */
#include "platform/ini.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/causes.h"
#include "platform/cp1252.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "platform/db/values.h"

namespace narvos::ini {
namespace {

using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using namespace std::string_literals;
namespace fs = std::filesystem;

// A settings file as the installer (another program) writes it: CRLF,
// comments, blanks around values, quotes, a duplicate section, CP1252 bytes.
const std::string kInstallerFile =
    "; Narvo's 2000 settings\r\n"
    "[Configurazione]\r\n"
    "Client = NO \r\n"
    "WorkDir=\"C:\\Narvos\\Work\"\r\n"
    "VersioneDB=  'ACCESS'  \r\n"
    "\tDbForImp\t=\tC:\\Narvos\\Narvos2000.mdb\r\n"
    "Empty=\r\n"
    "Quoted=\"\"\r\n"
    "OneQuote=\"abc\r\n"
    "Mixed=\"abc'\r\n"
    "Inner=a \"b\" c\r\n"
    "NoEquals\r\n"
    ";Commented=1\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "Citta=Forl\xEC \x80 5\r\n"
    "\r\n"
    "[configurazione]\r\n"
    "Later=1\r\n"
    "[Other]\r\n"
    "Client=SI\r\n";

// One lookup in kInstallerFile: the section and key exactly as asked, and the text that must come
// back. For absent keys that text is the default the test passes, "non trovato".
struct ReadCase {
  const char* name;
  const char* section;
  const char* key;
  const char* want;
};

// "NoEquals" has no '=' so it is no key, and comment lines give no key under either spelling.
// "dup" and "DUP" are one key because lookup ignores case, so the first line wins. The second
// section spelled "configurazione" is never searched, so "Later" gives the default. Quotes are
// stripped only when, after trimming blanks, both ends hold the same quote character.
constexpr ReadCase kReads[] = {
    {"blanks trimmed", "Configurazione", "Client", "NO"},
    {"section and key ignore case", "CONFIGURAZIONE", "client", "NO"},
    {"double quotes stripped", "Configurazione", "WorkDir", "C:\\Narvos\\Work"},
    {"single quotes stripped after trim", "Configurazione", "VersioneDB", "ACCESS"},
    {"tabs trimmed", "Configurazione", "DbForImp", "C:\\Narvos\\Narvos2000.mdb"},
    {"empty value is empty text", "Configurazione", "Empty", ""},
    {"empty quotes give empty text", "Configurazione", "Quoted", ""},
    {"one quote kept", "Configurazione", "OneQuote", "\"abc"},
    {"unmatched quotes kept", "Configurazione", "Mixed", "\"abc'"},
    {"inner quotes kept", "Configurazione", "Inner", "a \"b\" c"},
    {"key without '=' gives default", "Configurazione", "NoEquals", "non trovato"},
    {"comment is no key", "Configurazione", "Commented", "non trovato"},
    {"comment line is no key either", "Configurazione", ";Commented", "non trovato"},
    {"first key wins", "Configurazione", "DUP", "first"},
    {"CP1252 decoded", "Configurazione", "Citta", "Forl\xC3\xAC \xE2\x82\xAC 5"},
    {"first section wins", "Configurazione", "Later", "non trovato"},
    {"other section", "Other", "Client", "SI"},
    {"missing key", "Configurazione", "PwdID", "non trovato"},
    {"missing section", "Nessuna", "Client", "non trovato"},
};

// Each case is checked three ways: the count GetProfileString returns, the buffer with its
// terminator, and IniFile::Read. For the CP1252 case the count is in characters, not bytes, which
// the cutting test below pins down.
TEST(IniRead, FollowsProfileStringRules) {
  TempDir dir;
  const auto file = dir / "Narvos2000.ini";
  WriteBytes(file, kInstallerFile);
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    std::string buf;
    // A size of 1024 is larger than every value here, so no case is cut and the count is the whole
    // value's length.
    const size_t n = GetProfileString(std::string_view(c.section), std::string_view(c.key),
                                      "non trovato", &buf, 1024, file);
    EXPECT_EQ(Utf8Left(buf, n), c.want);
    // The buffer holds the value followed by exactly one NUL and nothing else.
    EXPECT_EQ(buf, std::string(c.want) + '\0');
    EXPECT_EQ(IniFile(file).Read(c.section, c.key, "non trovato"), c.want);
  }
}

// A missing file behaves as an empty one. Read gives back whatever default it is handed, even "",
// Find gives nullopt, and Keys is empty.
TEST(IniRead, MissingFileGivesDefaultAndFileNameIgnoresCase) {
  TempDir dir;
  IniFile missing(dir / "nothing.ini");
  EXPECT_EQ(missing.Read("Configurazione", "Client", "non trovato"), "non trovato");
  EXPECT_EQ(missing.Read("Configurazione", "Client", ""), "");
  EXPECT_FALSE(missing.Find("Configurazione", "Client"));
  EXPECT_TRUE(missing.Keys("Configurazione").empty());

  // The file is written under one spelling and opened under two others, so name resolution ignores
  // case.
  WriteBytes(dir / "Narvos2000.ini", kInstallerFile);
  EXPECT_EQ(IniFile(dir / "narvos2000.ini").Read("Configurazione", "Client", "x"), "NO");
  // Find returns an optional holding "" for a key with an empty value, which tells it apart from a
  // missing key (nullopt).
  EXPECT_EQ(IniFile(dir / "NARVOS2000.INI").Find("Configurazione", "Empty"), std::optional<std::string>(""));
}

// LF-only endings and a last line with no ending are both read. "Verbose=" gives empty text, not
// the default "0", because the key exists.
TEST(IniRead, LfLinesAccepted) {
  TempDir dir;
  WriteBytes(dir / "vproc.ini", "[Setup]\nTable=Chiamate\nVerbose=\n[Filter]\nFrom=<today>");
  IniFile ini(dir / "vproc.ini");
  EXPECT_EQ(ini.Read("Setup", "Table", "x"), "Chiamate");
  EXPECT_EQ(ini.Read("Setup", "Verbose", "0"), "");
  EXPECT_EQ(ini.Read("Filter", "From", ""), "<today>");
}

// A settings file is read at most kMaxFileSize bytes long: one at the bound
// reads, one past it (padded, or sparse and far larger) is refused unread,
// as a file that cannot be read: its keys give their defaults, a write
// fails and leaves it as it was, and the cause names the file and its size.
TEST(IniRead, AFilePastTheBoundIsRefusedWithItsSize) {
  // kMaxFileSize is 1.048.576 bytes, as the expected cause text shows, so "one byte past it" is
  // 1.048.577. The cause writes sizes with dots between thousands: 16u << 20 is 16.777.216 and 4
  // << 30 is 4.294.967.296.
  TempDir dir;
  const std::string head = "[Configurazione]\r\nVersioneDB=ACCESS\r\n";
  // said is nullptr only for the one size that must still be read; the other cases give the exact
  // size text the refusal must contain.
  struct Case {
    const char* name;
    uint64_t size;  // the file's size; padded with blanks after its keys
    bool sparse;
    const char* said;  // the size as the cause gives it; nullptr: read
  };
  const Case cases[] = {
      {"at the bound", kMaxFileSize, false, nullptr},
      {"one byte past it", kMaxFileSize + 1, false, "1.048.577"},
      {"padded to 16 MB", 16u << 20, false, "16.777.216"},
      {"sparse, 4 GB", uint64_t{4} << 30, true, "4.294.967.296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "Narvos2000.ini";
    // truncate grows the file to c.size without writing data, so a 4 GB case costs almost no disk.
    // The refusal must therefore come from the size alone, not from reading the bytes.
    if (c.sparse) {
      WriteBytes(file, head);
      ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.size)), 0);
    } else {
      // Blank padding makes the file exactly c.size bytes while leaving the keys at its head
      // unchanged, so the at-the-bound case still reads "ACCESS".
      WriteBytes(file, head + std::string(c.size - head.size(), ' '));
    }
    // Loading through a lowercase name also checks that the snapshot resolves the file name
    // without case.
    const IniSnapshot letto = IniSnapshot::Load(dir / "narvos2000.ini");
    const IniFile ini(file);
    std::error_code ec;
    if (c.said == nullptr) {
      EXPECT_FALSE(letto.error());
      EXPECT_EQ(letto.Cause(), "");
      EXPECT_EQ(letto.Read("Configurazione", "VersioneDB", "notfound"), "ACCESS");
      EXPECT_EQ(ini.Read("Configurazione", "VersioneDB", "notfound"), "ACCESS");
      // At the bound a write must succeed. The continue skips the refusal checks, which apply only
      // to files past it.
      EXPECT_TRUE(ini.Write("Configurazione", "Client", "NO", &ec)) << ec.message();
      continue;
    }
    // The snapshot's error() and ReadError on the path must name the same refusal kind.
    EXPECT_EQ(letto.error(), paths::ReadRefusal::kTooLarge);
    EXPECT_EQ(ReadError(file), paths::ReadRefusal::kTooLarge);
    EXPECT_EQ(letto.Cause(), "troppo grande per un file di impostazioni: " + std::string(c.said) +
                                 " byte, al massimo 1.048.576 (" + file.string() + ")");
    // Refused unread: the snapshot holds no bytes, so every key falls back to its default.
    EXPECT_TRUE(letto.bytes().empty());
    EXPECT_EQ(letto.Read("Configurazione", "VersioneDB", "notfound"), "notfound");
    EXPECT_EQ(ini.Read("Configurazione", "VersioneDB", "notfound"), "notfound");
    // The write is refused with the same refusal code in ec. The unchanged file size shows the
    // file was neither replaced nor truncated.
    EXPECT_FALSE(ini.Write("Configurazione", "Client", "NO", &ec));
    EXPECT_EQ(ec, paths::ReadRefusal::kTooLarge);
    EXPECT_EQ(fs::file_size(file), c.size);
  }
}

// One read gives every key and the bytes as on disk, whatever the file
// becomes after it; the read says whether the name was a link it followed.
TEST(IniRead, ASnapshotAnswersFromItsOneRead) {
  // Load reads once. Rewriting the link's target afterwards must not change any answer or the
  // bytes the snapshot holds.
  TempDir dir;
  WriteBytes(dir / "vero.ini", "[Configurazione]\r\nVersioneDB=ACCESS\r\nPwdID=x\r\n");
  // Loading through this symlink makes info().through_link true, while loading the target directly
  // makes it false.
  fs::create_symlink(dir / "vero.ini", dir / "Narvos2000.ini");
  const IniSnapshot letto = IniSnapshot::Load(dir / "Narvos2000.ini");
  WriteBytes(dir / "vero.ini", "[Configurazione]\r\nVersioneDB=SQLSERVER\r\n");
  EXPECT_EQ(letto.Read("configurazione", "versionedb", "notfound"), "ACCESS");
  EXPECT_EQ(letto.Find("Configurazione", "PwdID"), std::optional<std::string>("x"));
  // Keys come back in file order and in their spelling on disk, although the lookups above used
  // other cases.
  EXPECT_EQ(letto.Keys("Configurazione"), (std::vector<std::string>{"VersioneDB", "PwdID"}));
  EXPECT_EQ(letto.bytes(), "[Configurazione]\r\nVersioneDB=ACCESS\r\nPwdID=x\r\n");
  EXPECT_TRUE(letto.info().through_link);
  EXPECT_FALSE(IniSnapshot::Load(dir / "vero.ini").info().through_link);
  // A missing file is reported by missing(), not error(), and has an empty Cause.
  const IniSnapshot mancante = IniSnapshot::Load(dir / "nessuno.ini");
  EXPECT_TRUE(mancante.missing());
  EXPECT_FALSE(mancante.error());
  EXPECT_EQ(mancante.Cause(), "");
}

// The value is written first, then read with a buffer of size; want_buffer is the buffer's exact
// contents, NULs included, and want_count the returned count.
struct CutCase {
  const char* name;
  std::string value;
  size_t size;
  std::string want_buffer;
  size_t want_count;
};

TEST(IniRead, BufferSizeCutsValue) {
  const std::string long_value(1500, 'x');
  // "abc" with size 3 keeps "ab" plus NUL and returns 2. Size 1 leaves only the NUL, and size 0
  // leaves the buffer empty, with not even a NUL. The last case is three two-byte UTF-8
  // characters: size 3 keeps two whole characters (4 bytes) plus NUL and returns 2, so size and
  // count are in characters.
  const CutCase cases[] = {
      {"1024 buffer keeps 1023", long_value, 1024, std::string(1023, 'x') + '\0', 1023},
      {"fits exactly", "abc", 4, "abc\0"s, 3},
      {"one short", "abc", 3, "ab\0"s, 2},
      {"size 1 gives empty", "abc", 1, "\0"s, 0},
      {"size 0 copies nothing", "abc", 0, "", 0},
      {"counts characters not bytes", "\xC3\xA0\xC3\xA8\xC3\xAC", 3, "\xC3\xA0\xC3\xA8\0"s, 2},
  };
  TempDir dir;
  const auto file = dir / "a.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same key, so every read sees only that case's value.
    ASSERT_TRUE(WriteProfileString("S", "K", c.value, file));
    std::string buf;
    EXPECT_EQ(GetProfileString("S", "K", "", &buf, c.size, file), c.want_count);
    EXPECT_EQ(buf, c.want_buffer);
  }
  // The default is cut the same way.
  std::string buf;
  // "non trovato" with size 4 is cut to "non" plus NUL and returns 3, the same rule as for values.
  EXPECT_EQ(GetProfileString("S", "none", "non trovato", &buf, 4, file), 3u);
  EXPECT_EQ(buf, "non\0"s);
  // Read's fourth argument is the same size limit as GetProfileString's.
  EXPECT_EQ(IniFile(file).Read("S", "none", "non trovato", 4), "non");
}

// complete_names counts the NULs inside the first want_count characters. A name cut to fit still
// ends in a NUL in the buffer but lies outside that count.
struct ListCase {
  const char* name;
  size_t size;
  std::string want_buffer;
  size_t want_count;
  int complete_names;  // NULs within the first want_count characters
};

TEST(IniRead, KeyListsAreNulSeparatedAndCutAtBufferSize) {
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  WriteBytes(file, "[Siti]\r\nS1=Roma\r\n; note\r\nS2=Milano\r\nSITE3=Forl\xEC\r\n[S1]\r\nDati=x\r\n");
  // The full list is S1, S2, SITE3, each followed by NUL, plus one final NUL: 13 bytes, count 12.
  // The comment line between keys adds no name. When the list fits, the count excludes only the
  // final NUL. When it is cut, the buffer is filled to size and ends in two NULs, and the count is
  // size minus 2. For example, size 12 gives "S1 S2 SITE" with count 10. Size 7 has room for S2
  // but not for the pair after it, so only S1 counts as complete.
  const ListCase cases[] = {
      {"whole list", 500, "S1\0S2\0SITE3\0\0"s, 12, 3},
      {"fits exactly", 13, "S1\0S2\0SITE3\0\0"s, 12, 3},
      {"last name cut by one", 12, "S1\0S2\0SITE\0\0"s, 10, 2},
      {"last name cut to two", 10, "S1\0S2\0SI\0\0"s, 8, 2},
      {"name without room for its NUL", 7, "S1\0S2\0\0"s, 5, 1},
      {"first name cut", 3, "S\0\0"s, 1, 0},
      {"size 2", 2, "\0\0"s, 0, 0},
      {"size 1", 1, "\0"s, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf;
    // A nullopt key asks for the section's key names, not a value; the section name "siti" matches
    // [Siti] ignoring case.
    const size_t n = GetProfileString("siti", std::nullopt, "non trovato", &buf, c.size, file);
    EXPECT_EQ(n, c.want_count);
    EXPECT_EQ(buf, c.want_buffer);
    const std::string kept = buf.substr(0, n);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\0'), c.complete_names);
  }
  std::string buf;
  // Both names nullopt lists the sections: "Siti" and "S1" with their NULs take 8 bytes, then the
  // final NUL.
  EXPECT_EQ(GetProfileString(std::nullopt, std::nullopt, "", &buf, 100, file), 8u);
  EXPECT_EQ(buf, "Siti\0S1\0\0"s);
  // The wrappers give the same names as vectors without NULs, in their spelling on disk.
  EXPECT_EQ(IniFile(file).Keys("SITI"), (std::vector<std::string>{"S1", "S2", "SITE3"}));
  EXPECT_EQ(IniFile(file).Sections(), (std::vector<std::string>{"Siti", "S1"}));
}

// A missing file and a missing section both give the default followed by one NUL, with count 11,
// the length of "non trovato". A section whose only line is a comment gives count 0 and a single
// NUL.
TEST(IniRead, MissingSectionListGivesDefault) {
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  std::string buf;
  // Missing file, then missing section, then a section without keys.
  EXPECT_EQ(GetProfileString("Siti", std::nullopt, "non trovato", &buf, 500, file), 11u);
  EXPECT_EQ(buf, "non trovato\0"s);
  WriteBytes(file, "[General]\r\nCom=COM1\r\n[Siti]\r\n; none yet\r\n");
  EXPECT_EQ(GetProfileString("Altro", std::nullopt, "non trovato", &buf, 500, file), 11u);
  EXPECT_EQ(GetProfileString("Siti", std::nullopt, "", &buf, 500, file), 0u);
  EXPECT_EQ(buf, "\0"s);
}

// Each name is "SITE" plus five digits, 9 characters and a NUL, so 60 names need 600 bytes and
// cannot fit in 500. Forty-nine whole names take 490 bytes and the fiftieth is cut to 8
// characters, so the count is 498 = 500 - 2. The buffer is filled to all 500 bytes, and exactly 49
// NULs fall inside the count.
TEST(IniRead, LongKeyListKeepsOnlyNamesThatFit) {
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  std::string text = "[Siti]\r\n";
  for (int i = 0; i < 60; ++i) text += "SITE" + std::to_string(10000 + i) + "=n\r\n";  // 9 chars each
  WriteBytes(file, text);
  std::string buf;
  const size_t n = GetProfileString("Siti", std::nullopt, "non trovato", &buf, 500, file);
  EXPECT_EQ(n, 498u);
  EXPECT_EQ(buf.size(), 500u);
  const std::string kept = buf.substr(0, n);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\0'), 49);
}

// A nullopt value deletes the key, and a nullopt key deletes the section; want is the whole file
// after one write on base.
struct WriteCase {
  const char* name;
  std::optional<std::string_view> section, key, value;
  std::string want;  // the whole file afterwards
};

TEST(IniWrite, ChangesOnlyWhatItIsAskedTo) {
  const std::string base =
      "; header comment\r\n"
      "[General]\r\n"
      "Com = COM1\r\n"
      "Log=c:\\rec.log\r\n"
      "; trailing comment\r\n"
      "\r\n"
      "[Siti]\r\n"
      "ROMA=Roma\r\n"
      "[ROMA]\r\n"
      "Dati=x\r\n"
      "[roma]\r\n"
      "Dati=y";
  // A rewritten line keeps the key's spelling on disk but loses the blanks around '=': "Com =
  // COM1" becomes "Com=COM2". A new key goes after the last key line of its section, before
  // trailing comments and blanks. A value is written exactly as given, leading blank included. A
  // new section is appended after a blank line, and the last line "Dati=y", which had no ending,
  // gets one. Writes go to the first of two same-named sections, while deleting a section removes
  // every section of that name.
  const WriteCase cases[] = {
      {"rewrite a value keeps the key's spelling", "general", "COM", "COM2",
       "; header comment\r\n[General]\r\nCom=COM2\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y"},
      {"new key after the last key of its section", "General", "Nuovo", " 17",
       "; header comment\r\n[General]\r\nCom = COM1\r\nLog=c:\\rec.log\r\nNuovo= 17\r\n"
       "; trailing comment\r\n\r\n[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y"},
      {"new key after the last key of another section", "Siti", "MI", "Milano",
       "; header comment\r\n[General]\r\nCom = COM1\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\nMI=Milano\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y"},
      {"new section at the end", "MI", "Dati", "z",
       "; header comment\r\n[General]\r\nCom = COM1\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y\r\n\r\n[MI]\r\nDati=z\r\n"},
      {"write goes to the first section of a name", "Roma", "Dati", "w",
       "; header comment\r\n[General]\r\nCom = COM1\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=w\r\n[roma]\r\nDati=y"},
      {"no value deletes the key", "General", "log", std::nullopt,
       "; header comment\r\n[General]\r\nCom = COM1\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y"},
      {"no key deletes every section of the name", "roma", std::nullopt, std::nullopt,
       "; header comment\r\n[General]\r\nCom = COM1\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n"},
      {"deleting a missing key changes nothing", "General", "none", std::nullopt, base},
      {"deleting a missing section changes nothing", "none", std::nullopt, std::nullopt, base},
      {"empty value written as key=", "General", "Com", "",
       "; header comment\r\n[General]\r\nCom=\r\nLog=c:\\rec.log\r\n; trailing comment\r\n\r\n"
       "[Siti]\r\nROMA=Roma\r\n[ROMA]\r\nDati=x\r\n[roma]\r\nDati=y"},
  };
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is reset to base before each case, so every expected text is the result of one
    // write on base.
    WriteBytes(file, base);
    // A delete of something absent still returns true, and the file stays byte for byte as base.
    EXPECT_TRUE(WriteProfileString(c.section, c.key, c.value, file));
    EXPECT_EQ(ReadBytes(file), c.want);
  }
}

// Whatever a write adds or rewrites, the file keeps one line ending: the one
// most of its lines had, CR LF for a new file.
TEST(IniWrite, TheWholeFileGetsOneLineEnding) {
  // The batch is applied in order. Deleting [ROMA] first means the later Set rebuilds it as a new
  // section at the end, not in its old place.
  const Change batch[] = {Change::DeleteSection("ROMA"), Change::Set("Siti", "ROMA", "Roma"),
                          Change::Set("ROMA", "Dati", "x"), Change::Set("General", "Com", "COM2"),
                          Change::Set("Nuova", "K", "v")};
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The ending chosen is the one most lines had. "mostly LF" has 5 LF lines and 2 CR LF lines, so
  // even the untouched CR LF lines become LF. A tie, as in "as many of each" with one of each, and
  // a new file both give CR LF. New sections are appended in the order the batch first names them.
  const Case cases[] = {
      {"LF only", "; nota\n[General]\nCom=COM1\n\n[Siti]\nMI=Milano\n[ROMA]\nDati=w\n[MI]\nDati=m\n",
       "; nota\n[General]\nCom=COM2\n\n[Siti]\nMI=Milano\nROMA=Roma\n[MI]\nDati=m\n\n"
       "[ROMA]\nDati=x\n\n[Nuova]\nK=v\n"},
      {"CR LF only", "[General]\r\nCom=COM1\r\n[Siti]\r\nMI=Milano\r\n",
       "[General]\r\nCom=COM2\r\n[Siti]\r\nMI=Milano\r\nROMA=Roma\r\n\r\n[ROMA]\r\nDati=x\r\n\r\n"
       "[Nuova]\r\nK=v\r\n"},
      {"mostly LF, as an earlier write left it",
       "[General]\nCom=COM1\n[Siti]\r\nMI=Milano\r\n[MI]\nA=1\nB=2\n",
       "[General]\nCom=COM2\n[Siti]\nMI=Milano\nROMA=Roma\n[MI]\nA=1\nB=2\n\n[ROMA]\nDati=x\n\n"
       "[Nuova]\nK=v\n"},
      {"mostly CR LF", "[General]\r\nCom=COM1\r\n[Siti]\nMI=Milano\r\n",
       "[General]\r\nCom=COM2\r\n[Siti]\r\nMI=Milano\r\nROMA=Roma\r\n\r\n[ROMA]\r\nDati=x\r\n\r\n"
       "[Nuova]\r\nK=v\r\n"},
      {"as many of each", "[General]\nCom=COM1\r\n",
       "[General]\r\nCom=COM2\r\n\r\n[Siti]\r\nROMA=Roma\r\n\r\n[ROMA]\r\nDati=x\r\n\r\n"
       "[Nuova]\r\nK=v\r\n"},
      {"new file", "",
       "[Siti]\r\nROMA=Roma\r\n\r\n[ROMA]\r\nDati=x\r\n\r\n[General]\r\nCom=COM2\r\n\r\n"
       "[Nuova]\r\nK=v\r\n"},
  };
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed so the "new file" case starts with no file, since WriteBytes is skipped
    // when before is empty.
    std::filesystem::remove(file);
    if (!c.before.empty()) WriteBytes(file, c.before);
    ASSERT_TRUE(WriteProfileStrings(file, batch));
    EXPECT_EQ(ReadBytes(file), c.after);
  }
  // A last line without an ending stays so when nothing follows it.
  WriteBytes(file, "[S]\nA=1\nB=2");
  // Only line A changes; "B=2" keeps its missing ending because nothing is written after it.
  ASSERT_TRUE(WriteProfileString("S", "A", "3", file));
  EXPECT_EQ(ReadBytes(file), "[S]\nA=3\nB=2");
  // A write that changes nothing leaves the file as it was.
  WriteBytes(file, "[S]\nA=1\r\n");
  // Deleting a missing key is no change, so the file is not rewritten and its mixed endings are
  // not made uniform.
  ASSERT_TRUE(WriteProfileString("S", "Z", std::nullopt, file));
  EXPECT_EQ(ReadBytes(file), "[S]\nA=1\r\n");
}

// Keys written one by one into a new section keep the order they were written in. A later write
// under "stimeread" rewrites "STimeRead" in place and keeps that spelling.
TEST(IniWrite, KeysOfANewSectionKeepTheirOrder) {
  TempDir dir;
  IniFile ini(dir / "Narvosrec.ini");
  for (const char* k : {"SitoAbilitato", "STimeRead", "STimeWrite", "Dispositivo"}) {
    ASSERT_TRUE(ini.Write("ROMA", k, "1"));
  }
  ASSERT_TRUE(ini.Write("ROMA", "stimeread", "20"));
  EXPECT_EQ(ReadBytes(ini.path()),
            "[ROMA]\r\nSitoAbilitato=1\r\nSTimeRead=20\r\nSTimeWrite=1\r\nDispositivo=1\r\n");
  EXPECT_EQ(ini.Keys("roma"),
            (std::vector<std::string>{"SitoAbilitato", "STimeRead", "STimeWrite", "Dispositivo"}));
}

// Deleting a key or a section of a missing file succeeds without creating it. A write with no
// section fails. Only a real Set creates the file, with CR LF endings.
TEST(IniWrite, MissingFileIsCreatedOnlyByAWrite) {
  TempDir dir;
  const auto file = dir / "new.ini";
  EXPECT_TRUE(WriteProfileString("S", "K", std::nullopt, file));
  EXPECT_TRUE(WriteProfileString("S", std::nullopt, std::nullopt, file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(WriteProfileString(std::nullopt, "K", "v", file));
  EXPECT_TRUE(WriteProfileString("S", "K", "v", file));
  EXPECT_EQ(ReadBytes(file), "[S]\r\nK=v\r\n");
}

// The batch deletes [ROMA] through the name "roma" and sets keys in three sections. Deleting a key
// that is absent from Siti adds nothing. "Log" lands after "Com" and before General's blank line,
// and [ROMA] is rebuilt at the end with its keys in batch order.
TEST(IniWrite, ABatchIsAppliedInOrderAndReplacesTheFileOnce) {
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  WriteBytes(file, "[General]\r\nCom=COM1\r\n\r\n[Siti]\r\nROMA=Roma\r\n\r\n[ROMA]\r\nOld=1\r\n");
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const Change batch[] = {
      Change::DeleteSection("roma"),       Change::Set("Siti", "ROMA", "Roma centro"),
      Change::Set("ROMA", "SitoAbilitato", "1"), Change::Set("General", "Log", "rec.log"),
      Change::Set("ROMA", "Dati", "/d/rec.txt"), Change::DeleteKey("Siti", "none"),
  };
  std::error_code ec;
  ASSERT_TRUE(WriteProfileStrings(file, batch, {}, &ec)) << ec.message();
  EXPECT_EQ(ReadBytes(file),
            "[General]\r\nCom=COM1\r\nLog=rec.log\r\n\r\n[Siti]\r\nROMA=Roma centro\r\n\r\n"
            "[ROMA]\r\nSitoAbilitato=1\r\nDati=/d/rec.txt\r\n");
  // One rename over the old file: a new inode, and no temporary file left.
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // A new inode shows the file was replaced by a rename rather than rewritten in place. The
  // directory holding one entry shows no temporary file was left behind.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // Changes that change nothing write nothing, and create no file.
  const Change nothing[] = {Change::DeleteKey("Siti", "none"), Change::DeleteSection("none")};
  // A batch that changes nothing returns true on a missing file and does not create it.
  EXPECT_TRUE(WriteProfileStrings(dir / "new.ini", nothing));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.ini"));
  // Apply with the same no-op batch leaves the existing file's inode unchanged, so the file was
  // not replaced.
  EXPECT_TRUE(IniFile(file).Apply(nothing));
  struct stat again {};
  ASSERT_EQ(stat(file.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, after.st_ino);
}

// What a batch would write, without writing it: the same bytes the write
// gives the file, and its mode (0600 for Narvos2000.ini); nothing for
// changes that change nothing, a refusal for a file its owner may not write.
TEST(IniRender, GivesWhatTheWriteWouldWriteAndWritesNothing) {
  // RenderProfileStrings fills in the bytes and the mode without touching the file, and those
  // bytes must equal what WriteProfileStrings then writes. The mode is 0600 because this file name
  // is one IsPasswordFile matches.
  TempDir dir;
  const auto file = dir / "Narvos2000.ini";
  const std::string content = "[Configurazione]\r\nNazione=Italia\r\n; nota\r\n";
  WriteBytes(file, content);
  const Change batch[] = {Change::Set("configurazione", "Nazione", "Svizzera"),
                          Change::Set("Altro", "Chiave", "valore")};
  std::string bytes;
  mode_t mode = 0;
  ASSERT_TRUE(RenderProfileStrings(file, batch, &bytes, &mode));
  EXPECT_EQ(mode, 0600u);
  EXPECT_EQ(ReadBytes(file), content);
  ASSERT_TRUE(WriteProfileStrings(file, batch));
  EXPECT_EQ(bytes, ReadBytes(file));

  const Change nothing[] = {Change::DeleteKey("Configurazione", "none")};
  // A batch that changes nothing returns false and leaves the bytes output empty.
  EXPECT_FALSE(RenderProfileStrings(file, nothing, &bytes, &mode));
  EXPECT_EQ(bytes, "");
  // With the owner's write bit cleared, rendering is refused with permission_denied even though it
  // would write nothing.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  std::error_code ec;
  const Change altro[] = {Change::Set("Configurazione", "Nazione", "Francia")};
  EXPECT_FALSE(RenderProfileStrings(file, altro, &bytes, &mode, {}, &ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
}

// A file kept as bytes (unixODBC's): every byte of the lines left alone
// stays, a text goes in as given (UTF-8, never recoded to CP1252), a new
// file's lines end in LF, a CR LF file stays CR LF; the same changes on the
// CP1252 form recode the text.
TEST(IniEditBytes, KeepsTheFileInItsOwnBytes) {
  // The batch deletes the section and then sets two keys, so its old key "Server" is gone
  // afterwards. With kBytes, the other lines keep their bytes, whatever they are, and the UTF-8
  // value is written unchanged. A new file gets LF endings and a CR LF file stays CR LF. With
  // kCp1252 the value is recoded and a new file gets CR LF.
  struct Case {
    const char* name;
    std::string before;
    Encoding encoding;
    std::string after;
  };
  const std::vector<Change> changes = {Change::DeleteSection("NarvosPro"),
                                       Change::Set("NarvosPro", "Driver", "PostgreSQL Unicode"),
                                       Change::Set("NarvosPro", "Username", "\xC3\xA0ndrea")};
  const Case cases[] = {
      {"a new file", "", Encoding::kBytes,
       "[NarvosPro]\nDriver=PostgreSQL Unicode\nUsername=\xC3\xA0ndrea\n"},
      {"UTF-8 and Latin-1 bytes of other lines",
       "; nota \xE8\n[Altra]\nDescription=Societ\xC3\xA0\n\n[NarvosPro]\nServer=vecchio\n",
       Encoding::kBytes,
       "; nota \xE8\n[Altra]\nDescription=Societ\xC3\xA0\n\n[NarvosPro]\n"
       "Driver=PostgreSQL Unicode\nUsername=\xC3\xA0ndrea\n"},
      {"CR LF lines", "[Altra]\r\nDriver=SQLite3\r\n", Encoding::kBytes,
       "[Altra]\r\nDriver=SQLite3\r\n\r\n[NarvosPro]\r\nDriver=PostgreSQL Unicode\r\n"
       "Username=\xC3\xA0ndrea\r\n"},
      {"the CP1252 form recodes", "", Encoding::kCp1252,
       "[NarvosPro]\r\nDriver=PostgreSQL Unicode\r\nUsername=\xE0ndrea\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EditProfileBytes(c.before, changes, c.encoding), c.after);
  }
  const Change nothing[] = {Change::DeleteSection("Manca")};
  // When the changes alter nothing, EditProfileBytes returns nullopt rather than the unchanged
  // bytes.
  EXPECT_EQ(EditProfileBytes("[Altra]\nDriver=SQLite3\n", nothing, Encoding::kBytes),
            std::nullopt);
}

// With mode 0444, the single write, DeleteSection and the batch are each refused with
// permission_denied, and the file's bytes stay as they were. A delete of an absent key writes
// nothing, so it still succeeds. Reads are unaffected, and restoring 0644 lets the same batch
// through.
TEST(IniWrite, AFileItsOwnerMayNotWriteIsNeverReplaced) {
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  const std::string content = "[General]\r\nCom=COM1\r\n";
  WriteBytes(file, content);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  std::error_code ec;
  EXPECT_FALSE(WriteProfileString("General", "Log", "x", file, {}, &ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  ec.clear();
  EXPECT_FALSE(IniFile(file).DeleteSection("General", &ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  const Change batch[] = {Change::Set("Siti", "ROMA", "Roma")};
  ec.clear();
  EXPECT_FALSE(WriteProfileStrings(file, batch, {}, &ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_EQ(ReadBytes(file), content);
  // Deleting what is not there changes nothing, and succeeds.
  EXPECT_TRUE(WriteProfileString("General", "none", std::nullopt, file));
  // Readable as ever.
  EXPECT_EQ(IniFile(file).Read("general", "com", "?"), "COM1");
  // Given back its write permission, it is written again.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_TRUE(WriteProfileStrings(file, batch));
}

// When the folder is missing the write returns false and sets an error code.
TEST(IniWrite, FolderMissingFails) {
  TempDir dir;
  std::error_code ec;
  EXPECT_FALSE(WriteProfileString("S", "K", "v", dir / "no" / "such.ini", {}, &ec));
  EXPECT_TRUE(ec);
}

// A write told the file its caller read goes into that file only: one that
// is gone is not made again, one that another file replaced is left alone;
// through a link, the file the link leads to is the one read.
TEST(IniWrite, AWriteIntoTheFileReadGoesIntoNoOther) {
  // only_into carries the identity taken before `meanwhile` runs, and the write goes through only
  // if the name still leads to that file. A removed file gives no_such_file_or_directory and is
  // not made again. A file replaced by rename gives kReplaced and keeps the other file's content.
  // Through a link the target gets the new section and the link stays a link. On refusal,
  // `concerns` is the name the write was given.
  TempDir dir;
  const auto file = dir / "Narvosrec.ini";
  const auto link = dir / "collegamento.ini";
  const std::string before = "[General]\nCom=COM1\n";
  const Change batch[] = {Change::Set("Siti", "RM", "Roma")};
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::filesystem::path written;  // the name the write goes through
    std::error_code cause;           // none: written
    std::optional<std::string> after;  // nullopt: no file at the name
  };
  const Case cases[] = {
      {"the file read", [] {}, file, {}, "[General]\nCom=COM1\n\n[Siti]\nRM=Roma\n"},
      {"through a link to it", [] {}, link, {}, "[General]\nCom=COM1\n\n[Siti]\nRM=Roma\n"},
      {"removed", [&] { std::filesystem::remove(file); }, file,
       std::make_error_code(std::errc::no_such_file_or_directory), std::nullopt},
      {"removed, through a link", [&] { std::filesystem::remove(file); }, link,
       std::make_error_code(std::errc::no_such_file_or_directory), std::nullopt},
      {"replaced by another file",
       [&] {
         WriteBytes(dir / "altro", "[General]\nCom=COM9\n");
         std::filesystem::rename(dir / "altro", file);
       },
       file, paths::WriteRefusal::kReplaced, "[General]\nCom=COM9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    std::filesystem::remove(link);
    WriteBytes(file, before);
    // The link's target is the bare file name, so it resolves inside dir.
    std::filesystem::create_symlink(file.filename(), link);
    const std::optional<paths::FileIdentity> read = paths::IdentityOf(c.written);
    ASSERT_TRUE(read);
    c.meanwhile();
    std::error_code ec;
    std::filesystem::path concerns;
    // The call must return true exactly when no cause is expected.
    EXPECT_EQ(WriteProfileStrings(c.written, batch, {.only_into = read}, &ec, &concerns), !c.cause);
    EXPECT_EQ(ec, c.cause);
    if (c.cause) {
      EXPECT_EQ(concerns, c.written);
    }
    if (c.after) {
      EXPECT_EQ(ReadBytes(file), *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  // The refusal as the user reads it.
  EXPECT_EQ(DescribeError(make_error_code(paths::WriteRefusal::kReplaced), file.string()),
            file.string() + ": è stato sostituito da un altro file dopo che è stato letto");
}

// A file that may be written in a folder that may not: the replacement
// cannot be made beside it, and the failure names the folder; a file its
// owner may not write names the file. Root may write anywhere: run without
// root's rights.
TEST(IniWrite, AReplacementThatCannotBeMadeBesideTheFileNamesTheFolder) {
  // Root ignores permission bits, so the test drops its rights. The file in the folder is 0666 but
  // the folder is 0555: the file may be written but no replacement can be made beside it, so
  // `concerns` is the folder. For the 0444 file in a writable folder, `concerns` is the file
  // itself.
  narvos::testing::AsUnprivilegedUser([] {
    TempDir dir;
    const auto folder = dir / "chiusa";
    std::filesystem::create_directory(folder);
    WriteBytes(folder / "Narvosrec.ini", "[General]\nCom=COM1\n");
    WriteBytes(dir / "solalettura.ini", "[General]\nCom=COM1\n");
    ASSERT_EQ(chmod((folder / "Narvosrec.ini").c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir / "solalettura.ini").c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const Change batch[] = {Change::Set("Siti", "RM", "Roma")};
    struct Case {
      std::filesystem::path file;
      std::filesystem::path concerns;
    };
    for (const Case& c : {Case{folder / "Narvosrec.ini", folder},
                          Case{dir / "solalettura.ini", dir / "solalettura.ini"}}) {
      SCOPED_TRACE(c.file);
      std::error_code ec;
      std::filesystem::path concerns;
      EXPECT_FALSE(WriteProfileStrings(c.file, batch, {}, &ec, &concerns));
      EXPECT_EQ(ec, std::errc::permission_denied);
      EXPECT_EQ(concerns, c.concerns);
      EXPECT_EQ(ReadBytes(c.file), "[General]\nCom=COM1\n");
    }
    // The closed folder still holds only the original file, so no replacement was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  });
}

// A write through a lowercase name changes the existing file and creates no second file under that
// name.
TEST(IniWrite, FileNameResolvedWithoutCase) {
  TempDir dir;
  WriteBytes(dir / "Narvos2000.ini", "[Configurazione]\r\nClient=NO\r\n");
  ASSERT_TRUE(WriteProfileString("Configurazione", "Client", "SI", dir / "narvos2000.ini"));
  EXPECT_EQ(ReadBytes(dir / "Narvos2000.ini"), "[Configurazione]\r\nClient=SI\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "narvos2000.ini"));
}

struct CodePageCase {
  const char* name;
  const char* utf8;
  std::string cp1252;
};

TEST(IniWrite, Cp1252OnDiskUtf8InMemory) {
  const CodePageCase cases[] = {
      {"a grave", "citt\xC3\xA0", "citt\xE0"},
      {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x99", "\x80 \x92"},
      {"Latin-1 range", "\xC3\xBF\xC2\xA6", "\xFF\xA6"},
      {"not in CP1252", "\xE6\x97\xA5\xE6\x9C\xAC x", "?? x"},
  };
  TempDir dir;
  const auto file = dir / "cp.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteProfileString("S", "K", c.utf8, file));
    EXPECT_EQ(ReadBytes(file), "[S]\r\nK=" + c.cp1252 + "\r\n");
    EXPECT_EQ(IniFile(file).Read("S", "K", ""), Cp1252ToUtf8(c.cp1252));
    std::filesystem::remove(file);
  }
}

// The three-byte UTF-8 mark is skipped when reading and kept when writing. The bytes after it are
// still decoded as CP1252, as "Citta" shows. A file created by a write gets no mark.
TEST(IniWrite, Utf8MarkIsSkippedOnReadingAndKeptOnWriting) {
  TempDir dir;
  const auto file = dir / "bom.ini";
  const std::string mark = "\xEF\xBB\xBF";
  WriteBytes(file, mark + "[Configurazione]\r\nVersioneDB=ACCESS\r\nCitta=Forl\xEC\r\n");
  IniFile ini(file);
  EXPECT_EQ(ini.Read("Configurazione", "VersioneDB", "-"), "ACCESS");
  EXPECT_EQ(ini.Read("Configurazione", "Citta", "-"), "Forl\xC3\xAC");  // CP1252 as before
  ASSERT_TRUE(WriteProfileString("Configurazione", "Client", "NO", file));
  EXPECT_EQ(ReadBytes(file),
            mark + "[Configurazione]\r\nVersioneDB=ACCESS\r\nCitta=Forl\xEC\r\nClient=NO\r\n");
  // A file without the mark gets none.
  const auto plain = dir / "plain.ini";
  ASSERT_TRUE(WriteProfileString("S", "K", "1", plain));
  EXPECT_EQ(ReadBytes(plain), "[S]\r\nK=1\r\n");
}

// A comment line holding every byte from 0x20 to 0xFF survives a write to another line byte for
// byte, so untouched lines are copied, not decoded and re-encoded.
TEST(IniWrite, UntouchedLinesKeepEveryByte) {
  TempDir dir;
  const auto file = dir / "bytes.ini";
  std::string all;
  for (int b = 0x20; b < 0x100; ++b) all.push_back(static_cast<char>(b));
  const std::string before = "; " + all + "\r\n[S]\r\nK=1\r\n";
  WriteBytes(file, before);
  ASSERT_TRUE(WriteProfileString("S", "K", "2", file));
  EXPECT_EQ(ReadBytes(file), "; " + all + "\r\n[S]\r\nK=2\r\n");
}

// Only the permission bits are kept; the file type bits are masked off.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// umask is fixed at 022, so a file created with the usual mode comes out 0644, and it is restored
// at the end. A password file (its name matched ignoring case) is created 0600, and an existing
// 0644 one becomes 0600 when rewritten. Other files keep their mode, such as 0640, unless the
// owner_only option asks for 0600. IsPasswordFile matches the whole file name, so a ".bak" suffix
// does not match.
TEST(IniWrite, PasswordFileIsOwnerOnly) {
  TempDir dir;
  const mode_t mask = umask(022);
  // Created by a write, any case of the name.
  ASSERT_TRUE(WriteProfileString("Configurazione", "PwdID", "segreto", dir / "narvos2000.INI"));
  EXPECT_EQ(ModeOf(dir / "narvos2000.INI"), 0600u);
  // An existing world-readable file becomes owner-only when rewritten.
  WriteBytes(dir / "sub.ini", "");
  std::filesystem::create_directory(dir / "other");
  WriteBytes(dir / "other" / "Narvos2000.ini", "[Configurazione]\r\n");
  chmod((dir / "other" / "Narvos2000.ini").c_str(), 0644);
  ASSERT_TRUE(WriteProfileString("Configurazione", "LoginID", "sa", dir / "other" / "Narvos2000.ini"));
  EXPECT_EQ(ModeOf(dir / "other" / "Narvos2000.ini"), 0600u);
  // Other files keep their mode, or get the usual one; the option asks for 0600.
  chmod((dir / "sub.ini").c_str(), 0640);
  ASSERT_TRUE(WriteProfileString("S", "K", "v", dir / "sub.ini"));
  EXPECT_EQ(ModeOf(dir / "sub.ini"), 0640u);
  ASSERT_TRUE(WriteProfileString("S", "K", "v", dir / "plain.ini"));
  EXPECT_EQ(ModeOf(dir / "plain.ini"), 0644u);
  ASSERT_TRUE(IniFile(dir / "secret.ini", WriteOptions{.owner_only = true}).Write("S", "K", "v"));
  EXPECT_EQ(ModeOf(dir / "secret.ini"), 0600u);
  umask(mask);
  EXPECT_TRUE(IsPasswordFile("/x/NARVOS2000.ini"));
  EXPECT_FALSE(IsPasswordFile("/x/Narvos2000.ini.bak"));
}

// All 256 byte values survive a CP1252 to UTF-8 to CP1252 round trip. Each broken UTF-8 sequence
// or stray continuation byte becomes one '?'. The literals are split because a hex escape would
// otherwise swallow the following "b" or "c" as hex digits.
TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 0x100; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\xE0"), "\xC3\xA0");
  EXPECT_EQ(Utf8ToCp1252("\xC3\xA0"), "\xE0");
  // Broken UTF-8 becomes '?', one per broken sequence or stray byte.
  EXPECT_EQ(Utf8ToCp1252("a\xC3" "b\x80" "c"), "a?b?c");
}

// The exact form accepts every byte's UTF-8 form and keeps a literal '?' as '?', so a substituted
// character cannot be confused with one typed. On refusal it returns false and leaves `out` as it
// was, as "untouched" shows.
TEST(Cp1252, ExactConversionRefusesWhatItCannotHold) {
  std::string all;
  for (int b = 0; b < 0x100; ++b) all.push_back(static_cast<char>(b));
  std::string out;
  ASSERT_TRUE(Utf8ToCp1252Exact(Cp1252ToUtf8(all), &out));
  EXPECT_EQ(out, all);
  ASSERT_TRUE(Utf8ToCp1252Exact("\xE2\x82\xAC 5, caff\xC3\xA8?", &out));
  EXPECT_EQ(out, "\x80 5, caff\xE8?");

  struct Case {
    const char* name;
    const char* text;
  };
  // These inputs have no CP1252 byte or are broken UTF-8, so the exact conversion must refuse them
  // rather than write '?'.
  const Case refused[] = {
      {"Greek omega", "\xCE\xA9mega"},
      {"C1 control without a byte", "\xC2\x80"},
      {"emoji", "\xF0\x9F\x93\x9E"},
      {"broken sequence", "a\xC3" "b"},
      {"stray continuation byte", "b\x80"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    out = "untouched";
    EXPECT_FALSE(Utf8ToCp1252Exact(c.text, &out));
    EXPECT_EQ(out, "untouched");
  }
}

}  // namespace
}  // namespace narvos::ini

/*
 * Tests KeyStore, a store that keeps keys and typed values in one text file and takes
 * backslash-separated key paths. Each KeyStoreTest gets its own TempDir, so every test starts with
 * no file at all. The tests cover path matching, raw reads into fixed buffers, typed reads,
 * replacing, deleting and listing, how odd names and data survive the file format, hand-written
 * files, and malformed or unreadable files that must block writes. The last tests cover where the
 * file lives by default and how a key path is split.
 */
#include "platform/registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/test_support.h"

namespace narvos::reg {
namespace {

using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using namespace std::string_literals;

constexpr std::string_view kProcessor = "software\\Ombrik\\Narvo's 2000\\Processor";
constexpr std::string_view kProcess = "SOFTWARE\\Ombrik\\Process";
constexpr std::string_view kOem = "Software\\Ombrik\\oem";

class KeyStoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are built in declaration order, so dir_ exists before store_ takes a path inside it;
  // no file is created until a write.
  KeyStore store_{dir_ / "registry.txt"};
};

TEST_F(KeyStoreTest, MissingStoreHasNoKeys) {
  EXPECT_EQ(store_.KeyExists(kOem), Status::kNotFound);
  RawValue v;
  EXPECT_EQ(store_.QueryValue(kOem, "Name", 150, &v), Status::kNotFound);
  std::string s;
  EXPECT_EQ(store_.ReadString(kOem, "Name", &s), Status::kNotFound);
  EXPECT_EQ(store_.DeleteKey(kOem), Status::kNotFound);
  // Reads and a failed delete on a missing store must not create the file.
  EXPECT_FALSE(std::filesystem::exists(store_.file()));
}

TEST_F(KeyStoreTest, PathsIgnoreCaseAndSeparators) {
  ASSERT_EQ(store_.SetString(kProcessor, "QueryTimeout", "45"), Status::kOk);
  // Case, forward slashes, a leading or trailing separator and a doubled separator all name the
  // same key, and value names also ignore case.
  const char* spellings[] = {
      "software\\Ombrik\\Narvo's 2000\\Processor",
      "SOFTWARE\\OMBRIK\\NARVO'S 2000\\PROCESSOR",
      "software/ombrik/narvo's 2000/processor",
      "\\software\\\\Ombrik\\Narvo's 2000\\Processor\\",
  };
  for (const char* p : spellings) {
    SCOPED_TRACE(p);
    EXPECT_EQ(store_.KeyExists(p), Status::kOk);
    std::string s;
    EXPECT_EQ(store_.ReadString(p, "querytimeout", &s), Status::kOk);
    EXPECT_EQ(s, "45");
  }
  // The parent exists once a key below it is written, with nothing set on it directly.
  EXPECT_EQ(store_.KeyExists("software\\Ombrik"), Status::kOk);
  // Segments are not trimmed: a trailing space makes a different key, and the apostrophe is kept
  // as written.
  EXPECT_EQ(store_.KeyExists("software\\Ombrik\\Narvo's 2000 \\Processor"), Status::kNotFound);
  EXPECT_EQ(store_.KeyExists("software\\Ombrik\\Narvos 2000"), Status::kNotFound);
  std::vector<std::string> subkeys;
  ASSERT_EQ(store_.EnumSubkeys("SOFTWARE/OMBRIK", &subkeys), Status::kOk);
  // The listed name keeps the spelling it was written with, not the spelling of the query.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Narvo's 2000"}));
}

// One QueryValue expectation; want_size is the size the value needs, reported even when the buffer
// is too small and no data is returned.
struct RawCase {
  const char* name;
  std::string_view value_name;
  size_t buffer;
  Status want_status;
  ValueType want_type;
  std::string want_data;
  uint32_t want_size;
};

TEST_F(KeyStoreTest, RawReadsIntoFixedBuffers) {
  ASSERT_EQ(store_.SetString(kProcess, "One", "1"), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Nine", "123456789"), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Ten", "1234567890"), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Empty", ""), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Nul", "ab\0cd"s), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Accent", "citt\xC3\xA0"), Status::kOk);
  ASSERT_EQ(store_.SetString(kProcess, "Expand", "%NARVOS_HOME%", ValueType::kExpandSz), Status::kOk);
  ASSERT_EQ(store_.SetDword(kProcess, "Dword", 1), Status::kOk);
  ASSERT_EQ(store_.SetDword(kProcess, "Big", 0xFFFFFFFEu), Status::kOk);
  ASSERT_EQ(store_.SetBinary(kProcess, "Bin", "\x01\x00\xff"s), Status::kOk);
  // Text sizes count a terminating NUL: "Nine" needs 10 and fits a buffer of 10, "Ten" needs 11,
  // so it gets kMoreData, size 11 and empty data while its type is still reported. For "Accent"
  // the data holds seven bytes but the size is 6. Dwords are four little-endian bytes, and binary
  // data has no terminator.
  const RawCase cases[] = {
      {"text fits with its NUL", "One", 10, Status::kOk, ValueType::kSz, "1\0"s, 2},
      {"nine characters fill ten", "Nine", 10, Status::kOk, ValueType::kSz, "123456789\0"s, 10},
      {"ten characters need eleven", "Ten", 10, Status::kMoreData, ValueType::kSz, "", 11},
      {"empty text is one NUL", "Empty", 10, Status::kOk, ValueType::kSz, "\0"s, 1},
      {"NUL inside kept", "Nul", 150, Status::kOk, ValueType::kSz, "ab\0cd\0"s, 6},
      {"characters not bytes", "Accent", 6, Status::kOk, ValueType::kSz, "citt\xC3\xA0\0"s, 6},
      {"expandable text", "Expand", 1024, Status::kOk, ValueType::kExpandSz, "%NARVOS_HOME%\0"s, 14},
      {"dword as four bytes", "Dword", 1024, Status::kOk, ValueType::kDword, "\x01\0\0\0"s, 4},
      {"dword little-endian", "Big", 4, Status::kOk, ValueType::kDword, "\xfe\xff\xff\xff"s, 4},
      {"dword too big for 3", "Dword", 3, Status::kMoreData, ValueType::kDword, "", 4},
      {"binary as stored", "Bin", 10, Status::kOk, ValueType::kBinary, "\x01\x00\xff"s, 3},
      {"missing value", "QueryTimeout", 10, Status::kNotFound, ValueType::kNone, "", 0},
      {"value name ignores case", "ten", 1024, Status::kOk, ValueType::kSz, "1234567890\0"s, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawValue v;
    EXPECT_EQ(store_.QueryValue(kProcess, c.value_name, c.buffer, &v), c.want_status);
    EXPECT_EQ(v.type, c.want_type);
    EXPECT_EQ(v.data, c.want_data);
    EXPECT_EQ(v.size, c.want_size);
  }
  // QueryInfo reports the needed size without returning any data.
  RawValue info;
  ASSERT_EQ(store_.QueryInfo(kProcess, "Ten", &info), Status::kOk);
  EXPECT_EQ(info.size, 11u);
  EXPECT_TRUE(info.data.empty());
}

TEST_F(KeyStoreTest, TypedReadsRefuseOtherTypes) {
  ASSERT_EQ(store_.SetDword(kProcess, "CommesseEstese", 1), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "Name", "Quillmarsh "), Status::kOk);
  std::string s;
  uint32_t n = 0;
  EXPECT_EQ(store_.ReadString(kProcess, "CommesseEstese", &s), Status::kWrongType);
  EXPECT_EQ(store_.ReadDword(kProcess, "CommesseEstese", &n), Status::kOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(store_.ReadDword(kOem, "Name", &n), Status::kWrongType);
  EXPECT_EQ(store_.ReadString(kOem, "Name", &s), Status::kOk);
  EXPECT_EQ(s, "Quillmarsh ");
  // SetString refuses a type that is not text.
  EXPECT_EQ(store_.SetString(kOem, "Name", "x", ValueType::kDword), Status::kWrongType);
}

TEST_F(KeyStoreTest, WritesReplaceDeleteAndEnumerate) {
  ASSERT_EQ(store_.SetString(kOem, "Name", "Quillmarsh"), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "DrvFilter", "ALC"), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "", "default"), Status::kOk);
  // Replacing matches the name without regard to case, keeps the first spelling "Name" (see the
  // listing below) and may change the type.
  ASSERT_EQ(store_.SetDword("software\\OMBRIK\\OEM", "NAME", 7), Status::kOk);  // replaces, any type
  ASSERT_EQ(store_.CreateKey("Software\\Ombrik\\oem\\Sub b"), Status::kOk);
  ASSERT_EQ(store_.SetString("Software\\Ombrik\\oem\\sub A\\deeper", "x", "1"), Status::kOk);

  std::vector<std::string> names;
  ASSERT_EQ(store_.EnumValues(kOem, &names), Status::kOk);
  // Values list in the order they were first written, and the unnamed default value "" is
  // included.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "DrvFilter", ""}));
  ASSERT_EQ(store_.EnumSubkeys(kOem, &names), Status::kOk);
  // "Sub b" was created first, yet "sub A" lists first, so subkeys are sorted without regard to
  // case. Keys created only as parents are listed too.
  EXPECT_EQ(names, (std::vector<std::string>{"sub A", "Sub b"}));
  RawValue v;
  ASSERT_EQ(store_.QueryValue(kOem, "name", 4, &v), Status::kOk);
  EXPECT_EQ(v.type, ValueType::kDword);

  EXPECT_EQ(store_.DeleteValue(kOem, "drvfilter"), Status::kOk);
  EXPECT_EQ(store_.DeleteValue(kOem, "drvfilter"), Status::kNotFound);
  ASSERT_EQ(store_.EnumValues(kOem, &names), Status::kOk);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", ""}));

  // Deleting a key removes everything below it but leaves its parent.
  EXPECT_EQ(store_.DeleteKey("software\\ombrik\\OEM"), Status::kOk);
  EXPECT_EQ(store_.KeyExists(kOem), Status::kNotFound);
  EXPECT_EQ(store_.KeyExists("Software\\Ombrik\\oem\\sub A\\deeper"), Status::kNotFound);
  EXPECT_EQ(store_.KeyExists("Software\\Ombrik"), Status::kOk);
  EXPECT_EQ(store_.DeleteKey(kOem), Status::kNotFound);
  // An empty path names no key, and both writes and deletes reject it.
  EXPECT_EQ(store_.DeleteKey(""), Status::kInvalidArg);
  EXPECT_EQ(store_.SetString("", "x", "y"), Status::kInvalidArg);
}

TEST_F(KeyStoreTest, FileFormatRoundTripsAwkwardNamesAndData) {
  // The name and text hold a separator, brackets, '=', '@', '#', tabs, line breaks and an embedded
  // NUL, all of which must survive escaping.
  const std::string awkward_name = "a=b \\ [c] @ # \t";
  const std::string awkward_text = "line1\nline2\r\t\\x \0 = [x] # end "s;
  ASSERT_EQ(store_.SetString(kOem, awkward_name, awkward_text), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "@", "at"), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "#hash", "h"), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, "", "default"), Status::kOk);
  ASSERT_EQ(store_.SetString(kOem, " lead", "blank"), Status::kOk);
  std::string s;
  ASSERT_EQ(store_.ReadString(kOem, awkward_name, &s), Status::kOk);
  EXPECT_EQ(s, awkward_text);
  for (auto [n, want] : {std::pair{"@", "at"}, {"#hash", "h"}, {"", "default"}, {" lead", "blank"}}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(store_.ReadString(kOem, n, &s), Status::kOk);
    EXPECT_EQ(s, want);
  }
  // The file is plain text, one line per value.
  const std::string text = ReadBytes(store_.file());
  EXPECT_NE(text.find("[Software\\Ombrik\\oem]\n"), std::string::npos);
  // The default value is written as "@", so the value actually named "@" must be written some
  // other way to read back separately.
  EXPECT_NE(text.find("@=sz:default\n"), std::string::npos);
}

// The file uses CRLF line ends, with a comment and a blank line. A dword is in hex, binary bytes
// may be split by spaces and commas, and the doubled backslash in the file reads back as one. The
// unknown escape "\q" is kept as written, and the header "a]b" shows a key name may hold ']'.
TEST_F(KeyStoreTest, ReadsAHandWrittenFile) {
  WriteBytes(store_.file(),
             "# written by the installer\r\n"
             "\r\n"
             "[Software\\Ombrik\\oem]\r\n"
             "Name=sz:Quillmarsh\r\n"
             "OriginalNames=sz:Narvo's|Ombrik\r\n"
             "Timeout=dword:0x2d\r\n"
             "Blob=binary:de ad,be ef\r\n"
             "Dir=expand_sz:%NARVOS_HOME%\\\\driver\r\n"
             "Odd=sz:a\\qb\r\n"
             "[Software\\Ombrik\\oem\\a]b]\r\n"
             "[software/Ombrik/Narvo's 2000/Processor]\r\n"
             "QueryTimeout=sz:45\r\n");
  std::string s;
  uint32_t n = 0;
  ASSERT_EQ(store_.ReadString(kOem, "OriginalNames", &s), Status::kOk);
  EXPECT_EQ(s, "Narvo's|Ombrik");
  ASSERT_EQ(store_.ReadDword(kOem, "Timeout", &n), Status::kOk);
  EXPECT_EQ(n, 45u);
  RawValue v;
  ASSERT_EQ(store_.QueryValue(kOem, "Blob", 4, &v), Status::kOk);
  EXPECT_EQ(v.data, "\xde\xad\xbe\xef");
  ASSERT_EQ(store_.ReadString(kProcessor, "QueryTimeout", &s), Status::kOk);
  EXPECT_EQ(s, "45");
  ASSERT_EQ(store_.ReadString(kOem, "Dir", &s), Status::kOk);
  EXPECT_EQ(s, "%NARVOS_HOME%\\driver");
  ASSERT_EQ(store_.ReadString(kOem, "Odd", &s), Status::kOk);
  EXPECT_EQ(s, "a\\qb");
  EXPECT_EQ(store_.KeyExists("software\\ombrik\\OEM\\A]B"), Status::kOk);
}

struct BadStoreCase {
  const char* name;
  std::string text;
};

// Every malformed file must give kUnreadable, not kNotFound, and a write must leave its bytes
// untouched. The last case is one byte over ini::kMaxFileSize because of the newline.
TEST_F(KeyStoreTest, UnreadableStoreIsToldFromMissingKey) {
  const BadStoreCase cases[] = {
      {"value before any key", "Name=sz:x\n"},
      {"unknown type", "[a]\nName=text:x\n"},
      {"no type", "[a]\nName=x\n"},
      {"dword out of range", "[a]\nN=dword:4294967296\n"},
      {"negative dword", "[a]\nN=dword:-1\n"},
      {"odd hex digits", "[a]\nB=binary:abc\n"},
      {"bad escape", "[a]\nN=sz:\\x4\n"},
      {"unclosed key", "[a\nN=sz:x\n"},
      {"empty key path", "[\\]\n"},
      {"past the bound of a settings file",
       "[a]\nN=sz:x\n" + std::string(ini::kMaxFileSize, '#') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(store_.file(), c.text);
    EXPECT_EQ(store_.KeyExists("a"), Status::kUnreadable);
    RawValue v;
    EXPECT_EQ(store_.QueryValue("a", "N", 10, &v), Status::kUnreadable);
    // A write never replaces a store it cannot read.
    EXPECT_EQ(store_.SetString("a", "N", "y"), Status::kUnreadable);
    EXPECT_EQ(ReadBytes(store_.file()), c.text);
  }
  // A folder where the file should be cannot be read either.
  KeyStore folder(dir_.path());
  EXPECT_EQ(folder.KeyExists("a"), Status::kUnreadable);
}

TEST_F(KeyStoreTest, StoreWithoutReadPermissionIsUnreadable) {
  // Root bypasses permission bits, so chmod 0 would not stop the read.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_EQ(store_.SetString(kOem, "Name", "x"), Status::kOk);
  chmod(store_.file().c_str(), 0);
  EXPECT_EQ(store_.KeyExists(kOem), Status::kUnreadable);
}

// NARVOS_REGISTRY wins. When it is empty it counts as unset, so the path falls back to NARVOS_HOME
// plus "/registry.txt". With both unset the path is under /etc/narvos.
TEST(KeyStorePath, ComesFromTheEnvironment) {
  {
    ScopedEnv reg("NARVOS_REGISTRY", "/tmp/x/reg.txt");
    ScopedEnv home("NARVOS_HOME", "/opt/narvos");
    EXPECT_EQ(KeyStore::DefaultPath(), "/tmp/x/reg.txt");
    EXPECT_EQ(KeyStore::FromEnvironment().file(), "/tmp/x/reg.txt");
  }
  {
    ScopedEnv reg("NARVOS_REGISTRY", "");
    ScopedEnv home("NARVOS_HOME", "/opt/narvos");
    EXPECT_EQ(KeyStore::DefaultPath(), "/opt/narvos/registry.txt");
  }
  {
    ScopedEnv reg("NARVOS_REGISTRY", std::nullopt);
    ScopedEnv home("NARVOS_HOME", std::nullopt);
    EXPECT_EQ(KeyStore::DefaultPath(), "/etc/narvos/registry.txt");
  }
}

TEST(KeyStorePath, SplitsOnBothSeparators) {
  // Empty segments are dropped, so a path made only of separators splits into nothing.
  EXPECT_EQ(SplitKeyPath("\\a/b\\\\c d/"), (std::vector<std::string>{"a", "b", "c d"}));
  EXPECT_TRUE(SplitKeyPath("\\/").empty());
}

}  // namespace
}  // namespace narvos::reg

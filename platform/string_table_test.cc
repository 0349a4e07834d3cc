/*
 * Tests the table that the build generates for this test target, looked up through the member,
 * free and default functions, and the source parser on accepted and rejected inputs. The expected
 * texts are those of the target's source table compiled in by the build.
 */
#include "platform/string_table.h"

#include <gtest/gtest.h>

#include "platform_tests_strings.h"

namespace narvos::strings {
namespace {

using namespace std::string_literals;

struct LookupCase {
  const char* name;
  int id;
  std::optional<std::string> want;
};

// The generated table has six entries; the missing cases fall below the first, between two entries
// and above the last.
TEST(StringTable, GeneratedTableLooksUpByNumber) {
  const Table& t = PlatformTestsStringTable();
  EXPECT_EQ(t.name(), "platform_tests");
  EXPECT_EQ(t.size(), 6u);
  const LookupCase cases[] = {
      {"plain", 51, "Attenzione"},
      {"digit text", 2, "1"},
      {"trailing blank kept", 20519, "Impossibile aprire il database: "},
      {"escapes", 300, "Riga uno\nRiga due\tcolonna \\ fine"},
      {"UTF-8 and quotes", 301, "Narvo\xE2\x80\x99s citt\xC3\xA0 \"quoted\" ?\?= trigraph"},
      {"present but empty", 302, ""},
      {"missing", 52, std::nullopt},
      {"missing below all", 0, std::nullopt},
      {"missing above all", 65535, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = t.Lookup(c.id);
    // Lookup tells a missing id from an empty text, while both LoadResString forms give "" for
    // either.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
    EXPECT_EQ(t.LoadResString(c.id), c.want.value_or(""));
    EXPECT_EQ(LoadResString(t, c.id), c.want.value_or(""));
  }
}

// The default table is global, so the test clears it at both ends and leaves nothing set for other
// tests.
TEST(StringTable, DefaultTableIsWhatTheProgramSets) {
  SetDefaultTable(nullptr);
  EXPECT_FALSE(Lookup(51));
  EXPECT_EQ(LoadResString(51), "");
  SetDefaultTable(&PlatformTestsStringTable());
  EXPECT_EQ(Lookup(51), std::optional<std::string_view>("Attenzione"));
  EXPECT_EQ(LoadResString(51), "Attenzione");
  SetDefaultTable(nullptr);
}

// A hand-built table answers id 51 differently from the generated one, and only it has id 1.
TEST(StringTable, TwoTablesStayApart) {
  static constexpr Entry kEngine[] = {{1, "motore"}, {51, "Attenzione!"}};
  static constexpr Table engine("callengine", kEngine, 2);
  EXPECT_EQ(engine.Lookup(51), std::optional<std::string_view>("Attenzione!"));
  EXPECT_EQ(PlatformTestsStringTable().Lookup(51), std::optional<std::string_view>("Attenzione"));
  EXPECT_FALSE(PlatformTestsStringTable().Lookup(1));
}

TEST(StringTableSource, AcceptedForms) {
  std::vector<ParsedEntry> got;
  std::string error;
  // The input holds a byte-order mark, CRLF endings, a comment, an empty and a spaces-only line,
  // an escaped backslash followed by n, an unknown escape and an empty text.
  ASSERT_TRUE(ParseTableSource("\xEF\xBB\xBF# comment\r\n\r\n20\tventi\r\n3\ttre\\\\n\\q\n  \n7\t\n",
                               &got, &error))
      << error;
  ASSERT_EQ(got.size(), 3u);
  // Entries come back sorted by id, not in file order.
  EXPECT_EQ(got[0].id, 3);
  // The escaped backslash becomes one backslash, and the n after it stays a plain letter.
  EXPECT_EQ(got[0].text, "tre\\n\\q");
  EXPECT_EQ(got[1].id, 7);
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(got[2].id, 20);
  EXPECT_EQ(got[2].text, "venti");
}

struct BadSource {
  const char* name;
  const char* text;
  const char* want_error;
};

TEST(StringTableSource, RejectedForms) {
  const BadSource cases[] = {
      {"no tab", "1 uno\n", "line 1: no TAB"},
      {"number repeated", "1\tuno\n# x\n1\tancora\n", "number 1 is given twice"},
      {"number too big", "65536\tx\n", "line 1: the number"},
      {"not a number", "1a\tx\n", "line 1: the number"},
      {"negative", "-1\tx\n", "line 1: the number"},
      {"missing number", "\tx\n", "line 1: the number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ParsedEntry> got;
    std::string error;
    EXPECT_FALSE(ParseTableSource(c.text, &got, &error));
    // rfind at position 0 checks that the error starts with the expected text; the repeated-number
    // message has no line prefix.
    EXPECT_EQ(error.rfind(c.want_error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace narvos::strings

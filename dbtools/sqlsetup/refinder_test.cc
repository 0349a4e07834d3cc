// The language file's reader: texts, line breaks, defaults, the file found
// without regard to case, and the end of the program without it.
#include "dbtools/sqlsetup/refinder.h"

#include <gtest/gtest.h>

#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::SqlsetupFixture;

// The fixture provides env, boxes and exit_status, which the tests below use.
class RefinderTest : public ::testing::Test, public SqlsetupFixture {};

TEST_F(RefinderTest, ReadsTextsWithLineBreaksAndDefaults) {
  WriteLanguageFile(
      "[Italiano]\n"
      "sTitle=Titolo\n"
      "sHeader=Prima riga\\nseconda\\n\\nquarta\n"
      "Vuota=\n"
      "[SQLSTATEMENTS]\n"
      "Init=SET x;\\nSELECT 1\n");
  struct Case {
    const char* section;
    const char* key;
    bool use_default;
    const char* want;
  };
  // The cases cover section and key names in any letter case, and escaped line breaks including an
  // empty middle line. They also cover missing keys and sections, an empty value, an empty
  // section, and an SQL text read without a default.
  const Case cases[] = {
      {"Italiano", "sTitle", true, "Titolo"},
      {"italiano", "STITLE", true, "Titolo"},  // names ignore letter case
      {"Italiano", "sHeader", true, "Prima riga\nseconda\n\nquarta"},
      {"Italiano", "Manca", true, "Default Not Found!"},
      {"Italiano", "Manca", false, ""},
      {"Italiano", "Vuota", true, "Default Not Found!"},
      {"Nessuna", "sTitle", true, "Default Not Found!"},
      {"", "sTitle", true, "Default Not Found!"},  // no language chosen
      {"", "sTitle", false, ""},
      {"SQLSTATEMENTS", "Init", false, "SET x;\nSELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // Each case builds its own reader, because the constructor fixes the section.
    CRefinder r(env, c.section);
    EXPECT_EQ(r.CercaTesto(c.key, c.use_default), c.want);
  }
  CRefinder r(env, "Italiano");
  EXPECT_EQ(r.LeggiTesto("Manca"), "");
  // No message box appears, because the language file exists.
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(RefinderTest, CutsAValueToTheBufferAndFindsTheFileWithoutRegardToCase) {
  // Only a file whose name differs in letter case is left, so the lookup passes only if the path
  // resolution ignores case.
  std::filesystem::remove(env.language_file);
  testing::WriteBytes(own_folder() / "SqlSetup.LNG",
                      "[Italiano]\nLungo=" + std::string(3000, 'a') + "\n");
  CRefinder r(env, "Italiano");
  // The 3000 characters come back as 2047: the 2048-character buffer keeps one place for the
  // terminator.
  EXPECT_EQ(r.LeggiTesto("Lungo"), std::string(2047, 'a'));
}

TEST_F(RefinderTest, AMissingFileEndsTheProgramWithItsMessage) {
  // This test writes no language file, so the first lookup must end the program.
  CRefinder r(env, "Italiano");
  try {
    r.CercaTesto("sTitle", true);
    FAIL() << "the lookup went on without its file";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.status, 1);
  }
  // exit_status records the fixture's exit call, while the exception is what actually stops the
  // lookup.
  EXPECT_EQ(exit_status, 1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  const BoxRequest& box = boxes.shown[0];
  EXPECT_EQ(box.text, "Could not load necessary " + env.language_file.string() +
                          " component, necessary for the software. The application will be "
                          "closed.");
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, BoxIcon::kExclamation);
  // The box has no owner window.
  EXPECT_FALSE(box.owned);
}

}  // namespace
}  // namespace narvos::sqlsetup

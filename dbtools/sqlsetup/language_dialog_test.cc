// The language dialog: the languages listed, the default one chosen by
// prefix, the caption, and the dialog that confirms itself.
#include "dbtools/sqlsetup/language_dialog.h"

#include <gtest/gtest.h>

#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::FakeLanguageView;
using testing::SqlsetupFixture;

class LanguageDialogTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  // Runs the initialisation on a file with `languages` and `default_language`.
  void Init(const std::vector<std::string>& languages, const std::string& default_language) {
    // Builds the language file: the numbered languages, the default, a LOG section, and one
    // section per language whose sTitle names it. The caption therefore shows which section was
    // read.
    std::string file = "[Languages]\n";
    for (std::size_t i = 0; i < languages.size(); ++i) {
      file += "sLANG" + std::to_string(i + 1) + "=" + languages[i] + "\n";
    }
    file += "[DefaultLanguage]\nLanguage=" + default_language + "\n[LOG]\nsLog=1\n";
    for (const std::string& l : languages) file += "[" + l + "]\nsTitle=Titolo " + l + "\n";
    WriteLanguageFile(file);
    dialog.OnInitDialog();
  }

  FakeLanguageView view;
  // Declared after view, and env comes from the base fixture, so both exist before the dialog
  // binds its references to them.
  LanguageSelectionDialog dialog{env, view};
};

TEST_F(LanguageDialogTest, ListsTheLanguagesSelectsTheDefaultAndWaits) {
  Init({"Italiano", "English", "Deutsch"}, "English");
  EXPECT_EQ(view.entries, (std::vector<std::string>{"Italiano", "English", "Deutsch"}));
  EXPECT_EQ(view.selected, 1);
  EXPECT_EQ(dialog.lingua(), "English");
  EXPECT_EQ(view.caption, "Titolo English");
  EXPECT_TRUE(view.ended.empty());
  EXPECT_FALSE(dialog.result());

  // This stands in for the user picking the third entry. lingua() changes only because OnSelChange
  // is then called, since m_sLingua is refreshed only on that event.
  view.selected = 2;
  dialog.OnSelChange();
  dialog.OnOK();
  EXPECT_EQ(dialog.lingua(), "Deutsch");
  EXPECT_EQ(dialog.result(), DialogResult::kOk);
  EXPECT_EQ(view.ended, std::vector<DialogResult>{DialogResult::kOk});
}

TEST_F(LanguageDialogTest, TheDefaultIsFoundByPrefixFromTheSecondEntryWrappingToTheFirst) {
  struct Case {
    std::vector<std::string> entries;
    const char* prefix;
    int want;
  };
  // Traces: "ital" fails on "English" at index 1 and wraps to "Italiano" at 0. "Italiano" meets
  // "Italiano2" at index 2 before reaching index 0. "ENG" matches regardless of case. An empty
  // prefix or an empty list gives -1.
  const Case cases[] = {
      {{"Italiano", "English"}, "ital", 0},                   // wraps to the first
      {{"Italiano", "English", "Italiano2"}, "Italiano", 2},  // the second entry on first
      {{"Italiano", "English"}, "ENG", 1},
      {{"Italiano", "English"}, "Deutsch", -1},
      {{"Italiano", "English"}, "Italiano esteso", -1},
      {{"Italiano", "English"}, "", -1},
      {{}, "Italiano", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(SelezionaPerPrefisso(c.entries, c.prefix), c.want);
  }
}

// With two languages and no match, nothing is selected and the language is empty. The caption
// lookup in the empty section gives the default text, and the dialog waits.
TEST_F(LanguageDialogTest, NoMatchingDefaultLeavesTheLanguageEmpty) {
  Init({"Italiano", "English"}, "Deutsch");
  EXPECT_EQ(view.selected, -1);
  EXPECT_EQ(dialog.lingua(), "");
  EXPECT_EQ(view.caption, "Default Not Found!");
  EXPECT_FALSE(dialog.result());
}

// One language confirms itself at once, and "Ital" still selects it by prefix.
TEST_F(LanguageDialogTest, ASingleLanguageConfirmsItself) {
  Init({"Italiano"}, "Ital");
  EXPECT_EQ(dialog.result(), DialogResult::kOk);
  EXPECT_EQ(dialog.lingua(), "Italiano");
  EXPECT_EQ(view.caption, "Titolo Italiano");
}

// A single language confirms itself even when the default does not match it, so the program
// receives an empty language.
TEST_F(LanguageDialogTest, ASingleLanguageThatIsNotTheDefaultGivesNoLanguage) {
  Init({"Italiano"}, "English");
  EXPECT_EQ(dialog.result(), DialogResult::kOk);
  EXPECT_EQ(dialog.lingua(), "");
}

TEST_F(LanguageDialogTest, NoLanguageIsLoggedAsAFailureAndConfirmsItself) {
  Init({}, "Italiano");
  EXPECT_TRUE(view.entries.empty());
  EXPECT_EQ(dialog.result(), DialogResult::kOk);
  EXPECT_EQ(dialog.lingua(), "");
  // The empty stamped line comes first, then three bare empty lines. Because sLANG1 is missing,
  // the reading test fails with the KO line, and the language loop logs its start and end with
  // nothing between them.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "OK:",  // the three empty lines of the text "\r\n\r\n\r\n"
                            "",
                            "",
                            "",
                            "OK:----------------------------",
                            "OK:Inizio LanguageSelectionDialog",
                            "OK:Creo CRefinder",
                            "OK:Test lettura",
                            "!!!KO!!!:NON RIESCO A LEGGERE DA FILE DI RISORSE!!!!",
                            "OK:Inizio ciclo lettura lingue",
                            "OK:Fine ciclo lettura lingue",
                        }));
}

// Twenty languages are written, but the cap of kMaxLingue stops the list at the nineteenth.
TEST_F(LanguageDialogTest, TwentyEntriesListNineteen) {
  std::vector<std::string> languages;
  for (int i = 1; i <= 20; ++i) languages.push_back("Lingua" + std::to_string(i));
  Init(languages, "Lingua1");
  ASSERT_EQ(view.entries.size(), 19u);
  EXPECT_EQ(view.entries.back(), "Lingua19");
  // "Lingua1" begins "Lingua10" too, which the search from the second entry
  // on meets first.
  EXPECT_EQ(dialog.lingua(), "Lingua10");
}

TEST_F(LanguageDialogTest, TheLogShowsTheStartAndTheReadingTest) {
  Init({"Italiano", "English"}, "Italiano");
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 11u);
  // LogLines keeps each line's stamp and tab, which LogTexts leaves out.
  EXPECT_EQ(lines[0], "05/03 09:07:03\tOK:");
  EXPECT_EQ(lines[4], "05/03 09:07:03\tOK:----------------------------");
  // Index 8 follows the four opening lines, the dashes, and the three steps up to "Test lettura"
  // at 4 to 7.
  EXPECT_EQ(LogTexts()[8], "OK:Test lettura file risorse OK");
}

// Cancel after an initialisation that waits ends the dialog once, with kCancel both recorded and
// passed to the view.
TEST_F(LanguageDialogTest, CancelEndsTheDialogWithCancel) {
  Init({"Italiano", "English"}, "Italiano");
  dialog.OnCancel();
  EXPECT_EQ(dialog.result(), DialogResult::kCancel);
  EXPECT_EQ(view.ended, std::vector<DialogResult>{DialogResult::kCancel});
}

}  // namespace
}  // namespace narvos::sqlsetup

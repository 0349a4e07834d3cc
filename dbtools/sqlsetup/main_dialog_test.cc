// The main dialog: captions from the language file, the two modes, the
// enabling rules, Esci, and Avvia's checks before the server.
#include "dbtools/sqlsetup/main_dialog.h"

#include <gtest/gtest.h>

#include "dbtools/sqlsetup/sqlsetup_test_util.h"

namespace narvos::sqlsetup {
namespace {

using testing::FakeMainView;
using testing::SqlsetupFixture;

class MainDialogTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  // Every test starts from the standard language file. A test that needs other texts overwrites it
  // before opening.
  MainDialogTest() { WriteLanguageFile(testing::StandardLanguageFile()); }

  std::unique_ptr<CsqlsetupDlg> Open(const std::string& lingua, bool solo_dsn) {
    // Each Open builds a new controller on the same fake view, so view state carries over between
    // opens in one test.
    auto dialog = std::make_unique<CsqlsetupDlg>(env, view, lingua, solo_dsn);
    dialog->OnInitDialog();
    return dialog;
  }

  FakeMainView view;
};

TEST_F(MainDialogTest, FullModeTakesItsCaptionsFromTheLanguageInKeyOrder) {
  auto dialog = Open("Italiano", false);
  const std::vector<std::pair<Ctrl, const char*>> captions = {
      {Ctrl::kGruppoPosizione, "IT sGroup1Title"},
      {Ctrl::kQuestoComputer, "IT sGroup1Label1"},
      {Ctrl::kAltroPc, "IT sGroup1Label2"},
      {Ctrl::kEtichettaServer, "IT sGroup1SqlServerName"},
      {Ctrl::kGruppoVersione, "IT sGroup2Title"},
      {Ctrl::kVersione1, "IT sGroup2Label1"},
      {Ctrl::kVersione2, "IT sGroup2Label2"},
      {Ctrl::kGruppoUtente, "IT sGroup3Title"},
      {Ctrl::kEtichettaUtente, "IT sGroup3Label1"},
      {Ctrl::kEtichettaPassword, "IT sGroup3Label2"},
      {Ctrl::kGruppoFile, "IT sGroup4Title"},
      {Ctrl::kModificaPosizione, "IT sGroup4Label1"},
      {Ctrl::kEtichettaMdf, "IT sGroup4Label2"},
      {Ctrl::kEtichettaLdf, "IT sGroup4Label3"},
      {Ctrl::kAvvia, "IT sAvvia"},
      {Ctrl::kEsci, "IT sEsci"},
      {Ctrl::kCreaDsn, "IT sCreaDsn"},
  };
  // order records which control was set i-th, so this checks the captions follow kDidascalie's
  // order, and texts checks each one's value.
  for (std::size_t i = 0; i < captions.size(); ++i) {
    SCOPED_TRACE(captions[i].second);
    EXPECT_EQ(view.order[i], captions[i].first);
    EXPECT_EQ(view.texts[captions[i].first], captions[i].second);
  }
  // This radio's caption is fixed in code and does not come from the language file.
  EXPECT_EQ(view.texts[Ctrl::kVersione3], "PostgreSQL 15 o successivo");
  EXPECT_EQ(view.texts[Ctrl::kIntestazione], "IT sHeader");
  EXPECT_EQ(view.caption, "IT sTitle");
  EXPECT_TRUE(view.shown[Ctrl::kAvvia]);
  EXPECT_FALSE(view.shown[Ctrl::kCreaDsn]);
  EXPECT_FALSE(view.crea_dsn_moved);

  // Initialisation shows the radios at position 0 and version 2 and keeps the same values in the
  // controller.
  EXPECT_EQ(view.posizione, 0);
  EXPECT_EQ(view.versione, 2);
  EXPECT_EQ(dialog->posizione_server(), 0);
  EXPECT_EQ(dialog->versione_server(), 2);
  EXPECT_FALSE(view.Enabled(Ctrl::kNomeServer));
  EXPECT_FALSE(view.Enabled(Ctrl::kEtichettaServer));
  EXPECT_EQ(view.texts[Ctrl::kUtente], "postgres");
  for (Ctrl id :
       {Ctrl::kGruppoFile, Ctrl::kModificaPosizione, Ctrl::kCartellaMdf, Ctrl::kCartellaLdf}) {
    EXPECT_FALSE(view.Enabled(id)) << static_cast<int>(id);
  }
  // "Lingua selezionata" is joined to the language with no separator.
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"OK:Inizio CsqlsetupDlg", "OK:Lingua selezionataItaliano"}));
}

TEST_F(MainDialogTest, DataSourceOnlyModePutsCreaDsnInAvviasPlace) {
  Open("English", true);
  EXPECT_FALSE(view.shown[Ctrl::kAvvia]);
  EXPECT_TRUE(view.shown[Ctrl::kCreaDsn]);
  EXPECT_TRUE(view.crea_dsn_moved);
  EXPECT_EQ(view.texts[Ctrl::kIntestazione], "EN sHeaderDsn");
  EXPECT_EQ(view.texts[Ctrl::kCreaDsn], "EN sCreaDsn");
  EXPECT_FALSE(view.Enabled(Ctrl::kModificaPosizione));
}

TEST_F(MainDialogTest, MissingKeysShowTheDefaultTextAndLineBreaksAreMade) {
  // The backslash-n written in the file comes back as a real line break. Every key missing from
  // the section shows "Default Not Found!".
  WriteLanguageFile("[Languages]\nsLANG1=Italiano\n[Italiano]\nsHeader=Riga uno\\nRiga due\n");
  Open("Italiano", false);
  EXPECT_EQ(view.texts[Ctrl::kIntestazione], "Riga uno\nRiga due");
  EXPECT_EQ(view.texts[Ctrl::kGruppoPosizione], "Default Not Found!");
  EXPECT_EQ(view.caption, "Default Not Found!");
  // With no language, even the header present in the Italiano section is not found.
  Open("", false);  // no language chosen
  EXPECT_EQ(view.texts[Ctrl::kIntestazione], "Default Not Found!");
}

TEST_F(MainDialogTest, TheLocationRadiosEnableTheServerName) {
  auto dialog = Open("Italiano", false);
  dialog->OnAltroPc();
  EXPECT_TRUE(view.Enabled(Ctrl::kNomeServer));
  EXPECT_TRUE(view.Enabled(Ctrl::kEtichettaServer));
  dialog->OnQuestoComputer();
  EXPECT_FALSE(view.Enabled(Ctrl::kNomeServer));
  EXPECT_FALSE(view.Enabled(Ctrl::kEtichettaServer));
}

// Yes enables both folder boxes, the third state leaves them enabled, and No disables them again.
TEST_F(MainDialogTest, TheFolderCheckBoxEnablesTheFoldersAndItsThirdStateChangesNothing) {
  auto dialog = Open("Italiano", false);
  view.data.modifica_posizione = Spunta::kSi;
  dialog->OnModificaPosizione();
  EXPECT_TRUE(view.Enabled(Ctrl::kCartellaMdf));
  EXPECT_TRUE(view.Enabled(Ctrl::kCartellaLdf));
  // The indeterminate state must not change the enabling set by the previous Yes.
  view.data.modifica_posizione = Spunta::kIndeterminata;
  dialog->OnModificaPosizione();
  EXPECT_TRUE(view.Enabled(Ctrl::kCartellaMdf));
  view.data.modifica_posizione = Spunta::kNo;
  dialog->OnModificaPosizione();
  EXPECT_FALSE(view.Enabled(Ctrl::kCartellaMdf));
  EXPECT_FALSE(view.Enabled(Ctrl::kCartellaLdf));
}

TEST_F(MainDialogTest, EsciEndsTheDialog) {
  auto dialog = Open("Italiano", false);
  dialog->OnCancel();
  EXPECT_EQ(view.ended, std::vector<DialogResult>{DialogResult::kCancel});
}

// Avvia before any connection: the schema file beside the program, then the
// Access-form file in the program's folder or its parent. A missing one is
// reported and the dialog stays open; nothing is written but the log.
TEST_F(MainDialogTest, AvviaWithoutTheSchemaOrTheAccessFileStopsBeforeTheServer) {
  struct Case {
    int versione;
    bool schema;
    bool mdb;
    const char* box;
    const char* log;
  };
  // Version 0 wants Messaggio01 and version 2 wants Messaggio02 when the schema is missing. With
  // the schema present but no Access file, version 1 gets MessaggioM01.
  const Case cases[] = {
      {0, false, true, "IT Messaggio01", "!!!KO!!!:m_optVersioneServer=0,sSqlBackup7 non trovato"},
      {2, false, true, "IT Messaggio02", "!!!KO!!!:m_optVersioneServer>0,sSqlBackup8 non trovato"},
      {1, true, false, "IT MessaggioM01", "!!!KO!!!:sNarvosMdb NON trovato"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    // Files are removed under their canonical names but created as "NarvosPro.sql" and
    // "narvos2000.MDB". The third case therefore expects the files to be found whatever the letter
    // case.
    std::filesystem::remove(own_folder() / "narvospro.sql");
    std::filesystem::remove(program_folder() / "Narvos2000.mdb");
    if (c.schema) testing::WriteBytes(own_folder() / "NarvosPro.sql", "");
    if (c.mdb) testing::WriteBytes(program_folder() / "narvos2000.MDB", "");
    boxes.shown.clear();
    view.wait_cursor.clear();
    auto dialog = Open("Italiano", false);
    // The version is set in the fake view after Open, so OnOK's read of the controls decides which
    // message appears.
    view.versione = c.versione;
    dialog->OnOK();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.box});
    EXPECT_EQ(boxes.shown[0].caption, "IT sTitle");
    EXPECT_EQ(LogTexts().back(), c.log);
    EXPECT_TRUE(view.ended.empty());
    // Even an early stop turns the wait cursor on and then off exactly once.
    EXPECT_EQ(view.wait_cursor, (std::vector<bool>{true, false}));
    // Stopping before the server leaves no settings file behind.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    // The differently cased files are removed so that the next case starts from nothing.
    std::filesystem::remove(own_folder() / "NarvosPro.sql");
    std::filesystem::remove(program_folder() / "narvos2000.MDB");
  }
}

}  // namespace
}  // namespace narvos::sqlsetup

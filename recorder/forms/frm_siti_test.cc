// The main window and the site dialog driven offscreen through their
// controls; every modal show is played by the test.
#include "recorder/forms/frm_siti.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QHeaderView>
#include <QTest>

#include "platform/test_support.h"
#include "recorder/testing/programma_rig.h"
#include "tools/diagnostic_files.h"
#include "tools/fixtures.h"

namespace narvos::recorder {
namespace {

using testing::ProgrammaRig;
using testing::T;

// Three sites. RM is enabled and continuous, MI disabled and hourly every 3600 s, TO enabled and
// weekly; the grid shows them as Continua, Oraria and Settimanale. Two enabled sites, one of them
// continuous, is the case in which Chiudi is refused.
const std::string kTreSiti =
    "[General]\r\nCom=COM3\r\n"
    "[Siti]\r\nRM=Roma\r\nMI=Milano\r\nTO=Torino\r\n"
    "[RM]\r\nSitoAbilitato=1\r\nRicorrenza=0\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\n"
    "Storico=/d/rms.txt\r\n"
    "[MI]\r\nSitoAbilitato=0\r\nRicorrenza=-1\r\nOgni=3600\r\nOra=08:00 01/01/2020\r\n"
    "[TO]\r\nSitoAbilitato=1\r\nRicorrenza=127\r\n";

// Reads every cell as text, with "" where an item is missing, so a comparison covers both the
// grid's shape and its content.
std::vector<std::vector<std::string>> Celle(const QTableWidget* grid) {
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < grid->rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < grid->columnCount(); ++c) {
      row.push_back(grid->item(r, c) ? grid->item(r, c)->text().toStdString() : "");
    }
    out.push_back(row);
  }
  return out;
}

std::string Intestazione(const QTableWidget* grid, int c) {
  return grid->horizontalHeaderItem(c)->text().toStdString();
}

// Types into a box as the user would.
void Scrivi(QLineEdit* box, const QString& text) {
  // Selecting all first makes the typed text replace the box's contents. Key clicks emit
  // textEdited per key, as a user's typing would, which setText does not.
  box->selectAll();
  QTest::keyClicks(box, text);
}

TEST(FrmSiti, ShowsTheSitesWithTheirFlagAndSchedule) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  EXPECT_TRUE(w.isVisible());
  // The title ends with the port read from Com=COM3.
  EXPECT_EQ(w.windowTitle().toStdString(), "Configurazione Narvo's Recorder - COM3");
  EXPECT_EQ(Intestazione(w.dgrdGrigliaSiti, 0), "Sito");
  EXPECT_EQ(Intestazione(w.dgrdGrigliaSiti, 1), "Codice");
  EXPECT_EQ(Intestazione(w.dgrdGrigliaSiti, 2), "Abilitato");
  EXPECT_EQ(Intestazione(w.dgrdGrigliaSiti, 3), "Ricorrenza");
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti),
            (std::vector<std::vector<std::string>>{{"Roma", "RM", "Si", "Continua"},
                                                   {"Milano", "MI", "No", "Oraria"},
                                                   {"Torino", "TO", "Si", "Settimanale"}}));
  EXPECT_EQ(w.cmdAggiungi->text().toStdString(), "&Aggiungi...");
  EXPECT_TRUE(w.cmdProperties->isEnabled());
  EXPECT_TRUE(w.cmdRimuovi->isEnabled());
  // Com=COM3 gives port 3.
  EXPECT_EQ(rig.programma->stato_siti().ComPort(), 3);
  EXPECT_TRUE(rig.messages.shown.empty());
}

// Without `Com` the program ends after its message, which names the file
// by its full path and says why: it lacks the key, it is not there, or it
// cannot be read (past a settings file's size).
TEST(FrmSiti, WithoutComTheProgramEndsAfterItsMessage) {
  struct Case {
    const char* name;
    std::optional<std::string> ini;  // nullopt: no file
    std::string why;                 // before the file's path
    std::string after;               // after it
  };
  // The third file is 2 << 20 = 2,097,152 spaces plus the 21 bytes of "[General]\r\nCom=COM1\r\n",
  // giving the 2,097,173 in the message against a limit of 1,048,576.
  const Case cases[] = {
      {"no key", "[Siti]\r\nRM=Roma\r\n", "La chiave Com della sezione General del file ",
       " manca."},
      {"no file", std::nullopt, "file o cartella inesistente (",
       ") \xE2\x80\x94 testo originale: No such file or directory"},
      {"past a settings file's size", "[General]\r\nCom=COM1\r\n" + std::string(2 << 20, ' '),
       "troppo grande per un file di impostazioni: 2.097.173 byte, al massimo 1.048.576 (", ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammaRig rig;
    // With no file, the program starts in the empty folder, so no settings file exists there.
    const bool avviato = c.ini ? rig.Avvia(*c.ini) : rig.AvviaIn(rig.cartella.path());
    EXPECT_FALSE(avviato);
    // The parts are joined with \r, and the path is the folder's Narvosrec.ini.
    EXPECT_EQ(rig.messages.shown,
              (std::vector<Message>{{"Impossibile leggere dal file di NarvosRec.ini\rErrore "
                                     "leggendo la porta com.\r" +
                                         c.why + (rig.cartella.path() / "Narvosrec.ini").string() +
                                         c.after,
                                     MessageIcon::kExclamation, "Configurazione Narvo's Recorder",
                                     MessageButtons::kOk}}));
    // After a failed start the main window is never shown.
    EXPECT_FALSE(rig.siti().isVisible());
  }
}

TEST(FrmSiti, ChiudiIsRefusedForSeveralEnabledSitesWithAContinuousOne) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  // RM and TO are both enabled and RM is continuous, so Chiudi shows 11001 and the window stays.
  rig.siti().cmdChiudi->click();
  EXPECT_EQ(rig.messages.shown, (std::vector<Message>{{T(11001), MessageIcon::kExclamation,
                                                       "Attenzione", MessageButtons::kOk}}));
  EXPECT_TRUE(rig.siti().isVisible());
  EXPECT_FALSE(rig.siti().chiuso());
  // Esc is Chiudi too.
  QTest::keyClick(&rig.siti(), Qt::Key_Escape);
  // Esc added a second 11001.
  EXPECT_EQ(rig.messages.shown.size(), 2u);
  // The title bar's close is never refused.
  EXPECT_TRUE(rig.siti().close());
  // The title bar close sets chiuso, so it also closes the program.
  EXPECT_TRUE(rig.siti().chiuso());
  EXPECT_FALSE(rig.siti().isVisible());
  EXPECT_EQ(rig.messages.shown.size(), 2u);
}

// Only A is enabled, so its continuous schedule does not block Chiudi.
TEST(FrmSiti, ChiudiClosesWithOneEnabledContinuousSite) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(
      "[General]\r\nCom=COM1\r\n[Siti]\r\nA=a\r\nB=b\r\n"
      "[A]\r\nSitoAbilitato=1\r\nRicorrenza=0\r\n[B]\r\nSitoAbilitato=0\r\nRicorrenza=0\r\n"));
  rig.siti().cmdChiudi->click();
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_TRUE(rig.siti().chiuso());
  EXPECT_FALSE(rig.siti().isVisible());
}

// The recorder folders gendata builds, as they stand: each site opens with
// Proprietà and saves with OK untouched, without a message (no site shares
// a file with another), and Chiudi closes the program.
TEST(FrmSiti, TheGeneratedRecorderFoldersAreAcceptedAsTheyStand) {
  narvos::testing::TempDir dir;
  const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  const fixtures::ProgramFolder complete = fixtures::BuildProgramFolder(dir / "prog", model);
  const fixtures::ProgramFolder diagnostic = fixtures::BuildProgramFolder(dir / "diag", model);
  fixtures::AddDiagnosticFiles(diagnostic, model);
  struct Case {
    const char* name;
    std::filesystem::path recorder;
    int sites;
    const char* schedule;
  };
  const Case cases[] = {
      {"every site of a complete folder", complete.recorder_dir, 3, "Oraria"},
      {"two sites of the diagnostic files", diagnostic.root / "NarvosRec1", 2, "Oraria"},
      {"the one site of the diagnostic files", diagnostic.root / "NarvosRec2", 1, "Continua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The original bytes are kept to compare every key after the saves.
    const std::string before = narvos::testing::ReadBytes(c.recorder / "Narvosrec.ini");
    ProgrammaRig rig;
    ASSERT_TRUE(rig.AvviaIn(c.recorder));
    FrmSiti& w = rig.siti();
    ASSERT_EQ(w.dgrdGrigliaSiti->rowCount(), c.sites);
    for (int row = 0; row < c.sites; ++row) {
      EXPECT_EQ(Celle(w.dgrdGrigliaSiti)[static_cast<size_t>(row)][2], "Si");
      EXPECT_EQ(Celle(w.dgrdGrigliaSiti)[static_cast<size_t>(row)][3], c.schedule);
      w.dgrdGrigliaSiti->setCurrentCell(row, 0);
      // Queued before each click: the dialog is accepted with OK and nothing changed.
      rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) { d.OK->click(); });
      w.cmdProperties->click();
      // cancel false shows the site was saved, not cancelled.
      EXPECT_FALSE(rig.programma->stato_dettaglio().cancel);
    }
    EXPECT_TRUE(rig.messages.shown.empty());
    w.cmdChiudi->click();
    EXPECT_TRUE(rig.messages.shown.empty());
    EXPECT_TRUE(w.chiuso());
    // Each save wrote the site as it was read: every key it had keeps its
    // value.
    narvos::testing::WriteBytes(dir / "prima.ini", before);
    const ini::IniFile prima_ini(dir / "prima.ini");
    const ini::IniFile dopo(c.recorder / "Narvosrec.ini");
    for (const std::string& section : prima_ini.Sections()) {
      for (const std::string& key : prima_ini.Keys(section)) {
        if (key == "Ora") continue;  // the date the site was saved on
        // The two defaults differ, so a key missing after the saves never matches its old value.
        EXPECT_EQ(dopo.Read(section, key, "<none>"), prima_ini.Read(section, key, "?"))
            << section << " " << key;
      }
    }
  }
}

TEST(FrmSiti, AnEmptyListDisablesPropertiesAndRemoveUntilASiteIsAdded) {
  ProgrammaRig rig;
  // With no [Siti] section, the grid starts empty.
  ASSERT_TRUE(rig.Avvia("[General]\r\nCom=COM1\r\n"));
  FrmSiti& w = rig.siti();
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 0);
  EXPECT_TRUE(w.cmdAggiungi->isEnabled());
  EXPECT_FALSE(w.cmdProperties->isEnabled());
  EXPECT_FALSE(w.cmdRimuovi->isEnabled());

  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    // A new site starts enabled, on the first tab, with its name and code
    // open to typing.
    EXPECT_TRUE(d.chkAbilitato->isChecked());
    EXPECT_EQ(d.tabSetup->currentIndex(), 0);
    EXPECT_TRUE(d.txtNomeSito->isEnabled());
    Scrivi(d.txtNomeSito, "Napoli");
    Scrivi(d.txtCodice, "na");
    // setCurrentIndex does not emit activated, so it is emitted by hand for the logic to see a
    // user's choice. Index 2 shows as Giornaliera.
    d.cboRicorrenza->setCurrentIndex(2);
    emit d.cboRicorrenza->activated(2);
    d.OK->click();
  });
  w.cmdAggiungi->click();
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti),
            (std::vector<std::vector<std::string>>{{"Napoli", "na", "Si", "Giornaliera"}}));
  EXPECT_TRUE(w.cmdProperties->isEnabled());
  EXPECT_TRUE(w.cmdRimuovi->isEnabled());
  EXPECT_EQ(w.dgrdGrigliaSiti->currentRow(), 0);
  // The code is stored as typed, in lower case, as the key of the site's name.
  EXPECT_EQ(rig.programma->ini().Read("Siti", "na", ini::kNoLimit), "Napoli");
}

TEST(FrmSiti, ANewSiteIsAppendedAndACancelledOneAddsNothing) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    Scrivi(d.txtNomeSito, "Bari");
    // Annulla after typing adds no row.
    d.Annulla->click();
  });
  w.cmdAggiungi->click();
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 3);

  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    // Cancelled before: the dialog starts again from the defaults.
    EXPECT_EQ(d.txtNomeSito->text().toStdString(), "");
    Scrivi(d.txtNomeSito, "Bari");
    Scrivi(d.txtCodice, "BA");
    d.txtDati->setText("/d/ba.txt");
    // setText does not emit textEdited, so it is emitted by hand for the logic to take the path.
    emit d.txtDati->textEdited(d.txtDati->text());
    // A new site starts ticked, so this click unticks it.
    d.chkAbilitato->click();  // unticked
    d.OK->click();
  });
  w.cmdAggiungi->click();
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti).back(),
            (std::vector<std::string>{"Bari", "BA", "No", "Continua"}));
  // The new row becomes current, after the three rows read from the file.
  EXPECT_EQ(w.dgrdGrigliaSiti->currentRow(), 3);
  // The new code is appended after the existing ones.
  EXPECT_EQ(rig.programma->ini().SiteCodes(), (std::vector<std::string>{"RM", "MI", "TO", "BA"}));
}

TEST(FrmSiti, EditingASiteKeepsItsNameAndCode) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  w.dgrdGrigliaSiti->setCurrentCell(1, 0);
  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    EXPECT_EQ(d.txtNomeSito->text().toStdString(), "Milano");
    EXPECT_EQ(d.txtCodice->text().toStdString(), "MI");
    EXPECT_FALSE(d.txtNomeSito->isEnabled());
    EXPECT_FALSE(d.txtCodice->isEnabled());
    EXPECT_EQ(d.cboRicorrenza->currentText().toStdString(), "Oraria");
    // Ogni=3600 shows as 01:00.
    EXPECT_EQ(d.mskValore->displayText().toStdString(), "01:00");
    d.chkAbilitato->click();
    d.cboRicorrenza->setCurrentIndex(3);
    emit d.cboRicorrenza->activated(3);
    // Weekly with this day ticked; the saved value is checked below.
    d.lstGiorni->item(4)->setCheckState(Qt::Checked);
    d.OK->click();
  });
  w.cmdProperties->click();
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti)[1],
            (std::vector<std::string>{"Milano", "MI", "Si", "Settimanale"}));
  EXPECT_TRUE(rig.programma->stato_dettaglio().nome_codice_abilitati);
  EXPECT_EQ(rig.programma->ini().ReadSite("MI", recini::SiteKey::kRicorrenza), "32");

  // Cancelled: the row stays as it was.
  rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) {
    d.chkAbilitato->click();
    d.close();  // the close box is Annulla
  });
  w.cmdProperties->click();
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti)[1][2], "Si");
  EXPECT_TRUE(rig.programma->stato_dettaglio().cancel);
}

TEST(FrmSiti, RemovingASiteAsksFirst) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  // The file's bytes are kept to show that refused removals write nothing.
  const std::string before = rig.cartella.LeggiIni();
  w.dgrdGrigliaSiti->setCurrentCell(0, 0);
  // Each confirmation takes the next queued answer; this one is No.
  rig.messages.answers.push_back(MessageAnswer::kNo);
  w.cmdRimuovi->click();
  EXPECT_EQ(rig.messages.shown,
            (std::vector<Message>{{"Attenzione, sta per essere rimosso un sito.\rSi desidera "
                                   "continuare?",
                                   MessageIcon::kExclamation, "Si desidera continuare?",
                                   MessageButtons::kYesNo}}));
  EXPECT_EQ(rig.cartella.LeggiIni(), before);
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 3);

  rig.messages.answers.push_back(MessageAnswer::kYes);
  w.cmdRimuovi->click();
  // RM is gone, so MI is first.
  EXPECT_EQ(Celle(w.dgrdGrigliaSiti).front()[1], "MI");
  EXPECT_EQ(w.dgrdGrigliaSiti->currentRow(), 1);
  EXPECT_EQ(rig.programma->ini().SiteCodes(), (std::vector<std::string>{"MI", "TO"}));
  // The removed site's keys are gone from the file too.
  EXPECT_FALSE(rig.programma->ini().ReadSite("RM", recini::SiteKey::kDati));

  // Removing the last sites empties the grid and disables the buttons.
  rig.messages.answers = {MessageAnswer::kYes, MessageAnswer::kYes};
  w.cmdRimuovi->click();
  w.cmdRimuovi->click();
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 0);
  EXPECT_FALSE(w.cmdProperties->isEnabled());
  EXPECT_FALSE(w.cmdRimuovi->isEnabled());
}

TEST(FrmSiti, AFileThatCannotBeReplacedKeepsTheFileTheRowAndTheDialog) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  const std::string before = rig.cartella.LeggiIni();
  // A read-only file cannot be replaced, so every save fails.
  ASSERT_EQ(chmod(rig.cartella.Ini().c_str(), 0444), 0);
  // Messages are matched with rfind(..., 0) == 0, a starts-with test, since the text after it
  // comes from the system.
  const std::string failed = T(10739) + "\rpermesso negato (" + rig.cartella.Ini().string() +
                             ") \xE2\x80\x94 testo originale: ";

  // Rimuovi: the row stays.
  rig.messages.answers.push_back(MessageAnswer::kYes);
  w.cmdRimuovi->click();
  // The confirmation, then the failure.
  ASSERT_EQ(rig.messages.shown.size(), 2u);
  EXPECT_EQ(rig.messages.shown[1].text.rfind(failed, 0), 0u) << rig.messages.shown[1];
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 3);
  EXPECT_EQ(rig.cartella.LeggiIni(), before);

  // A new site: the dialog stays open, nothing is added.
  rig.messages.shown.clear();
  rig.modals.Then<FrmDettaglio>([&](FrmDettaglio& d) {
    Scrivi(d.txtNomeSito, "Bari");
    Scrivi(d.txtCodice, "BA");
    d.txtDati->setText("/d/ba.txt");
    emit d.txtDati->textEdited(d.txtDati->text());
    d.OK->click();
    // The dialog stays open after a failed save, so the user can retry or cancel.
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(rig.messages.shown.size(), 1u);
    EXPECT_EQ(rig.messages.shown[0].text.rfind(failed, 0), 0u);
    d.Annulla->click();
  });
  w.cmdAggiungi->click();
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 3);
  EXPECT_EQ(rig.cartella.LeggiIni(), before);
}

// The settings file removed, or replaced by another file, while the site
// dialog is open (Proprietà or Aggiungi): OK writes nothing, neither a new
// file holding the one site nor into the other file, and shows 10739 with
// the cause; the dialog stays open and the list as it was. The dialog opened
// again on the file that stands there then saves into it.
TEST(FrmSiti, ASettingsFileGoneOrReplacedSinceTheDialogOpenedIsNeverWritten) {
  // The replacing file has \n line ends, another port and a single site.
  const std::string altro = "[General]\nCom=COM7\n[Siti]\nGE=Genova\n";
  struct Case {
    const char* name;
    bool nuovo;
    bool sostituito;
  };
  const Case cases[] = {
      {"Proprietà, the file removed", false, false},
      {"Aggiungi, the file removed", true, false},
      {"Proprietà, another file renamed over it", false, true},
      {"Aggiungi, another file renamed over it", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammaRig rig;
    ASSERT_TRUE(rig.Avvia(kTreSiti));
    FrmSiti& w = rig.siti();
    const auto righe = Celle(w.dgrdGrigliaSiti);
    const std::filesystem::path file = rig.cartella.Ini();
    const std::string causa =
        c.sostituito ? file.string() + ": \xC3\xA8 stato sostituito da un altro file dopo che "
                                       "\xC3\xA8 stato letto"
                     : "file o cartella inesistente (" + file.string() +
                           ") \xE2\x80\x94 testo originale: No such file or directory";
    w.dgrdGrigliaSiti->setCurrentCell(1, 0);
    rig.modals.Then<FrmDettaglio>([&](FrmDettaglio& d) {
      if (c.nuovo) {
        Scrivi(d.txtNomeSito, "Bari");
        Scrivi(d.txtCodice, "BA");
        d.txtDati->setText("/d/ba.txt");
        emit d.txtDati->textEdited(d.txtDati->text());
      } else {
        d.chkAbilitato->click();
      }
      // The rename happens after the dialog opened, so the same path now holds another file.
      if (c.sostituito) {
        narvos::testing::WriteBytes(rig.cartella.path() / "altro.ini", altro);
        std::filesystem::rename(rig.cartella.path() / "altro.ini", file);
      } else {
        std::filesystem::remove(file);
      }
      d.OK->click();
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(rig.messages.shown,
                (std::vector<Message>{{T(10739) + "\r" + causa, MessageIcon::kExclamation,
                                       "Narvo's Recorder Config", MessageButtons::kOk}}));
      d.Annulla->click();
    });
    (c.nuovo ? w.cmdAggiungi : w.cmdProperties)->click();
    EXPECT_EQ(Celle(w.dgrdGrigliaSiti), righe);
    if (c.sostituito) {
      EXPECT_EQ(rig.cartella.LeggiIni(), altro);
    } else {
      // The folder stays empty: no new file was made. continue skips the reopening, which needs a
      // file.
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_EQ(std::filesystem::directory_iterator(rig.cartella.path()),
                std::filesystem::directory_iterator());
      continue;
    }
    // Opened again, the dialog saves into the file it now stands on.
    rig.messages.shown.clear();
    // Reopened on the file that now stands there, and accepted unchanged.
    rig.modals.Then<FrmDettaglio>([](FrmDettaglio& d) { d.OK->click(); });
    w.cmdProperties->click();
    EXPECT_TRUE(rig.messages.shown.empty());
    // MI was saved into the replacing file, next to its own GE, and its COM7 is kept.
    EXPECT_EQ(rig.programma->ini().Read("General", "Com", ini::kNoLimit), "COM7");
    EXPECT_EQ(rig.programma->ini().SiteCodes(), (std::vector<std::string>{"GE", "MI"}));
  }
}

// Rimuovi on a settings file removed since the list was read makes no new
// file holding what is left of nothing: 10739 with the cause, the row stays.
TEST(FrmSiti, RemovingASiteFromASettingsFileThatIsGoneWritesNothing) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kTreSiti));
  FrmSiti& w = rig.siti();
  const std::filesystem::path file = rig.cartella.Ini();
  // Removed after the list was read, before Rimuovi.
  std::filesystem::remove(file);
  rig.messages.answers.push_back(MessageAnswer::kYes);
  w.cmdRimuovi->click();
  // The confirmation, then the failure.
  ASSERT_EQ(rig.messages.shown.size(), 2u);
  EXPECT_EQ(rig.messages.shown[1].text,
            T(10739) + "\rfile o cartella inesistente (" + file.string() +
                ") \xE2\x80\x94 testo originale: No such file or directory");
  EXPECT_EQ(w.dgrdGrigliaSiti->rowCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The folder is left empty: no new file was made.
  EXPECT_EQ(std::filesystem::directory_iterator(rig.cartella.path()),
            std::filesystem::directory_iterator());
}

}  // namespace
}  // namespace narvos::recorder

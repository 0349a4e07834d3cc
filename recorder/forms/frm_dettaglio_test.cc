// The site dialog and its option and modem dialogs driven offscreen through
// their controls.
#include "recorder/forms/frm_dettaglio.h"

#include <gtest/gtest.h>

#include <QTest>

#include "recorder/testing/programma_rig.h"

namespace narvos::recorder {
namespace {

using testing::ProgrammaRig;
using testing::T;

// One enabled site, code RM named Roma, with its three files; the tests rely on its Dati path
// /d/rm.txt for the shared-file warning and on the grid starting with one row.
const std::string kRoma =
    "[General]\r\nCom=COM2\r\n[Siti]\r\nRM=Roma\r\n"
    "[RM]\r\nSitoAbilitato=1\r\nRicorrenza=0\r\nDati=/d/rm.txt\r\nDati2=/d/rm2.txt\r\n"
    "Storico=/d/rms.txt\r\n";

// setCurrentIndex alone does not emit activated, so it is emitted by hand to reach handlers that
// listen for a user's choice.
void Scegli(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// Typing over the selection goes through the box's mask and validator and emits textEdited, unlike
// setText.
void Scrivi(QLineEdit* box, const QString& text) {
  box->selectAll();
  QTest::keyClicks(box, text);
}

// Opens the site dialog for a new site and runs `script` on it; the script
// ends the use with Annulla unless it has closed the dialog.
void NuovoSito(ProgrammaRig& rig, std::function<void(FrmDettaglio&)> script) {
  // Registered before the click that opens the dialog, so the script runs while the dialog is up.
  rig.modals.Then<FrmDettaglio>([script](FrmDettaglio& d) {
    script(d);
    if (d.isVisible()) d.Annulla->click();
  });
  rig.siti().cmdAggiungi->click();
}

TEST(FrmDettaglio, NewSiteDefaultsAndTheEnablingOfEachDevice) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kRoma));
  NuovoSito(rig, [&](FrmDettaglio& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Narvo's Recorder - Configurazione");
    EXPECT_EQ(d.tabSetup->tabText(1).toStdString(), "Acquisizione");
    EXPECT_EQ(d.cboTipoConn->currentText().toStdString(), "Pabx");
    EXPECT_TRUE(d.optLocale->isChecked());
    EXPECT_FALSE(d.fraColleg->isEnabled());
    EXPECT_FALSE(d.btnModem->isEnabled());
    EXPECT_FALSE(d.cmdHB->isEnabled());
    EXPECT_EQ(d.cboHandS->currentText().toStdString(), "Hardware");
    EXPECT_TRUE(d.fraHandS->isEnabled());
    EXPECT_TRUE(d.cboHandS->isEnabled());
    EXPECT_FALSE(d.chkXon->isEnabled());
    EXPECT_FALSE(d.txtXoff->isEnabled());
    EXPECT_EQ(d.cboVelocita->currentText().toStdString(), "9600");
    EXPECT_EQ(d.cboBitDati->currentText().toStdString(), "8");
    EXPECT_EQ(d.cboParita->currentText().toStdString(), "Nessuna");
    EXPECT_EQ(d.cboBitStop->currentText().toStdString(), "1");
    EXPECT_EQ(d.cboRicorrenza->currentText().toStdString(), "Continua");
    EXPECT_FALSE(d.lblNessuno->isHidden());
    EXPECT_TRUE(d.mskValore->isHidden());
    EXPECT_TRUE(d.mskOrario->isHidden());
    EXPECT_TRUE(d.lstGiorni->isHidden());
    // The help text shown for the Continua recurrence.
    EXPECT_EQ(d.lblHelpParametri->text().toStdString(), T(10728));
    // The start-time box already holds a time while hidden.
    EXPECT_EQ(d.mskOrario->displayText().toStdString(), "14:05");
    // The default data file lies in the rig's folder, while the log default is a bare file name.
    EXPECT_EQ(d.txtDati->text().toStdString(), (rig.cartella.path() / "Narvosrec.txt").string());
    EXPECT_EQ(d.txtLog->text().toStdString(), "Narvosrec.log");

    // Connection type 5 swaps the speed list to ten entries starting at 115200, enables the link
    // frame and the call-buffer button, and disables handshaking.
    Scegli(d.cboTipoConn, 5);
    EXPECT_EQ(d.cboVelocita->count(), 10);
    EXPECT_EQ(d.cboVelocita->itemText(0).toStdString(), "115200");
    EXPECT_TRUE(d.fraColleg->isEnabled());
    EXPECT_TRUE(d.cmdHB->isEnabled());
    EXPECT_FALSE(d.fraHandS->isEnabled());
    d.optRemoto->click();
    EXPECT_TRUE(d.btnModem->isEnabled());
    // Type 2 forces remote and locks the choice, yet the modem button stays disabled while the
    // call-buffer button stays enabled.
    Scegli(d.cboTipoConn, 2);
    EXPECT_TRUE(d.optRemoto->isChecked());
    EXPECT_FALSE(d.optRemoto->isEnabled());
    EXPECT_FALSE(d.btnModem->isEnabled());
    EXPECT_TRUE(d.cmdHB->isEnabled());
    // Back to type 0 the local choice returns and handshaking is enabled again.
    Scegli(d.cboTipoConn, 0);
    EXPECT_TRUE(d.optLocale->isChecked());
    EXPECT_TRUE(d.cboHandS->isEnabled());
    // Handshake entry 1 enables the Xon/Xoff boxes, which entry 0 keeps disabled.
    Scegli(d.cboHandS, 1);
    EXPECT_TRUE(d.chkXon->isEnabled());
    EXPECT_TRUE(d.txtXoff->isEnabled());

    // Recurrence 1 shows the start time and an empty masked value box.
    Scegli(d.cboRicorrenza, 1);
    EXPECT_EQ(d.mskValore->displayText().toStdString(), "__:__");
    EXPECT_EQ(d.txtTempo->text().toStdString(), "ora/e a partire dalle");
    EXPECT_FALSE(d.mskOrario->isHidden());
    // Recurrence 3 shows the weekday list and sets the value box to "1".
    Scegli(d.cboRicorrenza, 3);
    EXPECT_FALSE(d.lstGiorni->isHidden());
    EXPECT_EQ(d.lstGiorni->item(0)->text().toStdString(), "Lunedì");
    EXPECT_EQ(d.mskValore->text().toStdString(), "1");

    // Ctrl+Tab and Ctrl+Shift+Tab go round the tabs.
    d.tabSetup->setCurrentIndex(2);
    // From the last tab Ctrl+Tab wraps round to the first.
    QTest::keyClick(d.txtDati, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(d.tabSetup->currentIndex(), 0);
    // From the first tab Ctrl+Shift+Tab, delivered as Backtab, wraps round to the last.
    QTest::keyClick(d.txtNomeSito, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d.tabSetup->currentIndex(), 2);
  });
}

TEST(FrmDettaglio, OkChecksShowTheirTabAndFocusTheirBox) {
  struct Case {
    const char* name;
    std::function<void(FrmDettaglio&)> setup;
    std::string want;
    int tab;
    std::function<QWidget*(FrmDettaglio&)> focus;  // null: the focus stays
  };
  // Each case holds one refusal: the message expected, the tab it must leave shown, and the box
  // that must get the focus.
  const Case cases[] = {
      {"10716 before everything else",
       [](FrmDettaglio& d) {
         // A name but no code, and the data box emptied; the message comes first and neither the
         // tab nor the focus moves.
         Scrivi(d.txtNomeSito, "roma");
         d.txtDati->clear();
         // clear() does not emit textEdited, so the edit is signalled by hand for the logic to see
         // it.
         emit d.txtDati->textEdited("");
       },
       T(10716), 0, nullptr},
      {"a hidden start time that is no time",
       [](FrmDettaglio& d) {
         Scrivi(d.txtNomeSito, "Bari");
         Scrivi(d.txtCodice, "BA");
         Scegli(d.cboRicorrenza, 1);
         // Entered while the time box is visible, then the box is hidden again by recurrence 0; OK
         // still refuses it and shows tab 1 without moving the focus.
         d.mskOrario->setText("9");
         emit d.mskOrario->textEdited(d.mskOrario->text());
         Scegli(d.cboRicorrenza, 0);
       },
       T(10701), 1, nullptr},
      {"the file boxes before the name",
       [](FrmDettaglio& d) {
         // Only the second data box is emptied; the name is also empty, yet the file check wins
         // and moves to tab 2.
         d.txtDati2->clear();
         emit d.txtDati2->textEdited("");
       },
       T(10705), 2, [](FrmDettaglio& d) -> QWidget* { return d.txtDati2; }},
      {"the name", [](FrmDettaglio&) {}, T(10708), 0,
       [](FrmDettaglio& d) -> QWidget* { return d.txtNomeSito; }},
      {"a line feed pasted into the name",
       [](FrmDettaglio& d) {
         Scrivi(d.txtCodice, "BA");
         // insert() puts the line feed in directly, as a paste would.
         d.txtNomeSito->insert("Ba\nri");
       },
       T(10740), 0, [](FrmDettaglio& d) -> QWidget* { return d.txtNomeSito; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so each case starts with no messages and an untouched INI.
    ProgrammaRig rig;
    ASSERT_TRUE(rig.Avvia(kRoma));
    // Snapshot of the INI so a refused OK can be shown to write nothing.
    const std::string before = rig.cartella.LeggiIni();
    NuovoSito(rig, [&](FrmDettaglio& d) {
      d.tabSetup->setCurrentIndex(0);
      // The focus is parked on OK so that cases with no focus target can check it stayed put.
      d.OK->setFocus();
      c.setup(d);
      QWidget* focus_before = d.focusWidget();
      d.OK->click();
      // Exactly one message for one click.
      ASSERT_EQ(rig.messages.shown.size(), 1u);
      EXPECT_EQ(rig.messages.shown[0].text, c.want);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.tabSetup->currentIndex(), c.tab);
      EXPECT_EQ(d.focusWidget(), c.focus ? c.focus(d) : focus_before);
    });
    // The refused site never joins the grid, which still holds only Roma.
    EXPECT_EQ(rig.siti().dgrdGrigliaSiti->rowCount(), 1);
    EXPECT_EQ(rig.cartella.LeggiIni(), before);
  }
}

TEST(FrmDettaglio, TheSharedFileWarningSavesOnYesAndFocusesTheDataBoxOnNo) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kRoma));
  // Answers are used in order: No for the first warning, Yes for the second.
  rig.messages.answers = {MessageAnswer::kNo, MessageAnswer::kYes};
  NuovoSito(rig, [&](FrmDettaglio& d) {
    Scrivi(d.txtNomeSito, "Bari");
    Scrivi(d.txtCodice, "BA");
    // The same data file Roma already uses.
    d.txtDati->setText("/d/rm.txt");
    emit d.txtDati->textEdited(d.txtDati->text());
    d.OK->setFocus();
    d.OK->click();
    ASSERT_EQ(rig.messages.shown.size(), 1u);
    // The warning names the site that already uses the file.
    EXPECT_NE(rig.messages.shown[0].text.find("per il sito Roma.\r"), std::string::npos);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.tabSetup->currentIndex(), 2);
    EXPECT_EQ(d.focusWidget(), d.txtDati);
    // The second OK gets Yes and the dialog closes.
    d.OK->click();
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_EQ(rig.siti().dgrdGrigliaSiti->rowCount(), 2);
  // The shared path is stored for the new site as entered.
  EXPECT_EQ(rig.programma->ini().ReadSite("BA", recini::SiteKey::kDati), "/d/rm.txt");
}

TEST(FrmDettaglio, AnnullaPutsBackTheOptionAndModemDialogs) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kRoma));
  NuovoSito(rig, [&](FrmDettaglio& d) {
    rig.modals.Then<FrmTrasfAvanzate>([](FrmTrasfAvanzate& t) {
      EXPECT_EQ(t.lblHelpTrasformazioni->text().toStdString(), T(11102));
      // Clicking a box and moving the focus to another switch the help text away from its opening
      // text.
      t.chkNull->click();
      t.chkCrLf->setFocus();
      EXPECT_EQ(t.lblHelpTrasformazioni->text().toStdString(), T(11101));
      t.Annulla->click();
    });
    d.cmdTAvanzate->click();
    // The dialog kept by the program is unchanged after Annulla.
    EXPECT_FALSE(rig.programma->trasf().chkNull->isChecked());

    rig.modals.Then<FrmFileAvanzate>([](FrmFileAvanzate& f) {
      EXPECT_FALSE(f.txtFile->isEnabled());
      f.chkFile->click();
      EXPECT_TRUE(f.txtFile->isEnabled());
      f.txtFile->selectAll();
      // Only digits are taken: "4a-5" becomes "45".
      QTest::keyClicks(f.txtFile, "4a-5");
      EXPECT_EQ(f.txtFile->text().toStdString(), "45");
      f.Annulla->click();
    });
    d.cmdFileAvanzate->click();
    EXPECT_FALSE(rig.programma->file().chkFile->isChecked());
    // Annulla restores the box to 600.
    EXPECT_EQ(rig.programma->file().txtFile->text().toStdString(), "600");

    rig.modals.Then<FrmModem>([](FrmModem& m) {
      EXPECT_EQ(m.cboModem->itemText(0).toStdString(), "Generico");
      // The first modem entry and its init string are the defaults shown.
      EXPECT_EQ(m.txtStringaInit->text().toStdString(), "X3S0=0&M5&K0&C1&D2&R1");
      Scrivi(m.txtTelefono, "0212345");
      m.optImpulsi->click();
      m.Annulla->click();
    });
    // Type 3 plus remote enables the modem button.
    Scegli(d.cboTipoConn, 3);
    d.optRemoto->click();
    d.btnModem->click();
    EXPECT_EQ(rig.programma->modem().txtTelefono->text().toStdString(), "");
    EXPECT_TRUE(rig.programma->modem().optToni->isChecked());
  });
}

TEST(FrmDettaglio, TheOptionAndModemDialogsRefuseMissingValues) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kRoma));
  NuovoSito(rig, [&](FrmDettaglio& d) {
    rig.modals.Then<FrmFileAvanzate>([&](FrmFileAvanzate& f) {
      // With the file limit checked, an empty value is refused and the focus goes to that box.
      f.chkFile->click();
      f.txtFile->clear();
      emit f.txtFile->textEdited("");
      f.OK->click();
      EXPECT_TRUE(f.isVisible());
      EXPECT_EQ(f.focusWidget(), f.txtFile);
      // Unchecking the first option and checking the second moves the refusal to the second box.
      f.chkFile->click();
      f.chkSpazio->click();
      f.txtSpazio->clear();
      emit f.txtSpazio->textEdited("");
      f.OK->click();
      EXPECT_EQ(f.focusWidget(), f.txtSpazio);
      // A filled value lets OK through, closing the dialog.
      Scrivi(f.txtSpazio, "30");
      f.OK->click();
    });
    d.cmdFileAvanzate->click();
    // One message per refusal, in the order they came.
    EXPECT_EQ(rig.messages.Texts(), (std::vector<std::string>{T(10801), T(10802)}));

    // Cleared so only the modem dialog's messages are counted below.
    rig.messages.shown.clear();
    rig.modals.Then<FrmModem>([&](FrmModem& m) {
      // An empty phone number is the first refusal.
      m.OK->click();
      EXPECT_EQ(m.focusWidget(), m.txtTelefono);
      Scrivi(m.txtTelefono, "02");
      // Zero attempts is refused next, with the focus on that box.
      Scrivi(m.txtTentImpor, "0");
      m.OK->click();
      EXPECT_EQ(m.focusWidget(), m.txtTentImpor);
      m.txtTentImpor->selectAll();
      m.txtTentImpor->insert("x3");  // pasted: digits only
      EXPECT_EQ(m.txtTentImpor->text().toStdString(), "3");
      // A line feed in the reset string is refused with the same message as one in the site name.
      m.txtStringaReset->insert("\n");
      m.OK->click();
      EXPECT_EQ(m.focusWidget(), m.txtStringaReset);
      // setText plus a hand-emitted textEdited, as with the other programmatic edits.
      m.txtStringaReset->setText("&F");
      emit m.txtStringaReset->textEdited("&F");
      m.OK->click();
      EXPECT_FALSE(m.isVisible());
    });
    Scegli(d.cboTipoConn, 4);
    d.optRemoto->click();
    d.btnModem->click();
    EXPECT_EQ(rig.messages.Texts(), (std::vector<std::string>{T(10502), T(10504), T(10740)}));
  });
}

TEST(FrmDettaglio, BrowsingPutsTheChosenFileInTheBox) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kRoma));
  // The first browse is cancelled, the second returns a path.
  rig.files.answers = {std::nullopt, "/Srv/Dati/Rec.TXT"};
  NuovoSito(rig, [&](FrmDettaglio& d) {
    d.cmdSfoglia2->click();
    // After the cancelled browse the box holds the default file in the rig's folder.
    EXPECT_EQ(d.txtDati2->text().toStdString(), (rig.cartella.path() / "VRemoto.txt").string());
    d.cmdSfoglia2->click();
    // The chosen path goes in as returned, its case kept.
    EXPECT_EQ(d.txtDati2->text().toStdString(), "/Srv/Dati/Rec.TXT");
  });
  // Both browses open in the rig's folder.
  EXPECT_EQ(rig.files.folders,
            (std::vector<std::filesystem::path>{rig.cartella.path(), rig.cartella.path()}));
}

}  // namespace
}  // namespace narvos::recorder

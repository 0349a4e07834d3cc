// The two windows driven offscreen through their controls; no modal loop is
// ever entered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>
#include <string>
#include <vector>

#include "dbtools/sqlsetup/forms/language_form.h"
#include "dbtools/sqlsetup/forms/main_form.h"
#include "dbtools/sqlsetup/forms/qt_ui.h"
#include "dbtools/sqlsetup/refinder.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "platform/ini.h"
#include "shared/testing/verifica_disposizione.h"

namespace narvos::sqlsetup {
namespace {

using testing::SqlsetupFixture;

std::string S(const QString& q) { return q.toStdString(); }

class FormsTest : public ::testing::Test, public SqlsetupFixture {
 protected:
  void SetUp() override {
    testing::App();
    WriteLanguageFile(testing::StandardLanguageFile());
  }
};

// The main window with its controller attached and initialised.
struct MainWindow {
  MainWindow(const Environment& env, const std::string& lingua, bool solo_dsn)
      : dialog(env, form, lingua, solo_dsn) {
    form.Attach(&dialog);
    dialog.OnInitDialog();
  }
  MainForm form;
  CsqlsetupDlg dialog;
};

// The warnings Qt gives about the program's widgets while it lives (a size
// it refuses, say), collected instead of written. The offscreen platform's
// word that it lacks what a desktop has is no fault of the program's.
class QtMessages {
 public:
  QtMessages() {
    texts_ = &texts;
    previous_ = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
          if (type == QtDebugMsg || type == QtInfoMsg) return;
          if (text.startsWith(QStringLiteral("This plugin does not support"))) return;
          texts_->push_back(text.toStdString());
        });
  }
  ~QtMessages() {
    qInstallMessageHandler(previous_);
    texts_ = nullptr;
  }
  std::vector<std::string> texts;

 private:
  static inline std::vector<std::string>* texts_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

// Built, filled and shown as the program starts it, the main window draws
// no complaint from Qt (its header once fitted itself while still empty, a
// negative height).
TEST_F(FormsTest, TheMainWindowStartsWithoutAWordFromQt) {
  QtMessages messages;
  {
    MainWindow w(env, "Italiano", false);
    w.form.show();
    QApplication::processEvents();
  }
  EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(FormsTest, TheLanguageWindowListsSelectsAndConfirms) {
  LanguageForm form;
  LanguageSelectionDialog dialog(env, form);
  form.Attach(&dialog);
  dialog.OnInitDialog();
  ASSERT_EQ(form.lstLingue->count(), 2);
  EXPECT_EQ(S(form.lstLingue->currentText()), "Italiano");
  EXPECT_EQ(S(form.windowTitle()), "IT sTitle");
  EXPECT_FALSE(dialog.result());

  form.lstLingue->setCurrentIndex(1);
  EXPECT_EQ(dialog.lingua(), "English");
  form.cmdOk->click();
  EXPECT_EQ(dialog.result(), DialogResult::kOk);
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(FormsTest, CancelAndEscapeEndTheLanguageWindowWithCancel) {
  for (bool escape : {false, true}) {
    LanguageForm form;
    LanguageSelectionDialog dialog(env, form);
    form.Attach(&dialog);
    dialog.OnInitDialog();
    if (escape) {
      form.reject();
    } else {
      form.cmdCancel->click();
    }
    EXPECT_EQ(dialog.result(), DialogResult::kCancel);
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
}

TEST_F(FormsTest, ASingleLanguageNeverShowsTheWindow) {
  WriteLanguageFile("[Languages]\nsLANG1=Italiano\n[DefaultLanguage]\nLanguage=it\n");
  QtUi ui;
  const SceltaLingua scelta = ui.RunLanguageDialog(env);
  EXPECT_EQ(scelta.result, DialogResult::kOk);
  EXPECT_EQ(scelta.lingua, "Italiano");
}

TEST_F(FormsTest, TheMainWindowShowsTheFullMode) {
  WriteLanguageFile(testing::StandardLanguageFile() + "[Riga]\nsHeader=Uno\\nDue\n");
  MainWindow window(env, "Italiano", false);
  MainForm& form = window.form;
  EXPECT_EQ(S(form.windowTitle()), "IT sTitle");
  EXPECT_EQ(S(form.lblIntestazione->text()), "IT sHeader");
  EXPECT_EQ(S(form.grpPosizione->title()), "IT sGroup1Title");
  EXPECT_EQ(S(form.optAltroPc->text()), "IT sGroup1Label2");
  EXPECT_EQ(S(form.optVersione3->text()), "PostgreSQL 15 o successivo");
  EXPECT_EQ(S(form.chkModificaPosizione->text()), "IT sGroup4Label1");
  EXPECT_EQ(S(form.cmdAvvia->text()), "IT sAvvia");
  EXPECT_EQ(S(form.cmdEsci->text()), "IT sEsci");
  EXPECT_EQ(S(form.cmdTestConnection->text()), "Test Connection");
  EXPECT_FALSE(form.cmdAvvia->isHidden());
  EXPECT_TRUE(form.cmdCreaDsn->isHidden());
  EXPECT_TRUE(form.optQuestoComputer->isChecked());
  EXPECT_TRUE(form.optVersione3->isChecked());
  EXPECT_FALSE(form.txtNomeServer->isEnabled());
  EXPECT_FALSE(form.grpFile->isEnabled());
  EXPECT_FALSE(form.chkModificaPosizione->isEnabled());
  EXPECT_EQ(S(form.txtUtente->text()), "postgres");
  EXPECT_EQ(form.txtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.Control(Ctrl::kNomeServer), form.txtNomeServer);
  EXPECT_EQ(form.txtNomeServer->objectName(), "1002");

  form.optAltroPc->click();
  EXPECT_TRUE(form.txtNomeServer->isEnabled());
  EXPECT_TRUE(form.lblNomeServer->isEnabled());
  form.optQuestoComputer->click();
  EXPECT_FALSE(form.txtNomeServer->isEnabled());

  // Avvia reaches the controller: with no schema beside the program, it
  // says so and the window stays.
  form.cmdAvvia->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio02"});
  form.cmdEsci->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(FormsTest, TheMainWindowShowsTheDataSourceOnlyMode) {
  MainWindow window(env, "English", true);
  MainForm& form = window.form;
  EXPECT_TRUE(form.cmdAvvia->isHidden());
  EXPECT_FALSE(form.cmdCreaDsn->isHidden());
  EXPECT_EQ(S(form.cmdCreaDsn->text()), "EN sCreaDsn");
  EXPECT_EQ(S(form.lblIntestazione->text()), "EN sHeaderDsn");
  // Crea Dsn stands where Avvia stood: just before it in the button row.
  QLayout* row = nullptr;
  for (int i = 0; i < form.layout()->count(); ++i) {
    QLayout* l = form.layout()->itemAt(i)->layout();
    if (l && l->indexOf(form.cmdAvvia) >= 0) row = l;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->indexOf(form.cmdCreaDsn) + 1, row->indexOf(form.cmdAvvia));
  form.reject();  // Escape, or closing the window
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Both windows in each language of the delivered language file, at the
// fonts of this machine: no caption cut, no control run over.
TEST_F(FormsTest, EveryWindowShowsItsTextsWhole) {
  std::filesystem::copy_file(SQLSETUP_LNG, env.language_file,
                             std::filesystem::copy_options::overwrite_existing);
  auto problems = [](QWidget& window) {
    window.show();
    QApplication::processEvents();
    std::vector<std::string> found = narvos::testing::ProblemiDisposizione(window);
    window.hide();
    return found;
  };
  LanguageForm language;
  LanguageSelectionDialog chooser(env, language);
  language.Attach(&chooser);
  chooser.OnInitDialog();
  EXPECT_EQ(problems(language), std::vector<std::string>{});
  for (const char* lingua : {"Italiano", "English"}) {
    for (bool solo_dsn : {false, true}) {
      SCOPED_TRACE(std::string(lingua) + (solo_dsn ? ", data source only" : ", full"));
      MainWindow window(env, lingua, solo_dsn);
      EXPECT_EQ(problems(window.form), std::vector<std::string>{});
    }
  }
}

TEST_F(FormsTest, TestConnectionReadsTheTypedValues) {
  MainWindow window(env, "Italiano", false);
  MainForm& form = window.form;
  form.optAltroPc->click();
  form.txtNomeServer->setText("localhost\\SQLEXPRESS,1");
  form.txtUtente->setText("amministratore");
  form.txtPassword->setText("segreta");
  form.cmdTestConnection->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text, "Connection OK!");
  EXPECT_NE(Log().find("Servername=localhost;Port=1;Database=postgres;UID=amministratore;"
                       "PWD=xxxxxxxxxx"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("segreta"), std::string::npos);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Avvia blocks the window under the wait cursor while it works, and leaves
// no cursor behind when it ends.
TEST_F(FormsTest, AvviaShowsTheWaitCursorWhileItWorks) {
  MainWindow window(env, "Italiano", false);
  window.form.cmdAvvia->click();  // no schema beside the program: Messaggio02
  ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"IT Messaggio02"});
  EXPECT_EQ(boxes.cursors, std::vector<Qt::CursorShape>{Qt::WaitCursor});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormsTest, TheDeliveredLanguageFileHoldsEveryKeyInBothLanguages) {
  const ini::IniFile file(SQLSETUP_LNG);
  EXPECT_EQ(file.Read("Languages", "sLANG1", ""), "Italiano");
  EXPECT_EQ(file.Read("Languages", "sLANG2", ""), "English");
  EXPECT_EQ(file.Read("DefaultLanguage", "Language", ""), "Italiano");
  EXPECT_EQ(file.Read("LOG", "sLog", ""), "1");
  std::vector<std::string> keys;
  for (const auto& [key, id] : kDidascalie) keys.emplace_back(key);
  for (std::string_view key : kTestiLingua) keys.emplace_back(key);
  for (const char* lingua : {"Italiano", "English"}) {
    for (const std::string& key : keys) {
      EXPECT_FALSE(file.Read(lingua, key, "").empty()) << lingua << "/" << key;
    }
  }
  EXPECT_EQ(file.Read("Italiano", "sGroup2Label1", ""), "PostgreSQL 13");
  EXPECT_EQ(file.Read("Italiano", "sGroup2Label2", ""), "PostgreSQL 14");
  // The ANSI code page on disk, UTF-8 once read; trailing blanks kept in quotes.
  EXPECT_NE(testing::ReadBytes(SQLSETUP_LNG).find("\xE8 un client"), std::string::npos);
  EXPECT_NE(file.Read("Italiano", "sHeaderDsn", "").find("\xC3\xA8 un client"), std::string::npos);
  EXPECT_EQ(file.Read("English", "MessaggioM05", "").back(), ' ');
  // Formats hold at most one "%s".
  for (const char* key : {"MessaggioM03", "MessaggioM04"}) {
    const std::string text = file.Read("Italiano", key, "");
    EXPECT_EQ(text.find("%s"), text.rfind("%s")) << key;
  }
}

}  // namespace
}  // namespace narvos::sqlsetup

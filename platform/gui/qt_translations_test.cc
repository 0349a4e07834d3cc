/*
 * Checks that the standard buttons of a QMessageBox and a QDialogButtonBox show Italian labels
 * once LoadQtTranslations has run. The application is started under an English locale, so those
 * labels can come only from the installed translation.
 */
#include "platform/gui/qt_translations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

namespace narvos::gui {
namespace {

// The application of this test program, made in an English locale: Qt's
// texts must not follow the machine's locale.
QApplication& EnglishApp() {
  // The locale variables are set before the QApplication exists, and the function-local static
  // makes one application for every test. argc and argv are static because QApplication keeps
  // referring to them.
  static QApplication* app = [] {
    setenv("LC_ALL", "C", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LANGUAGE", "en", 1);
    static int argc = 1;
    static char name[] = "platform_gui_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Drops "&" mnemonic markers so the label compares as it is shown.
QString Shown(QAbstractButton* button) { return button->text().remove('&'); }

TEST(QtTranslations, StandardButtonsSpeakItalian) {
  QApplication& app = EnglishApp();
  ASSERT_TRUE(LoadQtTranslations(app));
  const struct {
    QMessageBox::StandardButton button;
    const char* text;
  } cases[] = {
      {QMessageBox::Yes, "Sì"},        {QMessageBox::No, "No"},
      {QMessageBox::Retry, "Riprova"}, {QMessageBox::Cancel, "Annulla"},
      {QMessageBox::Save, "Salva"},    {QMessageBox::Open, "Apri"},
  };
  QMessageBox box;
  QDialogButtonBox buttons;
  for (const auto& c : cases) {
    box.addButton(c.button);
    buttons.addButton(static_cast<QDialogButtonBox::StandardButton>(c.button));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Shown(box.button(c.button)).toStdString(), c.text);
    EXPECT_EQ(Shown(buttons.button(static_cast<QDialogButtonBox::StandardButton>(c.button)))
                  .toStdString(),
              c.text);
  }
}

}  // namespace
}  // namespace narvos::gui

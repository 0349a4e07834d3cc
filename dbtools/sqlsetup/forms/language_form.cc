/*
 * Builds the language selection window and adapts it to LanguageView. The constructor lays out a
 * combo box with OK and Cancel inside one group. Attach then routes clicks, selection changes and
 * Escape to the LanguageSelectionDialog. Until Attach is called, Escape falls back to a plain
 * QDialog rejection and the buttons do nothing.
 */
#include "dbtools/sqlsetup/forms/language_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace narvos::sqlsetup {

LanguageForm::LanguageForm(QWidget* parent) : QDialog(parent) {
  setObjectName("LanguageSelectionDialog");
  auto* group = new QGroupBox(QStringLiteral("Language selection"), this);
  lstLingue = new QComboBox(group);
  // Object names are the control numbers the header gives for this dialog.
  lstLingue->setObjectName("1010");
  lstLingue->setMinimumWidth(220);
  cmdOk = new QPushButton(QStringLiteral("OK"), group);
  cmdOk->setObjectName("1011");
  // Enter presses OK.
  cmdOk->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), group);
  cmdCancel->setObjectName("2");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOk);
  buttons->addWidget(cmdCancel);
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(lstLingue);
  inner->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group);
}

void LanguageForm::Attach(LanguageSelectionDialog* dialog) {
  dialog_ = dialog;
  // The lambdas dereference dialog_ unchecked, so connections exist only once it is set; they die
  // with the form.
  connect(cmdOk, &QPushButton::clicked, this, [this] { dialog_->OnOK(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { dialog_->OnCancel(); });
  connect(lstLingue, &QComboBox::currentIndexChanged, this, [this] { dialog_->OnSelChange(); });
}

// Escape and closing the window land here, so the controller decides how cancelling ends the
// window.
void LanguageForm::reject() {
  if (dialog_) {
    dialog_->OnCancel();
  } else {
    QDialog::reject();
  }
}

void LanguageForm::AddLanguage(const std::string& text) {
  // The selection the list takes by itself is no user's choice.
  const QSignalBlocker quiet(lstLingue);
  lstLingue->addItem(QString::fromStdString(text));
  // A combo box makes its first added item current; resetting to -1 leaves no choice shown until
  // SelectLanguage picks one.
  lstLingue->setCurrentIndex(-1);
}

void LanguageForm::SelectLanguage(int index) {
  const QSignalBlocker quiet(lstLingue);
  lstLingue->setCurrentIndex(index);
}

std::string LanguageForm::CurrentLanguage() const {
  // Gives an empty string when nothing is selected.
  return lstLingue->currentIndex() < 0 ? std::string() : lstLingue->currentText().toStdString();
}

void LanguageForm::SetCaption(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void LanguageForm::EndDialog(DialogResult result) {
  // Every result but kOk ends the modal loop as Rejected.
  done(result == DialogResult::kOk ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace narvos::sqlsetup

// The language selection window (dialog 130): list 1010, OK 1011 and Cancel
// inside the group "Language selection". Its buttons, Escape and closing go
// to the LanguageSelectionDialog attached to it.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "dbtools/sqlsetup/language_dialog.h"

namespace narvos::sqlsetup {

class LanguageForm : public QDialog, public LanguageView {
  Q_OBJECT

 public:
  explicit LanguageForm(QWidget* parent = nullptr);

  void Attach(LanguageSelectionDialog* dialog);

  // LanguageView.
  void AddLanguage(const std::string& text) override;
  void SelectLanguage(int index) override;
  std::string CurrentLanguage() const override;
  void SetCaption(const std::string& text) override;
  void EndDialog(DialogResult result) override;

  QComboBox* lstLingue;    // 1010
  QPushButton* cmdOk;      // 1011
  QPushButton* cmdCancel;  // 2

 public slots:
  void reject() override;

 private:
  LanguageSelectionDialog* dialog_ = nullptr;
};

}  // namespace narvos::sqlsetup

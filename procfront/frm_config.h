// frmConfig: a settings window with a database, a filter and one check box
// per processing step. Nothing reads its controls; its Close button only
// hides it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <array>

namespace narvos::procfront {

class FrmConfig : public QWidget {
  Q_OBJECT

 public:
  explicit FrmConfig(QWidget* parent = nullptr);

  // Form_Load: moves the window to the middle of the screen.
  void Form_Load();
  // Hides the window; it stays loaded.
  void Command1_Click();

  QLabel *Label3, *lblFiltro, *Label1;
  QLineEdit* txtDatabase;
  QPlainTextEdit* txtFilter;
  // Steps 1 to 16 of the engine's flag string, by index 0 to 15.
  std::array<QCheckBox*, 16> chkInfo{};
  QPushButton* Command1;
};

}  // namespace narvos::procfront

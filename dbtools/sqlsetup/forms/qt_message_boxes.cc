/*
 * Shows each BoxRequest as a modal QMessageBox and returns the pressed button as a BoxAnswer.
 */
#include "dbtools/sqlsetup/forms/qt_message_boxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace narvos::sqlsetup {

BoxAnswer QtMessageBoxes::Show(const BoxRequest& box) {
  // The wait cursor never stays over a box that waits for the user.
  int cursors = 0;
  // Override cursors form a stack; each is popped and counted.
  while (QGuiApplication::overrideCursor()) {
    QGuiApplication::restoreOverrideCursor();
    ++cursors;
  }
  QMessageBox m(
      box.icon == BoxIcon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
      QString::fromStdString(box.caption), QString::fromStdString(box.text),
      box.buttons == BoxButtons::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
      box.owned ? QApplication::activeModalWidget() : nullptr);
  const int answer = m.exec();
  // Each popped cursor is pushed back after the box closes, always as a wait cursor.
  for (int i = 0; i < cursors; ++i) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  switch (answer) {
    case QMessageBox::Yes:
      return BoxAnswer::kYes;
    case QMessageBox::No:
      return BoxAnswer::kNo;
    // Ok, and any other result of exec, becomes kOk.
    default:
      return BoxAnswer::kOk;
  }
}

}  // namespace narvos::sqlsetup

/*
 * Implements the updater's view on a Qt window. The run reports steps through SetMessage, Repaint
 * and ProcessEvents, asks through modal message boxes and ends the program by leaving the
 * application's event loop. The first show schedules Form_Activate, and each close request is
 * passed to Form_QueryUnload. Attach must come before the window is shown, because a show with no
 * run attached starts nothing.
 */
#include "dbtools/dbupdate/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "shared/form_helpers.h"

namespace narvos::dbupdate {

namespace {

// The explicit size means the view's UTF-8 text needs no terminator.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

FrmMain::FrmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("frmMain");
  setWindowTitle(Q(kTitoloFinestra));
  // A step names the file it works on: a long name is shortened in the
  // middle, whole in the tooltip.
  lblMessaggio = new EtichettaElisa(this);
  lblMessaggio->setObjectName("lblMessaggio");
  lblMessaggio->setAlignment(Qt::AlignCenter);
  lblMessaggio->setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(lblMessaggio);
  setFixedSize(420, 110);
}

void FrmMain::Centre() { CentraForm(*this); }

void FrmMain::SetMessage(const std::string& text) { lblMessaggio->setText(Q(text)); }

void FrmMain::Repaint() { repaint(); }

void FrmMain::ProcessEvents() { QCoreApplication::processEvents(); }

void FrmMain::SetHourglass() {
  // Guarded so the wait cursor is pushed once, because Qt stacks override cursors and Ask pops
  // only the arrow it pushes.
  if (hourglass_) return;
  hourglass_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

Answer FrmMain::Ask(const std::string& text, std::string_view title, Buttons buttons) {
  QMessageBox box(
      QMessageBox::Critical, Q(title), Q(text),
      buttons == Buttons::kOk ? QMessageBox::Ok : (QMessageBox::Retry | QMessageBox::Cancel), this);
  // The hourglass would hide the pointer the user needs for the answer.
  if (hourglass_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int chosen = box.exec();
  if (hourglass_) QApplication::restoreOverrideCursor();
  // Any result other than Retry or Cancel reads as kOk.
  if (chosen == QMessageBox::Retry) return Answer::kRetry;
  if (chosen == QMessageBox::Cancel) return Answer::kCancel;
  return Answer::kOk;
}

void FrmMain::EndProgram(ExitStatus status) {
  // Recorded before exit, so the status can still be read through ended() after the event loop
  // returns.
  ended_ = status;
  QCoreApplication::exit(static_cast<int>(status));
}

void FrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (activated_ || !run_) return;
  activated_ = true;
  // Once the window is on screen.
  QTimer::singleShot(0, this, [this] { run_->Form_Activate(); });
}

void FrmMain::closeEvent(QCloseEvent* event) {
  if (run_ && run_->Form_QueryUnload()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace narvos::dbupdate

/*
 * Carries the wizard's message boxes, file dialogs and application calls over to Qt. Boxes and
 * dialogs are built per call as modal dialogs over the active window; QtApplication remembers
 * whether it pushed an override cursor and whether End already ran.
 */
#include "wizard/services/qt_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>
#include <vector>

namespace narvos::wizard {

namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// kNone, and any value not listed, gives a box without an icon.
QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kCritical:
      return QMessageBox::Critical;
    case MessageIcon::kExclamation:
      return QMessageBox::Warning;
    case MessageIcon::kInformation:
      return QMessageBox::Information;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
    case MessageIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer QtMessageBoxes::Show(const Message& message) {
  const bool question = message.buttons == MessageButtons::kYesNo;
  QMessageBox box(
      IconOf(message.icon), Q(message.title.empty() ? std::string(kProgramTitle) : message.title),
      Q(message.text), question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
      QApplication::activeWindow());
  const int answer = box.exec();
  // A box with only OK answers kOk however it was closed; in a question any answer but Yes counts
  // as kNo.
  if (!question) return MessageAnswer::kOk;
  return answer == QMessageBox::Yes ? MessageAnswer::kYes : MessageAnswer::kNo;
}

std::string FiltroQt(std::string_view filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find('|', start);
    // At the last part bar is npos, so substr takes the rest of the filter.
    parts.emplace_back(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string description = parts[i];
    // A description that already names its patterns in brackets shows them once.
    if (const size_t open = description.rfind('(');
        open != std::string::npos && !description.empty() && description.back() == ')') {
      description.erase(open);
      while (!description.empty() && description.back() == ' ') description.pop_back();
    }
    std::string patterns = parts[i + 1];
    for (char& ch : patterns) {
      if (ch == ';') ch = ' ';
    }
    if (!out.empty()) out += ";;";
    out += description + " (" + patterns + ")";
  }
  return out;
}

std::optional<std::string> QtFileDialogs::Open(const FileDialogRequest& request) {
  QFileDialog dialog(QApplication::activeWindow(), Q(request.title), Q(request.initial_folder),
                     Q(FiltroQt(request.filter)));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.file_must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!request.default_extension.empty()) dialog.setDefaultSuffix(Q(request.default_extension));
  // Cancel, or an accepted dialog that selected nothing, both give nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// Qt stacks override cursors; pointer_set_ keeps at most one of ours on the stack, so changing
// shape replaces it and kDefault pops only what this pushed. kHourglass gives the wait cursor, any
// other shape the busy one.
void QtApplication::SetPointer(PointerShape shape) {
  if (shape == PointerShape::kDefault) {
    if (pointer_set_) QGuiApplication::restoreOverrideCursor();
    pointer_set_ = false;
    return;
  }
  const QCursor cursor(shape == PointerShape::kHourglass ? Qt::WaitCursor : Qt::BusyCursor);
  if (pointer_set_) {
    QGuiApplication::changeOverrideCursor(cursor);
  } else {
    QGuiApplication::setOverrideCursor(cursor);
    pointer_set_ = true;
  }
}

void QtApplication::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void QtApplication::End(int status) {
  // Only the first call acts; the status it gives is the one status() reports.
  if (ended_) return;
  ended_ = true;
  status_ = status;
  if (pointer_set_) QGuiApplication::restoreOverrideCursor();
  pointer_set_ = false;
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  QCoreApplication::exit(status);
}

void QtApplication::Beep() { QApplication::beep(); }

}  // namespace narvos::wizard

/*
 * Qt implementations of the message-box and open-file services, plus the modal run of a dialog.
 * Show maps the portable icon and button choices to a QMessageBox and maps the clicked button back
 * to an answer. FiltroQt turns pipe-separated filters into Qt's form, and Open uses it, returning
 * no value when the dialog is cancelled.
 */
#include "recorder/forms/qt_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace narvos::recorder {

MessageAnswer QtMessageBoxes::Show(const Message& m) {
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  QString text = Q(m.text);
  // "\r\n" is replaced first so that each pair becomes one newline; any lone CR left over is then
  // converted.
  text.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox box(
      m.icon == MessageIcon::kExclamation   ? QMessageBox::Warning
      : m.icon == MessageIcon::kInformation ? QMessageBox::Information
                                            : QMessageBox::NoIcon,
      Q(m.title), text,
      m.buttons == MessageButtons::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
      owner);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return MessageAnswer::kYes;
    case QMessageBox::No:
      return MessageAnswer::kNo;
    // Any other result, Ok included, is reported as kOk.
    default:
      return MessageAnswer::kOk;
  }
}

QString FiltroQt(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList out;
  // Parts are read in pairs, so a trailing odd part is dropped. "Text (*.txt)|*.txt|All|*.*"
  // becomes "Text (*.txt);;All (*)". An empty filter gives an empty string.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // "*.*" is every file there, where names need no dot.
    const QString pattern = parts[i + 1] == "*.*" ? QString("*") : parts[i + 1];
    // Any pattern already written in the description is cut away, so it does not show twice.
    const QString description = parts[i].section('(', 0, 0).trimmed();
    out << description + " (" + pattern + ")";
  }
  return out.join(";;");
}

std::optional<std::string> QtFileDialogs::Open(const std::filesystem::path& folder,
                                                   const std::string& filter) {
  const QString chosen = QFileDialog::getOpenFileName(QApplication::activeModalWidget(), QString(),
                                                      Q(folder.string()), FiltroQt(filter));
  // An empty path means the user cancelled.
  if (chosen.isEmpty()) return std::nullopt;
  return S(chosen);
}

void EseguiModale(QDialog& dialog) { dialog.exec(); }

}  // namespace narvos::recorder

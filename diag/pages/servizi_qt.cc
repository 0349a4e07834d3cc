/*
 * Shows the pages' message boxes and save dialog with Qt widgets. Each call runs its dialog
 * modally and returns only once the user closes it, with an arrow pointer forced for that time.
 */
#include "diag/pages/servizi_qt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace narvos::diag {

namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The arrow pointer while a box waits for the user, whatever the page set.
class Freccia {
 public:
  // Pushes onto Qt's override-cursor stack and pops it when the scope ends, so a busy cursor set
  // by the caller comes back after the dialog closes.
  Freccia() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~Freccia() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void MessaggiQt::Mostra(const std::string& testo, const std::string& titolo, IconaMessaggio icona) {
  QString t = Q(testo);
  t.replace("\r\n", "\n");
  QMessageBox box(
      icona == IconaMessaggio::kAttenzione ? QMessageBox::Warning : QMessageBox::Information,
      Q(titolo), t, QMessageBox::Ok, QApplication::activeWindow());
  Freccia freccia;
  box.exec();
}

std::optional<std::filesystem::path> DialogoFileQt::Salva(const RichiestaSalvataggio& r) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(Q(r.estensione));
  dialog.setNameFilter(Q(r.descrizione));
  dialog.setDirectory(Q(r.cartella.string()));
  dialog.selectFile(Q(r.nome));
  dialog.setFilter(dialog.filter() & ~QDir::Hidden);
  Freccia freccia;
  // Cancelling, or accepting with no file selected, gives nullopt; otherwise the result is the
  // first selected file.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

}  // namespace narvos::diag

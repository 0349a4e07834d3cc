// The windows of the two option dialogs: frmTrasfAvanzate (line
// transformations) and frmFileAvanzate (file and disk-space warnings).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "recorder/dialogs/opzioni.h"
#include "recorder/forms/controlli.h"

namespace narvos::recorder {

// The window of frmTrasfAvanzate. Its logic drives it through the VistaDialogo<CampoTrasf>
// overrides, and callers reach the controls through the public pointers.
class FrmTrasfAvanzate : public QDialog, public VistaDialogo<CampoTrasf> {
  Q_OBJECT

 public:
  FrmTrasfAvanzate(TrasfAvanzate& logic, QWidget* parent = nullptr);

  void Aggiorna() override;
  void Fuoco(CampoTrasf campo) override;
  void Nascondi() override { hide(); }

  QCheckBox *chkData, *chkOra, *chkNull, *chkCrLf;
  QLabel *lblTesto1, *lblTesto2, *lblHelpTrasformazioni;
  QPushButton *OK, *Annulla;

 protected:
  void showEvent(QShowEvent* event) override;
  // Watches the four check boxes for focus entering them.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  // The logic passed in must outlive the dialog.
  TrasfAvanzate& logic_;
};

// The window of frmFileAvanzate. Each text box is enabled only while its check box is ticked.
class FrmFileAvanzate : public QDialog, public VistaDialogo<CampoFile> {
  Q_OBJECT

 public:
  FrmFileAvanzate(FileAvanzate& logic, QWidget* parent = nullptr);

  void Aggiorna() override;
  void Fuoco(CampoFile campo) override;
  void Nascondi() override { hide(); }

  QCheckBox *chkFile, *chkSpazio;
  QLabel *lblFile, *lblSecondi, *lblSpazio, *lblMBye;
  QLineEdit *txtFile, *txtSpazio;
  QPushButton *OK, *Annulla;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // The logic passed in must outlive the dialog.
  FileAvanzate& logic_;
};

}  // namespace narvos::recorder

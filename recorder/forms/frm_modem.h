// The window of the modem dialog `frmModem`.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "recorder/dialogs/modem.h"
#include "recorder/forms/controlli.h"

namespace narvos::recorder {

// The window of the modem dialog. The Modem logic drives it through the VistaDialogo<CampoModem>
// overrides, and the public widget pointers let callers reach each control.
class FrmModem : public QDialog, public VistaDialogo<CampoModem> {
  Q_OBJECT

 public:
  FrmModem(Modem& logic, QWidget* parent = nullptr);

  void Aggiorna() override;
  void Fuoco(CampoModem campo) override;
  void Nascondi() override { hide(); }

  QLabel *lblModem, *lblTelefono, *lblTentativi, *lblInit, *lblReset;
  QComboBox* cboModem;
  QGroupBox *fraRemoto, *fraModem, *fraSelezione;
  QLineEdit *txtTelefono, *txtTentImpor, *txtStringaInit, *txtStringaReset;
  QRadioButton *optToni, *optImpulsi;
  QPushButton *OK, *Annulla;

 protected:
  void showEvent(QShowEvent* event) override;
  // Routes Esc and the close box through Annulla.
  void reject() override;

 private:
  // A reference: the Modem passed in must outlive the dialog.
  Modem& logic_;
};

}  // namespace narvos::recorder

// The main window of sqlsetup (dialog 102): the server's location and name,
// its version, the (disabled) file folders, the login and the buttons Test
// Connection, Crea Dsn, Avvia and Esci. Its buttons, radios, Escape and
// closing go to the CsqlsetupDlg attached to it.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <map>

#include "dbtools/sqlsetup/main_dialog.h"

namespace narvos::sqlsetup {

class MainForm : public QDialog, public MainDialogView {
  Q_OBJECT

 public:
  explicit MainForm(QWidget* parent = nullptr);
  ~MainForm() override;

  void Attach(CsqlsetupDlg* dialog);
  // The control with `id`.
  QWidget* Control(Ctrl id) const;

  // MainDialogView.
  void SetText(Ctrl id, const std::string& text) override;
  void Show(Ctrl id, bool visible) override;
  void Enable(Ctrl id, bool enabled) override;
  void MoveCreaDsnOntoAvvia() override;
  void SetCaption(const std::string& text) override;
  DatiDialogo Read() const override;
  void ShowRadios(int posizione_server, int versione_server) override;
  void SetWaitCursor(bool on) override;
  void MostraAvanzamento(const std::string& text) override;
  void EndDialog(DialogResult result) override;

  QLabel* lblIntestazione;
  QGroupBox *grpPosizione, *grpVersione, *grpFile, *grpUtente;
  QRadioButton *optQuestoComputer, *optAltroPc;
  QLabel* lblNomeServer;
  QLineEdit* txtNomeServer;
  QRadioButton *optVersione1, *optVersione2, *optVersione3;
  QCheckBox* chkModificaPosizione;
  QLabel *lblMdf, *lblLdf, *lblEsempio;
  QLineEdit *txtMdf, *txtLdf;
  QLabel *lblUtente, *lblPassword;
  QLineEdit *txtUtente, *txtPassword;
  QLabel* lblAvanzamento;  // how far Avvia's copy has gone
  QPushButton *cmdTestConnection, *cmdCreaDsn, *cmdAvvia, *cmdEsci;

 public slots:
  void reject() override;

 private:
  static constexpr int kLarghezzaIntestazione = 440;
  // The header's height: its text wrapped at its width.
  void FitHeaderHeight();

  CsqlsetupDlg* dialog_ = nullptr;
  QButtonGroup* posizione_;
  QButtonGroup* versione_;
  QHBoxLayout* pulsanti_;
  std::map<Ctrl, QWidget*> controls_;
  bool wait_cursor_ = false;
};

}  // namespace narvos::sqlsetup

// The window of the site dialog `frmDettaglio`: it mirrors StatoDettaglio and
// hands the user's changes and its buttons to Dettaglio.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>

#include "platform/serial.h"
#include "platform/tick_clock.h"
#include "recorder/dialogs/dettaglio.h"
#include "recorder/forms/controlli.h"

namespace narvos::recorder {

class FrmModem;
class FrmTrasfAvanzate;
class FrmFileAvanzate;
class FrmHB;

// What the site dialog's window works with beyond the logic's services:
// the modal show, and the port, clocks and yield of the call-buffer dialog.
struct ServiziFinestre {
  Modale modale;
  serial::SerialPort& port;
  TickClock& ticks;
  // Blocks for a number of milliseconds (the pauses between clock digits).
  std::function<void(int)> pausa;
  // Lets pending window events run (once per pass of every wait).
  std::function<void()> cedi;
};

class FrmDettaglio : public QDialog, public DettaglioView {
  Q_OBJECT

 public:
  FrmDettaglio(Dettaglio& logic, ServiziFinestre servizi, FrmModem& modem, FrmTrasfAvanzate& trasf,
               FrmFileAvanzate& file, QWidget* parent = nullptr);

  // DettaglioView.
  void Aggiorna() override;
  void Fuoco(CampoDettaglio campo) override;
  void Nascondi() override { hide(); }
  void MostraModem() override;
  void MostraTrasfAvanzate() override;
  void MostraFileAvanzate() override;
  void MostraHB(const AperturaHB& apertura) override;

  // The call-buffer dialog while it is shown (for tests), else null.
  FrmHB* hb() const { return hb_; }

  QLabel *lblNomeSito, *lblCodice;
  QLineEdit *txtNomeSito, *txtCodice;
  QCheckBox* chkAbilitato;
  QTabWidget* tabSetup;
  QPushButton *OK, *Annulla;
  // Connessione.
  QLabel* lblTipoConn;
  QComboBox* cboTipoConn;
  QGroupBox* fraColleg;
  QRadioButton *optLocale, *optRemoto;
  QPushButton* btnModem;
  QGroupBox* fraHandS;
  QLabel *txtTipoHands, *lblXon, *lblXoff;
  QComboBox* cboHandS;
  QCheckBox *chkXon, *chkXoff;
  QLineEdit *txtXon, *txtXoff;
  QPushButton* cmdHB;
  QGroupBox* Frame1;
  QLabel *lblVelocita, *lblBitDati, *lblParita, *lblBitStop;
  QComboBox *cboVelocita, *cboBitDati, *cboParita, *cboBitStop;
  // Acquisizione.
  QLabel* lblRicorrenza;
  QComboBox* cboRicorrenza;
  QGroupBox* fraParametri;
  QLabel *lblNessuno, *lblOgni, *txtTempo, *lblHelpParametri;
  QLineEdit *mskValore, *mskOrario;
  QListWidget* lstGiorni;
  QPushButton* cmdTAvanzate;
  // File.
  QLabel *lblDati, *lblDati2, *lblStorico, *lblLog;
  QLineEdit *txtDati, *txtDati2, *txtStorico, *txtLog;
  QPushButton *cmdSfoglia1, *cmdSfoglia2, *cmdSfoglia3, *cmdFileAvanzate;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* CreaConnessione();
  QWidget* CreaAcquisizione();
  QWidget* CreaFile();
  void Collega();
  // Runs a handler of the logic, then shows the state.
  void Esegui(const std::function<void()>& handler);
  void Mostra();

  Dettaglio& logic_;
  ServiziFinestre servizi_;
  FrmModem& modem_;
  FrmTrasfAvanzate& trasf_;
  FrmFileAvanzate& file_;
  FrmHB* hb_ = nullptr;
  bool aggiornando_ = false;
};

}  // namespace narvos::recorder

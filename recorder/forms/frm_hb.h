// The windows of the call-buffer dialog `frmHB` and of the connection dialog
// `frmConnessione`, thin over HbController and Connessione (link/).
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <functional>

#include "recorder/forms/controlli.h"
#include "recorder/link/connessione.h"
#include "recorder/link/hb_controller.h"
#include "recorder/services.h"

namespace narvos::recorder {

void MostraPuntatore(QWidget& window, Pointer pointer);

class FrmConnessione : public QDialog, public ConnessioneView {
  Q_OBJECT

 public:
  // `cedi` lets pending window events run.
  FrmConnessione(MessageBoxes& messages, std::function<void()> cedi, QWidget* parent = nullptr);
  void Attach(Connessione* logic) { logic_ = logic; }

  // Form_Load: centred, captions, then the logic's load.
  void Form_Load();
  // The modal show: the dialog comes up above every window and its
  // dialogue (Form_Activate) runs at once, letting window events run while
  // it waits; it returns once the dialogue has hidden the dialog.
  void ShowModal();

  // ConnessioneView.
  void SetStato(const std::string& text) override;
  void EnableAnnulla(bool enabled) override { cmdAnnulla->setEnabled(enabled); }
  void SetPointer(Pointer pointer) override { MostraPuntatore(*this, pointer); }
  void ShowMessage(const std::string& text, const std::string& caption) override;
  void Hide() override { hide(); }

  QLabel *lblTitoloStato, *lblStato, *imgModem;
  QPushButton* cmdAnnulla;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  MessageBoxes& messages_;
  std::function<void()> cedi_;
  Connessione* logic_ = nullptr;
};

class FrmHB : public QDialog, public HbView {
  Q_OBJECT

 public:
  FrmHB(MessageBoxes& messages, std::function<void()> cedi, QWidget* parent = nullptr);
  void Attach(HbController* logic, FrmConnessione* connessione) {
    logic_ = logic;
    connessione_ = connessione;
  }

  // Form_Load: centred, captions, then the logic's load with the site
  // dialog's line choices.
  void Form_Load(const SceltaLinea& linea);

  // HbView.
  void SetLabel(HbLabel label, const std::string& text) override;
  void EnableButton(HbButton button, bool enabled) override;
  void SetPointer(Pointer pointer) override { MostraPuntatore(*this, pointer); }
  void ShowMessage(const std::string& text, const std::string& caption) override;
  std::string DataText() const override { return TestoDi(mskData); }
  std::string OraText() const override { return TestoDi(mskOra); }
  void SetDataText(const std::string& text) override { MostraTesto(mskData, text); }
  void SetOraText(const std::string& text) override { MostraTesto(mskOra, text); }
  void FocusData() override { mskData->setFocus(); }
  void FocusOra() override { mskOra->setFocus(); }
  void ShowConnessione() override;
  void UnloadConnessione() override;
  void Unload() override { hide(); }
  void ProcessEvents() override;

  QPushButton *cmdStato, *cmdImpostaDataOra, *cmdChiudi;
  QLabel *lblDataBox, *lblOraBox;
  QLineEdit *mskData, *mskOra;
  QGroupBox* Frame1;
  // The captions and the status labels, in the order of HbLabel.
  std::array<QLabel*, kNumHbLabels> didascalie{};
  std::array<QLabel*, kNumHbLabels> stato{};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MessageBoxes& messages_;
  std::function<void()> cedi_;
  HbController* logic_ = nullptr;
  FrmConnessione* connessione_ = nullptr;
};

}  // namespace narvos::recorder

// The main window `frmSiti`: the grid of sites and its four buttons, over
// Siti.
#pragma once

#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>

#include "recorder/dialogs/siti.h"
#include "recorder/forms/controlli.h"

namespace narvos::recorder {

class FrmSiti : public QWidget, public SitiView {
  Q_OBJECT

 public:
  // `chiudi_tutto` closes the other windows when this one closes.
  FrmSiti(Siti& logic, Modale modale, QDialog& dettaglio, std::function<void()> chiudi_tutto,
          QWidget* parent = nullptr);

  // SitiView.
  void Aggiorna() override;
  void MostraDettaglio() override;
  void ChiudiTutto() override;

  // Set once every window has closed.
  bool chiuso() const { return chiuso_; }

  QTableWidget* dgrdGrigliaSiti;
  QPushButton *cmdAggiungi, *cmdProperties, *cmdRimuovi, *cmdChiudi;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Esegui(const std::function<void()>& handler);

  Siti& logic_;
  Modale modale_;
  QDialog& dettaglio_;
  std::function<void()> chiudi_tutto_;
  bool chiuso_ = false;
  bool chiudendo_ = false;
};

}  // namespace narvos::recorder

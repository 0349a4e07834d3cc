// frmMemoria: a small monitor of how much physical memory, virtual address
// space and page file is in use, refreshed every five seconds.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace narvos::procfront {

// The platform's memory status, in bytes.
struct StatoMemoria {
  uint64_t physical_total = 0, physical_available = 0;
  uint64_t page_total = 0, page_available = 0;
  uint64_t virtual_total = 0, virtual_available = 0;
};

class FrmMemoria : public QWidget {
  Q_OBJECT

 public:
  // `read` gives the current memory status; `decimal_point` is the
  // workstation's decimal separator.
  explicit FrmMemoria(std::function<StatoMemoria()> read, char decimal_point = '.',
                      QWidget* parent = nullptr);

  // Form_Load and every tick of tmrMemoria: reads the status and shows the
  // three percentages.
  void tmrMemoria_Timer();

  QLabel *Label6, *Label1, *Label3, *Label2, *Label4, *lblPagina, *Label5;
  QLineEdit *txtFisica, *txtVirtuale, *txtPagina;
  QTimer* tmrMemoria;

 private:
  std::function<StatoMemoria()> read_;
  char decimal_point_;
  StatoMemoria status_;
};

}  // namespace narvos::procfront

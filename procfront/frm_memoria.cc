/*
 * Builds the memory monitor: three right-aligned boxes with their labels and % signs in a four-row
 * grid, plus a timer firing every 5000 ms. Each tick runs tmrMemoria_Timer, which asks the
 * supplied reader for a fresh StatoMemoria. It then writes each kind's share in use through
 * PercentualeUsata, so a kind whose total is 0 shows an empty box.
 */
#include "procfront/frm_memoria.h"

#include <QGridLayout>

#include "procfront/figures.h"

namespace narvos::procfront {

FrmMemoria::FrmMemoria(std::function<StatoMemoria()> read, char decimal_point, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), decimal_point_(decimal_point) {
  setObjectName("frmMemoria");
  setWindowTitle("Memoria");
  // Both helpers make their widgets children of the form, so Qt deletes them along with it.
  auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(name);
    return l;
  };
  auto box = [this](const char* name) {
    auto* t = new QLineEdit(this);
    t->setObjectName(name);
    t->setAlignment(Qt::AlignRight);
    t->setMaximumWidth(80);
    return t;
  };
  Label6 = label("Label6", "Memoria occupata");
  Label1 = label("Label1", "Fisica:");
  txtFisica = box("txtFisica");
  Label3 = label("Label3", "%");
  Label2 = label("Label2", "Virtuale:");
  txtVirtuale = box("txtVirtuale");
  Label4 = label("Label4", "%");
  lblPagina = label("lblPagina", "Pagina:");
  txtPagina = box("txtPagina");
  Label5 = label("Label5", "%");

  auto* grid = new QGridLayout(this);
  // The heading spans all three columns of row 0.
  grid->addWidget(Label6, 0, 0, 1, 3);
  grid->addWidget(Label1, 1, 0);
  grid->addWidget(txtFisica, 1, 1);
  grid->addWidget(Label3, 1, 2);
  grid->addWidget(Label2, 2, 0);
  grid->addWidget(txtVirtuale, 2, 1);
  grid->addWidget(Label4, 2, 2);
  grid->addWidget(lblPagina, 3, 0);
  grid->addWidget(txtPagina, 3, 1);
  grid->addWidget(Label5, 3, 2);

  // Parented to the form, so the timer stops and is deleted along with it.
  tmrMemoria = new QTimer(this);
  tmrMemoria->setObjectName("tmrMemoria");
  tmrMemoria->setInterval(5000);
  connect(tmrMemoria, &QTimer::timeout, this, &FrmMemoria::tmrMemoria_Timer);
  tmrMemoria->start();
  // Fills the boxes at once; otherwise they would stay empty until the first tick, five seconds
  // later.
  tmrMemoria_Timer();
}

void FrmMemoria::tmrMemoria_Timer() {
  // The last reading is kept in status_ until the next tick replaces it.
  status_ = read_();
  txtFisica->setText(QString::fromStdString(
      PercentualeUsata(status_.physical_available, status_.physical_total, decimal_point_)));
  txtVirtuale->setText(QString::fromStdString(
      PercentualeUsata(status_.virtual_available, status_.virtual_total, decimal_point_)));
  txtPagina->setText(QString::fromStdString(
      PercentualeUsata(status_.page_available, status_.page_total, decimal_point_)));
}

}  // namespace narvos::procfront

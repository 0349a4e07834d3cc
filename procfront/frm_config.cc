/*
 * Builds the settings window from labels, a database line, a filter box, sixteen step check boxes
 * taken from kPassi and a Close button. Each label's & mnemonic moves focus to its buddy control.
 * The constructor ends with Form_Load, which centres the window on the primary screen. The Close
 * button is connected to Command1_Click, which hides the window and keeps its controls and their
 * values.
 */
#include "procfront/frm_config.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace narvos::procfront {

namespace {

// The order of these names is the order of chkInfo: index i holds step i + 1.
constexpr const char* kPassi[16] = {
    "Giorno della settimana", "Fascia oraria", "Tariffa", "Costo1", "Costo2", "Differenza",
    "Differenza %", "Carrier1", "Carrier2", "Reparto", "Centro di costo", "Nome derivato",
    "Tipo destinazione", "Nome", "Nazione", "Area"};

}  // namespace

FrmConfig::FrmConfig(QWidget* parent) : QWidget(parent) {
  setObjectName("frmConfig");
  setWindowTitle("Narvo's Processor 98");
  Label3 = new QLabel("&Database:", this);
  Label3->setObjectName("Label3");
  txtDatabase = new QLineEdit("/srv/narvos/Narvos2000.mdb", this);
  txtDatabase->setObjectName("txtDatabase");
  Label3->setBuddy(txtDatabase);
  lblFiltro = new QLabel("&Filtro:", this);
  lblFiltro->setObjectName("lblFiltro");
  txtFilter = new QPlainTextEdit("SELECT * FROM Chiamate WHERE isnull(sGiorno_c)\n", this);
  txtFilter->setObjectName("txtFilter");
  lblFiltro->setBuddy(txtFilter);
  Label1 = new QLabel("Informazioni da processare:", this);
  Label1->setObjectName("Label1");
  Command1 = new QPushButton("&Chiudi", this);
  Command1->setObjectName("Command1");

  auto* checks = new QGridLayout;
  for (int i = 0; i < 16; ++i) {
    chkInfo[static_cast<size_t>(i)] = new QCheckBox(QString::fromUtf8(kPassi[i]), this);
    chkInfo[static_cast<size_t>(i)]->setObjectName(QString("chkInfo_%1").arg(i));
    // Row i % 8 and column i / 8 give two columns of eight, so index 9 lands in row 1 of column 1.
    checks->addWidget(chkInfo[static_cast<size_t>(i)], i % 8, i / 8);
  }
  // Passing this installs the layout on the form. The grid added below becomes its child.
  auto* main = new QVBoxLayout(this);
  main->addWidget(Label3);
  main->addWidget(txtDatabase);
  main->addWidget(lblFiltro);
  main->addWidget(txtFilter);
  main->addWidget(Label1);
  main->addLayout(checks);
  main->addWidget(Command1, 0, Qt::AlignRight);
  connect(Command1, &QPushButton::clicked, this, &FrmConfig::Command1_Click);
  Form_Load();
}

void FrmConfig::Form_Load() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen, the window stays where it was placed.
  if (!screen) return;
  QRect area = screen->geometry();
  // Example: a screen 1920 wide starting at x 0 and a frame 400 wide give x = 760.
  move(area.x() + (area.width() - frameGeometry().width()) / 2,
       area.y() + (area.height() - frameGeometry().height()) / 2);
}

void FrmConfig::Command1_Click() { hide(); }

}  // namespace narvos::procfront

/*
 * Builds sqlsetup's main window and adapts it to MainDialogView. The controls are the header, four
 * groups (server location, version, file folders, administrator login), a progress label and a
 * button row. Each control is registered in controls_ under its Ctrl id, and SetText, Show and
 * Enable reach controls only through that map. Attach routes clicks, Escape and closing to the
 * CsqlsetupDlg. Read gathers the typed values into DatiDialogo, and ShowRadios puts radio choices
 * back. The wait cursor is tracked so that neither this form nor its destruction leaves one
 * behind.
 */
#include "dbtools/sqlsetup/forms/main_form.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <algorithm>

namespace narvos::sqlsetup {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MainForm::MainForm(QWidget* parent) : QDialog(parent) {
  setObjectName("CsqlsetupDlg");
  // Stands until the controller calls SetCaption.
  setWindowTitle(QStringLiteral("Narvo's SQL Configurator"));

  // The header wraps at a fixed width and takes the height of its lines
  // (SetText), so that the window's least size leaves every row its own.
  lblIntestazione = new QLabel(this);
  lblIntestazione->setWordWrap(true);
  lblIntestazione->setFixedWidth(kLarghezzaIntestazione);
  // With no text yet this gives height 0; SetText refits the header once its text arrives.
  FitHeaderHeight();

  grpPosizione = new QGroupBox(QStringLiteral("PostgreSQL si trova:"), this);
  optQuestoComputer = new QRadioButton(QStringLiteral("Su questo computer"), grpPosizione);
  optAltroPc = new QRadioButton(QStringLiteral("Su un altro PC:"), grpPosizione);
  lblNomeServer = new QLabel(QStringLiteral("Nome del server:"), grpPosizione);
  txtNomeServer = new QLineEdit(grpPosizione);
  // Ids 0 and 1 are the values Read returns as posizione_server and ShowRadios accepts. The group
  // is exclusive, so at most one radio is checked.
  posizione_ = new QButtonGroup(this);
  posizione_->addButton(optQuestoComputer, 0);
  posizione_->addButton(optAltroPc, 1);
  auto* g1 = new QGridLayout(grpPosizione);
  g1->addWidget(optQuestoComputer, 0, 0, 1, 2);
  g1->addWidget(optAltroPc, 1, 0, 1, 2);
  g1->addWidget(lblNomeServer, 2, 0);
  g1->addWidget(txtNomeServer, 2, 1);

  grpVersione = new QGroupBox(QStringLiteral("Versione del server"), this);
  optVersione1 = new QRadioButton(QStringLiteral("PostgreSQL 13"), grpVersione);
  optVersione2 = new QRadioButton(QStringLiteral("PostgreSQL 14"), grpVersione);
  optVersione3 = new QRadioButton(Q(std::string(kTestoVersione3)), grpVersione);
  // Ids 0, 1 and 2 likewise stand for versione_server.
  versione_ = new QButtonGroup(this);
  versione_->addButton(optVersione1, 0);
  versione_->addButton(optVersione2, 1);
  versione_->addButton(optVersione3, 2);
  auto* g2 = new QVBoxLayout(grpVersione);
  for (QRadioButton* r : {optVersione1, optVersione2, optVersione3}) g2->addWidget(r);

  grpFile = new QGroupBox(QStringLiteral("Posizione dei file del database"), this);
  chkModificaPosizione = new QCheckBox(QStringLiteral("Modifica posizione:"), grpFile);
  lblMdf = new QLabel(QStringLiteral("Posizione file dati:"), grpFile);
  txtMdf = new QLineEdit(grpFile);
  lblLdf = new QLabel(QStringLiteral("Posizione file di log:"), grpFile);
  txtLdf = new QLineEdit(grpFile);
  lblEsempio = new QLabel(QStringLiteral("Es: /var/lib/postgresql/data/"), grpFile);
  // Both folder fields start disabled. Enable can turn them on through kCartellaMdf and
  // kCartellaLdf. lblEsempio has no Ctrl id, so no view method reaches it.
  txtMdf->setEnabled(false);
  txtLdf->setEnabled(false);
  auto* g4 = new QGridLayout(grpFile);
  g4->addWidget(chkModificaPosizione, 0, 0, 1, 2);
  g4->addWidget(lblMdf, 1, 0);
  g4->addWidget(txtMdf, 1, 1);
  g4->addWidget(lblLdf, 2, 0);
  g4->addWidget(txtLdf, 2, 1);
  g4->addWidget(lblEsempio, 3, 0, 1, 2);

  grpUtente = new QGroupBox(QStringLiteral("Utente amministratore"), this);
  lblUtente = new QLabel(QStringLiteral("Utente:"), grpUtente);
  txtUtente = new QLineEdit(grpUtente);
  lblPassword = new QLabel(QStringLiteral("Password:"), grpUtente);
  txtPassword = new QLineEdit(grpUtente);
  txtPassword->setEchoMode(QLineEdit::Password);
  auto* g3 = new QGridLayout(grpUtente);
  g3->addWidget(lblUtente, 0, 0);
  g3->addWidget(txtUtente, 0, 1);
  g3->addWidget(lblPassword, 1, 0);
  g3->addWidget(txtPassword, 1, 1);

  lblAvanzamento = new QLabel(this);
  lblAvanzamento->setWordWrap(true);
  // Same fixed width as the header. It stays hidden until MostraAvanzamento gets non-empty text.
  lblAvanzamento->setFixedWidth(kLarghezzaIntestazione);
  lblAvanzamento->hide();

  cmdTestConnection = new QPushButton(QStringLiteral("Test Connection"), this);
  cmdCreaDsn = new QPushButton(QStringLiteral("Crea Dsn"), this);
  cmdAvvia = new QPushButton(QStringLiteral("Avvia"), this);
  cmdAvvia->setDefault(true);
  cmdEsci = new QPushButton(QStringLiteral("Esci"), this);
  // Only Avvia stays a default button. With autoDefault off on the others, Enter still presses
  // Avvia when one of them has focus.
  for (QPushButton* b : {cmdTestConnection, cmdCreaDsn, cmdEsci}) b->setAutoDefault(false);
  // Kept as a member so MoveCreaDsnOntoAvvia can reorder it. The order is Test Connection,
  // stretch, Crea Dsn, Avvia, Esci.
  pulsanti_ = new QHBoxLayout;
  pulsanti_->addWidget(cmdTestConnection);
  pulsanti_->addStretch(1);
  pulsanti_->addWidget(cmdCreaDsn);
  pulsanti_->addWidget(cmdAvvia);
  pulsanti_->addWidget(cmdEsci);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblIntestazione);
  layout->addWidget(grpPosizione);
  layout->addWidget(grpVersione);
  layout->addWidget(grpFile);
  layout->addWidget(grpUtente);
  layout->addWidget(lblAvanzamento);
  layout->addLayout(pulsanti_);

  controls_ = {
      {Ctrl::kAvvia, cmdAvvia},
      {Ctrl::kEsci, cmdEsci},
      {Ctrl::kTestConnection, cmdTestConnection},
      {Ctrl::kCreaDsn, cmdCreaDsn},
      {Ctrl::kQuestoComputer, optQuestoComputer},
      {Ctrl::kAltroPc, optAltroPc},
      {Ctrl::kNomeServer, txtNomeServer},
      {Ctrl::kVersione1, optVersione1},
      {Ctrl::kVersione2, optVersione2},
      {Ctrl::kUtente, txtUtente},
      {Ctrl::kPassword, txtPassword},
      {Ctrl::kVersione3, optVersione3},
      {Ctrl::kEtichettaServer, lblNomeServer},
      {Ctrl::kIntestazione, lblIntestazione},
      {Ctrl::kGruppoPosizione, grpPosizione},
      {Ctrl::kGruppoVersione, grpVersione},
      {Ctrl::kGruppoUtente, grpUtente},
      {Ctrl::kEtichettaUtente, lblUtente},
      {Ctrl::kEtichettaPassword, lblPassword},
      {Ctrl::kEtichettaMdf, lblMdf},
      {Ctrl::kEtichettaLdf, lblLdf},
      {Ctrl::kCartellaMdf, txtMdf},
      {Ctrl::kCartellaLdf, txtLdf},
      {Ctrl::kModificaPosizione, chkModificaPosizione},
      {Ctrl::kGruppoFile, grpFile},
  };
  // Each object name is the id's number; the test finds kNomeServer as "1002".
  for (const auto& [id, widget] : controls_) {
    widget->setObjectName(QString::number(static_cast<int>(id)));
  }
}

// A window ended while busy still pops its own override cursor.
MainForm::~MainForm() { SetWaitCursor(false); }

void MainForm::Attach(CsqlsetupDlg* dialog) {
  dialog_ = dialog;
  // clicked fires only on a user click or click(), not on setChecked. So ShowRadios never calls
  // these handlers.
  connect(optQuestoComputer, &QRadioButton::clicked, this, [this] { dialog_->OnQuestoComputer(); });
  connect(optAltroPc, &QRadioButton::clicked, this, [this] { dialog_->OnAltroPc(); });
  connect(chkModificaPosizione, &QCheckBox::clicked, this,
          [this] { dialog_->OnModificaPosizione(); });
  connect(cmdTestConnection, &QPushButton::clicked, this, [this] { dialog_->OnTestConnection(); });
  connect(cmdCreaDsn, &QPushButton::clicked, this, [this] { dialog_->OnCreaDsn(); });
  connect(cmdAvvia, &QPushButton::clicked, this, [this] { dialog_->OnOK(); });
  connect(cmdEsci, &QPushButton::clicked, this, [this] { dialog_->OnCancel(); });
}

// std::map::at throws std::out_of_range for an id missing from controls_.
QWidget* MainForm::Control(Ctrl id) const { return controls_.at(id); }

void MainForm::reject() {
  if (dialog_) {
    dialog_->OnCancel();
  } else {
    QDialog::reject();
  }
}

void MainForm::SetText(Ctrl id, const std::string& text) {
  QWidget* w = Control(id);
  // Radio buttons, check boxes and push buttons all take the first branch. A widget of any other
  // type is left unchanged.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(Q(text));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(Q(text));
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(Q(text));
    // Refitting after the text changes makes the layout reserve every wrapped line. Three lines at
    // 440 pixels give the height of three lines.
    if (l == lblIntestazione) FitHeaderHeight();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(Q(text));
  }
}

void MainForm::FitHeaderHeight() {
  // Before its text is set the header has nothing to measure (-1): it
  // takes no height until then.
  lblIntestazione->setFixedHeight(
      std::max(0, lblIntestazione->heightForWidth(kLarghezzaIntestazione)));
}

void MainForm::Show(Ctrl id, bool visible) { Control(id)->setVisible(visible); }

void MainForm::Enable(Ctrl id, bool enabled) { Control(id)->setEnabled(enabled); }

void MainForm::MoveCreaDsnOntoAvvia() {
  pulsanti_->removeWidget(cmdCreaDsn);
  // In the starting row Crea Dsn is at 2 and Avvia at 3. After removal Avvia is at 2, so Crea Dsn
  // goes back in at 2, just before it.
  pulsanti_->insertWidget(pulsanti_->indexOf(cmdAvvia), cmdCreaDsn);
}

void MainForm::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }

DatiDialogo MainForm::Read() const {
  DatiDialogo d;
  // checkedId is -1 when ShowRadios has left the group with nothing checked.
  d.posizione_server = posizione_->checkedId();
  d.versione_server = versione_->checkedId();
  d.nome_server = txtNomeServer->text().toStdString();
  d.utente = txtUtente->text().toStdString();
  d.password = txtPassword->text().toStdString();
  // A tristate check box maps its partial state to kIndeterminata; anything unrecognised counts as
  // kNo.
  switch (chkModificaPosizione->checkState()) {
    case Qt::Checked:
      d.modifica_posizione = Spunta::kSi;
      break;
    case Qt::PartiallyChecked:
      d.modifica_posizione = Spunta::kIndeterminata;
      break;
    default:
      d.modifica_posizione = Spunta::kNo;
      break;
  }
  d.cartella_mdf = txtMdf->text().toStdString();
  d.cartella_ldf = txtLdf->text().toStdString();
  return d;
}

void MainForm::ShowRadios(int posizione_server, int versione_server) {
  for (auto [group, id] :
       {std::pair{posizione_, posizione_server}, std::pair{versione_, versione_server}}) {
    // An id with no button, such as -1, clears the group instead. An exclusive group will not
    // uncheck its checked button, so exclusivity is lifted while clearing.
    if (QAbstractButton* b = group->button(id)) {
      b->setChecked(true);
    } else {
      group->setExclusive(false);
      for (QAbstractButton* r : group->buttons()) r->setChecked(false);
      group->setExclusive(true);
    }
  }
}

void MainForm::MostraAvanzamento(const std::string& text) {
  lblAvanzamento->setText(Q(text));
  // Empty text hides the label again.
  lblAvanzamento->setVisible(!text.empty());
  // Painted now: the copy runs on this thread. A click meanwhile would start
  // another operation inside this one.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainForm::SetWaitCursor(bool on) {
  // This form pushes at most one override cursor. Repeated calls with true don't stack, and false
  // without a prior true pops nobody else's cursor.
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

void MainForm::EndDialog(DialogResult result) {
  done(result == DialogResult::kOk ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace narvos::sqlsetup

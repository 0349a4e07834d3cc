/*
 * Builds the modem settings dialog over a Modem logic object and keeps the two in step. Edits in
 * the text boxes, the model list and the tone/pulse buttons write straight into the logic's
 * StatoModem, and Aggiorna copies that whole state back into every control. The model list and the
 * attempts box call Aggiorna right after their change, so whatever the logic or the digit filter
 * did to the value shows at once. Collega hands the window to the logic, which drives it through
 * the VistaDialogo overrides. Showing the dialog refreshes it, and Esc or the close box goes
 * through Annulla.
 */
#include "recorder/forms/frm_modem.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace narvos::recorder {

FrmModem::FrmModem(Modem& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
  setObjectName("frmModem");
  setWindowTitle("Modem");
  lblModem = Crea<QLabel>(this, "lblModem", "501;");
  cboModem = Crea<QComboBox>(this, "cboModem");
  fraRemoto = Crea<QGroupBox>(this, "fraRemoto", "502;");
  lblTelefono = Crea<QLabel>(fraRemoto, "lblTelefono", "503;");
  txtTelefono = Crea<QLineEdit>(fraRemoto, "txtTelefono");
  lblTentativi = Crea<QLabel>(fraRemoto, "lblTentativi", "504;");
  txtTentImpor = Crea<QLineEdit>(fraRemoto, "txtTentImpor");
  fraModem = Crea<QGroupBox>(this, "fraModem", "505;");
  lblInit = Crea<QLabel>(fraModem, "lblInit", "506;");
  txtStringaInit = Crea<QLineEdit>(fraModem, "txtStringaInit");
  lblReset = Crea<QLabel>(fraModem, "lblReset", "507;");
  txtStringaReset = Crea<QLineEdit>(fraModem, "txtStringaReset");
  fraSelezione = Crea<QGroupBox>(this, "fraSelezione", "508;");
  optToni = Crea<QRadioButton>(fraSelezione, "optToni", "509;");
  optImpulsi = Crea<QRadioButton>(fraSelezione, "optImpulsi", "510;");
  OK = Crea<QPushButton>(this, "OK", nullptr, "OK");
  Annulla = Crea<QPushButton>(this, "Annulla", "2;");
  // Buddies let each label's mnemonic move the focus to the box it names.
  lblModem->setBuddy(cboModem);
  lblTelefono->setBuddy(txtTelefono);
  lblTentativi->setBuddy(txtTentImpor);
  lblInit->setBuddy(txtStringaInit);
  lblReset->setBuddy(txtStringaReset);
  // The phone box is capped at the logic's kLunghezzaTelefono, so typing stops at that length.
  txtTelefono->setMaxLength(static_cast<int>(Modem::kLunghezzaTelefono));

  auto* remoto = new QGridLayout(fraRemoto);
  remoto->addWidget(lblTelefono, 0, 0);
  remoto->addWidget(txtTelefono, 0, 1);
  remoto->addWidget(lblTentativi, 1, 0);
  remoto->addWidget(txtTentImpor, 1, 1);
  auto* modem = new QGridLayout(fraModem);
  modem->addWidget(lblInit, 0, 0);
  modem->addWidget(txtStringaInit, 0, 1);
  modem->addWidget(lblReset, 1, 0);
  modem->addWidget(txtStringaReset, 1, 1);
  auto* selezione = new QHBoxLayout(fraSelezione);
  selezione->addWidget(optToni);
  selezione->addWidget(optImpulsi);
  auto* main = new QVBoxLayout(this);
  main->addWidget(lblModem);
  main->addWidget(cboModem);
  main->addWidget(fraRemoto);
  main->addWidget(fraModem);
  main->addWidget(fraSelezione);
  PulsantiOkAnnulla(*this, logic_, *main, OK, Annulla);

  // The radio handlers below capture this reference to the logic's state, so that state object has
  // to live as long as the dialog does.
  StatoModem& s = logic_.stato();
  // activated fires only on a user's choice, not when Aggiorna fills the list, so redrawing never
  // calls back into cboModem_Click.
  connect(cboModem, &QComboBox::activated, this, [this](int index) {
    logic_.cboModem_Click(index);
    Aggiorna();
  });
  // Binds a box to one string member of StatoModem through a pointer-to-member. textEdited fires
  // on user edits only, not on the setText that redrawing does, so there is no loop, and no
  // Aggiorna follows, so the box keeps the text as typed.
  auto testo = [this](QLineEdit* box, std::string StatoModem::*campo) {
    connect(box, &QLineEdit::textEdited, this,
            [this, campo](const QString& text) { logic_.stato().*campo = S(text); });
  };
  testo(txtTelefono, &StatoModem::telefono);
  testo(txtStringaInit, &StatoModem::stringa_init);
  testo(txtStringaReset, &StatoModem::stringa_reset);
  // The attempts take digits only, typed or pasted.
  connect(txtTentImpor, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The filtered value is stored, and the Aggiorna after it writes that value back into the box,
    // so what stays on screen is what the state holds.
    logic_.stato().tent_impor = SoloCifre(S(text));
    Aggiorna();
  });
  // Both buttons write the one bool toni; Aggiorna shows optImpulsi as its negation, so exactly
  // one of the two appears ticked.
  connect(optToni, &QRadioButton::clicked, this, [&s] { s.toni = true; });
  connect(optImpulsi, &QRadioButton::clicked, this, [&s] { s.toni = false; });
  logic_.Collega(this);
  Completa(*this, 420, 380);
}

// Rewrites every control from the state. It is called after user changes and from the logic, so it
// must read nothing from the widgets themselves.
void FrmModem::Aggiorna() {
  const StatoModem& s = logic_.stato();
  MostraLista(cboModem, s.modelli);
  MostraTesto(txtStringaInit, s.stringa_init);
  MostraTesto(txtStringaReset, s.stringa_reset);
  MostraTesto(txtTelefono, s.telefono);
  MostraTesto(txtTentImpor, s.tent_impor);
  MostraCasella(optToni, s.toni);
  MostraCasella(optImpulsi, !s.toni);
}

// The boxes are indexed by CampoModem's value, so the enum must list phone, attempts, init string
// and reset string in this order.
void FrmModem::Fuoco(CampoModem campo) {
  QLineEdit* boxes[] = {txtTelefono, txtTentImpor, txtStringaInit, txtStringaReset};
  boxes[static_cast<int>(campo)]->setFocus();
}

// A dialog that is shown again redraws from state that may have changed while it was hidden.
void FrmModem::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Aggiorna();
}

// Esc and the close box both come here, so cancelling takes the same path as pressing Annulla.
void FrmModem::reject() { Annulla->click(); }

}  // namespace narvos::recorder

/*
 * Builds the windows of the two option dialogs, each over its logic object's state. In
 * frmTrasfAvanzate four check boxes map one-to-one onto the four booleans of StatoTrasfAvanzate. A
 * box gaining focus tells the logic which field is current, and the redraw then shows the help
 * text the state holds. In frmFileAvanzate two check boxes each go with a digit-only box, which is
 * enabled only while its box is ticked. Both windows hand themselves to their logic with Collega,
 * redraw from state when shown, and send Esc and the close box through Annulla.
 */
#include "recorder/forms/frm_opzioni.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace narvos::recorder {
FrmTrasfAvanzate::FrmTrasfAvanzate(TrasfAvanzate& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
  setObjectName("frmTrasfAvanzate");
  setProperty("tag", "1101;");
  lblTesto1 = Crea<QLabel>(this, "lblTesto1", "1102;");
  lblTesto2 = Crea<QLabel>(this, "lblTesto2", "1103;");
  chkData = Crea<QCheckBox>(this, "chkData", "1104;");
  chkOra = Crea<QCheckBox>(this, "chkOra", "1105;");
  chkNull = Crea<QCheckBox>(this, "chkNull", "1106;");
  chkCrLf = Crea<QCheckBox>(this, "chkCrLf", "1107;");
  lblHelpTrasformazioni = Crea<QLabel>(this, "lblHelpTrasformazioni");
  OK = Crea<QPushButton>(this, "OK", nullptr, "OK");
  Annulla = Crea<QPushButton>(this, "Annulla", "2;");
  // The two intro labels and the help label wrap long text to the dialog's width. The help label
  // keeps at least 70 pixels and stays anchored top-left as its text changes.
  for (QLabel* l : {lblTesto1, lblTesto2, lblHelpTrasformazioni}) l->setWordWrap(true);
  lblHelpTrasformazioni->setMinimumHeight(70);
  lblHelpTrasformazioni->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  auto* main = new QVBoxLayout(this);
  main->addWidget(lblTesto1);
  main->addWidget(lblTesto2);
  // campi and caselle are parallel arrays: index i pairs a check box with its field. Fuoco and
  // eventFilter use the same order, so it must match CampoTrasf's values.
  bool StatoTrasfAvanzate::*campi[] = {&StatoTrasfAvanzate::data, &StatoTrasfAvanzate::ora,
                                       &StatoTrasfAvanzate::null_chars, &StatoTrasfAvanzate::crlf};
  QCheckBox* caselle[] = {chkData, chkOra, chkNull, chkCrLf};
  for (int i = 0; i < 4; ++i) {
    main->addWidget(caselle[i]);
    // The dialog filters each box's events so that eventFilter can catch focus entering it.
    caselle[i]->installEventFilter(this);
    connect(caselle[i], &QCheckBox::clicked, this,
            [this, campo = campi[i]](bool checked) { logic_.stato().*campo = checked; });
  }
  main->addWidget(lblHelpTrasformazioni);
  PulsantiOkAnnulla(*this, logic_, *main, OK, Annulla);
  // Only the check boxes and the buttons take focus by Tab; the labels are skipped.
  OrdineTab({chkData, chkOra, chkNull, chkCrLf, OK, Annulla});
  logic_.Collega(this);
  Completa(*this, 420, 300);
}

void FrmTrasfAvanzate::Aggiorna() {
  const StatoTrasfAvanzate& s = logic_.stato();
  MostraCasella(chkData, s.data);
  MostraCasella(chkOra, s.ora);
  MostraCasella(chkNull, s.null_chars);
  MostraCasella(chkCrLf, s.crlf);
  // The help text changes only through the state, so new help appears only after the Aggiorna that
  // follows a focus change.
  MostraTesto(lblHelpTrasformazioni, s.help);
}

// The enum's value indexes the boxes, in the same order as the constructor's arrays.
void FrmTrasfAvanzate::Fuoco(CampoTrasf campo) {
  QCheckBox* caselle[] = {chkData, chkOra, chkNull, chkCrLf};
  caselle[static_cast<int>(campo)]->setFocus();
}

void FrmTrasfAvanzate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Form_Activate runs before the first redraw, so the dialog opens showing whatever activation
  // set in the state.
  logic_.Form_Activate();
  Aggiorna();
}

// On focus entering any of the four boxes, the logic learns its field and the view redraws. The
// event is always passed on to the base class, so focus proceeds normally.
bool FrmTrasfAvanzate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    QCheckBox* caselle[] = {chkData, chkOra, chkNull, chkCrLf};
    for (int i = 0; i < 4; ++i) {
      if (watched == caselle[i]) {
        logic_.GotFocus(static_cast<CampoTrasf>(i));
        Aggiorna();
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FrmTrasfAvanzate::reject() { Annulla->click(); }

FrmFileAvanzate::FrmFileAvanzate(FileAvanzate& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
  setObjectName("frmFileAvanzate");
  setProperty("tag", "801;");
  chkFile = Crea<QCheckBox>(this, "chkFile", "802;");
  lblFile = Crea<QLabel>(this, "lblFile", "803;");
  txtFile = Crea<QLineEdit>(this, "txtFile");
  lblSecondi = Crea<QLabel>(this, "lblSecondi", "11105;");
  chkSpazio = Crea<QCheckBox>(this, "chkSpazio", "804;");
  lblSpazio = Crea<QLabel>(this, "lblSpazio", "805;");
  txtSpazio = Crea<QLineEdit>(this, "txtSpazio");
  lblMBye = Crea<QLabel>(this, "lblMBye", "11106;");
  OK = Crea<QPushButton>(this, "OK", nullptr, "OK");
  Annulla = Crea<QPushButton>(this, "Annulla", "2;");
  lblFile->setBuddy(txtFile);
  lblSpazio->setBuddy(txtSpazio);

  // Each check spans all three columns, and each text box sits between its label and its unit
  // label.
  auto* grid = new QGridLayout;
  grid->addWidget(chkFile, 0, 0, 1, 3);
  grid->addWidget(lblFile, 1, 0);
  grid->addWidget(txtFile, 1, 1);
  grid->addWidget(lblSecondi, 1, 2);
  grid->addWidget(chkSpazio, 2, 0, 1, 3);
  grid->addWidget(lblSpazio, 3, 0);
  grid->addWidget(txtSpazio, 3, 1);
  grid->addWidget(lblMBye, 3, 2);
  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  PulsantiOkAnnulla(*this, logic_, *main, OK, Annulla);
  OrdineTab({chkFile, txtFile, chkSpazio, txtSpazio, OK, Annulla});

  // Redrawing right after a click enables or disables the paired box and its label at once.
  connect(chkFile, &QCheckBox::clicked, this, [this](bool on) {
    logic_.stato().chk_file = on;
    Aggiorna();
  });
  connect(chkSpazio, &QCheckBox::clicked, this, [this](bool on) {
    logic_.stato().chk_spazio = on;
    Aggiorna();
  });
  // Digits only, typed or pasted.
  auto numerico = [this](QLineEdit* box, std::string StatoFileAvanzate::*campo) {
    // The same kLunghezzaMassima caps both the box and the filter, so pasted text is cut to the
    // same length as typed text.
    box->setMaxLength(static_cast<int>(FileAvanzate::kLunghezzaMassima));
    connect(box, &QLineEdit::textEdited, this, [this, campo](const QString& text) {
      logic_.stato().*campo = SoloCifre(S(text), FileAvanzate::kLunghezzaMassima);
      // The redraw writes the filtered digits back into the box, replacing what was typed.
      Aggiorna();
    });
  };
  numerico(txtFile, &StatoFileAvanzate::txt_file);
  numerico(txtSpazio, &StatoFileAvanzate::txt_spazio);
  logic_.Collega(this);
  Completa(*this, 400, 200);
}

void FrmFileAvanzate::Aggiorna() {
  const StatoFileAvanzate& s = logic_.stato();
  MostraCasella(chkFile, s.chk_file);
  MostraTesto(txtFile, s.txt_file);
  // The box and its label are usable only while their check is ticked.
  txtFile->setEnabled(s.chk_file);
  lblFile->setEnabled(s.chk_file);
  MostraCasella(chkSpazio, s.chk_spazio);
  MostraTesto(txtSpazio, s.txt_spazio);
  txtSpazio->setEnabled(s.chk_spazio);
  lblSpazio->setEnabled(s.chk_spazio);
}

// Any field other than kFile moves the focus to txtSpazio.
void FrmFileAvanzate::Fuoco(CampoFile campo) {
  (campo == CampoFile::kFile ? txtFile : txtSpazio)->setFocus();
}

// Unlike frmTrasfAvanzate, showing this dialog tells the logic nothing; it only redraws.
void FrmFileAvanzate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Aggiorna();
}

void FrmFileAvanzate::reject() { Annulla->click(); }

}  // namespace narvos::recorder

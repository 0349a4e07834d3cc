/*
 * The Qt window of the site dialog. It builds three tab pages, connects each control's user
 * signals to the Dettaglio logic or straight into its StatoDettaglio, and mirrors that state back
 * in Mostra. Plain edits write one field directly. Actions that may change other fields go through
 * Esegui, which calls the logic and then redraws the whole dialog. Aggiorna flags a redraw in
 * progress so that handlers fired during it do not start a nested one. Sub-dialogs are shown
 * through the `modale` callback in `servizi_`, so the caller decides how a modal show runs.
 */
#include "recorder/forms/frm_dettaglio.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "recorder/forms/frm_hb.h"
#include "recorder/forms/frm_modem.h"
#include "recorder/forms/frm_opzioni.h"
#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

constexpr int kSchede = 705;  // "Connessione|Acquisizione|File"

// The middle widget gets stretch 1 and so takes the spare width; the third is optional.
QHBoxLayout* Riga(QWidget* a, QWidget* b, QWidget* c = nullptr) {
  auto* row = new QHBoxLayout;
  row->addWidget(a);
  row->addWidget(b, 1);
  if (c) row->addWidget(c);
  return row;
}

}  // namespace

// Order matters here: the pages create the controls, Collega wires them, then the logic gets this
// window as its view, and Completa loads captions from the tags last, once every tagged control
// exists.
FrmDettaglio::FrmDettaglio(Dettaglio& logic, ServiziFinestre servizi, FrmModem& modem,
                           FrmTrasfAvanzate& trasf, FrmFileAvanzate& file, QWidget* parent)
    : QDialog(parent),
      logic_(logic),
      servizi_(std::move(servizi)),
      modem_(modem),
      trasf_(trasf),
      file_(file) {
  setObjectName("frmDettaglio");
  setProperty("tag", "701;");
  lblNomeSito = Crea<QLabel>(this, "lblNomeSito", "702;");
  txtNomeSito = Crea<QLineEdit>(this, "txtNomeSito");
  // The length limits bind typing only; text the mirror writes is not cut by the logic's side.
  txtNomeSito->setMaxLength(15);
  lblCodice = Crea<QLabel>(this, "lblCodice", "703;");
  txtCodice = Crea<QLineEdit>(this, "txtCodice");
  txtCodice->setMaxLength(4);
  chkAbilitato = Crea<QCheckBox>(this, "chkAbilitato", "704;");
  lblNomeSito->setBuddy(txtNomeSito);
  lblCodice->setBuddy(txtCodice);
  tabSetup = Crea<QTabWidget>(this, "tabSetup");
  // QStringList::value gives an empty string past the end, so a string with only two parts leaves
  // the third tab untitled instead of failing.
  const QStringList schede = Q(strings::RecorderLibStringTable().LoadResString(kSchede)).split('|');
  QWidget* pagine[] = {CreaConnessione(), CreaAcquisizione(), CreaFile()};
  for (int i = 0; i < kNumSchede; ++i) tabSetup->addTab(pagine[i], schede.value(i));
  OK = Crea<QPushButton>(this, "OK", nullptr, "OK");
  Annulla = Crea<QPushButton>(this, "Annulla", "2;");
  // Neither button becomes the default on taking focus, so a key press in a box does not reach OK
  // or Annulla by that route.
  for (QPushButton* b : {OK, Annulla}) b->setAutoDefault(false);

  auto* top = new QGridLayout;
  top->addWidget(lblNomeSito, 0, 0);
  top->addWidget(txtNomeSito, 0, 1);
  top->addWidget(lblCodice, 0, 2);
  top->addWidget(txtCodice, 0, 3);
  top->addWidget(chkAbilitato, 1, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OK);
  buttons->addWidget(Annulla);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(tabSetup, 1);
  main->addLayout(buttons);

  Collega();
  logic_.Collega(this);
  Completa(*this, 560, 460);
}

QWidget* FrmDettaglio::CreaConnessione() {
  auto* page = new QWidget;
  lblTipoConn = Crea<QLabel>(page, "lblTipoConn", "706;");
  cboTipoConn = Crea<QComboBox>(page, "cboTipoConn");
  lblTipoConn->setBuddy(cboTipoConn);

  fraColleg = Crea<QGroupBox>(page, "fraColleg", "707;");
  optLocale = Crea<QRadioButton>(fraColleg, "optLocale", "708;");
  optRemoto = Crea<QRadioButton>(fraColleg, "optRemoto", "709;");
  btnModem = Crea<QPushButton>(fraColleg, "btnModem", "710;");
  auto* colleg = new QVBoxLayout(fraColleg);
  colleg->addWidget(optLocale);
  colleg->addWidget(optRemoto);
  colleg->addWidget(btnModem);

  fraHandS = Crea<QGroupBox>(page, "fraHandS", "711;");
  txtTipoHands = Crea<QLabel>(fraHandS, "txtTipoHands", "712;");
  cboHandS = Crea<QComboBox>(fraHandS, "cboHandS");
  txtTipoHands->setBuddy(cboHandS);
  // These captions are fixed text with no tag; "&" marks the access key.
  chkXon = Crea<QCheckBox>(fraHandS, "chkXon", nullptr, "Xo&n");
  lblXon = Crea<QLabel>(fraHandS, "lblXon", nullptr, "C&TRL -");
  txtXon = Crea<QLineEdit>(fraHandS, "txtXon");
  chkXoff = Crea<QCheckBox>(fraHandS, "chkXoff", nullptr, "Xo&ff:");
  lblXoff = Crea<QLabel>(fraHandS, "lblXoff", nullptr, "C&TRL -");
  txtXoff = Crea<QLineEdit>(fraHandS, "txtXoff");
  // Each box holds one character, the letter paired with CTRL.
  for (QLineEdit* box : {txtXon, txtXoff}) {
    box->setMaxLength(1);
    box->setMaximumWidth(40);
  }
  lblXon->setBuddy(txtXon);
  lblXoff->setBuddy(txtXoff);
  auto* hands = new QGridLayout(fraHandS);
  hands->addWidget(txtTipoHands, 0, 0);
  hands->addWidget(cboHandS, 0, 1, 1, 2);
  hands->addWidget(chkXon, 1, 0);
  hands->addWidget(lblXon, 1, 1);
  hands->addWidget(txtXon, 1, 2);
  hands->addWidget(chkXoff, 2, 0);
  hands->addWidget(lblXoff, 2, 1);
  hands->addWidget(txtXoff, 2, 2);

  cmdHB = Crea<QPushButton>(page, "cmdHB", "713;");
  Frame1 = Crea<QGroupBox>(page, "Frame1", "714;");
  lblVelocita = Crea<QLabel>(Frame1, "lblVelocita", "715;");
  cboVelocita = Crea<QComboBox>(Frame1, "cboVelocita");
  lblBitDati = Crea<QLabel>(Frame1, "lblBitDati", "716;");
  cboBitDati = Crea<QComboBox>(Frame1, "cboBitDati");
  lblParita = Crea<QLabel>(Frame1, "lblParita", "717;");
  cboParita = Crea<QComboBox>(Frame1, "cboParita");
  lblBitStop = Crea<QLabel>(Frame1, "lblBitStop", "718;");
  cboBitStop = Crea<QComboBox>(Frame1, "cboBitStop");
  auto* linea = new QGridLayout(Frame1);
  QLabel* labels[] = {lblVelocita, lblBitDati, lblParita, lblBitStop};
  QComboBox* lists[] = {cboVelocita, cboBitDati, cboParita, cboBitStop};
  for (int i = 0; i < 4; ++i) {
    labels[i]->setBuddy(lists[i]);
    linea->addWidget(labels[i], i, 0);
    linea->addWidget(lists[i], i, 1);
  }

  auto* left = new QVBoxLayout;
  left->addLayout(Riga(lblTipoConn, cboTipoConn));
  left->addWidget(fraColleg);
  left->addWidget(fraHandS);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addWidget(Frame1);
  right->addStretch(1);
  right->addWidget(cmdHB);
  auto* layout = new QHBoxLayout(page);
  layout->addLayout(left, 1);
  layout->addLayout(right, 1);
  return page;
}

QWidget* FrmDettaglio::CreaAcquisizione() {
  auto* page = new QWidget;
  lblRicorrenza = Crea<QLabel>(page, "lblRicorrenza", "719;");
  cboRicorrenza = Crea<QComboBox>(page, "cboRicorrenza");
  lblRicorrenza->setBuddy(cboRicorrenza);
  fraParametri = Crea<QGroupBox>(page, "fraParametri", "720;");
  lblNessuno = Crea<QLabel>(fraParametri, "lblNessuno", "721;");
  lblOgni = Crea<QLabel>(fraParametri, "lblOgni", "722;");
  mskValore = Crea<QLineEdit>(fraParametri, "mskValore");
  txtTempo = Crea<QLabel>(fraParametri, "txtTempo", "723;");
  mskOrario = Crea<QLineEdit>(fraParametri, "mskOrario");
  // Each "9" takes an optional digit and ";_" shows unfilled places as "_", so an empty box reads
  // "__:__" through TestoDi.
  mskOrario->setInputMask("99:99;_");
  lblOgni->setBuddy(mskValore);
  for (QLineEdit* box : {mskValore, mskOrario}) {
    box->setMaximumWidth(80);
    // The filter selects the whole text when these boxes gain focus; see eventFilter.
    box->installEventFilter(this);
  }
  lstGiorni = Crea<QListWidget>(fraParametri, "lstGiorni");
  lstGiorni->setMaximumHeight(140);
  lblHelpParametri = Crea<QLabel>(fraParametri, "lblHelpParametri", nullptr,
                                  "Spiegazione dei campi che prendono il focus");
  lblHelpParametri->setWordWrap(true);
  lblHelpParametri->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  lblHelpParametri->setMinimumHeight(80);
  cmdTAvanzate = Crea<QPushButton>(page, "cmdTAvanzate", "724;");

  auto* intervallo = new QHBoxLayout;
  intervallo->addWidget(lblNessuno);
  intervallo->addWidget(lblOgni);
  intervallo->addWidget(mskValore);
  intervallo->addWidget(txtTempo);
  intervallo->addWidget(mskOrario);
  intervallo->addStretch(1);
  auto* parametri = new QVBoxLayout(fraParametri);
  parametri->addLayout(intervallo);
  parametri->addWidget(lstGiorni);
  parametri->addWidget(lblHelpParametri, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(Riga(lblRicorrenza, cboRicorrenza));
  layout->addWidget(fraParametri, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(cmdTAvanzate);
  layout->addLayout(bottom);
  return page;
}

QWidget* FrmDettaglio::CreaFile() {
  auto* page = new QWidget;
  lblDati = Crea<QLabel>(page, "lblDati", "725;");
  txtDati = Crea<QLineEdit>(page, "txtDati");
  cmdSfoglia1 = Crea<QPushButton>(page, "cmdSfoglia1", "729;");
  lblDati2 = Crea<QLabel>(page, "lblDati2", "726;");
  txtDati2 = Crea<QLineEdit>(page, "txtDati2");
  cmdSfoglia2 = Crea<QPushButton>(page, "cmdSfoglia2", "729;");
  lblStorico = Crea<QLabel>(page, "lblStorico", "727;");
  txtStorico = Crea<QLineEdit>(page, "txtStorico");
  cmdSfoglia3 = Crea<QPushButton>(page, "cmdSfoglia3", "729;");
  lblLog = Crea<QLabel>(page, "lblLog", "728;");
  txtLog = Crea<QLineEdit>(page, "txtLog");
  cmdFileAvanzate = Crea<QPushButton>(page, "cmdFileAvanzate", "724;");
  auto* grid = new QGridLayout;
  QLabel* labels[] = {lblDati, lblDati2, lblStorico, lblLog};
  QLineEdit* boxes[] = {txtDati, txtDati2, txtStorico, txtLog};
  // The log row has no browse button; the null entry keeps the four arrays aligned and is skipped
  // below.
  QPushButton* browse[] = {cmdSfoglia1, cmdSfoglia2, cmdSfoglia3, nullptr};
  for (int i = 0; i < 4; ++i) {
    labels[i]->setBuddy(boxes[i]);
    grid->addWidget(labels[i], i, 0);
    grid->addWidget(boxes[i], i, 1);
    if (browse[i]) grid->addWidget(browse[i], i, 2);
  }
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(grid);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(cmdFileAvanzate);
  layout->addLayout(bottom);
  return page;
}

void FrmDettaglio::Esegui(const std::function<void()>& handler) {
  handler();
  // A handler reached while the window shows the state (a focus change as
  // the tab changes) is shown by that same pass.
  if (!aggiornando_) Aggiorna();
}

void FrmDettaglio::Collega() {
  StatoDettaglio& s = logic_.stato();
  Dettaglio& l = logic_;
  // Binds a box to one string field of the state through a member pointer. textEdited fires only
  // on the user's typing, not on setText, so the mirror's own writes never come back here.
  auto testo = [this](QLineEdit* box, std::string StatoDettaglio::*campo) {
    connect(box, &QLineEdit::textEdited, this,
            [this, campo](const QString& text) { logic_.stato().*campo = S(text); });
  };
  testo(txtNomeSito, &StatoDettaglio::nome_sito);
  testo(txtCodice, &StatoDettaglio::codice);
  testo(txtXon, &StatoDettaglio::txt_xon);
  testo(txtXoff, &StatoDettaglio::txt_xoff);
  testo(txtDati, &StatoDettaglio::dati);
  testo(txtDati2, &StatoDettaglio::dati2);
  testo(txtStorico, &StatoDettaglio::storico);
  testo(txtLog, &StatoDettaglio::log);
  // These four boxes get their LostFocus checks from the event filter.
  for (QLineEdit* box : {txtNomeSito, txtCodice, txtXon, txtXoff}) box->installEventFilter(this);

  // clicked is not emitted by setChecked, so only user clicks reach these lambdas.
  connect(chkAbilitato, &QCheckBox::clicked, this, [&s](bool on) { s.abilitato = on; });
  connect(chkXon, &QCheckBox::clicked, this, [&s](bool on) { s.chk_xon = on; });
  connect(chkXoff, &QCheckBox::clicked, this, [&s](bool on) { s.chk_xoff = on; });
  // The page index is cast straight to Scheda, so the order of the pages must match the Scheda
  // values. setCurrentIndex also emits this signal, which is why Mostra blocks it.
  connect(tabSetup, &QTabWidget::currentChanged, this,
          [&s](int index) { s.scheda = static_cast<Scheda>(index); });

  // activated fires only for the user's choice. These choices may enable or fill other controls,
  // so they pass through Esegui and redraw.
  connect(cboTipoConn, &QComboBox::activated, this,
          [this, &l](int i) { Esegui([&] { l.SelezionaTipoConn(i); }); });
  connect(optLocale, &QRadioButton::clicked, this,
          [this, &l] { Esegui([&] { l.SelezionaLocale(); }); });
  connect(optRemoto, &QRadioButton::clicked, this,
          [this, &l] { Esegui([&] { l.SelezionaRemoto(); }); });
  connect(cboHandS, &QComboBox::activated, this,
          [this, &l](int i) { Esegui([&] { l.SelezionaHandshake(i); }); });
  connect(cboRicorrenza, &QComboBox::activated, this,
          [this, &l](int i) { Esegui([&] { l.SelezionaRicorrenza(i); }); });
  // The line settings only record the index; nothing else depends on them, so no redraw follows.
  connect(cboVelocita, &QComboBox::activated, this, [&s](int i) { s.velocita.indice = i; });
  connect(cboBitDati, &QComboBox::activated, this, [&s](int i) { s.bit_dati.indice = i; });
  connect(cboParita, &QComboBox::activated, this, [&s](int i) { s.parita.indice = i; });
  connect(cboBitStop, &QComboBox::activated, this, [&s](int i) { s.bit_stop.indice = i; });
  // These two go to the logic without Esegui, so no redraw follows the keystroke and the text goes
  // through TestoDi with its "_" placeholders.
  connect(mskValore, &QLineEdit::textEdited, this,
          [this, &l] { l.mskValore_Change(TestoDi(mskValore)); });
  connect(mskOrario, &QLineEdit::textEdited, this,
          [this, &l] { l.mskOrario_Change(TestoDi(mskOrario)); });
  // setCheckState also emits itemChanged, hence the blocker in Mostra, and rows past the week's
  // days are ignored.
  connect(lstGiorni, &QListWidget::itemChanged, this, [this, &s](QListWidgetItem* item) {
    const int row = lstGiorni->row(item);
    if (row >= 0 && row < recini::kDaysInWeek) {
      s.giorni[static_cast<std::size_t>(row)] = item->checkState() == Qt::Checked;
    }
  });

  connect(OK, &QPushButton::clicked, this, [this, &l] { Esegui([&] { l.OK_Click(); }); });
  connect(Annulla, &QPushButton::clicked, this, [this, &l] { Esegui([&] { l.Annulla_Click(); }); });
  connect(btnModem, &QPushButton::clicked, this,
          [this, &l] { Esegui([&] { l.btnModem_Click(); }); });
  connect(cmdTAvanzate, &QPushButton::clicked, this,
          [this, &l] { Esegui([&] { l.cmdTAvanzate_Click(); }); });
  connect(cmdFileAvanzate, &QPushButton::clicked, this,
          [this, &l] { Esegui([&] { l.cmdFileAvanzate_Click(); }); });
  connect(cmdHB, &QPushButton::clicked, this, [this, &l] { Esegui([&] { l.cmdHB_Click(); }); });
  // The logic numbers the browse buttons from 1: i = 0 calls cmdSfoglia_Click(1).
  QPushButton* sfoglia[] = {cmdSfoglia1, cmdSfoglia2, cmdSfoglia3};
  for (int i = 0; i < 3; ++i) {
    connect(sfoglia[i], &QPushButton::clicked, this,
            [this, &l, i] { Esegui([&] { l.cmdSfoglia_Click(i + 1); }); });
  }

  // Ctrl+Tab and Ctrl+Shift+Tab change the tab wherever the focus is.
  auto* avanti = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  // Ctrl+Shift+Tab is bound both as Backtab and as Tab, so either form of the key event reaches
  // CambiaScheda(false).
  auto* indietro = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
  auto* indietro2 = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
  for (QShortcut* sc : {avanti, indietro, indietro2}) sc->setContext(Qt::WindowShortcut);
  connect(avanti, &QShortcut::activated, this,
          [this, &l] { Esegui([&] { l.CambiaScheda(true); }); });
  for (QShortcut* sc : {indietro, indietro2}) {
    connect(sc, &QShortcut::activated, this,
            [this, &l] { Esegui([&] { l.CambiaScheda(false); }); });
  }
}

void FrmDettaglio::Aggiorna() {
  // The flag is raised for the whole of Mostra, so any Esegui run by a signal during the redraw
  // skips its own Aggiorna.
  aggiornando_ = true;
  Mostra();
  aggiornando_ = false;
}

void FrmDettaglio::Mostra() {
  const StatoDettaglio& s = logic_.stato();
  {
    // The tab is set first, under a blocker, so that the following controls are drawn on the page
    // they belong to and the change does not echo back through currentChanged.
    const QSignalBlocker block(tabSetup);
    if (tabSetup->currentIndex() != static_cast<int>(s.scheda)) {
      tabSetup->setCurrentIndex(static_cast<int>(s.scheda));
    }
  }
  MostraTesto(txtNomeSito, s.nome_sito);
  MostraTesto(txtCodice, s.codice);
  txtNomeSito->setEnabled(s.nome_codice_abilitati);
  txtCodice->setEnabled(s.nome_codice_abilitati);
  MostraCasella(chkAbilitato, s.abilitato);

  MostraLista(cboTipoConn, s.tipo_conn);
  // Only the radio for the current side is checked; the other, in the same group box, is unchecked
  // by Qt's auto-exclusivity.
  MostraCasella(s.remoto ? optRemoto : optLocale, true);
  for (QWidget* w : {static_cast<QWidget*>(fraColleg), static_cast<QWidget*>(optLocale),
                     static_cast<QWidget*>(optRemoto)}) {
    w->setEnabled(s.colleg_abilitato);
  }
  btnModem->setEnabled(s.modem_abilitato);
  for (QWidget* w : {static_cast<QWidget*>(fraHandS), static_cast<QWidget*>(txtTipoHands),
                     static_cast<QWidget*>(cboHandS)}) {
    w->setEnabled(s.handshake_abilitato);
  }
  for (QWidget* w : {static_cast<QWidget*>(lblXon), static_cast<QWidget*>(lblXoff),
                     static_cast<QWidget*>(chkXon), static_cast<QWidget*>(chkXoff),
                     static_cast<QWidget*>(txtXon), static_cast<QWidget*>(txtXoff)}) {
    w->setEnabled(s.xon_abilitato);
  }
  MostraLista(cboHandS, s.handshake);
  MostraCasella(chkXon, s.chk_xon);
  MostraTesto(txtXon, s.txt_xon);
  MostraCasella(chkXoff, s.chk_xoff);
  MostraTesto(txtXoff, s.txt_xoff);
  cmdHB->setEnabled(s.hb_abilitato);
  MostraLista(cboVelocita, s.velocita);
  MostraLista(cboBitDati, s.bit_dati);
  MostraLista(cboParita, s.parita);
  MostraLista(cboBitStop, s.bit_stop);

  MostraLista(cboRicorrenza, s.ricorrenza);
  MostraTesto(lblHelpParametri, s.help_parametri);
  lblNessuno->setVisible(s.nessuno_visibile);
  lblOgni->setVisible(s.ogni_visibile);
  mskValore->setVisible(s.valore_visibile);
  txtTempo->setVisible(s.tempo_visibile);
  mskOrario->setVisible(s.orario_visibile);
  lstGiorni->setVisible(s.giorni_visibile);
  {
    const QSignalBlocker block(mskValore);
    // With `valore_orario` the value box takes the same time mask as the start time; otherwise it
    // is free text. The mask is set before the text below, so MostraTesto compares and writes
    // under the new mask.
    const QString mask = s.valore_orario ? QString("99:99;_") : QString();
    if (mskValore->inputMask() != mask) mskValore->setInputMask(mask);
  }
  MostraTesto(mskValore, s.valore);
  MostraTesto(txtTempo, s.tempo);
  MostraTesto(mskOrario, s.orario);
  {
    const QSignalBlocker block(lstGiorni);
    // The items are rebuilt only when their count differs, and each new item is made
    // user-checkable so the itemChanged handler can follow clicks.
    if (lstGiorni->count() != static_cast<int>(s.giorni_voci.size())) {
      lstGiorni->clear();
      for (const std::string& g : s.giorni_voci) {
        auto* item = new QListWidgetItem(Q(g), lstGiorni);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      }
    }
    // The loop is bounded by both the list and the week, so a short list sets only its own rows.
    for (int i = 0; i < lstGiorni->count() && i < recini::kDaysInWeek; ++i) {
      const Qt::CheckState want =
          s.giorni[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked;
      if (lstGiorni->item(i)->checkState() != want) lstGiorni->item(i)->setCheckState(want);
    }
  }

  MostraTesto(txtDati, s.dati);
  MostraTesto(txtDati2, s.dati2);
  MostraTesto(txtStorico, s.storico);
  MostraTesto(txtLog, s.log);
}

void FrmDettaglio::Fuoco(CampoDettaglio campo) {
  QWidget* w = nullptr;
  switch (campo) {
    case CampoDettaglio::kNomeSito:
      w = txtNomeSito;
      break;
    case CampoDettaglio::kCodice:
      w = txtCodice;
      break;
    case CampoDettaglio::kVelocita:
      w = cboVelocita;
      break;
    case CampoDettaglio::kOrario:
      w = mskOrario;
      break;
    case CampoDettaglio::kValore:
      w = mskValore;
      break;
    case CampoDettaglio::kGiorni:
      w = lstGiorni;
      break;
    case CampoDettaglio::kDati:
      w = txtDati;
      break;
    case CampoDettaglio::kDati2:
      w = txtDati2;
      break;
    case CampoDettaglio::kStorico:
      w = txtStorico;
      break;
    case CampoDettaglio::kLog:
      w = txtLog;
      break;
  }
  // The tab that holds the control comes first.
  Aggiorna();
  // A value with no case above leaves `w` null, and then only the redraw happens.
  if (w) w->setFocus();
}

void FrmDettaglio::MostraModem() { servizi_.modale(modem_); }

void FrmDettaglio::MostraTrasfAvanzate() { servizi_.modale(trasf_); }

void FrmDettaglio::MostraFileAvanzate() { servizi_.modale(file_); }

// The connection window, its controller and the HB window live on the stack for this one show. The
// connection parameters come from the modem logic each time they are asked for, not copied here.
void FrmDettaglio::MostraHB(const AperturaHB& apertura) {
  const Services& sv = logic_.servizi();
  FrmConnessione connessione_form(sv.messages, servizi_.cedi);
  Connessione connessione(
      connessione_form, servizi_.port, servizi_.ticks, servizi_.cedi,
      [this] { return logic_.modem().Parametri(); }, sv.testi);
  // Each form is attached to its controller before Form_Load, so the load can reach the logic. The
  // modem, the model and the date-time button are then set from `apertura` before the show.
  connessione_form.Attach(&connessione);
  connessione_form.Form_Load();

  FrmHB hb_form(sv.messages, servizi_.cedi);
  HbController hb(hb_form, connessione,
                  HbServizi{servizi_.port, servizi_.ticks, sv.now, servizi_.pausa}, sv.testi);
  hb_form.Attach(&hb, &connessione_form);
  connessione.SetErrModem(false);
  hb_form.Form_Load(apertura.linea);
  hb.SetModem(apertura.modem);
  hb.SetModelloHB(apertura.modello);
  hb_form.EnableButton(HbButton::kImpostaDataOra, apertura.data_ora);

  // `hb_` points at the form only during the modal show; the form is a local and is destroyed on
  // return.
  hb_ = &hb_form;
  servizi_.modale(hb_form);
  hb_ = nullptr;
  // Closing the dialog closes the port; so does an end of the modal show
  // that bypassed it.
  if (servizi_.port.IsOpen()) servizi_.port.Close();
}

void FrmDettaglio::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each show redraws from the state, which Siti has set just before asking the view to show the
  // dialog.
  Aggiorna();
}

void FrmDettaglio::closeEvent(QCloseEvent* event) {
  // The close box is Annulla.
  Esegui([this] { logic_.Annulla_Click(); });
  event->accept();
}

// Escape and other rejects go to the logic's Annulla instead of QDialog::reject, so only the logic
// hides the dialog, through Nascondi.
void FrmDettaglio::reject() {
  Esegui([this] { logic_.Annulla_Click(); });
}

bool FrmDettaglio::eventFilter(QObject* watched, QEvent* event) {
  // Leaving one of the four validated boxes runs its check and redraws, and the check may move the
  // focus back through Fuoco.
  if (event->type() == QEvent::FocusOut) {
    if (watched == txtNomeSito) Esegui([this] { logic_.txtNomeSito_LostFocus(); });
    if (watched == txtCodice) Esegui([this] { logic_.txtCodice_LostFocus(); });
    if (watched == txtXon) Esegui([this] { logic_.txtXon_LostFocus(); });
    if (watched == txtXoff) Esegui([this] { logic_.txtXoff_LostFocus(); });
  } else if (event->type() == QEvent::FocusIn) {
    // Entering a time box selects its text: five characters of the start
    // time, or of an hourly interval; all of any other interval.
    if (watched == mskOrario || watched == mskValore) {
      auto* box = static_cast<QLineEdit*>(watched);
      // The selection is deferred to the next event-loop turn; done at once, the click that gave
      // the focus would place the cursor and clear it.
      QTimer::singleShot(0, box, [box] { box->selectAll(); });
    }
  }
  // The event goes on to the base filter, so focus changes still happen normally.
  return QDialog::eventFilter(watched, event);
}

}  // namespace narvos::recorder

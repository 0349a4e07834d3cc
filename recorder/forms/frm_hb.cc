/*
 * Builds two Qt dialog windows over logic objects: a connection-status window and a call-buffer
 * window with status labels, date and time boxes and three buttons. Each window passes its button
 * clicks, close box and Esc to the logic given to Attach, and the logic drives the window back
 * through the view methods (texts, enabled buttons, pointer, messages). Until Attach runs, every
 * forwarding is skipped. FrmHB shows and hides its attached connection window when its logic asks,
 * and both windows call the injected `cedi` so window events keep running while the logic works
 * synchronously.
 */
#include "recorder/forms/frm_hb.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "shared/form_helpers.h"

namespace narvos::recorder {

// kDefault clears the window's own cursor, so the inherited one shows again; the other two set a
// fixed shape.
void MostraPuntatore(QWidget& window, Pointer pointer) {
  switch (pointer) {
    case Pointer::kDefault:
      window.unsetCursor();
      break;
    case Pointer::kArrow:
      window.setCursor(Qt::ArrowCursor);
      break;
    case Pointer::kHourglass:
      window.setCursor(Qt::WaitCursor);
      break;
  }
}

// ------------------------------------------------------------ frmConnessione

FrmConnessione::FrmConnessione(MessageBoxes& messages, std::function<void()> cedi, QWidget* parent)
    : QDialog(parent), messages_(messages), cedi_(std::move(cedi)) {
  setObjectName("frmConnessione");
  setProperty("tag", "601;");
  imgModem = Crea<QLabel>(this, "imgModem");
  imgModem->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
  lblTitoloStato = Crea<QLabel>(this, "lblTitoloStato", "602;");
  lblStato = Crea<QLabel>(this, "lblStato");
  cmdAnnulla = Crea<QPushButton>(this, "cmdAnnulla", "2;");
  // Annulla starts disabled; only the logic enables it, through EnableAnnulla.
  cmdAnnulla->setEnabled(false);
  lblStato->setMinimumWidth(220);

  auto* stato = new QHBoxLayout;
  stato->addWidget(lblTitoloStato);
  stato->addWidget(lblStato, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdAnnulla);
  auto* text = new QVBoxLayout;
  text->addLayout(stato);
  text->addStretch(1);
  text->addLayout(buttons);
  auto* main = new QHBoxLayout(this);
  main->addWidget(imgModem, 0, Qt::AlignTop);
  main->addLayout(text, 1);
  connect(cmdAnnulla, &QPushButton::clicked, this, [this] {
    if (logic_) logic_->cmdAnnulla_Click();
  });
  resize(360, 130);
}

void FrmConnessione::Form_Load() {
  CentraForm(*this);
  ImpostaTesti(*this);
  if (logic_) logic_->Form_Load();
}

// The window is shown but no event loop of its own runs: the logic's Form_Activate does the whole
// dialogue synchronously inside this call.
void FrmConnessione::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  // One pass of pending events before the dialogue starts lets the window paint before the logic
  // blocks.
  if (cedi_) cedi_();
  if (logic_) logic_->Form_Activate();
  // Hidden on return whether or not the dialogue already hid it.
  hide();
}

void FrmConnessione::SetStato(const std::string& text) {
  lblStato->setText(Q(text));
  // Yielding after each status text lets the label repaint while the logic is still blocking.
  if (cedi_) cedi_();
}

void FrmConnessione::ShowMessage(const std::string& text, const std::string& caption) {
  messages_.Show({text, MessageIcon::kExclamation, caption, MessageButtons::kOk});
}

void FrmConnessione::closeEvent(QCloseEvent* event) {
  // The close box acts as Annulla; the dialogue hides the window when it ends.
  if (logic_) logic_->Form_QueryUnload();
  // Always ignored, so the close box never closes the window itself.
  event->ignore();
}

void FrmConnessione::reject() {
  // Esc does nothing while Annulla is disabled, instead of closing the dialog.
  if (cmdAnnulla->isEnabled()) cmdAnnulla->click();
}

// ------------------------------------------------------------ frmHB

namespace {

// One row per status line: the HbLabel it fills, the label's object name, the caption tag, and a
// fixed caption used when there is no tag.
struct Etichetta {
  HbLabel label;
  const char* name;
  const char* tag;
  const char* caption;
};

// The captions of the status labels, in the order of HbLabel.
constexpr Etichetta kEtichette[] = {
    {HbLabel::kMemoria, "lblMemoria", "902;", ""},
    {HbLabel::kRiempimento, "lblRiempimento", "903;", ""},
    {HbLabel::kCondizione, "lblCondizione", "904;", ""},
    {HbLabel::kRipetizioni, "lblRipetizioni", "905;", ""},
    {HbLabel::kUltimoscarico, "lblUltimoscarico", "906;", ""},
    {HbLabel::kUltimiDati, "lblUltimiDati", "907;", ""},
    {HbLabel::kGuasto, "lblGuasto", "908;", ""},
    {HbLabel::kModello, "lblModello", "909;", ""},
    {HbLabel::kFirmware, "lblFirmware", "910;", ""},
    {HbLabel::kData, "lblData", "911;", ""},
    {HbLabel::kOra, "lblOra", "912;", ""},
    {HbLabel::kSelezione, "lblSelezione", "913;", ""},
    {HbLabel::kStampante, "lblStampante", "914;", ""},
    {HbLabel::kModem, "lblModem", nullptr, "Modem:"},
};

}  // namespace

FrmHB::FrmHB(MessageBoxes& messages, std::function<void()> cedi, QWidget* parent)
    : QDialog(parent), messages_(messages), cedi_(std::move(cedi)) {
  setObjectName("frmHB");
  setProperty("tag", "920;");
  Frame1 = Crea<QGroupBox>(this, "Frame1", "901;");
  auto* grid = new QGridLayout(Frame1);
  // Row i of the table fills row i of the grid and slot i of both arrays, so SetLabel's cast of
  // HbLabel is only right while the table stays in HbLabel's order.
  for (std::size_t i = 0; i < kNumHbLabels; ++i) {
    const Etichetta& e = kEtichette[i];
    // The caption label is named after its status label, e.g. "lblMemoria" gives
    // "lblMemoriaCaption".
    const std::string caption_name = std::string(e.name) + "Caption";
    didascalie[i] = Crea<QLabel>(Frame1, caption_name.c_str(), e.tag, e.caption);
    stato[i] = Crea<QLabel>(Frame1, e.name);
    stato[i]->setMinimumWidth(150);
    grid->addWidget(didascalie[i], static_cast<int>(i), 0);
    grid->addWidget(stato[i], static_cast<int>(i), 1);
  }
  lblDataBox = Crea<QLabel>(this, "lblDataBox", "916;");
  mskData = Crea<QLineEdit>(this, "mskData");
  // Eight characters with '_' for blanks, which is why the focus handler selects 0 to 8.
  mskData->setInputMask("99/99/99;_");
  lblOraBox = Crea<QLabel>(this, "lblOraBox", "917;");
  mskOra = Crea<QLineEdit>(this, "mskOra");
  mskOra->setInputMask("99:99;_");
  lblDataBox->setBuddy(mskData);
  lblOraBox->setBuddy(mskOra);
  // Only the date box is watched; the time box gets no select-on-entry.
  mskData->installEventFilter(this);
  cmdStato = Crea<QPushButton>(this, "cmdStato", "918;");
  cmdImpostaDataOra = Crea<QPushButton>(this, "cmdImpostaDataOra", "919;");
  cmdChiudi = Crea<QPushButton>(this, "cmdChiudi", "44;");
  // With autoDefault off no button becomes the default on focus, so Enter in a box does not press
  // one.
  for (QPushButton* b : {cmdStato, cmdImpostaDataOra, cmdChiudi}) b->setAutoDefault(false);

  auto* boxes = new QHBoxLayout;
  boxes->addWidget(lblDataBox);
  boxes->addWidget(mskData);
  boxes->addSpacing(12);
  boxes->addWidget(lblOraBox);
  boxes->addWidget(mskOra);
  boxes->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdStato);
  buttons->addWidget(cmdImpostaDataOra);
  buttons->addStretch(1);
  buttons->addWidget(cmdChiudi);
  auto* main = new QVBoxLayout(this);
  main->addWidget(Frame1);
  main->addLayout(boxes);
  main->addLayout(buttons);

  connect(cmdStato, &QPushButton::clicked, this, [this] {
    if (logic_) logic_->cmdStato_Click();
  });
  connect(cmdImpostaDataOra, &QPushButton::clicked, this, [this] {
    if (logic_) logic_->cmdImpostaDataOra_Click();
  });
  connect(cmdChiudi, &QPushButton::clicked, this, [this] {
    if (logic_) logic_->cmdChiudi_Click();
  });
  resize(420, 480);
}

void FrmHB::Form_Load(const SceltaLinea& linea) {
  CentraForm(*this);
  ImpostaTesti(*this);
  if (logic_) logic_->Form_Load(linea);
}

void FrmHB::SetLabel(HbLabel label, const std::string& text) {
  // Indexes by the enum's value, relying on the table's order.
  stato[static_cast<std::size_t>(label)]->setText(Q(text));
}

void FrmHB::EnableButton(HbButton button, bool enabled) {
  switch (button) {
    case HbButton::kStato:
      cmdStato->setEnabled(enabled);
      break;
    case HbButton::kImpostaDataOra:
      cmdImpostaDataOra->setEnabled(enabled);
      break;
    case HbButton::kChiudi:
      cmdChiudi->setEnabled(enabled);
      break;
  }
}

void FrmHB::ShowMessage(const std::string& text, const std::string& caption) {
  messages_.Show({text, MessageIcon::kExclamation, caption, MessageButtons::kOk});
}

void FrmHB::ShowConnessione() {
  // Blocks inside ShowModal until the connection dialogue ends; without an attached window nothing
  // happens.
  if (connessione_) connessione_->ShowModal();
}

void FrmHB::UnloadConnessione() {
  if (connessione_) connessione_->hide();
}

void FrmHB::ProcessEvents() {
  if (cedi_) cedi_();
}

void FrmHB::closeEvent(QCloseEvent* event) {
  // Refused while a query, a clock setting or the closing runs; otherwise
  // the closing steps have run and the window goes.
  if (logic_ && logic_->Form_QueryUnload()) {
    event->ignore();
    return;
  }
  // Hidden before accepting so the window goes even if accepting alone would leave it shown.
  hide();
  event->accept();
}

void FrmHB::reject() {
  // Esc is Chiudi, when Chiudi can be pressed.
  if (cmdChiudi->isEnabled()) cmdChiudi->click();
}

bool FrmHB::eventFilter(QObject* watched, QEvent* event) {
  // Entering the date box selects its eight characters.
  if (watched == mskData && event->type() == QEvent::FocusIn) {
    // Deferred with a zero-delay timer so it runs after the line edit's own focus-in handling,
    // which would otherwise replace the selection.
    QTimer::singleShot(0, mskData, [this] { mskData->setSelection(0, 8); });
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace narvos::recorder

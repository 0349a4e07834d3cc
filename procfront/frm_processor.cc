/*
 * Builds the processing window and carries out the ProcessorView calls that the RunController
 * makes on it. The constructor creates every control, gives each caption a tag for the string
 * table, and lays the controls out as a figures grid, a settings grid, a button row, the progress
 * bar and the status bar. Attach must follow construction: it routes button clicks and timer ticks
 * to the controller, which then drives the window back through SetLabel, EnableButton, SetStatus
 * and the rest. Messages go to the injected sink when there is one, otherwise to a modal box. The
 * override cursor is pushed at most one level deep, tracked by pointer_set_.
 */
#include "procfront/frm_processor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <iostream>

#include "platform/memory.h"
#include "shared/form_helpers.h"

namespace narvos::procfront {

namespace {

// std::string is taken as UTF-8, so accented captions and engine texts keep their characters.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A null tag leaves the property unset, so the caption pass that reads tags does not touch the
// label; the live figure labels rely on this.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* tag, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(name);
  if (tag) l->setProperty("tag", QString::fromUtf8(tag));
  return l;
}

// A settings value: on one line, shortened in the middle when it is longer
// than the column, with the whole value as its tooltip.
QLabel* MakeValue(QWidget* parent, const char* name) {
  auto* l = new EtichettaElisa(parent);
  l->setObjectName(name);
  return l;
}

// Every button is tagged, so its caption, accelerator included, can be replaced from the string
// table.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* tag, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setProperty("tag", QString::fromUtf8(tag));
  return b;
}

}  // namespace

// Controls are owned by this widget through Qt parenting; only memoria_ is owned separately.
FrmProcessor::FrmProcessor(MessageSink messages, QWidget* parent)
    : QWidget(parent), messages_(std::move(messages)) {
  setObjectName("frmProcessor");
  setWindowTitle("Narvo's Processor  (Build xxx)");

  Label1 = MakeLabel(this, "Label1", "501;", "Chiamate processate:");
  Label4 = MakeLabel(this, "Label4", "502;", "Chiamate da processare:");
  Label2 = MakeLabel(this, "Label2", "503;", "Chiamate al secondo (media):");
  Label3 = MakeLabel(this, "Label3", "504;", "Tempo stimato di completamento:");
  Label5 = MakeLabel(this, "Label5", "505;", "Dal:");
  Label6 = MakeLabel(this, "Label6", "506;", "Al:");
  Label7 = MakeLabel(this, "Label7", "507;", "Filtro:");
  Label12 = MakeLabel(this, "Label12", "508;", "Ordine:");
  Label10 = MakeLabel(this, "Label10", "509;", "Loop:");
  Label8 = MakeLabel(this, "Label8", "510;", "Tabella:");
  Label11 = MakeLabel(this, "Label11", "511;", "Operazioni:");
  lblDatabase = MakeLabel(this, "lblDatabase", "512;", "DSN:");

  // The four figure labels start at "0", which is the idle state the controller expects before any
  // run.
  lblCall = MakeLabel(this, "lblCall", nullptr, "0");
  lblCalls = MakeLabel(this, "lblCalls", nullptr, "0");
  lblCallsSec = MakeLabel(this, "lblCallsSec", nullptr, "0");
  lblTime = MakeLabel(this, "lblTime", nullptr, "0");
  lblFrom = MakeValue(this, "lblFrom");
  lblUntil = MakeValue(this, "lblUntil");
  lblMask = MakeValue(this, "lblMask");
  lblOrdine = MakeValue(this, "lblOrdine");
  lblLoop = MakeValue(this, "lblLoop");
  lblTabella = MakeValue(this, "lblTabella");
  lblOperations = MakeValue(this, "lblOperations");
  lblDsn = MakeValue(this, "lblDsn");
  // A fixed minimum width and right alignment keep the numbers from shifting as their digit count
  // changes during a run.
  for (QLabel* l : {lblCall, lblCalls, lblCallsSec, lblTime}) {
    l->setMinimumWidth(110);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }

  cmdAvvia = MakeButton(this, "cmdAvvia", "513;", "&Avvia");
  cmdPausa = MakeButton(this, "cmdPausa", "514;", "&Pausa");
  cmdInterrompi = MakeButton(this, "cmdInterrompi", "515;", "&Termina");
  cmdEsci = MakeButton(this, "cmdEsci", "516;", "&Chiudi");

  pbarProgress = new QProgressBar(this);
  pbarProgress->setObjectName("pbarProgress");
  pbarProgress->setTextVisible(false);
  // Hidden between runs, it keeps its room: nothing moves when it appears.
  QSizePolicy keep = pbarProgress->sizePolicy();
  // Without this flag, showing the bar after a run starts would grow the window and push the
  // buttons down.
  keep.setRetainSizeWhenHidden(true);
  pbarProgress->setSizePolicy(keep);
  stbChiamate = new QStatusBar(this);
  stbChiamate->setObjectName("stbChiamate");
  stbChiamate->setSizeGripEnabled(false);
  tmrTimer = new QTimer(this);
  tmrTimer->setObjectName("tmrTimer");
  // The interval is 10000 ms, so in loop mode a new pass is attempted at most every ten seconds;
  // EnableLoopTimer starts and stops it.
  tmrTimer->setInterval(10000);
  // Takes the focus during a run, so that no button keeps it; it lies
  // outside the visible area.
  txtInvisibile = new QLineEdit(this);
  txtInvisibile->setObjectName("txtInvisibile");
  // The edit stays a child and can take focus, but its negative position keeps it out of view.
  txtInvisibile->setGeometry(-2000, -2000, 10, 10);

  auto* stats = new QGridLayout;
  int row = 0;
  // The rows follow the list order, caption in column 0 and value in column 1.
  for (auto [caption, value] : {std::pair{Label1, lblCall}, std::pair{Label4, lblCalls},
                                std::pair{Label2, lblCallsSec}, std::pair{Label3, lblTime}}) {
    stats->addWidget(caption, row, 0);
    stats->addWidget(value, row, 1);
    ++row;
  }
  // The empty stretch row after the last pair keeps the figures at the top when the window is
  // taller than they need.
  stats->setRowStretch(row, 1);

  auto* setup = new QGridLayout;
  row = 0;
  for (auto [caption, value] :
       {std::pair{Label5, lblFrom}, std::pair{Label6, lblUntil}, std::pair{Label7, lblMask},
        std::pair{Label12, lblOrdine}, std::pair{Label10, lblLoop}, std::pair{Label8, lblTabella},
        std::pair{Label11, lblOperations}, std::pair{lblDatabase, lblDsn}}) {
    setup->addWidget(caption, row, 0, Qt::AlignTop);
    setup->addWidget(value, row, 1);
    ++row;
  }
  // The value column takes the spare width, so the elided values only shorten when the window is
  // narrower than their text.
  setup->setColumnStretch(1, 1);
  setup->setRowStretch(row, 1);

  auto* top = new QHBoxLayout;
  top->addLayout(stats);
  top->addSpacing(24);
  // The stretch factor 1 gives extra horizontal room to the settings rather than to the figures.
  top->addLayout(setup, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdAvvia);
  buttons->addWidget(cmdPausa);
  buttons->addWidget(cmdInterrompi);
  // The stretch separates Chiudi from the three run buttons and keeps it at the right edge.
  buttons->addStretch(1);
  buttons->addWidget(cmdEsci);

  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(pbarProgress);
  main->addLayout(buttons);
  main->addWidget(stbChiamate);
  // This is the starting size only; the layouts still set the minimum.
  resize(680, 300);
}

FrmProcessor::~FrmProcessor() {
  // This pops the one cursor level this window may have pushed, so the application is not left
  // with a busy pointer after the window is gone.
  if (pointer_set_) QApplication::restoreOverrideCursor();
}

// The lambdas dereference controller_ on each signal, so the controller must outlive the window's
// signals. Using this as context drops the connections when the window is destroyed. Calling
// Attach again adds a second connection per signal.
void FrmProcessor::Attach(RunController* controller) {
  controller_ = controller;
  connect(cmdAvvia, &QPushButton::clicked, this, [this] { controller_->cmdAvvia_Click(); });
  connect(cmdPausa, &QPushButton::clicked, this, [this] { controller_->cmdPausa_Click(); });
  connect(cmdInterrompi, &QPushButton::clicked, this,
          [this] { controller_->cmdInterrompi_Click(); });
  connect(cmdEsci, &QPushButton::clicked, this, [this] { controller_->cmdEsci_Click(); });
  connect(tmrTimer, &QTimer::timeout, this, [this] { controller_->tmrTimer_Timer(); });
}

void FrmProcessor::ShowSettings(const Impostazioni& s, const std::string& table_shown,
                                bool sql_server) {
  // The DSN label shows whatever DatabaseMostrato returns: a path for Access and a DSN name for
  // SQL Server, as the tests expect.
  lblDsn->setText(Q(s.DatabaseMostrato()));
  lblFrom->setText(Q(s.filtro.from));
  lblUntil->setText(Q(s.filtro.until));
  lblMask->setText(Q(s.filtro.where));
  lblOrdine->setText(Q(s.filtro.order));
  lblTabella->setText(Q(table_shown));
  lblLoop->setText(Q(s.loop_text));
  lblOperations->setText(Q(s.msOperazioni));
  // For SQL Server the caption keeps the "DSN:" text set in the constructor, or the one set later
  // from the string table.
  if (!sql_server) lblDatabase->setText("Database:");
}

void FrmProcessor::Centre() {
  // The window's own screen is preferred over the primary one; with neither available the window
  // stays where it is.
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // This is the full screen geometry, not the available area. For example, a 1920-pixel-wide
  // screen and a 680-pixel frame give x = (1920 − 680) / 2 = 620.
  QRect area = screen->geometry();
  move(area.x() + (area.width() - frameGeometry().width()) / 2,
       area.y() + (area.height() - frameGeometry().height()) / 2);
}

void FrmProcessor::MostraMemoria() {
  // The monitor is created once and reused, so repeated calls only show it again.
  if (!memoria_) {
    memoria_ = std::make_unique<FrmMemoria>([] {
      StatoMemoria s;
      // When the status cannot be read, the snapshot keeps its default values instead of failing.
      if (auto m = memory::ReadMemoryStatus()) {
        s.physical_total = m->total_physical;
        s.physical_available = m->available_physical;
        s.page_total = m->total_page_file;
        s.page_available = m->available_page_file;
        s.virtual_total = m->total_virtual;
        s.virtual_available = m->available_virtual;
      }
      return s;
    });
  }
  memoria_->show();
}

QLabel* FrmProcessor::LabelOf(Label label) const {
  switch (label) {
    case Label::kCall: return lblCall;
    case Label::kCalls: return lblCalls;
    case Label::kCallsSec: return lblCallsSec;
    case Label::kTime: return lblTime;
  }
  // Values outside the listed enumerators fall back to the calls-processed label.
  return lblCall;
}

QPushButton* FrmProcessor::ButtonOf(Button button) const {
  switch (button) {
    case Button::kAvvia: return cmdAvvia;
    case Button::kPausa: return cmdPausa;
    case Button::kInterrompi: return cmdInterrompi;
    case Button::kEsci: return cmdEsci;
  }
  // Values outside the listed enumerators fall back to Avvia.
  return cmdAvvia;
}

void FrmProcessor::SetLabel(Label label, const std::string& text) {
  QLabel* l = LabelOf(label);
  l->setText(Q(text));
  // repaint paints at once rather than queuing, so the figure appears while the engine keeps the
  // event loop busy; hidden labels are left alone.
  if (l->isVisible()) l->repaint();
}

void FrmProcessor::EnableButton(Button button, bool enabled) {
  ButtonOf(button)->setEnabled(enabled);
}

std::string FrmProcessor::PauseCaption() const { return cmdPausa->text().toStdString(); }

void FrmProcessor::SetPauseCaption(const std::string& text) { cmdPausa->setText(Q(text)); }

void FrmProcessor::ShowProgress(bool visible) { pbarProgress->setVisible(visible); }

void FrmProcessor::SetProgressMaximum(int32_t maximum) { pbarProgress->setRange(0, maximum); }

void FrmProcessor::SetProgressValue(int32_t value) { pbarProgress->setValue(value); }

void FrmProcessor::SetStatus(const std::string& text) {
  QString q = Q(text);
  // An unchanged text skips showMessage, the width check and the repaint, so repeated status calls
  // during a run cost nothing.
  if (stbChiamate->currentMessage() == q) return;
  stbChiamate->showMessage(q);
  // A text the window's width cuts (a refusal's cause names the database
  // and its holder) is shown whole in the tooltip.
  // (The status bar keeps a few pixels of margin around its message.)
  constexpr int kMargine = 8;
  const bool tagliato = stbChiamate->fontMetrics().horizontalAdvance(q) >
                        stbChiamate->contentsRect().width() - kMargine;
  // The tooltip is cleared for any text that fits, so it never carries an earlier long message.
  // The check uses the bar's current width, so a text set while the window is narrow keeps its
  // tooltip after a resize.
  stbChiamate->setToolTip(tagliato ? q : QString());
  if (stbChiamate->isVisible()) stbChiamate->repaint();
}

void FrmProcessor::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }

void FrmProcessor::SetPointer(Pointer pointer) {
  // kDefault only pops a level that this window pushed, so calling it twice, or without a busy
  // pointer, leaves other override cursors alone.
  if (pointer == Pointer::kDefault) {
    if (pointer_set_) QApplication::restoreOverrideCursor();
    pointer_set_ = false;
    return;
  }
  QCursor cursor(pointer == Pointer::kHourglass ? Qt::WaitCursor : Qt::BusyCursor);
  // Switching between the two busy shapes changes the top cursor in place instead of stacking a
  // second level.
  if (pointer_set_) {
    QApplication::changeOverrideCursor(cursor);
  } else {
    QApplication::setOverrideCursor(cursor);
    pointer_set_ = true;
  }
}

void FrmProcessor::EnableLoopTimer(bool enabled) {
  if (enabled) {
    tmrTimer->start();
  } else {
    tmrTimer->stop();
  }
}

void FrmProcessor::FocusInvisible() { txtInvisibile->setFocus(); }

void FrmProcessor::ShowMessage(MessageIcon icon, const std::string& text) {
  if (messages_) {
    messages_(icon, text);
    return;
  }
  QString q = Q(text).replace('\r', '\n');
  QMessageBox box(icon == MessageIcon::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromUtf8(kTitolo.data(), static_cast<int>(kTitolo.size())), q,
                  QMessageBox::Ok, isVisible() ? this : nullptr);
  box.exec();
}

// This is called from inside the engine's work, so clicks on Pausa and Termina reach the
// controller during a pass.
void FrmProcessor::ProcessEvents() { QCoreApplication::processEvents(); }

void FrmProcessor::EndProgram(ExitStatus status) {
  // ended_ is recorded before anything else, so it can be read even when no event loop is running;
  // QCoreApplication::exit then does nothing.
  ended_ = status;
  tmrTimer->stop();
  close();
  QCoreApplication::exit(static_cast<int>(status));
}

void FrmProcessor::closeEvent(QCloseEvent* event) {
  // The controller is told first, so a running pass is stopped before the window goes.
  if (controller_) controller_->Form_QueryUnload();
  // Form_Unload: the hourglass while the window goes, then the default.
  SetPointer(Pointer::kHourglass);
  SetPointer(Pointer::kDefault);
  event->accept();
}

}  // namespace narvos::procfront

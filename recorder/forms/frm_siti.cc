/*
 * Builds the main window of sites over a Siti logic object. Moving through the grid sets the
 * current site in the logic's list. Each button, and a double-click, goes through Esegui, which
 * runs the logic's handler and then redraws unless the program has closed. Aggiorna rebuilds the
 * grid from the logic's rows with the grid's signals blocked, touching only cells whose text
 * changed. chiuso_ and chiudendo_ let ChiudiTutto and closeEvent call into each other without
 * closing twice.
 */
#include "recorder/forms/frm_siti.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "recorder_lib_strings.h"

namespace narvos::recorder {
namespace {

constexpr int kPrimaColonna = 1005;  // Sito, Codice, Abilitato, Ricorrenza: 1005 .. 1008
constexpr int kColonne = 4;

// Column 2 as its "Yes/No" format shows it, "Yes" shown as "Si".
QString SiNo(double abilitato) { return abilitato != 0 ? "Si" : "No"; }

}  // namespace

FrmSiti::FrmSiti(Siti& logic, Modale modale, QDialog& dettaglio, std::function<void()> chiudi_tutto,
                 QWidget* parent)
    : QWidget(parent),
      logic_(logic),
      modale_(std::move(modale)),
      dettaglio_(dettaglio),
      chiudi_tutto_(std::move(chiudi_tutto)) {
  setObjectName("frmSiti");
  setProperty("tag", "1001;");
  dgrdGrigliaSiti = Crea<QTableWidget>(this, "dgrdGrigliaSiti");
  dgrdGrigliaSiti->setColumnCount(kColonne);
  QStringList captions;
  // Captions come from consecutive string-table ids, so the column order follows the table's
  // order.
  for (int i = 0; i < kColonne; ++i) {
    captions << Q(strings::RecorderLibStringTable().LoadResString(kPrimaColonna + i));
  }
  dgrdGrigliaSiti->setHorizontalHeaderLabels(captions);
  // The grid is read-only with single whole-row selection, so a click only ever picks a site.
  dgrdGrigliaSiti->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgrdGrigliaSiti->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgrdGrigliaSiti->setSelectionMode(QAbstractItemView::SingleSelection);
  dgrdGrigliaSiti->verticalHeader()->setVisible(false);
  dgrdGrigliaSiti->horizontalHeader()->setStretchLastSection(true);
  cmdAggiungi = Crea<QPushButton>(this, "cmdAggiungi", "1002;");
  cmdProperties = Crea<QPushButton>(this, "cmdProperties", "1004;");
  cmdRimuovi = Crea<QPushButton>(this, "cmdRimuovi", "1003;");
  cmdChiudi = Crea<QPushButton>(this, "cmdChiudi", "44;");
  cmdChiudi->setDefault(true);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdAggiungi, cmdProperties, cmdRimuovi}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(cmdChiudi);
  auto* main = new QHBoxLayout(this);
  main->addWidget(dgrdGrigliaSiti, 1);
  main->addLayout(buttons);

  connect(dgrdGrigliaSiti, &QTableWidget::currentCellChanged, this,
          [this](int row) { logic_.stato().elenco.ImpostaCorrente(row); });
  connect(dgrdGrigliaSiti, &QTableWidget::cellDoubleClicked, this, [this] {
    // A double-click acts as Proprietà only while that button is enabled, so an empty list does
    // nothing.
    if (cmdProperties->isEnabled()) cmdProperties->click();
  });
  connect(cmdAggiungi, &QPushButton::clicked, this,
          [this] { Esegui([this] { logic_.cmdAggiungi_Click(); }); });
  connect(cmdProperties, &QPushButton::clicked, this,
          [this] { Esegui([this] { logic_.cmdProperties_Click(); }); });
  connect(cmdRimuovi, &QPushButton::clicked, this,
          [this] { Esegui([this] { logic_.cmdRimuovi_Click(); }); });
  connect(cmdChiudi, &QPushButton::clicked, this,
          [this] { Esegui([this] { logic_.cmdChiudi_Click(); }); });
  logic_.Collega(this);
  Completa(*this, 560, 320);
}

// The handler may close the program, which sets chiuso_ through ChiudiTutto. In that case no
// redraw follows.
void FrmSiti::Esegui(const std::function<void()>& handler) {
  handler();
  if (!chiuso_) Aggiorna();
}

void FrmSiti::Aggiorna() {
  const StatoSiti& s = logic_.stato();
  // An empty caption leaves the current title as it is.
  if (!s.caption.empty()) setWindowTitle(Q(s.caption));
  // Without the blocker, the row count and setCurrentCell changes below would fire
  // currentCellChanged and write back into the logic's list mid-redraw.
  const QSignalBlocker block(dgrdGrigliaSiti);
  const auto& righe = s.elenco.righe();
  // This trims or extends the grid to the logic's rows; extra items go with removed rows.
  dgrdGrigliaSiti->setRowCount(static_cast<int>(righe.size()));
  for (int r = 0; r < static_cast<int>(righe.size()); ++r) {
    const RigaSito& riga = righe[static_cast<std::size_t>(r)];
    const QString cells[] = {Q(riga.nome), Q(riga.codice), SiNo(riga.abilitato),
                             Q(riga.ricorrenza)};
    for (int c = 0; c < kColonne; ++c) {
      QTableWidgetItem* item = dgrdGrigliaSiti->item(r, c);
      // Items are created once per cell and reused on later redraws.
      if (!item) {
        item = new QTableWidgetItem;
        dgrdGrigliaSiti->setItem(r, c, item);
      }
      // Text is set only when it differs, so an unchanged cell is left untouched.
      if (item->text() != cells[c]) item->setText(cells[c]);
    }
  }
  // The current row moves only when it differs from the logic's, so a redraw does not reset the
  // view.
  if (dgrdGrigliaSiti->currentRow() != s.elenco.corrente()) {
    dgrdGrigliaSiti->setCurrentCell(s.elenco.corrente(), 0);
  }
  cmdProperties->setEnabled(s.proprieta_abilitato);
  cmdRimuovi->setEnabled(s.rimuovi_abilitato);
}

void FrmSiti::MostraDettaglio() { modale_(dettaglio_); }

// Runs at most once. It closes the other windows, then closes this one, unless the call came from
// inside closeEvent, where the close is already under way.
void FrmSiti::ChiudiTutto() {
  if (chiuso_) return;
  chiuso_ = true;
  if (chiudi_tutto_) chiudi_tutto_();
  if (!chiudendo_) close();
}

// A user close runs the logic's query-unload with chiudendo_ set, so a ChiudiTutto it triggers
// does not call close() again. After ChiudiTutto, chiuso_ skips the logic entirely.
void FrmSiti::closeEvent(QCloseEvent* event) {
  // The title bar's close is never refused.
  if (!chiuso_) {
    chiudendo_ = true;
    logic_.Form_QueryUnload();
    chiudendo_ = false;
  }
  event->accept();
}

void FrmSiti::keyPressEvent(QKeyEvent* event) {
  // Chiudi is both the default and the cancel button: Enter and Esc press it.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A key reaches here only if the focused child did not take it, so Enter in a box that
      // handles it does not close.
      cmdChiudi->click();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace narvos::recorder

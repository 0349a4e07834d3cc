/*
 * Builds the Qt windows of the two wizard pages and passes their events to the page objects.
 * FinestraPagina creates the shared controls and converts twips to pixels. It hands every
 * rectangle to a DisposizioneProgetto, and its Controllo maps each Elemento to a widget, so that
 * Testo, ImpostaTesto, Abilita and Fuoco work by element; each subclass extends that map with its
 * own labels and buttons. Each subclass holds a page pointer that Collega sets and that is null
 * until then, so button, show and close handlers call the page only once it is linked.
 * ImpostaPulsanti, called by the page's Form_Load, sizes the page, places the wizard buttons and
 * lines, and fills captions from the tag properties.
 */
#include "diag/pages/finestre.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <cmath>
#include <vector>

#include "shared/form_helpers.h"

namespace narvos::diag {

namespace {

// Goes by the view's data and size, so the text needs no terminating null.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) { return text.toStdString(); }

// The design caption of both pages.
constexpr const char* kTitoloPagine = "Narvo's Info";

// The pages' icon and the welcome page's picture, drawn rather than loaded.
QPixmap Grafica(int larghezza, int altezza) {
  QPixmap p(larghezza, altezza);
  p.fill(QColor(0, 51, 102));
  QPainter painter(&p);
  painter.setPen(QColor(255, 255, 255));
  QFont font = painter.font();
  font.setBold(true);
  // The letter is half the shorter side but never under 8 pixels: the 32×32 icon gets 16, and a
  // 160×313 welcome picture gets 80.
  font.setPixelSize(std::max(8, std::min(larghezza, altezza) / 2));
  painter.setFont(font);
  painter.drawText(p.rect(), Qt::AlignCenter, "N");
  return p;
}

const QIcon& IconaPagine() {
  // The icon is drawn on the first call only and then shared by every page.
  static const QIcon icona(Grafica(32, 32));
  return icona;
}

QFrame* NuovaLinea(QWidget* parent, const char* nome, const QColor& colore) {
  auto* linea = new QFrame(parent);
  linea->setObjectName(nome);
  linea->setFrameShape(QFrame::NoFrame);
  // Filling the background with the palette's Window colour is what makes the frameless QFrame
  // show as a solid strip of that colour.
  linea->setAutoFillBackground(true);
  QPalette pal = linea->palette();
  pal.setColor(QPalette::Window, colore);
  linea->setPalette(pal);
  return linea;
}

QPushButton* NuovoPulsante(QWidget* parent, const char* nome) {
  auto* b = new QPushButton(parent);
  b->setObjectName(nome);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- FinestraPagina

FinestraPagina::FinestraPagina(const char* nome, Testi testi, QWidget* parent)
    : QWidget(parent), testi_(std::move(testi)) {
  setObjectName(nome);
  const LayoutPagina l = CalcolaLayoutPagina();
  // The layout starts at the page size in pixels of this screen; ImpostaPulsanti sets it again.
  disposizione_ = new DisposizioneProgetto(*this, QSize(Px(l.larghezza), Px(l.altezza)));
  setWindowTitle(kTitoloPagine);
  fraSfondo = new QFrame(this);
  fraSfondo->setObjectName("fraSfondo");
  fraSfondo->setAutoFillBackground(true);
  QPalette bianco = fraSfondo->palette();
  bianco.setColor(QPalette::Window, Qt::white);
  fraSfondo->setPalette(bianco);
  picGrafica = new QLabel(this);
  picGrafica->setObjectName("picGrafica");
  linBordo1 = NuovaLinea(this, "linBordo1", QColor(128, 128, 128));
  linBordo2 = NuovaLinea(this, "linBordo2", Qt::white);
  linBordoAltoScuro = NuovaLinea(this, "linBordoAltoScuro", QColor(128, 128, 128));
  linBordoAltoChiaro = NuovaLinea(this, "linBordoAltoChiaro", Qt::white);
  cmdFine = NuovoPulsante(this, "cmdFine");
  cmdAvanti = NuovoPulsante(this, "cmdAvanti");
  cmdIndietro = NuovoPulsante(this, "cmdIndietro");
  cmdAnnulla = NuovoPulsante(this, "cmdAnnulla");
}

int FinestraPagina::Px(int32_t twips) const {
  // The horizontal twips per pixel serve heights as well; at 15 twips per pixel, 1155 becomes 77
  // and 4715 becomes 314 (314.33 rounded).
  return static_cast<int>(std::lround(twips / TwipsPerPixelX(this)));
}

void FinestraPagina::Posiziona(QWidget* w, int32_t left, int32_t top, int32_t width,
                               int32_t height) {
  QRect posto = PxDaTwips(*this, left, top, width, height);
  // A size that converts to zero or less is raised to 1 pixel.
  posto.setWidth(std::max(1, posto.width()));
  posto.setHeight(std::max(1, posto.height()));
  disposizione_->Posiziona(*w, posto);
  // Each placement lays the page out again at once, so its geometry is current between calls.
  disposizione_->Aggiorna();
}

void FinestraPagina::Disponi() { disposizione_->Aggiorna(); }

QLabel* FinestraPagina::NuovaEtichetta(const char* nome, int tag) {
  auto* l = new QLabel(this);
  l->setObjectName(nome);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A nonzero tag is stored as the number followed by ';' (500 gives "500;"); with 0 the label has
  // no tag and its text is set by code.
  if (tag != 0) l->setProperty("tag", QString::number(tag) + ";");
  return l;
}

void FinestraPagina::ImpostaPulsanti() {
  const LayoutPagina l = CalcolaLayoutPagina();
  disposizione_->ImpostaDimensione(QSize(Px(l.larghezza), Px(l.altezza)));
  auto pulsante = [this](QPushButton* b, const Rettangolo& r, int tag) {
    Posiziona(b, r.left, r.top, r.width, r.height);
    b->setProperty("tag", QString::number(tag) + ";");
  };
  pulsante(cmdFine, l.cmdFine, kTestoCmdFine);
  // Fine is placed with the others but stays hidden.
  cmdFine->setVisible(false);
  pulsante(cmdAvanti, l.cmdAvanti, kTestoCmdAvanti);
  pulsante(cmdIndietro, l.cmdIndietro, kTestoCmdIndietro);
  pulsante(cmdAnnulla, l.cmdAnnulla, kTestoCmdAnnulla);
  picGrafica->setVisible(false);
  auto linea = [this](QFrame* f, const Linea& li) {
    // Lines bypass Posiziona: each becomes a 1-pixel-high strip from x1 to x2, so 0 to 7550 at 15
    // twips per pixel is 503 pixels wide; the Disponi at the end lays them out.
    disposizione_->Posiziona(*f, QRect(Px(li.x1), Px(li.y), Px(li.x2 - li.x1), 1));
  };
  linea(linBordo1, l.linBordo1);
  linea(linBordo2, l.linBordo2);
  linea(linBordoAltoScuro, l.linBordoAltoScuro);
  linea(linBordoAltoChiaro, l.linBordoAltoChiaro);
  Posiziona(fraSfondo, l.fraSfondo.left, l.fraSfondo.top, l.fraSfondo.width, l.fraSfondo.height);
  // The white band goes beneath its siblings so the lines and labels over it stay visible.
  fraSfondo->lower();
  setWindowIcon(IconaPagine());
  CentraForm(*this);
  centra_alla_mostra_ = true;
  const Testi& t = testi_;
  // An empty string from the table is passed on as no text rather than as an empty caption.
  ImpostaTestiForm(
      *this,
      [&t](int32_t n) -> std::optional<std::string> {
        std::string s = t(n);
        if (s.empty()) return std::nullopt;
        return s;
      },
      false);
  // Captions just set can change sizes, so the layout runs once more.
  Disponi();
}

void FinestraPagina::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centra_alla_mostra_) {
    // The flag is cleared first, so only the first show after ImpostaPulsanti centres again; later
    // shows keep the window where it was.
    centra_alla_mostra_ = false;
    CentraForm(*this);
  }
}

QWidget* FinestraPagina::Controllo(Elemento e) const {
  // The base knows only the four wizard buttons; every other element gives nullptr unless a
  // subclass maps it.
  switch (e) {
    case Elemento::kCmdAnnulla:
      return cmdAnnulla;
    case Elemento::kCmdIndietro:
      return cmdIndietro;
    case Elemento::kCmdAvanti:
      return cmdAvanti;
    case Elemento::kCmdFine:
      return cmdFine;
    default:
      return nullptr;
  }
}

std::string FinestraPagina::Testo(Elemento e) const {
  if (e == Elemento::kPagina) return S(windowTitle());
  QWidget* w = Controllo(e);
  if (auto* l = qobject_cast<QLabel*>(w)) return S(l->text());
  if (auto* b = qobject_cast<QPushButton*>(w)) return S(b->text());
  // Elements without a control, or whose control is neither label nor button, read as empty.
  return {};
}

void FinestraPagina::ImpostaTesto(Elemento e, const std::string& testo) {
  if (e == Elemento::kPagina) {
    setWindowTitle(Q(testo));
    return;
  }
  QWidget* w = Controllo(e);
  if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(Q(testo));
  else if (auto* b = qobject_cast<QPushButton*>(w))
    b->setText(Q(testo));
  // The layout runs even when no control matched.
  Disponi();
}

void FinestraPagina::Abilita(Elemento e, bool abilitato) {
  if (QWidget* w = Controllo(e)) w->setEnabled(abilitato);
}

void FinestraPagina::Fuoco(Elemento e) {
  if (QWidget* w = Controllo(e)) w->setFocus(Qt::OtherFocusReason);
}

void FinestraPagina::Mostra() {
  show();
  // Raising and activating bring the page to the front with focus when another page hands over to
  // it.
  raise();
  activateWindow();
}

void FinestraPagina::Nascondi() { hide(); }

// ---------------------------------------------------------------- FinestraInizio

FinestraInizio::FinestraInizio(Testi testi, QWidget* parent)
    : FinestraPagina("frmInizio", std::move(testi), parent) {
  fraSfondoInizio = new QFrame(this);
  fraSfondoInizio->setObjectName("fraSfondoInizio");
  picGraficaInizio = NuovaEtichetta("picGraficaInizio", 0);
  // The picture is drawn at the pixel size of its 2400×4700 twip place, so it fills the left
  // column.
  picGraficaInizio->setPixmap(Grafica(Px(2400), Px(4700)));
  Posiziona(picGraficaInizio, 0, 0, 2400, 4700);
  // The frame takes the rest of the width: 2400 + 5150 = 7550.
  Posiziona(fraSfondoInizio, 2400, 0, 5150, 4700);
  lblBenvenuti = NuovaEtichetta("lblBenvenuti", 500);
  QFont grande = lblBenvenuti->font();
  grande.setBold(true);
  // Half as large again, e.g. 8 points become 12.
  grande.setPointSizeF(grande.pointSizeF() * 1.5);
  lblBenvenuti->setFont(grande);
  Posiziona(lblBenvenuti, 2700, 300, 4600, 800);
  lblIstruzione = NuovaEtichetta("lblIstruzione", 501);
  Posiziona(lblIstruzione, 2700, 1300, 4600, 1400);
  lblAvanti = NuovaEtichetta("lblAvanti", 503);
  Posiziona(lblAvanti, 2700, 4100, 4600, 400);
  connect(cmdAvanti, &QPushButton::clicked, this, [this] {
    if (pagina_) pagina_->cmdAvanti_Click();
  });
  connect(cmdAnnulla, &QPushButton::clicked, this, [this] {
    if (pagina_) pagina_->cmdAnnulla_Click();
  });
  // The welcome page is the first, so Indietro and Fine are never usable on it.
  cmdIndietro->setEnabled(false);
  cmdFine->setEnabled(false);
}

void FinestraInizio::Collega(PaginaInizio* pagina) { pagina_ = pagina; }

QWidget* FinestraInizio::Controllo(Elemento e) const {
  switch (e) {
    case Elemento::kLblBenvenuti:
      return lblBenvenuti;
    case Elemento::kLblIstruzione:
      return lblIstruzione;
    default:
      return FinestraPagina::Controllo(e);
  }
}

void FinestraInizio::showEvent(QShowEvent* event) {
  FinestraPagina::showEvent(event);
  // Spontaneous shows come from the window system, e.g. a restore; only shows the program makes
  // move focus to Avanti.
  if (pagina_ && !event->spontaneous()) pagina_->Form_Activate();
}

void FinestraInizio::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (pagina_) pagina_->Form_Unload();
}

// ---------------------------------------------------------------- FinestraSalvaDati

FinestraSalvaDati::FinestraSalvaDati(Testi testi, Messaggi* messaggi, QWidget* parent)
    : FinestraPagina("frmSalvaDati", std::move(testi), parent), messaggi_(messaggi) {
  lblCommesse = NuovaEtichetta("lblCommesse", 600);
  QFont grassetto = lblCommesse->font();
  grassetto.setBold(true);
  lblCommesse->setFont(grassetto);
  Posiziona(lblCommesse, 300, 150, 6900, 300);
  lblDescrizione = NuovaEtichetta("lblDescrizione", 0);
  Posiziona(lblDescrizione, 300, 960, 6950, 800);
  Label1 = NuovaEtichetta("Label1", 602);
  Posiziona(Label1, 300, 1800, 6900, 250);
  lstInfo = new QListWidget(this);
  lstInfo->setObjectName("lstInfo");
  Posiziona(lstInfo, 300, 2060, 6950, 1650);
  // The label's shortcut moves focus to the list.
  Label1->setBuddy(lstInfo);
  lstApp = new QListWidget(this);
  lstApp->setObjectName("lstApp");
  // The hidden list serves only as RefreshLista's cover.
  lstApp->setVisible(false);
  lblCaptionStato = NuovaEtichetta("lblCaptionStato", 0);
  Posiziona(lblCaptionStato, 300, 3800, 4800, 250);
  lblStato = NuovaEtichetta("lblStato", 0);
  Posiziona(lblStato, 300, 4060, 4800, 600);
  cmdCopia = NuovoPulsante(this, "cmdCopia");
  cmdCopia->setProperty("tag", "603;");
  Posiziona(cmdCopia, 5250, 3800, 2000, 330);
  cmdMail = NuovoPulsante(this, "cmdMail");
  cmdMail->setProperty("tag", "604;");
  Posiziona(cmdMail, 5250, 4220, 2000, 330);
  // Each button calls its handler on the page, through a plain function:
  // GCC's check of the dynamic type on a call through a pointer to a
  // member function reads a register the call never set.
  auto collega = [this](QPushButton* b, void (*handler)(PaginaSalvaDati&)) {
    // The page pointer is read at click time, so clicks before Collega do nothing.
    connect(b, &QPushButton::clicked, this, [this, handler] {
      if (pagina_) handler(*pagina_);
    });
  };
  collega(cmdCopia, [](PaginaSalvaDati& p) { p.cmdCopia_Click(); });
  collega(cmdMail, [](PaginaSalvaDati& p) { p.cmdMail_Click(); });
  collega(cmdIndietro, [](PaginaSalvaDati& p) { p.cmdIndietro_Click(); });
  collega(cmdAnnulla, [](PaginaSalvaDati& p) { p.cmdAnnulla_Click(); });
  collega(cmdFine, [](PaginaSalvaDati& p) { p.cmdFine_Click(); });
}

void FinestraSalvaDati::Collega(PaginaSalvaDati* pagina) { pagina_ = pagina; }

QWidget* FinestraSalvaDati::Controllo(Elemento e) const {
  switch (e) {
    case Elemento::kLblCommesse:
      return lblCommesse;
    case Elemento::kLblDescrizione:
      return lblDescrizione;
    case Elemento::kLblCaptionStato:
      return lblCaptionStato;
    case Elemento::kCmdCopia:
      return cmdCopia;
    case Elemento::kCmdMail:
      return cmdMail;
    default:
      return FinestraPagina::Controllo(e);
  }
}

void FinestraSalvaDati::Clessidra(bool attiva) {
  // A repeated call changes nothing, which keeps setOverrideCursor and restoreOverrideCursor
  // paired; Qt stacks override cursors, so two unmatched sets would need two restores.
  if (attiva == clessidra_) return;
  clessidra_ = attiva;
  if (attiva)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

// repaint draws at once, unlike update, so the page is painted even while the collection keeps the
// event loop busy.
void FinestraSalvaDati::Ridisegna() { repaint(); }

void FinestraSalvaDati::RefreshLista() {
  // The cover hides the selection moving over the items.
  lstApp->setGeometry(lstInfo->geometry());
  lstApp->raise();
  lstApp->setVisible(true);
  std::vector<std::string> voci;
  voci.reserve(static_cast<size_t>(lstInfo->count()) + 1);
  for (int i = 0; i < lstInfo->count(); ++i) voci.push_back(S(lstInfo->item(i)->text()));
  // Two column widths, starting at zero.
  std::vector<int32_t> larghezze = {0, 0};
  CalcolaLarghezzeColonne(voci, larghezze, *lstInfo);
  ImpostaTabulazioniLista(*lstInfo, larghezze);
  // An empty list is left with no current row.
  if (lstInfo->count() > 0) lstInfo->setCurrentRow(0);
  lstApp->setVisible(false);
}

void FinestraSalvaDati::ImpostaStato(const std::string& testo, bool grassetto) {
  QString t = Q(testo);
  // "\r\n" line ends become "\n" before the label gets the text.
  t.replace("\r\n", "\n");
  lblStato->setText(t);
  QFont f = lblStato->font();
  f.setBold(grassetto);
  lblStato->setFont(f);
  // A longer status can need more height, so the page is laid out again.
  Disponi();
}

void FinestraSalvaDati::AggiungiInfo(const std::string& riga) { lstInfo->addItem(Q(riga)); }

void FinestraSalvaDati::RidisegnaInfo() { lstInfo->viewport()->update(); }

// Lets clicks such as Annulla and repaints through while the collection runs on this thread.
void FinestraSalvaDati::ElaboraEventi() { QCoreApplication::processEvents(); }

void FinestraSalvaDati::Messaggio(const std::string& testo, const std::string& titolo) {
  // Without a messaggi_ the message is dropped.
  if (messaggi_) messaggi_->Mostra(testo, titolo, IconaMessaggio::kInformazione);
}

void FinestraSalvaDati::showEvent(QShowEvent* event) {
  FinestraPagina::showEvent(event);
  if (!pagina_ || event->spontaneous()) return;
  // Once the page is on screen.
  QTimer::singleShot(0, this, [this] {
    if (pagina_ && isVisible()) pagina_->Form_Activate();
  });
}

void FinestraSalvaDati::closeEvent(QCloseEvent* event) {
  // While the collection is busy the close is refused and the window stays open.
  if (pagina_ && pagina_->Form_QueryUnload()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
  // The page hears of the close only once it has been accepted.
  if (pagina_) pagina_->Form_Unload();
}

}  // namespace narvos::diag

/*
 * Qt-side helpers that convert twips to pixels by the widget's screen, centre windows, and set
 * captions from the number in each object's "tag". They also provide a list delegate that expands
 * tabs to given stops. DisposizioneProgetto keeps a map from each placed widget to its designed
 * rectangle, which Posiziona fills. Aggiorna, called directly or from the event filter, turns
 * those rectangles and measured text heights into Disponi input, container by container from the
 * window down. It writes the results back as geometries and fixes the window at its designed size
 * plus the growth. PulsanteACapo and EtichettaElisa draw their own captions, wrapped or elided.
 */
#include "shared/form_helpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextOption>
#include <QToolTip>
#include <QWidget>
#include <cmath>
#include <exception>
#include <type_traits>

#include "platform/db/values.h"
#include "shared/disposizione.h"
#include "shared/registry_lib.h"

namespace narvos {
namespace {

constexpr double kTwipsPerInch = 1440.0;
// Pixels between a control and the one it was moved below.
constexpr int kSpazioSotto = 4;
// The list box's stops when none are set: every 8 average characters.
constexpr int32_t kDefaultTabSpacing = 32;

// Falls back to the primary screen for a null widget or one not yet on a screen; the result may
// still be null, which callers check.
QScreen* ScreenOf(const QWidget* widget) {
  if (widget != nullptr && widget->screen() != nullptr) return widget->screen();
  return QGuiApplication::primaryScreen();
}

// The text shown for string `number`, renamed when asked; nullopt when the
// table has no such string.
std::optional<QString> CaptionFor(int32_t number, const StringLookup& strings, bool rinomina_oem) {
  // Numbers of 0 or below name no string, and an empty lookup function is never called.
  if (number <= 0 || !strings) return std::nullopt;
  std::optional<std::string> text = strings(number);
  if (!text) return std::nullopt;
  if (rinomina_oem) SostituisciNomiOEM(*text);
  return QString::fromStdString(*text);
}

// Sets the caption of one object when it is a control with a caption.
void SetCaption(QObject& object, const QString& caption) {
  if (auto* label = qobject_cast<QLabel*>(&object)) {
    label->setText(caption);
  } else if (auto* button = qobject_cast<QAbstractButton*>(&object)) {
    button->setText(caption);
  } else if (auto* group = qobject_cast<QGroupBox*>(&object)) {
    group->setTitle(caption);
  } else if (auto* menu = qobject_cast<QMenu*>(&object)) {
    menu->setTitle(caption);
  } else if (auto* action = qobject_cast<QAction*>(&object)) {
    action->setText(caption);
  }
}

// Frames may overlap each other and hold other controls: plain frames
// (background bands, lines) and group boxes; pictures count as frames too.
bool IsFrame(const QWidget& widget) {
  // An exact-class check: only a plain QFrame counts, not its subclasses such as QLabel, so labels
  // that show pictures are made frames separately in DisponiContenitore.
  return widget.metaObject() == &QFrame::staticMetaObject ||
         qobject_cast<const QGroupBox*>(&widget) != nullptr;
}

// Matches the types SetCaption handles, so ImpostaTestiForm looks up tags only for objects whose
// caption can be set.
bool HasCaption(const QObject& object) {
  return qobject_cast<const QLabel*>(&object) != nullptr ||
         qobject_cast<const QAbstractButton*>(&object) != nullptr ||
         qobject_cast<const QGroupBox*>(&object) != nullptr ||
         qobject_cast<const QMenu*>(&object) != nullptr ||
         qobject_cast<const QAction*>(&object) != nullptr;
}

}  // namespace

// At 96 logical dots per inch this gives 1440 / 96 = 15, the same value used when no screen or
// positive dpi is known.
double TwipsPerPixelX(const QWidget* widget) {
  QScreen* screen = ScreenOf(widget);
  if (screen == nullptr) return 15.0;
  const double dpi = screen->logicalDotsPerInchX();
  return dpi > 0 ? kTwipsPerInch / dpi : 15.0;
}

// Converts the screen and the frame, which includes the window decoration, to twips per axis, and
// lets PosizioneCentrata place the frame. It then floors back to pixels and adds the screen's
// origin, so that the window stays on its own screen.
void CentraForm(QWidget& form) {
  QScreen* screen = ScreenOf(&form);
  if (screen == nullptr) return;
  const double tpp_x = TwipsPerPixelX(&form);
  const double dpi_y = screen->logicalDotsPerInchY();
  const double tpp_y = dpi_y > 0 ? kTwipsPerInch / dpi_y : tpp_x;
  const QRect screen_rect = screen->geometry();
  const QSize frame = form.frameGeometry().size();
  const PosizioneForm pos =
      PosizioneCentrata(screen_rect.width() * tpp_x, screen_rect.height() * tpp_y,
                        frame.width() * tpp_x, frame.height() * tpp_y);
  form.move(screen_rect.left() + static_cast<int>(std::floor(pos.left / tpp_x)),
            screen_rect.top() + static_cast<int>(std::floor(pos.top / tpp_y)));
}

int32_t NumeroDaTag(const QVariant& tag) {
  // An invalid or null value reads as no number; anything else goes through its text form to the
  // string overload.
  if (!tag.isValid() || tag.isNull()) return 0;
  return NumeroDaTag(tag.toString().toStdString());
}

void ImpostaTestiForm(QWidget& form, const StringLookup& strings, bool rinomina_oem) {
  try {
    if (auto caption = CaptionFor(NumeroDaTag(form.property("tag")), strings, rinomina_oem)) {
      form.setWindowTitle(*caption);
    }
  } catch (const std::exception&) {
    // The form keeps its designed caption.
  }
  // findChildren searches recursively, so captions in nested containers, menus and actions owned
  // by the form are all reached.
  for (QObject* control : form.findChildren<QObject*>()) {
    if (!HasCaption(*control)) continue;
    try {
      if (auto caption =
              CaptionFor(NumeroDaTag(control->property("tag")), strings, rinomina_oem)) {
        SetCaption(*control, *caption);
      }
    } catch (const std::exception&) {
      // This control keeps its designed caption; the others go on.
    }
  }
}

// Adapts the table to StringLookup; the lambda holds `table` by reference and is used only during
// this call.
void ImpostaTestiForm(QWidget& form, const strings::Table& table, bool rinomina_oem) {
  ImpostaTestiForm(
      form,
      [&table](int32_t number) -> std::optional<std::string> {
        if (auto text = table.Lookup(number)) return std::string(*text);
        return std::nullopt;
      },
      rinomina_oem);
}

int32_t LarghezzaMediaCarattere(const QWidget& widget, int16_t unit_flag) {
  const QFontMetrics metrics(widget.font());
  return LarghezzaMediaDaMetrica(metrics.averageCharWidth(), unit_flag, TwipsPerPixelX(&widget));
}

// ---------------------------------------------------------------- TabStopDelegate

TabStopDelegate::TabStopDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// A non-positive unit width becomes 1, so stops are never scaled to zero or flipped to negative
// positions.
void TabStopDelegate::SetTabStops(std::vector<int32_t> stops, double unit_pixels) {
  stops_ = std::move(stops);
  unit_pixels_ = unit_pixels > 0 ? unit_pixels : 1;
}

void TabStopDelegate::SetHorizontalExtent(int32_t pixels) { extent_ = pixels > 0 ? pixels : 0; }

// Worked values with unit_pixels 1.5: no stops or {0} give {48} (32 × 1.5), {10} gives {15}, and
// {10, 40} gives {15, 60}.
std::vector<double> TabStopDelegate::StopPixels() const {
  if (stops_.size() <= 1) {
    const int32_t spacing =
        stops_.empty() || stops_.front() <= 0 ? kDefaultTabSpacing : stops_.front();
    return {spacing * unit_pixels_};
  }
  std::vector<double> out;
  for (int32_t stop : stops_) out.push_back(stop * unit_pixels_);
  return out;
}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  // The style draws the background, selection and icon with the text removed; the text is drawn
  // here so that its tabs follow these stops.
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  // Without a widget no style is known, so the background is skipped and the text fills the whole
  // item rectangle.
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : nullptr;
  if (style != nullptr) {
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  }
  QTextOption text_option;
  text_option.setWrapMode(QTextOption::NoWrap);
  const std::vector<double> stops = StopPixels();
  // One entry means even spacing; several become explicit left-aligned tabs at each position.
  if (stops.size() == 1) {
    text_option.setTabStopDistance(stops.front());
  } else {
    QList<QTextOption::Tab> tabs;
    for (double stop : stops) tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
    text_option.setTabs(tabs);
  }
  const QRect text_rect =
      style != nullptr ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget)
                       : opt.rect;
  // Saving and restoring keeps this item's font and pen from leaking into the next item painted.
  painter->save();
  painter->setFont(opt.font);
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(QRectF(text_rect), text, text_option);
  painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // Only widens the row to the extent, never narrows it.
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  if (size.width() < extent_) size.setWidth(extent_);
  return size;
}

// ---------------------------------------------------------------- list layout

TabulazioniLista ImpostaTabulazioniLista(QListView& list, std::span<const int32_t> widths) {
  const int32_t c = LarghezzaMediaCarattere(list, 0) + 1;
  const TabulazioniLista layout = CalcolaTabulazioni(widths, c, TwipsPerPixelX(&list));
  // An installed TabStopDelegate is reused, so repeated calls do not stack delegates; a new one is
  // parented to the list.
  auto* delegate = qobject_cast<TabStopDelegate*>(list.itemDelegate());
  if (delegate == nullptr) {
    delegate = new TabStopDelegate(&list);
    list.setItemDelegate(delegate);
  }
  // One unit is a quarter of the average character width, so the default 32 units span 8
  // characters. For example, an 8-pixel average gives 2-pixel units and a 64-pixel default stop.
  const double unit_pixels = QFontMetrics(list.font()).averageCharWidth() / 4.0;
  delegate->SetTabStops({}, unit_pixels);  // clear, then set
  delegate->SetTabStops(layout.tab_stops, unit_pixels);
  delegate->SetHorizontalExtent(layout.horizontal_extent);
  // Rows are laid out again so the new extent in sizeHint takes effect, then the viewport repaints
  // with the new stops.
  list.doItemsLayout();
  list.viewport()->update();
  return layout;
}

void CalcolaLarghezzeColonne(std::span<const std::string> items, std::vector<int32_t>& widths,
                             const QWidget& measuring) {
  // Measured with fractional advances and converted to twips before rounding to whole numbers.
  const QFontMetricsF metrics(measuring.font());
  const double tpp = TwipsPerPixelX(&measuring);
  std::vector<int32_t> measured;
  measured.reserve(items.size());
  for (const std::string& item : items) {
    measured.push_back(TwipsInteri(metrics.horizontalAdvance(QString::fromStdString(item)) * tpp));
  }
  AggiornaLarghezzaColonna(measured, widths);
}

// ---------------------------------------------------------------- designed places

QRect PxDaTwips(const QWidget& widget, int left, int top, int width, int height) {
  const double tpp = TwipsPerPixelX(&widget);
  // Each edge is rounded on its own, and QRect's corner form makes the bottom-right inclusive,
  // hence the -1. At 15 twips per pixel, left 150 and width 150 give pixels 10 to 19, and a
  // neighbour at 300 starts at 20.
  auto px = [tpp](int twips) { return static_cast<int>(std::lround(twips / tpp)); };
  return QRect(QPoint(px(left), px(top)), QPoint(px(left + width) - 1, px(top + height) - 1));
}

std::optional<int> AltezzaTesto(const QLabel& label, int width) {
  // A label showing a pixmap, picture or movie has no text height; DisponiContenitore treats it as
  // a frame.
  if (!label.pixmap().isNull() || !label.picture().isNull() || label.movie() != nullptr) {
    return std::nullopt;
  }
  if (label.text().isEmpty()) return 0;
  const int height = label.heightForWidth(width);
  // A negative heightForWidth means the label's height does not depend on its width; its size
  // hint's height is used instead.
  return height >= 0 ? height : label.sizeHint().height();
}

// Parented to the window, so it is destroyed with it; a negative designed size is clamped to 0.
DisposizioneProgetto::DisposizioneProgetto(QWidget& window, QSize size)
    : QObject(&window), window_(window), size_(size.expandedTo(QSize(0, 0))) {
  window_.installEventFilter(this);
  window_.setFixedSize(size_);
}

void DisposizioneProgetto::ImpostaDimensione(QSize size) {
  size_ = size.expandedTo(QSize(0, 0));
  Aggiorna();
}

void DisposizioneProgetto::Posiziona(QWidget& control, const QRect& place) {
  // Placing a control again replaces its designed place. A nested container is watched as well, so
  // layout requests inside placed frames also trigger Aggiorna.
  places_[&control] = place;
  QWidget* container = control.parentWidget();
  if (container != nullptr && container != &window_) container->installEventFilter(this);
  control.setGeometry(place);
}

QRect DisposizioneProgetto::Progetto(const QWidget& control) const {
  // The const_cast only serves the lookup in a map keyed by non-const pointers.
  auto it = places_.find(const_cast<QWidget*>(&control));
  return it == places_.end() ? QRect() : it->second;
}

void DisposizioneProgetto::Aggiorna() {
  // A call made while a layout is running returns without doing anything.
  if (running_) return;
  running_ = true;
  growth_ = DisponiContenitore(window_);
  const QSize size(size_.width(), size_.height() + growth_);
  // The fixed size is reset only when it differs, avoiding needless resizes.
  if (window_.minimumSize() != size || window_.maximumSize() != size) window_.setFixedSize(size);
  running_ = false;
}

int DisposizioneProgetto::DisponiContenitore(QWidget& container) {
  std::vector<QWidget*> controls;
  // Only direct, non-window, placed children are taken, in children() order; the same index links
  // `controls`, `design` and the places Disponi returns.
  for (QObject* child : container.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && !widget->isWindow() && places_.contains(widget)) {
      controls.push_back(widget);
    }
  }
  std::vector<ControlloProgettato> design;
  design.reserve(controls.size());
  for (QWidget* widget : controls) {
    const QRect& place = places_.at(widget);
    ControlloProgettato c;
    c.progetto = {place.x(), place.y(), place.width(), place.height()};
    c.visibile = !widget->isHidden();
    auto* label = qobject_cast<QLabel*>(widget);
    // A label showing a picture counts as a frame, so it may overlap others and hold controls.
    c.cornice = IsFrame(*widget) || (label != nullptr && !AltezzaTesto(*label, 0));
    const bool holds_controls = std::any_of(places_.begin(), places_.end(), [widget](auto& p) {
      return p.first->parentWidget() == widget;
    });
    if (holds_controls) {
      // Lays out the frame's own children first, depth-first, because their places are relative to
      // the frame. The frame then needs its designed height plus their growth.
      c.altezza = place.height() + DisponiContenitore(*widget);
    } else if (label != nullptr) {
      if (std::optional<int> text = AltezzaTesto(*label, place.width())) {
        // A label that fills its background keeps at least its designed height; other labels take
        // their text's height, shrinking or growing.
        c.altezza = label->autoFillBackground() ? std::max(*text, place.height()) : *text;
      }
    } else if (qobject_cast<QAbstractButton*>(widget) != nullptr &&
               widget->hasHeightForWidth()) {
      // A wrapping caption: never lower than designed, its text centred.
      c.altezza = std::max(place.height(), widget->heightForWidth(place.width()));
    }
    design.push_back(c);
  }
  const Disposizione laid_out = Disponi(design, kSpazioSotto);
  for (size_t i = 0; i < controls.size(); ++i) {
    const Riquadro& r = laid_out.posti[i];
    const QRect geometry(r.left, r.top, r.width, r.height);
    // Only changed geometries are set, avoiding needless moves and resizes.
    if (controls[i]->geometry() != geometry) controls[i]->setGeometry(geometry);
  }
  return laid_out.crescita;
}

bool DisposizioneProgetto::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Runs on any layout request from a watched widget and when the window is shown. The event is
  // then passed on, never consumed.
  if (type == QEvent::LayoutRequest || (watched == &window_ && type == QEvent::Show)) Aggiorna();
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- PulsanteACapo

namespace {

template <typename Button>
QStyle::SubElement ContentsOf() {
  // Only QRadioButton gets the radio elements; any other Button is drawn as a check box.
  return std::is_same_v<Button, QRadioButton> ? QStyle::SE_RadioButtonContents
                                              : QStyle::SE_CheckBoxContents;
}

template <typename Button>
QStyle::ControlElement ControlOf() {
  return std::is_same_v<Button, QRadioButton> ? QStyle::CE_RadioButton : QStyle::CE_CheckBox;
}

}  // namespace

template <typename Button>
PulsanteACapo<Button>::PulsanteACapo(const QString& text, QWidget* parent)
    : Button(text, parent) {
  QSizePolicy policy = this->sizePolicy();
  // Marks the height as width-dependent in the size policy, so that layouts ask heightForWidth.
  policy.setHeightForWidth(true);
  this->setSizePolicy(policy);
}

template <typename Button>
QRect PulsanteACapo<Button>::AreaTesto() const {
  QStyleOptionButton option;
  this->initStyleOption(&option);
  return this->style()->subElementRect(ContentsOf<Button>(), &option, this);
}

template <typename Button>
int PulsanteACapo<Button>::heightForWidth(int width) const {
  QStyleOptionButton option;
  this->initStyleOption(&option);
  // A very tall rectangle leaves the contents area limited only by `width`.
  option.rect = QRect(0, 0, width, 1 << 16);
  const QRect room = this->style()->subElementRect(ContentsOf<Button>(), &option, this);
  const QFontMetrics metrics(this->font());
  const int text =
      metrics.boundingRect(QRect(0, 0, room.width(), 1 << 16), kFlagsTestoACapo, this->text())
          .height();
  // The single-line height with its margins, grown by the extra lines.
  const int line = Button::sizeHint().height();
  // For example, a one-line height of 20 with a 15-pixel font and 30 pixels of wrapped text gives
  // 20 - 15 + 30 = 35; a single line gives 20.
  return std::max(line, line - metrics.height() + text);
}

template <typename Button>
void PulsanteACapo<Button>::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  QStyleOptionButton option;
  this->initStyleOption(&option);
  const QString text = option.text;
  // The style draws only the indicator; the caption is then drawn wrapped in AreaTesto with the
  // same flags heightForWidth measures with.
  option.text.clear();
  this->style()->drawControl(ControlOf<Button>(), &option, &painter, this);
  this->style()->drawItemText(&painter, AreaTesto(), kFlagsTestoACapo, this->palette(),
                              this->isEnabled(), text, QPalette::WindowText);
}

// The template bodies live in this file, so both buttons used are instantiated here.
template class PulsanteACapo<QRadioButton>;
template class PulsanteACapo<QCheckBox>;

// ---------------------------------------------------------------- EtichettaElisa

EtichettaElisa::EtichettaElisa(QWidget* parent) : QLabel(parent) {}

EtichettaElisa::EtichettaElisa(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString EtichettaElisa::TestoMostrato() const {
  const QFontMetrics metrics(font());
  // The contents width minus the margin on both sides and any positive indent; a negative result
  // elides to the "…" alone.
  const int available = contentsRect().width() - 2 * margin() - std::max(0, indent());
  return metrics.elidedText(text(), Qt::ElideMiddle, std::max(0, available));
}

QSize EtichettaElisa::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // Fixed at twelve 'x' characters by one line plus margins, so a long value never widens the
  // label.
  return QSize(metrics.horizontalAdvance(QString(12, QLatin1Char('x'))),
               metrics.height()) +
         QSize(m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin());
}

QSize EtichettaElisa::minimumSizeHint() const { return sizeHint(); }

void EtichettaElisa::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // Drawn on a single line with the elided text; text() keeps the whole value.
  style()->drawItemText(&painter, area, static_cast<int>(alignment()) | Qt::TextSingleLine,
                        palette(), isEnabled(), TestoMostrato(), foregroundRole());
}

bool EtichettaElisa::event(QEvent* event) {
  // Only when no tooltip has been set: an elided value shows its whole text, otherwise any tip is
  // hidden and the event ignored, and the event counts as handled either way.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (Elisa()) {
      QToolTip::showText(help->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QLabel::event(event);
}

}  // namespace narvos

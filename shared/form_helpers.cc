#include "shared/form_helpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QWidget>
#include <cmath>
#include <exception>

#include "platform/values.h"
#include "shared/registry_lib.h"

namespace narvos {
namespace {

constexpr double kTwipsPerInch = 1440.0;
// The list box's stops when none are set: every 8 average characters.
constexpr int32_t kDefaultTabSpacing = 32;

QScreen* ScreenOf(const QWidget* widget) {
  if (widget != nullptr && widget->screen() != nullptr) return widget->screen();
  return QGuiApplication::primaryScreen();
}

// The text shown for string `number`, renamed when asked; nullopt when the
// table has no such string.
std::optional<QString> CaptionFor(int32_t number, const StringLookup& strings, bool rinomina_oem) {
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

bool HasCaption(const QObject& object) {
  return qobject_cast<const QLabel*>(&object) != nullptr ||
         qobject_cast<const QAbstractButton*>(&object) != nullptr ||
         qobject_cast<const QGroupBox*>(&object) != nullptr ||
         qobject_cast<const QMenu*>(&object) != nullptr ||
         qobject_cast<const QAction*>(&object) != nullptr;
}

}  // namespace

double TwipsPerPixelX(const QWidget* widget) {
  QScreen* screen = ScreenOf(widget);
  if (screen == nullptr) return 15.0;
  const double dpi = screen->logicalDotsPerInchX();
  return dpi > 0 ? kTwipsPerInch / dpi : 15.0;
}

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

void TabStopDelegate::SetTabStops(std::vector<int32_t> stops, double unit_pixels) {
  stops_ = std::move(stops);
  unit_pixels_ = unit_pixels > 0 ? unit_pixels : 1;
}

void TabStopDelegate::SetHorizontalExtent(int32_t pixels) { extent_ = pixels > 0 ? pixels : 0; }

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
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : nullptr;
  if (style != nullptr) {
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  }
  QTextOption text_option;
  text_option.setWrapMode(QTextOption::NoWrap);
  const std::vector<double> stops = StopPixels();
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
  painter->save();
  painter->setFont(opt.font);
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(QRectF(text_rect), text, text_option);
  painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  if (size.width() < extent_) size.setWidth(extent_);
  return size;
}

// ---------------------------------------------------------------- list layout

TabulazioniLista ImpostaTabulazioniLista(QListView& list, std::span<const int32_t> widths) {
  const int32_t c = LarghezzaMediaCarattere(list, 0) + 1;
  const TabulazioniLista layout = CalcolaTabulazioni(widths, c, TwipsPerPixelX(&list));
  auto* delegate = qobject_cast<TabStopDelegate*>(list.itemDelegate());
  if (delegate == nullptr) {
    delegate = new TabStopDelegate(&list);
    list.setItemDelegate(delegate);
  }
  const double unit_pixels = QFontMetrics(list.font()).averageCharWidth() / 4.0;
  delegate->SetTabStops({}, unit_pixels);  // clear, then set
  delegate->SetTabStops(layout.tab_stops, unit_pixels);
  delegate->SetHorizontalExtent(layout.horizontal_extent);
  list.doItemsLayout();
  list.viewport()->update();
  return layout;
}

void CalcolaLarghezzeColonne(std::span<const std::string> items, std::vector<int32_t>& widths,
                             const QWidget& measuring) {
  const QFontMetricsF metrics(measuring.font());
  const double tpp = TwipsPerPixelX(&measuring);
  std::vector<int32_t> measured;
  measured.reserve(items.size());
  for (const std::string& item : items) {
    measured.push_back(TwipsInteri(metrics.horizontalAdvance(QString::fromStdString(item)) * tpp));
  }
  AggiornaLarghezzaColonna(measured, widths);
}

}  // namespace narvos

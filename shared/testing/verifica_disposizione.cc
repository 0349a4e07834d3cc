/*
 * Checks a laid-out Qt window for text that does not fit its control, for overlapping sibling
 * controls, and for thin lines drawn across controls. Check walks the tree one parent at a time.
 * It measures each label and button against the room it gives its text, then tests every pair of
 * siblings for overlap. CheckLines instead flattens the whole tree into window coordinates with
 * Collect, so a line can be tested against controls under other parents. Both walks skip hidden,
 * zero-sized and separate-window children, and they do not enter compound controls, whose children
 * are parts of a single control.
 */
#include "shared/testing/verifica_disposizione.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QWidget>

#include "shared/form_helpers.h"

namespace narvos::testing {
namespace {

// Messages use the object name and fall back to the class name when it is empty.
std::string Name(const QWidget& w) {
  const QString name = w.objectName();
  return name.isEmpty() ? std::string(w.metaObject()->className()) : name.toStdString();
}

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Comparing metaObject for equality matches only plain QFrame instances, not subclasses such as
// QLabel; labels showing a picture are counted as frames separately.
bool IsFrame(const QWidget& w) {
  if (auto* label = qobject_cast<const QLabel*>(&w)) return !label->pixmap().isNull();
  return w.metaObject() == &QFrame::staticMetaObject || qobject_cast<const QGroupBox*>(&w);
}

// Controls whose own children are their parts, not controls of the window.
bool IsCompound(const QWidget& w) {
  return qobject_cast<const QAbstractScrollArea*>(&w) || qobject_cast<const QComboBox*>(&w) ||
         qobject_cast<const QAbstractSpinBox*>(&w) || qobject_cast<const QAbstractButton*>(&w) ||
         qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QProgressBar*>(&w) ||
         qobject_cast<const QTabBar*>(&w) || qobject_cast<const QStatusBar*>(&w) ||
         qobject_cast<const QLabel*>(&w);
}

// The room QLabel gives its text: the contents less margin and indent.
QRect TextRoom(const QLabel& label) {
  // The margin is taken off all four sides of the contents rectangle.
  const int m = label.margin();
  QRect room = label.contentsRect().adjusted(m, m, -m, -m);
  int indent = label.indent();
  // This follows QLabel's rule that a negative indent on a framed label means half the width of
  // 'x'; for example, an advance of 7 gives an indent of 3 after integer division.
  if (indent < 0 && label.frameWidth() > 0) {
    indent = QFontMetrics(label.font()).horizontalAdvance(QLatin1Char('x')) / 2;
  }
  // The indent is taken only from the edges the alignment names, so a centred label loses none
  // horizontally.
  if (indent > 0) {
    const Qt::Alignment align = label.alignment();
    if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
    if (align & Qt::AlignRight) room.setRight(room.right() - indent);
    if (align & Qt::AlignTop) room.setTop(room.top() + indent);
    if (align & Qt::AlignBottom) room.setBottom(room.bottom() - indent);
  }
  return room;
}

void CheckLabel(const std::string& where, const QLabel& label, std::vector<std::string>& out) {
  // Empty labels and picture labels are skipped because there is no text to measure.
  if (label.text().isEmpty() || !label.pixmap().isNull()) return;
  const QRect room = TextRoom(label);
  QSize needed;
  // A shortening label is measured by the text it actually shows, on one line of font height.
  if (auto* elided = qobject_cast<const EtichettaElisa*>(&label)) {
    const QFontMetrics metrics(label.font());
    needed = QSize(metrics.horizontalAdvance(elided->TestoMostrato()), metrics.height());
  } else if (label.textFormat() == Qt::RichText ||
             (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    if (label.wordWrap()) document.setTextWidth(room.width());
    needed = QSize(static_cast<int>(std::ceil(document.idealWidth())),
                   static_cast<int>(std::ceil(document.size().height())));
  } else {
    // The very tall rectangle (1 << 20 pixels) means height never limits the layout, so
    // boundingRect reports the full height of the wrapped text.
    int flags = static_cast<int>(label.alignment());
    if (label.wordWrap()) flags |= Qt::TextWordWrap;
    // The mnemonic flag is added only when the label has a buddy, so that is the only case in
    // which '&' is measured as an underline marker rather than as a character.
    if (label.buddy() != nullptr) flags |= Qt::TextShowMnemonic;
    const QFontMetrics metrics(label.font());
    needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, label.text()).size();
  }
  // A label fails if it is too wide or too tall, and the message gives both sizes as WxH.
  if (needed.width() > room.width() || needed.height() > room.height()) {
    out.push_back(where + Name(label) + ": text \"" + label.text().toStdString() + "\" needs " +
                  Size(needed.width(), needed.height()) + ", the label gives " +
                  Size(room.width(), room.height()));
  }
}

void CheckButton(const std::string& where, const QAbstractButton& button,
                 std::vector<std::string>& out) {
  if (button.text().isEmpty()) return;
  QStyle::SubElement element;
  QStyleOptionButton option;
  // initFrom copies the button's state, direction and font into the option, and with the caption
  // set the style can compute the contents rectangle it gives the text.
  option.initFrom(&button);
  option.text = button.text();
  if (auto* push = qobject_cast<const QPushButton*>(&button)) {
    // Flat push buttons are not checked.
    if (push->isFlat()) return;
    element = QStyle::SE_PushButtonContents;
  } else if (qobject_cast<const QCheckBox*>(&button)) {
    element = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<const QRadioButton*>(&button)) {
    element = QStyle::SE_RadioButtonContents;
  } else {
    // Only push buttons, check boxes and radio buttons are checked; other QAbstractButton kinds
    // return without a message.
    return;
  }
  const QRect room = button.style()->subElementRect(element, &option, &button);
  const QFontMetrics metrics(button.font());
  QSize needed;
  // Wrapping option and check boxes are measured wrapped at the room's width with
  // kFlagsTestoACapo; any other button is measured on one line, where '&' counts as a mnemonic
  // marker.
  if (dynamic_cast<const OpzioneACapo*>(&button) || dynamic_cast<const CasellaACapo*>(&button)) {
    needed =
        metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), kFlagsTestoACapo, button.text())
            .size();
  } else {
    needed = metrics.size(Qt::TextShowMnemonic, button.text());
  }
  if (needed.width() > room.width() || needed.height() > room.height()) {
    out.push_back(where + Name(button) + ": caption \"" + button.text().toStdString() +
                  "\" needs " + Size(needed.width(), needed.height()) + ", the button gives " +
                  Size(room.width(), room.height()));
  }
}

// Works through one container: it gathers the visible children, checks each one's text, enters
// non-compound children, and then tests overlaps among the gathered siblings.
void Check(const std::string& window, const QWidget& container, std::vector<std::string>& out) {
  std::vector<const QWidget*> shown;
  for (QObject* child : container.children()) {
    auto* w = qobject_cast<const QWidget*>(child);
    // Children that are windows in their own right, such as dialogs parented here, are left out,
    // and so are hidden or empty ones.
    if (w == nullptr || w->isWindow() || !w->isVisible()) continue;
    if (w->width() <= 0 || w->height() <= 0) continue;
    shown.push_back(w);
  }
  const std::string where = window + ": ";
  for (const QWidget* w : shown) {
    if (auto* label = qobject_cast<const QLabel*>(w)) CheckLabel(where, *label, out);
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) CheckButton(where, *button, out);
    // The recursion passes on the window's name, not the container's, so every message starts with
    // the top window.
    if (!IsCompound(*w)) Check(window, *w, out);
  }
  // Each unordered pair of siblings is tested once; for example, 4 siblings give 6 pairs.
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const QWidget& a = *shown[i];
      const QWidget& b = *shown[j];
      if (!a.geometry().intersects(b.geometry())) continue;
      // Two frames may overlap, and a frame may wholly contain a control, as a group box holds its
      // fields; any other intersection is reported with the size of the shared rectangle.
      if (IsFrame(a) && IsFrame(b)) continue;
      if (IsFrame(a) && a.geometry().contains(b.geometry())) continue;
      if (IsFrame(b) && b.geometry().contains(a.geometry())) continue;
      const QRect common = a.geometry().intersected(b.geometry());
      out.push_back(where + Name(a) + " and " + Name(b) + " overlap by " +
                    Size(common.width(), common.height()));
    }
  }
}

// A line is a plain QFrame (not a subclass) at most 2 pixels thick in either direction.
bool IsLine(const QWidget& w) {
  return w.metaObject() == &QFrame::staticMetaObject && (w.height() <= 2 || w.width() <= 2);
}

// The visible controls of the window with their places in its coordinates;
// frames are looked into, compound controls are not.
void Collect(const QWidget& window, const QWidget& container,
             std::vector<std::pair<const QWidget*, QRect>>& out) {
  for (QObject* child : container.children()) {
    auto* w = qobject_cast<const QWidget*>(child);
    if (w == nullptr || w->isWindow() || !w->isVisible()) continue;
    if (w->width() <= 0 || w->height() <= 0) continue;
    // mapTo gives each control's position in window coordinates, so rectangles from different
    // parents can be compared directly.
    out.emplace_back(w, QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
    if (!IsCompound(*w)) Collect(window, *w, out);
  }
}

// Lines drawn across a control of any frame.
void CheckLines(const QWidget& window, std::vector<std::string>& out) {
  std::vector<std::pair<const QWidget*, QRect>> controls;
  Collect(window, window, controls);
  for (const auto& [line, at] : controls) {
    if (!IsLine(*line)) continue;
    for (const auto& [control, place] : controls) {
      // A line is itself a plain QFrame, so IsFrame is true for it; the line therefore skips
      // itself and every other frame, and only non-frame controls it touches are reported.
      if (IsFrame(*control) || !at.intersects(place)) continue;
      out.push_back(Name(window) + ": the line " + Name(*line) + " crosses " + Name(*control));
    }
  }
}

}  // namespace

// Sibling and text problems come first in the result, followed by line crossings; an empty vector
// means nothing was found.
std::vector<std::string> ProblemiDisposizione(const QWidget& window) {
  std::vector<std::string> out;
  Check(Name(window), window, out);
  CheckLines(window, out);
  return out;
}

}  // namespace narvos::testing

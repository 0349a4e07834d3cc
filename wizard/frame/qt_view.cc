/*
 * Implements the wizard's View on a Qt dialog. Build turns a FormDesign into widgets and keeps a
 * Control record for each control name, as well as the design order. Widgets are placed through a
 * layout that converts twips to pixels. Fire runs the handler lists that Qt signals reach, and
 * list double-clicks reach them through an event filter on the viewport. Close marks the view as
 * closing before ending or hiding it; any other close request is ignored and passed to the
 * OnCloseRequest handler. Escape presses the design's cancel button.
 */
#include "wizard/frame/qt_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <cmath>
#include <stdexcept>

#include "shared/form_helpers.h"

namespace narvos::wizard {

namespace {

// The window's border and caption bar, which its outer size includes.
constexpr int kBordiOrizzontali = 120;
// Resize subtracts these from the outer size in twips: a 7550 x 5775 page gets a client area of
// 7430 x 5325 twips.
constexpr int kBordiVerticali = 450;

// UTF-8 conversion both ways; Q uses the view's length, so the text needs no terminator.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) { return text.toStdString(); }

// Gives six hex digits padded with zeros, for style sheets: 0x808080 becomes #808080.
QString Colore(uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); }

}  // namespace

// Drops each single & that marks an access key and turns && into one &. "<  &Indietro" gives "<
// Indietro", "A&&B" gives "A&B", and a trailing & is dropped. Labels and frame titles show the
// stripped text, while buttons keep the marks.
std::string TestoSenzaTasti(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

// One for each design control, held by unique_ptr in controls_. Its address is captured by signal
// lambdas and by list_viewports_, and it stays valid because the object never moves.
struct QtView::Control {
  ControlDesign design;
  QWidget* widget = nullptr;
  Rect rect;
  std::string caption;  // labels, pictures and frames: the caption as set
  // data holds one value for each list or combo item, at the item's index, kept in step by
  // AddItem, RemoveItem and ClearItems.
  std::vector<int64_t> data;
  std::vector<std::function<void()>> click;
  std::vector<std::function<void()>> change;
  std::vector<std::function<void()>> double_click;
};

// Dialogs get a fixed-size dialog frame; pages also get a system menu and a minimise button.
QtView::QtView(const FormDesign& design, const Texts& texts) : texts_(texts), tag_(design.tag) {
  setObjectName(Q(design.name));
  if (design.is_dialog) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
  } else {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
  }
  setWindowTitle(Q(design.caption));
  // The layout is made before Build, which places every control through it.
  layout_ = new DisposizioneProgetto(*this, QSize());
  Build(design);
  // Resize runs last, so the layout gets the design's outer size.
  Resize(design.width, design.height);
}

QtView::~QtView() = default;

// Twips to pixels, rounded: at 15 twips per pixel, a 1155-twip button is 77 pixels wide.
int QtView::Px(int twips) const {
  return static_cast<int>(std::lround(twips / TwipsPerPixelX(this)));
}

// Build and SetTextsFromTags set batch_, so the many SetPlace and SetText calls inside them skip
// the layout update; SetTextsFromTags then runs one update at the end.
void QtView::Relayout() {
  if (!batch_) layout_->Aggiorna();
}

void QtView::Build(const FormDesign& design) {
  batch_ = true;
  for (const ControlDesign& d : design.controls) {
    QWidget* parent = this;
    // A container must come earlier in the design: Find throws for a name not yet built.
    if (!d.container.empty()) parent = Find(d.container).widget;
    auto c = std::make_unique<Control>();
    c->design = d;
    c->caption = d.caption;
    QWidget* w = nullptr;
    switch (d.kind) {
      case ControlKind::kLabel: {
        // Labels show the caption without access-key marks and wrap at their width; a colour of 0
        // leaves the default background.
        auto* label = new QLabel(Q(TestoSenzaTasti(d.caption)), parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (d.color != 0) {
          label->setAutoFillBackground(true);
          label->setStyleSheet(QStringLiteral("background-color: %1").arg(Colore(d.color)));
        }
        w = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(Q(d.caption), parent);
        // Only the design's default button takes Enter; with autoDefault off, a button that has
        // focus does not become the default.
        button->setAutoDefault(false);
        button->setDefault(d.is_default);
        // The lambda keeps the Control's address, which stays valid after the unique_ptr moves
        // into controls_.
        Control* self = c.get();
        connect(button, &QPushButton::clicked, this, [this, self] { Fire(self->click); });
        w = button;
        break;
      }
      case ControlKind::kOption: {
        auto* option = new OpzioneACapo(Q(d.caption), parent);
        Control* self = c.get();
        // Only the option being turned on fires its click handlers, not the one turned off with
        // it.
        connect(option, &QRadioButton::toggled, this, [this, self](bool on) {
          if (on) Fire(self->click);
        });
        w = option;
        break;
      }
      case ControlKind::kCheck: {
        auto* check = new CasellaACapo(Q(d.caption), parent);
        Control* self = c.get();
        // A check box fires its click handlers on every change of state, on or off.
        connect(check, &QCheckBox::toggled, this, [this, self] { Fire(self->click); });
        w = check;
        break;
      }
      case ControlKind::kText: {
        auto* edit = new QLineEdit(Q(d.caption), parent);
        Control* self = c.get();
        connect(edit, &QLineEdit::textChanged, this, [this, self] { Fire(self->change); });
        w = edit;
        break;
      }
      case ControlKind::kList: {
        auto* list = new QListWidget(parent);
        Control* self = c.get();
        // Any change of the current row fires the click handlers, so a choice made with the
        // keyboard fires them too.
        connect(list, &QListWidget::currentRowChanged, this, [this, self] { Fire(self->click); });
        // The viewport sees double-clicks on items and on the empty part alike.
        list->viewport()->installEventFilter(this);
        // Lets eventFilter find the Control from the viewport that got the double-click.
        list_viewports_[list->viewport()] = self;
        w = list;
        break;
      }
      case ControlKind::kCombo: {
        auto* combo = new QComboBox(parent);
        // Typing in the combo never adds an item; an editable combo starts with the caption as its
        // text.
        combo->setEditable(d.editable);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (d.editable) combo->setEditText(Q(d.caption));
        Control* self = c.get();
        // A new choice fires the click handlers; edited text fires the change handlers.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, self] { Fire(self->click); });
        connect(combo, &QComboBox::editTextChanged, this, [this, self] { Fire(self->change); });
        w = combo;
        break;
      }
      case ControlKind::kFrame: {
        QWidget* frame = nullptr;
        // A frame with a caption becomes a titled group box, and one without a caption becomes a
        // plain frame.
        if (d.caption.empty()) {
          frame = new QFrame(parent);
        } else {
          frame = new QGroupBox(Q(TestoSenzaTasti(d.caption)), parent);
        }
        if (d.color != 0) {
          frame->setAutoFillBackground(true);
          QPalette palette = frame->palette();
          palette.setColor(QPalette::Window, QColor::fromRgb(d.color));
          frame->setPalette(palette);
        }
        w = frame;
        break;
      }
      case ControlKind::kLine: {
        auto* line = new QFrame(parent);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        // A line of colour 0 takes the palette's Mid colour.
        palette.setColor(QPalette::Window,
                         d.color != 0 ? QColor::fromRgb(d.color) : palette.color(QPalette::Mid));
        line->setPalette(palette);
        w = line;
        break;
      }
      case ControlKind::kPicture:
        w = new QLabel(parent);
        break;
      case ControlKind::kProgress: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        w = bar;
        break;
      }
    }
    // The object name is the control name, so Qt lookups by name match the design.
    w->setObjectName(Q(d.name));
    w->setEnabled(d.enabled);
    if (d.bold) {
      QFont font = w->font();
      font.setBold(true);
      w->setFont(font);
    }
    c->widget = w;
    const std::string name = d.name;
    // order_ keeps design order, which SetTextsFromTags and reject walk; a repeated name would
    // replace the earlier record in controls_ while order_ lists the name twice.
    order_.push_back(name);
    controls_[name] = std::move(c);
    // The control is placed before it is shown; SetPlace skips the layout update while batch_ is
    // set.
    SetPlace(name, d.rect);
    w->setVisible(d.visible);
  }
  batch_ = false;
}

// Throws logic_error naming the window and the control when the name is unknown; every accessor
// below goes through it.
QtView::Control& QtView::Find(std::string_view name) {
  auto it = controls_.find(name);
  if (it == controls_.end()) {
    throw std::logic_error("window " + S(objectName()) + " has no control " + std::string(name));
  }
  return *it->second;
}

const QtView::Control& QtView::Find(std::string_view name) const {
  return const_cast<QtView*>(this)->Find(name);
}

QWidget* QtView::Widget(std::string_view control) const { return Find(control).widget; }

void QtView::Fire(const std::vector<std::function<void()>>& handlers) {
  // A handler may add handlers; run the ones there were.
  const std::vector<std::function<void()>> copy = handlers;
  for (const auto& handler : copy) handler();
}

// Clears closing_, so a view shown again refuses the close requests that Close did not start.
void QtView::Show() {
  closing_ = false;
  layout_->Aggiorna();
  show();
  // The offscreen platform of the tests stacks no windows.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    raise();
    activateWindow();
  }
}

// The zero-delay timer fires only once exec has started its event loop, so on_shown runs with the
// dialog already up. exec returns when Close calls done, and modal_ tells Close which way to end
// the view.
void QtView::ShowModal(const std::function<void()>& on_shown) {
  closing_ = false;
  modal_ = true;
  layout_->Aggiorna();
  QTimer::singleShot(0, this, [on_shown] {
    if (on_shown) on_shown();
  });
  exec();
  modal_ = false;
}

void QtView::Hide() { hide(); }

// closing_ lets closeEvent accept the close that follows; a modal view leaves exec through
// done(0), and a modeless one is hidden.
void QtView::Close() {
  closing_ = true;
  if (modal_) {
    done(0);
  } else {
    hide();
  }
}

bool QtView::IsVisible() const { return isVisible(); }

std::string QtView::Caption() const { return S(windowTitle()); }

void QtView::SetCaption(std::string_view caption) { setWindowTitle(Q(caption)); }

// Stores the outer size in twips and gives the layout the client size in pixels, less the border
// and the caption bar.
void QtView::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  layout_->ImpostaDimensione(QSize(Px(width - kBordiOrizzontali), Px(height - kBordiVerticali)));
}

void QtView::Centre() { CentraForm(*this); }

// The window caption changes only when the form tag yields a text. Each control that has a caption
// is then set from its own tag, in design order, with one layout update at the end.
void QtView::SetTextsFromTags() {
  if (auto caption = TestoDaTag(tag_, texts_)) SetCaption(*caption);
  batch_ = true;
  for (const std::string& name : order_) {
    Control& c = *controls_.at(name);
    if (!HasCaption(c.design.kind)) continue;
    if (auto caption = TestoDaTag(c.design.tag, texts_)) SetText(name, *caption);
  }
  batch_ = false;
  Relayout();
}

void QtView::SetProgramIcon() { setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon)); }

void QtView::Repaint() { repaint(); }

bool QtView::Has(std::string_view control) const { return controls_.contains(control); }

// Buttons, options and checks give their shown text, and combos their current text. A list gives
// its current item, or an empty string when it has none. Other kinds give the caption last set.
std::string QtView::Text(std::string_view control) const {
  const Control& c = Find(control);
  switch (c.design.kind) {
    case ControlKind::kButton:
    case ControlKind::kOption:
    case ControlKind::kCheck:
      return S(static_cast<QAbstractButton*>(c.widget)->text());
    case ControlKind::kText:
      return S(static_cast<QLineEdit*>(c.widget)->text());
    case ControlKind::kCombo:
      return S(static_cast<QComboBox*>(c.widget)->currentText());
    case ControlKind::kList: {
      auto* list = static_cast<QListWidget*>(c.widget);
      QListWidgetItem* item = list->currentItem();
      return item != nullptr && list->currentRow() >= 0 ? S(item->text()) : std::string();
    }
    default:
      return c.caption;
  }
}

void QtView::SetText(std::string_view control, std::string_view text) {
  Control& c = Find(control);
  switch (c.design.kind) {
    case ControlKind::kButton:
    case ControlKind::kOption:
    case ControlKind::kCheck:
      static_cast<QAbstractButton*>(c.widget)->setText(Q(text));
      Relayout();
      break;
    case ControlKind::kText:
      static_cast<QLineEdit*>(c.widget)->setText(Q(text));
      break;
    // An editable combo takes the text as typed. A fixed combo selects the first item equal to the
    // text without regard to case, and none (index -1) when nothing matches.
    case ControlKind::kCombo:
      if (auto* combo = static_cast<QComboBox*>(c.widget); combo->isEditable()) {
        combo->setEditText(Q(text));
      } else {
        SetListIndex(control, combo->findText(Q(text), Qt::MatchFixedString));
      }
      break;
    // A list selects the first item equal to the text, case included; when none matches, the
    // selection stays as it was.
    case ControlKind::kList: {
      auto* list = static_cast<QListWidget*>(c.widget);
      for (int i = 0; i < list->count(); ++i) {
        if (S(list->item(i)->text()) == text) {
          SetListIndex(control, i);
          break;
        }
      }
      break;
    }
    // The caption is stored with its access-key marks, so Text gives it back as it was set, while
    // the label shows it stripped.
    case ControlKind::kLabel:
      c.caption = text;
      static_cast<QLabel*>(c.widget)->setText(Q(TestoSenzaTasti(text)));
      Relayout();
      break;
    case ControlKind::kFrame:
      c.caption = text;
      if (auto* group = qobject_cast<QGroupBox*>(c.widget))
        group->setTitle(Q(TestoSenzaTasti(text)));
      Relayout();
      break;
    default:
      c.caption = text;
      break;
  }
}

bool QtView::IsEnabled(std::string_view control) const { return Find(control).widget->isEnabled(); }

void QtView::Enable(std::string_view control, bool enabled) {
  Find(control).widget->setEnabled(enabled);
}

// isHidden reflects the control's own flag, so a control in a hidden window still counts as shown.
bool QtView::IsShown(std::string_view control) const { return !Find(control).widget->isHidden(); }

void QtView::ShowControl(std::string_view control, bool shown) {
  Find(control).widget->setVisible(shown);
  Relayout();
}

Rect QtView::Place(std::string_view control) const { return Find(control).rect; }

// The twip rectangle is stored as given, so Place returns it unchanged whatever rounding the
// pixels took.
void QtView::SetPlace(std::string_view control, const Rect& rect) {
  Control& c = Find(control);
  c.rect = rect;
  QRect place;
  // linBordo1 {0, 4700, 7550, 0} gives a rectangle one pixel high, since abs(y2 - y1) is 0.
  if (c.design.kind == ControlKind::kLine) {
    // A line from (left, top) to (left + width, top + height), one pixel wide.
    const int x1 = Px(rect.left), y1 = Px(rect.top);
    const int x2 = Px(rect.left + rect.width), y2 = Px(rect.top + rect.height);
    place = QRect(std::min(x1, x2), std::min(y1, y2), std::max(1, std::abs(x2 - x1)),
                  std::max(1, std::abs(y2 - y1)));
  } else {
    place = PxDaTwips(*this, rect.left, rect.top, rect.width, rect.height);
  }
  layout_->Posiziona(*c.widget, place);
  Relayout();
}

void QtView::SetFocus(std::string_view control) { Find(control).widget->setFocus(); }

// Only button kinds have a value, their checked state; any other kind throws.
bool QtView::Value(std::string_view control) const {
  const Control& c = Find(control);
  if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) return button->isChecked();
  throw std::logic_error(std::string(control) + " has no value");
}

void QtView::SetValue(std::string_view control, bool value) {
  Control& c = Find(control);
  auto* button = qobject_cast<QAbstractButton*>(c.widget);
  if (button == nullptr) throw std::logic_error(std::string(control) + " has no value");
  // Unchecking a checked option turns auto-exclusivity off for the change and back on, leaving no
  // option of the group chosen.
  if (c.design.kind == ControlKind::kOption && !value && button->isChecked()) {
    // An option of a group cannot be cleared by itself in Qt.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
    return;
  }
  button->setChecked(value);
}

std::vector<std::string> QtView::Items(std::string_view list) const {
  const Control& c = Find(list);
  std::vector<std::string> items;
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) {
    for (int i = 0; i < l->count(); ++i) items.push_back(S(l->item(i)->text()));
  } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
    for (int i = 0; i < combo->count(); ++i) items.push_back(S(combo->itemText(i)));
  } else {
    throw std::logic_error(std::string(list) + " is no list");
  }
  return items;
}

// Signals are blocked, so adding never fires click or change handlers. The current row moves down
// when the item goes at or before it: with current 2 and an insert at 1, current becomes 3.
void QtView::AddItem(std::string_view list, std::string_view text, int64_t data) {
  Control& c = Find(list);
  // A sorted control inserts where ItemPosition puts the text among the present items; any other
  // control inserts at the end.
  const int position =
      c.design.sorted ? ItemPosition(Items(list), text) : static_cast<int>(Items(list).size());
  const QSignalBlocker blocker(c.widget);
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) {
    const int current = l->currentRow();
    l->insertItem(position, Q(text));
    if (current >= 0) l->setCurrentRow(current >= position ? current + 1 : current);
  } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
    const int current = combo->currentIndex();
    const QString edit = combo->currentText();
    combo->insertItem(position, Q(text));
    combo->setCurrentIndex(current < 0 ? -1 : (current >= position ? current + 1 : current));
    // setCurrentIndex(-1) above keeps a first insertion from leaving an item chosen, and this
    // restores the typed text of an editable combo that had no current item.
    if (combo->isEditable() && current < 0) combo->setEditText(edit);
  }
  c.data.insert(c.data.begin() + position, data);
}

void QtView::RemoveItem(std::string_view list, int index) {
  Control& c = Find(list);
  // An index outside the items does nothing; the bounds come from data, which has one entry for
  // each item.
  if (index < 0 || index >= static_cast<int>(c.data.size())) return;
  const QSignalBlocker blocker(c.widget);
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) {
    const int current = l->currentRow();
    delete l->takeItem(index);
    // Removing the current item leaves none, and a current item after it moves up by one: with
    // current 3 and index 1 removed, current becomes 2.
    l->setCurrentRow(current == index ? -1 : (current > index ? current - 1 : current));
  } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
    const int current = combo->currentIndex();
    combo->removeItem(index);
    combo->setCurrentIndex(current == index ? -1 : (current > index ? current - 1 : current));
  }
  c.data.erase(c.data.begin() + index);
}

void QtView::ClearItems(std::string_view list) {
  Control& c = Find(list);
  const QSignalBlocker blocker(c.widget);
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) {
    l->clear();
  } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
    const QString edit = combo->currentText();
    combo->clear();
    // An editable combo keeps its typed text after the items are cleared.
    if (combo->isEditable()) combo->setEditText(edit);
  }
  c.data.clear();
}

int64_t QtView::ItemData(std::string_view list, int index) const {
  const Control& c = Find(list);
  // An index out of range gives 0 rather than throwing.
  if (index < 0 || index >= static_cast<int>(c.data.size())) return 0;
  return c.data[static_cast<size_t>(index)];
}

int QtView::ListIndex(std::string_view list) const {
  const Control& c = Find(list);
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) return l->currentRow();
  if (auto* combo = qobject_cast<QComboBox*>(c.widget)) return combo->currentIndex();
  throw std::logic_error(std::string(list) + " is no list");
}

void QtView::SetListIndex(std::string_view list, int index) {
  Control& c = Find(list);
  if (auto* l = qobject_cast<QListWidget*>(c.widget)) {
    if (index < 0) {
      // No current row is no change Qt reports; the runtime raised none either.
      const QSignalBlocker blocker(l);
      l->setCurrentRow(-1);
      l->clearSelection();
      return;
    }
    // A valid index goes through Qt unblocked, so the click handlers fire when the row changes.
    l->setCurrentRow(index);
  } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
    // A combo fires on any change of index, -1 included.
    combo->setCurrentIndex(index);
  } else {
    throw std::logic_error(std::string(list) + " is no list");
  }
}

void QtView::FitColumns(std::string_view list) {
  auto* l = qobject_cast<QListWidget*>(Find(list).widget);
  if (l == nullptr) throw std::logic_error(std::string(list) + " is no list box");
  const std::vector<std::string> items = Items(list);
  // Two column widths starting at 0 are filled by CalcolaLarghezzeColonne from the items and then
  // applied to the list by ImpostaTabulazioniLista.
  std::vector<int32_t> widths = {0, 0};
  CalcolaLarghezzeColonne(items, widths, *l);
  ImpostaTabulazioniLista(*l, widths);
}

void QtView::SetProgress(std::string_view bar, int maximum, int value) {
  auto* progress = qobject_cast<QProgressBar*>(Find(bar).widget);
  if (progress == nullptr) throw std::logic_error(std::string(bar) + " is no progress bar");
  progress->setMaximum(maximum);
  progress->setValue(value);
}

// Handlers accumulate; Fire runs each registered handler in the order it was added.
void QtView::OnClick(std::string_view control, std::function<void()> handler) {
  Find(control).click.push_back(std::move(handler));
}

void QtView::OnChange(std::string_view control, std::function<void()> handler) {
  Find(control).change.push_back(std::move(handler));
}

void QtView::OnDoubleClick(std::string_view list, std::function<void()> handler) {
  Control& c = Find(list);
  // Only list boxes take double-click handlers, since only their viewports are watched.
  if (c.design.kind != ControlKind::kList) {
    throw std::logic_error(std::string(list) + " is no list");
  }
  c.double_click.push_back(std::move(handler));
}

bool QtView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (auto it = list_viewports_.find(watched); it != list_viewports_.end()) {
      // The press before it has selected the item under the pointer.
      Fire(it->second->double_click);
      // Returning true consumes the double-click, so the list does not also handle it.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void QtView::OnCloseRequest(std::function<void()> handler) {
  on_close_request_ = std::move(handler);
}

// A close that Close started is accepted. Any other, such as the title bar's close button, is
// ignored and handed to the close-request handler when one is set.
void QtView::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  if (on_close_request_) on_close_request_();
}

void QtView::reject() {
  // Escape presses the cancel button; without one it does nothing.
  for (const std::string& name : order_) {
    Control& c = *controls_.at(name);
    // Only the first cancel button in design order counts; when it is disabled or hidden Escape
    // does nothing, and the dialog is never rejected.
    if (!c.design.is_cancel) continue;
    if (c.widget->isEnabled() && c.widget->isVisible()) {
      static_cast<QAbstractButton*>(c.widget)->click();
    }
    return;
  }
}

// Each view created shares the factory's texts.
std::unique_ptr<View> QtViewFactory::Create(const FormDesign& design) {
  return std::make_unique<QtView>(design, texts_);
}

}  // namespace narvos::wizard

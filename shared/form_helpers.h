// Form and list helpers the Qt programs share: centring a window, captions
// from the program's string table, list tab stops and horizontal extent,
// text measuring.
//
// Tags: a form's or control's tag is the dynamic property "tag" (set it in
// Designer as a dynamic string property, or with setProperty("tag", ...)). It
// holds the number of a string of the program's string table, then ";" and
// any further text, e.g. "1302;" or "1302;note". A tag without ";" carries no
// number.
//
// Twips are converted with the screen's horizontal twips per pixel, 1440
// divided by the logical dots per inch of the widget's screen.
//
// Captions and fonts: the designs were measured for another platform's
// fonts. Windows whose controls sit at their designs' positions lay them out
// with DisposizioneProgetto (the rule of shared/disposizione.h), so that a
// caption is never cut or run over at the fonts of this machine; a value
// that may be long is shown in an EtichettaElisa.
//
// Call these on the user-interface thread only. None of them reports an
// error.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/string_table.h"
#include "shared/form_rules.h"

class QListView;
class QObject;
class QWidget;

namespace narvos {

// Looks up a string number in the program's string table; nullopt when the
// table has no such number.
using StringLookup = std::function<std::optional<std::string>(int32_t)>;

// The screen's horizontal twips per pixel for `widget` (its screen, else the
// primary screen; 15 when there is none).
double TwipsPerPixelX(const QWidget* widget = nullptr);

// Moves the window, size unchanged, so that its frame is centred on its
// screen; a window larger than the screen gets negative coordinates.
void CentraForm(QWidget& form);

// The string number of a tag (see above); any value that is not text-like
// reads as its text form, so a bare number with no ";" gives 0.
int32_t NumeroDaTag(const QVariant& tag);

// Sets the window title of `form` and the caption of each control beneath it
// from the string whose number the object's "tag" gives. Controls with a
// caption are labels, buttons (push, check, radio, tool), group boxes, menus
// and actions (menu items), visited in the order of the object tree. With
// `rinomina_oem` on, each text goes through SostituisciNomiOEM first. A tag
// without a number, or a number missing from the table, leaves the caption as
// designed. Controls without a caption (edits, lists) are passed over.
void ImpostaTestiForm(QWidget& form, const StringLookup& strings, bool rinomina_oem);
// The same with the program's string table (see platform/string_table.h).
void ImpostaTestiForm(QWidget& form, const strings::Table& table, bool rinomina_oem);

// The average character width of the widget's current font plus 1, in pixels;
// with `unit_flag` 1 in twips (rounded half to even).
int32_t LarghezzaMediaCarattere(const QWidget& widget, int16_t unit_flag);

// Draws a list's items with their tab characters expanded to given stops, and
// makes each row at least as wide as the list's horizontal extent so that the
// list scrolls horizontally over it. ImpostaTabulazioniLista installs it.
class TabStopDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TabStopDelegate(QObject* parent = nullptr);

  // Stops in dialog template units; `unit_pixels` is the width of one unit.
  // No stops: the list's default (every 32 units); one stop: the spacing of
  // evenly spaced stops (a spacing of 0 also means the default).
  void SetTabStops(std::vector<int32_t> stops, double unit_pixels);
  void SetHorizontalExtent(int32_t pixels);

  const std::vector<int32_t>& tab_stops() const { return stops_; }
  int32_t horizontal_extent() const { return extent_; }
  // Stop positions in pixels as drawn: one entry for evenly spaced stops.
  std::vector<double> StopPixels() const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::vector<int32_t> stops_;
  double unit_pixels_ = 1;
  int32_t extent_ = 0;
};

// Lays out a list for columns of widths W(0)..W(n) in twips: tab stops T(0) to
// T(n-1) from CalcolaTabulazioni with c = LarghezzaMediaCarattere(list font,
// pixels) + 1, horizontal extent (T(n) div 4) * c pixels, then repaints.
// Returns what it set.
TabulazioniLista ImpostaTabulazioniLista(QListView& list, std::span<const int32_t> widths);

// Measures each text in `measuring`'s current font (twips, as whole numbers)
// and applies the column-width rule of AggiornaLarghezzaColonna to element 1
// of `widths`.
void CalcolaLarghezzeColonne(std::span<const std::string> items, std::vector<int32_t>& widths,
                             const QWidget& measuring);

// Lays out the controls of a window that are placed at their designs'
// positions (in pixels; PxDaTwips converts) by the rule of
// shared/disposizione.h: each caption (QLabel with text) takes the height its
// text needs at its width, in its own font; what it would overlap moves down
// with everything below it; frames (plain QFrame, QGroupBox) grow around the
// controls they hold, and the window's client area grows by as much as its
// lowest control moved, at its designed width. Controls may lie in frames
// that are themselves placed (their places are relative to the frame).
//
// The layout runs again on Aggiorna, and by itself when a placed control's
// text, font or visibility changes while the window is shown (Qt's layout
// request) and when the window is shown. Controls not placed here are left
// where they are and are not looked at.
class DisposizioneProgetto : public QObject {
  Q_OBJECT

 public:
  // `window`: the window whose client area measures `size` as designed; it
  // keeps that size, grown as needed (its fixed size). The object belongs to
  // the window.
  DisposizioneProgetto(QWidget& window, QSize size);

  void ImpostaDimensione(QSize size);
  QSize dimensione() const { return size_; }
  // Puts `control` (a child of the window or of a placed frame) at its
  // designed place; Aggiorna lays it out with the others.
  void Posiziona(QWidget& control, const QRect& place);
  // The designed place of a control; an empty rectangle for one not placed.
  QRect Progetto(const QWidget& control) const;
  // Lays out now.
  void Aggiorna();
  // How much taller than designed the window's client area now is.
  int crescita() const { return growth_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int DisponiContenitore(QWidget& container);

  QWidget& window_;
  QSize size_;
  std::map<QWidget*, QRect> places_;
  int growth_ = 0;
  bool running_ = false;
};

// A rectangle in twips as pixels of `widget`'s screen: each edge is rounded,
// so that controls that meet in twips meet in pixels.
QRect PxDaTwips(const QWidget& widget, int left, int top, int width, int height);

// The height a label's text needs at the label's width in its own font (its
// margins included); nullopt for a label that shows a picture.
std::optional<int> AltezzaTesto(const QLabel& label, int width);

// An option button and a check box whose caption wraps at their width, as
// the designs' captions of two lines do: the indicator stays at the left,
// centred on the caption's height; the whole caption takes clicks.
// heightForWidth gives the height the caption needs.
template <typename Button>
class PulsanteACapo : public Button {
 public:
  explicit PulsanteACapo(const QString& text, QWidget* parent = nullptr);

  // The room the caption is drawn in, at the button's present size.
  QRect AreaTesto() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};
using OpzioneACapo = PulsanteACapo<QRadioButton>;
using CasellaACapo = PulsanteACapo<QCheckBox>;

// The flags a wrapping button's caption is drawn with.
inline constexpr int kFlagsTestoACapo =
    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

// A label for a value that may be long (a filter, a path, a data source): on
// one line, and when the value is wider than the label it shows the value's
// start and end around "…" with the whole value as its tooltip. text() stays
// the whole value; its size hint does not grow with it.
class EtichettaElisa : public QLabel {
  Q_OBJECT

 public:
  explicit EtichettaElisa(QWidget* parent = nullptr);
  explicit EtichettaElisa(const QString& text, QWidget* parent = nullptr);

  // The text as shown at the label's present width.
  QString TestoMostrato() const;
  bool Elisa() const { return TestoMostrato() != text(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace narvos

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
// Call these on the user-interface thread only. None of them reports an
// error.
#pragma once

#include <QStyledItemDelegate>
#include <QVariant>
#include <cstdint>
#include <functional>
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

}  // namespace narvos

// The rules behind the form and list helpers, free of widgets: string numbers
// in tags, file paths, capitals after a separator, file existence, centring
// and the list-box arithmetic (tab stops, horizontal extent, column widths).
// form_helpers.h applies them to Qt widgets; tests call them directly.
//
// Units: twips (1/1440 inch) for sizes and positions of forms and texts,
// pixels for font metrics, dialog template units (four to an average
// character width) for list tab stops.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace narvos {

// ---------------------------------------------------------------- tags

// The string number kept in a tag: the text before the first ";" when it is a
// number (blanks around it allowed, a fraction rounds half to even), else 0.
// 0 too for an empty tag, a tag without ";" and a number outside 32 bits.
int32_t NumeroDaTag(std::string_view tag);

// ---------------------------------------------------------------- paths

// The full path of `file_name` in `folder`, joined with a single "/". An
// empty `folder` first becomes the program folder (NARVOS_HOME, else the
// executable's folder) and the caller's variable receives it.
std::string PercorsoCompleto(std::string_view file_name, std::string& folder);

// `text` with the character after each occurrence of `separator` in upper
// case (ASCII and Latin-1 letters); every other character unchanged. The
// search goes on from the character after each separator found. An empty
// separator changes nothing. For texts that are shown only: a path upper-cased
// this way no longer names the same file on a case-sensitive file system.
std::string MaiuscoleDopoSeparatore(std::string_view text, std::string_view separator);

// `text` with every ASCII and Latin-1 letter in upper case, as UCase does with
// the ANSI code page; every other character unchanged.
std::string Maiuscole(std::string_view text);

// True when a search for `path` finds an ordinary file: the last part may be a
// pattern with "*" and "?", matched without regard to case; folders and hidden
// files (names starting with ".") do not count; the folder part is resolved
// without regard to case. A path ending in "/" asks whether that folder holds
// such a file. False for an empty path and on any failure; never throws.
bool EsisteFile(std::string_view path);

// ---------------------------------------------------------------- centring

struct PosizioneForm {
  double left = 0;  // twips
  double top = 0;   // twips
};

// (screen - form) / 2 on each axis, not rounded; negative for a form larger
// than the screen.
PosizioneForm PosizioneCentrata(double screen_width, double screen_height, double form_width,
                                double form_height);

// ---------------------------------------------------------------- list layout

// LarghezzaMediaCarattere from the metrics: the average character width
// `average_pixels` plus 1; with `unit_flag` 1 that value in twips, rounded
// half to even.
int32_t LarghezzaMediaDaMetrica(int32_t average_pixels, int16_t unit_flag,
                                double twips_per_pixel);

struct TabulazioniLista {
  // T(0)..T(n): right edge of each column in dialog template units.
  std::vector<int32_t> edges;
  // The stops sent to the list: T(0)..T(n-1). One stop is the spacing of
  // evenly spaced stops; none means the list's default stops.
  std::vector<int32_t> tab_stops;
  // Horizontal extent in pixels: (T(n) div 4) * c; 0 for no widths.
  int32_t horizontal_extent = 0;
};

// Tab stops for column widths W(0)..W(n) in twips: c is the list's average
// character width in pixels plus 2 (LarghezzaMediaCarattere in pixels, + 1);
// P(i) = W(i) / twips_per_pixel rounded half to even; T(0) = 4 * (P(0) div c),
// T(i) = T(i-1) + 4 * (P(i) div c).
TabulazioniLista CalcolaTabulazioni(std::span<const int32_t> widths_twips, int32_t c,
                                    double twips_per_pixel);

// The column-width rule for measured texts: element 1 of `widths` becomes the
// larger of its value and the widest measure plus 300 twips; unchanged with no
// measures. Other elements are left alone; a list shorter than two elements
// is first extended with zeros.
void AggiornaLarghezzaColonna(std::span<const int32_t> text_widths_twips,
                              std::vector<int32_t>& widths);

// A text width measured in (fractional) twips as the 32-bit whole number the
// width rule takes (half to even).
int32_t TwipsInteri(double twips);

}  // namespace narvos

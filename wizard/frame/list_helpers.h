// The list helpers of the pages: finding an item in a list or combo box by
// its text or by the beginning of it, and fitting a list's tab stop to its
// widest item.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "wizard/frame/view.h"

namespace narvos::wizard {

// The position (from 0) of the item equal to `testo` without regard to case
// (ASCII letters); of several, the last; -1 when none is.
int CercaInLista(std::span<const std::string> voci, std::string_view testo);
int CercaInLista(const View& view, std::string_view lista, std::string_view testo);

// The position (from 0) of the first item that begins with `testo` without
// regard to case (ASCII letters), as a list's own search for a text selects
// it; -1 when none does.
int CercaPrefissoInLista(std::span<const std::string> voci, std::string_view testo);
int CercaPrefissoInLista(const View& view, std::string_view lista, std::string_view testo);

// Sets the list box's tab stop and horizontal extent so that its widest item
// fits, measured in the list's own font.
void AdattaColonneLista(View& view, std::string_view lista);

}  // namespace narvos::wizard

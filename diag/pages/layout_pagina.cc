/*
 * Returns the one fixed page layout in twips, with every button and line placed from the page's
 * width and height; it keeps no state.
 */
#include "diag/pages/layout_pagina.h"

namespace narvos::diag {

LayoutPagina CalcolaLayoutPagina() {
  constexpr int32_t kLarghezzaPulsante = 1155;
  constexpr int32_t kAltezzaPulsante = 330;
  LayoutPagina l;
  l.altezza = 5775;
  l.larghezza = 7550;
  l.cmdFine = {l.larghezza - 1500, l.altezza - 800, kLarghezzaPulsante, kAltezzaPulsante};
  // Avanti directly right of Indietro.
  l.cmdAvanti = {4925, l.altezza - 875, kLarghezzaPulsante, kAltezzaPulsante};
  // Indietro's left is 7550 − 3780 = 3770, and its right edge, 3770 + 1155 = 4925, is where Avanti
  // begins.
  l.cmdIndietro = {l.larghezza - 3780, l.altezza - 875, kLarghezzaPulsante, kAltezzaPulsante};
  l.cmdAnnulla = {l.larghezza - 1400, l.altezza - 875, kLarghezzaPulsante, kAltezzaPulsante};
  l.linBordo1 = {0, l.larghezza, 4700};
  l.linBordo2 = {0, l.larghezza, 4715};
  l.linBordoAltoScuro = {0, l.larghezza, 855};
  l.linBordoAltoChiaro = {0, l.larghezza, 870};
  l.fraSfondo = {-45, -90, l.larghezza, 950};
  return l;
}

}  // namespace narvos::diag

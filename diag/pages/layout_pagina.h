// The common page layout of the collector's pages (ImpostaPulsanti) in
// twips: every page 7550 wide and 5775 high with its four wizard buttons
// (1155 × 330) along the bottom, Fine hidden, two lines above the buttons,
// two below the white header band `fraSfondo`. The windows convert twips
// with the screen's twips per pixel.
#pragma once

#include <cstdint>

namespace narvos::diag {

struct Rettangolo {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rettangolo&) const = default;
};

struct Linea {
  int32_t x1 = 0, x2 = 0, y = 0;
  bool operator==(const Linea&) const = default;
};

struct LayoutPagina {
  int32_t larghezza = 0, altezza = 0;
  Rettangolo cmdFine, cmdAvanti, cmdIndietro, cmdAnnulla;
  Linea linBordo1, linBordo2, linBordoAltoScuro, linBordoAltoChiaro;
  Rettangolo fraSfondo;
};

// The string numbers of the wizard buttons' captions.
inline constexpr int kTestoCmdFine = 10;
inline constexpr int kTestoCmdAvanti = 9;
inline constexpr int kTestoCmdIndietro = 8;
inline constexpr int kTestoCmdAnnulla = 2;

LayoutPagina CalcolaLayoutPagina();

}  // namespace narvos::diag

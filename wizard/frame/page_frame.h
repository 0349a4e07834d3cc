// The frame every wizard page wears: a window of fixed size with a header
// band, two pairs of separator lines, the row of buttons Annulla,
// < Indietro, Avanti > (and Fine, hidden), the hint labels, the wizard's icon
// and a caption that names the site being configured. A page applies it in
// its Form_Load with ImpostaForm; its design starts from FrameControls.
#pragma once

#include <string>
#include <vector>

#include "wizard/frame/form_design.h"

namespace narvos::wizard {

class Navigator;
class Page;

// The page's outer size, twips.
inline constexpr int kLarghezzaPagina = 7550;
inline constexpr int kAltezzaPagina = 5775;

// Where the frame puts its controls on a page of `width` x `height` twips.
struct GeometriaCornice {
  Rect cmdFine, cmdAvanti, cmdIndietro, cmdAnnulla;
  Rect fraSfondo;
  // Lines: from (left, top) to (left + width, top).
  Rect linBordo1, linBordo2, linBordoAltoScuro, linBordoAltoChiaro;
  // The hint labels keep their size; only their corner moves.
  int lblSuggerimento_left = 0, lblSuggerimento_top = 0;
  int lblConsiglio_left = 0, lblConsiglio_top = 0;
};
GeometriaCornice CalcolaCornice(int width = kLarghezzaPagina, int height = kAltezzaPagina);

// The hint labels' design texts: a tag naming their string, or none.
struct TestiSuggerimento {
  std::string suggerimento_caption = "Suggerimento:";
  std::string suggerimento_tag{};
  std::string consiglio_caption = "Non presente";
  std::string consiglio_tag{};
};

// The controls of the frame, as a page's design starts: cmdAnnulla (the
// cancel button, Escape), cmdIndietro, cmdAvanti (the default button,
// Enter), cmdFine, picGrafica, the header band fraSfondo, the lines and the
// hint labels. A page adds its own controls after them; a page's title
// labels lie in fraSfondo (container "fraSfondo").
std::vector<ControlDesign> FrameControls(const TestiSuggerimento& testi = {});

// The design of a page of the standard size whose caption is string
// `caption_tag` ("wizardcfg di Narvo’s"), with the frame's controls and Fine
// disabled; the page adds its own controls.
FormDesign DisegnoPagina(std::string name, std::string caption_tag,
                         const TestiSuggerimento& testi = {});

// Frames a page that is loading: size, buttons (captions 10, 9, 8 and 2;
// Fine hidden), picture hidden, lines, header band, icon, hint labels; adds
// the page to colForm (once); centres it and sets its texts from the tags;
// and when the current site has a name appends " - " + sNomeSito + " (" +
// sCodiceSito + ")" to its caption. A page that wants another caption on a
// frame button sets it afterwards.
void ImpostaForm(Page& page);

// Unloads every page of colForm, then drops colForm: later framing adds
// nothing to it.
void ScaricaTutteLeForm(Navigator& navigator);

}  // namespace narvos::wizard

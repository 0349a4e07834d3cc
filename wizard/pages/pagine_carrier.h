// What the carrier pages share: the edition code, the destination-type
// words, the page each step of the carrier routing leads to, and the
// mirroring of a drop-down list into the shared state.
#pragma once

#include <string>

#include "wizard/carriers/instradamento.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/frame/page_frame.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

class Navigator;

// A carrier page's design as it starts: the page's name and caption
// string, the standard size, the frame's controls with Fine disabled, and
// the two heading labels of the header band (`titolo`, then
// `lblDescrizione` when `descrizione_tag` is not empty).
FormDesign DisegnoPaginaCarrier(std::string_view form, std::string_view tag,
                                const TestiSuggerimento& suggerimento, std::string_view titolo,
                                std::string_view titolo_tag, std::string_view descrizione_tag);

// The edition code (string 56): "1" single country, "2" international.
std::string Edizione(const Texts& texts);

// The destination-type words start-up loaded.
TipiDestinazione Tipi(const FixedWords& parole);

// The page of a routing result, loaded when it is asked for the first time.
// kResta has no page: std::logic_error.
Page& PaginaDi(Navigator& navigator, PaginaCarrier pagina);

// A drop-down list as later pages read it: its text and its selected item.
StatoCombo LeggiCombo(const View& view, std::string_view combo);

// Shows an error's text with the exclamation icon and the title 51.
void MostraErrorePagina(const Services& services, const std::exception& e);

}  // namespace narvos::wizard

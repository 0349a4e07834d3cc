// What the carrier pages share: the edition code, the destination-type
// words, the page each step of the carrier routing leads to, and the
// mirroring of a drop-down list into the shared state.
#pragma once

#include <string>

#include "wizard/carriers/instradamento.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

class Navigator;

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

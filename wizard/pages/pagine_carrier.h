// What the carrier pages share: the edition code, the destination-type
// words, the page each step of the carrier routing leads to, and the
// mirroring of a drop-down list into the shared state.
#pragma once

#include <filesystem>
#include <optional>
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

// What Back on the summary page and on the charging mode page looks at.
StatoIndietro StatoIndietroDa(const Context& w);

// The group list `lstGruppi` of the urban and special tariff group pages:
// the groups of a price list that have tariffs of the national, urban,
// adjacent, regional or district type. It is read again only for another
// price-list file (two carriers that share a name are two files), so going
// back and forth with the same carrier keeps the selection.
class ListaGruppi {
 public:
  // Fills the list from `listino` unless it holds that file's groups
  // already, and selects a lone group. A price list that cannot be opened
  // or read leaves the list empty and counts as read.
  void Carica(View& view, const std::filesystem::path& listino, const TipiDestinazione& tipi);

 private:
  std::optional<std::filesystem::path> caricato_;
};

// A group list as later pages and the final save read it.
StatoFrmGruppi LeggiGruppi(const View& view);

// A group page's Avanti: true with a group selected; otherwise shows
// `messaggio` (exclamation icon, title 51), puts the focus on the list and
// gives false.
bool GruppoScelto(const Services& services, View& view, int messaggio);

// Shows an error's text with the exclamation icon and the title 51.
void MostraErrorePagina(const Services& services, const std::exception& e);

}  // namespace narvos::wizard

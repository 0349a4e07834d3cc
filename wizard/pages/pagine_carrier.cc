/*
 * Builds what the carrier pages share: the starting form design, the edition and destination-type
 * lookups, the page each routing result leads to, and readers that copy a view's combo or group
 * list into the state structs that later pages and the save read. ListaGruppi remembers the last
 * price-list file it loaded, so asking again for the same file leaves the view, and its selection,
 * as they were.
 */
#include "wizard/pages/pagine_carrier.h"

#include <stdexcept>

#include "platform/causes.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/pages/frm_scelta_regionali_adiacenti.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/frm_template.h"
#include "wizard/pages/frm_tipo_tariffazione.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

FormDesign DisegnoPaginaCarrier(std::string_view form, std::string_view tag,
                                const TestiSuggerimento& suggerimento, std::string_view titolo,
                                std::string_view titolo_tag, std::string_view descrizione_tag) {
  FormDesign d{.name = std::string(form),
               .caption = "wizardcfg di Narvo’s",
               .tag = std::string(tag),
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls(suggerimento);
  // Only the frame control named cmdFine is changed; the others stay as FrameControls built them.
  for (ControlDesign& c : d.controls) {
    if (c.name == "cmdFine") c.enabled = false;
  }
  // The title label is added before lblDescrizione, so the header controls keep that order in the
  // design.
  d.controls.push_back({.name = std::string(titolo),
                        .kind = ControlKind::kLabel,
                        .rect = {240, 150, 6900, 300},
                        .tag = std::string(titolo_tag),
                        .container = "fraSfondo"});
  // An empty descrizione_tag adds no description label at all, leaving the title alone in the
  // header.
  if (!descrizione_tag.empty()) {
    d.controls.push_back({.name = "lblDescrizione",
                          .kind = ControlKind::kLabel,
                          .rect = {480, 450, 6600, 450},
                          .tag = std::string(descrizione_tag),
                          .container = "fraSfondo"});
  }
  return d;
}

std::string Edizione(const Texts& texts) { return texts.Load(kTestoEdizione); }

TipiDestinazione Tipi(const FixedWords& p) {
  return {p.sTipoDistrettuali, p.sTipoLocali, p.sTipoNazionali, p.sTipoAdiacenti, p.sTipoRegionali};
}

// Each case gets its page through Navigator::Form; kResta, and any value the switch does not list,
// leaves the switch and reaches the throw.
Page& PaginaDi(Navigator& n, PaginaCarrier pagina) {
  switch (pagina) {
    case PaginaCarrier::kArea:
      return n.Form<FrmArea>();
    case PaginaCarrier::kCarrier:
      return n.Form<FrmCarrier>();
    case PaginaCarrier::kTemplate:
      return n.Form<FrmTemplate>();
    case PaginaCarrier::kSceltaUrbano:
      return n.Form<FrmSceltaUrbano>();
    case PaginaCarrier::kTipoTariffazione:
      return n.Form<FrmTipoTariffazione>();
    case PaginaCarrier::kCarrierDescrizione:
      return n.Form<FrmCarrierDescrizione>();
    case PaginaCarrier::kProprietaCarrier:
      return n.Form<FrmProprietaCarrier>();
    case PaginaCarrier::kSceltaRegionali:
      return n.Form<FrmSceltaRegionali>();
    case PaginaCarrier::kSceltaGruppoAdiacenti:
      return n.Form<FrmSceltaGruppoAdiacenti>();
    case PaginaCarrier::kCommesse:
      return n.Form<FrmCommesse>();
    case PaginaCarrier::kResta:
      break;
  }
  throw std::logic_error("no page to show");
}

// Only the combo's text is read; the other fields of StatoCombo keep their default values.
StatoCombo LeggiCombo(const View& view, std::string_view combo) {
  StatoCombo c;
  c.Text = view.Text(combo);
  return c;
}

// gruppi_urbani comes from the urban page's stored ListCount, so it reflects that list as the
// urban page last saved it into the state, not the view as it is now.
StatoIndietro StatoIndietroDa(const Context& w) {
  const WizardState& s = w.state;
  StatoIndietro stato;
  stato.edizione = Edizione(w.services.texts);
  stato.bOEMScatti = s.bOEMScatti;
  stato.gruppi_urbani = s.frmSceltaUrbano.ListCount > 0;
  stato.scelti = s.frmCarrier.lstSelezionati.size();
  stato.bHaLocali = s.bHaLocali;
  return stato;
}

void ListaGruppi::Carica(View& view, const std::filesystem::path& listino,
                         const TipiDestinazione& tipi) {
  // The first call has nothing stored and always loads; a later call with the same path returns
  // before touching the view.
  if (caricato_ == listino) return;
  view.Repaint();
  view.ClearItems("lstGruppi");
  // A failure is swallowed, and caricato_ is still set below, so the same file is not read again
  // until another file is asked for.
  try {
    for (const std::string& gruppo : GruppiSelezionabili(listino, tipi)) {
      view.AddItem("lstGruppi", gruppo);
    }
  } catch (const std::exception&) {
    // A price list that cannot be read lists nothing.
  }
  // A lone group is selected so GruppoScelto passes without a click; with none or several, nothing
  // is selected after ClearItems.
  if (view.Items("lstGruppi").size() == 1) view.SetListIndex("lstGruppi", 0);
  caricato_ = listino;
}

// With 3 items and index 1, ListCount is 3 and Text is the second item; index -1 or one past the
// end leaves Text empty.
StatoFrmGruppi LeggiGruppi(const View& view) {
  const int indice = view.ListIndex("lstGruppi");
  const std::vector<std::string> voci = view.Items("lstGruppi");
  StatoFrmGruppi g;
  g.ListCount = voci.size();
  if (indice >= 0 && static_cast<size_t>(indice) < voci.size()) {
    g.Text = voci[static_cast<size_t>(indice)];
  }
  return g;
}

// Any selected item is enough; `messaggio` is a string number looked up in the texts.
bool GruppoScelto(const Services& services, View& view, int messaggio) {
  if (view.ListIndex("lstGruppi") >= 0) return true;
  services.Notify(services.texts.Load(messaggio), MessageIcon::kExclamation, kTitoloAttenzione);
  view.SetFocus("lstGruppi");
  return false;
}

void MostraErrorePagina(const Services& services, const std::exception& e) {
  services.Notify(DescribeError(e), MessageIcon::kExclamation, kTitoloAttenzione);
}

}  // namespace narvos::wizard

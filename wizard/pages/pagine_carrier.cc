#include "wizard/pages/pagine_carrier.h"

#include <stdexcept>

#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/pages/segnaposto_carrier.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

std::string Edizione(const Texts& texts) { return texts.Load(kTestoEdizione); }

TipiDestinazione Tipi(const FixedWords& p) {
  return {p.sTipoDistrettuali, p.sTipoLocali, p.sTipoNazionali, p.sTipoAdiacenti,
          p.sTipoRegionali};
}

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

StatoCombo LeggiCombo(const View& view, std::string_view combo) {
  StatoCombo c;
  c.Text = view.Text(combo);
  c.ListIndex = view.ListIndex(combo);
  const std::vector<std::string> voci = view.Items(combo);
  if (c.ListIndex >= 0 && static_cast<size_t>(c.ListIndex) < voci.size()) {
    c.Voce = voci[static_cast<size_t>(c.ListIndex)];
  }
  return c;
}

void MostraErrorePagina(const Services& services, const std::exception& e) {
  services.Notify(e.what(), MessageIcon::kExclamation, kTitoloAttenzione);
}

}  // namespace narvos::wizard

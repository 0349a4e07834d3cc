/*
 * Builds the charging mode page, where time-based or pulse-based charging is chosen and a pulse
 * cost is typed. Clicks on the two options enable or disable the cost field. Form_Activate
 * preselects pulse charging and shows the stored cost, and cmdAvanti_Click checks the cost through
 * LeggiCostoScatto before saving both values and showing the summary page. Back is decided by
 * IndietroTipoTariffazione from the state that StatoIndietroDa collects.
 */
#include "wizard/pages/frm_tipo_tariffazione.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

constexpr std::string_view kATempo = "optTariffazioneATempo";
constexpr std::string_view kAScatti = "optTariffazioneAScatti";
constexpr std::string_view kCosto = "txtCostoScatto";

}  // namespace

FormDesign DisegnoFrmTipoTariffazione() {
  FormDesign d = DisegnoPaginaCarrier("frmTipoTariffazione", "25026;",
                                      {.suggerimento_tag = "21;", .consiglio_tag = "1204;"},
                                      "lblConfigurazioneCarrier", "25025;", "");
  auto add = [&d](ControlDesign c) { d.controls.push_back(std::move(c)); };
  add({.name = "Label2",
       .kind = ControlKind::kLabel,
       .rect = {2040, 1080, 5200, 255},
       .tag = "25021;"});
  add({.name = std::string(kATempo),
       .kind = ControlKind::kOption,
       .rect = {2280, 1440, 4900, 285},
       .caption = "Tariffazione a tempo.",
       .tag = "25022;"});
  add({.name = std::string(kAScatti),
       .kind = ControlKind::kOption,
       .rect = {2280, 1800, 4900, 285},
       .caption = "Tariffazione a scatti.",
       .tag = "25023;"});
  add({.name = "Label1",
       .kind = ControlKind::kLabel,
       .rect = {2520, 2220, 2000, 255},
       .tag = "25024;"});
  add({.name = std::string(kCosto), .kind = ControlKind::kText, .rect = {4560, 2180, 1500, 315}});
  return d;
}

FrmTipoTariffazione::FrmTipoTariffazione(Context& w) : Page(w, DisegnoFrmTipoTariffazione()) {
  // Within this page, only these two handlers change whether the cost field is enabled.
  view().OnClick(kAScatti, [this] { view().Enable(kCosto, true); });
  view().OnClick(kATempo, [this] { view().Enable(kCosto, false); });
}

void FrmTipoTariffazione::Form_Load() { ImpostaForm(*this); }

void FrmTipoTariffazione::Form_Activate() {
  // Every activation resets the choice to pulse charging, whatever was chosen before. The field
  // shows rCostoScatto as formatted by TestoCostoScatto, which is 0 after a time-based Avanti.
  view().SetValue(kAScatti, true);
  view().SetText(kCosto, TestoCostoScatto(w_.state.rCostoScatto));
}

void FrmTipoTariffazione::cmdAvanti_Click() {
  WizardState& s = w_.state;
  // Both values are reset first, so a time-based choice saves cost 0 and false. A refused cost
  // returns after this reset, leaving both cleared while the page stays.
  s.rCostoScatto = 0;
  s.bTariffazioneAScatti = false;
  if (view().Value(kAScatti)) {
    const CostoScatto costo = LeggiCostoScatto(view().Text(kCosto));
    // A non-zero messaggio is the text id shown to refuse the typed cost.
    if (costo.messaggio != 0) {
      const Services& sv = w_.services;
      sv.Notify(sv.texts.Load(costo.messaggio), MessageIcon::kExclamation, kTitoloAttenzione);
      return;
    }
    s.rCostoScatto = costo.costo;
    s.bTariffazioneAScatti = true;
  }
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmCarrierDescrizione>());
}

void FrmTipoTariffazione::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this,
                        PaginaDi(w_.navigator, IndietroTipoTariffazione(StatoIndietroDa(w_))));
}

}  // namespace narvos::wizard

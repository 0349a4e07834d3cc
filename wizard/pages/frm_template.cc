/*
 * Builds the urban carrier page and turns its list selection into the urban and main carriers.
 * Form_Activate refills the list from frmCarrier.lstSelezionati each time and reselects the
 * earlier urban carrier. cmdAvanti_Click splits the chosen entries, records names, entries and
 * files in the shared state, probes the urban price list and lets InstradaAvantiTemplate pick the
 * page. The urban tariff group page is filled here, before it is shown, because its own activation
 * does not load the groups.
 */
#include "wizard/pages/frm_template.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/frame/list_helpers.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

constexpr std::string_view kLista = "lstCarrier";
constexpr int kNessunaScelta = 3004;  // "Non è stato selezionato il carrier ..."
constexpr int64_t kAttesa = 100;      // ms before Avanti looks at the list

}  // namespace

FormDesign DisegnoFrmTemplate() {
  FormDesign d = DisegnoPaginaCarrier("frmTemplate", "3000;",
                                      {.suggerimento_tag = "21;", .consiglio_tag = "3003;"},
                                      "lblConfigurazioneCarrier", "3006;", "3001;");
  d.controls.push_back({.name = "lblCarrier",
                        .kind = ControlKind::kLabel,
                        .rect = {2040, 1080, 5200, 450},
                        .tag = "3002;"});
  d.controls.push_back(
      {.name = std::string(kLista), .kind = ControlKind::kList, .rect = {2040, 1620, 5200, 1500}});
  d.controls.push_back({.name = "lblQuery2",
                        .kind = ControlKind::kLabel,
                        .rect = {2040, 3240, 5200, 255},
                        .tag = "3003;",
                        .visible = false});
  return d;
}

FrmTemplate::FrmTemplate(Context& w) : Page(w, DisegnoFrmTemplate()) {}

void FrmTemplate::Form_Load() { ImpostaForm(*this); }

void FrmTemplate::Form_Activate() {
  const WizardState& s = w_.state;
  View& v = view();
  // Cleared first so that entries from an earlier visit, under a possibly changed carrier choice,
  // never pile up.
  v.ClearItems(kLista);
  for (const VoceCarrier& voce : s.frmCarrier.lstSelezionati) {
    v.AddItem(kLista, voce.nome, voce.indice);
  }
  // The urban carrier's own entry while it is among the chosen ones under
  // the urban carrier's name; else the entry of that name.
  int selezione = PosizioneVoce(s.frmCarrier.lstSelezionati, s.voceCarrierUrbano);
  if (selezione < 0 ||
      s.frmCarrier.lstSelezionati[static_cast<size_t>(selezione)].nome != s.sCarrierUrbano) {
    selezione = CercaInLista(v, kLista, s.sCarrierUrbano);
  }
  // With no urban carrier yet, both lookups give -1 and the list stays unselected.
  if (selezione >= 0) v.SetListIndex(kLista, selezione);
  v.SetFocus("cmdAvanti");
}

void FrmTemplate::cmdAvanti_Click() {
  WizardState& s = w_.state;
  const Services& sv = w_.services;
  Application& app = sv.application;
  sv.clock.Wait(kAttesa);

  const std::optional<CarrierUrbanoPrincipale> scelta =
      SceltaCarrierUrbano(s.frmCarrier.lstSelezionati, view().ListIndex(kLista));
  if (!scelta) {
    sv.Notify(sv.texts.Load(kNessunaScelta), MessageIcon::kExclamation, kTitoloAttenzione);
    view().SetFocus(kLista);
    return;
  }
  // Written before the probe, so a refused or unreadable price list still leaves these names and
  // files set while the page stays.
  s.sCarrierUrbano = scelta->urbano.nome;
  s.sCarrierPrincipale = scelta->principale.nome;
  s.voceCarrierUrbano = scelta->urbano;
  s.vFileCarrierPrincipale = FileDellaVoce(s.asFileCarrier, scelta->principale);
  s.vFileCarrierUrbano = FileDellaVoce(s.asFileCarrier, scelta->urbano);

  SondaUrbana sonda;
  try {
    sonda = SondaCarrierUrbano(
        std::filesystem::path(s.frmCarrier.sCartellaListini) / s.vFileCarrierUrbano, Tipi(s.parole),
        true);
  } catch (const std::exception& e) {
    MostraErrorePagina(sv, e);
    return;
  }
  const EsitoAvanti esito = InstradaAvantiTemplate(sonda, s.bOEMScatti);
  if (esito.pagina == PaginaCarrier::kResta) {
    sv.Notify(sv.texts.Load(esito.messaggio), MessageIcon::kExclamation, kTitoloAttenzione);
    return;
  }
  // Only the fields the routing filled are written. For national tariffs only, bHaLocali becomes
  // false while sGruppoLocali keeps its earlier value.
  if (esito.sGruppoLocali) s.sGruppoLocali = *esito.sGruppoLocali;
  if (esito.bHaLocali) s.bHaLocali = *esito.bHaLocali;
  if (esito.pagina == PaginaCarrier::kSceltaUrbano) {
    // Scoped to this block, so whatever it does to the application ends before ShowNext; the tests
    // expect the default pointer afterwards.
    const Clessidra clessidra(app);
    w_.navigator.Form<FrmSceltaUrbano>().AggiornaForm();
  }
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, esito.pagina));
}

void FrmTemplate::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmCarrier>());
}

}  // namespace narvos::wizard

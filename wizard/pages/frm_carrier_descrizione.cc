/*
 * Lays out the carrier summary page and fills it from WizardState each time it is activated.
 * Activation shows one or two carrier names and moves lblModifica to match, then may refresh
 * vFileCarrierUrbano. Avanti probes the main carrier's price list in sCartellaListini, stores the
 * three tariff flags and shows the properties page. Back asks the routing for the page to return
 * to.
 */
#include "wizard/pages/frm_carrier_descrizione.h"

#include <filesystem>

#include "wizard/carriers/instradamento.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

constexpr int kUrbaneCon = 1001;  // "Le chiamate urbane saranno calcolate ..."
constexpr int kTutteCon = 1007;   // "Tutte le chiamate effettuate saranno ..."

}  // namespace

FormDesign DisegnoFrmCarrierDescrizione() {
  FormDesign d = DisegnoPaginaCarrier("frmCarrierDescrizione", "1000;",
                                      {.suggerimento_tag = "21;", .consiglio_tag = "1006;"},
                                      "lblConfigurazioneCarrier", "1009;", "");
  auto add = [&d](ControlDesign c) { d.controls.push_back(std::move(c)); };
  add({.name = "lblDescrizione2", .kind = ControlKind::kLabel, .rect = {2040, 1080, 5200, 255}});
  add({.name = "lblCarrier", .kind = ControlKind::kLabel, .rect = {2280, 1440, 4900, 255}});
  // lblDescrizione3 sits at the top that lblModifica moves to when one carrier is shown and this
  // label is hidden.
  add({.name = "lblDescrizione3",
       .kind = ControlKind::kLabel,
       .rect = {2040, kModificaUnCarrier, 5200, 255},
       .tag = "1003;"});
  add({.name = "lblCarrier2", .kind = ControlKind::kLabel, .rect = {2280, 2445, 4900, 255}});
  add({.name = "lblModifica",
       .kind = ControlKind::kLabel,
       .rect = {2040, kModificaDueCarrier, 5200, 450},
       .tag = "1005;"});
  return d;
}

FrmCarrierDescrizione::FrmCarrierDescrizione(Context& w)
    : Page(w, DisegnoFrmCarrierDescrizione()) {}

void FrmCarrierDescrizione::Form_Load() { ImpostaForm(*this); }

void FrmCarrierDescrizione::Form_Activate() {
  WizardState& s = w_.state;
  View& v = view();
  v.SetText("lblCarrier", s.sCarrierUrbano);
  v.SetText("lblCarrier2", s.sCarrierPrincipale);
  // Names are compared, not entries. Two chosen carriers both named "Gemello" show as one line.
  const bool due = s.sCarrierUrbano != s.sCarrierPrincipale;
  v.ShowControl("lblCarrier2", due);
  v.ShowControl("lblDescrizione3", due);
  v.SetText("lblDescrizione2", w_.services.texts.Load(due ? kUrbaneCon : kTutteCon));
  Rect modifica = v.Place("lblModifica");
  // With two carriers the top is 2775, below lblCarrier2; with one it is 2085.
  modifica.top = due ? kModificaDueCarrier : kModificaUnCarrier;
  v.SetPlace("lblModifica", modifica);
  v.SetFocus("cmdAvanti");

  // The urban carrier's file, from its own entry among the chosen ones (a
  // carrier whose name another one shares keeps its file).
  if (std::optional<std::string> file =
          FileCarrierUrbanoRiepilogo(s.frmArea.cboArea.Text, s.asFileCarrier,
                                     s.frmCarrier.lstSelezionati, s.voceCarrierUrbano)) {
    // When no file comes back, the earlier vFileCarrierUrbano stays.
    s.vFileCarrierUrbano = std::move(*file);
  }
}

void FrmCarrierDescrizione::cmdAvanti_Click() {
  WizardState& s = w_.state;
  Application& app = w_.services.application;
  app.SetPointer(PointerShape::kHourglass);
  app.ProcessPendingEvents();
  try {
    const TariffePrincipale t = SondaCarrierPrincipale(
        std::filesystem::path(s.frmCarrier.sCartellaListini) / s.vFileCarrierPrincipale,
        Tipi(s.parole));
    // The flags are set only after the probe returns, so a failed probe leaves the previous
    // values.
    s.bHaRegionali = t.bHaRegionali;
    s.bHaAdiacenti = t.bHaAdiacenti;
    s.bHaNazionali = t.bHaNazionali;
  } catch (const std::exception& e) {
    app.SetPointer(PointerShape::kDefault);
    MostraErrorePagina(w_.services, e);
    return;
  }
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmProprietaCarrier>());
  app.SetPointer(PointerShape::kDefault);
}

void FrmCarrierDescrizione::cmdIndietro_Click() {
  // The Back target comes from the routing of the current state, so the same state always leads to
  // the same page.
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, IndietroRiepilogo(StatoIndietroDa(w_))));
}

}  // namespace narvos::wizard

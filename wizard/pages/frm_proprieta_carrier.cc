/*
 * Drives the carrier properties step, which picks the main carrier's special tariff without asking
 * the user. The design adds a question label and a read-only combo to the common carrier page
 * layout. Form_Load fills the combo with three entries and selects the first. Each activation puts
 * the main carrier's name into the question and lets AttivaProprietaCarrier choose the entry and
 * the lock from the combo's current state and the summary flags. It then copies the index into
 * WizardState and runs Avanti at once. Avanti asks AvantiProprietaCarrier which carrier page comes
 * next.
 */
#include "wizard/pages/frm_proprieta_carrier.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

constexpr int kIlCarrier = 7001;       // "Il carrier "
constexpr int kQualeTariffa = 7008;    // " quale tariffa particolare gestisce ?"
// Form_Load adds these three strings in this order, so combo index 0, 1 or 2 stands for the entry
// named beside each id.
constexpr int kNessunaTariffa = 7009;  // entry 0
constexpr int kAdiacenti = 7010;       // entry 1
constexpr int kRegionali = 7011;       // entry 2

// Activate and Avanti both build their flags here, so they judge from the same three summary
// values, passed in the order regional, adjacent, national.
TariffePrincipale Tariffe(const WizardState& s) {
  return {s.bHaRegionali, s.bHaAdiacenti, s.bHaNazionali};
}

}  // namespace

FormDesign DisegnoFrmProprietaCarrier() {
  FormDesign d = DisegnoPaginaCarrier("frmProprietaCarrier", "7000;",
                                      {.suggerimento_tag = "21;", .consiglio_tag = "3003;"},
                                      "lblProprietaCarrier", "7003;", "7006;");
  auto add = [&d](ControlDesign c) { d.controls.push_back(std::move(c)); };
  add({.name = "lblQuery2",
       .kind = ControlKind::kLabel,
       .rect = {2040, 1200, 5200, 450},
       .tag = "3003;"});
  add({.name = "cboGruppi",
       .kind = ControlKind::kCombo,
       .rect = {2040, 1750, 4200, 315},
       .editable = false});
  return d;
}

FrmProprietaCarrier::FrmProprietaCarrier(Context& w) : Page(w, DisegnoFrmProprietaCarrier()) {}

void FrmProprietaCarrier::Form_Load() {
  w_.navigator.Hide(*this);
  ImpostaForm(*this);
  View& v = view();
  const Texts& t = w_.services.texts;
  // Clearing first keeps a second load from adding the three entries again.
  v.ClearItems("cboGruppi");
  for (int id : {kNessunaTariffa, kAdiacenti, kRegionali}) v.AddItem("cboGruppi", t.Load(id));
  // Selecting the text of entry 0 leaves index 0 selected, and Sincronizza then stores 0 in the
  // state.
  v.SetText("cboGruppi", t.Load(kNessunaTariffa));
  Sincronizza();
}

void FrmProprietaCarrier::Form_Activate() {
  WizardState& s = w_.state;
  View& v = view();
  w_.navigator.Hide(*this);
  const Texts& t = w_.services.texts;
  v.SetText("lblQuery2", t.Load(kIlCarrier) + s.sCarrierPrincipale + t.Load(kQualeTariffa));
  // A disabled combo tells the rule that an earlier pass already locked it, so that pass's choice
  // is passed back in together with the current index.
  const GruppiSpeciali g =
      AttivaProprietaCarrier({v.ListIndex("cboGruppi"), !v.IsEnabled("cboGruppi")}, Tariffe(s));
  v.SetListIndex("cboGruppi", g.indice);
  // This branch can only lock; no path in this file enables the combo or label again.
  if (g.bloccato) {
    v.Enable("cboGruppi", false);
    v.Enable("lblQuery2", false);
  }
  // The state is updated before Avanti runs, so it holds the same index Avanti reads from the
  // combo.
  Sincronizza();
  cmdAvanti_Click();
}

void FrmProprietaCarrier::Sincronizza() {
  w_.state.frmProprietaCarrier = {view().ListIndex("cboGruppi")};
}

void FrmProprietaCarrier::cmdAvanti_Click() {
  const PaginaCarrier pagina =
      AvantiProprietaCarrier(view().ListIndex("cboGruppi"), Tariffe(w_.state));
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, pagina));
}

void FrmProprietaCarrier::cmdIndietro_Click() {
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmCarrierDescrizione>());
}

}  // namespace narvos::wizard

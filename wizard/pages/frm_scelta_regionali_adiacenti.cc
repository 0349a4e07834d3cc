/*
 * One page class serves both special tariff pages, set apart only by a TipoGruppoSpeciale. That
 * type gives the form name, the first of six string ids, whether to repaint, and a member pointer
 * to the page's slot in WizardState. Each list click, load, activation and accepted Avanti writes
 * the list's selection into that slot through LeggiGruppi. Each activation reloads the groups from
 * the main carrier's price list in the price list folder. Back goes through the carrier properties
 * step's own Back action.
 */
#include "wizard/pages/frm_scelta_regionali_adiacenti.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_proprieta_carrier.h"

namespace narvos::wizard {

namespace {

constexpr int kNessunGruppo = 20660;  // "Selezionare un gruppo ... prefissi adiacenti."

// The regional page uses strings 10000 to 10005 and repaints. The adjacent page uses 9000 to 9005
// and does not.
constexpr TipoGruppoSpeciale kRegionali{"frmSceltaRegionali", 10000, true,
                                        &WizardState::frmSceltaRegionali};
constexpr TipoGruppoSpeciale kAdiacenti{"frmSceltaGruppoAdiacenti", 9000, false,
                                        &WizardState::frmSceltaGruppoAdiacenti};

}  // namespace

// With the regional page, 10000 is the caption tag, 10001 and 10002 are passed with lblFine, and
// 10003 is lblAvanti's text from the design. Activation then replaces that text with 10004, the
// carrier name and 10005.
FormDesign DisegnoFrmSceltaGruppoSpeciale(const TipoGruppoSpeciale& tipo) {
  FormDesign d =
      DisegnoPaginaCarrier(tipo.form, TagTesto(tipo.stringhe),
                           {.suggerimento_tag = "21;",
                            .consiglio_caption = "Suggerimento Non presente",
                            .consiglio_tag = "1707;"},
                           "lblFine", TagTesto(tipo.stringhe + 1), TagTesto(tipo.stringhe + 2));
  d.controls.push_back({.name = "lblAvanti",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 6900, 450},
                        .tag = TagTesto(tipo.stringhe + 3)});
  d.controls.push_back(
      {.name = "lstGruppi", .kind = ControlKind::kList, .rect = {240, 1620, 6900, 2100}});
  return d;
}

FrmSceltaGruppoSpeciale::FrmSceltaGruppoSpeciale(Context& w, const TipoGruppoSpeciale& tipo)
    : Page(w, DisegnoFrmSceltaGruppoSpeciale(tipo)), tipo_(tipo) {
  // Each click on the list copies the selection into the state at once.
  view().OnClick("lstGruppi", [this] { Sincronizza(); });
}

FrmSceltaRegionali::FrmSceltaRegionali(Context& w) : FrmSceltaGruppoSpeciale(w, kRegionali) {}

FrmSceltaGruppoAdiacenti::FrmSceltaGruppoAdiacenti(Context& w)
    : FrmSceltaGruppoSpeciale(w, kAdiacenti) {}

void FrmSceltaGruppoSpeciale::Form_Load() {
  ImpostaForm(*this);
  Sincronizza();
}

// The member pointer picks frmSceltaRegionali or frmSceltaGruppoAdiacenti for this page.
void FrmSceltaGruppoSpeciale::Sincronizza() { w_.state.*tipo_.stato = LeggiGruppi(view()); }

void FrmSceltaGruppoSpeciale::Form_Activate() {
  const WizardState& s = w_.state;
  const Texts& t = w_.services.texts;
  View& v = view();
  v.SetText("lblAvanti",
            t.Load(tipo_.stringhe + 4) + s.sCarrierPrincipale + t.Load(tipo_.stringhe + 5));
  if (tipo_.ridisegna) v.Repaint();
  // The file is the price list folder chosen on frmCarrier, joined with vFileCarrierPrincipale.
  gruppi_.Carica(v, std::filesystem::path(s.frmCarrier.sCartellaListini) / s.vFileCarrierPrincipale,
                 Tipi(s.parole));
  // The state is written after loading, since loading may change what the list holds and selects.
  Sincronizza();
  v.SetFocus("cmdAvanti");
}

void FrmSceltaGruppoSpeciale::cmdAvanti_Click() {
  // When no group is chosen, the page stays and the state is not written again here.
  if (!GruppoScelto(w_.services, view(), kNessunGruppo)) return;
  Sincronizza();
  w_.navigator.ShowNext(*this, w_.navigator.Form<FrmCommesse>());
}

void FrmSceltaGruppoSpeciale::cmdIndietro_Click() {
  // That handler calls ShowNext for the properties page and not for this one, so this page hides
  // itself afterwards.
  w_.navigator.Form<FrmProprietaCarrier>().cmdIndietro_Click();
  w_.navigator.Hide(*this);
}

}  // namespace narvos::wizard

/*
 * Builds the urban tariff group page and keeps its list in step with the shared frmSceltaUrbano
 * state. AggiornaForm loads the groups from the urban carrier's file through gruppi_, which
 * decides whether the list must be rebuilt. Each list click, the load and Avanti copy the current
 * selection into the state through Sincronizza. Avanti and Indietro take their target pages from
 * the routing functions.
 */
#include "wizard/pages/frm_scelta_urbano.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"

namespace narvos::wizard {

namespace {

// The question is built from three pieces: text 6004, then the urban carrier's name, then text
// 6005.
constexpr int kConQualeTariffa = 6004;  // "Con quale tariffa del carrier "
constexpr int kChiamateUrbane = 6005;   // " si vuole calcolare le chiamate urbane? "
constexpr int kNessunGruppo = 20654;    // "Selezionare un gruppo ... chiamate urbane."

}  // namespace

FormDesign DisegnoFrmSceltaUrbano() {
  FormDesign d = DisegnoPaginaCarrier("frmSceltaUrbano", "6000;",
                                      {.suggerimento_tag = "21;",
                                       .consiglio_caption = "Suggerimento Non presente",
                                       .consiglio_tag = "1707;"},
                                      "lblFine", "6001;", "6002;");
  d.controls.push_back({.name = "lblAvanti",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 6900, 450},
                        .caption = "Con quale tariffa si vuole calcolare le chiamate urbane?",
                        .tag = "6003;"});
  d.controls.push_back(
      {.name = "lstGruppi", .kind = ControlKind::kList, .rect = {240, 1620, 6900, 2100}});
  return d;
}

FrmSceltaUrbano::FrmSceltaUrbano(Context& w) : Page(w, DisegnoFrmSceltaUrbano()) {
  view().OnClick("lstGruppi", [this] { Sincronizza(); });
}

void FrmSceltaUrbano::Form_Load() {
  ImpostaForm(*this);
  Sincronizza();
}

// Overwrites the whole state each time, so it matches the list also right after the list was
// rebuilt or emptied.
void FrmSceltaUrbano::Sincronizza() { w_.state.frmSceltaUrbano = LeggiGruppi(view()); }

void FrmSceltaUrbano::AggiornaForm() {
  const WizardState& s = w_.state;
  // The price-list folder joined with the urban carrier's own file name, so two carriers that
  // share a name read their own files.
  gruppi_.Carica(view(),
                 std::filesystem::path(s.frmCarrier.sCartellaListini) / s.vFileCarrierUrbano,
                 Tipi(s.parole));
  // Needed after a reload, because a lone group may have been selected by Carica without any
  // click.
  Sincronizza();
}

void FrmSceltaUrbano::Form_Activate() {
  const Texts& t = w_.services.texts;
  view().SetFocus("cmdAvanti");
  view().SetText("lblAvanti",
                 t.Load(kConQualeTariffa) + w_.state.sCarrierUrbano + t.Load(kChiamateUrbane));
}

void FrmSceltaUrbano::cmdAvanti_Click() {
  if (!GruppoScelto(w_.services, view(), kNessunGruppo)) return;
  // Synced again before leaving, so the state that later pages and the save read matches the list.
  Sincronizza();
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, AvantiSceltaUrbano(w_.state.bOEMScatti)));
}

void FrmSceltaUrbano::cmdIndietro_Click() {
  const PaginaCarrier pagina = IndietroSceltaUrbano(w_.state.frmCarrier.lstSelezionati.size());
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, pagina));
}

}  // namespace narvos::wizard

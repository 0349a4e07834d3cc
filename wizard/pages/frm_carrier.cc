/*
 * Builds the carrier page and ties its lists and move buttons to an ElencoCarrier model. Every
 * move runs one model step through Sposta, then Mostra redraws both lists from the model and
 * copies the folder, file names and chosen entries into WizardState, and the columns are fitted.
 * CarricaListini starts the model from a folder, and Form_Activate rescans it while
 * bListiniCaricati is false. Avanti runs an optional currency check, probes a single chosen
 * carrier for an urban tariff, and shows the page that InstradaAvantiCarrier picks.
 */
#include "wizard/pages/frm_carrier.h"

#include "wizard/carriers/instradamento.h"
#include "wizard/carriers/valuta_listino.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

constexpr std::string_view kDisponibili = "lstDisponibili";
constexpr std::string_view kSelezionati = "lstSelezionati";

// Each item carries the entry's indice as its item data. A selection below zero skips
// SetListIndex, so the refilled list gets no index set.
void Riempi(View& v, std::string_view lista, const std::vector<VoceCarrier>& voci, int selezione) {
  v.ClearItems(lista);
  for (const VoceCarrier& voce : voci) v.AddItem(lista, voce.nome, voce.indice);
  if (selezione >= 0) v.SetListIndex(lista, selezione);
}

}  // namespace

FormDesign DisegnoFrmCarrier() {
  FormDesign d = DisegnoPaginaCarrier("frmCarrier", "900;", {.consiglio_tag = "906;"},
                                      "lblAreaAppartenenza", "909;", "906;");
  auto add = [&d](ControlDesign c) { d.controls.push_back(std::move(c)); };
  add({.name = "lblQuery",
       .kind = ControlKind::kLabel,
       .rect = {240, 1000, 7000, 255},
       .tag = "901;"});
  add({.name = "lblDisponibili",
       .kind = ControlKind::kLabel,
       .rect = {240, 1320, 3000, 255},
       .tag = "902;"});
  add({.name = "lblSelezionati",
       .kind = ControlKind::kLabel,
       .rect = {4200, 1320, 3000, 255},
       .tag = "903;"});
  // The available carriers are kept sorted by the model, not by the list.
  add({.name = "lstDisponibili", .kind = ControlKind::kList, .rect = {240, 1600, 3000, 1800}});
  add({.name = "lstSelezionati", .kind = ControlKind::kList, .rect = {4200, 1600, 3000, 1800}});
  add({.name = "lstApp",
       .kind = ControlKind::kList,
       .rect = {240, 1600, 3000, 1800},
       .visible = false});
  add({.name = "cmdAggiungi",
       .kind = ControlKind::kButton,
       .rect = {3420, 1650, 600, 330},
       .caption = ">"});
  add({.name = "cmdAggiungiTutto",
       .kind = ControlKind::kButton,
       .rect = {3420, 2070, 600, 330},
       .caption = ">>"});
  add({.name = "cmdRimuovi",
       .kind = ControlKind::kButton,
       .rect = {3420, 2580, 600, 330},
       .caption = "<"});
  add({.name = "cmdRimuoviTutto",
       .kind = ControlKind::kButton,
       .rect = {3420, 3000, 600, 330},
       .caption = "<<"});
  add({.name = "lblNonElenco",
       .kind = ControlKind::kLabel,
       .rect = {240, 3600, 5200, 450},
       .tag = "904;"});
  add({.name = "cmdAvanzate",
       .kind = ControlKind::kButton,
       .rect = {5700, 3600, 1500, 330},
       .caption = "A&vanzate...",
       .tag = "905;"});
  for (ControlDesign& c : d.controls) {
    // The hint lies under the lists on this page.
    if (c.name == "lblConsiglio" || c.name == "lblSuggerimento") c.visible = false;
  }
  return d;
}

FrmCarrier::FrmCarrier(Context& w) : Page(w, DisegnoFrmCarrier()) {
  View& v = view();
  // A plain click only moves the model's selection; nothing is redrawn until a move button or a
  // double click runs Sposta.
  v.OnClick(kDisponibili, [this] { elenco_.SelezionaDisponibile(view().ListIndex(kDisponibili)); });
  v.OnClick(kSelezionati, [this] { elenco_.SelezionaSelezionato(view().ListIndex(kSelezionati)); });
  v.OnClick("cmdAggiungi", [this] { Sposta(&ElencoCarrier::Aggiungi); });
  v.OnClick("cmdRimuovi", [this] { Sposta(&ElencoCarrier::Rimuovi); });
  v.OnClick("cmdAggiungiTutto", [this] { Sposta(&ElencoCarrier::AggiungiTutto); });
  v.OnClick("cmdRimuoviTutto", [this] { Sposta(&ElencoCarrier::RimuoviTutto); });
  v.OnDoubleClick(kDisponibili, [this] { Sposta(&ElencoCarrier::DoppioClicDisponibili); });
  v.OnDoubleClick(kSelezionati, [this] { Sposta(&ElencoCarrier::DoppioClicSelezionati); });
  v.OnClick("cmdAvanzate", [this] { cmdAvanzate_Click(); });
}

void FrmCarrier::Form_Load() {
  // The flag is set true at load, so an activation rescans only after something sets it back to
  // false.
  prima_attivazione_ = true;
  w_.state.bListiniCaricati = true;
  ImpostaForm(*this);
}

void FrmCarrier::Mostra() {
  View& v = view();
  // The lists are drawn first and the state is copied after, so the shared state always matches
  // what the page shows.
  Riempi(v, kDisponibili, elenco_.disponibili(), elenco_.SelezioneDisponibili());
  Riempi(v, kSelezionati, elenco_.selezionati(), elenco_.SelezioneSelezionati());
  WizardState& s = w_.state;
  s.asFileCarrier = elenco_.asFileCarrier();
  s.frmCarrier.sCartellaListini = elenco_.sCartellaListini().string();
  s.frmCarrier.lstSelezionati = elenco_.selezionati();
}

void FrmCarrier::AdattaColonne() {
  view().FitColumns(kSelezionati);
  view().FitColumns(kDisponibili);
}

void FrmCarrier::Sposta(void (ElencoCarrier::*mossa)()) {
  (elenco_.*mossa)();
  Mostra();
  AdattaColonne();
}

void FrmCarrier::CarricaListini(bool bNuovaNazione, std::string_view sCartellaNazione) {
  Application& app = w_.services.application;
  // The wait pointer stays for the whole scope, and pending events are handled before the scan
  // starts.
  const Clessidra clessidra(app);
  app.ProcessPendingEvents();
  elenco_.CaricaListini(bNuovaNazione, sCartellaNazione, w_.program_folder);
  Mostra();
  view().FitColumns(kDisponibili);
}

void FrmCarrier::Form_Activate() {
  WizardState& s = w_.state;
  // Only the first activation selects the first available carrier, and only when the list holds at
  // least one. Later activations move the focus at once.
  if (prima_attivazione_) {
    prima_attivazione_ = false;
    if (!elenco_.disponibili().empty()) {
      elenco_.SelezionaDisponibile(0);
      Mostra();
    }
  } else {
    view().SetFocus("cmdAvanti");
  }
  {
    const Clessidra clessidra(w_.services.application);
    // The rescan uses sFileCarrierNuovo, then sets the flag to true so that the next activation
    // does not scan again.
    if (!s.bListiniCaricati) {
      view().Repaint();
      elenco_.Riscansiona(s.sFileCarrierNuovo);
      s.bListiniCaricati = true;
      Mostra();
      view().FitColumns(kDisponibili);
    }
  }
  view().SetFocus("cmdAvanti");
}

void FrmCarrier::cmdAvanzate_Click() {
  // The dialog gets opzione_non_elenco_, which keeps what its Annulla left across openings. The
  // columns are refitted after the modal closes.
  FrmNonElencoCarrier& dialog = w_.navigator.NewDialog<FrmNonElencoCarrier>(opzione_non_elenco_);
  w_.navigator.ShowModal(dialog);
  AdattaColonne();
}

void FrmCarrier::cmdAvanti_Click() {
  WizardState& s = w_.state;
  const Services& services = w_.services;
  Application& app = services.application;
  // The OEM pulse flag is read again on every Avanti, so it always reflects the current keys.
  s.bOEMScatti = LeggiOEMScatti();

  AvantiCarrier a;
  a.edizione = Edizione(services.texts);
  a.bOEMScatti = s.bOEMScatti;
  // Mostra runs whether or not a price list was refused, so the lists show any entry moved back.
  // With a refusal the page stays.
  if (ControlloValutaNecessario(a.edizione, elenco_.selezionati().size())) {
    a.valuta_rifiutata = ControllaValuteSelezionati(elenco_, s.sValuta, a.edizione, services);
    Mostra();
    if (a.valuta_rifiutata) {
      AdattaColonne();
      return;
    }
  }
  // The count is taken after the currency check, so refused carriers are not counted.
  a.scelti = elenco_.selezionati().size();

  // With one carrier it prices everything, so the urban and main values are the same entry.
  // File(voce) takes the entry's own file, even when another carrier has the same name.
  if (a.scelti == 1) {
    app.SetPointer(PointerShape::kHourglass);
    const VoceCarrier voce = elenco_.selezionati().front();
    s.sCarrierUrbano = s.sCarrierPrincipale = voce.nome;
    s.vFileCarrierUrbano = s.vFileCarrierPrincipale = elenco_.File(voce);
    s.voceCarrierUrbano = voce;
    // These values are already stored when the probe runs. A throwing probe keeps them, resets the
    // pointer, shows the error and leaves the page where it is.
    try {
      a.sonda = SondaCarrierUrbano(elenco_.Percorso(voce), Tipi(s.parole),
                                   SondaNazionaliCarrier(a.edizione));
    } catch (const std::exception& e) {
      app.SetPointer(PointerShape::kDefault);
      MostraErrorePagina(services, e);
      return;
    }
  }

  const EsitoAvanti esito = InstradaAvantiCarrier(a);
  // Only the fields the routing filled in overwrite the shared state; unset ones keep their
  // earlier values.
  if (esito.bHaLocali) s.bHaLocali = *esito.bHaLocali;
  if (esito.sGruppoLocali) s.sGruppoLocali = *esito.sGruppoLocali;
  // kResta keeps the page and shows a text only when the routing gave a nonzero message id.
  if (esito.pagina == PaginaCarrier::kResta) {
    app.SetPointer(PointerShape::kDefault);
    if (esito.messaggio != 0) {
      services.Notify(services.texts.Load(esito.messaggio), MessageIcon::kExclamation,
                      kTitoloAttenzione);
    }
    return;
  }
  app.SetPointer(PointerShape::kHourglass);
  if (esito.pagina == PaginaCarrier::kSceltaUrbano) {
    // The urban choice page is refreshed before it is shown, so it reads the urban file set above.
    w_.navigator.Form<FrmSceltaUrbano>().AggiornaForm();
  }
  w_.navigator.ShowNext(*this, PaginaDi(w_.navigator, esito.pagina));
  app.SetPointer(PointerShape::kDefault);
}

void FrmCarrier::cmdIndietro_Click() { w_.navigator.ShowNext(*this, w_.navigator.Form<FrmArea>()); }

}  // namespace narvos::wizard

/*
 * Builds and runs a wizard page where the user picks a nation and then an area within it. The
 * layout is a carrier page design plus two labelled, sorted, non-editable combos. On load the page
 * reads the saved site's nation and area into shared wizard state, fills the nation list and
 * reselects the saved area. Choosing a nation refills the areas, and choosing an area records its
 * prefix and nation code. Every handler ends with Sincronizza, so the shared state mirrors both
 * combos; Next hands the nation to FrmCarrier before moving on.
 */
#include "wizard/pages/frm_area.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

FormDesign DisegnoFrmArea() {
  FormDesign d = DisegnoPaginaCarrier("frmArea", "800;", {}, "lblAreaAppartenenza", "805;", "801;");
  d.controls.push_back({.name = "lblInizio2",
                        .kind = ControlKind::kLabel,
                        .rect = {2040, 1080, 5200, 500},
                        .tag = "802;"});
  d.controls.push_back({.name = "lblNazione",
                        .kind = ControlKind::kLabel,
                        .rect = {2040, 1680, 5200, 255},
                        .tag = "803;"});
  d.controls.push_back({.name = "cboNazione",
                        .kind = ControlKind::kCombo,
                        .rect = {2040, 1980, 4200, 315},
                        .sorted = true,
                        .editable = false});
  d.controls.push_back({.name = "lblArea",
                        .kind = ControlKind::kLabel,
                        .rect = {2040, 2520, 5200, 255},
                        .tag = "804;"});
  d.controls.push_back({.name = "cboArea",
                        .kind = ControlKind::kCombo,
                        .rect = {2040, 2820, 4200, 315},
                        .sorted = true,
                        .editable = false});
  return d;
}

FrmArea::FrmArea(Context& w) : Page(w, DisegnoFrmArea()) {
  view().OnClick("cboNazione", [this] { SceltaNazione(); });
  view().OnClick("cboArea", [this] { SceltaArea(); });
}

void FrmArea::Form_Load() {
  ImpostaForm(*this);
  WizardState& s = w_.state;
  // Default site when there is no main connection: nation from NazioneInternational, empty area,
  // flagged as new.
  SitoSalvato sito{NazioneInternational(w_.program_folder, w_.services.texts), {}, true};
  if (s.cnPrincipale != nullptr) {
    sito = LeggiNazioneSito(*s.cnPrincipale, s.sCodiceSito, w_.program_folder, w_.services.texts);
  }
  s.frmArea.sNazioneSito = sito.sNazioneSito;
  s.frmArea.sAreaSito = sito.sAreaSito;
  s.frmArea.bNuovoSito = sito.bNuovoSito;

  RiempiNazioni();
  // The saved area is selected only if it is non-empty and already present among cboArea's items;
  // otherwise the combo keeps its current selection.
  if (!s.frmArea.sAreaSito.empty()) {
    const int i = CercaVoceSalvata(view().Items("cboArea"), s.frmArea.sAreaSito);
    if (i >= 0) view().SetListIndex("cboArea", i);
  }
  Sincronizza();
}

void FrmArea::RiempiNazioni() {
  View& v = view();
  const std::string& sNazioneSito = w_.state.frmArea.sNazioneSito;
  v.ClearItems("cboNazione");
  // Any edition other than "1" lists every nation and preselects the saved one, falling back to
  // index 0 when it is missing; edition "1" shows only the site's nation and disables the combo.
  if (Edizione(w_.services.texts) != "1") {
    for (const std::string& nazione : ElencoNazioni(w_.program_folder)) {
      v.AddItem("cboNazione", nazione);
    }
    const std::vector<std::string> voci = v.Items("cboNazione");
    if (!voci.empty()) {
      const int i = CercaVoceSalvata(voci, sNazioneSito);
      v.SetListIndex("cboNazione", i >= 0 ? i : 0);
    }
  } else {
    v.AddItem("cboNazione", sNazioneSito);
    v.SetListIndex("cboNazione", 0);
    v.Enable("cboNazione", false);
  }
}

OrigineDestinazioni FrmArea::Origine() const {
  const WizardState& s = w_.state;
  // With no main connection, a default-constructed origin is returned, so callers get an empty
  // source instead of a null dereference.
  if (s.cnPrincipale == nullptr) return {};  // nothing to read from
  const SitoSalvato sito{s.frmArea.sNazioneSito, s.frmArea.sAreaSito, s.frmArea.bNuovoSito};
  return ScegliOrigine(Edizione(w_.services.texts), view().Text("cboNazione"), sito,
                       *s.cnPrincipale, w_.program_folder);
}

void FrmArea::SceltaNazione() {
  View& v = view();
  v.ClearItems("cboArea");
  for (const std::string& area :
       AreeDellaNazione(Origine(), v.Text("cboNazione"), Tipi(w_.state.parole))) {
    v.AddItem("cboArea", area);
  }
  // Selects the first area whenever the list is non-empty, so a nation change never leaves an old
  // area selected.
  if (!v.Items("cboArea").empty()) v.SetListIndex("cboArea", 0);
  Sincronizza();
}

void FrmArea::SceltaArea() {
  StatoFrmArea& a = w_.state.frmArea;
  const OrigineDestinazioni origine = Origine();
  a.sNazioneScelta = view().Text("cboNazione");
  // Prefix and nation code change only when CercaArea finds the area; otherwise they keep their
  // earlier values, though sNazioneScelta is already updated.
  if (std::optional<AreaScelta> area = CercaArea(origine, view().Text("cboArea"))) {
    a.sPrefissoArea = area->sPrefissoArea;
    a.sCodiceNazione = area->sCodiceNazione;
  }
  Sincronizza();
}

void FrmArea::Sincronizza() {
  w_.state.frmArea.cboNazione = LeggiCombo(view(), "cboNazione");
  w_.state.frmArea.cboArea = LeggiCombo(view(), "cboArea");
}

void FrmArea::Form_Activate() { view().SetFocus("cmdAvanti"); }

void FrmArea::cmdAvanti_Click() {
  const Services& services = w_.services;
  // Rejects an area that AreaAccettata refuses, and puts focus back on the combo without
  // navigating.
  if (!AreaAccettata(view().Text("cboArea"))) {
    services.Notify(services.texts.Load(kSelezionareArea), MessageIcon::kExclamation,
                    kTitoloAttenzione);
    view().SetFocus("cboArea");
    return;
  }
  StatoFrmArea& a = w_.state.frmArea;
  const std::string nazione = view().Text("cboNazione");
  // CarricaListini runs before ShowNext so the carrier page has its price lists ready when it
  // appears.
  const bool nuova = NuovaNazione(Edizione(services.texts), a.sNazioneSito, nazione, a.bNuovoSito);
  FrmCarrier& carrier = w_.navigator.Form<FrmCarrier>();
  carrier.CarricaListini(nuova, nazione);
  w_.navigator.ShowNext(*this, carrier);
}

void FrmArea::cmdIndietro_Click() {
  Navigator& n = w_.navigator;
  // Going back leads to the driver page, except in tariff-only sessions, which return to session
  // choice.
  if (w_.state.TipoSessione != kSessioneSoloTariffe) {
    n.ShowNext(*this, n.Form<FrmDriver>());
  } else {
    n.ShowNext(*this, n.Form<FrmSceltaSessione>());
  }
}

}  // namespace narvos::wizard

/*
 * Builds the framed pages and the dialog of the carrier steps from one form design, and has each
 * record a copy of the carrier values of the shared wizard state whenever it becomes active.
 * DisegnoSegnaposto lays out the form, FotografaStato copies the fields into a StatoMostrato, and
 * Form_Activate appends that copy to mostrato_, so the list grows by one entry per activation, in
 * order. FrmSceltaUrbano also fills lstGruppi from the urban carrier's price list each time
 * AggiornaForm is called.
 */
#include "wizard/pages/segnaposto_carrier.h"

#include <filesystem>

#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

namespace {

// A dialog gets only the label, with no frame controls and no group list; a page starts from
// FrameControls(), which is where cmdFine and cmdAvanti come from.
FormDesign DisegnoSegnaposto(std::string_view form, bool dialog) {
  FormDesign d{.name = std::string(form),
               .caption = "wizardcfg di Narvo’s",
               .tag = "1000;",
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina,
               .is_dialog = dialog};
  if (!dialog) d.controls = FrameControls();
  d.controls.push_back({.name = "lblSegnaposto",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 7000, 255},
                        .caption = std::string(form)});
  if (!dialog) {
    d.controls.push_back(
        {.name = "lstGruppi", .kind = ControlKind::kList, .rect = {2040, 1440, 5000, 2000}});
  }
  // Matched by name after every push, so the two buttons are disabled wherever the frame placed
  // them; a dialog holds neither name, so nothing changes there.
  for (ControlDesign& c : d.controls) {
    if (c.name == "cmdFine" || c.name == "cmdAvanti") c.enabled = false;
  }
  return d;
}

}  // namespace

// The copy is field by field: a field added to StatoMostrato but not assigned here keeps its
// default, and the defaulted operator== still compares it.
StatoMostrato FotografaStato(const WizardState& s) {
  StatoMostrato m;
  m.TipoSessione = s.TipoSessione;
  m.frmArea = s.frmArea;
  m.frmCarrier = s.frmCarrier;
  m.asFileCarrier = s.asFileCarrier;
  m.sCarrierUrbano = s.sCarrierUrbano;
  m.sCarrierPrincipale = s.sCarrierPrincipale;
  m.vFileCarrierUrbano = s.vFileCarrierUrbano;
  m.vFileCarrierPrincipale = s.vFileCarrierPrincipale;
  m.voceCarrierUrbano = s.voceCarrierUrbano;
  m.voceCarrierPrincipale = s.voceCarrierPrincipale;
  m.sGruppoLocali = s.sGruppoLocali;
  m.bHaLocali = s.bHaLocali;
  m.bOEMScatti = s.bOEMScatti;
  m.bTariffazioneAScatti = s.bTariffazioneAScatti;
  m.rCostoScatto = s.rCostoScatto;
  m.bHaNazionali = s.bHaNazionali;
  m.bHaAdiacenti = s.bHaAdiacenti;
  m.bHaRegionali = s.bHaRegionali;
  m.frmProprietaCarrier = s.frmProprietaCarrier;
  m.frmCommesse = s.frmCommesse;
  return m;
}

PaginaSegnaposto::PaginaSegnaposto(Context& w, std::string_view form)
    : Page(w, DisegnoSegnaposto(form, false)) {}

void PaginaSegnaposto::Form_Load() { ImpostaForm(*this); }

// The snapshot is taken on activation, not on load, so every return to the page adds a new entry
// with the state as it then is.
void PaginaSegnaposto::Form_Activate() { mostrato_.push_back(FotografaStato(w_.state)); }

FrmSceltaUrbano::FrmSceltaUrbano(Context& w) : PaginaSegnaposto(w, "frmSceltaUrbano") {}

// The list is cleared first, so repeated calls never duplicate groups; the price list path is the
// carrier folder from frmCarrier joined with the urban carrier's file name.
void FrmSceltaUrbano::AggiornaForm() {
  const WizardState& s = w_.state;
  view().ClearItems("lstGruppi");
  try {
    for (const std::string& gruppo : GruppiSelezionabili(
             std::filesystem::path(s.frmCarrier.sCartellaListini) / s.vFileCarrierUrbano,
             Tipi(s.parole))) {
      view().AddItem("lstGruppi", gruppo);
    }
  } catch (const std::exception&) {
    // An unreadable price list lists nothing.
  }
}

// Built with dialog set to true, so it has no frame controls and no lstGruppi.
FrmNonElencoCarrier::FrmNonElencoCarrier(Context& w)
    : Dialog(w, DisegnoSegnaposto("frmNonElencoCarrier", true)) {}

void FrmNonElencoCarrier::Form_Activate() { mostrato_.push_back(FotografaStato(w_.state)); }

}  // namespace narvos::wizard

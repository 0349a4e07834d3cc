#include "wizard/pages/segnaposto_carrier.h"

#include "wizard/frame/navigator.h"
#include "wizard/frame/page_frame.h"
#include "wizard/pages/frm_commesse.h"

namespace narvos::wizard {

namespace {

FormDesign DisegnoSegnaposto(std::string_view form) {
  FormDesign d{.name = std::string(form),
               .caption = "wizardcfg di Narvo’s",
               .tag = "1000;",
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls();
  d.controls.push_back({.name = "lblSegnaposto",
                        .kind = ControlKind::kLabel,
                        .rect = {240, 1080, 7000, 255},
                        .caption = std::string(form)});
  for (ControlDesign& c : d.controls) {
    if (c.name == "cmdFine" || c.name == "cmdAvanti") c.enabled = false;
  }
  return d;
}

}  // namespace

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
  m.frmSceltaUrbano = s.frmSceltaUrbano;
  m.frmSceltaRegionali = s.frmSceltaRegionali;
  m.frmSceltaGruppoAdiacenti = s.frmSceltaGruppoAdiacenti;
  return m;
}

PaginaSegnaposto::PaginaSegnaposto(Context& w, std::string_view form)
    : Page(w, DisegnoSegnaposto(form)) {}

void PaginaSegnaposto::Form_Load() { ImpostaForm(*this); }

void PaginaSegnaposto::Form_Activate() { mostrato_.push_back(FotografaStato(w_.state)); }

void FrmFineSegnaposto::cmdIndietro_Click() {
  w_.navigator.Form<FrmCommesse>().cmdIndietro_Click();
  w_.navigator.Hide(*this);
}

}  // namespace narvos::wizard

// Stand-in pages for the pages around the carrier pages that are not built
// yet: the final page (frmFine) and the PBX brand and model page (frmDriver).
// Each records the carrier values of the shared state every time it becomes
// active, so that the road through the carrier pages can be followed to its
// end; neither saves anything.
#pragma once

#include <string>
#include <vector>

#include "wizard/frame/window.h"

namespace narvos::wizard {

// The carrier part's values of the shared state at one moment.
struct StatoMostrato {
  int TipoSessione = kSessioneNessuna;
  StatoFrmArea frmArea;
  StatoFrmCarrier frmCarrier;
  std::vector<std::string> asFileCarrier;
  std::string sCarrierUrbano, sCarrierPrincipale;
  std::string vFileCarrierUrbano, vFileCarrierPrincipale;
  VoceCarrier voceCarrierUrbano, voceCarrierPrincipale;
  std::string sGruppoLocali;
  bool bHaLocali = false;
  bool bOEMScatti = false;
  bool bTariffazioneAScatti = false;
  double rCostoScatto = 0;
  bool bHaNazionali = false;
  bool bHaAdiacenti = false;
  bool bHaRegionali = false;
  StatoFrmProprietaCarrier frmProprietaCarrier;
  StatoFrmCommesse frmCommesse;
  StatoFrmGruppi frmSceltaUrbano, frmSceltaRegionali, frmSceltaGruppoAdiacenti;

  bool operator==(const StatoMostrato&) const = default;
};
StatoMostrato FotografaStato(const WizardState& s);

// A stand-in page: framed, with Avanti and Fine disabled.
class PaginaSegnaposto : public Page {
 public:
  void Form_Load() override;
  void Form_Activate() override;

  // What the shared state held at each activation, in order.
  const std::vector<StatoMostrato>& mostrato() const { return mostrato_; }

 protected:
  PaginaSegnaposto(Context& w, std::string_view form);

 private:
  std::vector<StatoMostrato> mostrato_;
};

// The final page's stand-in: its Indietro runs the job-code step's Back
// action and hides this page.
class FrmFineSegnaposto : public PaginaSegnaposto {
 public:
  explicit FrmFineSegnaposto(Context& w) : PaginaSegnaposto(w, "frmFine") {}
  void cmdIndietro_Click() override;
};

// The PBX brand and model page's stand-in, where the country and area
// page's Indietro leads in a complete set-up.
class FrmDriverSegnaposto : public PaginaSegnaposto {
 public:
  explicit FrmDriverSegnaposto(Context& w) : PaginaSegnaposto(w, "frmDriver") {}
};

}  // namespace narvos::wizard

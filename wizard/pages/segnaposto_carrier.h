// Stand-in pages for the steps around the carrier pages that are not built
// yet: the urban carrier page (frmTemplate), the urban tariff group page
// (frmSceltaUrbano), the charging mode page (frmTipoTariffazione), the
// special tariff group pages (frmSceltaRegionali, frmSceltaGruppoAdiacenti),
// and the not-in-list dialog (frmNonElencoCarrier). Each records the carrier
// values of the shared state every time it becomes active, so that the road
// through the carrier pages can be followed; none of them saves anything.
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

  bool operator==(const StatoMostrato&) const = default;
};
StatoMostrato FotografaStato(const WizardState& s);

// A stand-in page: framed, with Avanti and Fine disabled, and the group
// list `lstGruppi` of the group pages.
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

class FrmTemplate : public PaginaSegnaposto {
 public:
  explicit FrmTemplate(Context& w) : PaginaSegnaposto(w, "frmTemplate") {}
};

// Holds `lstGruppi`, which the summary page's Back reads.
class FrmSceltaUrbano : public PaginaSegnaposto {
 public:
  explicit FrmSceltaUrbano(Context& w);
  // Lists the urban carrier's selectable groups (none when its price list
  // cannot be read).
  void AggiornaForm();
};

class FrmTipoTariffazione : public PaginaSegnaposto {
 public:
  explicit FrmTipoTariffazione(Context& w) : PaginaSegnaposto(w, "frmTipoTariffazione") {}
};

class FrmSceltaRegionali : public PaginaSegnaposto {
 public:
  explicit FrmSceltaRegionali(Context& w) : PaginaSegnaposto(w, "frmSceltaRegionali") {}
};

class FrmSceltaGruppoAdiacenti : public PaginaSegnaposto {
 public:
  explicit FrmSceltaGruppoAdiacenti(Context& w) : PaginaSegnaposto(w, "frmSceltaGruppoAdiacenti") {}
};

// The not-in-list dialog's stand-in: records the state when it opens and
// closes by its close box.
class FrmNonElencoCarrier : public Dialog {
 public:
  explicit FrmNonElencoCarrier(Context& w);
  void Form_Activate() override;
  const std::vector<StatoMostrato>& mostrato() const { return mostrato_; }

 private:
  std::vector<StatoMostrato> mostrato_;
};

}  // namespace narvos::wizard

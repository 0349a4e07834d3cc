// The special tariff group pages: with which tariff group of the main
// carrier's price list calls to regional prefixes (`frmSceltaRegionali`) or
// to adjacent prefixes (`frmSceltaGruppoAdiacenti`) are priced, when the
// carrier properties step named that kind as the main carrier's special
// tariff and the carrier has none of its own. Nothing is written here: the
// selection stays in the page's list (mirrored in the shared state) until
// the final save reads it.
#pragma once

#include "wizard/frame/window.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

// What tells the two pages apart.
struct TipoGruppoSpeciale {
  std::string_view form;
  int stringhe;    // the caption's string; heading, explanation and questions follow it
  bool ridisegna;  // the page repaints itself once its question is set
  StatoFrmGruppi WizardState::*stato;
};

FormDesign DisegnoFrmSceltaGruppoSpeciale(const TipoGruppoSpeciale& tipo);

class FrmSceltaGruppoSpeciale : public Page {
 public:
  void Form_Load() override;
  // The question names the main carrier; the list is read again when the
  // main carrier's price list is another file, and a lone group is
  // selected; the focus goes to Avanti.
  void Form_Activate() override;
  // With a group chosen: the job-code step. Without one: 20660 (the
  // regional page shows the adjacent wording too) and the page stays.
  void cmdAvanti_Click() override;
  // The carrier properties step's Back action (the summary page), never
  // that step itself, whose activation would run its Avanti again.
  void cmdIndietro_Click() override;

 protected:
  FrmSceltaGruppoSpeciale(Context& w, const TipoGruppoSpeciale& tipo);

 private:
  void Sincronizza();

  const TipoGruppoSpeciale& tipo_;
  ListaGruppi gruppi_;
};

class FrmSceltaRegionali : public FrmSceltaGruppoSpeciale {
 public:
  explicit FrmSceltaRegionali(Context& w);
};

class FrmSceltaGruppoAdiacenti : public FrmSceltaGruppoSpeciale {
 public:
  explicit FrmSceltaGruppoAdiacenti(Context& w);
};

}  // namespace narvos::wizard

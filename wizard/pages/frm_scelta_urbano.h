// The urban tariff group page `frmSceltaUrbano`: which destination group of
// the urban carrier's price list prices urban calls, when that price list has
// no urban tariff of its own. The page that leads here fills its list first
// (AggiornaForm); the group picked stays selected, and is mirrored in the
// shared state (frmSceltaUrbano) for the pages after it and the final save.
#pragma once

#include "wizard/frame/window.h"
#include "wizard/pages/pagine_carrier.h"

namespace narvos::wizard {

FormDesign DisegnoFrmSceltaUrbano();

class FrmSceltaUrbano : public Page {
 public:
  explicit FrmSceltaUrbano(Context& w);

  void Form_Load() override;
  // The question names the urban carrier; the focus goes to Avanti.
  void Form_Activate() override;
  // With a group chosen: the charging mode page in the pulse-charging
  // edition, else the summary page. Without one: 20654 and the page stays.
  void cmdAvanti_Click() override;
  // The urban carrier page with two carriers chosen, else the carrier page.
  void cmdIndietro_Click() override;

  // Lists the urban carrier's groups, unless the list holds its price
  // list's groups already (the selection then stays); a lone group is
  // selected.
  void AggiornaForm();

 private:
  void Sincronizza();

  ListaGruppi gruppi_;
};

}  // namespace narvos::wizard

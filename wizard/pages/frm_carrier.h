// The carrier page `frmCarrier`: the carriers whose price lists cost the
// site's calls, chosen from the price lists of one folder. Its two lists
// (available and chosen) are drawn from an ElencoCarrier, which keeps every
// entry tied to its own file; the folder, asFileCarrier and the chosen
// entries are mirrored in the shared state after every change.
//
// Avanti accepts one or two carriers: in the single-country edition it
// first checks the currency of each chosen price list (a refused one goes
// back to the available list); with one carrier it probes the price list
// for an urban tariff and settles the urban carrier's values; then it shows
// the page the routing names.
#pragma once

#include <string_view>

#include "wizard/carriers/elenco_carrier.h"
#include "wizard/frame/window.h"
#include "wizard/pages/frm_non_elenco_carrier.h"

namespace narvos::wizard {

FormDesign DisegnoFrmCarrier();

class FrmCarrier : public Page {
 public:
  explicit FrmCarrier(Context& w);

  void Form_Load() override;
  // The first activation selects the first available carrier; every one
  // rescans the folder while bListiniCaricati is false.
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  // Shows the country and area page; the lists stay as they are.
  void cmdIndietro_Click() override;

  // Starts both lists afresh from the country's folder (`bNuovaNazione`) or
  // the program folder, with the wait pointer.
  void CarricaListini(bool bNuovaNazione, std::string_view sCartellaNazione);

  const ElencoCarrier& elenco() const { return elenco_; }

 private:
  // Redraws both lists from the model and mirrors it in the shared state.
  void Mostra();
  void AdattaColonne();
  void Sposta(void (ElencoCarrier::*mossa)());
  void cmdAvanzate_Click();

  ElencoCarrier elenco_;
  bool prima_attivazione_ = true;
  OpzioneNonElenco opzione_non_elenco_;  // what the not-in-list dialog's Annulla left
};

}  // namespace narvos::wizard

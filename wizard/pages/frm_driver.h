// The PBX driver page `frmDriver`: which brand and model of exchange the site
// uses, which names the driver file the import program reads its calls with.
//
// On its first activation it lets the import program find the driver on the
// site's recorded calls (behind the search window), compares the result with
// the PBX stored for the site (asking when they differ), replaces the
// detected driver's rows of `Pabx` and preselects the pair; a site with no
// PBX yet whose driver was found goes on by itself. Otherwise the
// administrator picks brand and model from the lists `Pabx` fills, or adds a
// driver through Avanzate (frmNonElenco). Avanti checks that the pair's
// driver file is in the work folder's `driver` folder and opens the end of
// the driver part.
//
// Database errors show their text (exclamation, "Attenzione") and leave the
// page usable.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wizard/detection/search_window.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmDriver();

class FrmDriver : public Page {
 public:
  // Finds the driver of a data file: its full path, or "".
  using Rilevamento = std::function<std::string(std::string_view file_dati,
                                                FinestraRicerca& finestra, BarraProgresso* barra)>;

  explicit FrmDriver(Context& w);

  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;
  void cmdAvanzate_Click();

  // Fills lstMarca from `Pabx` (in OEM mode only the brands that begin with
  // the OEM key's `DrvFilter`) and selects its first brand.
  void RiempiLista();
  // A driver was just registered: the pair becomes the one to preselect, and
  // the page's next activation fills the lists again with it selected (an
  // entry the lists do not hold stays unselected).
  void SelezionaDriver(const std::string& marca, const std::string& modello);

  // Replaces the detection through the import program (for tests).
  void ImpostaRilevamento(Rilevamento rilevamento) { rilevamento_ = std::move(rilevamento); }

  // The pair to preselect; the add-driver dialog and the download page set
  // it after they register a driver.
  std::string sMarcaCentralino, sModelloCentralino;
  bool bPrimaAttivazione = false;

 private:
  // The first activation's work: detection, the stored PBX, the index.
  // True when the page may advance by itself.
  bool PrimaAttivazione();
  // Empties the lists, fills them again and selects the pair to preselect.
  void RicaricaListe();
  void lstMarca_Click();
  // Copies the lists' selection into the shared state.
  void AggiornaSelezione();
  void Errore(const std::exception& e);

  Rilevamento rilevamento_;
};

}  // namespace narvos::wizard

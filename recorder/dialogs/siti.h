// The main window `frmSiti`: the grid of the settings file's sites and the
// buttons that add a site, edit or remove the selected one, and close the
// program. Its state (the site array, the caption, the enabling of
// Proprietà and Rimuovi) is StatoSiti; the window mirrors it.
#pragma once

#include "recorder/dialogs/dettaglio.h"
#include "recorder/services.h"
#include "recorder/sites/elenco_siti.h"
#include "shared/recorder_ini.h"

namespace narvos::recorder {

class SitiView {
 public:
  virtual ~SitiView() = default;
  // Shows the state: the grid's rows and current row, caption, buttons.
  virtual void Aggiorna() = 0;
  // Shows the site dialog modally; returns when it has hidden itself.
  virtual void MostraDettaglio() = 0;
  // Closes every window; the program ends.
  virtual void ChiudiTutto() = 0;
};

class Siti {
 public:
  Siti(StatoSiti& stato, Dettaglio& dettaglio, const recini::RecorderIni& ini,
       const Services& services);
  void Collega(SitiView* view) { view_ = view; }
  StatoSiti& stato() { return s_; }

  // Form_Load: the site list, then `Com`. False when `Com` is missing: the
  // message (11005, 11006, then the file's full path and why: it is not
  // there, it cannot be read, or it lacks the key) has been shown and the
  // program ends.
  bool Form_Load();
  void cmdAggiungi_Click();
  void cmdProperties_Click();
  void cmdRimuovi_Click();
  // Refused, with 11001, while several enabled sites include a continuous
  // one; otherwise every window closes.
  void cmdChiudi_Click();
  // The title bar's close: never refused.
  void Form_QueryUnload();

  // The schedule texts of the site dialog's recurrence list.
  TestiRicorrenza Ricorrenze() const;

 private:
  void Abilita();
  // Why the settings file gives no `Com`, with its full path.
  std::string PercheSenzaCom() const;

  StatoSiti& s_;
  Dettaglio& dettaglio_;
  const recini::RecorderIni& ini_;
  const Services& services_;
  SitiView* view_ = nullptr;
};

}  // namespace narvos::recorder

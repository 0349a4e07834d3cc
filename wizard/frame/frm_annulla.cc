/*
 * Declares the cancel dialog's design and wires its two buttons. Riprende asks the navigator to
 * close the dialog. Uscita may restart the import program and then ends the application.
 */
#include "wizard/frame/frm_annulla.h"

#include <sys/types.h>

#include "wizard/frame/navigator.h"
#include "wizard/miner/import_program.h"

namespace narvos::wizard {

// Sizes are in twips; the tags give strings 700 to 705.
FormDesign DisegnoFrmAnnulla() {
  FormDesign d{.name = "frmAnnulla",
               .caption = "Annulla wizardcfg",
               .tag = "700;",
               .width = 5700,
               .height = 3450,
               .is_dialog = true};
  // Riprende is both the default and the cancel button, so Enter and Escape both resume the
  // wizard.
  d.controls = {
      {.name = "lblAnnulla1",
       .kind = ControlKind::kLabel,
       .rect = {240, 180, 5100, 720},
       .tag = "701;"},
      {.name = "lblAnnulla2",
       .kind = ControlKind::kLabel,
       .rect = {240, 1000, 5100, 480},
       .tag = "702;"},
      {.name = "lblDescrizione",
       .kind = ControlKind::kLabel,
       .rect = {240, 1600, 5100, 720},
       .tag = "703;"},
      {.name = "cmdRiprende",
       .kind = ControlKind::kButton,
       .rect = {1560, 2520, 1155, 330},
       .caption = "&Riprende",
       .tag = "704;",
       .is_default = true,
       .is_cancel = true},
      {.name = "cmdUscita",
       .kind = ControlKind::kButton,
       .rect = {2880, 2520, 1155, 330},
       .caption = "Uscita",
       .tag = "705;"},
  };
  return d;
}

FrmAnnulla::FrmAnnulla(Context& w) : Dialog(w, DisegnoFrmAnnulla()) {
  view().OnClick("cmdRiprende", [this] { cmdRiprende_Click(); });
  view().OnClick("cmdUscita", [this] { cmdUscita_Click(); });
}

void FrmAnnulla::Form_Load() {
  view().Centre();
  view().SetTextsFromTags();
}

// Closing goes through the navigator, which gives focus back to the window below.
void FrmAnnulla::cmdRiprende_Click() { w_.navigator.Close(*this); }

void FrmAnnulla::cmdUscita_Click() {
  if (w_.state.vMinerAperto) {
    // The restart is started only when start-up had closed the import program.
    pid_t finestra = 0;
    ImportProgram(w_.program_folder, w_.services).AvviaMiner(finestra);
  }
  // Ends at once with code 0; no page's state is saved.
  w_.services.application.End(0);
}

}  // namespace narvos::wizard

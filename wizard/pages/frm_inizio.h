// The wizard's first page `frmInizio`: the welcome page that start-up shows
// before anything else. Its Avanti lists the recording sites that the
// recorder settings files describe, makes the first one current and opens
// the session page; with no site at all it offers to start the PBX
// connection set-up program `pbxlinkcfg` and ends the wizard. Loading it
// removes the one-time entry that starts the wizard after installation.
#pragma once

#include <filesystem>
#include <string_view>

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmInizio();

class FrmInizio : public Page {
 public:
  explicit FrmInizio(Context& w);

  void Form_Load() override;
  void cmdAvanti_Click() override;
};

// Appends to colSiti the sites of the recorder settings file
// (`sIniRecorder`, "Narvosrec.ini") in `cartella`: each key of section
// `Siti` is a code and its value the name; the data file is key `Dati` of
// the section named by the code. Lists and values are read with 500-character
// buffers; a site with an empty code or data file is left out, one with an
// empty name is kept. A missing or unreadable file adds nothing.
void CaricaSiti(WizardState& state, std::string_view cartella);

// Makes the next site of colSiti current and returns true; false, with
// nothing changed, when the current one is the last.
bool ProssimoSito(WizardState& state);

// Deletes the one-time auto-start entry: the key store's value
// `narvos2000confguid` under `software\microsoft\windows\currentversion\run`,
// and its Linux form, the launcher `narvos2000confguid.desktop` in the user's
// autostart folder. Every failure is ignored.
void RimuoviAvvioAutomatico();

}  // namespace narvos::wizard

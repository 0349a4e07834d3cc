// The two dialogs behind the driver page's Avanzate:
//
// - `frmNonElenco`, the not-in-list dialog: import a driver file from disk
//   (the add-driver dialog) or download one from the internet (the download
//   page `frmCarrierInternet` in drivers mode, modally). A downloaded driver
//   is selected on the driver page, and the download page closes this dialog
//   after itself. When the download component cannot be set up, message
//   2307 says no internet connection was found, and the dialog stays.
// - `frmAggiuntaDriver`, the add-driver dialog: a path box, Sfoglia, OK and
//   Annulla. OK imports the file (bCaricaDriver): reads its brand and model,
//   copies it into the work folder's `driver` folder (replacing a file of the
//   same name only after a question, through a temporary file renamed over
//   it, so a failed copy keeps the old driver), records it in `Pabx` and
//   makes the pair the driver page's preselection. Whether or not that
//   succeeded, both dialogs close; the driver page's next activation refills
//   its lists when a driver was added.
//
// The normal pointer comes back on every way out of OK.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmNonElenco();
FormDesign DisegnoFrmAggiuntaDriver();

class FrmNonElenco : public Dialog {
 public:
  explicit FrmNonElenco(Context& w);

  void Form_Load() override;
  void cmdOk_Click();
  // Closes the dialog: the driver page is active again.
  void cmdAnnulla_Click();
};

class FrmAggiuntaDriver : public Dialog {
 public:
  // `proprietario`: the not-in-list dialog, which OK closes too.
  FrmAggiuntaDriver(Context& w, FrmNonElenco& proprietario);

  void Form_Load() override;
  void cmdSfoglia_Click();
  void cmdOk_Click();
  void cmdAnnulla_Click();

  // Imports the file the path box names; true when it was copied and
  // indexed.
  bool bCaricaDriver();

 private:
  FrmNonElenco& proprietario_;
};

}  // namespace narvos::wizard

// The two dialogs behind the carrier page's Avanzate:
//
// - `frmNonElencoCarrier`, the not-in-list dialog: a price list from disk
//   (the add-price-list dialog) or from the download site (the download page
//   in price-list mode). Annulla closes it keeping the option chosen, which
//   the next opening shows again; a success closes it for good.
// - `frmAggiuntaCarrier`, the add-price-list dialog: a path box, Sfoglia, OK
//   and Annulla. OK copies the file the path box names into the program
//   folder under that file's own name (asking before replacing one), then
//   asks the carrier page to scan its folder again and to choose that file,
//   and closes both dialogs, whether or not the copy took place.
//
// There is no drive A: here: the path box starts empty and Sfoglia starts in
// the work folder.
#pragma once

#include "wizard/frame/window.h"

namespace narvos::wizard {

FormDesign DisegnoFrmNonElencoCarrier();
FormDesign DisegnoFrmAggiuntaCarrier();

// The not-in-list dialog's option, kept from one opening to the next while
// the dialog is only cancelled.
struct OpzioneNonElenco {
  bool optDisco = false;
  bool optInternet = false;

  bool operator==(const OpzioneNonElenco&) const = default;
};

class FrmNonElencoCarrier : public Dialog {
 public:
  // `ricordo`: the option the last Annulla left, shown again at load and
  // updated by the next Annulla; forgotten once the dialog closes otherwise.
  FrmNonElencoCarrier(Context& w, OpzioneNonElenco& ricordo);

  // Centred, texts from the tags, the remembered option set.
  void Form_Load() override;
  // The internet choice: the download page in price-list mode (2307 when it
  // cannot be set up); then the disk choice: the add-price-list dialog. With
  // neither option nothing happens.
  void cmdOk_Click();
  // Closes the dialog, remembering its option (the close box forgets it).
  void cmdAnnulla_Click();

 private:
  OpzioneNonElenco& ricordo_;
};

class FrmAggiuntaCarrier : public Dialog {
 public:
  // `proprietario`: the not-in-list dialog, which OK closes too.
  FrmAggiuntaCarrier(Context& w, FrmNonElencoCarrier& proprietario);

  void Form_Load() override;
  // The open-file dialog (price lists, starting in the work folder); a file
  // picked goes into the path box. The focus goes to the path box.
  void cmdSfoglia_Click();
  // A path of 3 characters or fewer: nothing. A path naming no file: 4004.
  // Otherwise the copy, the rescan asked for, both dialogs closed.
  void cmdOk_Click();
  void cmdAnnulla_Click();

 private:
  FrmNonElencoCarrier& proprietario_;
};

}  // namespace narvos::wizard

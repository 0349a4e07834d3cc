// The two option dialogs of the site dialog: `frmTrasfAvanzate`, the
// transformations the recorder applies to each received line, and
// `frmFileAvanzate`, its warnings about the data file and the free disk
// space. Each keeps a site's options in a state object that lives for the
// whole run: a key missing from the next site's section leaves the values of
// the site shown before. The site loader and writer read and set the states;
// the caller calls RegisterUndo and shows the dialog modally; Annulla puts
// the remembered values back, OK validates, and both hide the dialog.
#pragma once

#include <optional>
#include <string>

#include "recorder/dialogs/vista.h"
#include "recorder/services.h"

namespace narvos::recorder {

struct StatoTrasfAvanzate {
  bool data = false;        // chkData: AggData
  bool ora = false;         // chkOra: AggOra
  bool null_chars = false;  // chkNull: EliminaNull
  bool crlf = false;        // chkCrLf: CorreggiCR
  std::string help;         // lblHelpTrasformazioni

  bool operator==(const StatoTrasfAvanzate&) const = default;
};

enum class CampoTrasf { kData, kOra, kNull, kCrLf };

class TrasfAvanzate {
 public:
  TrasfAvanzate(StatoTrasfAvanzate& stato, Testi testi) : s_(stato), testi_(std::move(testi)) {}
  void Collega(VistaDialogo<CampoTrasf>* view) { view_ = view; }
  StatoTrasfAvanzate& stato() { return s_; }

  void RegisterUndo() { undo_ = s_; }
  // Each time the dialog is shown: the focus goes to chkData.
  void Form_Activate();
  // A check box got the focus: the help label shows its text.
  void GotFocus(CampoTrasf campo);
  void OK_Click();
  void Annulla_Click();

 private:
  StatoTrasfAvanzate& s_;
  Testi testi_;
  VistaDialogo<CampoTrasf>* view_ = nullptr;
  StatoTrasfAvanzate undo_;
};

struct StatoFileAvanzate {
  bool chk_file = false;  // FileTimeout on
  std::string txt_file = "600";
  bool chk_spazio = false;  // SpazioTimeout on
  std::string txt_spazio = "20";

  bool operator==(const StatoFileAvanzate&) const = default;
};

enum class CampoFile { kFile, kSpazio };

class FileAvanzate {
 public:
  static constexpr std::size_t kLunghezzaMassima = 7;

  FileAvanzate(StatoFileAvanzate& stato, MessageBoxes& messages, Testi testi)
      : s_(stato), messages_(messages), testi_(std::move(testi)) {}
  void Collega(VistaDialogo<CampoFile>* view) { view_ = view; }
  StatoFileAvanzate& stato() { return s_; }

  void RegisterUndo() { undo_ = s_; }
  // A missing number of seconds or megabytes for a ticked warning: 10801 or
  // 10802 and the focus on the empty box; a ticked warning's box holding a
  // character the settings file cannot take (a NUL of a hand-edited file):
  // 10740 and the focus on it; otherwise the dialog hides.
  void OK_Click();
  void Annulla_Click();

  // The box of the first ticked warning (only those are saved) whose value
  // holds a character the settings file cannot take (HaCaratteriNonValidi):
  // its caption without its access key; nullopt when none does.
  std::optional<std::string> CampoNonValido() const;

 private:
  StatoFileAvanzate& s_;
  MessageBoxes& messages_;
  Testi testi_;
  VistaDialogo<CampoFile>* view_ = nullptr;
  StatoFileAvanzate undo_;
};

}  // namespace narvos::recorder

// LanguageSelectionDialog: the first dialog of sqlsetup. It lists the
// languages of the language file (`Languages`, "sLANG1" onward, at most 19),
// selects the default one (`DefaultLanguage` `Language`, by prefix) and
// confirms itself at once when fewer than two languages are listed, so a
// single-language installation never shows it. Its result and `m_sLingua`
// (the chosen language, a section of the language file) go to the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/sqlsetup/environment.h"

namespace narvos::sqlsetup {

// What the controller needs of the dialog's window: list 1010 and the caption.
class LanguageView {
 public:
  virtual ~LanguageView() = default;
  virtual void AddLanguage(const std::string& text) = 0;
  // Selects the entry at `index` (0-based).
  virtual void SelectLanguage(int index) = 0;
  // The list's current text; empty when nothing is selected.
  virtual std::string CurrentLanguage() const = 0;
  virtual void SetCaption(const std::string& text) = 0;
  // Ends the modal dialog with `result` (closes it if it is shown).
  virtual void EndDialog(DialogResult result) = 0;
};

// The list's select-string rule: the first entry beginning with `prefix`
// (letter case ignored), searching from the second entry on and ending with
// the first; -1 when none does, or when `prefix` is empty.
int SelezionaPerPrefisso(const std::vector<std::string>& entries, std::string_view prefix);

class LanguageSelectionDialog {
 public:
  static constexpr int kMaxLingue = 19;

  LanguageSelectionDialog(const Environment& env, LanguageView& view);

  // Fills the list, selects the default language, sets the caption; ends the
  // dialog with OK when fewer than two languages were listed.
  bool OnInitDialog();
  // Button 1011.
  void OnOK();
  // List 1010's selection changed.
  void OnSelChange();
  // Button 2, Escape, the window's close.
  void OnCancel();

  const std::string& lingua() const { return m_sLingua; }
  // Set once the dialog has ended.
  std::optional<DialogResult> result() const { return result_; }

 private:
  void End(DialogResult result);

  const Environment& env_;
  LanguageView& view_;
  std::string m_sLingua;
  std::vector<std::string> lingue_;
  std::optional<DialogResult> result_;
};

}  // namespace narvos::sqlsetup

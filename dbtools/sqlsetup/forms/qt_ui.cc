/*
 * Runs each dialog the same way: build the form, build its controller over it, attach, initialise,
 * then run it modally.
 */
#include "dbtools/sqlsetup/forms/qt_ui.h"

#include "dbtools/sqlsetup/forms/language_form.h"
#include "dbtools/sqlsetup/forms/main_form.h"
#include "dbtools/sqlsetup/language_dialog.h"
#include "dbtools/sqlsetup/main_dialog.h"

namespace narvos::sqlsetup {

SceltaLingua QtUi::RunLanguageDialog(const Environment& env) {
  LanguageForm form;
  LanguageSelectionDialog dialog(env, form);
  form.Attach(&dialog);
  dialog.OnInitDialog();
  // OnInitDialog may already settle the result, as with a single language. Then the window is
  // never shown.
  if (!dialog.result()) form.exec();
  // A window ended without a result counts as Cancel.
  return {dialog.result().value_or(DialogResult::kCancel), dialog.lingua()};
}

void QtUi::RunMainDialog(const Environment& env, const std::string& lingua, bool solo_dsn) {
  MainForm form;
  CsqlsetupDlg dialog(env, form, lingua, solo_dsn);
  form.Attach(&dialog);
  dialog.OnInitDialog();
  form.exec();
}

}  // namespace narvos::sqlsetup

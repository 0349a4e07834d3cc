/*
 * The controller of the language dialog. On initialisation it logs a start banner and reads up to
 * kMaxLingue language names from the language section into the view and into lingue_. It then
 * picks the default entry by prefix with SelezionaPerPrefisso, takes the list's current text into
 * m_sLingua and sets the caption from that language's own section. OnSelChange keeps m_sLingua in
 * step with the list afterwards. OnOK, OnCancel and the self-confirmation for fewer than two
 * languages all go through End, which records the result and then has the view close.
 */
#include "dbtools/sqlsetup/language_dialog.h"

#include "dbtools/sqlsetup/refinder.h"
#include "dbtools/sqlsetup/sql_conf_log.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup {

int SelezionaPerPrefisso(const std::vector<std::string>& entries, std::string_view prefix) {
  if (prefix.empty()) return -1;
  const int n = static_cast<int>(entries.size());
  // The loop starts from the second entry and wraps to the first. With n = 3, k runs 1, 2, 3 and i
  // = k % n gives 1, 2, 0. With no entries n is 0 and the loop body never runs, so the modulo by
  // zero is never evaluated.
  for (int k = 1; k <= n; ++k) {
    const int i = k % n;
    const std::string& e = entries[static_cast<std::size_t>(i)];
    // An entry shorter than the prefix can never match. For example, "Italiano" does not match the
    // prefix "Italiano esteso".
    if (e.size() >= prefix.size() &&
        EqualsNoCase(std::string_view(e).substr(0, prefix.size()), prefix)) {
      return i;
    }
  }
  return -1;
}

LanguageSelectionDialog::LanguageSelectionDialog(const Environment& env, LanguageView& view)
    : env_(env), view_(view) {}

bool LanguageSelectionDialog::OnInitDialog() {
  // A stamped line whose text is three line ends: an empty stamped line and
  // three empty bare lines, byte for byte.
  LogOk(env_, "");
  for (int i = 0; i < 3; ++i) ScriviLogSqlConf(env_, "");
  LogOk(env_, "----------------------------");
  LogOk(env_, "Inizio LanguageSelectionDialog");
  LogOk(env_, "Creo CRefinder");
  CRefinder testi(env_, std::string(kSezioneLingue));
  LogOk(env_, "Test lettura");
  if (testi.LeggiTesto("sLANG1").empty()) {
    LogKo(env_, "NON RIESCO A LEGGERE DA FILE DI RISORSE!!!!");
  } else {
    LogOk(env_, "Test lettura file risorse OK");
  }

  LogOk(env_, "Inizio ciclo lettura lingue");
  // "sLANG20" is read but never listed.
  for (int i = 1; i <= kMaxLingue + 1; ++i) {
    std::string lingua = testi.LeggiTesto("sLANG" + std::to_string(i));
    // The loop reads one key past the limit, and at i = 20 it stops even when that text exists. An
    // empty text stops it earlier, so a gap in the sLANG numbering hides every later entry.
    if (lingua.empty() || i > kMaxLingue) break;
    view_.AddLanguage(lingua);
    lingue_.push_back(std::move(lingua));
  }
  LogOk(env_, "Fine ciclo lettura lingue");

  testi.ImpostaSezione(std::string(kSezioneLinguaPredefinita));
  const int scelta = SelezionaPerPrefisso(lingue_, testi.LeggiTesto("Language"));
  // When nothing matches, no selection is made, so CurrentLanguage returns an empty text and
  // m_sLingua is empty.
  if (scelta >= 0) view_.SelectLanguage(scelta);
  m_sLingua = view_.CurrentLanguage();

  // The section is the chosen language. When m_sLingua is empty, the tests show the caption coming
  // out as "Default Not Found!".
  testi.ImpostaSezione(m_sLingua);
  view_.SetCaption(testi.CercaTesto("sTitle", true));

  // This runs after m_sLingua is set, so a self-confirmed dialog still hands over the matched
  // language, or an empty one when the default matched nothing.
  if (lingue_.size() < 2) End(DialogResult::kOk);
  return true;
}

void LanguageSelectionDialog::OnOK() { End(DialogResult::kOk); }

void LanguageSelectionDialog::OnSelChange() { m_sLingua = view_.CurrentLanguage(); }

void LanguageSelectionDialog::OnCancel() { End(DialogResult::kCancel); }

void LanguageSelectionDialog::End(DialogResult result) {
  // result_ is stored before the view is asked to close, so result() already reports the outcome
  // by the time the view ends the dialog.
  result_ = result;
  view_.EndDialog(result);
}

}  // namespace narvos::sqlsetup

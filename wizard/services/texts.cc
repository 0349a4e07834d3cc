/*
 * Looks a number up in the replacements first and the string table second; Componi then fills the
 * placeholders of the loaded text.
 */
#include "wizard/services/texts.h"

#include "wizard_lib_strings.h"

namespace narvos::wizard {

Texts::Texts() : Texts(strings::WizardLibStringTable()) {}

Texts::Texts(const strings::Table& table) : table_(&table) {}

std::string Texts::Load(int id) const {
  if (auto it = overrides_.find(id); it != overrides_.end()) return it->second;
  return table_->LoadResString(id);
}

std::optional<std::string> Texts::Find(int id) const {
  if (auto it = overrides_.find(id); it != overrides_.end()) return it->second;
  if (auto text = table_->Lookup(id)) return std::string(*text);
  return std::nullopt;
}

void Texts::Override(int id, std::string text) { overrides_[id] = std::move(text); }

std::string Componi(const Texts& texts, int id, std::initializer_list<std::string> valori) {
  const std::string modello = texts.Load(id);
  std::string testo;
  for (size_t i = 0; i < modello.size(); ++i) {
    // The digit after '%' picks a value: "a %2 b" with {"x", "y"} gives "a y b"; a digit past the
    // values' count stays as written.
    const size_t n = i + 1 < modello.size() ? static_cast<size_t>(modello[i + 1] - '1') : 9;
    if (modello[i] == '%' && n < valori.size()) {
      testo += valori.begin()[n];
      ++i;
    } else {
      testo += modello[i];
    }
  }
  return testo;
}

}  // namespace narvos::wizard

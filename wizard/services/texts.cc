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

}  // namespace narvos::wizard

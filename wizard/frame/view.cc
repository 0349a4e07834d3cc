/*
 * Helpers shared by every View: the caption a tag names and where a sorted list inserts an item.
 */
#include "wizard/frame/view.h"

#include "platform/db/values.h"
#include "shared/form_rules.h"
#include "shared/registry_lib.h"

namespace narvos::wizard {

std::optional<std::string> TestoDaTag(std::string_view tag, const Texts& texts) {
  const int32_t numero = NumeroDaTag(tag);
  // Zero or a negative number means the tag names no string.
  if (numero <= 0) return std::nullopt;
  std::optional<std::string> text = texts.Find(numero);
  if (!text) return std::nullopt;
  return SostituisciNomiOEM(std::string_view(*text));
}

int ItemPosition(const std::vector<std::string>& items, std::string_view text) {
  size_t i = 0;
  while (i < items.size() && CompareNoCase(items[i], text) <= 0) ++i;
  return static_cast<int>(i);
}

}  // namespace narvos::wizard

#include "wizard/frame/view.h"

#include "platform/values.h"

namespace narvos::wizard {

int ItemPosition(const std::vector<std::string>& items, std::string_view text) {
  size_t i = 0;
  while (i < items.size() && CompareNoCase(items[i], text) <= 0) ++i;
  return static_cast<int>(i);
}

}  // namespace narvos::wizard

/*
 * Holds the lookups a window design needs: which control kinds take their caption from a tag, and
 * finding a control by its name.
 */
#include "wizard/frame/form_design.h"

namespace narvos::wizard {

bool HasCaption(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
    case ControlKind::kButton:
    case ControlKind::kOption:
    case ControlKind::kCheck:
    case ControlKind::kFrame:
      return true;
    default:
      return false;
  }
}

// A linear search by exact name that returns the first match, or nullptr. The pointer holds only
// while `controls` is unchanged.
const ControlDesign* FormDesign::Find(std::string_view control) const {
  for (const ControlDesign& c : controls) {
    if (c.name == control) return &c;
  }
  return nullptr;
}

}  // namespace narvos::wizard

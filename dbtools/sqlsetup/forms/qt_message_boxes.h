// Message boxes of sqlsetup as Qt message boxes, owned by the active modal
// dialog unless a box asks for no owner.
#pragma once

#include "dbtools/sqlsetup/environment.h"

namespace narvos::sqlsetup {

class QtMessageBoxes : public MessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& box) override;
};

}  // namespace narvos::sqlsetup

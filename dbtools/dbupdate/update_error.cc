/*
 * Returns an UpgradeError's engine errors, or a single described line for any other exception.
 */
#include "dbtools/dbupdate/update_error.h"

#include "platform/causes.h"

namespace narvos::dbupdate {

std::vector<std::string> EngineErrors(const std::exception& e) {
  if (const auto* upgrade = dynamic_cast<const UpgradeError*>(&e)) return upgrade->engine_errors();
  return {DescribeError(e)};
}

}  // namespace narvos::dbupdate

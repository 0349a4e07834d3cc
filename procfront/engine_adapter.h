// The costing library behind the Engine interface: each object is a
// `clsChiamate` of callengine, its events forwarded to the window and its
// errors turned into EngineFailure.
#pragma once

#include "procfront/engine_port.h"

namespace narvos::procfront {

class CallEngineFactory : public EngineFactory {
 public:
  std::unique_ptr<Engine> Create(EngineEvents& events, std::function<void()> yield,
                                 std::function<void(const std::string&)> warning) override;
};

}  // namespace narvos::procfront

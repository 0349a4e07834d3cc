// The costing library behind the Engine interface: each object is a
// `clsChiamate` of callengine, its events forwarded to the window and its
// errors turned into EngineFailure.
#pragma once

#include <string>

#include "procfront/engine_port.h"

namespace narvos::procfront {

class CallEngineFactory : public EngineFactory {
 public:
  // `origine_non_nominata`: the line that says which key of the settings
  // leaves the engine's data source unnamed (OrigineDatiNonNominata), or
  // empty. The objects add it, on a line of its own, to every failure they
  // report while they hold no connection.
  explicit CallEngineFactory(std::string origine_non_nominata = {})
      : origine_non_nominata_(std::move(origine_non_nominata)) {}
  std::unique_ptr<Engine> Create(EngineEvents& events, std::function<void()> yield,
                                 std::function<void(const std::string&)> warning) override;

 private:
  std::string origine_non_nominata_;
};

}  // namespace narvos::procfront

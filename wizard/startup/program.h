// The wizard as one object: its shared state and the navigator over it,
// given the services, the view factory and the program folder. main() makes
// one with the real services and Qt views; tests make one with scripted
// services and recording views.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "wizard/frame/navigator.h"
#include "wizard/startup/startup.h"

namespace narvos::wizard {

class Program {
 public:
  Program(Services services, ViewFactory& views, std::filesystem::path program_folder)
      : navigator_(state_, services, views, std::move(program_folder)) {}

  // Runs start-up; the wizard then lives in its pages.
  EsitoAvvio Start(std::span<const std::string> argomenti) { return Main(navigator_, argomenti); }

  WizardState& state() { return state_; }
  Navigator& navigator() { return navigator_; }

 private:
  WizardState state_;
  Navigator navigator_;
};

}  // namespace narvos::wizard

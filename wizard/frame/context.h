// What every page and dialog of the wizard is given: the shared state, the
// injected services, the navigator that shows and hides windows, the
// factory of their views and the program folder. The navigator owns it.
#pragma once

#include <filesystem>

#include "wizard/services/services.h"
#include "wizard/state/wizard_state.h"

namespace narvos::wizard {

class Navigator;
class ViewFactory;

struct Context {
  WizardState& state;
  Services services;
  Navigator& navigator;
  ViewFactory& views;
  std::filesystem::path program_folder;
};

}  // namespace narvos::wizard

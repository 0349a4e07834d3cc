// A whole wizard for tests: scripted services, recording views and the
// program object over a program folder of the test's own.
#pragma once

#include <filesystem>

#include "platform/test_support.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/fake_view.h"

namespace narvos::wizard::testing {

struct FakeWizard {
  explicit FakeWizard(std::filesystem::path program_folder)
      : views(fake.texts), program(fake.services(), views, std::move(program_folder)) {
    views.SetEnded([this] { return fake.application.Ended(); });
  }

  WizardState& state() { return program.state(); }
  Navigator& navigator() { return program.navigator(); }
  Context& context() { return program.navigator().context(); }

  FakeServices fake;
  FakeViewFactory views;
  Program program;
};

}  // namespace narvos::wizard::testing

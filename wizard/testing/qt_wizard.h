// A test of the wizard on its real Qt windows (offscreen) over the generated
// installation before the wizard, with scripted services.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/test_support.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/qt_view.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard::testing {

class QtWizardTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)App(); }
  // Builds the installation, runs `prima` on it and starts the wizard: the
  // first page is shown.
  void AvviaProgramma(
      const std::function<void(const fixtures::InstallationBeforeWizard&)>& prima = {}) {
    installation_ = BuildTestInstallation(dir_.path() / "prog");
    if (prima) prima(installation_);
    views_.emplace(fake_.texts);
    program_.emplace(fake_.services(), *views_, installation_.root);
    ASSERT_EQ(program_->Start({}), EsitoAvvio::kPronto);
  }
  Navigator& nav() { return program_->navigator(); }

  narvos::testing::TempDir dir_;
  narvos::testing::ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  narvos::testing::ScopedEnv vminer_log_{kVminerLogVariable, (dir_.path() / "vminer.log").string()};
  fixtures::InstallationBeforeWizard installation_;
  FakeServices fake_;
  std::optional<QtViewFactory> views_;
  std::optional<Program> program_;
};

}  // namespace narvos::wizard::testing

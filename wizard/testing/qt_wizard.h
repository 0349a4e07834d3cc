// A test of the wizard on its real Qt windows (offscreen) over the generated
// installation before the wizard, with scripted services.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/test_support.h"
#include "wizard/frame/navigator.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/startup/program.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/qt_app.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard::testing {

class QtWizardTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)App(); }
  // Fine starts the import program's stand-in again; it ends with the test.
  void TearDown() override {
    if (!installation_.root.empty()) KillInstances(installation_.root / "Vminer");
  }
  // Builds the installation, runs `prima` on it and starts the wizard: the
  // first page is shown.
  void AvviaProgramma(
      const std::function<void(const fixtures::InstallationBeforeWizard&)>& prima = {}) {
    installation_ = BuildTestInstallation(dir_.path() / "prog");
    if (prima) prima(installation_);
    views_.emplace(fake_.texts);
    program_.emplace(fake_.services(), *views_, installation_.root);
    ASSERT_EQ(program_->Start({}), EsitoAvvio::kPronto);
    // The driver page's detection finds nothing without starting the import
    // program (a test may give one of its own).
    nav().Form<FrmDriver>().ImpostaRilevamento(
        [](std::string_view, FinestraRicerca&, BarraProgresso*) { return std::string(); });
  }
  Navigator& nav() { return program_->navigator(); }

  narvos::testing::TempDir dir_;
  narvos::testing::ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  narvos::testing::ScopedEnv vminer_log_{kVminerLogVariable, (dir_.path() / "vminer.log").string()};
  narvos::testing::ScopedEnv slots_{"NARVOS_MAILSLOTS", (dir_.path() / "slots").string()};
  fixtures::InstallationBeforeWizard installation_;
  FakeServices fake_;
  std::optional<QtViewFactory> views_;
  std::optional<Program> program_;
};

}  // namespace narvos::wizard::testing

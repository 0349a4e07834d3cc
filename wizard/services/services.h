// What the wizard's plain classes are given of the world outside them. The
// program passes the real services; tests pass scripted ones
// (wizard/testing/fake_services.h).
#pragma once

#include "wizard/services/application.h"
#include "wizard/services/clock.h"
#include "wizard/services/downloads.h"
#include "wizard/services/file_dialogs.h"
#include "wizard/services/message_boxes.h"
#include "wizard/services/processes.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

// Message titles by string number.
inline constexpr int kTitoloAttenzione = 51;  // "Attenzione"
inline constexpr int kTitoloWizard = 1000;    // "wizardcfg di Narvo’s"

struct Services {
  MessageBoxes& messages;
  Processes& processes;
  Clock& clock;
  const Texts& texts;
  Application& application;
  FileDialogs& files;
  // The download component's maker; null where nothing downloads (no
  // component can then be set up).
  Downloads* downloads = nullptr;

  // Shows a box with OK only; `title_id` 0 leaves the program's own title.
  void Notify(std::string text, MessageIcon icon, int title_id) const {
    messages.Show({std::move(text), icon, title_id == 0 ? std::string() : texts.Load(title_id),
                   MessageButtons::kOk});
  }
  // Asks a Yes/No question.
  MessageAnswer Ask(std::string text, MessageIcon icon, int title_id) const {
    return messages.Show({std::move(text), icon,
                          title_id == 0 ? std::string() : texts.Load(title_id),
                          MessageButtons::kYesNo});
  }
};

}  // namespace narvos::wizard

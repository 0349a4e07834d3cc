// The services of the running program: Qt message boxes and the open-file
// dialog, and the modal show of a dialog.
#pragma once

#include "recorder/forms/controlli.h"
#include "recorder/services.h"

namespace narvos::recorder {

class QtMessageBoxes : public MessageBoxes {
 public:
  // Owned by the active modal dialog, else the active window. Lines joined
  // by CR show as lines.
  MessageAnswer Show(const Message& message) override;
};

class QtFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> Open(const std::filesystem::path& folder,
                                      const std::string& filter) override;
};

// exec(): the dialog's own event loop, until it hides itself.
void EseguiModale(QDialog& dialog);

// The filter "description|pattern|..." as a Qt file dialog takes it
// ("description (pattern);;...").
QString FiltroQt(const std::string& filter);

}  // namespace narvos::recorder

// The program's services over Qt: message boxes, file dialogs, the mouse
// pointer, pending events and the end of the program.
#pragma once

#include <optional>
#include <string>

#include "wizard/services/application.h"
#include "wizard/services/file_dialogs.h"
#include "wizard/services/message_boxes.h"

namespace narvos::wizard {

class QtMessageBoxes : public MessageBoxes {
 public:
  MessageAnswer Show(const Message& message) override;
};

class QtFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> Open(const FileDialogRequest& request) override;
};

// End hides every window and leaves the event loop (main's, and any modal
// one running) with the status; before the event loop runs, main asks
// Ended() and returns status() itself.
class QtApplication : public Application {
 public:
  void SetPointer(PointerShape shape) override;
  void ProcessPendingEvents() override;
  void End(int status) override;
  bool Ended() const override { return ended_; }
  void Beep() override;
  int status() const { return status_; }

 private:
  bool pointer_set_ = false;
  bool ended_ = false;
  int status_ = 0;
};

// A filter written "description|pattern|description|pattern" as Qt's file
// dialog takes it: "description (pattern)" entries separated by ";;".
std::string FiltroQt(std::string_view filter);

}  // namespace narvos::wizard

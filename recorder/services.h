// What the plain classes of recordercfg are given of the world outside them:
// message boxes, the open-file dialog, the clock and the string table, and
// the program's own folder. The program passes the real ones
// (forms/qt_services.h); tests pass scripted ones (testing/fakes.h), so that
// no real modal box is ever shown to them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/db/values.h"
#include "recorder/link/link_ui.h"

namespace narvos::recorder {

enum class MessageIcon { kNone, kExclamation, kInformation };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

// A message box: its text (lines joined by CR, as the program builds them),
// icon, title and buttons.
struct Message {
  std::string text;
  MessageIcon icon = MessageIcon::kExclamation;
  std::string title{kTitoloProgramma};
  MessageButtons buttons = MessageButtons::kOk;

  bool operator==(const Message&) const = default;
};
// Readable in test failures.
std::ostream& operator<<(std::ostream& out, const Message& message);

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and returns once it is closed: kOk for a box with OK only,
  // kYes or kNo for a question.
  virtual MessageAnswer Show(const Message& message) = 0;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The open-file dialog, starting in `folder`, with the filter given as
  // "description|pattern|description|pattern"; the chosen file's full path,
  // or nullopt when the user cancels.
  virtual std::optional<std::string> Open(const std::filesystem::path& folder,
                                              const std::string& filter) = 0;
};

struct Services {
  MessageBoxes& messages;
  FileDialogs& files;
  // The present date and time.
  std::function<Date()> now;
  Testi testi;
  // The program's own folder: the recorder folder it edits.
  std::filesystem::path cartella;
};

}  // namespace narvos::recorder

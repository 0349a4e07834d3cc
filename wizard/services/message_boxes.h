// Message boxes as the wizard shows them: a text, an icon, a title and the
// buttons, and the button the administrator pressed. Pages and routines ask
// through MessageBoxes, so that tests answer every box from a script and no
// real modal box is ever shown to them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace narvos::wizard {

enum class MessageIcon { kNone, kCritical, kExclamation, kInformation, kQuestion };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

// The title a box shows when it has none of its own.
inline constexpr std::string_view kProgramTitle = "Narvo’s CFG";

struct Message {
  std::string text;
  MessageIcon icon = MessageIcon::kNone;
  std::string title;  // empty: the program's own title, kProgramTitle
  MessageButtons buttons = MessageButtons::kOk;

  bool operator==(const Message&) const = default;
};

// Readable in test failures.
std::ostream& operator<<(std::ostream& out, const Message& message);

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and returns once it is closed: kOk for a box with only OK,
  // kYes or kNo for a question.
  virtual MessageAnswer Show(const Message& message) = 0;
};

}  // namespace narvos::wizard

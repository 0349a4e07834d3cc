/*
 * Writes a Message as one line in braces, with its text and title quoted, the icon by name and the
 * buttons as "Yes/No" or "OK", so that failed comparisons of message boxes can be read.
 */
#include "recorder/services.h"

namespace narvos::recorder {
namespace {

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kNone:
      return "none";
    case MessageIcon::kExclamation:
      return "exclamation";
    case MessageIcon::kInformation:
      return "information";
  }
  return "?";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Message& message) {
  return out << "{\"" << message.text << "\", icon " << IconName(message.icon) << ", title \""
             << message.title << "\", "
             << (message.buttons == MessageButtons::kYesNo ? "Yes/No" : "OK") << "}";
}

}  // namespace narvos::recorder

// What sqlsetup reaches outside its own logic: its folders and language
// file, message boxes, the clock, the computer's name and the way the program
// ends at once. The program passes the real ones (main.cc, forms/); tests pass
// fixture folders and recorders.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/db/values.h"

namespace narvos::sqlsetup {

// The platform's default caption of a message box: the program's name.
inline constexpr std::string_view kProgramName = "sqlsetup";

enum class DialogResult { kOk, kCancel };

enum class BoxIcon { kNone, kExclamation };
enum class BoxButtons { kOk, kYesNo };
enum class BoxAnswer { kOk, kYes, kNo };

struct BoxRequest {
  std::string text;
  std::string caption;
  BoxIcon icon = BoxIcon::kNone;
  BoxButtons buttons = BoxButtons::kOk;
  // False: the box has no owner window.
  bool owned = true;
};

// Modal message boxes; the answer is the button pressed.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual BoxAnswer Show(const BoxRequest& box) = 0;
};

// Thrown after `Environment::exit` returned, which only a test's exit does:
// nothing of the program runs after the program has ended.
struct ProgramEnded {
  int status;
};

struct Environment {
  // sqlsetup's own folder: the product schema lies there, beside the
  // program and its language file.
  std::filesystem::path own_folder;
  // The program folder ($NARVOS_HOME); empty: the parent of the own folder.
  std::filesystem::path program_folder;
  // The language file: the executable's own path with ".lng" appended.
  std::filesystem::path language_file;
  MessageBoxes* boxes = nullptr;
  // The local date and time.
  std::function<CivilDateTime()> now;
  // The computer's network name; empty when it cannot be read.
  std::function<std::string()> computer_name;
  // Ends the program at once with `status`; the program's never returns.
  std::function<void(int status)> exit;

  // The program folder: `program_folder` when set, else the parent of the
  // own folder.
  std::filesystem::path ProgramFolder() const;
  // The log, `NarvosSqlConf.log` in the program folder.
  std::filesystem::path LogFile() const;
  // The main settings file in the program folder (found without regard to
  // case; created as `Narvos2000.ini`).
  std::filesystem::path MainSettingsFile() const;
};

// The real services. `boxes` must outlive the result. The program folder is
// $NARVOS_HOME when that is set and not empty, else the parent of the
// executable's folder.
Environment SystemEnvironment(const std::filesystem::path& executable, MessageBoxes& boxes);

// Ends the process at once with `status`, as the program's exit does.
[[noreturn]] void EndProgramNow(int status);

}  // namespace narvos::sqlsetup

#include "wizard/util/wizard_log.h"

#include <string>

#include "platform/paths.h"

namespace narvos::wizard {

void ScriviLog(const std::filesystem::path& program_folder, std::string_view message) {
  const std::filesystem::path file = paths::ResolveNoCase(program_folder, kFileLogWizard);
  std::string text(message);
  text += "\r\n\r\n";
  // A log that cannot be written (a FIFO nobody reads included) is skipped.
  (void)paths::AppendToFile(file, text, 0644);
}

void ScriviLog(std::string_view message) { ScriviLog(paths::ProgramFolder(), message); }

}  // namespace narvos::wizard

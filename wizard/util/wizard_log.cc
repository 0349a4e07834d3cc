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

bool LogContiene(const std::filesystem::path& program_folder, std::string_view message) {
  std::string testo;
  if (!paths::ReadFile(paths::ResolveNoCase(program_folder, kFileLogWizard), &testo)) return false;
  const std::string riga = std::string(message) + "\r\n";
  for (size_t at = testo.find(riga); at != std::string::npos; at = testo.find(riga, at + 1)) {
    // A message of its own: at the start of the log or after the CR LF of another.
    if (at == 0 || testo[at - 1] == '\n') return true;
  }
  return false;
}

}  // namespace narvos::wizard

#include "wizard/util/wizard_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"

namespace narvos::wizard {

void ScriviLog(const std::filesystem::path& program_folder, std::string_view message) {
  const std::filesystem::path file = paths::ResolveNoCase(program_folder, kFileLogWizard);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per message, so that two programs appending at once never mix
  // their lines.
  std::string text(message);
  text += "\r\n\r\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void ScriviLog(std::string_view message) { ScriviLog(paths::ProgramFolder(), message); }

}  // namespace narvos::wizard

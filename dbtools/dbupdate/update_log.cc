#include "dbtools/dbupdate/update_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dbtools/dbupdate/update_error.h"
#include "platform/db/db_file_access.h"

namespace narvos::dbupdate {

UpdateLog::UpdateLog(std::filesystem::path file, std::function<Date()> now)
    : file_(std::move(file)), now_(std::move(now)) {}

void UpdateLog::Log(std::string_view sRiga, int nTab) {
  std::string line;
  if (nTab == 0) {
    line = FormatDateTimeIt(now_()) + " ";
  } else if (nTab > 1) {
    line.assign(static_cast<size_t>(nTab - 1), ' ');
  }
  // A driver's message can span lines: each logged line ends with its own
  // CR LF only.
  line += WithoutLineBreaks(sRiga);
  line += "\r\n";

  auto fail = [this](int err) {
    throw LogError("Impossibile scrivere il file " + file_.string() + ": " + std::strerror(err));
  };
  for (const std::filesystem::path& database : protetti_) {
    if (db::WritesOverDatabase(file_, database)) {
      throw LogError("Impossibile scrivere il file " + file_.string() + ": è il database " +
                     database.string() + ", o un file che il database tiene accanto a sé");
    }
  }
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) fail(errno);
}

}  // namespace narvos::dbupdate

#include "dbtools/dbupdate/update_log.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "dbtools/dbupdate/update_error.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/paths.h"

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

  auto fail = [this](const std::error_code& cause) {
    throw LogError("Impossibile scrivere il file: " + DescribeError(cause, file_.string()));
  };
  for (const std::filesystem::path& database : protetti_) {
    if (db::WritesOverDatabase(file_, database)) {
      throw LogError("Impossibile scrivere il file " + file_.string() + ": è il database " +
                     database.string() + ", o un file che il database tiene accanto a sé");
    }
  }
  std::error_code ec;
  const int fd = paths::OpenToAppend(file_, 0644, &ec);
  if (fd < 0) fail(ec);
  ec = paths::WriteAll(fd, line);
  if (::close(fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
  if (ec) fail(ec);
}

}  // namespace narvos::dbupdate

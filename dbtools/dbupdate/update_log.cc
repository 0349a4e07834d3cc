#include "dbtools/dbupdate/update_log.h"

#include <system_error>

#include "dbtools/dbupdate/update_error.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/paths.h"

namespace narvos::dbupdate {

UpdateLog::UpdateLog(std::filesystem::path file, std::function<Date()> now)
    : file_(std::move(file)), out_(file_, 0644), now_(std::move(now)) {}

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
  auto refuse = [this](const std::filesystem::path& database) {
    throw LogError("Impossibile scrivere il file " + file_.string() + ": è il database " +
                   database.string() + ", o un file che il database tiene accanto a sé");
  };
  for (const std::filesystem::path& database : protetti_) {
    if (db::WritesOverDatabase(file_, database)) refuse(database);
  }
  // A price list in use is learnt from the product database only once the
  // log has lines in it: any database is refused, whichever it is.
  if (const auto database = db::DatabaseWrittenOver(file_)) refuse(*database);
  if (std::error_code ec = out_.Append(line)) fail(ec);
}

}  // namespace narvos::dbupdate

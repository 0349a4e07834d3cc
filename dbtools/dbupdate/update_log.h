// `dbupdateLog.txt`: the updater's log in the program folder, UTF-8 with
// CR LF line ends, appended to by every run and never truncated.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/values.h"
#include "platform/paths.h"

namespace narvos::dbupdate {

inline constexpr std::string_view kLogFileName = "dbupdateLog.txt";

class UpdateLog {
 public:
  // `now` gives the local date and time that starts a dated line.
  UpdateLog(std::filesystem::path file, std::function<Date()> now);

  // Appends one line: with `nTab` 0, the date and time ("dd/mm/yyyy
  // hh:nn:ss"), one blank and `sRiga`; otherwise `sRiga` placed at column
  // `nTab` (column 1 is the start of the line); a CR or LF inside `sRiga`
  // becomes a blank. The file is opened at the first line, created when
  // missing, and kept open until the log goes, so that a FIFO's reader sees
  // the whole run; a line that failed closes it, and the next one opens it
  // afresh. A line that cannot be
  // written throws LogError naming the file and the cause; nothing is caught
  // here. So does a line while the file is one of the databases given to
  // Proteggi, or any other SQLite database (a price list in use, which the
  // run learns only from the product database), or a file SQLite keeps
  // beside one: it is not written.
  void Log(std::string_view sRiga, int nTab = 0);

  // The database files the log must never write over.
  void Proteggi(std::vector<std::filesystem::path> databases) {
    protetti_ = std::move(databases);
  }

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  paths::AppendingFile out_;
  std::function<Date()> now_;
  std::vector<std::filesystem::path> protetti_;
};

}  // namespace narvos::dbupdate

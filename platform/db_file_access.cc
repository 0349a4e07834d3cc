#include "platform/db_file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace narvos::db {

namespace {

// The errors that mean "not allowed to write", as opposed to a path that
// does not resolve (left to the open).
bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

FileWriteCheck CheckFileWritable(const std::filesystem::path& file) {
  FileWriteCheck check;
  if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (Refused(error)) {
      check.outcome = FileWrite::kFileReadOnly;
      check.cause = std::strerror(error);
    }
    return check;
  }
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  // Creating and removing the journal needs the right to write the folder
  // and to search it.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (Refused(error)) {
      check.outcome = FileWrite::kJournalRefused;
      check.cause = std::strerror(error);
    }
  }
  return check;
}

}  // namespace narvos::db

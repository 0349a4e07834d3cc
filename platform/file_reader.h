// A file read at offsets, opened for reading only: never created, never
// followed into a pipe or device that could block the reader, every read
// checked against the file's size when it was opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"

namespace narvos::paths {

class FileReader {
 public:
  // With `follow_link` false a symbolic link at the path's last part is
  // refused (ELOOP) instead of followed: the file read is the one the name
  // itself holds.
  explicit FileReader(const std::filesystem::path& path, bool follow_link = true);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Why the file cannot be read: the open's error, or EINVAL for a path that
  // names no regular file (a folder, a pipe).
  std::error_code error() const { return error_; }
  // True when the path names nothing readable as a file: missing, or no
  // regular file.
  bool missing() const;
  uint64_t size() const { return size_; }
  // The file's mode as it was opened (type and permission bits).
  mode_t mode() const { return mode_; }
  // The file read, whatever name leads to it now.
  FileIdentity identity() const { return identity_; }
  // The descriptor it reads through (-1 when it could not open the path);
  // it stays the reader's.
  int fd() const { return fd_; }

  // Reads up to `length` bytes at `offset` into `out`; `*read` receives how
  // many (0 at the end of the file).
  std::error_code ReadAt(uint64_t offset, char* out, size_t length, size_t* read) const;
  // Exactly `length` bytes at `offset`; false when they are not all within
  // the file or cannot be read.
  bool ReadExact(uint64_t offset, uint64_t length, std::string* out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  mode_t mode_ = 0;
  FileIdentity identity_;
  std::error_code error_;
};

// Copies `length` bytes of `src` from `offset` into `out`, 64 KiB at a time.
// A file that shrank meanwhile ends the copy with what was there.
std::error_code CopyInto(const FileReader& src, AtomicFileWriter& out, uint64_t offset,
                         uint64_t length);

}  // namespace narvos::paths

/*
 * FileReader opens a path once, keeps the size, mode and identity fstat gave, and stores any
 * failure in error_, which every read returns first. ReadAt is one positioned read; ReadExact
 * loops over it to fill a range within the size seen at open, and CopyInto streams a range into an
 * AtomicFileWriter.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace narvos::paths {

namespace {

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

}  // namespace

FileReader::FileReader(const std::filesystem::path& path, bool follow_link) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check below
  // then rejects it.
  fd_ = open(path.c_str(),
             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
  if (fd_ < 0) {
    error_ = Errno(errno);
    return;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = Errno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error_ = Errno(EINVAL);
  } else {
    size_ = static_cast<uint64_t>(st.st_size);
    mode_ = st.st_mode;
    identity_ = FileIdentity{st.st_dev, st.st_ino};
  }
}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::missing() const {
  return error_ == std::errc::no_such_file_or_directory || error_ == std::errc::not_a_directory ||
         error_ == std::errc::invalid_argument;
}

std::error_code FileReader::ReadAt(uint64_t offset, char* out, size_t length, size_t* read) const {
  *read = 0;
  if (error_) return error_;
  for (;;) {
    // pread leaves the file offset untouched, so reads at different offsets do not disturb each
    // other; EINTR is retried.
    const ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno(errno);
    *read = static_cast<size_t>(n);
    return {};
  }
}

bool FileReader::ReadExact(uint64_t offset, uint64_t length, std::string* out) const {
  // The subtraction keeps offset + length from wrapping; a zero length at the end of the file
  // succeeds with an empty string.
  if (error_ || offset > size_ || length > size_ - offset) return false;
  out->resize(static_cast<size_t>(length));
  size_t done = 0;
  while (done < length) {
    size_t n = 0;
    if (ReadAt(offset + done, out->data() + done, static_cast<size_t>(length) - done, &n) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

std::error_code CopyInto(const FileReader& src, AtomicFileWriter& out, uint64_t offset,
                         uint64_t length) {
  std::vector<char> buf(1 << 16);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    size_t n = 0;
    if (std::error_code ec = src.ReadAt(offset, buf.data(), want, &n)) return ec;
    if (n == 0) break;  // the file shrank meanwhile: what was there is copied
    if (std::error_code ec = out.Write(std::string_view(buf.data(), n))) return ec;
    offset += n;
    length -= n;
  }
  return {};
}

}  // namespace narvos::paths

#include "wizard/util/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace narvos::wizard {

BloccoIstanza::~BloccoIstanza() {
  for (const int fd : fd_) close(fd);
}

std::optional<BloccoIstanza::Rifiuto> BloccoIstanza::Blocca(const std::filesystem::path& cartella) {
  const std::filesystem::path file = cartella / std::string(kFileBlocco);
  // Never through a link, nor blocking on a FIFO put in its place.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return Rifiuto{cartella, false, {errno, std::generic_category()}};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return Rifiuto{cartella, false, {e, std::generic_category()}};
  }
  if (!S_ISREG(st.st_mode)) {
    // Something else than a file in its place.
    close(fd);
    return Rifiuto{cartella, false, {EINVAL, std::generic_category()}};
  }
  // One folder under two names: its file is held already.
  for (const int tenuto : fd_) {
    struct stat t {};
    if (fstat(tenuto, &t) == 0 && t.st_dev == st.st_dev && t.st_ino == st.st_ino) {
      close(fd);
      return std::nullopt;
    }
  }
  struct flock blocco {};
  blocco.l_type = F_WRLCK;
  blocco.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &blocco) != 0) {
    const int e = errno;
    close(fd);
    return Rifiuto{cartella, e == EAGAIN || e == EACCES, {e, std::generic_category()}};
  }
  fd_.push_back(fd);
  return std::nullopt;
}

}  // namespace narvos::wizard

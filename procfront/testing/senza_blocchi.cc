// Preloaded into a program by the tests (LD_PRELOAD): a file system that
// grants no open-file-description lock, as a network file system without
// its lock service answers (ENOLCK). Every other fcntl goes ahead: SQLite's
// own locks are classic record locks.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>

#include "procfront/testing/fcntl_preload.h"

namespace {

using FcntlVera = int (*)(int, int, ...);

int Chiama(const char* nome, int fd, int cmd, void* arg) {
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
    errno = ENOLCK;
    return -1;
  }
  const auto vera = reinterpret_cast<FcntlVera>(dlsym(RTLD_NEXT, nome));
  return vera(fd, cmd, arg);
}

}  // namespace

NARVOS_FCNTL_PRELOAD(Chiama)

// For tests: a serial port held open by another program. A child process
// opens the port through the serial layer (so it takes the port's lock) and
// keeps it until the holder releases it or is destroyed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/serial.h"

namespace narvos::testing {

class PortHolder {
 public:
  // Opens port `number`, its device looked up in `store`, in a child process;
  // returns once the child has tried. holding() tells whether it opened.
  PortHolder(const reg::KeyStore& store, int number) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      serial::TermiosSerialPort port(store);
      const char ok = port.Open(number, serial::LineSettings{}).ok() ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char ok = '0';
    holding_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool holding() const { return holding_; }

  // Lets the port go: the child closes it and ends, and is waited for.
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holding_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

}  // namespace narvos::testing

// Stand-in for the suite's PBX connection set-up program `pbxlinkcfg`, built
// with the tests and never installed. Tests copy it into their program folder
// as `pbxlinkcfg`. It appends one line to the file NARVOS_PBXLINKCFG_LOG
// names (no log when unset), in the import-program stand-in's format:
//
//   start<TAB>pid<TAB>argument 1<TAB>argument 2 ...
//
// and ends at once with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("NARVOS_PBXLINKCFG_LOG");
  if (path == nullptr || *path == '\0') return 0;
  std::string line = "start\t" + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  return 0;
}

// Stand-in for the suite's import program, built with the tests and never
// installed. Tests copy it into their program folder as `Vminer`, so tests
// running side by side never see each other's instances.
//
// Every instance appends lines to the file that NARVOS_VMINER_LOG names (no
// log when it is unset), one write per line so that instances logging to the
// same file never mix their lines; fields are separated by TABs:
//
//   start<TAB>pid<TAB>argument 1<TAB>argument 2 ...   once it runs
//   signal<TAB>pid<TAB>SIGTERM                        when asked to end
//
// Modes, chosen from the arguments:
//   plain   (any arguments): logs its start, runs until SIGTERM, logs the
//           signal and ends with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kLogVariable = "NARVOS_VMINER_LOG";

enum class Mode { kPlain };

struct Options {
  Mode mode = Mode::kPlain;
  std::vector<std::string> arguments;
};

Options ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  return options;
}

void Log(const std::string& line) {
  const char* path = std::getenv(kLogVariable);
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

std::string Pid() { return std::to_string(getpid()); }

int RunPlain(const Options& options) {
  // SIGTERM is blocked before the start is logged, so a test that saw the
  // start line can be sure the signal will be logged too.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  std::string start = "start\t" + Pid();
  for (const std::string& a : options.arguments) start += "\t" + a;
  Log(start);
  int signal_number = 0;
  while (sigwait(&term, &signal_number) != 0) {
  }
  Log("signal\t" + Pid() + "\tSIGTERM");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);
  switch (options.mode) {
    case Mode::kPlain:
      return RunPlain(options);
  }
  return 2;
}

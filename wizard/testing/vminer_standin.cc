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
//   command<TAB>pid<TAB>bytes<TAB>text                each command received
//
// Modes, chosen from the arguments:
//   plain      (any other arguments): logs its start, runs until SIGTERM,
//              logs the signal and ends with status 0.
//   detection  ("/I3" "/F<data file>" "/D<driver file>" "/N"): binds the
//              mailslot `VMiner` (a datagram socket in the mailslot folder:
//              $NARVOS_MAILSLOTS, else $XDG_RUNTIME_DIR/narvos-mailslots, else
//              /tmp/narvos-mailslots-<uid>; created 0700 when missing),
//              "tests" the driver named by /D, then reads commands:
//              "/C <driver file>" tests that driver, "fine" removes the
//              socket file and ends with status 0. Each
//              command is logged with its length and its text less the
//              padding blanks (the bytes as received). The wizard's mailslot
//              `VWidzard` gets the answers.
//
// The file that NARVOS_VMINER_SCRIPT names says how each driver is tested,
// one line per driver file name (matched without regard to ASCII case;
// "*" stands for every name not listed), fields separated by TABs:
//   name<TAB>report<TAB>text   answers the text as it stands
//   name<TAB>long<TAB>text     answers the text padded with blanks to 401
//                              bytes, one more than a report may have
//   name<TAB>silence           answers nothing and reads the next command
//   name<TAB>exit              ends at once (status 0) without answering,
//                              leaving its socket file behind
//   bind<TAB>never             the instance never binds `VMiner`: it only
//                              waits to be ended
// A name with no line, and every name when there is no script, is silence.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kLogVariable = "NARVOS_VMINER_LOG";
constexpr const char* kScriptVariable = "NARVOS_VMINER_SCRIPT";

enum class Mode { kPlain, kDetection };

struct Options {
  Mode mode = Mode::kPlain;
  std::vector<std::string> arguments;
  std::string driver;  // detection: the driver file of "/D"
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  const std::vector<std::string>& a = options.arguments;
  if (a.size() == 4 && a[0] == "/I3" && StartsWith(a[1], "/F") && StartsWith(a[2], "/D") &&
      a[3] == "/N") {
    options.mode = Mode::kDetection;
    options.driver = a[2].substr(2);
  }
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

void LogStart(const Options& options) {
  std::string start = "start\t" + Pid();
  for (const std::string& a : options.arguments) start += "\t" + a;
  Log(start);
}

int RunPlain(const Options& options) {
  // SIGTERM is blocked before the start is logged, so a test that saw the
  // start line can be sure the signal will be logged too.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  LogStart(options);
  int signal_number = 0;
  while (sigwait(&term, &signal_number) != 0) {
  }
  Log("signal\t" + Pid() + "\tSIGTERM");
  return 0;
}

// ------------------------------------------------------------- detection

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

struct Action {
  std::string kind = "silence";  // report, long, silence, exit
  std::string text;
};

struct Script {
  bool never_bind = false;
  std::map<std::string, Action> drivers;  // by lower-case name; "*" for the rest

  const Action& For(std::string_view name) const {
    static const Action kSilence;
    auto it = drivers.find(Lower(name));
    if (it == drivers.end()) it = drivers.find("*");
    return it == drivers.end() ? kSilence : it->second;
  }
};

Script ReadScript() {
  Script script;
  const char* path = std::getenv(kScriptVariable);
  if (path == nullptr || *path == '\0') return script;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return script;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 2) continue;
    if (f[0] == "bind") {
      script.never_bind = f[1] == "never";
      continue;
    }
    Action action;
    action.kind = f[1];
    if (f.size() > 2) action.text = f[2];
    script.drivers[Lower(f[0])] = action;
  }
  return script;
}

std::string MailslotFolder() {
  const char* own = std::getenv("NARVOS_MAILSLOTS");
  if (own != nullptr && *own != '\0') return own;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/narvos-mailslots";
  return "/tmp/narvos-mailslots-" + std::to_string(geteuid());
}

bool Address(const std::string& path, sockaddr_un* addr) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Sends one datagram to the wizard's mailslot; nothing when it is not there.
void Answer(const std::string& text) {
  sockaddr_un addr;
  if (!Address(MailslotFolder() + "/VWidzard", &addr)) return;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
         sizeof addr);
  close(fd);
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Tests one driver as the script says; false when the instance must end.
bool Test(const Script& script, std::string_view driver) {
  const Action& action = script.For(BaseName(driver));
  if (action.kind == "exit") return false;
  if (action.kind == "report") Answer(action.text);
  if (action.kind == "long") {
    std::string text = action.text;
    text.resize(401, ' ');
    Answer(text);
  }
  return true;
}

int RunDetection(const Options& options) {
  LogStart(options);
  const Script script = ReadScript();
  if (script.never_bind) {
    // Ends when killed, or after a minute so that nothing is left behind.
    for (int i = 0; i < 60; ++i) sleep(1);
    return 0;
  }
  const std::string folder = MailslotFolder();
  mkdir(folder.c_str(), 0700);  // the folder is shared by convention; it may be new
  const std::string path = folder + "/VMiner";
  sockaddr_un addr;
  if (!Address(path, &addr)) return 3;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 3;
  unlink(path.c_str());  // a socket file left by an earlier instance
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 3;
  // A wizard that went away without "fine" leaves no instance behind for long.
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  if (!Test(script, options.driver)) return 0;
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::string_view command(buffer.data(), static_cast<size_t>(n));
    std::string_view text = command;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    Log("command\t" + Pid() + "\t" + std::to_string(command.size()) + "\t" + std::string(text));
    if (text == "fine") break;
    if (StartsWith(text, "/C ") && !Test(script, text.substr(3))) return 0;
  }
  close(fd);
  unlink(path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);
  switch (options.mode) {
    case Mode::kPlain:
      return RunPlain(options);
    case Mode::kDetection:
      return RunDetection(options);
  }
  return 2;
}

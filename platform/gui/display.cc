#include "platform/gui/display.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/causes.h"
#include "platform/mailslot.h"

namespace narvos::gui {
namespace {

std::string Get(const EnvLookup& env, const char* name) {
  const char* value = env ? env(name) : std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Why the X client library could not connect, from its error code.
std::string XErrorCause(int error) {
  switch (error) {
    case XCB_CONN_ERROR: return "il server non risponde o ha rifiutato il collegamento";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "estensione non supportata dal server";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "memoria insufficiente";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "richiesta troppo lunga per il server";
    case XCB_CONN_CLOSED_PARSE_ERR: return "nome del display non valido";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "il display non ha lo schermo indicato";
    default: return "errore " + std::to_string(error) + " della libreria X";
  }
}

// A folder this user owns, mode 0700, reached without a link.
bool PrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

// Connects to the X display `name` with the X client library, which writes
// a server's refusal to standard error: that text is caught and returned.
xcb_connection_t* ConnectX(const std::string& name, std::string& refusal) {
  int pipe_ends[2];
  const int saved = dup(STDERR_FILENO);
  if (saved < 0 || pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (saved >= 0) close(saved);
    return xcb_connect(name.c_str(), nullptr);
  }
  dup2(pipe_ends[1], STDERR_FILENO);
  close(pipe_ends[1]);
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  char buffer[512];
  const ssize_t n = read(pipe_ends[0], buffer, sizeof(buffer));
  close(pipe_ends[0]);
  if (n > 0) refusal.assign(buffer, static_cast<size_t>(n));
  while (!refusal.empty() && (refusal.back() == '\n' || refusal.back() == '\r')) {
    refusal.pop_back();
  }
  return connection;
}

// The connection a window program's check made, held until the program
// ends (RequireDisplay).
xcb_connection_t* held_x_connection = nullptr;

// Opens a connection to the X display `name`: the server must answer and
// accept this client. The connection is closed at once, or held when
// `hold`: an X server resets when its last client leaves (Xvfb under
// xvfb-run has no other) and drops a connection that comes meanwhile, so a
// window program keeps its check's connection open until Qt has its own.
DisplayState ReachX(const std::string& name, bool hold) {
  if (name.empty()) return {false, "DISPLAY non è impostata"};
  std::string refusal;
  xcb_connection_t* connection = ConnectX(name, refusal);
  const int error = xcb_connection_has_error(connection);
  if (error == 0 && hold) {
    if (held_x_connection != nullptr) xcb_disconnect(held_x_connection);
    held_x_connection = connection;
    return {true, {}};
  }
  xcb_disconnect(connection);
  if (error == 0) return {true, {}};
  std::string reason =
      "impossibile collegarsi al display X \"" + name + "\": " + XErrorCause(error);
  if (!refusal.empty()) reason += " — testo originale: " + refusal;
  return {false, reason};
}

// Connects to the Wayland socket `name` (absolute, else in `runtime_dir`).
DisplayState ReachWayland(const std::string& name, const std::string& runtime_dir) {
  if (name.empty()) return {false, "WAYLAND_DISPLAY non è impostata"};
  std::string path = name;
  if (path.front() != '/') {
    if (runtime_dir.empty()) {
      return {false, "XDG_RUNTIME_DIR, in cui si trova WAYLAND_DISPLAY, non è impostata"};
    }
    path = runtime_dir + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return {false, "il percorso del socket del display Wayland è troppo lungo: " + path};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {false, "impossibile aprire un socket: " + ErrnoCause(errno)};
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const int error = errno;
  close(fd);
  if (connected) return {true, {}};
  return {false, "impossibile collegarsi al display Wayland \"" + path + "\": " + ErrnoCause(error)};
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// CheckDisplay; `hold` keeps an X connection made open (ReachX).
DisplayState Check(const EnvLookup& env, bool hold) {
  const std::string platforms = Get(env, "QT_QPA_PLATFORM");
  const std::string x_display = Get(env, "DISPLAY");
  const std::string wayland = Get(env, "WAYLAND_DISPLAY");
  const std::string runtime_dir = Get(env, "XDG_RUNTIME_DIR");

  if (!platforms.empty()) {
    DisplayState first_failure;
    for (const std::string& entry : Split(platforms, ';')) {
      const std::string name = Split(entry, ':').front();
      if (name.empty()) continue;
      DisplayState state;
      if (name == "xcb") {
        state = ReachX(x_display, hold);
      } else if (name.starts_with("wayland")) {
        state = ReachWayland(wayland, runtime_dir);
      } else {
        state = {true, {}};
      }
      if (state.usable) return state;
      if (first_failure.reason.empty()) first_failure = state;
    }
    if (first_failure.reason.empty()) {
      first_failure.reason = "QT_QPA_PLATFORM non nomina alcuna piattaforma";
    }
    first_failure.reason = "QT_QPA_PLATFORM=" + platforms + ": " + first_failure.reason;
    return first_failure;
  }

  if (x_display.empty() && wayland.empty()) {
    return {false, "DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM non sono impostate"};
  }
  DisplayState x_state;
  if (!x_display.empty()) {
    x_state = ReachX(x_display, hold);
    if (x_state.usable) return x_state;
  }
  if (!wayland.empty()) {
    DisplayState wayland_state = ReachWayland(wayland, runtime_dir);
    if (wayland_state.usable || x_display.empty()) return wayland_state;
    x_state.reason += ", " + wayland_state.reason;
  }
  return x_state;
}

}  // namespace

DisplayState CheckDisplay(const EnvLookup& env) { return Check(env, /*hold=*/false); }

std::string NoDisplayLine(std::string_view program, const DisplayState& state,
                          std::string_view hint) {
  std::string line(program);
  line += ": serve un display e nessuno è raggiungibile (";
  line += state.reason;
  line += ")";
  if (!hint.empty()) {
    line += "; ";
    line += hint;
  }
  return line;
}

std::string EnsureRuntimeDir() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (set != nullptr && *set != '\0') return {};
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = base + "/narvos-runtime-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);
  if (!PrivateFolder(folder)) {
    // Someone else's, a link, or a folder open to others: a new one.
    std::string pattern = folder + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    folder = pattern;
    chmod(folder.c_str(), 0700);
    if (!PrivateFolder(folder)) return {};
  }
  // The mailslots stay where the other programs of this user look for them
  // (without XDG_RUNTIME_DIR: a folder in /tmp), for this program and the
  // programs it starts.
  const char* mailslots = std::getenv("NARVOS_MAILSLOTS");
  if (mailslots == nullptr || *mailslots == '\0') {
    setenv("NARVOS_MAILSLOTS", mailslot::FolderFromEnvironment().c_str(), 1);
  }
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  return folder;
}

bool RequireDisplay(std::string_view program, std::string_view hint, std::ostream& err) {
  const DisplayState state = Check({}, /*hold=*/true);
  if (state.usable) {
    EnsureRuntimeDir();
    return true;
  }
  err << NoDisplayLine(program, state, hint) << '\n';
  err.flush();
  return false;
}

bool RequireDisplay(std::string_view program, std::string_view hint) {
  return RequireDisplay(program, hint, std::cerr);
}

}  // namespace narvos::gui

#include "platform/gui/display.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace narvos::gui {
namespace {

std::string Get(const EnvLookup& env, const char* name) {
  const char* value = env ? env(name) : std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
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

// Opens and closes a connection to the X display `name`: the server must
// answer and accept this client.
DisplayState ReachX(const std::string& name) {
  if (name.empty()) return {false, "DISPLAY is not set"};
  std::string refusal;
  xcb_connection_t* connection = ConnectX(name, refusal);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error == 0) return {true, {}};
  std::string reason = "cannot connect to the X display \"" + name + "\"";
  if (!refusal.empty()) reason += ": " + refusal;
  return {false, reason};
}

// Connects to the Wayland socket `name` (absolute, else in `runtime_dir`).
DisplayState ReachWayland(const std::string& name, const std::string& runtime_dir) {
  if (name.empty()) return {false, "WAYLAND_DISPLAY is not set"};
  std::string path = name;
  if (path.front() != '/') {
    if (runtime_dir.empty()) return {false, "XDG_RUNTIME_DIR is not set for WAYLAND_DISPLAY"};
    path = runtime_dir + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return {false, "the Wayland socket path is too long: " + path};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {false, "cannot open a socket"};
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  if (connected) return {true, {}};
  return {false, "cannot connect to the Wayland display \"" + path + "\""};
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

}  // namespace

DisplayState CheckDisplay(const EnvLookup& env) {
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
        state = ReachX(x_display);
      } else if (name.starts_with("wayland")) {
        state = ReachWayland(wayland, runtime_dir);
      } else {
        state = {true, {}};
      }
      if (state.usable) return state;
      if (first_failure.reason.empty()) first_failure = state;
    }
    if (first_failure.reason.empty()) first_failure.reason = "QT_QPA_PLATFORM names no platform";
    first_failure.reason = "QT_QPA_PLATFORM=" + platforms + ": " + first_failure.reason;
    return first_failure;
  }

  if (x_display.empty() && wayland.empty()) {
    return {false, "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set"};
  }
  DisplayState x_state;
  if (!x_display.empty()) {
    x_state = ReachX(x_display);
    if (x_state.usable) return x_state;
  }
  if (!wayland.empty()) {
    DisplayState wayland_state = ReachWayland(wayland, runtime_dir);
    if (wayland_state.usable || x_display.empty()) return wayland_state;
    x_state.reason += ", " + wayland_state.reason;
  }
  return x_state;
}

std::string NoDisplayLine(std::string_view program, const DisplayState& state,
                          std::string_view hint) {
  std::string line(program);
  line += ": needs a display and cannot reach one (";
  line += state.reason;
  line += ")";
  if (!hint.empty()) {
    line += "; ";
    line += hint;
  }
  return line;
}

bool RequireDisplay(std::string_view program, std::string_view hint, std::ostream& err) {
  const DisplayState state = CheckDisplay();
  if (state.usable) return true;
  err << NoDisplayLine(program, state, hint) << '\n';
  err.flush();
  return false;
}

bool RequireDisplay(std::string_view program, std::string_view hint) {
  return RequireDisplay(program, hint, std::cerr);
}

}  // namespace narvos::gui

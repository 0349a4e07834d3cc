// Whether a window program can open its windows, told before it creates its
// Qt application: Qt ends the process with an abort when its platform cannot
// start (no display variable at all, or an X display that cannot be reached,
// as with a stale DISPLAY over SSH), so a window program asks here first and
// ends with one line instead.
//
// What counts as a display:
// - QT_QPA_PLATFORM set: the first of its platforms (";"-separated, options
//   after ":") that can start. "xcb" needs an X display that accepts a
//   connection, "wayland…" a Wayland socket that does; any other platform
//   (offscreen, vnc, eglfs…) is taken as able to start.
// - otherwise an X display (DISPLAY) that accepts a connection, or a Wayland
//   socket (WAYLAND_DISPLAY, relative to XDG_RUNTIME_DIR) that does.
// An X connection is the X client library's own (display name, authority
// file and all), made and closed at once; RequireDisplay holds its own open
// until the program ends, so that a server with no other client (Xvfb under
// xvfb-run) does not reset, dropping Qt's connection, between the two.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace narvos::gui {

struct DisplayState {
  bool usable = false;
  // Why no window can be opened; empty when one can.
  std::string reason;
};

// Reads an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The exit status of every window program that ends because it has no
// display; no program of the system gives it any other meaning.
inline constexpr int kNoDisplayStatus = 6;

// The display state from the variables `env` gives (the process's own
// environment by default).
DisplayState CheckDisplay(const EnvLookup& env = {});

// The line that refuses to start without a display: "<program>: serve un
// display e nessuno è raggiungibile (<reason>)", then "; " and `hint` when
// one is given. No line end.
std::string NoDisplayLine(std::string_view program, const DisplayState& state,
                          std::string_view hint = {});

// For a window program before it creates its application: true when a
// display can be used (and then EnsureRuntimeDir has run); otherwise writes
// NoDisplayLine and a line end to `err` and returns false (the program then
// ends with kNoDisplayStatus).
bool RequireDisplay(std::string_view program, std::string_view hint, std::ostream& err);
bool RequireDisplay(std::string_view program, std::string_view hint = {});

// Qt keeps its runtime files in XDG_RUNTIME_DIR and, when that is not set
// (under xvfb-run, su or cron), says so on standard error and picks a
// folder of its own. Before a Qt application starts, an unset or empty
// XDG_RUNTIME_DIR is set to a private folder instead: `<TMPDIR or
// /tmp>/narvos-runtime-<uid>`, made with mode 0700 when missing and taken only
// when it is a real folder of this user with mode 0700 (never through a
// link); else a new folder of that name plus a unique suffix. The mailslots
// keep the folder they had without it (NARVOS_MAILSLOTS is set to it when
// unset), so that programs started elsewhere still meet. Returns the
// folder set, or empty when the variable was already set or no folder could
// be made (Qt then says what it does).
std::string EnsureRuntimeDir();

}  // namespace narvos::gui

// Other programs as processes: starting one, finding the running instances of
// a program file, asking one to end. This is what stands for the Windows
// process creation and for the look-up of another program's window by its
// title, which closed it with WM_CLOSE.
//
// A program is started from an argument vector and never through a shell,
// so paths and arguments with blanks or quotes reach it as they are.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace narvos::process {

// Starts `program` (a path; no PATH search) with `arguments` after its own
// name. The program runs detached: in a session of its own, so that it
// outlives a terminal and the starter's process group; with standard input,
// output and error on /dev/null and no other file of the starter open; with
// every signal at its default action and none blocked; in the starter's
// working folder and with its environment. Nobody waits for it: the layer
// reaps it when it ends, so it never lingers as a zombie.
//
// On success `pid` (when given) receives its process id. On failure nothing
// runs and the result says why (ENOENT for a missing program, EACCES for one
// that may not be run, ENOEXEC for a file that is no program); its message()
// is the platform's description of the error.
std::error_code StartDetached(const std::filesystem::path& program,
                              std::span<const std::string> arguments, pid_t* pid = nullptr);

// A running process of the current user.
struct RunningProcess {
  pid_t pid = 0;
  // Its argument vector as it stands in /proc: the program's own name first.
  std::vector<std::string> argv;
};

// The processes of the current user whose executable is `program`: the
// canonical path of the file they run equals the canonical path of
// `program` (so a link or a path spelt with ".." finds the same instances).
// Sorted by process id. Empty when `program` does not exist. Processes that
// end while the list is taken, and ended ones not yet reaped, are left out.
std::vector<RunningProcess> FindByExecutable(const std::filesystem::path& program);

// Asks a process to end (SIGTERM) and does not wait for it. ESRCH when no
// such process runs.
std::error_code Terminate(pid_t pid);

// Makes a write to a pipe or FIFO whose reader has gone fail with EPIPE in
// this program instead of ending it by SIGPIPE: standard output or error
// into `head` or a closed pipe must not decide the program's exit status,
// which is its work's. Called first thing in main. The programs this one
// starts (StartDetached, ChildProcess) still take SIGPIPE at its default
// action.
void IgnoreBrokenPipes();

// SIGTERM (how a session or a service manager ends a program) and SIGINT
// (Ctrl-C), from the call on, ask this program to stop instead of ending it
// on the spot: each is noted for StopRequested, which the program polls so
// that it ends its work as stopped and clears what it made; EndAsStopped
// then ends it as the signal would have. A signal the program's caller set
// to be ignored (nohup, a background job) stays ignored.
void InstallStopRequests();
// The signal that asked this program to stop (SIGTERM or SIGINT); 0 while
// none has.
int StopRequested();
// Ends this program by the signal that asked it to stop, at that signal's
// default action, so that whoever started it sees it ended by the signal.
[[noreturn]] void EndAsStopped();

// The program `name` found in the folders of $PATH (read at each call): the
// first folder holding an executable regular file of that name. Empty
// entries are passed over (the working folder is never searched), and so is
// everything when PATH is unset. A name holding "/" is taken as a path.
// Empty when none is found.
std::filesystem::path FindOnPath(std::string_view name);

// How a ChildProcess starts beyond what StartDetached does.
struct ChildOptions {
  // A folder descriptor: the program starts in that folder (whatever name
  // leads to it by then) instead of the starter's working folder. -1: the
  // starter's.
  int working_folder = -1;
  // The program is killed (SIGKILL) when the thread that started it ends,
  // the starter's end included (the main thread's: the program's), so that
  // it never outlives a starter that was killed. A starter already gone by
  // the time the program is set up starts nothing that runs.
  bool ends_with_starter = false;
};

// A program the starter waits for: started from an argument vector as
// StartDetached starts one (own session, standard streams on /dev/null), but
// its end and exit status are the starter's to collect.
class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running when its object goes is reaped when it ends,
  // never waited for here.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Starts `program` (a path; see FindOnPath) with `arguments`. Errors as
  // StartDetached's.
  std::error_code Start(const std::filesystem::path& program,
                        std::span<const std::string> arguments, const ChildOptions& options = {});

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits at most `timeout_ms` (0: not at all) for the end. The exit status
  // once it has ended (128 + the signal's number for a program killed by a
  // signal), nullopt while it runs or when nothing was started.
  std::optional<int> Wait(int timeout_ms);
  // Ends the program now: SIGKILL to its process group (its session's, so
  // any program it started goes too), then waits for it to be reaped. The
  // exit status, as Wait gives it; nullopt when nothing was started.
  std::optional<int> Stop();

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
  std::optional<int> status_;
};

}  // namespace narvos::process

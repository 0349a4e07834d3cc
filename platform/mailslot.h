// Mailslots: one-way message channels between the programs of one user,
// named by a short text ("VWidzard", "VMiner"). One process creates a
// mailslot and reads it; others open it and write to it.
//
// On Linux a mailslot is an AF_UNIX datagram socket bound to a socket file
// named as the mailslot, in a folder of the user's own:
//   $NARVOS_MAILSLOTS when set and not empty, else
//   $XDG_RUNTIME_DIR/narvos-mailslots when XDG_RUNTIME_DIR is set and not
//   empty, else /tmp/narvos-mailslots-<uid>.
// The folder is created with mode 0700 when missing (its parent must exist).
// A folder that another user owns, that is not a plain folder (a symbolic
// link, a file) or that grants group or others any access is refused, so only
// the user's own processes can create, open or write to its mailslots.
//
// - One message is one datagram: a message is read whole or not at all, and
//   reading it with a buffer smaller than the message fails (EMSGSIZE) and
//   leaves it waiting.
// - Creating a mailslot fails (EADDRINUSE) while a live process holds its
//   socket file; a socket file left by a process that ended is replaced.
// - Opening a mailslot opens an existing one only: it is a connect to the
//   socket file, and fails when nobody holds it.
// - Writes never block: a reader whose queue is full makes the write fail
//   (EAGAIN) as a reader that is gone does (ECONNREFUSED).
// - Every error is an errno value (std::generic_category), so that callers can
//   log its number.
// - Closing is destroying the object. A reader removes its socket file when it
//   closes, unless another mailslot of the same name has replaced it meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace narvos::mailslot {

// The folder the environment names (see above), resolved at this call; not
// created.
std::filesystem::path FolderFromEnvironment();

// Creates `folder` with mode 0700 when missing, then checks that it is a
// folder of the effective user that no one else may open. EPERM: another user
// owns it; EACCES: group or others have some access to it; ENOTDIR: it is not
// a folder (a symbolic link, even to a folder, counts as none).
std::error_code PrepareFolder(const std::filesystem::path& folder);

struct MailslotInfo {
  std::size_t message_count = 0;  // messages waiting
  std::size_t next_size = 0;      // bytes of the first waiting message; 0 when none
};

// A mailslot this process created: the reading end.
class MailslotReader {
 public:
  virtual ~MailslotReader() = default;
  // How many messages are waiting and how long the first one is. Does not wait.
  virtual std::error_code Info(MailslotInfo* out) = 0;
  // Takes the first waiting message into `message`, waiting up to the read
  // time-out given at creation for one to arrive. ETIMEDOUT: none arrived;
  // EMSGSIZE: the message is longer than `buffer_size` bytes (it stays first
  // in line).
  virtual std::error_code Read(std::size_t buffer_size, std::string* message) = 0;
};

// An opened mailslot: the writing end.
class MailslotWriter {
 public:
  virtual ~MailslotWriter() = default;
  // Sends `message` as one datagram: all of it or nothing.
  virtual std::error_code Write(std::string_view message) = 0;
};

// Creates and opens mailslots. The system's code reaches mailslots only
// through this interface, so that a test can wrap it to inject faults.
class Mailslots {
 public:
  virtual ~Mailslots() = default;
  // Creates the mailslot `name` (a bare name: no '/', not "." or "..").
  // `read_timeout` bounds each Read; zero makes Read return at once.
  virtual std::error_code Create(std::string_view name, std::chrono::milliseconds read_timeout,
                                 std::unique_ptr<MailslotReader>* out) = 0;
  // Opens the existing mailslot `name` for writing. ENOENT: there is no such
  // mailslot; ECONNREFUSED: its creator is gone.
  virtual std::error_code Open(std::string_view name, std::unique_ptr<MailslotWriter>* out) = 0;
};

// Mailslots as datagram sockets in one folder. Create and Open prepare the
// folder (PrepareFolder) first and fail with its error.
class UnixMailslots : public Mailslots {
 public:
  explicit UnixMailslots(std::filesystem::path folder);
  // The folder FolderFromEnvironment names at this call.
  static UnixMailslots FromEnvironment();

  const std::filesystem::path& folder() const { return folder_; }

  std::error_code Create(std::string_view name, std::chrono::milliseconds read_timeout,
                         std::unique_ptr<MailslotReader>* out) override;
  std::error_code Open(std::string_view name, std::unique_ptr<MailslotWriter>* out) override;

 private:
  std::error_code SocketPath(std::string_view name, std::string* out) const;

  std::filesystem::path folder_;
};

}  // namespace narvos::mailslot

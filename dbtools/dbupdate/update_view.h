// What the updater's run needs of its window, its clock and its texts. The
// window (frm_main.h) implements UpdateView; tests script it, answering
// every question without a real message box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/db/values.h"

namespace narvos::dbupdate {

// The program's title and the titles of its message boxes.
inline constexpr std::string_view kTitoloFinestra = "Narvo's 2002 Update";
inline constexpr std::string_view kTitoloAggiornamento = "Narvo's 2002 - Aggiornamento";
inline constexpr std::string_view kTitoloListini = "Narvo's 2002 - Aggiornamento dei listini";
inline constexpr std::string_view kTitoloDatabase = "Narvo's 2002 - Aggiornamento del database";

// Every message box of the updater carries the critical (stop) icon.
enum class Buttons { kOk, kRetryCancel };
enum class Answer { kOk, kRetry, kCancel };

// Exit status of the program.
enum class ExitStatus : int {
  kCompleted = 0,  // the closing block: the run ended as successful
  kCancelled = 1,  // the failure path: the run was undone
};

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // Moves the window to the middle of the screen.
  virtual void Centre() = 0;
  // The label `lblMessaggio`.
  virtual void SetMessage(const std::string& text) = 0;
  // Repaints the window at once.
  virtual void Repaint() = 0;
  // Processes pending window events.
  virtual void ProcessEvents() = 0;
  // The hourglass over the window, until the program ends.
  virtual void SetHourglass() = 0;
  // A modal message box with the critical icon; the answer chosen.
  virtual Answer Ask(const std::string& text, std::string_view title, Buttons buttons) = 0;
  // Ends the program with `status` once control is back in its main loop.
  virtual void EndProgram(ExitStatus status) = 0;
};

// The local date and time of the log's lines, and the run's pauses, which
// block the thread.
class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  virtual Date Now() = 0;
  virtual void Pause(int milliseconds) = 0;
};

class SystemClock : public UpdateClock {
 public:
  Date Now() override;
  void Pause(int milliseconds) override;
};

// The program's string table by number ("" for a missing number).
using Texts = std::function<std::string(int)>;

}  // namespace narvos::dbupdate

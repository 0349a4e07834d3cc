// The processing run without a window: an unattended run on a machine
// without a display. Messages and status changes go to standard error, with
// a progress line every few seconds (calls done and selected, calls per
// second, time left, as the window shows them) and the final figures;
// nothing ever waits for a person, and SIGTERM or SIGINT stops the run the
// way the Stop button does.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "procfront/run_controller.h"

namespace narvos::procfront {

class ConsoleView : public ProcessorView {
 public:
  // The least time between two progress lines.
  static constexpr int64_t kProgressIntervalMs = 5000;

  // Writes to `err`, timing the progress lines by `clock`. `captions` gives
  // the label captions for the progress lines and the summary.
  ConsoleView(std::ostream& err, Clock& clock);

  void Attach(RunController* controller) { controller_ = controller; }
  // Installs the SIGTERM/SIGINT handlers that ask the run to stop.
  static void InstallStopSignals();
  // True once SIGTERM or SIGINT arrived after InstallStopSignals.
  static bool StopSignalReceived();

  void SetLabel(Label label, const std::string& text) override;
  void EnableButton(Button, bool) override {}
  std::string PauseCaption() const override { return pause_caption_; }
  void SetPauseCaption(const std::string& text) override { pause_caption_ = text; }
  void ShowProgress(bool) override {}
  void SetProgressMaximum(int32_t) override {}
  void SetProgressValue(int32_t) override {}
  void SetStatus(const std::string& text) override;
  void SetCaption(const std::string&) override {}
  void SetPointer(Pointer) override {}
  void EnableLoopTimer(bool) override {}
  void FocusInvisible() override {}
  void ShowMessage(MessageIcon icon, const std::string& text) override;
  void ProcessEvents() override;
  void EndProgram(ExitStatus status) override;

  std::optional<ExitStatus> ended() const { return ended_; }
  // Captions written before the figures in the closing summary.
  std::map<Label, std::string> captions;

 private:
  void ProgressLineIfDue();

  std::ostream& err_;
  Clock& clock_;
  int64_t last_line_ms_ = 0;
  RunController* controller_ = nullptr;
  std::string pause_caption_;
  std::string status_;
  std::map<Label, std::string> labels_;
  std::map<Label, std::string> last_figures_;
  std::optional<ExitStatus> ended_;
  bool stop_sent_ = false;
};

// Writes a message as a message box would show it: the program's title, then
// the text with its line breaks.
void WriteMessage(std::ostream& err, const std::string& text);

}  // namespace narvos::procfront

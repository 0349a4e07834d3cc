// What the steps of the final save ask of the final page while they run: its
// progress bar, a chance for pending window events to run, the page's busy
// state and its step line. The page implements it over its widgets; callers
// without a window and the tests use QuietSavePage.
#pragma once

#include <string_view>

namespace narvos::wizard {

class SavePage {
 public:
  virtual ~SavePage() = default;
  // The progress bar's value, 0 to 100 (single precision, as the bar keeps it).
  virtual float Progress() const = 0;
  // Sets the bar and shows it at once.
  virtual void SetProgress(float value) = 0;
  // Lets pending window events run.
  virtual void ProcessEvents() {}
  // Busy: the page disabled, with the hourglass pointer; not busy: enabled,
  // with the default pointer.
  virtual void SetBusy(bool busy) { (void)busy; }
  // The step line: the step now running, shown at once.
  virtual void SetOperation(std::string_view text) { (void)text; }

  // Raises the bar by `step`.
  void Advance(float step) { SetProgress(Progress() + step); }
};

// A page that only keeps the bar's value.
class QuietSavePage : public SavePage {
 public:
  float Progress() const override { return progress_; }
  void SetProgress(float value) override { progress_ = value; }

 private:
  float progress_ = 0;
};

}  // namespace narvos::wizard

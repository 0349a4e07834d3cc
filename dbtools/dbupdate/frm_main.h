// frmMain: the updater's only window. A label shows the current step; the
// run starts when the window is first shown, every request to close the
// window is refused, and the program ends when the run says so.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

#include "dbtools/dbupdate/update_run.h"
#include "dbtools/dbupdate/update_view.h"

namespace narvos::dbupdate {

class FrmMain : public QWidget, public UpdateView {
  Q_OBJECT

 public:
  explicit FrmMain(QWidget* parent = nullptr);

  // The run the window's events drive.
  void Attach(UpdateRun* run) { run_ = run; }

  // UpdateView.
  void Centre() override;
  void SetMessage(const std::string& text) override;
  void Repaint() override;
  void ProcessEvents() override;
  void SetHourglass() override;
  Answer Ask(const std::string& text, std::string_view title, Buttons buttons) override;
  void EndProgram(ExitStatus status) override;

  std::optional<ExitStatus> ended() const { return ended_; }

  QLabel* lblMessaggio;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  UpdateRun* run_ = nullptr;
  bool activated_ = false;
  bool hourglass_ = false;
  std::optional<ExitStatus> ended_;
};

}  // namespace narvos::dbupdate

// frmProcessor: the program's one working window. It shows the processing
// settings, the run's figures, a progress bar and a status bar, and hands
// its buttons, its loop timer and its closing to the RunController.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "procfront/frm_memoria.h"
#include "procfront/run_controller.h"
#include "procfront/settings.h"

namespace narvos::procfront {

// Where the window's messages go: a message box, or (unattended runs, tests)
// a sink that never waits.
using MessageSink = std::function<void(MessageIcon, const std::string&)>;

class FrmProcessor : public QWidget, public ProcessorView {
  Q_OBJECT

 public:
  // `messages` empty: message boxes.
  explicit FrmProcessor(MessageSink messages = {}, QWidget* parent = nullptr);
  ~FrmProcessor() override;

  // Connects the buttons, the loop timer and the closing to `controller`.
  void Attach(RunController* controller);
  // The value labels of the settings.
  void ShowSettings(const Impostazioni& settings, const std::string& table_shown,
                    bool sql_server);
  // Moves the window to the middle of the screen.
  void Centre();
  // Creates the memory monitor when it does not exist yet and shows it,
  // modeless. Nothing in the program calls it.
  void MostraMemoria();
  FrmMemoria* memoria() const { return memoria_.get(); }

  // ProcessorView.
  void SetLabel(Label label, const std::string& text) override;
  void EnableButton(Button button, bool enabled) override;
  std::string PauseCaption() const override;
  void SetPauseCaption(const std::string& text) override;
  void ShowProgress(bool visible) override;
  void SetProgressMaximum(int32_t maximum) override;
  void SetProgressValue(int32_t value) override;
  void SetStatus(const std::string& text) override;
  void SetCaption(const std::string& text) override;
  void SetPointer(Pointer pointer) override;
  void EnableLoopTimer(bool enabled) override;
  void FocusInvisible() override;
  void ShowMessage(MessageIcon icon, const std::string& text) override;
  void ProcessEvents() override;
  bool LetsInputThrough() const override { return true; }
  void EndProgram(ExitStatus status) override;

  // Set once the program is to end, with its status.
  std::optional<ExitStatus> ended() const { return ended_; }

  // Controls, by their names.
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label10,
      *Label11, *Label12, *lblDatabase;
  QLabel *lblCall, *lblCalls, *lblCallsSec, *lblTime;
  QLabel *lblFrom, *lblUntil, *lblMask, *lblOrdine, *lblLoop, *lblTabella, *lblOperations,
      *lblDsn;
  QPushButton *cmdAvvia, *cmdPausa, *cmdInterrompi, *cmdEsci;
  QProgressBar* pbarProgress;
  QStatusBar* stbChiamate;
  QTimer* tmrTimer;
  QLineEdit* txtInvisibile;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* LabelOf(Label label) const;
  QPushButton* ButtonOf(Button button) const;

  MessageSink messages_;
  RunController* controller_ = nullptr;
  std::optional<ExitStatus> ended_;
  bool pointer_set_ = false;
  std::unique_ptr<FrmMemoria> memoria_;
};

}  // namespace narvos::procfront

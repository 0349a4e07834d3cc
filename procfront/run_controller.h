// The run controller of the processing window: creates and configures the
// costing engine, makes it load its reference data and cost the selected
// calls, lets the operator pause, resume and stop, turns the engine's events
// into the window's figures and, in loop mode, starts a new pass when the
// loop timer fires. It drives the window only through ProcessorView, so the
// same controller serves the window and the display-less unattended run.
//
// Everything runs on one thread: the engine raises its events from inside
// `Cache` and `Process`, and button, timer and window events are handled
// while they run, through the yield hook the engine calls. The engine calls
// it also while a statement waits for a lock, its connection busy (in a
// window on the server form the statement runs meanwhile on a thread of the
// data layer's): the handlers that run then touch only the engine's flags
// (PauseIt, RestartIt, StopIt); Start and Close are disabled and the loop
// timer does nothing while a pass is in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/values.h"
#include "procfront/engine_port.h"
#include "procfront/settings.h"

namespace narvos::procfront {

// The program's fixed title.
inline constexpr std::string_view kTitolo = "Narvo's Processor";

// Exit status of the program.
enum class ExitStatus : int {
  kOk = 0,
  kStartupFailed = 1,  // settings or the program's own connection
  kEngineFailed = 2,   // the engine could not open, load or cost
  kRowsUnsaved = 3,    // the run ended with rows the engine could not save
  kStopped = 4,        // the run was stopped before its end
  // Another costing run (another program, a window in loop mode) holds the
  // database: nothing was written; try later.
  kDatabaseInUse = 5,
};

enum class Label { kCall, kCalls, kCallsSec, kTime };
enum class Button { kAvvia, kPausa, kInterrompi, kEsci };
enum class Pointer { kDefault, kHourglass, kArrowHourglass };
enum class MessageIcon { kNone, kWarning };

// What the controller needs of the window.
class ProcessorView {
 public:
  virtual ~ProcessorView() = default;
  virtual void SetLabel(Label label, const std::string& text) = 0;
  virtual void EnableButton(Button button, bool enabled) = 0;
  virtual std::string PauseCaption() const = 0;
  virtual void SetPauseCaption(const std::string& text) = 0;
  virtual void ShowProgress(bool visible) = 0;
  virtual void SetProgressMaximum(int32_t maximum) = 0;
  virtual void SetProgressValue(int32_t value) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetPointer(Pointer pointer) = 0;
  virtual void EnableLoopTimer(bool enabled) = 0;
  virtual void FocusInvisible() = 0;
  // A message box (OK only, the program's title); an unattended run writes
  // it to standard error instead and never waits.
  virtual void ShowMessage(MessageIcon icon, const std::string& text) = 0;
  // Processes pending window events.
  virtual void ProcessEvents() = 0;
  // Whether ProcessEvents lets a person's input through (a window's
  // buttons, its closing); the display-less run's lets through only the
  // stop signals, which the engine hears by itself.
  virtual bool LetsInputThrough() const { return false; }
  // Unloads the window and ends the program with `status` once control is
  // back in the program's main loop.
  virtual void EndProgram(ExitStatus status) = 0;
};

// Wall clock (the day a pass selects), a cheap monotonic millisecond counter
// for throttling (a few milliseconds' resolution), a monotonic clock to the
// millisecond for the figures of a pass, and a short wait.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date Now() = 0;
  virtual int64_t Millis() = 0;
  virtual int64_t PreciseMillis() { return Millis(); }
  virtual void Wait(int64_t ms) = 0;
};

// The real clock.
class SystemClock : public Clock {
 public:
  Date Now() override;
  int64_t Millis() override;
  int64_t PreciseMillis() override;
  void Wait(int64_t ms) override;
};

// Texts the controller shows: strings of the program's string table and the
// OEM renaming of the window caption.
struct Texts {
  std::function<std::string(int)> load;
  std::function<std::string(const std::string&)> oem_names = [](const std::string& s) { return s; };
};

class RunController : public EngineEvents {
 public:
  // How often the window is allowed to process events while the engine runs,
  // and how often the figures are repainted.
  static constexpr int64_t kYieldIntervalMs = 8;
  static constexpr int64_t kRefreshIntervalMs = 250;
  // While paused, each yield waits this long before processing events.
  static constexpr int64_t kPausedWaitMs = 20;
  static constexpr int kPausedBusyYields = 200;

  RunController(ProcessorView& view, EngineFactory& factory, Clock& clock, Texts texts,
                Impostazioni settings, char decimal_point = '.');
  ~RunController() override;

  // Start-up state: the figures at "0", Start and Close enabled, Pause and
  // Stop disabled with the Pause caption "&Pausa".
  void Initialize(bool unattended);

  // What the window does before each pass, before the engine opens the
  // database (Avvia, the loop timer): the window's own connection follows
  // its database's path (SeguiIlPercorso, startup.h).
  void SetPrimaDelPassaggio(std::function<void()> prima) {
    prima_del_passaggio_ = std::move(prima);
  }

  // Handlers of the window.
  void cmdAvvia_Click();
  void cmdPausa_Click();
  void cmdInterrompi_Click();
  void cmdEsci_Click();
  void tmrTimer_Timer();
  // The window is being closed: a run in progress is stopped; the closing
  // always goes on.
  void Form_QueryUnload();
  void ResetStats();

  // Engine events.
  void CacheStart(int32_t& lObjectsTotal) override;
  void CacheChange(int32_t& lObjectsDone, int32_t& lObjectsTotal, std::string& sOggetto) override;
  void CacheDone() override;
  void ProgressChange(int32_t& lCallsDone, int32_t& lCallsTotal) override;
  void Done() override;
  void SaveDataError(int16_t& iTentativo, std::string& sErrDesc, int16_t& iErrCode) override;

  // The engine's yield hook.
  void Yield();

  bool finito() const { return mbFinito_; }
  bool in_corso() const { return mbInCorso_; }
  bool has_engine() const { return moChiamate_ != nullptr; }
  const std::string& filtro() const { return msFiltro_; }
  const Impostazioni& settings() const { return settings_; }
  // Status of the last pass (kOk before any).
  ExitStatus last_status() const { return last_status_; }

 private:
  std::string Text(int number) const { return texts_.load(number); }
  bool FermoSentito();
  void Release();
  // The selection of the day the clock gives now.
  void Seleziona();
  void EndIfUnattended();
  void ConfigureNewEngine();
  void Refresh(bool force);
  double ElapsedDays();
  // A closing word of the pass: on standard error in an unattended run, in
  // the status bar otherwise.
  void ReportOutcome(const std::string& text);
  // The pass was refused before anything was written (another costing run
  // holds the database, or the engine's hold on it was found lost): the
  // engine is released and the pass ends with `stato`; a loop window says
  // the cause on its status line, with no box to wait on.
  void PassaggioRifiutato(const std::string& causa, ExitStatus stato);

  ProcessorView& view_;
  EngineFactory& factory_;
  Clock& clock_;
  Texts texts_;
  Impostazioni settings_;
  char decimal_point_;

  std::string msFiltro_;
  std::vector<db::jet::Place> luoghi_filtro_;  // of each value in msFiltro_
  std::string rifiuto_filtro_;                 // why msFiltro_ cannot be run, or ""
  std::string mvPausa_, mvRiprendi_;
  bool mbAutomatico_ = false;

  int32_t mlConteggio_ = 1;
  bool mbFinito_ = true;
  // The first progress event of the pass (and only that one), on
  // PreciseMillis: the elapsed time of the figures counts milliseconds, not
  // the wall clock's seconds.
  int64_t mdInizio_ms_ = 0;
  bool mbInCorso_ = false;
  std::unique_ptr<Engine> moChiamate_;
  std::function<void()> prima_del_passaggio_;

  // The progress bar as last shown, and the newest figures of the pass.
  bool progress_visible_ = false;
  int32_t calls_done_ = 0;
  int32_t calls_total_ = 0;
  bool progress_seen_ = false;  // the pass told at least one call
  // Failed write attempts since a call was last told done, and when one was
  // last shown.
  int64_t tentativi_falliti_ = 0;
  int64_t last_failure_ms_ = 0;
  std::string time_left_ = "0";
  bool figures_dirty_ = false;
  int64_t last_refresh_ms_ = 0;
  int64_t last_yield_ms_ = 0;
  bool paused_ = false;
  int paused_yields_ = 0;
  bool stop_asked_ = false;
  // A loop window has configured its first engine: a later pass whose
  // database cannot be opened is refused as a load, not the program's end.
  bool loop_avviato_ = false;
  bool end_after_run_ = false;
  bool ended_ = false;
  ExitStatus last_status_ = ExitStatus::kOk;
  ExitStatus pass_status_ = ExitStatus::kOk;
};

}  // namespace narvos::procfront

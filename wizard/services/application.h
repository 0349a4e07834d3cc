// The program as a whole, as the wizard's pages and start-up use it: the
// application-wide mouse pointer, pending window events, and the end of the
// program. Pages reach these through Application, so that tests see every
// pointer change and every end without a real event loop being stopped.
#pragma once

namespace narvos::wizard {

enum class PointerShape {
  kDefault,         // the normal pointer
  kHourglass,       // work in progress; the program does not answer meanwhile
  kArrowHourglass,  // work in progress; the program still answers
};

class Application {
 public:
  virtual ~Application() = default;

  // Sets the pointer shown over every window of the program.
  virtual void SetPointer(PointerShape shape) = 0;
  // Processes the window events that are waiting (repaints, clicks), once,
  // and returns.
  virtual void ProcessPendingEvents() = 0;
  // Ends the program with `status` at once: its windows go away and no page
  // is unloaded first. The caller returns right after the call; whatever it
  // would still do is not done. The wizard's exit status is 0 when a page or
  // dialog ends the program, 1 after a start-up refusal.
  virtual void End(int status) = 0;
  // True once End has been called.
  virtual bool Ended() const = 0;
  // Sounds the platform's beep.
  virtual void Beep() = 0;
};

// The hourglass until the scope ends, then the normal pointer, however the
// scope is left.
class Clessidra {
 public:
  explicit Clessidra(Application& app) : app_(app) { app_.SetPointer(PointerShape::kHourglass); }
  ~Clessidra() { app_.SetPointer(PointerShape::kDefault); }
  Clessidra(const Clessidra&) = delete;
  Clessidra& operator=(const Clessidra&) = delete;

 private:
  Application& app_;
};

}  // namespace narvos::wizard

// The wizard's windows as plain classes: a page (Page) or a dialog (Dialog)
// holds its view and handles its events; the navigator (navigator.h) loads,
// shows, hides and closes them and runs their activation.
//
// A page or dialog class:
//   - is constructed with the Context and its FormDesign, and makes its view;
//   - handles Form_Load (once, when the navigator loads it), Form_Activate
//     (each time it becomes the wizard's active window), its controls' events
//     (wired in its constructor through view().OnClick/OnChange), and
//     Form_QueryUnload (a request to close its window from outside);
//   - never shows a modal box itself: messages go through the services.
#pragma once

#include <memory>

#include "wizard/frame/context.h"
#include "wizard/frame/form_design.h"
#include "wizard/frame/view.h"

namespace narvos::wizard {

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  View& view() const { return *view_; }
  Context& context() const { return w_; }
  // A dialog that was closed (unloaded); pages are never closed.
  bool closed() const { return closed_; }

  // Runs once, when the navigator loads the window.
  virtual void Form_Load() {}
  // Runs each time the window becomes the wizard's active window: when it is
  // shown while another window was active, and when a wizard dialog that was
  // opened over it closes. Message boxes and file dialogs do not count.
  virtual void Form_Activate() {}
  // A request to close the window from outside the program's code.
  virtual void Form_QueryUnload() = 0;

 protected:
  Window(Context& w, const FormDesign& design);

  Context& w_;

 private:
  friend class Navigator;

  std::unique_ptr<View> view_;
  bool closed_ = false;         // a dialog that was closed (unloaded)
  Window* previous_ = nullptr;  // the window that was active when a dialog opened
};

// A page of the wizard: a framed window (ImpostaForm, frame/cornice.h) with
// the buttons Annulla, < Indietro, Avanti > and Fine.
class Page : public Window, public std::enable_shared_from_this<Page> {
 public:
  // Annulla: the cancel dialog, modally.
  virtual void cmdAnnulla_Click();
  virtual void cmdIndietro_Click() {}
  virtual void cmdAvanti_Click() {}
  virtual void cmdFine_Click() {}
  // Refused: the cancel dialog, without a modal state.
  void Form_QueryUnload() override;

 protected:
  Page(Context& w, const FormDesign& design);
};

// A dialog of the wizard (the cancel dialog, the not-in-list and add
// dialogs, the download page): a new instance each time it opens, shown
// modally or not by the navigator, closed by Navigator::Close.
class Dialog : public Window {
 public:
  // Closes the dialog, as its close box did in the forms runtime.
  void Form_QueryUnload() override;

 protected:
  Dialog(Context& w, const FormDesign& design);
};

}  // namespace narvos::wizard

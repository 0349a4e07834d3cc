// Loads, shows, hides and closes the wizard's windows, one modeless page at
// a time, and runs their activation as the forms runtime did.
//
// Rules:
// - Pages are loaded once: Form<P>() makes the page and runs its Form_Load
//   the first time it is asked for (as referencing a form loaded it), and
//   gives the same page afterwards, until Unload.
// - ShowNext(from, to) shows the next page without a modal state and then
//   hides the calling page.
// - A window's Form_Activate runs when it becomes the wizard's active
//   window: when it is shown while another window was active (a page shown
//   again after Back runs it again), and when a wizard dialog opened over it
//   closes (the cancel dialog, the not-in-list and add dialogs, the download
//   page). Message boxes, file dialogs and windows that are not wizard
//   dialogs (the driver search window, the download progress window) do not
//   run it again.
// - A request to close a page's window is refused and shows the cancel
//   dialog without a modal state; Annulla shows it modally.
// - Once the program has ended (Application::End), nothing is shown or
//   activated any more.
//
// Windows are never destroyed before the navigator: an unloaded page or a
// closed dialog is hidden and kept, so that no handler still running on it
// outlives its object. A page loaded again after Unload is a new object.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "wizard/frame/context.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

class Navigator {
 public:
  Navigator(WizardState& state, Services services, ViewFactory& views,
            std::filesystem::path program_folder);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  Context& context() { return context_; }

  // ------------------------------------------------------------ pages
  // The page of type P, loaded (constructed as P(Context&), then Form_Load)
  // the first time it is asked for.
  template <class P>
  P& Form() {
    auto it = pages_.find(std::type_index(typeid(P)));
    if (it != pages_.end()) return static_cast<P&>(*it->second);
    auto page = std::make_shared<P>(context_);
    P& ref = *page;
    pages_.emplace(std::type_index(typeid(P)), page);
    kept_.push_back(page);
    ref.Form_Load();
    return ref;
  }
  // The page of type P when it is loaded; null otherwise (nothing is loaded).
  template <class P>
  P* IfLoaded() const {
    auto it = pages_.find(std::type_index(typeid(P)));
    return it == pages_.end() ? nullptr : static_cast<P*>(it->second.get());
  }

  // Shows a page without a modal state; its Form_Activate runs when it
  // becomes the active window.
  void Show(Page& page);
  // Hides a page or a dialog; a hidden window is no longer active.
  void Hide(Window& window);
  // Shows `to` (without a modal state), then hides `from`.
  void ShowNext(Page& from, Page& to);
  // Unloads a page: hidden, and the next Form<P>() loads a new one.
  void Unload(Page& page);

  // ------------------------------------------------------------ dialogs
  // A new instance of dialog D, constructed as D(Context&, args...) and
  // loaded (Form_Load run), not shown yet.
  template <class D, class... Args>
  D& NewDialog(Args&&... args) {
    auto dialog = std::make_shared<D>(context_, std::forward<Args>(args)...);
    D& ref = *dialog;
    kept_.push_back(dialog);
    ref.Form_Load();
    return ref;
  }
  // Shows the dialog modally over the active window: its Form_Activate runs
  // once it is up, and the call returns when it is closed.
  void ShowModal(Dialog& dialog);
  // Shows the dialog without a modal state; its Form_Activate runs.
  void ShowModeless(Dialog& dialog);
  // Closes (unloads) the dialog. The window that was active when it opened
  // becomes active again, and its Form_Activate runs, when it is still shown.
  void Close(Dialog& dialog);

  // The cancel dialog (frmAnnulla), modally or not. While one is open, it is
  // brought up again instead of a second one.
  void ShowCancelDialog(bool modal);
  // A page's window asked to close: refused, the cancel dialog modeless.
  void RefuseClose(Page& page);
  // Closes the cancel dialog when one is open, as its Riprende does.
  void CloseCancelDialog();

  // The wizard's active window; null when none is.
  Window* active() const { return active_; }

 private:
  void Activate(Window& window);
  bool Ended() const { return context_.services.application.Ended(); }

  Context context_;
  std::map<std::type_index, std::shared_ptr<Page>> pages_;
  std::vector<std::shared_ptr<Window>> kept_;
  Window* active_ = nullptr;
  Dialog* cancel_dialog_ = nullptr;
};

}  // namespace narvos::wizard

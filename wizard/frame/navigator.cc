/*
 * Tracks the one active window and switches it as pages and dialogs are shown, hidden and closed.
 * Activation calls the window's Form_Activate. Each step checks Ended, so nothing opens after the
 * wizard ends. A dialog remembers the window active when it opened, and closing it hands
 * activation back down that chain. At most one cancel dialog exists at a time.
 */
#include "wizard/frame/navigator.h"

#include "wizard/frame/frm_annulla.h"

namespace narvos::wizard {

Navigator::Navigator(WizardState& state, Services services, ViewFactory& views,
                     std::filesystem::path program_folder)
    : context_{state, services, *this, views, std::move(program_folder)} {}

Navigator::~Navigator() = default;

void Navigator::Activate(Window& window) {
  // Activating the window that is already active does not run Form_Activate again.
  if (Ended() || active_ == &window) return;
  active_ = &window;
  window.Form_Activate();
}

void Navigator::Show(Page& page) {
  if (Ended()) return;
  page.view().Show();
  Activate(page);
}

void Navigator::Hide(Window& window) {
  window.view().Hide();
  if (active_ == &window) active_ = nullptr;
}

// The next page is shown before the old one is hidden. If activating it ends the wizard, the old
// page stays as it was.
void Navigator::ShowNext(Page& from, Page& to) {
  Show(to);
  if (Ended()) return;
  Hide(from);
}

void Navigator::Unload(Page& page) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (it->second.get() == &page) {
      pages_.erase(it);
      break;
    }
  }
  Hide(page);
}

void Navigator::ShowModal(Dialog& dialog) {
  if (Ended() || dialog.closed_) return;
  dialog.previous_ = active_;
  // Activation is deferred until the modal view calls back, and skipped if the dialog closed
  // meanwhile.
  dialog.view().ShowModal([this, &dialog] {
    if (!dialog.closed_) Activate(dialog);
  });
}

void Navigator::ShowModeless(Dialog& dialog) {
  if (Ended() || dialog.closed_) return;
  dialog.previous_ = active_;
  dialog.view().Show();
  Activate(dialog);
}

void Navigator::Close(Dialog& dialog) {
  if (dialog.closed_) return;
  // The flag is set first, so a close that re-enters from the view returns at once.
  dialog.closed_ = true;
  dialog.view().Close();
  if (cancel_dialog_ == &dialog) cancel_dialog_ = nullptr;
  if (active_ != &dialog) return;
  active_ = nullptr;
  // The window below it: the one that was active when it opened, passing
  // over dialogs closed meanwhile.
  Window* below = dialog.previous_;
  while (below != nullptr && below->closed_) below = below->previous_;
  if (below != nullptr && below->view().IsVisible()) Activate(*below);
}

void Navigator::ShowCancelDialog(bool modal) {
  if (Ended()) return;
  // A second request shows the existing cancel dialog rather than opening another.
  if (cancel_dialog_ != nullptr) {
    cancel_dialog_->view().Show();
    return;
  }
  FrmAnnulla& dialog = NewDialog<FrmAnnulla>();
  cancel_dialog_ = &dialog;
  if (modal) {
    ShowModal(dialog);
  } else {
    ShowModeless(dialog);
  }
}

// A refused close opens the cancel dialog without a modal state.
void Navigator::RefuseClose(Page&) { ShowCancelDialog(/*modal=*/false); }

void Navigator::CloseCancelDialog() {
  if (cancel_dialog_ != nullptr) Close(*cancel_dialog_);
}

}  // namespace narvos::wizard

/*
 * Wires each window's view to its handlers. A close request from the view goes to
 * Form_QueryUnload: a page answers by having the navigator refuse the close, and a dialog by
 * having the navigator close it. A page's four buttons go to its click handlers.
 */
#include "wizard/frame/window.h"

#include "wizard/frame/navigator.h"

namespace narvos::wizard {

// The view is made by the context's factory before the body runs, so the close hook has a view to
// attach to.
Window::Window(Context& w, const FormDesign& design) : w_(w), view_(w.views.Create(design)) {
  view_->OnCloseRequest([this] { Form_QueryUnload(); });
}

Window::~Window() = default;

Page::Page(Context& w, const FormDesign& design) : Window(w, design) {
  view().OnClick("cmdAnnulla", [this] { cmdAnnulla_Click(); });
  view().OnClick("cmdIndietro", [this] { cmdIndietro_Click(); });
  view().OnClick("cmdAvanti", [this] { cmdAvanti_Click(); });
  view().OnClick("cmdFine", [this] { cmdFine_Click(); });
}

void Page::cmdAnnulla_Click() { w_.navigator.ShowCancelDialog(/*modal=*/true); }

void Page::Form_QueryUnload() { w_.navigator.RefuseClose(*this); }

Dialog::Dialog(Context& w, const FormDesign& design) : Window(w, design) {}

void Dialog::Form_QueryUnload() { w_.navigator.Close(*this); }

}  // namespace narvos::wizard

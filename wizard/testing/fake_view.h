// Recording windows for the wizard's tests: FakeViewFactory makes a FakeView
// from each form design, so that pages and dialogs run without widgets and a
// test reads and drives their controls by name.
//
// A FakeView behaves as the Qt view does where the pages can tell: captions
// from tags (OEM renamed), options of one container excluding each other,
// sorted lists, Click raised when code selects an option or a list item or
// changes a check box, Change when code changes a text. A modal show runs the
// script the test gave for that form (OnModal), which must close the window
// or end the program; a modal window left open fails the test.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/frame/view.h"
#include "wizard/services/texts.h"

namespace narvos::wizard::testing {

class FakeViewFactory;

class FakeView : public View {
 public:
  FakeView(const FormDesign& design, const Texts& texts, FakeViewFactory* factory);
  ~FakeView() override;

  // ---- View
  void Show() override;
  void ShowModal(const std::function<void()>& on_shown) override;
  void Hide() override;
  void Close() override;
  bool IsVisible() const override { return visible_; }
  std::string Caption() const override { return caption_; }
  void SetCaption(std::string_view caption) override { caption_ = caption; }
  void Resize(int width, int height) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Centre() override { ++centred_; }
  void SetTextsFromTags() override;
  void SetProgramIcon() override { icon_set_ = true; }
  void Repaint() override { ++repaints_; }

  bool Has(std::string_view control) const override;
  std::string Text(std::string_view control) const override;
  void SetText(std::string_view control, std::string_view text) override;
  bool IsEnabled(std::string_view control) const override;
  void Enable(std::string_view control, bool enabled) override;
  bool IsShown(std::string_view control) const override;
  void ShowControl(std::string_view control, bool shown) override;
  Rect Place(std::string_view control) const override;
  void SetPlace(std::string_view control, const Rect& rect) override;
  void SetFocus(std::string_view control) override;
  bool Value(std::string_view control) const override;
  void SetValue(std::string_view control, bool value) override;
  std::vector<std::string> Items(std::string_view list) const override;
  void AddItem(std::string_view list, std::string_view text, int64_t data) override;
  void RemoveItem(std::string_view list, int index) override;
  void ClearItems(std::string_view list) override;
  int64_t ItemData(std::string_view list, int index) const override;
  int ListIndex(std::string_view list) const override;
  void SetListIndex(std::string_view list, int index) override;
  void FitColumns(std::string_view list) override;
  void SetProgress(std::string_view bar, int maximum, int value) override;
  void OnClick(std::string_view control, std::function<void()> handler) override;
  void OnChange(std::string_view control, std::function<void()> handler) override;
  void OnDoubleClick(std::string_view list, std::function<void()> handler) override;
  void OnCloseRequest(std::function<void()> handler) override;

  // ---- the test's side
  // Presses a button, selects an option, toggles a check box, as the user
  // would: the window must be shown and the control shown and enabled
  // (otherwise the test fails and nothing happens).
  void Click(std::string_view control);
  // Selects a list item as the user would (same checks as Click).
  void Choose(std::string_view list, int index);
  // Double-clicks a list as the user would (same checks as Click).
  void DoubleClick(std::string_view list);
  // The close box.
  void RequestClose();
  // Escape: presses the cancel button when there is one.
  void PressEscape();

  const std::string& form() const { return form_; }
  bool closed() const { return closed_; }
  bool modal() const { return modal_; }
  int shows() const { return shows_; }
  int modal_shows() const { return modal_shows_; }
  int centred() const { return centred_; }
  int texts_from_tags() const { return texts_from_tags_; }
  bool icon_set() const { return icon_set_; }
  int repaints() const { return repaints_; }
  const std::string& focus() const { return focus_; }
  int fitted(std::string_view list) const;
  std::pair<int, int> progress(std::string_view bar) const;

 private:
  friend class FakeViewFactory;
  struct Control {
    ControlDesign design;
    std::string text;
    bool enabled = true;
    bool shown = true;
    Rect rect;
    bool value = false;
    std::vector<std::string> items;
    std::vector<int64_t> data;
    int index = -1;
    int fitted = 0;
    int maximum = 0;
    int progress = 0;
    std::vector<std::function<void()>> click;
    std::vector<std::function<void()>> change;
    std::vector<std::function<void()>> double_click;
  };
  Control& Find(std::string_view name);
  const Control& Find(std::string_view name) const;
  static void Fire(const std::vector<std::function<void()>>& handlers);
  bool Usable(const Control& c, std::string_view what) const;

  FakeViewFactory* factory_;
  const Texts& texts_;
  std::string form_;
  std::string tag_;
  std::map<std::string, Control, std::less<>> controls_;
  std::vector<std::string> order_;
  std::string caption_;
  std::string focus_;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = false;
  bool closed_ = false;
  bool modal_ = false;
  int shows_ = 0;
  int modal_shows_ = 0;
  int centred_ = 0;
  int texts_from_tags_ = 0;
  bool icon_set_ = false;
  int repaints_ = 0;
  std::function<void()> on_close_request_;
};

class FakeViewFactory : public ViewFactory {
 public:
  explicit FakeViewFactory(const Texts& texts) : texts_(texts) {}
  ~FakeViewFactory() override;

  std::unique_ptr<View> Create(const FormDesign& design) override;

  // The last window made of `form` (null when none, or when it is gone).
  FakeView* Last(std::string_view form) const;
  // Every window made of `form`, in order (gone ones left out).
  std::vector<FakeView*> All(std::string_view form) const;
  // What the next modal show of `form` does while it is up.
  void OnModal(std::string_view form, std::function<void(FakeView&)> script);
  // Scripts given for `form` and not used yet.
  size_t unused_scripts(std::string_view form) const;
  // Tells whether the program has ended: a modal window the program's end
  // left open counts as closed.
  void SetEnded(std::function<bool()> ended) { ended_ = std::move(ended); }

 private:
  friend class FakeView;
  void Forget(FakeView* view);
  std::function<void(FakeView&)> NextScript(std::string_view form);

  const Texts& texts_;
  std::function<bool()> ended_;
  std::vector<FakeView*> views_;
  std::map<std::string, std::deque<std::function<void(FakeView&)>>, std::less<>> scripts_;
};

}  // namespace narvos::wizard::testing

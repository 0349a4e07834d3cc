/*
 * Keeps each form's controls as plain records keyed by name, built from the design in design
 * order, so page code drives them through the View calls and a test drives them through Click,
 * Choose, DoubleClick, RequestClose and PressEscape. Changes that real widgets would report run
 * the handlers stored on the control through Fire, whether code or the test makes the change.
 * ShowModal hands the window to the next script the factory holds for the form, and fails the test
 * when the window stays open and the program has not ended. The factory keeps a raw pointer to
 * each view it made: a view's destructor nulls its slot, and the factory's destructor detaches the
 * views still alive.
 */
#include "wizard/testing/fake_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace narvos::wizard::testing {

FakeView::FakeView(const FormDesign& design, const Texts& texts, FakeViewFactory* factory)
    : factory_(factory),
      texts_(texts),
      form_(design.name),
      tag_(design.tag),
      caption_(design.caption),
      width_(design.width),
      height_(design.height) {
  for (const ControlDesign& d : design.controls) {
    // A control may only name a container declared earlier in the design, because controls_ holds
    // only the controls seen so far; a frame listed after its contents throws.
    if (!d.container.empty() && !controls_.contains(d.container)) {
      throw std::logic_error(form_ + ": " + d.name + " lies in an unknown frame " + d.container);
    }
    // Runtime state starts from the design: the caption becomes the text, and the designed
    // enabled, visible and placement values are copied.
    Control c;
    c.design = d;
    c.text = d.caption;
    c.enabled = d.enabled;
    c.shown = d.visible;
    c.rect = d.rect;
    controls_.emplace(d.name, std::move(c));
    // order_ keeps the design order, which the map's name order loses; SetTextsFromTags and
    // PressEscape walk it.
    order_.push_back(d.name);
  }
}

FakeView::~FakeView() {
  // Clears this view's slot in the factory so Last and All skip it; factory_ is null when the
  // factory was destroyed first.
  if (factory_ != nullptr) factory_->Forget(this);
}

FakeView::Control& FakeView::Find(std::string_view name) {
  auto it = controls_.find(name);
  if (it == controls_.end()) {
    throw std::logic_error("window " + form_ + " has no control " + std::string(name));
  }
  return it->second;
}

const FakeView::Control& FakeView::Find(std::string_view name) const {
  // Shares the lookup, and its throw on an unknown name, with the non-const form; nothing is
  // written through the cast.
  return const_cast<FakeView*>(this)->Find(name);
}

void FakeView::Fire(const std::vector<std::function<void()>>& handlers) {
  // Runs a copy of the list, so a handler that registers more handlers on the same control neither
  // upsets this loop nor has the new ones run in this round.
  const std::vector<std::function<void()>> copy = handlers;
  for (const auto& handler : copy) handler();
}

void FakeView::Show() {
  visible_ = true;
  ++shows_;
}

void FakeView::ShowModal(const std::function<void()>& on_shown) {
  // Reset so that a window closed in an earlier modal show does not count as closed now.
  closed_ = false;
  visible_ = true;
  modal_ = true;
  ++modal_shows_;
  if (on_shown) on_shown();
  // When on_shown already closed the window, no script is taken, so the script stays queued for a
  // later show of the form.
  if (!closed_) {
    // Scripts are used once each, in the order OnModal gave them; a missing one fails the test,
    // but the show still ends normally.
    if (auto script = factory_ != nullptr ? factory_->NextScript(form_) : nullptr) {
      script(*this);
    } else {
      ADD_FAILURE() << "no script for the modal window " << form_;
    }
  }
  // A program that ended while the window was up excuses the window from being closed, as SetEnded
  // describes.
  const bool ended = factory_ != nullptr && factory_->ended_ && factory_->ended_();
  if (!closed_ && !ended) {
    ADD_FAILURE() << "the modal window " << form_ << " was left open";
  }
  // The window leaves ShowModal closed and hidden whether or not the script closed it, so the
  // caller always sees the same end state.
  if (!closed_) Close();
  modal_ = false;
}

void FakeView::Hide() { visible_ = false; }

void FakeView::Close() {
  closed_ = true;
  visible_ = false;
}

void FakeView::Resize(int width, int height) {
  width_ = width;
  height_ = height;
}

void FakeView::SetTextsFromTags() {
  ++texts_from_tags_;
  // A caption is replaced only when TestoDaTag yields a value; otherwise the design caption stays.
  // Controls of kinds without a caption keep their text.
  if (auto caption = TestoDaTag(tag_, texts_)) caption_ = *caption;
  for (const std::string& name : order_) {
    Control& c = controls_.at(name);
    if (!HasCaption(c.design.kind)) continue;
    if (auto caption = TestoDaTag(c.design.tag, texts_)) c.text = *caption;
  }
}

bool FakeView::Has(std::string_view control) const { return controls_.contains(control); }

std::string FakeView::Text(std::string_view control) const {
  const Control& c = Find(control);
  // Lists and non-editable combos report their selected item instead of text; with no selection
  // (index -1) the result is empty.
  if (c.design.kind == ControlKind::kList ||
      (c.design.kind == ControlKind::kCombo && !c.design.editable)) {
    return c.index >= 0 ? c.items[static_cast<size_t>(c.index)] : std::string();
  }
  return c.text;
}

void FakeView::SetText(std::string_view control, std::string_view text) {
  Control& c = Find(control);
  // For these kinds, setting text selects the first item equal to it, which raises Click through
  // SetListIndex; text that matches no item changes nothing.
  if (c.design.kind == ControlKind::kList ||
      (c.design.kind == ControlKind::kCombo && !c.design.editable)) {
    for (size_t i = 0; i < c.items.size(); ++i) {
      if (c.items[i] == text) {
        SetListIndex(control, static_cast<int>(i));
        return;
      }
    }
    return;
  }
  // Change runs only when the text differs and only for text boxes and combos, so setting the same
  // text twice raises one Change.
  const bool changed = c.text != text;
  c.text = text;
  if (changed && (c.design.kind == ControlKind::kText || c.design.kind == ControlKind::kCombo)) {
    Fire(c.change);
  }
}

bool FakeView::IsEnabled(std::string_view control) const { return Find(control).enabled; }

void FakeView::Enable(std::string_view control, bool enabled) { Find(control).enabled = enabled; }

bool FakeView::IsShown(std::string_view control) const { return Find(control).shown; }

void FakeView::ShowControl(std::string_view control, bool shown) { Find(control).shown = shown; }

Rect FakeView::Place(std::string_view control) const { return Find(control).rect; }

void FakeView::SetPlace(std::string_view control, const Rect& rect) { Find(control).rect = rect; }

void FakeView::SetFocus(std::string_view control) {
  // Called only for its throw, so focus cannot go to an unknown control.
  Find(control);
  focus_ = control;
}

bool FakeView::Value(std::string_view control) const {
  const Control& c = Find(control);
  if (c.design.kind != ControlKind::kOption && c.design.kind != ControlKind::kCheck) {
    throw std::logic_error(std::string(control) + " has no value");
  }
  return c.value;
}

void FakeView::SetValue(std::string_view control, bool value) {
  Control& c = Find(control);
  if (c.design.kind != ControlKind::kOption && c.design.kind != ControlKind::kCheck) {
    throw std::logic_error(std::string(control) + " has no value");
  }
  // Setting a value the control already holds raises no Click, for checks and options alike.
  if (c.value == value) return;
  c.value = value;
  if (c.design.kind == ControlKind::kCheck) {
    Fire(c.click);
    return;
  }
  // Clearing an option raises nothing and leaves the other options alone; only selecting an option
  // clears the others.
  if (!value) return;
  // Options exclude each other by shared container, including the empty container of top-level
  // options: with options A and B both in frame F, setting B true sets A false and then runs B's
  // Click.
  for (auto& [name, other] : controls_) {
    if (&other != &c && other.design.kind == ControlKind::kOption &&
        other.design.container == c.design.container) {
      other.value = false;
    }
  }
  Fire(c.click);
}

std::vector<std::string> FakeView::Items(std::string_view list) const { return Find(list).items; }

void FakeView::AddItem(std::string_view list, std::string_view text, int64_t data) {
  Control& c = Find(list);
  // A sorted list inserts where ItemPosition says, any other list at the end; items and data stay
  // parallel, one data value per item.
  const int position =
      c.design.sorted ? ItemPosition(c.items, text) : static_cast<int>(c.items.size());
  c.items.insert(c.items.begin() + position, std::string(text));
  c.data.insert(c.data.begin() + position, data);
  // The selection follows its item: with index 2 selected, an insertion at 0 or 2 moves it to 3,
  // while one at 3 leaves it at 2.
  if (c.index >= position) ++c.index;
}

void FakeView::RemoveItem(std::string_view list, int index) {
  Control& c = Find(list);
  // An index outside the items is ignored rather than thrown.
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items.erase(c.items.begin() + index);
  c.data.erase(c.data.begin() + index);
  // Removing the selected item leaves no selection; removing an item before it shifts it down, so
  // index 3 becomes 2 after item 1 goes. No Click is raised either way.
  if (c.index == index) {
    c.index = -1;
  } else if (c.index > index) {
    --c.index;
  }
}

void FakeView::ClearItems(std::string_view list) {
  Control& c = Find(list);
  c.items.clear();
  c.data.clear();
  c.index = -1;
}

int64_t FakeView::ItemData(std::string_view list, int index) const {
  const Control& c = Find(list);
  // A missing item reads as data 0.
  if (index < 0 || index >= static_cast<int>(c.data.size())) return 0;
  return c.data[static_cast<size_t>(index)];
}

int FakeView::ListIndex(std::string_view list) const { return Find(list).index; }

void FakeView::SetListIndex(std::string_view list, int index) {
  Control& c = Find(list);
  // -1 is accepted and clears the selection without a Click; any other index outside the items
  // throws.
  if (index < -1 || index >= static_cast<int>(c.items.size())) {
    throw std::out_of_range(form_ + "." + std::string(list) + ": no item " + std::to_string(index));
  }
  if (c.index == index) return;
  c.index = index;
  if (index >= 0) Fire(c.click);
}

// Only counts the calls, which a test reads back through fitted().
void FakeView::FitColumns(std::string_view list) { ++Find(list).fitted; }

void FakeView::SetProgress(std::string_view bar, int maximum, int value) {
  Control& c = Find(bar);
  c.maximum = maximum;
  c.progress = value;
}

void FakeView::OnClick(std::string_view control, std::function<void()> handler) {
  Find(control).click.push_back(std::move(handler));
}

void FakeView::OnChange(std::string_view control, std::function<void()> handler) {
  Find(control).change.push_back(std::move(handler));
}

void FakeView::OnDoubleClick(std::string_view list, std::function<void()> handler) {
  Control& c = Find(list);
  if (c.design.kind != ControlKind::kList) {
    throw std::logic_error(std::string(list) + " is no list");
  }
  c.double_click.push_back(std::move(handler));
}

void FakeView::OnCloseRequest(std::function<void()> handler) {
  // A later call replaces the earlier handler, unlike the per-control handler lists, which
  // accumulate.
  on_close_request_ = std::move(handler);
}

bool FakeView::Usable(const Control& c, std::string_view what) const {
  // The window is checked first, so a hidden window is what gets reported even when the control is
  // also hidden or disabled.
  if (!visible_) {
    ADD_FAILURE() << what << " " << c.design.name << " of the hidden window " << form_;
    return false;
  }
  if (!c.shown || !c.enabled) {
    ADD_FAILURE() << what << " " << form_ << "." << c.design.name << ", which is "
                  << (c.shown ? "disabled" : "hidden");
    return false;
  }
  return true;
}

void FakeView::Click(std::string_view control) {
  Control& c = Find(control);
  if (!Usable(c, "click on")) return;
  switch (c.design.kind) {
    case ControlKind::kOption:
      // Going through SetValue gives a user's click the same Click and option exclusion as code
      // gets; clicking an option that is already selected raises nothing.
      SetValue(control, true);
      break;
    case ControlKind::kCheck:
      SetValue(control, !c.value);
      break;
    default:
      Fire(c.click);
      break;
  }
}

void FakeView::Choose(std::string_view list, int index) {
  Control& c = Find(list);
  if (!Usable(c, "choice in")) return;
  // SetListIndex still throws for an index outside the items, and choosing the current item raises
  // no Click.
  SetListIndex(list, index);
}

void FakeView::DoubleClick(std::string_view list) {
  Control& c = Find(list);
  if (!Usable(c, "double-click on")) return;
  Fire(c.double_click);
}

void FakeView::RequestClose() {
  // With no handler set, the close box does nothing.
  if (on_close_request_) on_close_request_();
}

void FakeView::PressEscape() {
  // Only the first cancel control in design order counts: if it or the window is hidden, or it is
  // disabled, Escape does nothing and later cancel controls are not tried.
  for (const std::string& name : order_) {
    Control& c = controls_.at(name);
    if (!c.design.is_cancel) continue;
    if (visible_ && c.shown && c.enabled) Fire(c.click);
    return;
  }
}

int FakeView::fitted(std::string_view list) const { return Find(list).fitted; }

std::pair<int, int> FakeView::progress(std::string_view bar) const {
  const Control& c = Find(bar);
  return {c.maximum, c.progress};
}

FakeViewFactory::~FakeViewFactory() {
  for (FakeView* view : views_) {
    // Detaches the surviving views so their destructors do not call back into this factory.
    if (view != nullptr) view->factory_ = nullptr;
  }
}

std::unique_ptr<View> FakeViewFactory::Create(const FormDesign& design) {
  auto view = std::make_unique<FakeView>(design, texts_, this);
  // The factory keeps only a raw pointer; the caller owns the view.
  views_.push_back(view.get());
  return view;
}

FakeView* FakeViewFactory::Last(std::string_view form) const {
  // Searched newest first, skipping the slots of destroyed views.
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if (*it != nullptr && (*it)->form() == form) return *it;
  }
  return nullptr;
}

std::vector<FakeView*> FakeViewFactory::All(std::string_view form) const {
  std::vector<FakeView*> out;
  for (FakeView* view : views_) {
    if (view != nullptr && view->form() == form) out.push_back(view);
  }
  return out;
}

void FakeViewFactory::OnModal(std::string_view form, std::function<void(FakeView&)> script) {
  // Scripts queue per form, and each OnModal call adds one use.
  scripts_[std::string(form)].push_back(std::move(script));
}

size_t FakeViewFactory::unused_scripts(std::string_view form) const {
  auto it = scripts_.find(form);
  return it == scripts_.end() ? 0 : it->second.size();
}

void FakeViewFactory::Forget(FakeView* view) {
  // The slot is nulled rather than erased, so the order of the remaining views is kept for All.
  std::replace(views_.begin(), views_.end(), view, static_cast<FakeView*>(nullptr));
}

std::function<void(FakeView&)> FakeViewFactory::NextScript(std::string_view form) {
  auto it = scripts_.find(form);
  if (it == scripts_.end() || it->second.empty()) return nullptr;
  // Moved out before pop_front, so the returned script outlives its removal from the queue.
  auto script = std::move(it->second.front());
  it->second.pop_front();
  return script;
}

}  // namespace narvos::wizard::testing

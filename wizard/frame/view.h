// A wizard window as its page or dialog class sees it: the window itself and
// its controls, reached by name as the forms runtime reached them. The
// program's windows are Qt widgets (QtView); tests use recording views
// (wizard/testing/fake_view.h). Both are made from a FormDesign by a
// ViewFactory.
//
// Sizes and places are in twips. Naming a control the design does not hold
// is a programming error: the Qt view throws std::logic_error.
//
// Control events: OnClick runs a handler on a control's Click as the forms
// runtime raised it: a button pressed, an option becoming selected, a check
// box changed, a list's or combo box's selection changed; also when code
// makes the change. OnChange runs on a text or combo box's text changing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/frame/form_design.h"
#include "wizard/services/texts.h"

namespace narvos::wizard {

class View {
 public:
  virtual ~View() = default;

  // ------------------------------------------------------------ the window
  // Shows the window without a modal state.
  virtual void Show() = 0;
  // Shows the window modally: runs `on_shown` once it is up, then returns
  // when Close is called.
  virtual void ShowModal(const std::function<void()>& on_shown) = 0;
  virtual void Hide() = 0;
  // Hides the window for good and ends a modal show.
  virtual void Close() = 0;
  virtual bool IsVisible() const = 0;
  virtual std::string Caption() const = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  // The outer size.
  virtual void Resize(int width, int height) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // CentraForm: the middle of the screen.
  virtual void Centre() = 0;
  // ImpostaTestiForm: the window's caption and every control's caption from
  // the string their tag names, each renamed for OEM mode; a tag without a
  // number, or a number the string table lacks, keeps the design text.
  virtual void SetTextsFromTags() = 0;
  // The wizard's icon (the first page's).
  virtual void SetProgramIcon() = 0;
  virtual void Repaint() = 0;

  // ------------------------------------------------------------ controls
  virtual bool Has(std::string_view control) const = 0;
  // A caption; the text of a text or combo box; a list's selected item.
  virtual std::string Text(std::string_view control) const = 0;
  virtual void SetText(std::string_view control, std::string_view text) = 0;
  virtual bool IsEnabled(std::string_view control) const = 0;
  virtual void Enable(std::string_view control, bool enabled) = 0;
  virtual bool IsShown(std::string_view control) const = 0;
  virtual void ShowControl(std::string_view control, bool shown) = 0;
  virtual Rect Place(std::string_view control) const = 0;
  virtual void SetPlace(std::string_view control, const Rect& rect) = 0;
  virtual void SetFocus(std::string_view control) = 0;

  // Option buttons and check boxes: selected or checked.
  virtual bool Value(std::string_view control) const = 0;
  virtual void SetValue(std::string_view control, bool value) = 0;

  // List and combo boxes. A sorted list inserts each item at its place
  // (ItemPosition); the others append.
  virtual std::vector<std::string> Items(std::string_view list) const = 0;
  virtual void AddItem(std::string_view list, std::string_view text, int64_t data = 0) = 0;
  virtual void RemoveItem(std::string_view list, int index) = 0;
  virtual void ClearItems(std::string_view list) = 0;
  virtual int64_t ItemData(std::string_view list, int index) const = 0;
  // The selected item's index; -1 for none.
  virtual int ListIndex(std::string_view list) const = 0;
  virtual void SetListIndex(std::string_view list, int index) = 0;
  // AdattaColonneLista: the list's tab stop and horizontal extent set so
  // that its widest item fits, measured in the list's own font.
  virtual void FitColumns(std::string_view list) = 0;

  // Progress bars.
  virtual void SetProgress(std::string_view bar, int maximum, int value) = 0;

  // ------------------------------------------------------------ events
  virtual void OnClick(std::string_view control, std::function<void()> handler) = 0;
  virtual void OnChange(std::string_view control, std::function<void()> handler) = 0;
  // A list box double-clicked, on an item or on its empty part.
  virtual void OnDoubleClick(std::string_view list, std::function<void()> handler) = 0;
  // A request to close the window from outside the program's code (its close
  // box, its system menu, the window manager): the window stays; the handler
  // decides.
  virtual void OnCloseRequest(std::function<void()> handler) = 0;
};

class ViewFactory {
 public:
  virtual ~ViewFactory() = default;
  // A new, hidden window made from `design`.
  virtual std::unique_ptr<View> Create(const FormDesign& design) = 0;
};

// The caption a tag gives (ImpostaTestiForm): the string whose number the tag
// holds before its ";", renamed for OEM mode; nullopt when the tag holds no
// number or the string table lacks it (the design text stays).
std::optional<std::string> TestoDaTag(std::string_view tag, const Texts& texts);

// Where a sorted list puts `text`: after every item that sorts before it or
// equal to it, without regard to case (ASCII letters).
int ItemPosition(const std::vector<std::string>& items, std::string_view text);

}  // namespace narvos::wizard

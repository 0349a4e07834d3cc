// What a wizard window is made of, as data: its size and caption and its
// controls, each with a name, a kind, a place in twips and the tag that
// names its caption's string. Pages and dialogs declare their design here
// instead of building widgets, so that one builder makes the real Qt window
// (frame/qt_view.h) and tests make a recording one from the same table
// (wizard/testing/fake_view.h).
//
// Places are in twips (1/1440 inch), relative to the control's container:
// the window's client area, or the frame named in `container`. A line runs
// from (left, top) to (left + width, top + height).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace narvos::wizard {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Rect&) const = default;
};

enum class ControlKind {
  kLabel,     // a caption
  kButton,    // a command button
  kOption,    // an option button; the options of one container exclude each other
  kCheck,     // a check box
  kText,      // a one-line text box
  kList,      // a list box
  kCombo,     // a combo box
  kFrame,     // a frame that holds other controls
  kLine,      // a line
  kPicture,   // a picture
  kProgress,  // a progress bar
};

struct ControlDesign {
  std::string name{};
  ControlKind kind = ControlKind::kLabel;
  Rect rect{};
  std::string caption{};    // design caption, or the text of a text or combo box
  std::string tag{};        // "<string number>;..." for the caption (ImpostaTestiForm)
  std::string container{};  // the frame it lies in; empty: the window itself
  bool enabled = true;
  bool visible = true;
  bool is_default = false;  // Enter presses it
  bool is_cancel = false;   // Escape presses it
  bool sorted = false;      // a list that keeps its items sorted
  bool editable = true;     // a combo box whose text can be typed
  uint32_t color = 0;       // 0xRRGGBB: a line's colour, a frame's or a label's
                            // background; 0 for the default
  bool bold = false;        // a caption in bold type
};

// The tag that gives a control or a form the caption of string `numero`.
inline std::string TagTesto(int numero) { return std::to_string(numero) + ";"; }

// Kinds whose caption ImpostaTestiForm sets from the tag.
bool HasCaption(ControlKind kind);

struct FormDesign {
  std::string name{};     // the form's name ("frmInizio")
  std::string caption{};  // design caption
  std::string tag{};      // "<string number>;" for the caption
  int width = 0;          // outer size, twips
  int height = 0;
  bool is_dialog = false;  // a dialog's window rather than a page's
  std::vector<ControlDesign> controls{};

  const ControlDesign* Find(std::string_view control) const;
};

}  // namespace narvos::wizard

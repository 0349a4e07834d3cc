// For tests of the programs' windows: what a window shows cut or run over,
// at the fonts of this machine, as it is laid out now.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace narvos::testing {

// One line per fault among the visible controls of `window` and of the
// frames and panels within it:
// - a label whose text, measured in the label's font as the label lays it
//   out (a word-wrapping label wrapped at its width; an EtichettaElisa as
//   shortened), is wider or taller than the room the label gives it;
// - a button, check box or option button whose caption is wider or taller
//   than the room its style gives the caption;
// - two visible controls of the same parent that overlap, unless both are
//   frames (plain frames, lines, group boxes, pictures) or one is a frame
//   that holds the other;
// - a line (a plain frame one or two pixels thick) drawn across a control of
//   any frame of the window.
// Each line names the window and the controls by their object names. Show
// the window (and let its layout run) first.
std::vector<std::string> ProblemiDisposizione(const QWidget& window);

}  // namespace narvos::testing

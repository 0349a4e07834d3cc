// The layout rule for controls placed at their designs' positions, free of
// widgets. The designs were measured for another platform's fonts; here a
// caption can need more room than its design gives it. Each control keeps its
// designed place, except that:
// - a caption takes the height its text needs at its designed width (it grows
//   or shrinks; its top stays);
// - a control that would then overlap one placed before it (in the order of
//   the designs' tops) moves down below it, and every control whose designed
//   top is at or below a moved one's moves down at least as far, so that rows
//   and columns stay together;
// - a frame keeps around the controls that lie inside it (their designed
//   places, at the designed heights or at the heights they need): it grows
//   with them;
// - the container grows by as much as its lowest control moved down.
// Frames (group boxes, background bands, lines, pictures) that overlap each other in
// the design may go on overlapping, and a frame may hold controls; any other
// overlap is resolved (a band that grows pushes the line below it). Hidden controls
// neither push nor are pushed, beyond moving down with what is above them.
//
// Places are in pixels, relative to the container.
#pragma once

#include <span>
#include <vector>

namespace narvos {

struct Riquadro {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const Riquadro&) const = default;
};

struct ControlloProgettato {
  Riquadro progetto;  // its designed place
  int altezza = -1;   // the height it needs (a caption's text); -1: the design's
  bool visibile = true;
  bool cornice = false;  // a frame, group box, line or picture
};

struct Disposizione {
  std::vector<Riquadro> posti;  // one place per control, in the order given
  int crescita = 0;             // how much taller the container must become
};

// Lays out `controlli` by the rule above, leaving `spazio` pixels between a
// control and the one it is moved below.
Disposizione Disponi(std::span<const ControlloProgettato> controlli, int spazio = 0);

}  // namespace narvos

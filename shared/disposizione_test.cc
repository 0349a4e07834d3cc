/*
 * Table-driven checks of Disponi. Each case gives the designed controls, the places expected back
 * and the expected growth of the container, and is run with a gap of 2 pixels. The first test
 * covers captions that grow, shrink and push; the second covers frames that overlap, hold controls
 * and grow.
 */
#include "shared/disposizione.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace narvos {

// Lets gtest print a Riquadro as {left, top, width, height} when a comparison of places fails.
void PrintTo(const Riquadro& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

namespace {

// A control whose needed height is `altezza`; the default -1 keeps the designed height.
ControlloProgettato Controllo(Riquadro r, int altezza = -1) {
  return {.progetto = r, .altezza = altezza};
}
ControlloProgettato Cornice(Riquadro r) { return {.progetto = r, .cornice = true}; }
ControlloProgettato Nascosto(Riquadro r) { return {.progetto = r, .visibile = false}; }

// One layout case; `posti` lists the expected places in the same order as `controlli`.
struct Caso {
  const char* name;
  std::vector<ControlloProgettato> controlli;
  std::vector<Riquadro> posti;
  int crescita;
};

template <size_t N>
void Verifica(const Caso (&casi)[N]) {
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.name);
    // A gap of 2 means a control moved below another starts 2 pixels under its bottom, as in 60 +
    // 2 = 62.
    const Disposizione d = Disponi(c.controlli, 2);
    EXPECT_EQ(d.posti, c.posti);
    EXPECT_EQ(d.crescita, c.crescita);
  }
}

TEST(Disponi, CaptionsTakeTheirTextsHeightAndPushOnlyWhatTheyWouldOverlap) {
  // In the "overlapped" case, the caption grows to 50 and ends at 60, so the control at 40 moves
  // to 62, which is 22 down. Every later control by top moves at least 22 too, and the growth is
  // 142 - 120 = 22. In the "beside" case nothing moves, yet the growth is 60 - 55 = 5, because the
  // caption now ends lower than any designed bottom.
  const Caso casi[] = {
      {"as designed",
       {Controllo({10, 10, 100, 20}, 20), Controllo({10, 40, 100, 20})},
       {{10, 10, 100, 20}, {10, 40, 100, 20}},
       0},
      {"a caption grows into free room",
       {Controllo({10, 10, 100, 20}, 40), Controllo({10, 60, 100, 20})},
       {{10, 10, 100, 40}, {10, 60, 100, 20}},
       0},
      {"a caption shrinks to its text, nothing moves up",
       {Controllo({10, 10, 100, 80}, 20), Controllo({10, 100, 100, 20})},
       {{10, 10, 100, 20}, {10, 100, 100, 20}},
       0},
      {"an overlapped control moves below, and all below it as far",
       {Controllo({10, 10, 100, 20}, 50), Controllo({10, 40, 100, 20}),
        Controllo({200, 45, 50, 20}), Controllo({10, 100, 60, 20}), Controllo({200, 100, 60, 20})},
       {{10, 10, 100, 50},
        {10, 62, 100, 20},
        {200, 67, 50, 20},
        {10, 122, 60, 20},
        {200, 122, 60, 20}},
       22},
      {"a control beside the caption stays",
       {Controllo({10, 10, 100, 20}, 50), Controllo({150, 10, 100, 20}),
        Controllo({150, 35, 100, 20})},
       {{10, 10, 100, 50}, {150, 10, 100, 20}, {150, 35, 100, 20}},
       5},
      {"a caption written over a control in the design moves below it",
       {Controllo({10, 10, 100, 30}), Controllo({10, 20, 100, 40}, 15)},
       {{10, 10, 100, 30}, {10, 42, 100, 15}},
       0},
      {"hidden controls neither push nor are pushed beyond the others",
       {Controllo({10, 10, 100, 20}, 40), Nascosto({10, 20, 100, 20}), Controllo({10, 60, 60, 20})},
       {{10, 10, 100, 40}, {10, 20, 100, 20}, {10, 60, 60, 20}},
       0},
  };
  Verifica(casi);
}

TEST(Disponi, FramesOverlapFreelyAndGrowAroundWhatTheyHold) {
  // In the "grows" case, the caption inside the band ends at 80, and the band keeps its designed
  // 7-pixel margin under it, so it ends at 87 with height 93. The line at 57 moves under the
  // caption to 82, then under the band to 89, and everything after it moves 32.
  const Caso casi[] = {
      {"a band and the lines across it stay",
       {Cornice({0, -6, 500, 63}), Cornice({0, 57, 500, 1}), Cornice({0, 58, 500, 1})},
       {{0, -6, 500, 63}, {0, 57, 500, 1}, {0, 58, 500, 1}},
       0},
      {"a caption designed past the band's edge lies in it at its text's height",
       {Cornice({0, -6, 500, 63}), Controllo({20, 20, 300, 53}, 25), Controllo({20, 80, 80, 22})},
       {{0, -6, 500, 63}, {20, 20, 300, 25}, {20, 80, 80, 22}},
       0},
      {"a band that grows pushes the lines below it",
       {Cornice({0, -6, 500, 63}), Controllo({20, 30, 400, 20}, 50), Cornice({0, 57, 500, 1}),
        Cornice({0, 58, 500, 1}), Controllo({300, 300, 80, 22})},
       {{0, -6, 500, 93}, {20, 30, 400, 50}, {0, 89, 500, 1}, {0, 90, 500, 1}, {300, 332, 80, 22}},
       32},
      {"a frame grows with the caption it holds and pushes what is below it",
       {Cornice({0, 0, 300, 100}), Controllo({10, 10, 200, 20}, 120),
        Controllo({10, 110, 100, 20})},
       {{0, 0, 300, 200}, {10, 10, 200, 120}, {10, 202, 100, 20}},
       92},
      {"a line crossed by a grown caption moves below it with the buttons",
       {Controllo({10, 10, 200, 20}, 60), Cornice({0, 50, 500, 1}), Controllo({300, 60, 80, 22})},
       {{10, 10, 200, 60}, {0, 72, 500, 1}, {300, 82, 80, 22}},
       22},
  };
  Verifica(casi);
}

}  // namespace
}  // namespace narvos

/*
 * Builds FormDesign values with fixed coordinates for the not-in-list dialog and the add-from-disk
 * dialog, and fills an add-from-disk view's texts from consecutive string numbers. Both designs
 * end with the same OK and Annulla pair from AggiungiOkAnnulla, at a height each design chooses.
 */
#include "wizard/pages/disegni_aggiunta.h"

#include <utility>

namespace narvos::wizard {

namespace {

// OK and Annulla side by side at the given height.
void AggiungiOkAnnulla(FormDesign& d, int top) {
  // Both buttons are 1155 wide: OK spans 1500 to 2655 and Annulla starts at 2820, leaving a gap of
  // 165. OK is the default button and Annulla the cancel button.
  d.controls.push_back({.name = "cmdOk",
                        .kind = ControlKind::kButton,
                        .rect = {1500, top, 1155, 330},
                        .caption = "OK",
                        .tag = "20;",
                        .is_default = true});
  d.controls.push_back({.name = "cmdAnnulla",
                        .kind = ControlKind::kButton,
                        .rect = {2820, top, 1155, 330},
                        .caption = "Annulla",
                        .tag = "2;",
                        .is_cancel = true});
}

}  // namespace

FormDesign DisegnoNonInElenco(const TestiNonInElenco& t) {
  // Every text comes from the same base number: with primo_testo 100 the form's tag uses 100,
  // lblQuery 101 and the two options 104 and 105; 102 and 103 are not used here.
  FormDesign d{.name = t.name,
               .caption = t.caption,
               .tag = TagTesto(t.primo_testo),
               .width = 5400,
               .height = 2700,
               .is_dialog = true};
  d.controls = {
      {.name = "lblQuery",
       .kind = ControlKind::kLabel,
       .rect = {240, 180, 4800, 480},
       .tag = TagTesto(t.primo_testo + 1)},
      {.name = "optDisco",
       .kind = ControlKind::kOption,
       .rect = {480, 780, 4400, 285},
       .caption = t.disco,
       .tag = TagTesto(t.primo_testo + 4)},
      {.name = "optInternet",
       .kind = ControlKind::kOption,
       .rect = {480, 1140, 4400, 285},
       .caption = t.internet,
       .tag = TagTesto(t.primo_testo + 5)},
  };
  // The buttons go at 1800, below optInternet, which ends at 1140 + 285 = 1425, inside the
  // 2700-high dialog.
  AggiungiOkAnnulla(d, 1800);
  return d;
}

FormDesign DisegnoAggiuntaDaDisco(std::string name, std::string caption) {
  // The form has no tag; its caption and label texts are set later by CaricaAggiuntaDaDisco.
  FormDesign d{.name = std::move(name),
               .caption = std::move(caption),
               .width = 5700,
               .height = 2400,
               .is_dialog = true};
  d.controls = {
      {.name = "lblMessaggio", .kind = ControlKind::kLabel, .rect = {240, 180, 5100, 300}},
      {.name = "lblPercorso", .kind = ControlKind::kLabel, .rect = {240, 600, 5100, 255}},
      {.name = "cboDisco", .kind = ControlKind::kCombo, .rect = {240, 870, 3900, 315}},
      {.name = "cmdSfoglia",
       .kind = ControlKind::kButton,
       .rect = {4260, 860, 1155, 330},
       .caption = "&Sfoglia...",
       .tag = "13;"},
  };
  // The buttons go at 1500, below cmdSfoglia, which ends at 860 + 330 = 1190.
  AggiungiOkAnnulla(d, 1500);
  return d;
}

void CaricaAggiuntaDaDisco(View& v, const Texts& t, int primo_testo) {
  v.Centre();
  // SetTextsFromTags fills the tagged buttons; the caption and the two labels, which have no tags,
  // are then set from three consecutive strings, so primo_testo 50 gives 50, 51 and 52.
  v.SetTextsFromTags();
  v.SetCaption(t.Load(primo_testo));
  v.SetText("lblMessaggio", t.Load(primo_testo + 1));
  v.SetText("lblPercorso", t.Load(primo_testo + 2));
  v.SetText("cboDisco", "");
}

}  // namespace narvos::wizard

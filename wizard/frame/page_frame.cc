/*
 * Derives the frame's geometry from a page size, turns it into the design controls each page
 * starts from, and applies it to a page's view as the page loads. It also unloads every registered
 * page at the end. ImpostaForm runs from a page's Form_Load, once the navigator owns the page
 * through a shared pointer, and adds the page to colForm. ScaricaTutteLeForm empties and drops
 * that list.
 */
#include "wizard/frame/page_frame.h"

#include <algorithm>

#include "wizard/frame/navigator.h"

namespace narvos::wizard {

namespace {

// Every frame button has this size, in twips.
constexpr int kLarghezzaPulsante = 1155;
constexpr int kAltezzaPulsante = 330;

// Colours given to the header band and the lines in FrameControls.
constexpr uint32_t kBianco = 0xFFFFFF;
constexpr uint32_t kGrigioScuro = 0x808080;

// Ids of the texts ImpostaForm loads for Fine, Avanti, Indietro and Annulla; the same numbers
// appear in those buttons' tags in FrameControls.
constexpr int kStringaFine = 10;
constexpr int kStringaAvanti = 9;
constexpr int kStringaIndietro = 8;
constexpr int kStringaAnnulla = 2;

}  // namespace

// Buttons and hint labels are placed from the bottom and right edges, while lines and header band
// keep fixed tops and span the width. On the standard 7550 x 5775 page, Indietro gets left 7550 -
// 3780 = 3770 and top 5775 - 875 = 4900. Annulla gets left 6150, and Fine sits lower, at top 4975.
GeometriaCornice CalcolaCornice(int width, int height) {
  GeometriaCornice g;
  g.cmdFine = {width - 1500, height - 800, kLarghezzaPulsante, kAltezzaPulsante};
  // Avanti's left follows the height, as the frame always placed it: 4925
  // on a page of the standard size, right against Indietro's right edge.
  g.cmdAvanti = {height - 850, height - 875, kLarghezzaPulsante, kAltezzaPulsante};
  g.cmdIndietro = {width - 3780, height - 875, kLarghezzaPulsante, kAltezzaPulsante};
  g.cmdAnnulla = {width - 1400, height - 875, kLarghezzaPulsante, kAltezzaPulsante};
  g.linBordo1 = {0, 4700, width, 0};
  g.linBordo2 = {0, 4715, width, 0};
  g.linBordoAltoScuro = {0, 855, width, 0};
  g.linBordoAltoChiaro = {0, 870, width, 0};
  // The band starts just outside the top-left corner, and its fixed height of 950 reaches past the
  // two top lines at 855 and 870.
  g.fraSfondo = {-45, -90, width, 950};
  // On the standard page both labels get left 430; Suggerimento gets top 2845 and Consiglio top
  // 3125, 280 lower.
  g.lblSuggerimento_left = width - 7120;
  g.lblSuggerimento_top = height - 2930;
  g.lblConsiglio_left = width - 7120;
  g.lblConsiglio_top = height - 2650;
  return g;
}

FormDesign DisegnoPagina(std::string name, std::string caption_tag,
                         const TestiSuggerimento& testi) {
  // The caption text is fixed; caption_tag goes in the form tag, so SetTextsFromTags can later
  // replace the caption.
  FormDesign d{.name = std::move(name),
               .caption = "wizardcfg di Narvo’s",
               .tag = std::move(caption_tag),
               .width = kLarghezzaPagina,
               .height = kAltezzaPagina};
  d.controls = FrameControls(testi);
  for (ControlDesign& c : d.controls) {
    // Only this design disables Fine; FrameControls by itself leaves it enabled.
    if (c.name == "cmdFine") c.enabled = false;
  }
  return d;
}

std::vector<ControlDesign> FrameControls(const TestiSuggerimento& testi) {
  // Uses the geometry of the standard page size, whatever page the design is for.
  const GeometriaCornice g = CalcolaCornice();
  std::vector<ControlDesign> c;
  // fraSfondo comes first so that a page's controls declared later with container fraSfondo find
  // it already built.
  c.push_back(
      {.name = "fraSfondo", .kind = ControlKind::kFrame, .rect = g.fraSfondo, .color = kBianco});
  c.push_back({.name = "linBordoAltoScuro",
               .kind = ControlKind::kLine,
               .rect = g.linBordoAltoScuro,
               .color = kGrigioScuro});
  c.push_back({.name = "linBordoAltoChiaro",
               .kind = ControlKind::kLine,
               .rect = g.linBordoAltoChiaro,
               .color = kBianco});
  c.push_back({.name = "linBordo1",
               .kind = ControlKind::kLine,
               .rect = g.linBordo1,
               .color = kGrigioScuro});
  c.push_back(
      {.name = "linBordo2", .kind = ControlKind::kLine, .rect = g.linBordo2, .color = kBianco});
  // picGrafica has a fixed place that CalcolaCornice does not cover; ImpostaForm hides it.
  c.push_back(
      {.name = "picGrafica", .kind = ControlKind::kPicture, .rect = {120, 1000, 1800, 3500}});
  // The label sizes set here stay; ImpostaForm moves only their corners.
  c.push_back({.name = "lblSuggerimento",
               .kind = ControlKind::kLabel,
               .rect = {g.lblSuggerimento_left, g.lblSuggerimento_top, 3000, 255},
               .caption = testi.suggerimento_caption,
               .tag = testi.suggerimento_tag});
  c.push_back({.name = "lblConsiglio",
               .kind = ControlKind::kLabel,
               .rect = {g.lblConsiglio_left, g.lblConsiglio_top, 6800, 1200},
               .caption = testi.consiglio_caption,
               .tag = testi.consiglio_tag});
  c.push_back({.name = "cmdIndietro",
               .kind = ControlKind::kButton,
               .rect = g.cmdIndietro,
               .caption = "<  &Indietro",
               .tag = "8;"});
  c.push_back({.name = "cmdAvanti",
               .kind = ControlKind::kButton,
               .rect = g.cmdAvanti,
               .caption = "&Avanti  >",
               .tag = "9;",
               .is_default = true});
  c.push_back({.name = "cmdAnnulla",
               .kind = ControlKind::kButton,
               .rect = g.cmdAnnulla,
               .caption = "Annulla",
               .tag = "2;",
               .is_cancel = true});
  c.push_back({.name = "cmdFine",
               .kind = ControlKind::kButton,
               .rect = g.cmdFine,
               .caption = "&Fine",
               .tag = "10;"});
  return c;
}

void ImpostaForm(Page& page) {
  Context& w = page.context();
  View& v = page.view();
  const Texts& texts = w.services.texts;
  // Every page is framed at the standard size, whatever size its design gave.
  const int width = kLarghezzaPagina;
  const int height = kAltezzaPagina;
  const GeometriaCornice g = CalcolaCornice(width, height);

  v.Resize(width, height);
  v.SetPlace("cmdFine", g.cmdFine);
  // Each button text is loaded by id here; SetTextsFromTags below then sets the button texts again
  // from their tags.
  v.SetText("cmdFine", texts.Load(kStringaFine));
  v.ShowControl("cmdFine", false);
  v.SetPlace("cmdAvanti", g.cmdAvanti);
  v.SetText("cmdAvanti", texts.Load(kStringaAvanti));
  v.SetPlace("cmdIndietro", g.cmdIndietro);
  v.SetText("cmdIndietro", texts.Load(kStringaIndietro));
  v.SetPlace("cmdAnnulla", g.cmdAnnulla);
  v.SetText("cmdAnnulla", texts.Load(kStringaAnnulla));
  v.ShowControl("picGrafica", false);
  v.SetPlace("linBordo1", g.linBordo1);
  v.SetPlace("linBordo2", g.linBordo2);
  v.SetPlace("linBordoAltoScuro", g.linBordoAltoScuro);
  v.SetPlace("linBordoAltoChiaro", g.linBordoAltoChiaro);
  v.SetPlace("fraSfondo", g.fraSfondo);
  v.SetProgramIcon();
  // Keeps the label's current width and height and moves only its corner.
  Rect r = v.Place("lblSuggerimento");
  v.SetPlace("lblSuggerimento", {g.lblSuggerimento_left, g.lblSuggerimento_top, r.width, r.height});
  r = v.Place("lblConsiglio");
  v.SetPlace("lblConsiglio", {g.lblConsiglio_left, g.lblConsiglio_top, r.width, r.height});

  // Pages are registered only while colForm holds a list. shared_from_this needs the page to be
  // owned by a shared pointer, as Navigator::Form makes it. The search by pointer keeps a page
  // framed twice from being listed twice.
  if (auto& forms = w.state.colForm) {
    std::shared_ptr<Page> self = page.shared_from_this();
    if (std::find(forms->begin(), forms->end(), self) == forms->end()) forms->push_back(self);
  }

  v.Centre();
  // Texts from tags come after the size and before the site suffix, so a caption taken from the
  // tag still gets the site appended.
  v.SetTextsFromTags();
  // An empty site name adds nothing, even when sCodiceSito is set.
  if (!w.state.sNomeSito.empty()) {
    v.SetCaption(v.Caption() + " - " + w.state.sNomeSito + " (" + w.state.sCodiceSito + ")");
  }
}

void ScaricaTutteLeForm(Navigator& navigator) {
  auto& forms = navigator.context().state.colForm;
  if (!forms) return;
  // Unloading changes nothing in the list; take it first all the same.
  std::vector<std::shared_ptr<Page>> pages = std::move(*forms);
  // Resetting the optional, not just emptying it, makes ImpostaForm on pages loaded later skip
  // registration.
  forms.reset();
  // Pages unload in the order in which they were framed.
  for (const std::shared_ptr<Page>& page : pages) navigator.Unload(*page);
}

}  // namespace narvos::wizard

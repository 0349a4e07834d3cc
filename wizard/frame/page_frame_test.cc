/*
 * Checks the frame on fake views: the standard geometry in numbers, and what ImpostaForm sets on a
 * loading test page. It also checks how colForm gathers and loses pages and how the caption takes
 * a tag and the site name. The list helpers CercaInLista and AdattaColonneLista are checked on
 * plain vectors and on a view's list.
 */
#include "wizard/frame/page_frame.h"

#include <gtest/gtest.h>

#include "wizard/frame/list_helpers.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/test_windows.h"

namespace narvos::wizard {
namespace {

using testing::FakeView;
using testing::FakeWizard;
using testing::PaginaProva;

TEST(CalcolaCornice, PlacesTheFrameOnTheStandardPage) {
  const GeometriaCornice g = CalcolaCornice();
  // Each case pairs a computed rectangle with its expected one; SCOPED_TRACE names the case that
  // fails.
  struct Case {
    const char* name;
    Rect got;
    Rect want;
  };
  const Case cases[] = {
      {"cmdIndietro", g.cmdIndietro, {3770, 4900, 1155, 330}},
      {"cmdAvanti", g.cmdAvanti, {4925, 4900, 1155, 330}},
      {"cmdAnnulla", g.cmdAnnulla, {6150, 4900, 1155, 330}},
      {"cmdFine", g.cmdFine, {6050, 4975, 1155, 330}},
      {"fraSfondo", g.fraSfondo, {-45, -90, 7550, 950}},
      {"linBordoAltoScuro", g.linBordoAltoScuro, {0, 855, 7550, 0}},
      {"linBordoAltoChiaro", g.linBordoAltoChiaro, {0, 870, 7550, 0}},
      {"linBordo1", g.linBordo1, {0, 4700, 7550, 0}},
      {"linBordo2", g.linBordo2, {0, 4715, 7550, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(g.lblSuggerimento_left, 430);
  EXPECT_EQ(g.lblSuggerimento_top, 2845);
  EXPECT_EQ(g.lblConsiglio_left, 430);
  EXPECT_EQ(g.lblConsiglio_top, 3125);
  // Avanti touches Indietro's right edge; 70 twips lie between it and Annulla.
  EXPECT_EQ(g.cmdIndietro.left + g.cmdIndietro.width, g.cmdAvanti.left);
  // Avanti ends at 4925 + 1155 = 6080, and Annulla starts at 6150.
  EXPECT_EQ(g.cmdAnnulla.left - (g.cmdAvanti.left + g.cmdAvanti.width), 70);
}

class PageFrameTest : public ::testing::Test {
 protected:
  narvos::testing::TempDir dir_;
  FakeWizard wizard_{dir_.path()};
  Navigator& nav_ = wizard_.navigator();
};

TEST_F(PageFrameTest, FramesAPageThatLoads) {
  // colForm exists before loading, so ImpostaForm in the page's Form_Load registers the page.
  wizard_.state().colForm.emplace();
  PaginaProva<1>& page = nav_.Form<PaginaProva<1>>();
  FakeView& v = *wizard_.views.Last("frmProva1");
  EXPECT_EQ(v.Width(), 7550);
  EXPECT_EQ(v.Height(), 5775);
  EXPECT_EQ(v.Place("cmdAvanti"), (Rect{4925, 4900, 1155, 330}));
  EXPECT_EQ(v.Place("linBordo2"), (Rect{0, 4715, 7550, 0}));
  EXPECT_EQ(v.Place("lblConsiglio").left, 430);
  EXPECT_EQ(v.Place("lblConsiglio").top, 3125);
  EXPECT_FALSE(v.IsShown("cmdFine"));
  EXPECT_FALSE(v.IsShown("picGrafica"));
  EXPECT_TRUE(v.IsShown("cmdAvanti"));
  // These strings come from the fake texts for the buttons' ids and tags.
  EXPECT_EQ(v.Text("cmdFine"), "&Fine");
  EXPECT_EQ(v.Text("cmdAvanti"), "&Avanti  >");
  EXPECT_EQ(v.Text("cmdIndietro"), "<  &Indietro");
  EXPECT_EQ(v.Text("cmdAnnulla"), "Annulla");
  EXPECT_TRUE(v.icon_set());
  EXPECT_EQ(v.centred(), 1);
  EXPECT_EQ(v.texts_from_tags(), 1);
  EXPECT_EQ(v.Caption(), "Prova");  // no tag, no site: the design caption

  // colForm holds the page once, keyed by the object, however often it is
  // framed; another page is another entry.
  ImpostaForm(page);
  ASSERT_TRUE(wizard_.state().colForm.has_value());
  EXPECT_EQ(wizard_.state().colForm->size(), 1u);
  EXPECT_EQ(wizard_.state().colForm->front().get(), &page);
  // A second page type makes a second entry.
  nav_.Form<PaginaProva<2>>();
  EXPECT_EQ(wizard_.state().colForm->size(), 2u);
}

TEST_F(PageFrameTest, TheSiteJoinsTheCaptionOfPagesLoadedAfterItWasChosen) {
  // prima is framed before the site is set, and its caption is not updated afterwards.
  PaginaProva<1>& prima = nav_.Form<PaginaProva<1>>();
  wizard_.state().sNomeSito = "Sede";
  wizard_.state().sCodiceSito = "01";
  PaginaProva<2>& dopo = nav_.Form<PaginaProva<2>>();
  EXPECT_EQ(prima.view().Caption(), "Prova");
  EXPECT_EQ(dopo.view().Caption(), "Prova - Sede (01)");

  // A site without a name names nothing.
  wizard_.state().sNomeSito.clear();
  EXPECT_EQ(nav_.Form<PaginaProva<3>>().view().Caption(), "Prova");
}

TEST_F(PageFrameTest, TheCaptionComesFromTheTagBeforeTheSiteIsAdded) {
  wizard_.state().sNomeSito = "Sede";
  wizard_.state().sCodiceSito = "01";
  wizard_.fake.texts.Override(4242, "Pagina di prova");
  // A page defined here with form tag 4242;, whose text the fake texts override, so the caption
  // comes from the tag and then gets the site.
  struct Tagged : Page {
    explicit Tagged(Context& w) : Page(w, testing::DisegnoProva("frmTagged", "4242;")) {}
    void Form_Load() override { ImpostaForm(*this); }
  };
  EXPECT_EQ(nav_.Form<Tagged>().view().Caption(), "Pagina di prova - Sede (01)");
}

TEST_F(PageFrameTest, ScaricaTutteLeFormUnloadsThePagesAndDropsTheCollection) {
  wizard_.state().colForm.emplace();
  PaginaProva<1>& uno = nav_.Form<PaginaProva<1>>();
  nav_.Show(uno);
  nav_.Form<PaginaProva<2>>();
  // Both pages were registered because colForm existed when they loaded; only uno had been shown.
  ScaricaTutteLeForm(nav_);
  EXPECT_FALSE(wizard_.state().colForm.has_value());
  EXPECT_FALSE(uno.view().IsVisible());
  EXPECT_EQ(nav_.IfLoaded<PaginaProva<1>>(), nullptr);
  EXPECT_EQ(nav_.IfLoaded<PaginaProva<2>>(), nullptr);
  // Framing afterwards has no collection to add to.
  nav_.Form<PaginaProva<1>>();
  EXPECT_FALSE(wizard_.state().colForm.has_value());
}

TEST(CercaInLista, FindsTheLastItemEqualWithoutRegardToCase) {
  // Milano matches both MILANO and milano, and the later index, 2, is returned; no match and an
  // empty list both give -1.
  const std::vector<std::string> citta = {"Roma", "MILANO", "milano"};
  struct Case {
    std::vector<std::string> voci;
    const char* testo;
    int want;
  };
  const Case cases[] = {
      {citta, "Milano", 2},
      {citta, "roma", 0},
      {citta, "Torino", -1},
      {{}, "Roma", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(CercaInLista(c.voci, c.testo), c.want);
  }
}

TEST_F(PageFrameTest, CercaInListaAndAdattaColonneListaWorkOnAWindowsList) {
  FormDesign d = testing::DisegnoProva("frmLista");
  // A sorted list: the fake view inserts each item at its sorted place without regard to case, as
  // the expected order shows.
  d.controls.push_back({.name = "lstCitta", .kind = ControlKind::kList, .sorted = true});
  testing::FakeViewFactory factory(wizard_.fake.texts);
  std::unique_ptr<View> v = factory.Create(d);
  for (const char* c : {"Torino", "roma", "Milano"}) v->AddItem("lstCitta", c);
  EXPECT_EQ(v->Items("lstCitta"), (std::vector<std::string>{"Milano", "roma", "Torino"}));
  // The view overload searches the list's items without regard to case and finds roma at index 1.
  EXPECT_EQ(CercaInLista(*v, "lstCitta", "ROMA"), 1);
  AdattaColonneLista(*v, "lstCitta");
  // The fake records one column fit for the list.
  EXPECT_EQ(factory.Last("frmLista")->fitted("lstCitta"), 1);
}

}  // namespace
}  // namespace narvos::wizard

/*
 * Tests QtView on real Qt widgets, mostly through the View calls a page would make and, where the
 * behaviour lives in Qt itself, through the widgets and simulated key and mouse input. Each test
 * gets a fresh window built from Disegno. The fixture's members are built in declaration order, so
 * the registry variable points into a temporary directory before texts_ and view_ exist. view_
 * keeps a reference to texts_, so it must stay declared after it.
 */
#include "wizard/frame/qt_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "platform/registry.h"
#include "platform/test_support.h"
#include "shared/form_helpers.h"
#include "wizard/pages/frm_area.h"
#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_carrier_descrizione.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/services/qt_services.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

// One control of each kind, with two options inside fraScelta and one outside it, so that option
// exclusion can be checked per container. lblTitolo carries tag 101 so a test can override its
// text, and cmdOk and cmdAnnulla are the default and cancel buttons for Enter and Escape.
FormDesign Disegno() {
  FormDesign d{.name = "frmQt", .caption = "Prova", .tag = "100;", .width = 6000, .height = 4000};
  d.controls = {
      {.name = "fraScelta", .kind = ControlKind::kFrame, .rect = {100, 100, 3000, 1500}},
      {.name = "optUno",
       .kind = ControlKind::kOption,
       .rect = {100, 100, 2000, 300},
       .caption = "&Uno",
       .container = "fraScelta"},
      {.name = "optDue",
       .kind = ControlKind::kOption,
       .rect = {100, 500, 2000, 300},
       .caption = "&Due",
       .container = "fraScelta"},
      {.name = "optFuori",
       .kind = ControlKind::kOption,
       .rect = {3200, 100, 2000, 300},
       .caption = "Fuori"},
      {.name = "lblTitolo",
       .kind = ControlKind::kLabel,
       .rect = {3200, 600, 2500, 300},
       .caption = "&Copiare da:",
       .tag = "101;",
       .bold = true},
      {.name = "lstCitta",
       .kind = ControlKind::kList,
       .rect = {100, 1800, 2500, 1200},
       .sorted = true},
      {.name = "cboTesto", .kind = ControlKind::kCombo, .rect = {2800, 1800, 2500, 300}},
      {.name = "txtNome", .kind = ControlKind::kText, .rect = {2800, 2200, 2500, 300}},
      {.name = "linRiga", .kind = ControlKind::kLine, .rect = {0, 3000, 6000, 0}},
      {.name = "pgbAvanzamento", .kind = ControlKind::kProgress, .rect = {100, 3100, 3000, 200}},
      {.name = "cmdOk",
       .kind = ControlKind::kButton,
       .rect = {3200, 3300, 1155, 330},
       .caption = "OK",
       .is_default = true},
      {.name = "cmdAnnulla",
       .kind = ControlKind::kButton,
       .rect = {4500, 3300, 1155, 330},
       .caption = "Annulla",
       .tag = "2;",
       .is_cancel = true},
  };
  return d;
}

class QtViewTest : public ::testing::Test {
 protected:
  QApplication& app_ = testing::App();
  narvos::testing::TempDir dir_;
  narvos::testing::ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "reg.txt").string()};
  Texts texts_;
  QtView view_{Disegno(), texts_};
};

TEST_F(QtViewTest, PlacesControlsInTwips) {
  // Pixels are twips divided by this ratio, rounded: at 15 twips per pixel, 1500 twips become 100
  // pixels. Place must still give back the exact twips that were set.
  const double tpp = TwipsPerPixelX(&view_);
  view_.SetPlace("txtNome", {1500, 300, 3000, 300});
  EXPECT_EQ(view_.Place("txtNome"), (Rect{1500, 300, 3000, 300}));
  const QRect g = view_.Widget("txtNome")->geometry();
  EXPECT_EQ(g.x(), std::lround(1500 / tpp));
  EXPECT_EQ(g.width(), std::lround(3000 / tpp));
  // Controls in a frame are placed within it.
  EXPECT_EQ(view_.Widget("optDue")->parentWidget(), view_.Widget("fraScelta"));
  // A line designed with zero height still gets one pixel, so that it is drawn.
  EXPECT_EQ(view_.Widget("linRiga")->height(), 1);
  // Width and Height return the twips last set, with no round trip through pixels.
  view_.Resize(7550, 5775);
  EXPECT_EQ(view_.Width(), 7550);
  EXPECT_EQ(view_.Height(), 5775);
}

TEST_F(QtViewTest, TextsComeFromTagsAndLabelsKeepTheirCaption) {
  // The override has to come before SetTextsFromTags, which reads the string table once. Text
  // keeps the mnemonic, and only the QLabel shows the caption without it.
  texts_.Override(101, "&Percorso:");
  view_.SetTextsFromTags();
  EXPECT_EQ(view_.Caption(), "wizardcfg di Narvo’s");
  EXPECT_EQ(view_.Text("lblTitolo"), "&Percorso:");
  EXPECT_EQ(static_cast<QLabel*>(view_.Widget("lblTitolo"))->text(), "Percorso:");
  EXPECT_TRUE(view_.Widget("lblTitolo")->font().bold());
  EXPECT_FALSE(view_.Widget("cmdAnnulla")->font().bold());
  EXPECT_EQ(view_.Text("cmdAnnulla"), "Annulla");
  EXPECT_EQ(view_.Text("optUno"), "&Uno");  // no tag: as designed
  // "&&" becomes "&" and a single "&" is dropped.
  EXPECT_EQ(TestoSenzaTasti("A&&B &C"), "A&B C");
  EXPECT_THROW(view_.Text("lblManca"), std::logic_error);
}

TEST_F(QtViewTest, OptionsOfOneFrameExcludeEachOtherAndRaiseClick) {
  int uno = 0, due = 0, fuori = 0;
  view_.OnClick("optUno", [&] { ++uno; });
  view_.OnClick("optDue", [&] { ++due; });
  view_.OnClick("optFuori", [&] { ++fuori; });
  // Setting a value in code raises Click too. optFuori is in another container, so selecting it
  // leaves optUno selected.
  view_.SetValue("optUno", true);
  view_.SetValue("optFuori", true);
  EXPECT_TRUE(view_.Value("optUno"));  // another container
  view_.SetValue("optDue", true);
  EXPECT_FALSE(view_.Value("optUno"));
  EXPECT_EQ(uno, 1);
  EXPECT_EQ(due, 1);
  EXPECT_EQ(fuori, 1);
  // Clearing an option selects no other option and raises no Click, so due stays at 1.
  view_.SetValue("optDue", false);
  EXPECT_FALSE(view_.Value("optDue"));
  EXPECT_FALSE(view_.Value("optUno"));
  EXPECT_EQ(due, 1);
}

TEST_F(QtViewTest, ListsSortAndRaiseClickOnlyForASelection) {
  int clicks = 0;
  view_.OnClick("lstCitta", [&] { ++clicks; });
  // The list is sorted without regard to case, so "milano" lands between "Bari" and "Torino". Each
  // item's data moves with it: Torino ends at index 2 with data 3. Adding items raises no Click.
  view_.AddItem("lstCitta", "Torino", 3);
  view_.AddItem("lstCitta", "milano", 2);
  view_.AddItem("lstCitta", "Bari", 1);
  EXPECT_EQ(view_.Items("lstCitta"), (std::vector<std::string>{"Bari", "milano", "Torino"}));
  EXPECT_EQ(view_.ItemData("lstCitta", 2), 3);
  EXPECT_EQ(view_.ListIndex("lstCitta"), -1);
  EXPECT_EQ(clicks, 0);
  view_.SetListIndex("lstCitta", 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(view_.Text("lstCitta"), "milano");
  // "Ancona" sorts first, so the selected "milano" moves from index 1 to 2.
  view_.AddItem("lstCitta", "Ancona", 0);  // before the selection: it follows its item
  EXPECT_EQ(view_.ListIndex("lstCitta"), 2);
  // Removing the selected item or clearing the list leaves no selection and raises no Click. The
  // only two clicks come from SetListIndex.
  view_.RemoveItem("lstCitta", 2);
  EXPECT_EQ(view_.ListIndex("lstCitta"), -1);
  view_.SetListIndex("lstCitta", 0);
  view_.ClearItems("lstCitta");
  EXPECT_EQ(view_.ListIndex("lstCitta"), -1);
  EXPECT_EQ(clicks, 2);
  // Only checked for not failing, since the test makes no assertion on it.
  view_.FitColumns("lstCitta");
}

TEST_F(QtViewTest, ListsRaiseDoubleClickOnItemsAndOnTheirEmptyPart) {
  std::vector<int> selezioni;
  view_.OnDoubleClick("lstCitta", [&] { selezioni.push_back(view_.ListIndex("lstCitta")); });
  view_.AddItem("lstCitta", "Bari", 1);
  view_.AddItem("lstCitta", "Torino", 2);
  // Shown so that the list has real geometry for visualItemRect and the mouse events. The events
  // go to the list's viewport, where the view watches for double clicks.
  view_.Show();
  auto* list = static_cast<QListWidget*>(view_.Widget("lstCitta"));
  const QPoint torino = list->visualItemRect(list->item(1)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, torino);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, torino);
  // A point near the bottom of the viewport, below both items, where the double click still has to
  // fire.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                     QPoint(5, list->viewport()->height() - 5));
  EXPECT_EQ(selezioni.size(), 2u);
  EXPECT_EQ(selezioni.front(), 1);
  // Double-click handlers are accepted only for lists.
  EXPECT_THROW(view_.OnDoubleClick("txtNome", [] {}), std::logic_error);
  view_.Hide();
}

// The carrier pages' designs make real windows whose controls take their
// texts from the string table.
TEST_F(QtViewTest, CarrierPagesBuildFromTheirDesigns) {
  // Every control a page's design names must exist in its window, and each window's caption comes
  // from its tag.
  for (const FormDesign& d : {DisegnoFrmArea(), DisegnoFrmCarrier(), DisegnoFrmCarrierDescrizione(),
                              DisegnoFrmProprietaCarrier(), DisegnoFrmCommesse()}) {
    SCOPED_TRACE(d.name);
    QtView view(d, texts_);
    view.SetTextsFromTags();
    for (const ControlDesign& c : d.controls) EXPECT_TRUE(view.Has(c.name)) << c.name;
    EXPECT_EQ(view.Caption(), "wizardcfg di Narvo’s");
  }
  QtView area(DisegnoFrmArea(), texts_);
  area.SetTextsFromTags();
  EXPECT_EQ(area.Text("lblNazione"), "Quale è la nazione di appartenenza?");
  area.AddItem("cboNazione", "Italia", 0);
  area.AddItem("cboNazione", "Francia", 0);
  // Added as Italia then Francia, yet read back sorted, because this combo's design sorts.
  EXPECT_EQ(area.Items("cboNazione"), (std::vector<std::string>{"Francia", "Italia"}));
}

TEST_F(QtViewTest, TextBoxesRaiseChange) {
  int changes = 0;
  view_.OnChange("txtNome", [&] { ++changes; });
  view_.SetText("txtNome", "Sede");
  // Setting the same text again is no change, so the handler runs once.
  view_.SetText("txtNome", "Sede");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view_.Text("txtNome"), "Sede");
  view_.SetText("cboTesto", "A:\\");
  EXPECT_EQ(view_.Text("cboTesto"), "A:\\");
}

TEST_F(QtViewTest, EscapePressesTheCancelButtonAndTheCloseBoxOnlyAsks) {
  int annulla = 0, richieste = 0;
  view_.OnClick("cmdAnnulla", [&] { ++annulla; });
  view_.OnCloseRequest([&] { ++richieste; });
  view_.Show();
  // Escape presses the enabled cancel button, which raises its Click.
  QTest::keyClick(&view_, Qt::Key_Escape);
  EXPECT_EQ(annulla, 1);
  // Qt's close goes through closeEvent, which only calls the close-request handler, so the window
  // stays visible. View::Close is what hides it.
  view_.close();
  EXPECT_EQ(richieste, 1);
  EXPECT_TRUE(view_.IsVisible());
  view_.Enable("cmdAnnulla", false);
  QTest::keyClick(&view_, Qt::Key_Escape);
  EXPECT_EQ(annulla, 1);
  view_.Close();
  EXPECT_FALSE(view_.IsVisible());
}

TEST_F(QtViewTest, AModalShowReturnsWhenTheWindowIsClosed) {
  bool shown = false;
  view_.ShowModal([&] {
    shown = view_.IsVisible();
    // ShowModal returns only after Close ends the modal state, so without this call the test would
    // never finish.
    view_.Close();
  });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(view_.IsVisible());
}

TEST(FiltroQt, WritesTheFilterAsQtTakesIt) {
  // A description that already holds its patterns is kept as it is. Otherwise the patterns are
  // added in parentheses with ";" turned into spaces, and pairs are joined by ";;". An empty
  // filter stays empty.
  EXPECT_EQ(FiltroQt("Driver del centralino (*.drv)|*.drv"), "Driver del centralino (*.drv)");
  EXPECT_EQ(FiltroQt("Listini|*.mdb;*.zip|Tutti i file (*.*)|*.*"),
            "Listini (*.mdb *.zip);;Tutti i file (*.*)");
  EXPECT_EQ(FiltroQt(""), "");
}

}  // namespace
}  // namespace narvos::wizard

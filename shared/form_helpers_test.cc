/*
 * Tests the form helpers against a real QApplication. Captions are filled from a string table by
 * the number in each widget's "tag" property, with product names optionally renamed from OEM
 * settings kept in the test key store. The tests also cover window centring, list column widths
 * and tab stops drawn by TabStopDelegate, a placed layout (DisposizioneProgetto) whose wrapping
 * captions grow and push later widgets down, and a middle-eliding label. Widgets live on each
 * test's stack and go away with it. The fixture creates the one QApplication before any widget
 * exists, and ProblemiDisposizione checks each resulting window for cut captions, overlaps and
 * crossing lines.
 */
#include "shared/form_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "shared/test_key_store.h"
#include "shared/testing/verifica_disposizione.h"
#include "shared_tests_strings.h"

namespace narvos {
namespace {

namespace fs = std::filesystem;

class FormHelpers : public ::testing::Test {
 protected:
  // Qt needs one QApplication before any QWidget is built, and an existing instance is reused so
  // this suite can share a binary with others. argc and argv are static because QApplication keeps
  // referring to them for as long as it lives.
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char arg0[] = "shared_tests";
      static char* argv[] = {arg0, nullptr};
      app_ = new QApplication(argc, argv);
    }
  }
  // Never deleted: the application lasts until the process ends, and later suites find it through
  // QApplication::instance().
  static inline QApplication* app_ = nullptr;
  // A member, so each test gets its own; the renaming test writes its OEM name pairs here.
  TestKeyStore store_;
};

// The test string table (testdata/strings_test.txt).
const strings::Table& Table() { return strings::SharedTestsStringTable(); }

// A form as designed: placeholder captions and string numbers in the tags.
struct DesignedForm {
  // Each widget covers one lookup case. untagged has no tag, 999 is absent from the table, and
  // "105" lacks the ";", so it reads as 0. 107 maps to an empty text, and "102;pulsante" shows
  // that text after the ";" does not change the number. nested, inside the group box, and the menu
  // action show that children and actions are reached too.
  DesignedForm(const char* form_tag) {
    form.setWindowTitle("form");
    form.setProperty("tag", form_tag);
    auto* layout = new QVBoxLayout(&form);
    welcome = new QLabel("lblBenvenuto", &form);
    welcome->setProperty("tag", "101;");
    next = new QPushButton("cmdAvanti", &form);
    next->setProperty("tag", "102;pulsante");
    untagged = new QCheckBox("chkNoTag", &form);
    group = new QGroupBox("fraDati", &form);
    group->setProperty("tag", "103;");
    nested = new QLabel("lblNested", group);
    nested->setProperty("tag", "106;");
    edit = new QLineEdit("txtEdit", &form);
    edit->setProperty("tag", "104;");
    missing = new QLabel("lblMissing", &form);
    missing->setProperty("tag", "999;");
    no_number = new QLabel("lblNoNumber", &form);
    no_number->setProperty("tag", "105");
    blank = new QLabel("lblBlank", &form);
    blank->setProperty("tag", "107;");
    menu = new QMenu("mnuAiuto", &form);
    about = menu->addAction("mnuInfo");
    about->setProperty("tag", "105;");
    // nested is laid out by no layout but stays a child of group, and the menu is not a layout
    // item; both are still reached through the form's object tree.
    for (QWidget* w : {static_cast<QWidget*>(welcome), static_cast<QWidget*>(next),
                       static_cast<QWidget*>(untagged), static_cast<QWidget*>(group),
                       static_cast<QWidget*>(edit), static_cast<QWidget*>(missing),
                       static_cast<QWidget*>(no_number),
                       static_cast<QWidget*>(blank)}) {
      layout->addWidget(w);
    }
  }
  QWidget form;
  QLabel* welcome;
  QPushButton* next;
  QCheckBox* untagged;
  QGroupBox* group;
  QLabel* nested;
  QLineEdit* edit;
  QLabel* missing;
  QLabel* no_number;
  QLabel* blank;
  QMenu* menu;
  QAction* about;
};

TEST_F(FormHelpers, CaptionsComeFromTheStringTable) {
  DesignedForm f("100;");
  // The last argument turns name renaming off, so the table texts appear exactly as stored.
  ImpostaTestiForm(f.form, Table(), false);
  EXPECT_EQ(f.form.windowTitle(), "Configurazione di Narvos 2000");
  EXPECT_EQ(f.welcome->text(), "Benvenuti nella configurazione di Narvos");
  EXPECT_EQ(f.next->text(), "&Avanti >");
  EXPECT_EQ(f.group->title(), "Dati Ombrik");
  EXPECT_EQ(f.nested->text(), "narvos in minuscolo");
  EXPECT_EQ(f.about->text(), "Informazioni su Narvos");
  EXPECT_EQ(f.blank->text(), "");  // an empty text is still a string of the table
  // As designed: no tag, a number missing from the table, no ";", no caption.
  EXPECT_EQ(f.untagged->text(), "chkNoTag");
  EXPECT_EQ(f.missing->text(), "lblMissing");
  EXPECT_EQ(f.no_number->text(), "lblNoNumber");
  EXPECT_EQ(f.edit->text(), "txtEdit");
}

// An empty form tag reads as number 0, so the window title keeps its designed text while every
// tagged child is still looked up.
TEST_F(FormHelpers, EmptyFormTagKeepsTheTitleAndStillSetsControls) {
  DesignedForm f("");
  ImpostaTestiForm(f.form, Table(), true);
  EXPECT_EQ(f.form.windowTitle(), "form");
  EXPECT_EQ(f.welcome->text(), "Benvenuti nella configurazione di Narvos");
}

TEST_F(FormHelpers, CaptionsShowThePartnerNamesWithRenamingOn) {
  // Names are "|"-separated and paired by position: Narvos becomes Vortex, Ombrik becomes Acme.
  store_.SetOem({{"OriginalNames", "Narvos|Ombrik"}, {"ChangedNames", "Vortex|Acme"}});
  DesignedForm on("100;");
  ImpostaTestiForm(on.form, Table(), true);
  EXPECT_EQ(on.form.windowTitle(), "Configurazione di Vortex 2000");
  EXPECT_EQ(on.welcome->text(), "Benvenuti nella configurazione di Vortex");
  EXPECT_EQ(on.group->title(), "Dati Acme");
  EXPECT_EQ(on.about->text(), "Informazioni su Vortex");
  EXPECT_EQ(on.nested->text(), "narvos in minuscolo");  // case counts

  // The same table with renaming off still gives the original names, so renaming is applied as
  // captions are set, not stored in the table.
  DesignedForm off("100;");
  ImpostaTestiForm(off.form, Table(), false);
  EXPECT_EQ(off.form.windowTitle(), "Configurazione di Narvos 2000");
  EXPECT_EQ(off.group->title(), "Dati Ombrik");
}

// Any callable from int32_t to optional<string> can stand in for the table; nullopt leaves the
// designed caption in place.
TEST_F(FormHelpers, AnyLookupCanServeAsTheTable) {
  DesignedForm f("100;");
  ImpostaTestiForm(
      f.form,
      [](int32_t n) -> std::optional<std::string> {
        if (n == 101) return std::string("dal chiamante");
        return std::nullopt;
      },
      false);
  // 100 gets nullopt from the lambda, so the title keeps "form".
  EXPECT_EQ(f.form.windowTitle(), "form");
  EXPECT_EQ(f.welcome->text(), "dal chiamante");
}

// The QVariant overload reads only string values; a null variant gives 0.
TEST_F(FormHelpers, NumeroDaTagReadsPropertyValues) {
  EXPECT_EQ(NumeroDaTag(QVariant()), 0);
  EXPECT_EQ(NumeroDaTag(QVariant(QString("1302;"))), 1302);
  EXPECT_EQ(NumeroDaTag(QVariant(1302)), 0);  // a bare number holds no ";"
}

// The checks say the left and right margins are equal within a pixel. For a 1920-pixel screen and
// a 322-pixel frame, left 799 gives 799 * 2 + 322 - 1920 = 0. The tolerance allows for an odd
// difference.
TEST_F(FormHelpers, CentraFormCentresTheWindowOnItsScreen) {
  QWidget form;
  form.resize(320, 200);
  CentraForm(form);
  const QRect screen = form.screen()->geometry();
  const QRect frame = form.frameGeometry();
  EXPECT_LE(std::abs((frame.left() - screen.left()) * 2 + frame.width() - screen.width()), 1);
  EXPECT_LE(std::abs((frame.top() - screen.top()) * 2 + frame.height() - screen.height()), 1);

  // A window larger than the screen gets negative offsets, as PosizioneCentrata yields, so it
  // overhangs the top left rather than being clamped to the screen.
  QWidget big;
  big.resize(screen.width() + 200, screen.height() + 100);
  CentraForm(big);
  EXPECT_LT(big.frameGeometry().left(), screen.left());
  EXPECT_LT(big.frameGeometry().top(), screen.top());
}

// Only element 1 of the widths changes: it becomes the widest item, measured in the form's font
// and turned into whole twips, plus 300. Element 0 stays 0.
TEST_F(FormHelpers, LarghezzeColonneMeasureInTheFormFont) {
  QWidget form;
  const std::vector<std::string> items = {"Telecom", "Carrier con un nome lungo", "X"};
  std::vector<int32_t> widths = {0, 0};
  CalcolaLarghezzeColonne(items, widths, form);
  const QFontMetricsF metrics(form.font());
  // Font metrics are in pixels; this factor turns them into the twips the width rule takes.
  const double tpp = TwipsPerPixelX(&form);
  const int32_t widest =
      TwipsInteri(metrics.horizontalAdvance(QString("Carrier con un nome lungo")) * tpp);
  EXPECT_EQ(widths, (std::vector<int32_t>{0, widest + 300}));

  // Widths already larger than the rule's result are kept, and element 0 is never touched.
  std::vector<int32_t> wide = {5, 1000000};
  CalcolaLarghezzeColonne(items, wide, form);
  EXPECT_EQ(wide, (std::vector<int32_t>{5, 1000000}));
}

// The widget call must agree with the widget-free CalcolaTabulazioni and also install a
// TabStopDelegate carrying the same stops and extent.
TEST_F(FormHelpers, TabulazioniListaSetStopsAndScrollExtent) {
  QListWidget list;
  list.resize(120, 80);
  list.addItem("Telecom\tNazionale");
  list.addItem("Altro");
  const std::vector<int32_t> widths = {0, 30000};
  const TabulazioniLista got = ImpostaTabulazioniLista(list, widths);

  // c is the list's LarghezzaMediaCarattere in pixels plus 1, the value CalcolaTabulazioni takes.
  const int32_t c = LarghezzaMediaCarattere(list, 0) + 1;
  const TabulazioniLista want = CalcolaTabulazioni(widths, c, TwipsPerPixelX(&list));
  EXPECT_EQ(got.tab_stops, want.tab_stops);
  EXPECT_EQ(got.horizontal_extent, want.horizontal_extent);

  auto* delegate = qobject_cast<TabStopDelegate*>(list.itemDelegate());
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->tab_stops(), want.tab_stops);
  EXPECT_EQ(delegate->horizontal_extent(), want.horizontal_extent);

  // 30000 twips is far wider than the 120-pixel list (2000 pixels at 15 twips a pixel), so once
  // shown the horizontal scroll bar must get a range.
  list.show();
  QApplication::processEvents();
  EXPECT_GT(list.horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(list.grab().isNull());  // items drawn through the delegate

  // Laid out again: the same delegate, new stops.
  ImpostaTabulazioniLista(list, std::vector<int32_t>{1500, 1500, 3000});
  // A second call reuses the installed delegate and only replaces its stops.
  EXPECT_EQ(qobject_cast<TabStopDelegate*>(list.itemDelegate()), delegate);
  // Three widths give two stops, since the last edge only sets the extent.
  EXPECT_EQ(delegate->tab_stops().size(), 2u);
}

// StopPixels scales stop units by the factor given to SetTabStops, here 2. With 48 and 96 that
// gives 96 and 192.
TEST_F(FormHelpers, TabStopsAsDrawn) {
  struct Case {
    const char* name;
    std::vector<int32_t> stops;
    std::vector<double> want_pixels;  // with 2 pixels a unit
  };
  // A single stop is a spacing, not a position, so it stays one value; a lone 0 falls back to the
  // default spacing just like an empty list.
  const Case kCases[] = {
      {"no stops: default spacing", {}, {64}},
      {"one stop is the spacing", {40}, {80}},
      {"one stop of 0: default spacing", {0}, {64}},
      {"several stops at their places", {48, 96}, {96, 192}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TabStopDelegate delegate;
    delegate.SetTabStops(c.stops, 2.0);
    EXPECT_EQ(delegate.StopPixels(), c.want_pixels);
  }
}

// A window as designed for wider fonts: a caption one line high above a
// check box, a frame holding a second caption, a button row at the bottom.
struct PlacedWindow {
  // DisposizioneProgetto is given the designed 300x200 window. Posiziona records designed
  // rectangles in parent coordinates, so inner is relative to frame, and Aggiorna applies them.
  PlacedWindow() : layout(window, QSize(300, 200)) {
    title = new QLabel("Titolo", &window);
    title->setObjectName("lblTitolo");
    title->setWordWrap(true);
    check = new CasellaACapo("Scelta", &window);
    check->setObjectName("chkScelta");
    frame = new QGroupBox("Cornice", &window);
    frame->setObjectName("fraCornice");
    inner = new QLabel("Dentro", frame);
    inner->setObjectName("lblDentro");
    inner->setWordWrap(true);
    ok = new QPushButton("OK", &window);
    ok->setObjectName("cmdOK");
    // The title is designed exactly one line high in its own font, so any wrap means growth.
    const int line = QFontMetrics(title->font()).height();
    layout.Posiziona(*title, QRect(10, 10, 200, line));
    layout.Posiziona(*check, QRect(10, 10 + line + 2, 200, 24));
    layout.Posiziona(*frame, QRect(10, 60, 280, 80));
    layout.Posiziona(*inner, QRect(10, 25, 200, line));
    layout.Posiziona(*ok, QRect(200, 160, 80, 28));
    layout.Aggiorna();
  }
  QWidget window;
  DisposizioneProgetto layout;
  QLabel *title, *inner;
  QCheckBox* check;
  QGroupBox* frame;
  QPushButton* ok;
};

// Long enough to wrap over several lines at 200 pixels.
const QString kLungo =
    "Un testo che alla larghezza della sua etichetta va a capo su parecchie righe, "
    "più di quante il disegno ne preveda per lei.";

TEST_F(FormHelpers, PlacedCaptionsGrowAndPushWhatIsBelowThem) {
  PlacedWindow w;
  w.window.show();
  QApplication::processEvents();
  // Nothing outgrows its design yet, so the layout has added no height.
  EXPECT_EQ(w.layout.crescita(), 0);
  EXPECT_EQ(w.window.size(), QSize(300, 200));
  EXPECT_EQ(testing::ProblemiDisposizione(w.window), std::vector<std::string>{});

  // A long text set while the window is shown: the caption wraps to its full
  // height, the check box, the frame and the button move down, the window
  // grows by as much.
  w.title->setText(kLungo);
  // No Aggiorna here: setting the text while the window is shown is enough for the layout to react
  // once events run.
  QApplication::processEvents();
  const int text = w.title->heightForWidth(200);
  EXPECT_EQ(w.title->geometry(), QRect(10, 10, 200, text));
  // The check box lands 4 pixels below the grown caption.
  EXPECT_EQ(w.check->y(), 10 + text + 4);
  // Progetto gives the designed rectangle; the difference is the shift every widget below must
  // share.
  const int moved = w.check->y() - w.layout.Progetto(*w.check).y();
  EXPECT_EQ(w.frame->y(), 60 + moved);
  EXPECT_EQ(w.ok->y(), 160 + moved);
  EXPECT_EQ(w.window.height(), 200 + moved);
  EXPECT_EQ(w.window.width(), 300);
  EXPECT_EQ(testing::ProblemiDisposizione(w.window), std::vector<std::string>{});

  // In the frame: the frame grows around it and pushes the button.
  w.inner->setText(kLungo);
  // For a caption inside the frame, Aggiorna is called explicitly before the heights are read.
  w.layout.Aggiorna();
  const int inner = w.inner->heightForWidth(200);
  EXPECT_EQ(w.inner->height(), inner);
  // The frame's bottom, in window coordinates, must enclose inner's bottom mapped out of the
  // frame.
  EXPECT_GE(w.frame->geometry().bottom(), w.frame->mapToParent(w.inner->geometry().bottomLeft()).y());
  EXPECT_GT(w.ok->y(), w.frame->geometry().bottom());
  EXPECT_EQ(testing::ProblemiDisposizione(w.window), std::vector<std::string>{});

  // A check box's caption wraps at its width and takes the height it needs.
  w.check->setText(kLungo);
  w.layout.Aggiorna();
  EXPECT_EQ(w.check->height(), w.check->heightForWidth(200));
  EXPECT_GT(w.check->height(), 24);
  EXPECT_GE(w.frame->y(), w.check->geometry().bottom());
  EXPECT_EQ(testing::ProblemiDisposizione(w.window), std::vector<std::string>{});
  // Restored so the next step can compare against designed places.
  w.check->setText("Scelta");

  // Short texts again: back to the designed places.
  w.title->setText("Titolo");
  w.inner->setText("Dentro");
  w.layout.Aggiorna();
  // Growth is not kept: with short texts every widget returns to its designed rectangle and the
  // window to its designed size.
  EXPECT_EQ(w.check->geometry(), w.layout.Progetto(*w.check));
  EXPECT_EQ(w.ok->geometry(), w.layout.Progetto(*w.ok));
  EXPECT_EQ(w.window.size(), QSize(300, 200));
}

TEST_F(FormHelpers, TheLayoutCheckFindsCutCaptionsAndOverlaps) {
  QWidget window;
  window.setObjectName("frmProva");
  window.resize(400, 300);
  auto* cut = new QLabel(kLungo, &window);
  cut->setObjectName("lblTagliata");
  cut->setWordWrap(true);
  // Word wrap with a 20-pixel height cuts the text. The next label has no wrap, so its text
  // overruns its 200-pixel width, and the 60-pixel button cannot hold its caption.
  cut->setGeometry(10, 10, 200, 20);
  auto* wide = new QLabel(kLungo, &window);
  wide->setObjectName("lblLarga");
  wide->setGeometry(10, 40, 200, 20);
  auto* button = new QPushButton("Un pulsante dal testo lungo", &window);
  button->setObjectName("cmdStretto");
  button->setGeometry(10, 70, 60, 28);
  auto* over = new QCheckBox("Sopra", &window);
  over->setObjectName("chkSopra");
  // Overlaps the button: x 50..250 against 10..70, y 75..99 against 70..98.
  over->setGeometry(50, 75, 200, 24);
  // Frames overlap freely and hold what lies in them.
  auto* band = new QFrame(&window);
  band->setObjectName("fraSfondo");
  band->setGeometry(0, 150, 400, 100);
  auto* line = new QFrame(&window);
  line->setGeometry(0, 200, 400, 1);
  auto* inside = new QLabel("Dentro", &window);
  inside->setObjectName("lblDentro");
  inside->setGeometry(10, 160, 100, 30);
  // A line across a caption in a group box.
  auto* group = new QGroupBox("Gruppo", &window);
  group->setGeometry(220, 0, 170, 60);
  auto* grouped = new QLabel("Nel gruppo", group);
  grouped->setObjectName("lblNelGruppo");
  grouped->setGeometry(10, 25, 150, 20);
  auto* cut_line = new QFrame(&window);
  cut_line->setObjectName("linTaglio");
  // At window y 30 across x 215..400 this crosses grouped, which sits at x 230..380, y 25..45 in
  // window coordinates.
  cut_line->setGeometry(215, 30, 185, 1);
  window.show();
  QApplication::processEvents();

  const std::vector<std::string> problems = testing::ProblemiDisposizione(window);
  // Exactly five reports, in this order; the failure message prints them all.
  ASSERT_EQ(problems.size(), 5u) << ::testing::PrintToString(problems);
  EXPECT_TRUE(problems[0].starts_with("frmProva: lblTagliata: text \"Un testo")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("frmProva: lblLarga: text")) << problems[1];
  EXPECT_TRUE(problems[2].starts_with("frmProva: cmdStretto: caption")) << problems[2];
  EXPECT_TRUE(problems[3].starts_with("frmProva: cmdStretto and chkSopra overlap")) << problems[3];
  // Reports start with the window's object name, then name the widgets involved.
  EXPECT_EQ(problems[4], "frmProva: the line linTaglio crosses lblNelGruppo");
}

TEST_F(FormHelpers, LongValuesElideInTheMiddleWithTheWholeTextAsTooltip) {
  QWidget window;
  auto* value = new EtichettaElisa(&window);
  value->setObjectName("lblValore");
  value->setGeometry(10, 10, 150, QFontMetrics(value->font()).height());
  const QString whole = "sTipo='O' AND lDurata > 0 AND sNumero LIKE '0039%' AND sSito='01'";
  value->setText(whole);
  window.resize(200, 60);
  window.show();
  QApplication::processEvents();

  // text() keeps the full value; TestoMostrato is what is drawn.
  EXPECT_EQ(value->text(), whole);
  const QString shown = value->TestoMostrato();
  EXPECT_TRUE(value->Elisa());
  EXPECT_TRUE(shown.startsWith("sTipo")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("'01'")) << shown.toStdString();
  // U+2026 is the horizontal ellipsis placed where the middle was cut.
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  // An elided value is not reported as a cut caption.
  EXPECT_EQ(testing::ProblemiDisposizione(window), std::vector<std::string>{});
  // The size hint does not follow the value.
  EXPECT_LT(value->sizeHint().width(), QFontMetrics(value->font()).horizontalAdvance(whole));

  // A synthetic tooltip event over the label must show the whole value.
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), value->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(value, &help);
  EXPECT_EQ(QToolTip::text(), whole);
  // Hidden so the tooltip does not outlive the test.
  QToolTip::hideText();

  // A value that fits is drawn whole and not elided.
  value->setText("sTipo='O'");
  EXPECT_FALSE(value->Elisa());
  EXPECT_EQ(value->TestoMostrato(), "sTipo='O'");
}

}  // namespace
}  // namespace narvos

// The program's windows at the fonts of this machine: no caption cut, no
// control run over, long settings shortened in the middle with the whole
// value as their tooltip, and nothing moving when the progress bar appears.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>

#include "procfront/captions.h"
#include "procfront/frm_config.h"
#include "procfront/frm_memoria.h"
#include "procfront/frm_processor.h"
#include "procfront_lib_strings.h"
#include "shared/form_helpers.h"
#include "shared/testing/verifica_disposizione.h"

namespace narvos::procfront {
namespace {

using Problems = std::vector<std::string>;
using narvos::testing::ProblemiDisposizione;

// Creates the one QApplication that widgets need, and only if none exists yet, so every test can
// call it whatever order the tests run in. argc and argv are static because the application keeps
// using them for as long as it lives.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "procfront_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// The processing window as the program opens it, with long settings.
struct Window {
  // Sets the captions from the program's string table, with no-op message handling. It then shows
  // settings long enough to overflow their labels and processes events, so the layout has settled
  // before any test measures it.
  Window() {
    ImpostaTestiForm(
        &frm,
        [](int n) -> std::optional<std::string> {
          // A number missing from the table yields nullopt rather than an empty caption.
          if (auto s = strings::ProcfrontLibStringTable().Lookup(n)) return std::string(*s);
          return std::nullopt;
        },
        [](const std::string&) {});
    Impostazioni s;
    s.msVersioneDB = "ACCESS";
    s.msDatabase = "/srv/centralino/installazioni/sede-principale/Narvos2000.mdb";
    s.msPercorsoDatabase = s.msDatabase;
    s.filtro = {"<billing>", "<today>", "Chiamate", kFiltro, "dData, sInterno, sNumero"};
    s.loop_text = "NO";
    frm.ShowSettings(s, "Chiamate", /*sql_server=*/false);
    frm.show();
    QApplication::processEvents();
  }
  // Long enough that lblMask cannot show it whole, so it must be elided. The test then compares
  // the label's full text with this constant.
  static constexpr const char* kFiltro =
      "sTipo='O' AND lDurata > 0 AND (sNumero LIKE '0039%' OR sNumero LIKE '0041%') AND "
      "sSito IN ('01','02','03')";
  // The message sink discards every message, so no message box can stop a test.
  FrmProcessor frm{[](MessageIcon, const std::string&) {}};
};

// lblMask and lblDsn must each be an EtichettaElisa that reports elision and shows a text
// containing U+2026, the horizontal ellipsis. text() still holds the whole value, for the tooltip.
TEST(ProcessorLayout, LongSettingsAreShortenedInTheMiddleAndNothingIsCut) {
  EnsureApp();
  Window w;
  EXPECT_EQ(ProblemiDisposizione(w.frm), Problems{});
  for (QLabel* value : {w.frm.lblMask, w.frm.lblDsn}) {
    SCOPED_TRACE(value->objectName().toStdString());
    auto* elided = qobject_cast<EtichettaElisa*>(value);
    ASSERT_NE(elided, nullptr);
    EXPECT_TRUE(elided->Elisa());
    EXPECT_TRUE(elided->TestoMostrato().contains(QChar(0x2026)));
  }
  EXPECT_EQ(w.frm.lblMask->text().toStdString(), Window::kFiltro);
  // The shown path still ends with its last characters. That means the cut fell in the middle, not
  // at the end.
  EXPECT_TRUE(qobject_cast<EtichettaElisa*>(w.frm.lblDsn)->TestoMostrato().endsWith("2000.mdb"));
}

// Records the geometry of every direct child with the bar hidden, then shows the bar and fills the
// labels with wide values. It then checks that every control kept its place and that no layout
// problem appeared.
TEST(ProcessorLayout, NothingMovesWhenTheProgressBarAppears) {
  EnsureApp();
  Window w;
  w.frm.ShowProgress(false);
  QApplication::processEvents();
  std::map<QWidget*, QRect> before;
  for (QWidget* c : w.frm.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The bar itself is left out, since it is the control expected to appear.
    if (c != w.frm.pbarProgress) before[c] = c->geometry();
  }
  w.frm.ShowProgress(true);
  w.frm.SetProgressMaximum(1000);
  w.frm.SetProgressValue(10);
  w.frm.SetLabel(Label::kCallsSec, "123456.7");
  w.frm.SetLabel(Label::kTime, "01:23:45");
  QApplication::processEvents();
  for (const auto& [control, geometry] : before) {
    EXPECT_EQ(control->geometry(), geometry) << control->objectName().toStdString();
  }
  EXPECT_EQ(ProblemiDisposizione(w.frm), Problems{});
}

TEST(ProcessorLayout, TheMemoryMonitorAndTheConfigurationWindow) {
  EnsureApp();
  // Built with a provider that returns a default StatoMemoria, so the window is laid out with
  // empty values.
  FrmMemoria memoria([] { return StatoMemoria{}; }, ',');
  FrmConfig config;
  for (QWidget* window : {static_cast<QWidget*>(&memoria), static_cast<QWidget*>(&config)}) {
    SCOPED_TRACE(window->objectName().toStdString());
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(ProblemiDisposizione(*window), Problems{});
  }
}

}  // namespace
}  // namespace narvos::procfront

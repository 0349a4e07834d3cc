// The memory monitor and the configuration window.
#include <QApplication>
#include <gtest/gtest.h>

#include "procfront/frm_config.h"
#include "procfront/frm_memoria.h"
#include "procfront/frm_processor.h"

namespace narvos::procfront {
namespace {

// A QApplication must exist before any widget is made, so it is made once and kept for the whole
// process. argc and argv are static because QApplication keeps referring to them.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "procfront_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// 2 of 8 GiB available leaves 75% in use. 995 of 1000 leaves 0.5%, shown ",50". A page total of 0
// leaves the box empty.
TEST(FrmMemoria, ShowsThePercentagesInUseAndRefreshesOnItsTimer) {
  EnsureApp();
  StatoMemoria status;
  status.physical_total = 8ull << 30;
  status.physical_available = 2ull << 30;
  status.virtual_total = 1000;
  status.virtual_available = 995;
  status.page_total = 0;  // no swap
  // The reader lambda captures status by reference, so later changes to it reach the form's next
  // reading.
  FrmMemoria form([&] { return status; }, ',');
  EXPECT_EQ(form.windowTitle().toStdString(), "Memoria");
  EXPECT_EQ(form.txtFisica->text().toStdString(), "75,00");
  EXPECT_EQ(form.txtVirtuale->text().toStdString(), ",50");
  EXPECT_EQ(form.txtPagina->text().toStdString(), "");
  EXPECT_EQ(form.tmrMemoria->interval(), 5000);
  EXPECT_TRUE(form.tmrMemoria->isActive());

  // With 4 of 8 GiB available, the tick called directly below must show 50% in use without waiting
  // five seconds.
  status.physical_available = 4ull << 30;
  form.tmrMemoria_Timer();
  EXPECT_EQ(form.txtFisica->text().toStdString(), "50,00");
}

// The first call creates and shows the monitor, and a second call returns the same object.
TEST(FrmProcessor, MostraMemoriaCreatesTheMonitorOnce) {
  EnsureApp();
  FrmProcessor window([](MessageIcon, const std::string&) {});
  EXPECT_EQ(window.memoria(), nullptr);
  window.MostraMemoria();
  FrmMemoria* first = window.memoria();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  window.MostraMemoria();
  EXPECT_EQ(window.memoria(), first);
  EXPECT_FALSE(first->txtFisica->text().isEmpty());  // real figures from /proc
}

// chkInfo[0] and chkInfo[15] are the first and last entries of kPassi. The click runs
// Command1_Click, which only hides the window.
TEST(FrmConfig, HasOneCheckBoxPerStepAndItsCloseButtonOnlyHides) {
  EnsureApp();
  FrmConfig form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Narvo's Processor 98");
  EXPECT_EQ(form.chkInfo[0]->text().toStdString(), "Giorno della settimana");
  EXPECT_EQ(form.chkInfo[15]->text().toStdString(), "Area");
  EXPECT_EQ(form.txtFilter->toPlainText().toStdString(),
            "SELECT * FROM Chiamate WHERE isnull(sGiorno_c)\n");
  form.show();
  form.Command1->click();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace narvos::procfront

// The window at the fonts of this machine: each step's message whole, or a
// long one shortened in the middle with the whole of it as the tooltip.
#include <gtest/gtest.h>

#include <QApplication>

#include "dbtools/dbupdate/frm_main.h"
#include "shared/form_helpers.h"
#include "shared/testing/verifica_disposizione.h"

namespace narvos::dbupdate {
namespace {

using Problems = std::vector<std::string>;

TEST(DbupdateLayout, EveryMessageFitsTheWindow) {
  static int argc = 1;
  static char name[] = "dbupdate_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  FrmMain window;
  window.show();
  const std::string long_name =
      "Listino_Operatore_Telefonico_Nazionale_Con_Un_Nome_Davvero_Molto_Lungo_2024.mdb";
  for (const std::string& message :
       {std::string("Update di Narvo's 2002..."),
        std::string("Aggiornamento dei dati della rubrica in corso..."),
        "Aggiornamento listino: " + long_name}) {
    SCOPED_TRACE(message);
    window.SetMessage(message);
    QApplication::processEvents();
    EXPECT_EQ(narvos::testing::ProblemiDisposizione(window), Problems{});
    EXPECT_EQ(window.lblMessaggio->text().toStdString(), message);
  }
  auto* shown = qobject_cast<EtichettaElisa*>(window.lblMessaggio);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->Elisa());
  EXPECT_TRUE(shown->TestoMostrato().startsWith("Aggiornamento listino: "));
  EXPECT_TRUE(shown->TestoMostrato().endsWith("2024.mdb"));
}

}  // namespace
}  // namespace narvos::dbupdate

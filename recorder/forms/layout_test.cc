// Every window of the program at the fonts of this machine, as the program
// shows it: no caption cut, no control run over, on each tab of the site
// dialog.
#include <gtest/gtest.h>

#include "recorder/testing/programma_rig.h"
#include "shared/testing/verifica_disposizione.h"

namespace narvos::recorder {
namespace {

using narvos::testing::ProblemiDisposizione;
using testing::ProgrammaRig;
using Problems = std::vector<std::string>;

const std::string kSiti =
    "[General]\r\nCom=COM2\r\n"
    "[Siti]\r\nB40=Sede con un nome piuttosto lungo\r\nMOD=Remoto\r\n"
    "[B40]\r\nDispositivo=HDN40\r\nBaud=38400\r\nSitoAbilitato=1\r\nRicorrenza=0\r\n"
    "Dati=/srv/centralino/registrazioni/sede-principale/dati-correnti.txt\r\n"
    "[MOD]\r\nDispositivo=HDN30\r\nMODEM=1\r\nHandshake=HDW\r\nStringaModem=X3\r\n"
    "StringaReset=&F\r\nNumeroTel=ATDP0212345\r\n";

Problems Shown(QWidget& window) {
  QCoreApplication::processEvents();
  return ProblemiDisposizione(window);
}

// Presses `opener`, checks the dialog of type F it shows modally and closes
// it with the button `close` names.
template <typename F>
void Controlla(ProgrammaRig& rig, QPushButton* opener, QPushButton* (*close)(F&)) {
  rig.modals.Then<F>([close](F& dialog) {
    EXPECT_EQ(Shown(dialog), Problems{}) << dialog.objectName().toStdString();
    close(dialog)->click();
  });
  opener->click();
}

TEST(RecorderLayout, EveryWindowAndEveryTabOfTheSiteDialog) {
  ProgrammaRig rig;
  ASSERT_TRUE(rig.Avvia(kSiti));
  EXPECT_EQ(Shown(rig.siti()), Problems{});

  rig.siti().dgrdGrigliaSiti->setCurrentCell(0, 0);
  rig.modals.Then<FrmDettaglio>([&rig](FrmDettaglio& d) {
    for (int tab = 0; tab < d.tabSetup->count(); ++tab) {
      SCOPED_TRACE(d.tabSetup->tabText(tab).toStdString());
      d.tabSetup->setCurrentIndex(tab);
      EXPECT_EQ(Shown(d), Problems{});
    }
    Controlla<FrmTrasfAvanzate>(rig, d.cmdTAvanzate, [](FrmTrasfAvanzate& t) { return t.Annulla; });
    Controlla<FrmFileAvanzate>(rig, d.cmdFileAvanzate,
                               [](FrmFileAvanzate& f) { return f.Annulla; });
    d.optRemoto->click();
    Controlla<FrmModem>(rig, d.btnModem, [](FrmModem& m) { return m.Annulla; });
    d.optLocale->click();
    Controlla<FrmHB>(rig, d.cmdHB, [](FrmHB& hb) { return hb.cmdChiudi; });
    d.Annulla->click();
  });
  rig.siti().cmdProperties->click();

  // The modem connection window with each state it shows.
  FrmConnessione connessione(rig.messages, [] {});
  connessione.Form_Load();
  connessione.show();
  for (int stato : {10601, 10604}) {
    connessione.SetStato(testing::T(stato));
    EXPECT_EQ(Shown(connessione), Problems{}) << testing::T(stato);
  }
}

}  // namespace
}  // namespace narvos::recorder

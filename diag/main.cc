// diaginfo: the diagnostic collector.
//
// Without options it is the two-page collection (the only mode that starts
// Qt Widgets). With "/OPERATION=EXPORTCSV"
// it exports a query or table of the product database as text and ends
// without any window: that mode creates no GUI application and needs no
// display, so a scheduler can run it. Any other OPERATION ends at once.
//
// Exit status of an export: 0 when it succeeded (or had nothing to write),
// 1 when it failed, with the reason on standard error and any earlier output
// file left as it was. The pages end at once without a display, with the
// status every window program gives then (narvos::gui::kNoDisplayStatus).
// The pages stopped by SIGTERM or SIGINT end by that signal, having cleared
// what a collection under way had made.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/command_line.h"
#include "diag/export/esporta_csv.h"
#include "diag/pages/finestre.h"
#include "diag/pages/pagine.h"
#include "diag/pages/servizi_qt.h"
#include "diag_lib_strings.h"
#include "platform/debian_packages.h"
#include "platform/gui/display.h"
#include "platform/gui/qt_translations.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// The two pages; the program lives in them until one is closed.
int EseguiPagine(int argc, char** argv) {
  using namespace narvos::diag;
  if (!narvos::gui::RequireDisplay("diaginfo", "/OPERATION=EXPORTCSV funziona senza display")) {
    return narvos::gui::kNoDisplayStatus;
  }
  QApplication app(argc, argv);
  narvos::gui::LoadQtTranslations(app);
  const auto& table = narvos::strings::DiagLibStringTable();
  const Testi testi = [&table](int n) { return table.LoadResString(n); };
  MessaggiQt messaggi;
  DialogoFileQt dialogo;
  ProgrammiDiSistema programmi;
  narvos::debian::PackageDatabase pacchetti;
  ServiziPagine servizi;
  servizi.cartella_programma = narvos::paths::ProgramFolder();
  servizi.testi = testi;
  servizi.messaggi = &messaggi;
  servizi.dialogo = &dialogo;
  servizi.programmi = &programmi;
  servizi.versioni = AmbienteDiSistema(servizi.cartella_programma, pacchetti);
  servizi.termina = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
  servizi.fermata = [] { return narvos::process::StopRequested() != 0; };

  FinestraSalvaDati finestra_salva(testi, &messaggi);
  FinestraInizio finestra_inizio(testi);
  dialogo.ImpostaGenitore(&finestra_salva);
  PaginaSalvaDati salva(finestra_salva, servizi);
  PaginaInizio inizio(finestra_inizio, salva, servizi);
  finestra_salva.Collega(&salva);
  finestra_inizio.Collega(&inizio);
  inizio.Form_Load();
  finestra_inizio.show();

  // SIGTERM and SIGINT end the program as closing it does: a collection
  // under way hears it at its next yield and clears what it made (it shows
  // no box then); a box or dialog open meanwhile is closed. Then the
  // program ends by that signal.
  narvos::process::InstallStopRequests();
  QTimer ascolto;
  QObject::connect(&ascolto, &QTimer::timeout, &app, [&salva, &servizi] {
    if (narvos::process::StopRequested() == 0) return;
    if (QWidget* modale = QApplication::activeModalWidget()) modale->close();
    if (!salva.occupato()) servizi.termina();
  });
  ascolto.start(100);
  const int stato = app.exec();
  if (narvos::process::StopRequested() != 0) narvos::process::EndAsStopped();
  return stato;
}

}  // namespace

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
  using namespace narvos::diag;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Avvio avvio = LeggiAvvio(args);
  switch (avvio.modo) {
    case Modo::kNessuno:
      return 0;
    case Modo::kEsporta: {
      const EsitoEsportazione esito =
          EsportaCsv(narvos::paths::ProgramFolder(), avvio.richiesta, [](const std::string& avviso) {
            std::fprintf(stderr, "diaginfo: %s\n", avviso.c_str());
          });
      if (esito.riuscita) return 0;
      std::fprintf(stderr, "diaginfo: %s\n", esito.errore.c_str());
      return 1;
    }
    case Modo::kPagine:
      break;
  }
  return EseguiPagine(argc, argv);
}

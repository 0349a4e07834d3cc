// diaginfo: the diagnostic collector.
//
// Without options it is the two-page collection. With "/OPERATION=EXPORTCSV"
// it exports a query or table of the product database as text and ends
// without any window: that mode creates no GUI application and needs no
// display, so a scheduler can run it. Any other OPERATION ends at once.
//
// Exit status of an export: 0 when it succeeded (or had nothing to write),
// 1 when it failed, with the reason on standard error and any earlier output
// file left as it was.
#include <cstdio>
#include <string>
#include <vector>

#include "diag/command_line.h"
#include "diag/export/esporta_csv.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  using namespace narvos::diag;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Avvio avvio = LeggiAvvio(args);
  switch (avvio.modo) {
    case Modo::kNessuno:
      return 0;
    case Modo::kEsporta: {
      const EsitoEsportazione esito = EsportaCsv(narvos::paths::ProgramFolder(), avvio.richiesta);
      if (esito.riuscita) return 0;
      std::fprintf(stderr, "diaginfo: %s\n", esito.errore.c_str());
      return 1;
    }
    case Modo::kPagine:
      break;
  }
  std::fprintf(stderr, "diaginfo: the collection pages are not part of this build\n");
  return 2;
}

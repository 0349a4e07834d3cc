/*
 * Reads "/KEY=value" options from the argument list and chooses the start mode from them.
 */
#include "diag/command_line.h"

#include "platform/db/values.h"

namespace narvos::diag {

// An argument is skipped unless it starts with "/" and holds an "=" after a non-empty key. For
// "/SQL=a=b", eq is 4, the key is "SQL" and the value is "a=b".
std::string LeggiOpzione(std::span<const std::string> args, std::string_view key) {
  for (std::string_view arg : args) {
    if (arg.size() < 2 || arg.front() != '/') continue;
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 1) continue;
    if (EqualsNoCase(arg.substr(1, eq - 1), key)) return std::string(Trim(arg.substr(eq + 1)));
  }
  return "";
}

// A blank OPERATION is trimmed to "" and so starts the pages.
Avvio LeggiAvvio(std::span<const std::string> args) {
  Avvio avvio;
  const std::string operation = LeggiOpzione(args, "OPERATION");
  if (operation.empty()) {
    avvio.modo = Modo::kPagine;
    return avvio;
  }
  if (!EqualsNoCase(operation, "EXPORTCSV")) {
    avvio.modo = Modo::kNessuno;
    return avvio;
  }
  avvio.modo = Modo::kEsporta;
  RichiestaEsportazione& r = avvio.richiesta;
  r.sql = LeggiOpzione(args, "SQL");
  r.fileout = LeggiOpzione(args, "FILEOUT");
  r.format = LeggiOpzione(args, "FORMAT");
  const std::string table = LeggiOpzione(args, "TABLE");
  // "/TABLE=Siti" alone gives the query "Select * from Siti" with `tabella` set. Any SQL value
  // wins over TABLE.
  if (r.sql.empty() && !table.empty()) {
    r.sql = std::string(kSelectDellaTabella) + table;
    r.tabella = true;
  }
  return avvio;
}

}  // namespace narvos::diag

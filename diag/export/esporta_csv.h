// The command-line export: opens the product database (read-only), runs one
// query (one statement that only reads, checked by the data layer and run
// so that it can change nothing; anything else is refused before it runs)
// and writes its result as a dump or as the user list, in the Windows
// ANSI code page (CP1252; characters it lacks become "?") with CR LF.
//
// The file is written beside `FILEOUT` under a temporary name and renamed
// over it only when the whole export succeeded, so a failed export leaves an
// earlier file as it was. An empty `FILEOUT` opens and closes the database
// and writes nothing.
#pragma once

#include <filesystem>
#include <string>

#include "diag/command_line.h"

namespace narvos::diag {

struct EsitoEsportazione {
  bool riuscita = true;
  std::string errore;  // why it failed: one line for standard error
};

// `program_folder` holds `Narvos2000.ini`.
EsitoEsportazione EsportaCsv(const std::filesystem::path& program_folder,
                             const RichiestaEsportazione& richiesta);

}  // namespace narvos::diag

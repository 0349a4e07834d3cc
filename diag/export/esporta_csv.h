// The command-line export: opens the product database (read-only), runs one
// query (one statement that only reads, checked by the data layer and run
// so that it can change nothing; anything else is refused before it runs)
// and writes its result as a dump or as the user list, in the Windows
// ANSI code page (CP1252; characters it lacks become "?") with CR LF.
//
// The file is written beside `FILEOUT` under a temporary name and renamed
// over it only when the whole export succeeded, so a failed export leaves an
// earlier file as it was. A `FILEOUT` that names a descriptor of the
// program (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written
// through that descriptor, where it stands and in order with what else
// writes there (a ">>" redirection keeps the file's lines). An empty
// `FILEOUT` opens and closes the database and writes nothing. The database
// is left as found: no log or index beside it that was not there before.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "diag/command_line.h"

namespace narvos::diag {

struct EsitoEsportazione {
  bool riuscita = true;
  std::string errore;  // why it failed: one line for standard error
};

// `program_folder` holds `Narvos2000.ini`. `avviso` gets, as soon as the
// database is open, a warning line when the server counts the login a
// superuser (whom the read-only pass does not hold back); the export goes
// on.
EsitoEsportazione EsportaCsv(const std::filesystem::path& program_folder,
                             const RichiestaEsportazione& richiesta,
                             const std::function<void(const std::string&)>& avviso = {});

}  // namespace narvos::diag

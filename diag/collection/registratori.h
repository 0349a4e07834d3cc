// The recorder files of every recording site: for each row of `Siti`, the
// recorder folder (the folder of the site's data file `sFileDati`) gives
// "narvosrec (<code>).ini" and ".log" (copies of its `Narvosrec.ini` and
// `Narvosrec.log`), "narvosrec (<code>).txt" (the last 32 000 bytes of the
// data file, empty when it is missing) and "storico (<code>).txt" (the last
// 32 000 bytes of the history file the site's `Storico` names, else of the
// folder's `storico.txt`; empty when it is missing).
//
// Nothing is created outside the collection folder: the recorder's files
// are only read. A site whose data-file path has no folder contributes
// nothing; separators, control characters and ".." of a code become "_" in
// the copies' names.
#pragma once

#include "diag/collection/contesto.h"
#include "platform/db/db.h"

namespace narvos::diag {

void CopiaFileRegistratori(Contesto& c, db::Connection& database);

}  // namespace narvos::diag

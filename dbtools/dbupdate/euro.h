// The product database's amounts converted once from lire to euro, on the
// Access file and on the server alike.
#pragma once

#include "dbtools/dbupdate/update_log.h"
#include "platform/db/db.h"

namespace narvos::dbupdate {

// Unless the mark (`Opzioni`: `Configurazione`, `Valuta`) holds exactly
// "Euro", divides every stored amount by 1936.27 (four decimals, halves to
// even; Null stays Null) and writes the mark, logging its progress. Runs in
// the caller's transaction and handles no error: a missing table or column,
// a lock or any other failure reaches the caller, which rolls back.
void ConvertiDBInEuro(db::Connection& dbDati, UpdateLog& log);

}  // namespace narvos::dbupdate

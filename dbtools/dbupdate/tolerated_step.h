// Statements whose failure the upgrade passes over (a table that exists
// already, a prefix the database refuses). Each runs under a savepoint of
// its own, so that its failure undoes it alone and the transaction goes on,
// on SQLite files and on the server alike.
#pragma once

#include <functional>

#include "platform/db/db.h"

namespace narvos::dbupdate {

// Runs `step` under a savepoint; true when it succeeded. A db::DbError
// undoes the step and gives false, unless the failure took the connection's
// transaction with it (a lost connection, or an error after which the
// database ended the transaction): that error is thrown on, since going on
// would write outside the transaction. Other exceptions pass through.
bool TryStep(db::Connection& connection, const std::function<void()>& step);

}  // namespace narvos::dbupdate

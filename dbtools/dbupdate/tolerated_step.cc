/*
 * Runs one statement under its own savepoint, so a db::DbError undoes only that statement and the
 * caller's transaction goes on.
 */
#include "dbtools/dbupdate/tolerated_step.h"

namespace narvos::dbupdate {

bool TryStep(db::Connection& connection, const std::function<void()>& step) {
  const bool in_transaction = connection.InTransaction();
  db::Savepoint savepoint(connection, "nv_passo");
  try {
    step();
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    try {
      savepoint.RollbackTo();
    } catch (const db::DbError&) {
      // If the savepoint cannot be rolled back, the step's own error is thrown instead.
      throw e;
    }
    // The rollback worked, but the database ended the caller's transaction, so the error goes on
    // up.
    if (in_transaction && !connection.InTransaction()) throw;
    return false;
  }
  savepoint.Release();
  return true;
}

}  // namespace narvos::dbupdate

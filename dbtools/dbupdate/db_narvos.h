// The product database brought up to the current release, on a workstation
// that is not a client: the tables older databases lack, the events and
// site logs cleared, the per-number tallies switched on once (the Access
// file also fills them from the call history), the tally filter options,
// the price lists in use (listini.h), the conversion to euro (euro.h) and,
// on the Access file, the mobile prefixes (prefissi.h). The database and
// its price lists in use form a workspace of their own, committed at the
// end or rolled back on a failure.
#pragma once

#include <string>

#include "dbtools/dbupdate/update_context.h"
#include "platform/db/db.h"

namespace narvos::dbupdate {

// The Access form: `sDBName` is the database file's path (an empty name does
// nothing). Returns when the database is upgraded, or left as it was
// because a price list in use is missing on this workstation (two lines
// logged). Throws UpgradeError 514 (empty description) when the user gives
// up opening the database, 515 when a step fails.
void AggiornaDBNarvos_ACCESS(UpdateContext& ctx, const std::string& sDBName);

// The server form: `sDSN` is the ODBC data source, opened with `LoginID`
// and `PwdID` of the settings (asking whether to try again after each
// failure; Cancel throws UpgradeError 514 with an empty description). The
// database and the price lists in use are two workspaces: the price lists
// commit first. Returns when the database is upgraded, or left as it was
// because a price list in use is missing; throws UpgradeError 515 (string
// 114 and the first error) when a step fails, both workspaces rolled back.
void AggiornaDBNarvos_SQLSERVER(UpdateContext& ctx, const std::string& sDSN);

// Fills an empty `PrefissiInterconnessione` of `db` from the program
// folder's `preselection.mdb` (its table's second and third columns: prefix
// and description), one row at a time; every failure is passed over, and a
// missing file or table skips the copy.
void CopiaDaPreselection(UpdateContext& ctx, db::Connection& db);

// Inserts one `Swing` row per number and site of the calls to numbers that
// are not in `Rubrica` (Access form).
void RiempiSwing(db::Connection& db);

// The tally filter options (`swing`: `costo` "0", `durata` "00.01",
// `numeri` "1"); rows that are missing are not added.
void ImpostaFiltroSwing(db::Connection& db);

}  // namespace narvos::dbupdate

// The mobile prefixes every database in the price-list layout receives
// (`Destinazioni` and `GruppoDiDestinazioni`): a carrier's price list, and
// the Access product database.
#pragma once

#include <filesystem>

#include "platform/db/db.h"

namespace narvos::dbupdate {

// Adds the listed Italian mobile prefixes to `dbDati` (country "39", type
// "Cellulari", described by their operator) with their destination groups,
// then the destinations of `Prefissi.mdb`'s table `Destinazioninuove` in
// `program_folder`. A prefix the database refuses (it holds it already) is
// done with; every other failure of a statement is passed over, so nothing
// leaves the procedure but a failure that ended the caller's transaction.
// Runs in the caller's transaction.
void AggiornaPrefissi(db::Connection& dbDati, const std::filesystem::path& program_folder);

}  // namespace narvos::dbupdate

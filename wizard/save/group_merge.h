// Merging a carrier's destination, distance, time-band and duration groups
// and its destinations from its working copy into the product database.
#pragma once

#include <map>
#include <string>

#include "platform/db/db.h"
#include "wizard/save/save_page.h"

namespace narvos::wizard {

// Merges, in this order: the destination groups, every destination (a row
// the product database refuses skipped, any error of that copy ignored), the
// distance groups, then raises the bar by `passo`, then the time-band groups
// and the duration groups. Each group of the working copy is compared with
// the product database's group of its name (ConfrontaGruppo): an equal one is
// shared and nothing is copied; otherwise the group is copied under a free
// name, its own or, when the product database holds that name (or the
// working copy holds it for another group), the name with "~" and the lowest
// counter from 1 that is free; the working copy's group rows and the
// `Listino` rows that use the group take that name. A time-band group copies
// its first `GruppoDiFasce` row and all its bands.
//
// `nomi_destinazioni` receives, as the merge goes, each destination group's
// name as the working copy held it with the name the product database holds
// it under now.
//
// Errors (other than in the copy of the destinations) end the merge at once
// and reach the caller; what was copied or renamed up to then stays, on both
// databases.
void UnisciGruppi(db::Connection& product, db::Connection& copia, SavePage& page, float passo,
                  std::map<std::string, std::string>& nomi_destinazioni);

}  // namespace narvos::wizard

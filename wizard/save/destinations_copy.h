// Copying destinations into the product database's `Destinazioni`, where a
// country prefix and an area prefix make one row: a destination it refuses
// (one it holds already) is skipped and the copy goes on.
#pragma once

#include "platform/db/db.h"
#include "wizard/save/save_page.h"

namespace narvos::wizard {

// The seven columns of a destination, in the order they are read and copied.
inline constexpr const char* kColonneDestinazioni =
    "sDescrizioneNaz, sDescrizioneArea, sNazione, sArea, sTipo, rLat, rLong";

// Copies every row of `source`'s `Destinazioni` (read in key order) into
// `product`, unchanged. A row the product database refuses is skipped; one
// whose prefixes it holds already is known to be refused and is not offered
// again. An error in reading the source ends the copy there (the rows copied
// stay); the SELECT itself failing reaches the caller. The product rows are
// written in one transaction that keeps what ran. Pending window events run
// after every row.
void CopiaDestinazioni(db::Connection& product, db::Connection& source, SavePage& page);

}  // namespace narvos::wizard

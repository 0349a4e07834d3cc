// Library-internal parts of the carrier comparison: the rework of a
// comparison carrier's groups that ConfiguraDestPersonalizzate calls for a
// carrier without a local-call group, the loading of the extensions for the
// comparison, and the column of the totals grid that a destination type
// counts in.
#pragma once

#include <string_view>

namespace narvos::engine {

class clsCarriers;
class clsChiamate;

// Takes the compared site's own area out of every group of the carrier being
// loaded in comparison mode (when the carrier has a main national group).
// Nothing changes when the site or its destination is not found.
void TogliPrefissoUrbano(clsCarriers& carriers);

// Replaces the batch's extensions with a new collection preloaded from the
// product database, with the batch's TipoAggiornamento.
void CaricaDerivatiConfronto(clsChiamate& batch);

// The column of the comparison totals (1 to 5) for a destination type, by
// the destination-type words: "Locali" 1; "Nazionali", "Adiacenti" and
// "Regionali" 2; "Cellulari" 3; "Internazionali" 4; any other text 5. The
// words compare exactly.
int ColonnaTipoDestinazione(std::string_view tipo);

// The error number of a carrier rename that could not be written.
inline constexpr int kOffsetRinominaCarrier = 1045;

}  // namespace narvos::engine

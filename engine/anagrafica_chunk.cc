// The chunk hooks of the directory collections (extensions, contacts,
// per-number tallies) and their saves at the end of a run.
#include "engine/callengine.h"
#include "engine/contributi.h"
#include "engine/derivati.h"
#include "engine/nominativi.h"
#include "engine/swings.h"
#include "engine/testi_anagrafica.h"

namespace narvos::engine {

void clsChiamate::InizioRiga() { RegistroRiga().Inizia(); }

void clsChiamate::AnnullaContributiRiga() { RegistroRiga().Annulla(); }

void clsChiamate::RipristinaContributiRiga() { RegistroRiga().Ripristina(); }

void clsChiamate::FineRiga() { RegistroRiga().Inizia(); }

bool clsChiamate::RigaFallita() { return RegistroRiga().Fallito(); }

// A row that cannot be written leaves memory ahead of the database: the
// collections are dropped (the next Cache reloads them) and the failure ends
// the run with the chunk rolled back. Until the next Cache every further
// commit of the run fails the same way, so that the chunk whose
// contributions were lost is never committed.
void clsChiamate::SalvaModificheChunk() {
  if (ChunkGuasto()) {
    throw ErroreMotore(kErrSalvataggioAnagrafica, "clsChiamate.Process",
                       "Salvataggio dei derivati, della rubrica o degli swing non riuscito");
  }
  try {
    if (derivati_) derivati_->SaveChanged();
    if (nominativi_) nominativi_->SaveChanged();
    if (swings_) swings_->SaveChanged();
  } catch (...) {
    ScartaCollezioni();
    cached_ = false;
    ChunkGuasto() = true;
    throw;
  }
}

void clsChiamate::ScartaCollezioni() {
  RegistroRiga().Inizia();
  nominativi_.reset();
  swings_.reset();
  derivati_.reset();
}

void clsChiamate::SaveAllNominativi() {
  if (nominativi_) nominativi_->SaveAll();
}

void clsChiamate::SaveAllSwings() {
  if (swings_) swings_->SaveAll();
}

void clsChiamate::SaveAllDerivati() {
  if (derivati_) derivati_->SaveAll();
}

}  // namespace narvos::engine

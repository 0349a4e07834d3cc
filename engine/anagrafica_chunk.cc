// The chunk hooks of the directory collections (extensions, contacts,
// per-number tallies) and their saves at the end of a run.
#include "engine/callengine.h"
#include "engine/contributi.h"
#include "engine/derivati.h"
#include "engine/nominativi.h"
#include "engine/swings.h"

namespace narvos::engine {

void clsChiamate::InizioRiga() { RegistroRiga().Inizia(); }

void clsChiamate::AnnullaContributiRiga() { RegistroRiga().Annulla(); }

void clsChiamate::RipristinaContributiRiga() { RegistroRiga().Ripristina(); }

void clsChiamate::FineRiga() { RegistroRiga().Inizia(); }

bool clsChiamate::RigaFallita() { return RegistroRiga().Fallito(); }

void clsChiamate::SalvaModificheChunk() {
  if (derivati_) derivati_->SaveChanged();
  if (nominativi_) nominativi_->SaveChanged();
  if (swings_) swings_->SaveChanged();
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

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

// A directory row that cannot be written does not hold back the calls: it
// stays marked changed in memory, is tried again at every later commit and
// at the end of the run, and the run reports it when it is still unwritten
// (AnagraficheNonSalvate).
void clsChiamate::SalvaModificheChunk() {
  if (derivati_) derivati_->SaveChanged();
  if (nominativi_) nominativi_->SaveChanged();
  if (swings_) swings_->SaveChanged();
}

std::vector<std::string> clsChiamate::AnagraficheNonSalvate() const {
  std::vector<std::string> righe;
  if (derivati_) derivati_->NonSalvati(righe);
  if (nominativi_) nominativi_->NonSalvati(righe);
  if (swings_) swings_->NonSalvati(righe);
  return righe;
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

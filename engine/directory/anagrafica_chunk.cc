// The chunk hooks of the directory collections (extensions, contacts,
// per-number tallies) and their saves at the end of a run.
#include <optional>

#include "engine/callengine.h"
#include "engine/costing/blocco_costo.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/directory/contributi.h"
#include "engine/directory/derivati.h"
#include "engine/directory/nominativi.h"
#include "engine/directory/swings.h"
#include "engine/directory/testi_anagrafica.h"

namespace narvos::engine {

void clsChiamate::InizioRiga() { RegistroRiga().Inizia(); }

void clsChiamate::AnnullaContributiRiga() { RegistroRiga().Annulla(); }

void clsChiamate::RipristinaContributiRiga() { RegistroRiga().Ripristina(); }

void clsChiamate::FineRiga() { RegistroRiga().Inizia(); }

bool clsChiamate::RigaFallita() { return RegistroRiga().Fallito(); }

void clsChiamate::InizioChunk() { NuovoRegistroChunk(); }

void clsChiamate::TogliContributiChunk(bool riga_in_corso) {
  // The row in progress first, then the saved rows: each entry gets back
  // what it held before the chunk, and leaves its collection when the
  // chunk brought it in (it is found again when its rows are costed again).
  if (riga_in_corso) RegistroRiga().Annulla(/*togli_nuove=*/true);
  RegistroChunk().Annulla(/*togli_nuove=*/true);
  SvuotaRegistri();
}

// A directory row that cannot be written does not hold back the calls: it
// stays marked changed in memory, is tried again at every later commit and
// at the end of the run, and the run reports it when it is still unwritten
// (AnagraficheNonSalvate).
void clsChiamate::SalvaModificheChunk() {
  VerificaBlocco();
  // What is to be written, to be marked changed again should the group of
  // saves be rolled back.
  auto derivati = derivati_ ? derivati_->DaSalvare() : decltype(derivati_->DaSalvare()){};
  auto nominativi = nominativi_ ? nominativi_->DaSalvare() : decltype(nominativi_->DaSalvare()){};
  auto swings = swings_ ? swings_->DaSalvare() : decltype(swings_->DaSalvare()){};
  motore_->SalvaGruppo(
      [&] {
        // Inside the group the rows whose key is known go first, in sets.
        if (motore_->InGruppo()) {
          if (derivati_ && !derivati_->ScriviTotaliPerChiave()) return false;
          if (nominativi_ && !nominativi_->ScriviConteggiPerChiave()) return false;
          if (swings_ && !swings_->ScriviPerChiave()) return false;
          if (swings_ && !swings_->InserisciNuoviInsieme()) return false;
        }
        if (derivati_) derivati_->SalvaModificati();
        if (nominativi_) nominativi_->SalvaModificati();
        if (swings_) swings_->SalvaModificati();
        return true;
      },
      [&] {
        if (derivati_) derivati_->SegnaDaSalvare(derivati);
        if (nominativi_) nominativi_->SegnaDaSalvare(nominativi);
        if (swings_) swings_->SegnaDaSalvare(swings);
      });
  // What was looked up ahead stands for the look-ups of this chunk's calls
  // (as a file's transaction reads one state of the database): the next
  // chunk looks its numbers up again.
  if (nominativi_) nominativi_->ChiudiAnticipo();
  if (swings_) swings_->ChiudiAnticipo();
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
  blocco_.reset();  // the collections it was held for are gone
}

namespace {

// The end-of-run save of one collection. On the server form it runs as one
// group of saves in a transaction of its own (SalvaGruppo): a savepoint
// around every row would cost two more round trips per row. Should a save
// of the group fail, the group is rolled back, the rows that were to be
// written are marked changed again and every row is saved once more under
// a savepoint of its own, as SaveAll does alone.
// Inside the group `in_gruppo` saves them (writing by key in sets where the
// collection can; false asks for the saves one row at a time).
template <class Collezione, class InGruppo>
void SalvaTuttoInGruppo(ConnessioneMotore* motore, Collezione& c, InGruppo&& in_gruppo) {
  if (motore == nullptr || !motore->FailureAbortsTransaction()) return c.SaveAll();
  std::optional<db::Transaction> tx;
  if (!motore->InTransaction()) tx.emplace(*motore);
  auto righe = c.DaSalvare();
  motore->SalvaGruppo(
      [&] {
        if (motore->InGruppo()) return in_gruppo();
        c.SaveAll();
        return true;
      },
      [&] { c.SegnaDaSalvare(righe); });
  if (tx) tx->Commit();
}

}  // namespace

void clsChiamate::SaveAllNominativi() {
  VerificaBlocco();
  if (nominativi_) {
    SalvaTuttoInGruppo(motore_, *nominativi_, [&] { return nominativi_->SaveAllPerChiave(); });
  }
}

void clsChiamate::SaveAllSwings() {
  VerificaBlocco();
  if (swings_) SalvaTuttoInGruppo(motore_, *swings_, [&] { return swings_->SaveAllPerChiave(); });
}

void clsChiamate::SaveAllDerivati() {
  VerificaBlocco();
  if (derivati_) {
    SalvaTuttoInGruppo(motore_, *derivati_, [&] {
      derivati_->SaveAll();
      return true;
    });
  }
}

}  // namespace narvos::engine

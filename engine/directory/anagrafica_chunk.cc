// The chunk hooks of the directory collections (extensions, contacts,
// per-number tallies) and their saves at the end of a run.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/callengine.h"
#include "engine/costing/blocco_costo.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/directory/anagrafica_valori.h"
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

void clsChiamate::ChunkAbbandonatoPerFermo() {
  ScartaCollezioni();
  cached_ = false;
  FermoChiesto();  // a stop from outside the thread becomes the run's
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

// The end-of-run save of one collection with the retry contract of a call
// row's save. A failed save is reported (SaveDataError); when its failure
// may pass (a lock, the query time-out) the save is waited for and made
// again, up to 1000 attempts, every entry written again. When the saves'
// transaction was lost (the database ended it, or its commit failed)
// nothing of it is written: the entries first get back the keys and marks
// they had before it, so that a row it inserted is inserted again. Any
// other failure ends as before: a failed commit reaches the caller, a row
// that could not be written is reported unsaved at the end of the run.
// A stop asked for (the batch's mbStop; the run's own stop after its last
// row is not one, see FineProcess) ends the retries after the attempt in
// progress: what that attempt did not write stays marked changed and is
// named unsaved at the end of the run (after a lost transaction, every
// entry the save writes).
template <class Elemento, class Collezione, class InGruppo>
void SalvaTuttoConRiprova(clsChiamate& batch, ConnessioneMotore* motore, Collezione& c,
                          const ::narvos::engine::Collezione<Elemento>* elementi,
                          InGruppo&& in_gruppo) {
  struct Stato {
    Elemento* elemento;  // held by the collection throughout
    int32_t pkid;
    bool dirty;
  };
  std::vector<Stato> prima;
  for (int16_t tentativo = 1;; ++tentativo) {
    prima.clear();
    if (elementi != nullptr) {
      for (const auto& e : *elementi) prima.push_back(Stato{e.get(), e->PKId, e->dirty_});
    }
    DimenticaErroreAnagrafica();
    std::exception_ptr fallita;
    std::optional<db::DbError> causa;
    try {
      // One attempt: its waits for locks share one time, and a stop gives
      // them up.
      TentativoSalvataggio tentativo_in_corso(
          batch.Attese(), motore != nullptr && motore->IsOpen() ? motore->QueryTimeout() : 0);
      SalvaTuttoInGruppo(motore, c, in_gruppo);
    } catch (const db::DbError& e) {
      if (e.error_class() == db::ErrorClass::kLostConnection) throw;
      fallita = std::current_exception();
      // Refused in a transaction the database ended: the failure that
      // ended it is the cause.
      causa = UltimoErroreAnagrafica() ? *UltimoErroreAnagrafica() : e;
      if (motore != nullptr && motore->InTransaction()) {
        try {
          motore->Rollback();
        } catch (...) {
        }
      }
    }
    if (!fallita) {
      std::vector<std::string> non_salvate;
      c.NonSalvati(non_salvate);
      if (non_salvate.empty()) return;
      causa = UltimoErroreAnagrafica();
    }
    batch.SegnalaTentativo(tentativo);
    const bool passeggera = causa && causa->error_class() == db::ErrorClass::kTransient;
    if (!passeggera || tentativo >= kTentativiSalvataggio) {
      if (fallita) std::rethrow_exception(fallita);
      return;
    }
    if (fallita) {
      for (const Stato& s : prima) {
        s.elemento->PKId = s.pkid;
        s.elemento->dirty_ = s.dirty;
      }
    }
    if (!batch.FermoChiesto()) batch.AttesaTraTentativi();
    if (batch.FermoChiesto()) {
      // Named unsaved: the rows whose totals had changed and are not
      // written (the attempt's writes went with its transaction); a row
      // the save would only have written again as it stands is not.
      if (fallita && elementi != nullptr) {
        std::vector<std::shared_ptr<Elemento>> cambiate;
        for (const auto& e : *elementi) {
          if (e->dirty_) cambiate.push_back(e);
        }
        c.SegnaDaSalvare(std::move(cambiate));
      }
      return;
    }
  }
}

}  // namespace

void clsChiamate::SaveAllNominativi() {
  VerificaBlocco();
  if (nominativi_) {
    SalvaTuttoConRiprova<clsNominativo>(*this, motore_, *nominativi_, &nominativi_->Nominativi(),
                                        [&] { return nominativi_->SaveAllPerChiave(); });
  }
}

void clsChiamate::SaveAllSwings() {
  VerificaBlocco();
  if (swings_) {
    SalvaTuttoConRiprova<clsSwing>(*this, motore_, *swings_, swings_->Swings(),
                                   [&] { return swings_->SaveAllPerChiave(); });
  }
}

void clsChiamate::SaveAllDerivati() {
  VerificaBlocco();
  if (derivati_) {
    SalvaTuttoConRiprova<clsDerivato>(*this, motore_, *derivati_, &derivati_->Derivati(), [&] {
      derivati_->SaveAll();
      return true;
    });
  }
}

}  // namespace narvos::engine

/*
 * Builds the keyed collection's two standard runtime errors and hands out process-wide version
 * stamps. It also applies the batch error rule, which either raises the failure or records it on
 * the batch and stops the cache.
 */
#include "engine/core/collezione.h"

#include <atomic>

namespace narvos::engine {

ErroreMotore ErroreMotore::ChiaveDuplicata() {
  return ErroreMotore(kErrChiaveDuplicata, "",
                      "This key is already associated with an element of this collection");
}

ErroreMotore ErroreMotore::ChiaveNonTrovata() {
  return ErroreMotore(kErrChiamataNonValida, "", "Invalid procedure call or argument");
}

uint64_t NuovaVersioneCollezione() {
  static std::atomic<uint64_t> ultima{0};
  // fetch_add returns the value before the add, so stamps start at 1. Relaxed ordering is used
  // because only uniqueness is needed.
  return ultima.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ApplicaRegolaErrore(ContestoMotore* contesto, const ErroreMotore& errore) {
  if (contesto == nullptr || contesto->UsoRiproc()) throw errore;
  contesto->SetErrore(errore.Description());
  contesto->SetCacheStopped(true);
}

void ApplicaRegolaErroreCorrente(ContestoMotore* contesto) {
  if (contesto == nullptr || contesto->UsoRiproc()) throw;
  std::string descrizione;
  try {
    // Rethrowing inside the try recovers the current exception's type, which decides where its
    // description comes from.
    throw;
  } catch (const ErroreMotore& e) {
    descrizione = e.Description();
  } catch (const std::exception& e) {
    descrizione = e.what();
  } catch (...) {
    descrizione = "Errore sconosciuto";
  }
  contesto->SetErrore(std::move(descrizione));
  contesto->SetCacheStopped(true);
}

}  // namespace narvos::engine

// Test support: a batch context that records the error rule's effects and
// holds the sibling collections a test gives it.
#pragma once

#include <string>
#include <vector>

#include "engine/collezione.h"

namespace narvos::engine::testing {

// Implements ContestoMotore through public fields that a test sets directly: each flag and error
// getter returns its field, each setter overwrites it, and SegnalaErrore appends every text to
// segnalazioni in order. The sibling-collection getters return the pointers the test assigned,
// null by default, while Nominativi, Swings, Derivati and Commesse always return null whatever the
// test sets. The context deletes none of the objects it points to, so they must outlive its use.
class ContestoProva : public ContestoMotore {
 public:
  bool uso_riproc = false;
  std::string errore;
  bool cache_stopped = false;
  std::vector<std::string> segnalazioni;
  clsCalendario* calendario = nullptr;
  clsDestinazioni* destinazioni = nullptr;
  clsGruppiDest* gruppi_dest = nullptr;
  clsSiti* siti = nullptr;
  clsCarriers* carriers = nullptr;
  clsLcrs* lcrs = nullptr;
  Collezione<std::string>* prefissi_interconn = nullptr;

  bool UsoRiproc() const override { return uso_riproc; }
  const std::string& Errore() const override { return errore; }
  void SetErrore(std::string d) override { errore = std::move(d); }
  bool CacheStopped() const override { return cache_stopped; }
  void SetCacheStopped(bool s) override { cache_stopped = s; }
  void SegnalaErrore(std::string_view t) override { segnalazioni.emplace_back(t); }
  clsCalendario* Calendario() override { return calendario; }
  clsDestinazioni* Destinazioni() override { return destinazioni; }
  clsGruppiDest* GruppiDest() override { return gruppi_dest; }
  clsSiti* Siti() override { return siti; }
  clsCarriers* Carriers() override { return carriers; }
  clsLcrs* Lcrs() override { return lcrs; }
  clsNominativi* Nominativi() override { return nullptr; }
  clsSwings* Swings() override { return nullptr; }
  clsDerivati* Derivati() override { return nullptr; }
  clsCommesse* Commesse() override { return nullptr; }
  Collezione<std::string>* PrefissiInterconn() override { return prefissi_interconn; }
};

}  // namespace narvos::engine::testing

// The classification of a dialled number: its state, the number as
// classified, the destinations whose prefixes begin it and the destination
// the first tariff choice settled on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/collezione.h"
#include "engine/reference/destinazioni.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsNumeroTel {
 public:
  std::string Key;
  int32_t Status = 0;  // Stato
  std::string Area;
  std::string Nazione;
  db::Connection* Database = nullptr;
  ContestoMotore* Chiamate = nullptr;
  std::string Numero;
  std::string TipoDest;
  std::string PrefNazione;
  std::string PrefArea;
  std::string GruppoDest;
  // Group names (each filed under itself); absent until filled.
  std::shared_ptr<Collezione<std::string>> GruppiDest;
  // The destinations found for Numero, in the order GetDestinazioni gives.
  ListaDestinazioni Destinazioni;
  std::shared_ptr<clsDestinazione> Destinazione;

  // The number of entries of GruppiDest; error 91 when it is absent.
  int16_t NumGruppiDest() const;
  // The engine's international prefix.
  const std::string& PrefInt() const;
  // The national trunk prefix, "0".
  std::string PrefNaz() const { return "0"; }

  // The subscriber part of Numero once the given country and area prefixes
  // are cut, adjusting the two prefixes in place (see the three cases:
  // international, national with trunk prefix, national without).
  std::string StripPrefissi(std::string& rsPrefNaz, std::string& rsPrefArea) const;
};

}  // namespace narvos::engine

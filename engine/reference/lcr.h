// Least-cost-routing rules: per site, destination group, band of the day and
// line, the carrier to use and its priority (table `CarrierSiti`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/collezione.h"
#include "platform/db/values.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsCarrier;
class clsGruppoDest;
class clsSito;

class clsLcr {
 public:
  std::string Key;
  Date Dalle;
  Date Alle;
  std::string Linea;
  bool Scatti = false;
  Currency CostoScatto;
  int16_t Priorita = 0;
  std::shared_ptr<clsCarrier> Carrier;
  std::shared_ptr<clsGruppoDest> GruppoDest;
  std::shared_ptr<clsSito> Sito;
};

class clsLcrs {
 public:
  ContestoMotore* Chiamate = nullptr;
  db::Connection* Connection = nullptr;
  std::shared_ptr<Collezione<clsLcr>> Lcrs;

  // Returns no rule.
  clsLcr* GetLcr() { return nullptr; }
  // Loads `CarrierSiti` when the cache type is 2, links every rule to its
  // carrier, site and group (a name that is not loaded fails with error 5 to
  // the caller) and files it also in its group's Lcrs. Empty table: error
  // rule, 0x80040000 + 1035.
  void Cache(int32_t viCacheType);

 private:
  int32_t cache_type_ = 0;
};

}  // namespace narvos::engine

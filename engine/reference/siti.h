// Sites: the telephone exchanges whose calls are priced, from table `Siti`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/collezione.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsDestinazione;
class clsCarrier;

class clsSito {
 public:
  int32_t Status = 0;  // Stato
  bool AbilitaLog = false;
  std::string Key;
  db::Connection* Database = nullptr;
  std::string Codice;
  std::string Nome;
  // The reference carrier's name: sCarrierDiRifer when bAbilitaConfronto.
  std::string Carrier2;
  std::string DescrNaz;
  std::string DescrArea;
  std::shared_ptr<clsDestinazione> Destinazione;
  std::shared_ptr<clsCarrier> Carrier;

  // Reads Nome and Carrier2 from `Siti` by Codice through Database.
  void Load();
};

class clsSiti {
 public:
  db::Connection* Connection = nullptr;
  ContestoMotore* Chiamate = nullptr;
  std::shared_ptr<Collezione<clsSito>> Siti;
  // Held for the interface; never set or read by the engine.
  class clsDestinazioni* Destinazioni = nullptr;

  // Loads `Siti` when the cache type is 2 into a new collection. For the OEM
  // partner "Quillmarsh" the sites are ordered by code with E, T, I and S read
  // as 0. Empty table: error rule, 0x80040000 + 1038.
  void Cache(int32_t viCacheType);
  // The first site whose code equals `vsCodiceSito` exactly, or nullptr.
  std::shared_ptr<clsSito> GetSito(std::string_view vsCodiceSito) const;

  // Whether the OEM partner ordering applies; replaceable for tests (nullptr
  // restores the default, which asks for the OEM key and its partner name).
  static void ImpostaOrdineOem(bool (*controllo)());

 private:
  int32_t cache_type_ = 0;
};

}  // namespace narvos::engine

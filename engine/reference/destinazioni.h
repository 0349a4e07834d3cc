// Destinations (country and area prefix pairs of the numbering plan) and
// destination groups (the named zones that tariffs and routing rules name),
// loaded from `Destinazioni` and `GruppoDiDestinazioni` and linked both ways.
//
// GetDestinazioni answers through a digit trie over the destinations'
// prefixes, rebuilt whenever the destination collection or the engine's
// prefixes change; it returns exactly what a walk over every destination in
// collection order returns.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/collezione.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsGruppoDest;
class clsLcr;
class clsSito;

class clsDestinazione {
 public:
  std::string Key;  // PrefNaz ¦ PrefArea
  std::string PrefNaz;
  std::string PrefArea;
  std::string DescrNaz;
  std::string DescrArea;
  std::string Tipo;
  // The groups that hold the destination, under the group's key; absent until
  // the first group is linked.
  std::shared_ptr<Collezione<clsGruppoDest>> GruppiDest;
  float Lat = 0.0f;
  float Longit = 0.0f;
};

class clsGruppoDest {
 public:
  std::string Key;
  std::string PrefNaz;
  std::string PrefArea;
  std::string Denominazione;
  std::shared_ptr<Collezione<clsDestinazione>> Destinazioni;
  std::shared_ptr<Collezione<clsLcr>> Lcrs;

  // The rules of Lcrs whose Sito is `sito`, in collection order (empty
  // when none). Answered from an index by site, built when first needed
  // and again whenever Lcrs changes; a rule's site is the one it had when
  // it was filed.
  std::span<const clsLcr* const> RegoleDelSito(const clsSito* sito);
  // Asks memory for the lines RegoleDelSito reads first (waits for none).
  void PrendiPrimaIndice() const {
    __builtin_prefetch(&Lcrs);
    __builtin_prefetch(&indice_regole_);
  }

 private:
  struct IndiceRegole {
    const Collezione<clsLcr>* lcrs = nullptr;
    uint64_t versione = 0;
    // Each site's rules, a run of `regole`, in the order the sites first
    // occur; the rules lie in one array so that a lookup reads few lines.
    struct Sito {
      const clsSito* sito;
      uint32_t inizio;
      uint32_t fine;
    };
    std::vector<Sito> siti;
    std::vector<const clsLcr*> regole;
  };
  IndiceRegole indice_regole_;
};

// Destinations found for a number, in the order of the destination
// collection (longest prefix first within a country).
using ListaDestinazioni = std::vector<std::shared_ptr<clsDestinazione>>;

class clsDestinazioni {
 public:
  clsDestinazioni();
  ~clsDestinazioni();
  clsDestinazioni(const clsDestinazioni&) = delete;
  clsDestinazioni& operator=(const clsDestinazioni&) = delete;

  ContestoMotore* Chiamate = nullptr;
  db::Connection* Connection = nullptr;
  std::shared_ptr<Collezione<clsDestinazione>> Destinazioni;

  // Loads every destination when the cache type is 2, in descending order of
  // country and area prefix; an existing collection keeps its elements and
  // receives the new ones. Empty table: error rule, 0x80040000 + 1033.
  void Cache(int32_t viCacheType);

  // The destinations whose prefixes begin the number, as a new keyed
  // collection (possibly empty).
  std::shared_ptr<Collezione<clsDestinazione>> GetDestinazioni(std::string_view vsNumero);
  // The same, into `out` (cleared first); no allocation once `out` has grown.
  void GetDestinazioni(std::string_view vsNumero, ListaDestinazioni& out);
  // The plain walk over every destination, as the lookup is defined; the
  // index must agree with it.
  void GetDestinazioniLineare(std::string_view vsNumero, ListaDestinazioni& out) const;

  // The destination named by country and area names (and type, when not
  // empty), moved to the shortest leading part of its area prefix that is a
  // destination of the same country; nullptr when none matches.
  std::shared_ptr<clsDestinazione> GetByLiteral(std::string_view vsDescrNaz = {},
                                                std::string_view vsDescrArea = {},
                                                std::string_view vsTipo = {});

 private:
  struct Indice;
  void AssicuraIndice();
  int32_t cache_type_ = 0;
  std::unique_ptr<Indice> indice_;
};

class clsGruppiDest {
 public:
  clsGruppiDest() = default;
  // Unlinks groups and destinations so that the shared references they hold
  // of each other are released with the collection.
  ~clsGruppiDest();
  clsGruppiDest(const clsGruppiDest&) = delete;
  clsGruppiDest& operator=(const clsGruppiDest&) = delete;

  db::Connection* Connection = nullptr;
  ContestoMotore* Chiamate = nullptr;
  clsDestinazioni* Destinazioni = nullptr;
  std::shared_ptr<Collezione<clsGruppoDest>> GruppiDest;

  // Loads every group when the cache type is 2 and links it with its
  // destinations. With bConfronto the group keys begin with the name in the
  // connection's first `Carrier` row and "¦". Failures 1036 (empty table) and
  // 1037 (a row naming no loaded destination) follow the error rule.
  void Cache(int32_t viCacheType, bool bConfronto = false);
  // Always returns no group.
  clsGruppoDest* GetGruppoDest() { return nullptr; }

 private:
  int32_t cache_type_ = 0;
};

}  // namespace narvos::engine

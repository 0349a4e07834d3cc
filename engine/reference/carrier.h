// Carriers, their price lists as tariffs with per-minute steps, and the
// collection that loads them (`clsCarriers`, the loader is in listini.cc).
//
// clsTariffaMinuto and clsDatiTariffa are public classes: a client receives
// a tariff as a flat record through them.
//
// clsTariffe keeps an index of its tariffs by destination group, rebuilt
// whenever its collection changes, so that a lookup visits only the tariffs
// of one group, in collection order, as a walk over the whole list would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/collezione.h"
#include "platform/db/values.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsCalendario;
class clsCarriers;
class clsGruppoDest;
class clsListino;
class clsNumeroTel;

// The shortest decimal text of a double that reads back to the same value
// ("0.5", "1e-05", "12"); the text form used inside composite keys.
std::string TestoDouble(double v);

// One per-minute price step of a tariff (public class).
class clsTariffaMinuto {
 public:
  // Class identifiers of the public class, kept as documented.
  static constexpr const char* kClsid = "{C9378B28-CE78-4C95-B098-5D4F9BBDAA9A}";
  static constexpr const char* kIid = "{FD02D9B0-2DD9-424F-AD0E-ACA485932AFE}";
  static constexpr const char* kProgId = "QXProcessor2000.clsTariffaMinuto";

  int32_t DurataAl = 0;   // end of the step, seconds
  int32_t DurataDal = 0;  // start of the step, seconds
  Currency CostoMinuto;   // price per 60 seconds within the step
};

class clsTariffa;
class clsCarrier;

// A flat copy of one tariff for clients (public class).
class clsDatiTariffa {
 public:
  static constexpr const char* kClsid = "{84DBB867-8872-4F6C-96FA-82F7D174FEF3}";
  static constexpr const char* kIid = "{9BC34B22-B9DB-420A-A1B0-44D73277D9DF}";
  static constexpr const char* kProgId = "QXProcessor2000.clsDatiTariffa";

  std::string GruppoDest;
  int16_t TipoGiorno = 0;
  Date Dalle;
  Date Alle;
  double DalKm = 0;
  double AlKm = 0;
  Date ValidaDal;
  Date ValidaAl;
  Currency CostoMinimo;
  Currency CostoRisposta;
  std::string CostiMinuto;
  int16_t TempoComposizione = 0;
  std::string Fascia;
  int16_t ArrotDurata = 0;
  int16_t TipoArrotDurata = 0;
  double ArrotCosto = 0;
  int16_t TipoArrotCosto = 0;
  int16_t DurataMinima = 0;
  int16_t DurataRisposta = 0;

  // A copy of `t` (the steps as "dal|al|costo|" for each step, the price in
  // the default text of a Currency with `separatore_decimale`). Error 91 when
  // `t` is null.
  static std::shared_ptr<clsDatiTariffa> Da(const clsTariffa* t, char separatore_decimale = ',');
};

class clsTariffa {
 public:
  std::string Key;
  std::shared_ptr<clsGruppoDest> GruppoDest;
  std::shared_ptr<clsCarrier> Carrier;
  int16_t TipoGiorno = 0;
  Date Dalle;
  Date Alle;
  double DalKm = 0;
  double AlKm = 0;
  Date ValidaDal;
  Date ValidaAl;
  Currency CostoMinimo;
  Currency CostoRisposta;
  // The per-minute steps, in the order the loader added them.
  std::vector<clsTariffaMinuto> CostoMinuto;
  int16_t TempoComposizione = 0;
  std::string Fascia;
  int16_t ArrotDurata = 0;
  int16_t TipoArrotDurata = 0;
  double ArrotCosto = 0;
  int16_t TipoArrotCosto = 0;
  int16_t DurataMinima = 0;
  int16_t DurataRisposta = 0;
};

using ListaTariffe = std::vector<std::shared_ptr<clsTariffa>>;

class clsTariffe {
 public:
  clsTariffe();
  ~clsTariffe();
  // Returns no tariff.
  clsTariffa* GetTariffa() { return nullptr; }
  // The carrier's tariffs under their keys, in the order their keys first
  // occurred among the price-list rows.
  std::shared_ptr<Collezione<clsTariffa>> Tariffe;

  // The tariffs whose GruppoDest is `gruppo`, in collection order (an empty
  // list when there are none or no collection).
  const ListaTariffe& TariffeDelGruppo(const clsGruppoDest* gruppo);
  // The first tariff of the collection, or nullptr.
  const std::shared_ptr<clsTariffa>* PrimaTariffa();
  // Empties the collection and drops the index with the references it holds.
  void Svuota();

 private:
  struct Indice;
  void AssicuraIndice();
  std::unique_ptr<Indice> indice_;
};

class clsCarrier {
 public:
  std::string PrefissoInterconn;
  std::string Key;
  // Does nothing.
  void GetTariffe(Date, Date) {}
  std::string Name;
  db::Connection* Database = nullptr;  // plain store
  int32_t Status = 0;                  // plain store
  bool Scatti = false;                 // plain store
  Currency CostoScatto;                // plain store
  clsCarriers* Carriers = nullptr;     // plain store
  std::string DatabaseTariffe;
  // Always no object; setting it stores nothing.
  clsListino* Listino() const { return nullptr; }
  void SetListino(clsListino*) {}
  std::shared_ptr<clsTariffe> Tariffe;
  clsCalendario* Calendario = nullptr;
};

// A price-list header the engine declares and never creates.
class clsListino {
 public:
  Currency CostoMinimo;
  Currency CostoMinuto;
  Currency CostoRisposta;
  int16_t TempoComposizione = 0;
  db::Connection* Database = nullptr;
  clsCarrier* Carrier = nullptr;
  std::string FasciaOraria;
};

// One entry of the list of carriers to load.
struct clsProprietaCarrier {
  std::string NomeCarrier;
  std::string PrefissoInterconnessione;
  std::string NomeFile;
};

class clsCarriers {
 public:
  clsCarriers();
  // Drops the carriers' tariffs so that the references between carriers and
  // tariffs are released with the collection.
  ~clsCarriers();
  clsCarriers(const clsCarriers&) = delete;
  clsCarriers& operator=(const clsCarriers&) = delete;

  ContestoMotore* Chiamate = nullptr;
  std::string NomeFileCarrier;  // comparison mode: the compared price-list file
  std::string Sito;             // comparison mode: the compared site's code
  db::Connection* Connection = nullptr;
  int32_t Status1 = 0;  // plain stores
  int32_t Status2 = 0;
  std::shared_ptr<clsCarrier> Carrier1;  // plain stores
  std::shared_ptr<clsCarrier> Carrier2;
  std::shared_ptr<clsNumeroTel> Numero;  // plain store
  std::string Carrier2Name;              // plain store
  // The loaded carriers under their names, in loading order.
  std::shared_ptr<Collezione<clsCarrier>> Carriers;

  // Loads the carriers and their price lists when the cache type is 2 (see
  // listini.cc). With bConfronto, one carrier from NomeFileCarrier.
  void Cache(int32_t viCacheType, bool bConfronto = false);

  // Comparison mode: the compared carrier's name, read from the file.
  const std::string& NomeCarrierConfronto() const { return nome_carrier_confronto_; }

  // Points every carrier this collection created at `calendario` (the batch
  // calls it whenever it replaces or releases its calendar).
  void ImpostaCalendario(clsCalendario* calendario);

  // The rework of a comparison carrier's groups for the compared site, done
  // by the comparison loading (defined in confronto_rielabora.cc).
  void ConfiguraDestPersonalizzate(std::string_view sTipo);
  void TogliDistrettuali();

 private:
  std::string nome_carrier_confronto_;
  // Every carrier object this collection created, filed or not (sites may
  // hold one that is not filed); their tariffs are dropped with the collection.
  std::vector<std::shared_ptr<clsCarrier>> creati_;
};

}  // namespace narvos::engine

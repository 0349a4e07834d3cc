// The statistics store: value types (a column of Chiamate by whose value calls
// are grouped), their grouping periods and, per value, period type and
// period, one row of running totals. Loaded from StatTipiValore,
// StatPeriodiRaggr and Statistiche; only Statistiche is ever written.
//
// The processing run never creates a store; a client that wants one builds it
// with its owning batch object, gives it the batch's connection and calls
// Cache(ctPreload). The elements are shared with whoever adds calls to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/collezione.h"
#include "platform/db/values.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

class clsChiamate;

// One row of totals.
class clsStatistica {
 public:
  int32_t PKId = 0;
  std::string TipoValore;
  std::string Valore;
  std::string TipoPeriodo;
  std::string Periodo;
  Date Inizio;
  Date Fine;
  int32_t NumChiamate = 0;
  int32_t NumScatti = 0;
  Currency TotCosto1;
  Currency Costo1Medio;
  Currency TotCosto2;
  Currency Costo2Medio;
  Currency Differenza;
  float DifferenzaPerc = 0.0f;
  Date TotDurata;
  Date DurataMedia;
  Date TotDurataSquillo;
  Date DurataSquilloMedia;
  std::string Key;
};

// One grouping period of a value type.
class clsPeriodoRaggr {
 public:
  std::string TipoPeriodo;
  int16_t Quantita = 0;
  int32_t FKTipoValore = 0;
  std::string Key;
  int32_t PKId = 0;
  // Absent while the period has no row.
  std::shared_ptr<Collezione<clsStatistica>> Statistiche;
};

// One value type.
class clsTipoValore {
 public:
  std::string TipoValore;
  std::string NomeCampo;
  // Never loaded from bConversione: stays false.
  bool Conversione = false;
  std::string Key;
  int32_t PKId = 0;
  // Absent while the type has no period.
  std::shared_ptr<Collezione<clsPeriodoRaggr>> Periodi;
};

// The key of a row of totals: value type, value, period type and period
// joined by "¦", nothing trimmed.
std::string ChiaveStatistica(std::string_view tipo_valore, std::string_view valore,
                             std::string_view tipo_periodo, std::string_view periodo);

// The period functions of the statistics step (period types compared
// without regard to case; "Giorno", "Mese", "Anno").
// The start of a period's window: `adesso` less the period's Quantita days,
// months or years (a month or year later than the day it keeps ends on the
// last day of its month); 0 for another type.
Date AggiungiPeriodo(const clsPeriodoRaggr& periodo, Date adesso);
// The period key of `data`: "dd/mm/yy", "mm" or "yy"; "" for another type.
std::string ChiavePeriodo(std::string_view tipo, Date data);
// The first and last day of the period of `data`: the date itself without
// its time, its month or its year; 0 for another type.
Date InizioPeriodo(std::string_view tipo, Date data);
Date FinePeriodo(std::string_view tipo, Date data);

class clsTipiValore {
 public:
  // `chiamate` is the owning batch object: its CacheStopped, UsoRiproc and
  // Errore govern the loaders, and its connection operation re-establishes a
  // lost connection during Save. It may be null for a store used on its own
  // (failures are then raised, and a lost connection is not re-established).
  explicit clsTipiValore(clsChiamate* chiamate = nullptr);

  // Writes every row of the store, value type by value type, period by period,
  // in collection order.
  void SaveAll();
  // Writes one row: updates the row with its PKId, or inserts it (PKId then
  // takes the new id). A lost connection is re-established and the save
  // started again; any other failure ends the save of this row silently.
  void Save(clsStatistica& roStatistica);
  int32_t TipoAggiornamento() const { return tipo_aggiornamento_; }
  void TipoAggiornamento(int32_t v) { tipo_aggiornamento_ = v; }
  // Loads value types, periods and rows; reads only with ctPreload (2).
  void Cache(int32_t viCacheType);
  db::Connection* Connection() const { return connection_; }
  void Connection(db::Connection* c) { connection_ = c; }
  const std::shared_ptr<Collezione<clsTipoValore>>& TipiValore() const { return tipi_valore_; }
  void TipiValore(std::shared_ptr<Collezione<clsTipoValore>> v) { tipi_valore_ = std::move(v); }

 private:
  // One row's write by its key, which Save guards.
  void ScriviStatistica(clsStatistica& roStatistica);
  std::shared_ptr<Collezione<clsPeriodoRaggr>> CaricaPeriodi(int32_t cache_type,
                                                             int32_t id_tipo_valore,
                                                             const std::string& tipo_valore);
  std::shared_ptr<Collezione<clsStatistica>> CaricaStatistiche(int32_t cache_type,
                                                               const std::string& tipo_valore,
                                                               const std::string& tipo_periodo);
  bool Fermato() const;
  ContestoMotore* Contesto() const;
  // Re-establishes the owner's connection after a lost one; false when the
  // store has no owner to do it.
  bool Riconnetti();

  clsChiamate* chiamate_;
  std::shared_ptr<Collezione<clsTipoValore>> tipi_valore_;
  int32_t cache_type_ = 0;
  int32_t tipo_aggiornamento_ = 0;
  db::Connection* connection_ = nullptr;
};

}  // namespace narvos::engine

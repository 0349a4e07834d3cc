// The calendar: the day type of a date, from the product database's table
// `Calendario` (one row per special date, one per weekday; a date row wins
// over its weekday's row).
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

class clsGiorno {
 public:
  std::string Key;
  int16_t Tipo = 0;
  int16_t Giorno = 0;  // weekday 1 Sunday .. 7 Saturday
  Date Data;           // the zero date for a weekday entry
};

class clsCalendario {
 public:
  ContestoMotore* Chiamate = nullptr;
  db::Connection* Connection = nullptr;
  // The day entries: a date entry under "yyyy/mm/dd", a weekday entry under
  // "1".."7". Absent until Cache(2) runs.
  std::shared_ptr<Collezione<clsGiorno>> Giorni;

  // Loads `Calendario` when the cache type is 2; any other type loads nothing.
  // An empty table follows the error rule (0x80040000 + 1034); a repeated
  // date or weekday fails with 457 to the caller.
  void Cache(int32_t viCacheType);

  // The entry for the date, else for its weekday, else nullptr. A calendar
  // that was never loaded follows the error rule and gives nullptr.
  clsGiorno* GetGiorno(Date vdDate);

  // The day type of a date for the tariff lookups: the entry's Tipo. When
  // there is no entry the lookup cannot go on: error 91, whose description
  // names the date (the caller reads the entry's type at that point).
  int16_t TipoGiorno(Date vdDate);

  // "yyyy/mm/dd" of a date, the key of a date entry.
  static std::string ChiaveData(Date d);

 private:
  int32_t cache_type_ = 0;
  // The last date answered and its entry, while the collection it came
  // from is unchanged (calls come mostly in date order, so most ask again
  // for the date before them).
  const Collezione<clsGiorno>* ultima_collezione_ = nullptr;
  uint64_t ultima_versione_ = 0;
  double ultima_data_ = 0;
  clsGiorno* ultimo_giorno_ = nullptr;
};

}  // namespace narvos::engine

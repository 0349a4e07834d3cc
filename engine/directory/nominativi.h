// The company's phone book (table `Rubrica`): contacts fetched on demand by
// number, with per-direction call counts and the date and time of the last
// call, written back by row key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/directory/anagrafica_valori.h"
#include "engine/core/collezione.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::engine {

// One contact. Plain data.
class clsNominativo {
 public:
  int32_t Status = 0;
  std::string Nome;
  std::string Localita;
  std::string NumeroTel;
  std::string Key;
  int32_t PKId = 0;
  Date DataUltimaChiamataO;
  int32_t TotaleSelezioniO = 0;
  int32_t TotaleSelezioniI = 0;
  Date DataUltimaChiamataI;
  Date OraUltimaChiamataI;
  Date OraUltimaChiamataO;

  // Bookkeeping of this library: the tallies in memory differ from the row.
  bool dirty_ = false;
  // The connection's ReadsStableSerial() when the name and place were last
  // read from the row PKId (or written to it); 0 for none.
  uint64_t letto_ = 0;
  // The chunk record (RegistroChunk) that holds this entry as it was
  // before the open chunk, by the record's serial; 0 for none.
  uint64_t nel_chunk_ = 0;
};

// The phone-book collection, keyed by the number as stored (`NumeroTel`).
class clsNominativi {
 public:
  clsNominativi() = default;
  clsNominativi(const clsNominativi&) = delete;
  clsNominativi& operator=(const clsNominativi&) = delete;

  // Fetches the first `Rubrica` row of the number and files it; false when
  // the number has no row (nothing changes). Numbers already known to have
  // no row are answered from memory until DimenticaAssenti (at the start of
  // every run), until a chunk commit finds that another program wrote to
  // the database (SQLite) or that `Rubrica` gained rows (elsewhere), or
  // until the collection is reloaded.
  bool CercaNominativo(const std::string& vsNumero);
  // Looks the numbers up ahead of their calls, in sets (one statement per
  // set), for those neither in the collection nor known to have no row. Until
  // ChiudiAnticipo (each chunk commit) CercaNominativo answers them from
  // what was found: the first row of a number is filed when the number is
  // asked for, and a number without a row joins those known to have none
  // then, as if it had been looked up at that moment. Appends to
  // `senza_riga` the numbers that have no row (for the tallies' look-up).
  void CercaInAnticipo(std::span<const std::string> numeri, std::vector<std::string>& senza_riga);
  // Drops what the look-up ahead found and has not been asked for.
  void ChiudiAnticipo();
  // Whether a look-up ahead holds (since CercaInAnticipo, until
  // ChiudiAnticipo, DimenticaAssenti or a reload).
  bool InAnticipo() const { return in_anticipo_; }
  // Forgets the numbers known to have no row, and the rows kept aside.
  void DimenticaAssenti();
  // ctPreload (2) loads the table, ctPerUse (1) starts empty, others nothing.
  void Cache(int32_t viCacheType);
  std::shared_ptr<clsNominativo> GetNominativo() const { return nullptr; }
  // Inserts or updates the contact's row. False when the write failed for
  // any reason but a lost connection (DbError kLostConnection is thrown).
  bool Save(clsNominativo& roNominativo);
  // Saves every entry in collection order, skipping failures.
  void SaveAll();

  // Saves the entries marked changed (chunk commit); one that cannot be
  // written stays marked changed for the next commit. Then drops the
  // numbers known to have no row if the database changed under them (see
  // CercaNominativo).
  void SalvaModificati();
  // Before SalvaModificati inside the chunk commit's group of saves on the
  // server form: the tallies of the changed contacts that have a row,
  // written by key in sets (see ScriviPerChiave).
  bool ScriviConteggiPerChiave();
  // SaveAll inside the end of run's group of saves on the server form: the
  // names and places of the contacts that have a row read back and their
  // tallies written by key, in sets; then the others one by one. False when
  // some row was not found (see ScriviPerChiave).
  bool SaveAllPerChiave();
  // The rows still marked changed (those SalvaModificati would write), and the
  // same marked changed again after a rollback undid their saves.
  std::vector<std::shared_ptr<clsNominativo>> DaSalvare() const { return AncoraModificati(changed_); }
  void SegnaDaSalvare(std::vector<std::shared_ptr<clsNominativo>> righe) {
    SegnaModificati(changed_, std::move(righe));
  }
  // Appends "Rubrica <number>" for each entry still marked changed after its
  // saves.
  void NonSalvati(std::vector<std::string>& righe) const;
  void SegnaModificato(const std::shared_ptr<clsNominativo>& n);
  // Forgets an entry that this run fetched or created (undo of a call).
  void Dimentica(const std::string& key);

  Collezione<clsNominativo>& Nominativi() { return nominativi_; }
  void SetNominativi(Collezione<clsNominativo> c);
  db::Connection* Connection() const { return connection_; }
  void SetConnection(db::Connection* c) { connection_ = c; }
  int32_t TipoAggiornamento() const { return tipo_aggiornamento_; }
  void SetTipoAggiornamento(int32_t v) { tipo_aggiornamento_ = v; }
  int32_t SaveStatus() const { return save_status_; }
  void SetSaveStatus(int32_t v) { save_status_ = v; }
  ContestoMotore* Chiamate() const { return chiamate_; }
  void SetChiamate(ContestoMotore* c) { chiamate_ = c; }

  // Number of `Rubrica` queries made by CercaNominativo one number at a
  // time, and of those made ahead by CercaInAnticipo (for tests).
  int64_t Interrogazioni() const { return queries_; }
  int64_t InterrogazioniInAnticipo() const { return queries_ahead_; }

 private:
  bool SalvaUnaVolta(clsNominativo& n);
  bool ScriviConteggi(const clsNominativo& n);
  // What tells that `Rubrica` may have changed since the negative lookups.
  int64_t VersioneRubrica();

  Collezione<clsNominativo> nominativi_;
  db::Connection* connection_ = nullptr;
  int32_t cache_type_ = 0;
  int32_t tipo_aggiornamento_ = 0;
  int32_t save_status_ = 0;  // ssSaved
  ContestoMotore* chiamate_ = nullptr;
  std::vector<std::shared_ptr<clsNominativo>> changed_;
  Collezione<char> absent_;  // the numbers known to have no row (no elements)
  int64_t absent_versione_ = -1;
  int64_t queries_ = 0;
  int64_t queries_ahead_ = 0;
  // The look-up ahead: the rows found and not asked for yet, by number; the
  // numbers found without a row; what told `Rubrica`'s state before it.
  bool in_anticipo_ = false;
  std::unordered_map<std::string, std::shared_ptr<clsNominativo>, HashNoCase, EqualNoCase>
      anticipati_;
  std::unordered_set<std::string, HashNoCase, EqualNoCase> senza_riga_anticipo_;
  int64_t versione_anticipo_ = -1;
};

}  // namespace narvos::engine

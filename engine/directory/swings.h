// Per-number call tallies (table `Swing`) for outside numbers that are no
// contact: calls each way, last call each way, conversation time and cost,
// fetched on demand by number and written back by row key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/directory/anagrafica_valori.h"
#include "engine/core/collezione.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::engine {

// One tally. Plain data.
class clsSwing {
 public:
  int32_t Status = 0;
  std::string Nome;
  std::string Numero;
  int32_t NumeroChiamateO = 0;
  int32_t NumeroChiamateI = 0;
  std::string Key;
  Date DataUltimaChiamataO;
  Date DataUltimaChiamataI;
  Date OraUltimaChiamataI;
  Date OraUltimaChiamataO;
  Date MinutiConversazione;
  Currency CostoConversazioni;
  std::string Derivato;
  bool Videotel = false;
  std::string Sito;
  int32_t PKId = 0;

  // Bookkeeping of this library: the tally in memory differs from the row.
  bool dirty_ = false;
  // The chunk record (RegistroChunk) that holds this entry as it was
  // before the open chunk, by the record's serial; 0 for none.
  uint64_t nel_chunk_ = 0;
};

// The tally collection, keyed by the number.
class clsSwings {
 public:
  clsSwings() = default;
  clsSwings(const clsSwings&) = delete;
  clsSwings& operator=(const clsSwings&) = delete;

  // Fetches the first `Swing` row of the number (any site) and files it;
  // false when there is none.
  bool CercaSwing(const std::string& vsNumero);
  // Looks the numbers not in the collection up ahead of their calls, in
  // sets (one statement per set). Until ChiudiAnticipo (each chunk commit)
  // CercaSwing answers them from what was found: the first row of a number
  // is filed when the number is asked for, as if it had been read then; a
  // number without a row is answered without a query (a tally this program
  // adds meanwhile is in the collection, which is asked first).
  void CercaInAnticipo(std::span<const std::string> numeri);
  // Drops what the look-up ahead found and has not been asked for.
  void ChiudiAnticipo();
  // Number of `Swing` queries made by CercaSwing one number at a time, and
  // of those made ahead by CercaInAnticipo (for tests).
  int64_t Interrogazioni() const { return queries_; }
  int64_t InterrogazioniInAnticipo() const { return queries_ahead_; }
  void SaveAll();
  void Cache(int32_t viCacheType);
  // Inserts or updates the tally's row. False when the write failed for any
  // reason but a lost connection (DbError kLostConnection is thrown).
  bool Save(clsSwing& roSwing);

  // Saves the tallies marked changed (chunk commit); one that cannot be
  // written stays marked changed for the next commit.
  void SalvaModificati();
  // Before SalvaModificati inside the chunk commit's group of saves on the
  // server form: the changed tallies that have a row, written by key in
  // sets (see ScriviPerChiave).
  bool ScriviPerChiave();
  // After ScriviPerChiave in the same group: the changed tallies still
  // without a row inserted in sets of rows (one INSERT … RETURNING per set,
  // the sets of powers of two rows so that few texts are prepared), each
  // once however often it is listed, in the order SalvaModificati would
  // insert them one by one, each given its key and marked written. False,
  // with nothing marked, when the rows returned do not match the tallies
  // (the group is then written again one row at a time). A failed write
  // reaches the caller.
  bool InserisciNuoviInsieme();
  // SaveAll inside the end of run's group of saves on the server form: the
  // tallies that have a row written by key in sets, then the others one by
  // one. False when some row was not found (see ScriviPerChiave).
  bool SaveAllPerChiave();
  // The rows still marked changed (those SalvaModificati would write), and the
  // same marked changed again after a rollback undid their saves.
  std::vector<std::shared_ptr<clsSwing>> DaSalvare() const { return AncoraModificati(changed_); }
  void SegnaDaSalvare(std::vector<std::shared_ptr<clsSwing>> righe) {
    SegnaModificati(changed_, std::move(righe));
  }
  void SegnaModificato(const std::shared_ptr<clsSwing>& s);
  // Appends "Swing <number>" for each tally still marked changed after its
  // saves.
  void NonSalvati(std::vector<std::string>& righe) const;

  // Null when `Swings` holds no collection.
  Collezione<clsSwing>* Swings() { return swings_.get(); }
  void SetSwings(std::unique_ptr<Collezione<clsSwing>> c);
  db::Connection* Connection() const { return connection_; }
  void SetConnection(db::Connection* c) { connection_ = c; }
  int32_t TipoAggiornamento() const { return tipo_aggiornamento_; }
  void SetTipoAggiornamento(int32_t v) { tipo_aggiornamento_ = v; }
  ContestoMotore* Chiamate() const { return chiamate_; }
  void SetChiamate(ContestoMotore* c) { chiamate_ = c; }

 private:
  bool SalvaUnaVolta(clsSwing& s);

  std::unique_ptr<Collezione<clsSwing>> swings_;
  db::Connection* connection_ = nullptr;
  int32_t cache_type_ = 0;
  int32_t tipo_aggiornamento_ = 0;
  ContestoMotore* chiamate_ = nullptr;
  std::vector<std::shared_ptr<clsSwing>> changed_;
  int64_t queries_ = 0;
  int64_t queries_ahead_ = 0;
  // The look-up ahead: the rows found and not asked for yet, by number, and
  // the numbers found without a row.
  bool in_anticipo_ = false;
  std::unordered_map<std::string, std::shared_ptr<clsSwing>, HashNoCase, EqualNoCase> anticipati_;
  std::unordered_set<std::string, HashNoCase, EqualNoCase> senza_riga_;
};

}  // namespace narvos::engine

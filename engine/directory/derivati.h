// Extensions of the exchange (table `Derivati`): the directory data that the
// costing copies into every call of an extension, its privacy, tally and
// mark-up settings, and the running totals of its outgoing calls with their
// thresholds. `clsDerivati` preloads the whole table; rows are addressed by
// site and number when they are written back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/directory/anagrafica_valori.h"
#include "engine/core/collezione.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::engine {


// One extension. Plain data; `Status` is scratch state of the call being
// costed and is never saved.
class clsDerivato {
 public:
  int32_t PKId = 0;
  std::string Numero;
  std::string Nome;
  std::string Sito;
  std::string Reparto;
  std::string CentroDiCosto;
  std::string Ubicazione;
  int16_t Privacy = 0;
  bool Swing = false;
  Currency Ricarico;
  int32_t TotMinuti = 0;
  int32_t TotChiamate = 0;
  Currency TotCosto;
  int32_t SogliaMinuti = 0;
  int32_t SogliaChiamate = 0;
  Currency SogliaCosto;
  std::string SogliaSuperata;
  int32_t Status = 0;  // a `Stato` value
  std::string Key;

  // Bookkeeping of this library: true while the totals in memory differ from
  // what was last written to the row (saved at the next chunk commit).
  bool dirty_ = false;
  // The connection's ReadsStableSerial() when the settings were last read
  // from the row PKId, the first of the number and site (or written to
  // it); 0 for none.
  uint64_t letto_ = 0;
  // The chunk record (RegistroChunk) that holds this entry as it was
  // before the open chunk, by the record's serial; 0 for none.
  uint64_t nel_chunk_ = 0;
};

// The extension collection. Every loaded extension is held under
// Numero "¦" Sito (case ignored).
class clsDerivati {
 public:
  clsDerivati();
  clsDerivati(const clsDerivati&) = delete;
  clsDerivati& operator=(const clsDerivati&) = delete;

  // Adds a row for an extension not yet listed and files the new extension.
  // False (nothing written or filed) for an empty number or a failed insert,
  // whose text goes to the batch's `SegnalaErrore`.
  bool InserimentoAutomaticoDerivato(const std::string& vsDerivato, const std::string& vsSito,
                                     std::shared_ptr<clsDerivato>& roDerivato);
  // Saves every extension in collection order; an extension whose save fails
  // is skipped (and stays marked changed when it was). A lost connection
  // reaches the caller.
  void SaveAll();
  // Writes the totals of one extension, refreshing its settings from its row
  // (or adding the row when there is none). False when the write failed for
  // any reason but a lost connection (DbError kLostConnection is thrown);
  // the row then keeps what it had and the extension its values.
  bool Save(clsDerivato& roDerivato);
  // Loads the table when `viCacheType` is ctPreload (2); otherwise nothing.
  void Cache(int32_t viCacheType);
  std::shared_ptr<clsDerivato> GetDerivato() const { return nullptr; }

  // Saves the extensions marked changed since their last write (chunk commit).
  // One that cannot be written stays marked changed, to be tried again at
  // the next commit; the others are written. A lost connection reaches the
  // caller.
  void SalvaModificati();
  // Before SalvaModificati inside the chunk commit's group of saves on the
  // server form: the totals of the changed extensions that have a row,
  // written by key in sets (see ScriviPerChiave).
  bool ScriviTotaliPerChiave();
  // The rows still marked changed (those SalvaModificati would write), and the
  // same marked changed again after a rollback undid their saves.
  std::vector<std::shared_ptr<clsDerivato>> DaSalvare() const { return AncoraModificati(changed_); }
  void SegnaDaSalvare(std::vector<std::shared_ptr<clsDerivato>> righe) {
    SegnaModificati(changed_, std::move(righe));
  }
  // Appends a description of each extension still marked changed after its
  // saves ("Derivati <number> (<site>)").
  void NonSalvati(std::vector<std::string>& righe) const;
  // Marks an extension as changed in memory.
  void SegnaModificato(const std::shared_ptr<clsDerivato>& d);
  // Adds the automatic row of an extension again (its first insert was
  // rolled back); a failure other than a lost connection is ignored, the
  // extension's next save then adds its row.
  void ReinserisciAutomatico(const clsDerivato& d);

  Collezione<clsDerivato>& Derivati() { return derivati_; }
  void SetDerivati(Collezione<clsDerivato> c) { derivati_ = std::move(c); }
  db::Connection* Connection() const { return connection_; }
  void SetConnection(db::Connection* c) { connection_ = c; }
  int32_t TipoAggiornamento() const { return tipo_aggiornamento_; }
  void SetTipoAggiornamento(int32_t v) { tipo_aggiornamento_ = v; }
  ContestoMotore* Chiamate() const { return chiamate_; }
  void SetChiamate(ContestoMotore* c) { chiamate_ = c; }

 private:
  bool SalvaUnaVolta(clsDerivato& d);
  bool ScriviTotali(const clsDerivato& d);
  void InserisciRigaAutomatica(const std::string& numero, const std::string& sito);
  // The same, passed over on failure by the caller: on the server form under
  // a savepoint of its own inside a transaction.
  void InserisciIsolata(const std::string& numero, const std::string& sito);

  Collezione<clsDerivato> derivati_;
  db::Connection* connection_ = nullptr;
  int32_t cache_type_ = 0;
  int32_t tipo_aggiornamento_ = 0;
  ContestoMotore* chiamate_ = nullptr;
  std::string note_text_;
  std::string failure_prefix_;
  std::vector<std::shared_ptr<clsDerivato>> changed_;
};

}  // namespace narvos::engine

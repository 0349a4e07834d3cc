// Library-internal parts of the batch run: the chunk writer that groups the
// writes of a Process run into transactions, the Filter check, and the texts
// of the batch object.
//
// Chunks. A run writes its rows in chunks: one transaction holds a run of
// rows (bounded by EngineOptions::chunk_rows and chunk_time) and each row's
// writes sit under the row's own savepoint. At each commit the batch's
// SalvaModificheChunk() writes, inside the transaction, every extension,
// contact and tally row that the chunk's calls changed, so the database is
// consistent at every commit. A row that ends unsaved is rolled back to its
// savepoint and AnnullaContributiRiga() takes its contributions back in
// memory. Before any wait (a save retry, a pause) the open chunk is committed
// without the row in progress, so no lock is held while waiting.
//
// Row protocol, driven by Process and clsChiamata::Save:
//   IniziaRiga()  -> [steps] -> Save: attempt ... LiberaPerAttesa() / wait /
//   RiprendiRiga() ... -> RigaSalvata() or ScartaRiga(); ForseCommit()
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/callengine.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

// Texts of the batch object (string table of the library).
inline constexpr std::string_view kTestoNessunaConnessione = "Nessuna connessione aperta";  // 20501
inline constexpr std::string_view kTestoAperturaDsn = "Errore nell'apertura del DSN ";      // 20519
inline constexpr std::string_view kTestoAttenzione = "Attenzione";                            // 51
inline constexpr std::string_view kTestoRegistroInaccessibile =
    "Impossibile accedere al registro per valore QueryTimeout, verr\xC3\xA0 impostato quello di "
    "default (";  // 20701
inline constexpr std::string_view kTestoSec = " sec.).";  // 20702
inline constexpr std::string_view kTestoQueryTimeoutErrato =
    "Valore Query Timeout errato, verr\xC3\xA0 impostato quello di default (";  // 20703
inline constexpr std::string_view kTestoTutte = "Tutte";                              // 20811

// The key store value of the query time-out.
inline constexpr std::string_view kChiaveProcessor = "software\\Ombrik\\Narvo's 2000\\Processor";
inline constexpr std::string_view kValoreQueryTimeout = "QueryTimeout";
inline constexpr int kQueryTimeoutDefault = 30;

// The row total reported when NoCount is set.
inline constexpr int32_t kTotaleSenzaConteggio = 999999;

// Runs the step of Operation position `pos` (1-19; 6 and 7 are worked out
// here, 17 runs nothing) on `c`.
void EseguiPosizione(clsChiamata& c, int pos);

// The query time-out from the key store value read as characters (the
// terminating NUL included, as the registry returns it; nullopt when the key
// or the value is missing). Returns the time-out in seconds and sets
// `avviso` to the warning to show ("" for none).
int ValutaQueryTimeout(const std::optional<std::string>& letto, std::string* avviso);
// The warning shown when the key store cannot be reached at all.
std::string AvvisoRegistroInaccessibile();

// Checks that `filter` is one read-only SELECT (a WITH query, views and ODBC
// escapes are fine); throws ErroreMotore kErrFiltroNonValido otherwise.
void VerificaFiltro(std::string_view filter);

class ChunkWriter {
 public:
  ChunkWriter(db::Connection& conn, clsChiamate& batch, const EngineOptions& options);
  // Rolls back an open transaction; never throws.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Starts a row: opens the chunk's transaction when none is open, then the
  // row's savepoint, and tells the directory collections (InizioRiga).
  void IniziaRiga();
  // The row is saved: releases its savepoint (FineRiga).
  void RigaSalvata();
  // The row ends unsaved: rolls back to its savepoint and takes its
  // contributions back (unless already taken back before a wait) (FineRiga).
  void ScartaRiga();
  // Before a wait inside a row: rolls the row back to its savepoint, takes
  // its contributions back and commits the rows completed so far.
  void LiberaPerAttesa();
  // After such a wait, before the next attempt: a new transaction and
  // savepoint, and the row's contributions applied again.
  void RiprendiRiga();
  // Between rows: commits when the chunk is full by count or by time.
  void ForseCommit();
  // Between rows: commits the open chunk, if any.
  void Commit();
  // Drops the open chunk (lost connection); never throws.
  void Abbandona();

  bool TransazioneAperta() const { return in_transaction_; }
  // Between IniziaRiga and RigaSalvata / ScartaRiga.
  bool RigaInCorso() const { return riga_in_corso_; }
  int64_t RigheNelChunk() const { return righe_; }

 private:
  void Begin();
  void Traccia(std::string_view passo);

  db::Connection& conn_;
  clsChiamate& batch_;
  const EngineOptions& options_;
  bool in_transaction_ = false;
  bool riga_aperta_ = false;
  bool riga_in_corso_ = false;
  bool contributi_tolti_ = false;
  int64_t righe_ = 0;
  std::chrono::steady_clock::time_point inizio_;
};

}  // namespace narvos::engine

// Library-internal parts of the batch run: the chunk writer that groups the
// writes of a Process run into transactions, and the texts
// of the batch object.
//
// Chunks. A run writes its rows in chunks: one transaction holds a run of
// rows (bounded by EngineOptions::chunk_rows and chunk_time) and each row's
// writes sit under the row's own savepoint. At each commit the batch's
// SalvaModificheChunk() writes, inside the transaction, every extension,
// contact and tally row that the chunk's calls changed, so the database is
// consistent at every commit; a directory row that cannot be written stays
// changed in memory, is tried again at the next commit and is reported at
// the end of the run. A row that ends unsaved is rolled back to its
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
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "engine/callengine.h"
#include "platform/db.h"

namespace narvos::engine {

// Numbers of the batch object's texts in the library's string table.
inline constexpr int kTestoNessunaConnessione = 20501;  // "Nessuna connessione aperta"
inline constexpr int kTestoAperturaDsn = 20519;         // "Errore nell'apertura del DSN "
inline constexpr int kTestoAttenzione = 51;             // "Attenzione"
inline constexpr int kTestoRegistroInaccessibile = 20701;
inline constexpr int kTestoSec = 20702;                 // " sec.)."
inline constexpr int kTestoQueryTimeoutErrato = 20703;
inline constexpr int kTestoTutte = 20811;               // "Tutte"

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

// The batch object's connection: one object for the life of the batch that
// forwards to the connection opened last (none after a close). Writes made
// through it (or through the key sets it opens) while a row is in progress
// first open the row's savepoint on SQLite, where a failed statement leaves
// the transaction usable, so rows that write nothing but their call row need
// none; on ODBC every row gets its savepoint at once.
class ConnessioneMotore final : public db::Connection {
 public:
  bool Aperta() const { return inner_ != nullptr; }
  db::Connection* Interna() const { return inner_.get(); }
  // Replaces the connection behind this object (the old one is released).
  // A SQLite file gets its checkpoints from a thread of their own for as
  // long as the connection is held, off the run's path.
  void Sostituisci(std::unique_ptr<db::Connection> inner) {
    Rilascia();
    inner_ = std::move(inner);
    checkpoints_ = db::StartBackgroundCheckpoints(*inner_);
  }
  void Rilascia() {
    checkpoints_.reset();
    inner_.reset();
  }
  void SetChunk(ChunkWriter* chunk) { chunk_ = chunk; }

  db::Backend backend() const override { return I().backend(); }
  std::string DbmsName() const override { return I().DbmsName(); }
  std::string RedactedConnectionText() const override { return I().RedactedConnectionText(); }
  int64_t Execute(std::string_view sql, std::span<const db::Value> params) override;
  std::unique_ptr<db::Cursor> Query(std::string_view sql,
                                    std::span<const db::Value> params) override {
    return I().Query(sql, params);
  }
  std::unique_ptr<db::KeySet> OpenKeySet(std::string_view sql, const db::KeySetOptions& options,
                                         std::span<const db::Value> params) override;
  int64_t LastInsertId() override { return I().LastInsertId(); }
  void Begin() override { I().Begin(); }
  void Commit() override { I().Commit(); }
  void Rollback() override { I().Rollback(); }
  bool InTransaction() const override { return inner_ && inner_->InTransaction(); }
  void CreateSavepoint(std::string_view name) override { I().CreateSavepoint(name); }
  void ReleaseSavepoint(std::string_view name) override { I().ReleaseSavepoint(name); }
  void RollbackToSavepoint(std::string_view name) override { I().RollbackToSavepoint(name); }
  bool TransactionAborted() const override { return inner_ && inner_->TransactionAborted(); }
  bool FailureAbortsTransaction() const override {
    return inner_ && inner_->FailureAbortsTransaction();
  }
  void SetQueryTimeout(int seconds) override { I().SetQueryTimeout(seconds); }
  int QueryTimeout() const override { return I().QueryTimeout(); }
  std::vector<std::string> Tables() override { return I().Tables(); }
  bool TableExists(std::string_view table) override { return I().TableExists(table); }
  std::vector<db::ColumnInfo> Columns(std::string_view table) override {
    return I().Columns(table);
  }
  void CreateTable(std::string_view table, std::span<const db::ColumnInfo> columns) override;
  void RenameTable(std::string_view from, std::string_view to) override;
  void DropTable(std::string_view table) override;
  void AddColumn(std::string_view table, const db::ColumnInfo& column) override;
  int64_t MakeTable(std::string_view new_table, std::string_view select_sql,
                    std::span<const db::Value> params) override;
  void Compact() override { I().Compact(); }
  void Close() override {
    checkpoints_.reset();
    if (inner_) inner_->Close();
  }
  bool IsOpen() const override { return inner_ && inner_->IsOpen(); }

  // Called before a write: opens the row's savepoint when it is due.
  void PrimaDiScrivere();

 private:
  db::Connection& I() const;

  std::unique_ptr<db::Connection> inner_;
  std::unique_ptr<db::BackgroundCheckpoints> checkpoints_;
  ChunkWriter* chunk_ = nullptr;
};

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
  // Between rows: commits the open chunk, if any, then pauses (see
  // EngineOptions::commit_pause_max) so that a waiting writer gets in.
  void Commit();
  // Drops the open chunk (lost connection); never throws.
  void Abbandona();

  bool TransazioneAperta() const { return in_transaction_; }
  // Between IniziaRiga and RigaSalvata / ScartaRiga.
  bool RigaInCorso() const { return riga_in_corso_; }
  // Before a write other than the call row's: opens the row's savepoint if
  // it is not open yet.
  void PrimaDiScrivere();
  int64_t RigheNelChunk() const { return righe_; }

 private:
  void Begin();
  // Rolls the open row back to its savepoint and takes its contributions
  // back, once.
  void TogliRiga();
  void Traccia(std::string_view passo);

  db::Connection& conn_;
  clsChiamate& batch_;
  const EngineOptions& options_;
  bool in_transaction_ = false;
  bool pigro_ = false;  // the row's savepoint waits for its first write
  bool riga_aperta_ = false;
  bool riga_in_corso_ = false;
  bool contributi_tolti_ = false;
  int64_t righe_ = 0;
  std::chrono::steady_clock::time_point inizio_;
  // When the transaction took the write lock, by the steady clock.
  std::chrono::steady_clock::time_point inizio_blocco_;
};

}  // namespace narvos::engine

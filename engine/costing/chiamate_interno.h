// Library-internal parts of the batch run: the chunk writer that groups the
// writes of a Process run into transactions, and the texts
// of the batch object.
//
// Chunks. A run writes its rows in chunks: one transaction holds a run of
// rows (bounded by EngineOptions::chunk_rows and chunk_time) and each row's
// writes sit under the row's own savepoint (see "Savepoints" below for the
// server form). At each commit the batch's
// SalvaModificheChunk() writes, inside the transaction, every extension,
// contact and tally row that the chunk's calls changed, so the database is
// consistent at every commit; a directory row that cannot be written stays
// changed in memory, is tried again at the next commit and is reported at
// the end of the run. A row that ends unsaved is rolled back to its
// savepoint and AnnullaContributiRiga() takes its contributions back in
// memory. Before any wait (a save retry, a pause) the open chunk is committed
// without the row in progress, so no lock is held while waiting.
//
// Savepoints. On a SQLite file a failed statement mostly undoes itself
// alone, so a row's savepoint is set only before its first write other
// than its call row (for a failure that ends the whole transaction, see
// "A transaction the file ended" below). Where a failed statement aborts
// the whole transaction (the server
// form), a savepoint per row would cost two round trips a row and, past 64
// in a transaction, slow every other session's snapshots; there the chunk
// sets one savepoint at its start and its call rows are written without
// savepoints, each row's written columns kept in memory. On a failure the
// chunk rolls back to its savepoint and writes the rows it had completed
// again one by one, each under a row savepoint that the next one's release
// replaces in one round trip, and the rest of the chunk goes on that way.
// The failing row then ends as it would under its own savepoint (retried,
// or left unsaved). A row that writes anything but its call row (a
// directory row, in immediate mode) cannot be written again from memory:
// the chunk's savepoint moves to that row's start before its first such
// write, and past the row when it is saved. Should a completed row fail
// when written again, the chunk cannot commit: the run ends with that
// failure and the directory collections are dropped (the next Cache
// reloads them), as after any commit that fails.
//
// On a file. The chunk's transaction takes the write lock at its start
// (BEGIN IMMEDIATE) and each row is costed and written under it, in either
// update mode: each call row by its key as soon as it is costed, with only
// the columns whose value changed, bound where they are (Save; a row that
// let go of the lock for a wait goes through an edit instead; a failed
// one-row UPDATE undoes itself, so a row's savepoint is set only before
// its first write of anything else). A chunk holds the lock at most
// EngineOptions::lock_run_max, then commits and leaves it free for
// lock_gap, so that a program waiting for it with SQLite's default busy
// handler gets in; in batch update mode the directory rows the chunk's
// calls changed are written at that commit, and only there. Rows read
// ahead before the lock was taken are read again when another connection
// has committed since (the file's data version): no call is costed from
// values another program has changed meanwhile.
//
// A transaction the file ended. A write that SQLite interrupts (the query
// time-out), or that finds the disk full, fails to read or write the file,
// runs out of memory or cannot get a lock, may make SQLite roll back the
// whole transaction: the connection then reports it lost
// (Connection::TransactionAborted) and refuses every statement until it is
// rolled back, so nothing is ever written outside the chunk's transaction.
// Everything the chunk wrote is gone, its directory rows too. The chunk
// keeps, for that, where it started (its first row, the progress count and
// the run's counts) and each entry its rows changed as it was before it
// (clsChiamate::InizioChunk, RegistroChunk in directory/contributi.h). When
// the transaction is found gone:
//   - with rows saved in it, the chunk is taken back (TogliChunk): the row
//     in progress and every saved row give their contributions back, the
//     counts return to the chunk's start, and Process costs the rows again
//     from its first row (Ripresa), as a failed save goes on: a transient
//     failure (the time-out, a lock) is reported with SaveDataError and
//     waited for first. The row whose failure ended it then starts a chunk
//     of its own, the rows before it committed first, so that a failure
//     that comes again takes back that row alone;
//   - with no row saved in it, only the row in progress was in it: it goes
//     on as its own failed save does (retried after a wait, or left
//     unsaved);
//   - inside a row, by a directory write (immediate mode, an extension
//     added on the fly), or by a statement the connection then refused:
//     the row fails as a failed save, is reported and, for a transient
//     failure, taken back with the chunk as above when rows were saved in
//     it (LasciaPerRiprova), else alone, waited for and costed again;
//   - at the commit (a directory row's write, or the commit itself), the
//     chunk is taken back as above; a transient failure is reported, waited
//     for and the rows costed again, at most 1000 times in a row; any other
//     ends the run with its error, every chunk before it committed and
//     nothing of this one written.
//
// Held rows. In batch update mode on the server form a round trip per call
// row would cost most of the run: a chunk holds its rows' call-row writes
// and their progress events in memory, with each row's record of
// contributions, and writes them out in sets by key (KeySet::RewriteByKey)
// at the commit, before the directory saves; also every block of rows,
// before a write of anything else inside a row (the row then ends its
// chunk), and before a key selected twice is read again. Each held row
// keeps only the columns whose value changed, as Update() writes them.
// Only then are the rows' events told, each with a view of its call and
// the counts as they were, so that nothing told is ever taken back. When
// the set write fails or changes fewer rows than it was given (a row
// refused, locked, changed or deleted by another program), the chunk rolls
// back to its savepoint and writes the rows one by one under row
// savepoints, telling each row's event once it is written; at the first
// row that cannot be written, that row and every row after it are taken
// back in memory (their records undone, last first, the run's counts as
// they were at its start) and Process costs them again from there with row
// savepoints. A stop or pause asked for by an event's handler takes back
// the rows after that event the same way, after the rows up to it are
// written again.
//
// Rows changed meanwhile (the server form). A held row was read, and its
// values worked out, with no lock on it: another program may change it
// before it is written (a number corrected at another workstation). Each
// held row keeps its version as read (KeySet::VersionAsRead, the row's
// xmin, which rides the UPDATE) and is written only while the row is still
// so; one that has changed counts as a row that could not be written, so
// that it and the rows after it are costed again from what they now hold.
// A row that writes inside itself is checked the same way first.
//
// Row protocol, driven by Process (CorsaRighe in chiamate_process.cc) and
// clsChiamata::Save:
//   IniziaRiga()  -> [steps] -> Save: attempt ... LiberaPerAttesa() / wait /
//   RiprendiRiga() ... -> RigaSalvata() or ScartaRiga(); ForseConferma()
// The writer (ChunkWriter, at the end of this file, in chiamate_chunk.cc)
// is built from the chunk's transaction (TransazioneChunk), the row's point
// of rollback (PuntoDiRipristino) and the held rows (RigheTenute, in
// chiamate_tenute.cc), with the row's state (ChunkWriter::StatoRiga).
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "engine/callengine.h"
#include "platform/db/db.h"

namespace narvos::engine {

// Numbers of the batch object's texts in the library's string table.
inline constexpr int kTestoNessunaConnessione = 20501;  // "Nessuna connessione aperta"
inline constexpr int kTestoAperturaDsn = 20519;         // "Errore nell'apertura del DSN "
inline constexpr int kTestoAttenzione = 51;             // "Attenzione"
inline constexpr int kTestoRegistroInaccessibile = 20701;
inline constexpr int kTestoSec = 20702;                 // " sec.)."
inline constexpr int kTestoQueryTimeoutErrato = 20703;
inline constexpr int kTestoTutte = 20811;               // "Tutte"

// The attempts of a save whose failure may pass (a lock, the query
// time-out), one second apart: a call row's, a directory row's, a commit's.
inline constexpr int kTentativiSalvataggio = 1000;

// The key store value of the query time-out.
inline constexpr std::string_view kChiaveProcessor = "software\\Ombrik\\Narvo's 2000\\Processor";
inline constexpr std::string_view kValoreQueryTimeout = "QueryTimeout";
inline constexpr int kQueryTimeoutDefault = 30;

// The call rows a chunk holds at most before they go out together (the
// server form in batch update mode; the chunk stays open).
inline constexpr size_t kRigheTenuteServer = 2048;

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

// Whether a run on `conn` writes its chunks' call rows under one savepoint
// of the chunk (see "Savepoints" above): on the server form.
inline bool SavepointDiChunk(const db::Connection& conn, const EngineOptions& options) {
  return !options.row_savepoints && conn.FailureAbortsTransaction();
}

// What the waits of the run's statements for a lock another program holds
// answer to (db::WaitWatch): a stop asked for, and the time of the save
// attempt in progress. A save attempt (a chunk's commit, an end-of-run save,
// TentativoSalvataggio) waits for locks at most the query time-out as a
// whole, however many statements it makes (a row-at-a-time save after a
// save in sets shares its time); once one of its waits is given up, for a
// stop or for its time, its later writes fail at once (the connection
// refuses them; its reads wait for no lock) and the attempt ends as a
// failed one.
class ControlloAttese {
 public:
  enum class Abbandono : uint8_t { kNessuno, kFermo, kTempo };

  explicit ControlloAttese(std::function<bool()> fermo_esterno = nullptr)
      : fermo_esterno_(std::move(fermo_esterno)) {}

  // Whether the wait in progress is to be given up, and why it was (kept
  // until the next attempt starts). Any thread.
  bool DaAbbandonare();
  Abbandono Abbandonata() const {
    return static_cast<Abbandono>(abbandono_.load(std::memory_order_relaxed));
  }
  // A stop asked for, as the run's thread knows it.
  void Fermo(bool si) { fermo_.store(si, std::memory_order_relaxed); }

  // A save attempt starts (`secondi`: its time, 0 for none) and ends; an
  // attempt inside another is part of it.
  void IniziaTentativo(int secondi);
  void FineTentativo();
  // Inside an attempt whose wait was given up: its statements are refused.
  bool Rifiuta() const { return livello_ > 0 && Abbandonata() != Abbandono::kNessuno; }

 private:
  void Segna(Abbandono a) {
    uint8_t nessuno = 0;
    abbandono_.compare_exchange_strong(nessuno, static_cast<uint8_t>(a),
                                       std::memory_order_relaxed);
  }

  const std::function<bool()> fermo_esterno_;
  std::atomic<bool> fermo_{false};
  std::atomic<int64_t> scadenza_ns_{0};  // the steady clock's; 0: none
  std::atomic<uint8_t> abbandono_{0};
  int livello_ = 0;  // the run's thread only
};

// A save attempt of the run (see ControlloAttese), for its scope.
class TentativoSalvataggio {
 public:
  TentativoSalvataggio(ControlloAttese& attese, int secondi) : attese_(attese) {
    attese_.IniziaTentativo(secondi);
  }
  ~TentativoSalvataggio() { attese_.FineTentativo(); }
  TentativoSalvataggio(const TentativoSalvataggio&) = delete;
  TentativoSalvataggio& operator=(const TentativoSalvataggio&) = delete;

 private:
  ControlloAttese& attese_;
};

// The batch object's connection: one object for the life of the batch that
// forwards to the connection opened last (none after a close). Writes made
// through it (or through the key sets it opens), and savepoints set through
// it, while a row is in progress first tell the chunk writer
// (PrimaDiScrivere), which sets the row's point of rollback when it is due.
class ConnessioneMotore final : public db::Connection {
 public:
  // The longest wait, at the close, for the other connections to leave the
  // log, in milliseconds.
  static constexpr int kAttesaLog = 200;
  bool Aperta() const { return inner_ != nullptr; }
  db::Connection* Interna() const { return inner_.get(); }
  // Replaces the connection behind this object (the old one is released).
  // A SQLite file gets its checkpoints from a thread of their own for as
  // long as the connection is held, off the run's path.
  // Its statements' waits answer to `attese` from the next connection on,
  // `attesa` being called on the run's thread while one waits on a file,
  // and on the server too once AttesaAncheSulServer is set.
  void ImpostaAttese(std::shared_ptr<ControlloAttese> attese, std::function<bool()> attesa) {
    attese_ = std::move(attese);
    attesa_ = std::move(attesa);
  }
  // Whether a statement waiting on the server for a lock keeps calling
  // `attesa` on the run's thread (db::WaitWatch::keep_waiting_on_server),
  // for the connection held and the next ones.
  void AttesaAncheSulServer(bool si) {
    attesa_sul_server_ = si;
    if (inner_) ImpostaSorveglianza();
  }
  void Sostituisci(std::unique_ptr<db::Connection> inner) {
    Rilascia();
    inner_ = std::move(inner);
    ImpostaSorveglianza();
    checkpoints_ = db::StartBackgroundCheckpoints(*inner_);
  }
  void Rilascia() {
    checkpoints_.reset();
    inner_.reset();
  }
  void ImpostaChunk(ChunkWriter* chunk) { chunk_ = chunk; }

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
  void RequireOneReadingStatement(std::string_view sql) override {
    I().RequireOneReadingStatement(sql);
  }
  void RunReadOnly(const std::function<void()>& read) override { I().RunReadOnly(read); }
  int64_t LastInsertId() override { return I().LastInsertId(); }
  int64_t UpdateByKey(std::string_view table, std::string_view key_column,
                      std::span<const std::string> columns, std::span<const int64_t> keys,
                      std::span<const db::Value> values,
                      std::span<const int64_t> versions) override {
    db::Connection& c = I();
    RifiutaSeAbbandonato();
    PrimaDiScrivere();
    return c.UpdateByKey(table, key_column, columns, keys, values, versions);
  }
  int64_t InsertReturningKey(std::string_view sql, std::span<const db::Value> params,
                             std::string_view key_column) override {
    db::Connection& c = I();
    RifiutaSeAbbandonato();
    PrimaDiScrivere();
    return c.InsertReturningKey(sql, params, key_column);
  }
  int64_t UpdateReturning(std::string_view table, std::string_view set, std::string_view where,
                          std::span<const db::Value> params, std::string_view returning,
                          const std::function<void(const db::Cursor&)>& row) override {
    db::Connection& c = I();
    RifiutaSeAbbandonato();
    PrimaDiScrivere();
    return c.UpdateReturning(table, set, where, params, returning, row);
  }
  uint64_t ReadsStableSerial() const override { return inner_ ? inner_->ReadsStableSerial() : 0; }
  void Begin() override { I().Begin(); }
  void Commit() override { I().Commit(); }
  void Rollback() override { I().Rollback(); }
  bool InTransaction() const override { return inner_ && inner_->InTransaction(); }
  void CreateSavepoint(std::string_view name) override {
    db::Connection& c = I();
    RifiutaSeAbbandonato();
    PrimaDiScrivere();
    c.CreateSavepoint(name);
  }
  void ReleaseSavepoint(std::string_view name) override { I().ReleaseSavepoint(name); }
  void ReplaceSavepoint(std::string_view name) override { I().ReplaceSavepoint(name); }
  void RollbackToSavepoint(std::string_view name) override { I().RollbackToSavepoint(name); }
  bool TransactionAborted() const override { return inner_ && inner_->TransactionAborted(); }
  const db::DbError* TransactionFailure() const override {
    return inner_ ? inner_->TransactionFailure() : nullptr;
  }
  // False while a group of directory saves runs under one savepoint of the
  // group (SalvaGruppo): the saves then take no savepoint of their own.
  bool FailureAbortsTransaction() const override {
    return inner_ && inner_->FailureAbortsTransaction() && !in_gruppo_;
  }
  // Runs `salva`, the directory saves of a chunk commit, with as few round
  // trips as it can: where a failed statement aborts the transaction, the
  // saves run under one savepoint with none of their own (InGruppo), and
  // may write rows by key in sets (UpdateByKey); when one failed (the
  // transaction aborted) or `salva` returns false (a set of writes did not
  // find every row), the group is rolled back to it, `ripristina` marks the
  // rows changed again, and `salva` runs once more outside the group, each
  // save under a savepoint of its own. Elsewhere `salva` runs as it is;
  // when the database ended the transaction in it (a SQLite file),
  // `ripristina` marks the rows changed again, their writes gone.
  void SalvaGruppo(const std::function<bool()>& salva, const std::function<void()>& ripristina);
  // True while `salva` runs inside the group.
  bool InGruppo() const { return in_gruppo_; }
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
  // Closes the connection. A file's log is emptied first when no other
  // connection is using it (waiting for that a moment at most): otherwise
  // it stays at the size the run made it, tens of megabytes, until the last
  // program using the file closes it.
  void Close() override {
    checkpoints_.reset();
    if (!inner_) return;
    if (inner_->IsOpen() && !inner_->InTransaction()) inner_->TruncateLog(kAttesaLog);
    inner_->Close();
  }
  bool IsOpen() const override { return inner_ && inner_->IsOpen(); }
  std::optional<db::FileIdentity> OpenedFile() const override {
    return inner_ ? inner_->OpenedFile() : std::nullopt;
  }
  bool FileReplaced() const override { return inner_ && inner_->FileReplaced(); }

  // Called before a write: opens the row's savepoint when it is due.
  void PrimaDiScrivere();

 private:
  db::Connection& I() const;
  // Inside a save attempt that gave a wait up, a write fails at once.
  void RifiutaSeAbbandonato() const {
    if (attese_ && attese_->Rifiuta()) [[unlikely]] Rifiutata();
  }
  [[noreturn]] void Rifiutata() const;
  // The watch of the waits of the connection held (see ImpostaAttese).
  void ImpostaSorveglianza() {
    if (!attese_) return;
    inner_->SetWaitWatch(db::WaitWatch{attesa_,
                                       [attese = attese_] { return attese->DaAbbandonare(); },
                                       attesa_sul_server_});
  }

  std::unique_ptr<db::Connection> inner_;
  std::unique_ptr<db::BackgroundCheckpoints> checkpoints_;
  ChunkWriter* chunk_ = nullptr;
  bool in_gruppo_ = false;
  std::shared_ptr<ControlloAttese> attese_;
  std::function<bool()> attesa_;
  bool attesa_sul_server_ = false;  // AttesaAncheSulServer
};

// A set of row keys kept in one table of open addressing that is emptied,
// not freed: adding the key of each held row allocates nothing once the
// table has grown to a block's rows.
class InsiemeChiavi {
 public:
  void Aggiungi(int64_t chiave);
  bool Contiene(int64_t chiave) const;
  bool Vuoto() const { return quante_ == 0; }
  void Svuota();

 private:
  size_t Inizio(int64_t chiave) const;
  void Cresci();

  std::vector<int64_t> chiavi_;
  std::vector<uint8_t> usate_;  // 1 where chiavi_ holds a key
  size_t quante_ = 0;
};

// ------------------------------------------------------------ the chunk writer
//
// The writer is the row protocol Process drives (IniziaRiga ... RigaSalvata
// or ScartaRiga, ForseConferma, Conferma), built from three parts and the
// row's state:
//   - TransazioneChunk, the transaction: its begin and commit with the
//     retry contract, the chunk's bounds, the file's lock rhythm, and on a
//     file the transaction the database ended (TogliChunk, ConfermaPersa);
//   - PuntoDiRipristino, the row's point of rollback, chosen once for the
//     run: a row savepoint (set as the row starts, or on a file before its
//     first write other than its call row), or the chunk's savepoint with
//     the completed rows written again after a rollback; a chunk of the
//     second kind moves to the first after a failure;
//   - RigheTenute, the held rows, on the server form in batch update mode
//     only;
//   - the row in progress: its state (StatoRiga), its call row's write, its
//     record of contributions, and where Process goes on from after rows
//     were taken back (Ripresa).

// On a file: where the open chunk started (its first row in the selection,
// Process's count there, the run's counts before it).
struct InizioChunk {
  int64_t posizione = 0;
  int32_t contatore = 0;
  clsChiamate::ContiRighe conti;
};

// The transaction of the chunk in progress, and the rhythm of the file's
// write lock from one chunk to the next.
class TransazioneChunk {
 public:
  enum class Stato : uint8_t {
    kChiusa,  // none open: no chunk started yet, or the last one committed or dropped
    kAperta,  // open, the chunk's rows written under it
    kGuasta,  // open, but a row already reported saved could not be written
              // again after a rollback: it must not commit (LanciaSeGuasta)
  };

  TransazioneChunk(db::Connection& conn, const EngineOptions& options);

  bool Aperta() const { return stato_ != Stato::kChiusa; }
  bool SulFile() const { return sul_file_; }
  // On a file: whether the database ended the transaction by itself (see
  // "A transaction the file ended" above).
  bool Persa() const { return sul_file_ && Aperta() && conn_.TransactionAborted(); }
  // A failed statement aborted the transaction (on the server form, any).
  bool Interrotta() const { return conn_.TransactionAborted(); }
  bool Guasta() const { return stato_ == Stato::kGuasta; }
  void SegnaGuasta(const db::DbError& e) {
    stato_ = Stato::kGuasta;
    guasto_ = e;
  }
  // Throws the failure that left the chunk unable to commit, if any.
  void LanciaSeGuasta() const {
    if (stato_ == Stato::kGuasta) throw *guasto_;
  }

  // BEGIN (on a file it takes the write lock).
  void Inizia() { conn_.Begin(); }
  // The transaction just begun is no chunk's yet: it ends here, and its
  // write lock with it; never throws.
  void AnnullaInizio() noexcept;
  // The lock is taken: the stretch it is held in is accounted from here.
  void BloccoPreso();
  // The chunk's rows start now (its time bound counts from here); on a
  // file `inizio` is where, for TogliChunk.
  void Avviata(const InizioChunk* inizio);
  // Closed without a commit, or committed: nothing of the chunk is left.
  void Chiusa() {
    stato_ = Stato::kChiusa;
    guasto_.reset();
    righe_ = 0;
  }
  // The transaction the database ended is rolled back for the connection
  // too (its levels), and the write lock counts as let go now.
  void ChiudiPersa();
  // Rolls back what the connection still holds (a dropped chunk); never
  // throws.
  void Abbandona() noexcept;

  // Whether the chunk is full by its rows or by the time it has held the
  // lock (as long as its last commit took, included).
  bool Piena() const {
    return righe_ >= righe_chunk_ ||
           options_.clock() - inizio_ + ultima_conferma_ >= tempo_chunk_;
  }
  int64_t Righe() const { return righe_; }
  void RigaCompletata() { ++righe_; }
  void RipristinaRighe(int64_t righe) { righe_ = righe; }
  const InizioChunk& Inizio() const { return inizio_chunk_; }

  // COMMIT.
  void Commit() { conn_.Commit(); }
  // The connection's query time-out, in seconds (0: none).
  int QueryTimeout() const { return conn_.QueryTimeout(); }
  // After a commit (`salva`: when its directory saves began): the pause
  // before the next chunk that lets a waiting writer in.
  void DopoCommit(std::chrono::steady_clock::time_point salva);
  // The failure the database ended the transaction with.
  db::DbError MotivoPersa() const;
  // Whether a commit whose transaction the database ended with `errore` is
  // tried again: a failure that may pass, for up to kTentativiSalvataggio
  // commits in a row; `*tentativo` is then that attempt's number.
  bool NuovoTentativo(const db::DbError& errore, int16_t* tentativo);

  // The row whose failure ended the chunk last taken back (its place in the
  // selection) starts a chunk of its own when it comes again.
  const std::optional<int64_t>& Isola() const { return isola_; }
  void Isola(int64_t posizione) { isola_ = posizione; }
  void FineIsola() { isola_.reset(); }

  // The write lock was let go of inside the chunk for a row's wait: the
  // rows read ahead before it are looked at again when the next row starts.
  bool AttesaNelChunk() const { return attesa_nel_chunk_; }
  void AttesaNelChunk(bool si) { attesa_nel_chunk_ = si; }

 private:
  db::Connection& conn_;
  const EngineOptions& options_;
  // A SQLite file: call rows written at once by key, the lock let go on
  // the file's rhythm (see "On a file" above).
  const bool sul_file_;
  // The chunk's bounds (EngineOptions::chunk_rows, chunk_time, or the
  // form's own).
  const int64_t righe_chunk_;
  const std::chrono::steady_clock::duration tempo_chunk_;
  Stato stato_ = Stato::kChiusa;
  std::optional<db::DbError> guasto_;  // with kGuasta
  int64_t righe_ = 0;                  // the chunk's completed rows
  std::chrono::steady_clock::time_point inizio_;  // by EngineOptions::clock
  // On a file, how long the last commit held the write lock (its directory
  // saves and the commit itself): the next chunk ends that much sooner.
  std::chrono::steady_clock::duration ultima_conferma_{};
  // When the transaction took the write lock, by the steady clock.
  std::chrono::steady_clock::time_point inizio_blocco_;
  // The stretch of time since the write lock was last left free for a
  // whole gap (EngineOptions::lock_gap): when it began and how long the
  // lock was held in it; when the lock was last let go, and whether a gap
  // was just given.
  std::chrono::steady_clock::time_point corsa_inizio_;
  std::chrono::steady_clock::duration tenuto_in_corsa_{};
  std::optional<std::chrono::steady_clock::time_point> rilasciato_;
  bool varco_dato_ = false;
  InizioChunk inizio_chunk_;
  std::optional<int64_t> isola_;
  bool attesa_nel_chunk_ = false;
  // Commits, one after the other, whose transaction the database ended.
  int16_t conferme_perse_ = 0;
};

// What a completed call row wrote, to write it again after a rollback; a
// held one is written only while the row is still as it was read
// (`versione`), since its values were worked out from that.
struct ScritturaRiga {
  int64_t chiave = 0;
  std::vector<int> colonne;
  std::vector<db::Value> valori;
  db::RowVersion versione;
};

// The point a row that ends unsaved is rolled back to (see "Savepoints"
// above).
class PuntoDiRipristino {
 public:
  enum class Modo : uint8_t {
    // Each row its own savepoint, set as it starts and released as it ends.
    kRiga,
    // On a file: a row's savepoint is set before its first write other
    // than its call row (a failed one-row UPDATE undoes itself).
    kRigaPigra,
    // One savepoint for the chunk; the completed rows' call rows are kept
    // in memory and written again after a rollback to it (Ripristina).
    kChunk,
    // A chunk of kChunk after that rollback, for the rest of the chunk:
    // each row its own savepoint, released by the next one's in one trip.
    kRigheDopoChunk,
  };

  PuntoDiRipristino(db::Connection& conn, Modo modo) : conn_(conn), iniziale_(modo) {}

  // The run's rows go under one savepoint of the chunk.
  bool DiChunk() const { return iniziale_ == Modo::kChunk; }
  // This chunk went over from its savepoint to row savepoints.
  bool PerRiga() const { return modo_ == Modo::kRigheDopoChunk; }
  // The chunk's savepoint and the completed rows kept for it are the point.
  bool SottoChunk() const { return modo_ == Modo::kChunk; }
  // The row's own savepoint is set.
  bool RigaAperta() const { return riga_aperta_; }
  // The chunk's savepoint was moved to the start of the row in progress,
  // which wrote what cannot be written again from memory.
  bool ChunkAllaRiga() const { return chunk_alla_riga_; }

  // A new chunk: its own savepoint where the chunk has one.
  void ApriChunk();
  // Back to the run's own mode, nothing set or kept.
  void Azzera();
  // A row starts: its savepoint, where it is set at the start.
  void IniziaRiga();
  // A row goes on after a wait, in a new transaction or after a rollback:
  // its savepoint, unless the chunk's is its point.
  void RiprendiRiga() {
    if (modo_ != Modo::kChunk) ApriRiga();
  }
  // Sets the row's own savepoint, releasing the last row's at once when
  // that is still to be done.
  void ApriRiga();
  // The row's own savepoint is released (under a chunk of kChunk's, with
  // the next one's or the commit).
  void RilasciaRiga();
  // Rolls the row back to its own savepoint and releases it.
  void TornaAllaRiga();
  // A completed row's call row, to write again after a rollback.
  void Completata(ScritturaRiga&& s) { scritte_.push_back(std::move(s)); }
  // Moves the chunk's savepoint to here: what was written so far stays.
  void SpostaChunk();
  // The chunk's savepoint moved to the start of the row in progress.
  void ChunkAllaRiga(bool si) { chunk_alla_riga_ = si; }
  void TornaAlChunk();
  // The savepoint of a row written again after a rollback to the chunk's:
  // set for the first (`aperta` then true), moved on for each after it.
  void SavepointRiscritta(bool& aperta);
  // The chunk goes on with row savepoints; `in_sospeso`: the last row
  // written again still holds its savepoint, to be released by the next.
  void PassaPerRiga(bool in_sospeso) {
    modo_ = Modo::kRigheDopoChunk;
    rilascio_in_sospeso_ = in_sospeso;
  }
  // The same, the last row's savepoint left as it is (set, or still to be
  // released).
  void PassaPerRiga() { modo_ = Modo::kRigheDopoChunk; }
  // Rolls back to the chunk's savepoint and writes the completed rows
  // again through `selezione`, each under a row savepoint; the chunk goes
  // on with row savepoints. The failure of a row that cannot be written
  // again is put in `guasto` and thrown.
  void Ripristina(db::KeySet& selezione, std::optional<db::DbError>& guasto);
  // Before the commit: the savepoints still set are released.
  void PrimaDelCommit();
  // The row's savepoint counts as gone with the transaction.
  void Perso() { riga_aperta_ = false; }

 private:
  db::Connection& conn_;
  const Modo iniziale_;
  Modo modo_ = iniziale_;
  bool riga_aperta_ = false;
  // Under chunks of kChunk: the last saved row's savepoint is still to be
  // released.
  bool rilascio_in_sospeso_ = false;
  bool chunk_alla_riga_ = false;
  std::vector<ScritturaRiga> scritte_;  // completed call rows since the chunk's savepoint
};

// A row of a chunk that holds its call rows' writes, from its start until
// the rows are written out.
struct RigaTenuta {
  static constexpr size_t kSenzaVista = static_cast<size_t>(-1);
  int64_t posizione = 0;  // in the selection
  int32_t contatore = 0;  // Process's count at its start
  int64_t righe = 0;      // the chunk's completed rows before it
  clsChiamate::ContiRighe conti;  // the run's counts before it
  size_t registro = 0;    // the number of its contributions' record
  bool finita = false;    // saved or given up
  bool scritta = false;   // saved: `scrittura` is to be written
  bool evento = false;    // its progress event is held
  int32_t fatte = 0, totale = 0;
  clsChiamate::ContiRighe conti_evento;
  size_t vista = 0;       // the view of the call for its event (kSenzaVista: none)
  ScritturaRiga scrittura;
};

// The rows a chunk holds, their call rows written out later in sets (see
// "Held rows" above).
class RigheTenute {
 public:
  RigheTenute(db::KeySet& selezione, clsChiamate& batch, PuntoDiRipristino& punto,
              size_t righe_blocco)
      : selezione_(selezione), batch_(batch), punto_(punto), righe_blocco_(righe_blocco) {}

  bool Vuote() const { return righe_.empty(); }
  size_t Quante() const { return righe_.size(); }
  bool Piene() const { return righe_.size() >= righe_blocco_; }
  const RigaTenuta& Ultima() const { return righe_.back(); }
  // Whether no write is held; whether a write of `chiave` is.
  bool SenzaChiavi() const { return chiavi_.Vuoto(); }
  bool Tiene(int64_t chiave) const { return chiavi_.Contiene(chiave); }

  // A row starts, held: `registro` is its record (the next one's when
  // nullopt). Returns the record's number.
  size_t Nuova(int64_t posizione, int32_t contatore, int64_t righe,
               const clsChiamate::ContiRighe& conti, std::optional<size_t> registro);
  // The row in progress is saved, its call row `s` (if any) to write.
  void Salvata(std::optional<ScritturaRiga>& s);
  // The row in progress ended unsaved.
  void Finita() { righe_.back().finita = true; }
  // The row in progress wrote inside itself (an extension inserted on the
  // fly): the chunk ends with it.
  bool ScrittoInRiga() const { return scritto_in_riga_; }
  void ScrittoInRiga(bool si) { scritto_in_riga_ = si; }

  // Holds the event of the row just ended, with a view of `chiamata`.
  void TieniEvento(int32_t fatte, int32_t totale, const clsChiamata& chiamata,
                   const clsChiamate::ContiRighe& conti);

  // How writing the held rows out went.
  enum class Esito : uint8_t {
    kScritte,    // written and their events told
    kTolte,      // rows from one on were taken back (UltimeTolte)
  };
  // Writes out the held rows (all but the row in progress when
  // `riga_in_corso`) and tells their events. A row that could not be
  // written, or a stop or pause asked for at an event, takes the rows from
  // there on back (kTolte; the chunk then goes on with row savepoints after
  // a row that could not be written). A row already reported saved that
  // cannot be written again leaves `guasto` set; a handler's failure is
  // kept for LanciaErroreEvento.
  Esito Scrivi(bool riga_in_corso, std::optional<db::DbError>& guasto);
  // Throws the failure of a held event's handler, once.
  void LanciaErroreEvento();

  // The rows taken back by the last kTolte: where Process goes on from.
  struct Tolte {
    int64_t posizione = 0;
    int32_t contatore = 0;
    int64_t righe = 0;        // the chunk's completed rows before the first
    bool per_errore = false;  // a row could not be written (nothing committed)
    bool fermo = false;       // a held event's handler asked for a stop
  };
  const Tolte& UltimeTolte() const { return tolte_; }
  // The rows held from `da` on are taken back in memory, last first: after
  // a row that could not be written (`per_errore`), or else at the held
  // event of the row before `da`, whose handler asked for a stop or pause.
  void Togli(size_t da, bool per_errore);

  // Drops the held rows from `da` on, keeping their call rows' storage.
  void Lascia(size_t da);
  // Nothing held any more: the held rows, their keys, views and records.
  void Svuota();
  // Gives `colonne` and `valori` the storage of a call row written and let
  // go of, when one is kept.
  void Riserva(std::vector<int>& colonne, std::vector<db::Value>& valori);

 private:
  // The held rows [0, n) written and their events told: in sets
  // (ScriviInsieme), or one by one when a set could not be written whole
  // (UnaAllaVolta); false when rows were taken back.
  bool ScriviERacconta(size_t n, std::optional<db::DbError>& guasto);
  bool UnaAllaVolta(size_t n);
  // The held rows [0, n) written in sets, one per set of columns; -1 when a
  // set did not change every row it was given.
  int64_t ScriviInsieme(size_t n);
  // Writes the held rows [0, n) again after a rollback to the chunk's
  // savepoint; a row that fails leaves `guasto` set (its event was told).
  void Riscrivi(size_t n, std::optional<db::DbError>& guasto);
  // Tells the held event of row i; false when its handler asked for a stop
  // or a pause that was not asked for before.
  bool Racconta(size_t i);

  db::KeySet& selezione_;
  clsChiamate& batch_;
  PuntoDiRipristino& punto_;
  const size_t righe_blocco_;  // rows held at most before they go out
  std::vector<RigaTenuta> righe_;
  // The storage of call rows let go of, for the next rows' (Riserva).
  std::vector<ScritturaRiga> riserva_;
  InsiemeChiavi chiavi_;  // the keys of the held writes
  std::vector<std::shared_ptr<clsChiamata>> viste_;
  size_t viste_usate_ = 0;
  size_t prossimo_registro_ = 0;
  // ScriviInsieme's sets of rows.
  std::vector<int64_t> chiavi_insieme_;
  std::vector<db::Value> valori_insieme_;
  std::vector<db::RowVersion> versioni_insieme_;
  std::exception_ptr errore_evento_;  // thrown by a held event's handler
  bool fermo_evento_ = false;  // the last held event's handler asked for a stop
  bool scritto_in_riga_ = false;
  Tolte tolte_;
};

class ChunkWriter {
 public:
  // `selezione` is the key set the run's call rows are written through.
  ChunkWriter(db::Connection& conn, db::KeySet& selezione, clsChiamate& batch,
              const EngineOptions& options);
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
  // its contributions back and commits the rows completed so far (with the
  // directory rows they changed, written as the chunk's, not the row's).
  void LiberaPerAttesa();
  // A row whose directory write failed is to be costed again after a wait:
  // it is rolled back with its contributions and the rows before it are
  // committed; when the database ended the transaction with rows saved in
  // it, the chunk is taken back instead, waited for, and RigaDaRifare
  // thrown (see "A transaction the file ended" above).
  void LasciaPerRiprova();
  // After such a wait, before the next attempt: a new transaction and
  // savepoint, and the row's contributions applied again.
  void RiprendiRiga();
  // Between rows: commits when the chunk is full by count or by time.
  void ForseConferma();
  // Between rows: commits the open chunk, if any, then pauses (see
  // EngineOptions::commit_pause_max) so that a waiting writer gets in.
  void Conferma();
  // Drops the open chunk (lost connection); never throws.
  void Abbandona();
  // On a file: whether the database ended the chunk's transaction by
  // itself (see "A transaction the file ended" above).
  bool Persa() const { return tx_.Persa(); }
  // After a failure that ends the run: when the database ended the chunk's
  // transaction, the chunk is taken back in memory (nothing of it will be
  // costed again) and true is returned; otherwise false, nothing done.
  bool TogliSePersa();

  bool TransazioneAperta() const { return tx_.Aperta(); }
  // Between IniziaRiga and RigaSalvata / ScartaRiga.
  bool RigaInCorso() const {
    return riga_ == StatoRiga::kInCorso || riga_ == StatoRiga::kInAttesa ||
           riga_ == StatoRiga::kRipresa;
  }
  // Before a write other than the call row's, or a savepoint of someone
  // else's: sets the row's point of rollback if it is not set yet.
  void PrimaDiScrivere();
  int64_t RigheNelChunk() const { return tx_.Righe(); }
  // The call row of the row in progress was written: its key, and the
  // columns given with their values (chunks under one savepoint only), and
  // for a held write the row's version as it was read.
  void RigaScritta(int64_t chiave, std::vector<int>&& colonne, std::vector<db::Value>&& valori,
                   db::RowVersion versione);
  // Gives `colonne` and `valori` the storage of a call row written and let
  // go of (their contents are the caller's to replace), when one is kept.
  void Riserva(std::vector<int>& colonne, std::vector<db::Value>& valori) {
    if (tenute_) tenute_->Riserva(colonne, valori);
  }

  // Held writes (see "Held rows" above). Whether the call row of the row in
  // progress is to be held rather than written now.
  bool TrattieniScrittura() const {
    return Trattiene() && RigaInCorso() && !punto_.ChunkAllaRiga();
  }
  // Whether the call row of the row in progress, read through `rs`, is
  // written at once by its key with no edit (on a file: the row was read
  // under the write lock the chunk holds). A row let go of for a wait goes
  // through an edit, which looks at whether the row is still as read.
  bool ScriveSubito(const db::KeySet& rs) const {
    return tx_.SulFile() && riga_ == StatoRiga::kInCorso && &rs == &selezione_;
  }
  // Whether the call rows are written through `rs` (the run's selection).
  bool ScriveTramite(const db::KeySet& rs) const { return &rs == &selezione_; }
  // Whether the progress event of the row just ended is to be held.
  bool TrattieniEvento() const {
    return Trattiene() && !tenute_->Vuote() && tenute_->Ultima().finita &&
           !tenute_->Ultima().evento;
  }
  // Holds that event, with a view of `chiamata` as it is now.
  void TieniEvento(int32_t fatte, int32_t totale, const clsChiamata& chiamata,
                   const clsChiamate::ContiRighe& conti) {
    tenute_->TieniEvento(fatte, totale, chiamata, conti);
  }
  // Process's number of the row about to start (its progress count).
  void NumeroRiga(int32_t contatore) { contatore_ = contatore; }
  // Before the row at the selection's current position starts: when the
  // chunk holds a write of that same key (a key selected twice), the held
  // rows go out first and the row is read again as written. On a file, the
  // row whose failure ended the last chunk taken back starts a chunk of its
  // own: the open one commits first.
  void PrimaDelCarico();
  // Between rows: whether enough rows are held to write them out now.
  bool Pieno() const { return Trattiene() && !RigaInCorso() && tenute_->Piene(); }
  // Between rows: writes the held rows out and tells their events, the
  // chunk staying open.
  void Scarica();
  // Where Process goes on from after rows were taken back (held rows that
  // could not all be kept, a stop or pause given at an earlier row's event,
  // or a chunk whose transaction the database ended): the rows from there
  // on are to be costed again.
  struct Ripresa {
    int64_t posizione = 0;
    int32_t contatore = 0;
    bool per_errore = false;  // a row could not be written (nothing committed)
    bool fermo = false;       // a held event's handler asked for a stop
  };
  std::optional<Ripresa> PrendiRipresa() {
    std::optional<Ripresa> r = std::move(ripresa_);
    ripresa_.reset();
    return r;
  }
  // Thrown out of a write inside a row when the held rows before it could
  // not all be kept, or when the database ended a file's transaction with
  // rows saved in it (TogliChunk): the row in progress was taken back with
  // them, and Process goes on from PrendiRipresa().
  struct RigaDaRifare {};

 private:
  // A row's life. A row is in progress from IniziaRiga until it ends saved,
  // unsaved or taken back; only a row in progress writes.
  enum class StatoRiga : uint8_t {
    kNessuna,   // none started yet (or the chunk was dropped)
    kInCorso,   // loaded, costed and written under the chunk's transaction
    kInAttesa,  // let go of for a wait (LiberaPerAttesa): rolled back to its
                // point, its contributions taken back, the rows before it
                // committed; RiprendiRiga goes on from here
    kRipresa,   // in progress again after the wait, its contributions
                // applied again: it was read before the lock was taken
                // again, so its call row goes through an edit
    kSalvata,   // ended saved (RigaSalvata)
    kScartata,  // ended unsaved (ScartaRiga): rolled back, contributions taken back
    kTolta,     // taken back with its chunk or with the held rows before it:
                // costed again from the Ripresa
  };

  // Whether the call rows of this chunk are held (RigheTenute).
  bool Trattiene() const { return tenute_ && !punto_.PerRiga() && tx_.Aperta(); }
  // A new chunk: its transaction and point of rollback; the rows read
  // ahead before the lock was taken are read again if another program may
  // have changed them.
  void Apri();
  // Everything of the chunk dropped: its transaction counts as closed.
  void Azzera();
  // Rolls the open row back to its point of rollback and takes its
  // contributions back, once. On a file whose transaction the database
  // ended with only this row in it, the transaction is rolled back instead.
  void TogliRiga();
  // After a failure under the chunk's savepoint: rolls back to it and
  // writes the completed rows again (PuntoDiRipristino::Ripristina); a row
  // that cannot be written leaves the chunk unable to commit.
  void Ripristina();
  // On a file whose transaction the database ended: the chunk is taken
  // back (see "A transaction the file ended"); Process goes on from its
  // first row (PrendiRipresa).
  void TogliChunk();
  // The transaction the database ended is closed for the connection too.
  void ChiudiPersa();
  // The commit's directory saves gave a wait up for a stop: the chunk is
  // rolled back whole (its calls with the totals they changed), and the
  // run's collections, which hold its totals, are dropped
  // (clsChiamate::ChunkAbbandonatoPerFermo).
  void AbbandonaPerFermo();
  // The same at the commit: after a transient failure, reported and waited
  // for (and a row in progress, let go of for a wait, taken back with the
  // chunk: RigaDaRifare); any other failure, or the 1000th transient one in
  // a row, is thrown.
  void ConfermaPersa();
  // Writes out the held rows (all but the row in progress when
  // `riga_in_corso`); false when rows were taken back (Ripresa).
  bool ScaricaTenute(bool riga_in_corso);
  // The held rows from `da` on are taken back (RigheTenute::Togli), and
  // with them the row in progress.
  void TogliTenute(size_t da, bool per_errore);
  // The writer's side of rows taken back by the held rows.
  void DopoTolte();
  void Traccia(std::string_view passo);

  db::KeySet& selezione_;
  clsChiamate& batch_;
  const EngineOptions& options_;
  TransazioneChunk tx_;       // before punto_: the point's mode reads the form from it
  PuntoDiRipristino punto_;
  std::optional<RigheTenute> tenute_;  // on the server form in batch update mode
  // The row in progress: its state, its call row's write (kept under a
  // chunk's savepoint or held), the number of its contributions' record,
  // Process's count of it, and where Process goes on from after rows were
  // taken back.
  StatoRiga riga_ = StatoRiga::kNessuna;
  std::optional<ScritturaRiga> corrente_;
  size_t registro_riga_ = 0;
  int32_t contatore_ = 0;
  std::optional<Ripresa> ripresa_;
};

}  // namespace narvos::engine

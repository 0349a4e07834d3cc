// The chunk writer: the row protocol Process drives, over the chunk's
// transaction and the row's point of rollback (the held rows are in
// chiamate_tenute.cc).
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/callengine.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/directory/contributi.h"
#include "platform/db/db.h"

namespace narvos::engine {
namespace {

constexpr std::string_view kSavepointRiga = "riga";
constexpr std::string_view kSavepointChunk = "chunk";

PuntoDiRipristino::Modo ModoDelPunto(const db::Connection& conn, const EngineOptions& options,
                                     bool sul_file) {
  if (SavepointDiChunk(conn, options)) return PuntoDiRipristino::Modo::kChunk;
  return sul_file ? PuntoDiRipristino::Modo::kRigaPigra : PuntoDiRipristino::Modo::kRiga;
}

}  // namespace

// ---------------------------------------------------------------- the transaction

TransazioneChunk::TransazioneChunk(db::Connection& conn, const EngineOptions& options)
    : conn_(conn),
      options_(options),
      sul_file_(conn.backend() == db::Backend::kSqlite),
      righe_chunk_(options.chunk_rows > 0 ? options.chunk_rows
                   : sul_file_            ? std::numeric_limits<int64_t>::max()
                                          : EngineOptions::kChunkRowsServer),
      tempo_chunk_(options.chunk_time.count() > 0 ? options.chunk_time
                   : sul_file_                    ? options.lock_run_max
                                                  : EngineOptions::kChunkTimeServer) {}

void TransazioneChunk::AnnullaInizio() noexcept {
  try {
    conn_.Rollback();
  } catch (...) {
  }
}

void TransazioneChunk::BloccoPreso() {
  inizio_blocco_ = std::chrono::steady_clock::now();
  if (varco_dato_ || !rilasciato_ || inizio_blocco_ - *rilasciato_ >= options_.lock_gap) {
    corsa_inizio_ = inizio_blocco_;
    tenuto_in_corsa_ = {};
    varco_dato_ = false;
  }
}

void TransazioneChunk::Avviata(const InizioChunk* inizio) {
  stato_ = Stato::kAperta;
  inizio_ = options_.clock();
  if (inizio != nullptr) inizio_chunk_ = *inizio;
}

void TransazioneChunk::ChiudiPersa() {
  try {
    conn_.Rollback();
  } catch (...) {
  }
  Chiusa();
  rilasciato_ = std::chrono::steady_clock::now();
}

void TransazioneChunk::Abbandona() noexcept {
  try {
    if (conn_.IsOpen() && conn_.InTransaction()) conn_.Rollback();
  } catch (...) {
  }
}

void TransazioneChunk::DopoCommit(std::chrono::steady_clock::time_point salva) {
  conferme_perse_ = 0;
  const auto ora = std::chrono::steady_clock::now();
  if (sul_file_) ultima_conferma_ = ora - salva;
  const auto tenuto = ora - inizio_blocco_;
  rilasciato_ = ora;
  tenuto_in_corsa_ += tenuto;
  const auto corsa = ora - corsa_inizio_;
  std::chrono::microseconds pausa{};
  if (sul_file_ && 3 * tenuto_in_corsa_ > 2 * corsa && corsa + tenuto > options_.lock_run_max) {
    // Another program waiting for the lock polls it with sleeps of up to
    // 100 ms and gives up after its time-out: short pauses between chunks
    // that hold the lock one after another slip between its looks, so
    // before the stretch would run past lock_run_max with one more such
    // chunk, the lock stays free for longer than its longest sleep.
    pausa = options_.lock_gap;
    varco_dato_ = true;
  } else {
    // The next chunk would take the write lock again at once: a pause in
    // proportion to how long it was held lets a waiting writer in first.
    pausa = std::min<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(tenuto) / 32,
        options_.commit_pause_max);
  }
  if (pausa.count() > 0) options_.pause(pausa);
}

db::DbError TransazioneChunk::MotivoPersa() const {
  const db::DbError* motivo = conn_.TransactionFailure();
  return motivo != nullptr ? *motivo
                           : db::DbError(db::ErrorCode::kGeneric, "transazione annullata");
}

bool TransazioneChunk::NuovoTentativo(const db::DbError& errore, int16_t* tentativo) {
  if (errore.error_class() != db::ErrorClass::kTransient ||
      conferme_perse_ >= kTentativiSalvataggio) {
    return false;
  }
  *tentativo = ++conferme_perse_;
  return true;
}

// ---------------------------------------------------------------- the point of rollback

void PuntoDiRipristino::ApriChunk() {
  if (DiChunk()) conn_.CreateSavepoint(kSavepointChunk);
}

void PuntoDiRipristino::Azzera() {
  modo_ = iniziale_;
  riga_aperta_ = false;
  rilascio_in_sospeso_ = false;
  chunk_alla_riga_ = false;
  scritte_.clear();
}

void PuntoDiRipristino::IniziaRiga() {
  riga_aperta_ = false;
  chunk_alla_riga_ = false;
  // On a file the row's savepoint waits for its first write; under the
  // chunk's savepoint a row sets none.
  if (modo_ == Modo::kRiga || modo_ == Modo::kRigheDopoChunk) ApriRiga();
}

void PuntoDiRipristino::ApriRiga() {
  if (rilascio_in_sospeso_) {
    conn_.ReplaceSavepoint(kSavepointRiga);
    rilascio_in_sospeso_ = false;
  } else {
    conn_.CreateSavepoint(kSavepointRiga);
  }
  riga_aperta_ = true;
}

void PuntoDiRipristino::RilasciaRiga() {
  // Under chunks of one savepoint the release goes with the next row's
  // savepoint, or with the commit.
  if (DiChunk()) {
    rilascio_in_sospeso_ = true;
  } else {
    conn_.ReleaseSavepoint(kSavepointRiga);
  }
  riga_aperta_ = false;
}

void PuntoDiRipristino::TornaAllaRiga() {
  conn_.RollbackToSavepoint(kSavepointRiga);
  conn_.ReleaseSavepoint(kSavepointRiga);
  riga_aperta_ = false;
}

void PuntoDiRipristino::SpostaChunk() {
  conn_.ReplaceSavepoint(kSavepointChunk);
  scritte_.clear();
}

void PuntoDiRipristino::TornaAlChunk() { conn_.RollbackToSavepoint(kSavepointChunk); }

void PuntoDiRipristino::SavepointRiscritta(bool& aperta) {
  if (aperta) {
    conn_.ReplaceSavepoint(kSavepointRiga);  // releases the row before's in the same trip
  } else {
    conn_.CreateSavepoint(kSavepointRiga);
    aperta = true;
  }
}

void PuntoDiRipristino::Ripristina(db::KeySet& selezione, std::optional<db::DbError>& guasto) {
  TornaAlChunk();
  bool aperta = false;
  for (const ScritturaRiga& s : scritte_) {
    SavepointRiscritta(aperta);
    try {
      selezione.Rewrite(s.chiave, s.colonne, s.valori, s.versione);
    } catch (const db::DbError& e) {
      // A row already reported saved cannot be saved again: the chunk must
      // not commit (its savepoint stays set, the transaction aborted).
      guasto = e;
      throw;
    }
  }
  scritte_.clear();
  PassaPerRiga(/*in_sospeso=*/aperta);
}

void PuntoDiRipristino::PrimaDelCommit() {
  if (!DiChunk()) return;
  if (rilascio_in_sospeso_) conn_.ReleaseSavepoint(kSavepointRiga);
  rilascio_in_sospeso_ = false;
  conn_.ReleaseSavepoint(kSavepointChunk);
}

// ---------------------------------------------------------------- the writer

ChunkWriter::ChunkWriter(db::Connection& conn, db::KeySet& selezione, clsChiamate& batch,
                         const EngineOptions& options)
    : selezione_(selezione),
      batch_(batch),
      options_(options),
      tx_(conn, options),
      punto_(conn, ModoDelPunto(conn, options, tx_.SulFile())) {
  if (punto_.DiChunk() && batch.TipoAggiornamento() != utImmediate) {
    tenute_.emplace(selezione, batch, punto_,
                    options.held_rows > 0 ? static_cast<size_t>(options.held_rows)
                                          : kRigheTenuteServer);
  }
}

ChunkWriter::~ChunkWriter() { Abbandona(); }

void ChunkWriter::Traccia(std::string_view passo) {
  if (options_.chunk_trace) options_.chunk_trace(passo);
}

void ChunkWriter::Azzera() {
  tx_.Chiusa();
  punto_.Azzera();
  corrente_.reset();
  if (tenute_) {
    tenute_->ScrittoInRiga(false);
    tenute_->Svuota();
  }
}

void ChunkWriter::Apri() {
  Azzera();
  tx_.Inizia();
  try {
    punto_.ApriChunk();
  } catch (...) {
    tx_.AnnullaInizio();
    throw;
  }
  tx_.BloccoPreso();
  try {
    // Rows read before the write lock was taken (the rest of the last
    // chunk's block) are read again if another program may have changed
    // them meanwhile: the rows of this chunk are costed from what they hold
    // while no one else can write. A row in progress (going on after a
    // wait) keeps what it was costed from, for its save to compare.
    if (!RigaInCorso()) selezione_.ForgetRowsReadIfChanged();
  } catch (...) {
    // The transaction just begun is no chunk's yet: it ends here, and its
    // write lock with it, before the failure goes on.
    tx_.AnnullaInizio();
    throw;
  }
  if (tx_.SulFile()) {
    const InizioChunk inizio{selezione_.Position(), contatore_, batch_.Conti()};
    tx_.Avviata(&inizio);
    batch_.InizioChunk();
  } else {
    tx_.Avviata(nullptr);
  }
}

// ------------------------------------------------ a row's life

void ChunkWriter::IniziaRiga() {
  if (!tx_.Aperta()) {
    Apri();
  } else if (tx_.AttesaNelChunk()) {
    // The row before waited with the lock let go, and its chunk went on:
    // what was read ahead before the wait is read again if it may have
    // changed, as at the start of a chunk.
    selezione_.ForgetRowsReadIfChanged();
  }
  tx_.AttesaNelChunk(false);
  corrente_.reset();
  if (Trattiene()) {
    registro_riga_ = tenute_->Nuova(selezione_.Position(), contatore_, tx_.Righe(),
                                    batch_.Conti(), std::nullopt);
  } else {
    registro_riga_ = 0;
  }
  UsaRegistro(registro_riga_);
  punto_.IniziaRiga();
  riga_ = StatoRiga::kInCorso;
  Traccia("InizioRiga");
  batch_.InizioRiga();
}

void ChunkWriter::RigaScritta(int64_t chiave, std::vector<int>&& colonne,
                              std::vector<db::Value>&& valori, db::RowVersion versione) {
  corrente_ = ScritturaRiga{chiave, std::move(colonne), std::move(valori), versione};
}

void ChunkWriter::RigaSalvata() {
  if (punto_.RigaAperta()) {
    punto_.RilasciaRiga();
  } else if (punto_.SottoChunk()) {
    if (punto_.ChunkAllaRiga()) {
      // The row wrote what cannot be written again: it stays.
      punto_.SpostaChunk();
      if (tenute_) tenute_->Lascia(0);  // written: held no more (the rows before it went out first)
    } else if (Trattiene() && !tenute_->Vuote()) {
      tenute_->Salvata(corrente_);
    } else if (corrente_) {
      punto_.Completata(std::move(*corrente_));
    }
  }
  punto_.ChunkAllaRiga(false);
  corrente_.reset();
  tx_.RigaCompletata();
  riga_ = StatoRiga::kSalvata;
  if (tenute_ && !Trattiene()) tenute_->Lascia(0);  // the row went out as it ended
  Traccia("FineRiga");
  // A held row keeps its record of contributions until it is written.
  if (!tenute_ || tenute_->Vuote()) batch_.FineRiga();
}

void ChunkWriter::Ripristina() {
  if (tx_.Guasta()) return;
  std::optional<db::DbError> guasto;
  try {
    punto_.Ripristina(selezione_, guasto);
  } catch (...) {
    if (guasto) tx_.SegnaGuasta(*guasto);
    throw;
  }
}

void ChunkWriter::TogliRiga() {
  if (tx_.Persa()) {
    // The database ended the transaction with only this row in it: there is
    // no savepoint left, and nothing of the row is written.
    punto_.Perso();
    ChiudiPersa();
  } else if (punto_.RigaAperta()) {
    punto_.TornaAllaRiga();
  } else if (punto_.SottoChunk() && tx_.Aperta()) {
    if (punto_.ChunkAllaRiga()) {
      punto_.TornaAlChunk();  // nothing completed since it moved
      punto_.ChunkAllaRiga(false);
    } else if (tx_.Interrotta()) {
      if (tenute_) {
        punto_.TornaAlChunk();  // the held rows are not written yet
      } else {
        Ripristina();
      }
    }
  }
  corrente_.reset();
  if (riga_ != StatoRiga::kInAttesa) {
    Traccia("AnnullaContributiRiga");
    batch_.AnnullaContributiRiga();
  }
}

void ChunkWriter::ScartaRiga() {
  if (tx_.Persa() && tx_.Righe() > 0) {
    // The rows the chunk saved are gone with this one's: they are costed
    // again, this one too.
    TogliChunk();
    throw RigaDaRifare{};
  }
  TogliRiga();
  riga_ = StatoRiga::kScartata;
  if (tenute_) {
    if (!Trattiene()) {
      tenute_->Lascia(0);
    } else if (!tenute_->Vuote()) {
      tenute_->Finita();
    }
  }
  Traccia("FineRiga");
  if (!tenute_ || tenute_->Vuote()) batch_.FineRiga();
}

void ChunkWriter::LiberaPerAttesa() {
  if (Trattiene() && tenute_->Quante() > 1 && !ScaricaTenute(/*riga_in_corso=*/true)) {
    throw RigaDaRifare{};
  }
  if (tx_.Persa() && tx_.Righe() > 0) {
    // The rows the chunk saved are gone with this one's write: after the
    // failed attempt's wait they are costed again, this one too.
    TogliChunk();
    batch_.AttesaTraTentativi();
    throw RigaDaRifare{};
  }
  TogliRiga();
  // What this commit writes (the directory rows the rows before changed)
  // is the chunk's: the row, let go of, sets no point of rollback for it.
  riga_ = StatoRiga::kInAttesa;
  Conferma();
  tx_.AttesaNelChunk(true);
}

void ChunkWriter::LasciaPerRiprova() {
  if (tx_.Persa() && tx_.Righe() > 0) {
    // The rows the chunk saved went with the failed write: after the wait
    // they are costed again, this one too (it then starts a chunk of its
    // own).
    TogliChunk();
    batch_.AttesaTraTentativi();
    throw RigaDaRifare{};
  }
  // The row alone: rolled back, its contributions taken back, and the rows
  // before it committed, so that no lock is held through the wait.
  ScartaRiga();
  Conferma();
}

void ChunkWriter::RiprendiRiga() {
  const bool nuova = !tx_.Aperta();
  if (nuova) Apri();
  if (nuova && Trattiene()) {
    // The row goes on in a chunk of its own, its record kept.
    tenute_->Nuova(selezione_.Position(), contatore_, tx_.Righe(), batch_.Conti(),
                   registro_riga_);
  }
  // A new chunk under one savepoint: the row writes its call row as any.
  punto_.RiprendiRiga();
  if (riga_ == StatoRiga::kInAttesa) {
    Traccia("RipristinaContributiRiga");
    batch_.RipristinaContributiRiga();
    riga_ = StatoRiga::kRipresa;
  }
}

void ChunkWriter::PrimaDiScrivere() {
  if ((riga_ != StatoRiga::kInCorso && riga_ != StatoRiga::kRipresa) || !tx_.Aperta() ||
      punto_.RigaAperta()) {
    return;
  }
  if (!punto_.DiChunk()) {
    punto_.ApriRiga();
    return;
  }
  const bool tenuta = !punto_.ChunkAllaRiga() && Trattiene();
  // This row's version as it was read (the rows going out may read theirs
  // again).
  const db::RowVersion letta = tenuta ? selezione_.VersionAsRead() : db::RowVersion{};
  if (tenuta) {
    // The rows held before this one go out first; should any of them not
    // be kept, this row is taken back with them.
    if (!ScaricaTenute(/*riga_in_corso=*/true)) throw RigaDaRifare{};
  }
  if (tenuta && !selezione_.StillAsRead(selezione_.CurrentKey(), letta)) {
    // This row has changed since it was read: it is taken back and costed
    // again from what it holds now, the rest of the chunk row by row.
    selezione_.ForgetRowsRead();
    punto_.PassaPerRiga();
    TogliTenute(tenute_->Quante() - 1, /*per_errore=*/true);
    throw RigaDaRifare{};
  }
  if (tenute_ && !punto_.PerRiga()) tenute_->ScrittoInRiga(true);
  if (punto_.PerRiga()) {
    punto_.ApriRiga();  // the held rows went out one by one
  } else if (!punto_.ChunkAllaRiga()) {
    punto_.SpostaChunk();
    punto_.ChunkAllaRiga(true);
  }
}

// ------------------------------------------------ commits

void ChunkWriter::ForseConferma() {
  if (!tx_.Aperta()) return;
  // On the server form, where a chunk holds its rows, a row that wrote
  // inside itself (an extension inserted on the fly) ends it: its held rows
  // went out from inside the row's costing. On a file the time bound is
  // the longest stretch the run holds the write lock (Conferma then leaves
  // it free for a gap), its commit included: as long as the last one took.
  if ((tenute_ && tenute_->ScrittoInRiga()) || tx_.Piena()) Conferma();
}

void ChunkWriter::Conferma() {
  if (!tx_.Aperta()) return;
  tx_.LanciaSeGuasta();
  if (tenute_ && !tenute_->Vuote() && !ScaricaTenute(RigaInCorso()) && ripresa_ &&
      ripresa_->per_errore) {
    return;  // the chunk goes on from the row that could not be written
  }
  tx_.LanciaSeGuasta();
  if (!tx_.Aperta()) return;  // its rows were taken back, nothing written
  if (tx_.Persa()) return ConfermaPersa();
  // Nothing is committed into a file that has taken the path since the run
  // opened it (the chunk is rolled back as the failure ends the run).
  batch_.ControllaFileAperto();
  // The commit is one save attempt: its waits for locks share one time,
  // and a stop gives them up.
  TentativoSalvataggio tentativo(batch_.Attese(), tx_.QueryTimeout());
  punto_.PrimaDelCommit();
  const auto salva = std::chrono::steady_clock::now();
  Traccia("SalvaModificheChunk");
  batch_.SalvaModificheChunk();
  if (tx_.Persa()) return ConfermaPersa();
  if (batch_.Attese().Abbandonata() == ControlloAttese::Abbandono::kFermo) {
    return AbbandonaPerFermo();
  }
  try {
    tx_.Commit();
  } catch (const db::DbError&) {
    if (!tx_.Persa()) throw;
    return ConfermaPersa();
  }
  Traccia("Commit");
  batch_.RigheConfermate(tx_.Righe());
  Azzera();
  tx_.DopoCommit(salva);
}

// ------------------------------------------------ a transaction the file ended

void ChunkWriter::TogliChunk() {
  Traccia("AnnullaContributiChunk");
  const bool in_corso = RigaInCorso();
  batch_.TogliContributiChunk(in_corso);
  const InizioChunk& inizio = tx_.Inizio();
  batch_.RipristinaConti(inizio.conti);
  // The row whose failure ended the transaction (when one was in
  // progress) comes after the rows saved before it: they are committed
  // before it starts again.
  if (in_corso) tx_.Isola(selezione_.Position());
  ripresa_ = Ripresa{inizio.posizione, inizio.contatore, /*per_errore=*/true, /*fermo=*/false};
  riga_ = StatoRiga::kTolta;
  punto_.Perso();
  tx_.AttesaNelChunk(false);
  ChiudiPersa();
  // What was read in the transaction may hold its writes.
  selezione_.ForgetRowsRead();
}

void ChunkWriter::ChiudiPersa() {
  tx_.ChiudiPersa();
  Azzera();
}

void ChunkWriter::ConfermaPersa() {
  const db::DbError errore = tx_.MotivoPersa();
  const bool riga = RigaInCorso();
  TogliChunk();
  int16_t tentativo = 0;
  if (!tx_.NuovoTentativo(errore, &tentativo)) {
    ripresa_.reset();
    tx_.FineIsola();
    throw errore;
  }
  batch_.SegnalaTentativo(tentativo);
  batch_.AttesaTraTentativi();
  if (riga) throw RigaDaRifare{};
}

void ChunkWriter::AbbandonaPerFermo() {
  Traccia("AbbandonoChunk");
  // The row let go of for a wait keeps its state: its contributions are
  // already taken back.
  const StatoRiga riga = riga_;
  Abbandona();
  riga_ = riga;
  batch_.ChunkAbbandonatoPerFermo();
}

bool ChunkWriter::TogliSePersa() {
  if (!tx_.Persa()) return false;
  TogliChunk();
  ripresa_.reset();
  tx_.FineIsola();
  return true;
}

void ChunkWriter::Abbandona() {
  punto_.Perso();
  riga_ = StatoRiga::kNessuna;
  ripresa_.reset();
  if (!tx_.Aperta()) return;
  Azzera();
  tx_.Abbandona();
}

// ------------------------------------------------ held rows going out

void ChunkWriter::PrimaDelCarico() {
  const std::optional<int64_t>& isola = tx_.Isola();
  if (isola && !selezione_.Eof() && selezione_.Position() == *isola) {
    // A commit taken back (a transient failure at the commit) leaves the
    // row to start a chunk of its own when it comes again.
    Conferma();
    if (!ripresa_) tx_.FineIsola();
    return;
  }
  if (!Trattiene() || tenute_->SenzaChiavi() || selezione_.Eof()) return;
  if (!tenute_->Tiene(selezione_.CurrentKey())) return;
  Scarica();
}

void ChunkWriter::Scarica() {
  if (!Trattiene() || RigaInCorso() || tenute_->Vuote()) return;
  if (!ScaricaTenute(/*riga_in_corso=*/false) || tx_.Guasta()) return;
  // What went out stays: the chunk's savepoint moves past it.
  if (!punto_.PerRiga()) punto_.SpostaChunk();
}

bool ChunkWriter::ScaricaTenute(bool riga_in_corso) {
  std::optional<db::DbError> guasto;
  RigheTenute::Esito esito;
  try {
    esito = tenute_->Scrivi(riga_in_corso, guasto);
  } catch (...) {
    if (guasto) tx_.SegnaGuasta(*guasto);
    throw;
  }
  if (guasto) tx_.SegnaGuasta(*guasto);
  if (esito == RigheTenute::Esito::kTolte) DopoTolte();
  tenute_->LanciaErroreEvento();
  return esito == RigheTenute::Esito::kScritte;
}

void ChunkWriter::TogliTenute(size_t da, bool per_errore) {
  tenute_->Togli(da, per_errore);
  DopoTolte();
}

void ChunkWriter::DopoTolte() {
  const RigheTenute::Tolte& t = tenute_->UltimeTolte();
  tx_.RipristinaRighe(t.righe);
  ripresa_ = Ripresa{t.posizione, t.contatore, t.per_errore, t.fermo};
  if (RigaInCorso()) {
    riga_ = StatoRiga::kTolta;
    punto_.Perso();
    punto_.ChunkAllaRiga(false);
    corrente_.reset();
  }
  registro_riga_ = 0;
}

}  // namespace narvos::engine

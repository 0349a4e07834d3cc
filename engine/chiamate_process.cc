// Process: the batch run over the rows that Filter selects, written in chunks.
#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/anagrafica_anticipo.h"
#include "engine/callengine.h"
#include "engine/chiamata.h"
#include "engine/chiamate_interno.h"
#include "engine/nominativi.h"
#include "platform/db.h"

namespace narvos::engine {
namespace {

constexpr std::string_view kSavepointRiga = "riga";
constexpr std::string_view kSavepointChunk = "chunk";
constexpr std::string_view kSorgente = "clsChiamate.Process";

[[noreturn]] void FiltroNonValido(std::string motivo) {
  throw ErroreMotore(kErrFiltroNonValido, std::string(kSorgente),
                     "Selezione delle chiamate non valida: " + motivo);
}


// The report of a run that left rows unwritten: the number of calls, and
// the directory rows by table and key (the first twenty of them).
std::string TestoRigheNonSalvate(int64_t chiamate, const std::string& prima_rifiutata,
                                 const std::vector<std::string>& anagrafiche) {
  std::string testo;
  if (chiamate > 0) testo = "Chiamate non salvate: " + std::to_string(chiamate);
  if (!prima_rifiutata.empty()) testo += " (" + prima_rifiutata + ")";
  if (!anagrafiche.empty()) {
    if (!testo.empty()) testo += "; ";
    testo += "righe non salvate: ";
    constexpr size_t kMostrate = 20;
    for (size_t i = 0; i < anagrafiche.size() && i < kMostrate; ++i) {
      if (i > 0) testo += ", ";
      testo += anagrafiche[i];
    }
    if (anagrafiche.size() > kMostrate) {
      testo += " e altre " + std::to_string(anagrafiche.size() - kMostrate);
    }
  }
  return testo;
}

// The selection of a run whose chunks write their call rows under one
// savepoint: each row's Update() gives the chunk writer the columns it was
// given, so that the row can be written again after a rollback.
class SelezioneRegistrata final : public db::ForwardingKeySet {
 public:
  SelezioneRegistrata(std::unique_ptr<db::KeySet> inner, const clsChiamate& batch)
      : ForwardingKeySet(std::move(inner)), batch_(batch) {}
  using db::KeySet::Set;
  void Edit() override {
    colonne_.clear();
    valori_.clear();
    ForwardingKeySet::Edit();
  }
  void Set(int index, const db::Value& value) override {
    ForwardingKeySet::Set(index, value);
    colonne_.push_back(index);
    valori_.push_back(value);
  }
  void Set(int index, db::Value&& value) override {
    colonne_.push_back(index);
    valori_.push_back(value);
    try {
      ForwardingKeySet::Set(index, std::move(value));
    } catch (...) {
      colonne_.pop_back();
      valori_.pop_back();
      throw;
    }
  }
  void Update() override {
    ForwardingKeySet::Update();
    if (ChunkWriter* chunk = batch_.Chunk()) {
      chunk->RigaScritta(CurrentKey(), std::move(colonne_), std::move(valori_));
    }
    colonne_.clear();
    valori_.clear();
  }

 private:
  const clsChiamate& batch_;
  std::vector<int> colonne_;
  std::vector<db::Value> valori_;
};

}  // namespace

// ---------------------------------------------------------------- chunks

ChunkWriter::ChunkWriter(db::Connection& conn, db::KeySet& selezione, clsChiamate& batch,
                         const EngineOptions& options)
    : conn_(conn),
      selezione_(selezione),
      batch_(batch),
      options_(options),
      di_chunk_(SavepointDiChunk(conn, options)),
      pigro_(conn.backend() == db::Backend::kSqlite) {}

ChunkWriter::~ChunkWriter() { Abbandona(); }

void ChunkWriter::Traccia(std::string_view passo) {
  if (options_.chunk_trace) options_.chunk_trace(passo);
}

void ChunkWriter::Azzera() {
  in_transaction_ = false;
  righe_ = 0;
  per_riga_ = false;
  rilascio_in_sospeso_ = false;
  chunk_alla_riga_ = false;
  perso_.reset();
  scritte_.clear();
  corrente_.reset();
}

void ChunkWriter::Begin() {
  conn_.Begin();
  Azzera();
  in_transaction_ = true;
  if (di_chunk_) {
    try {
      conn_.CreateSavepoint(kSavepointChunk);
    } catch (...) {
      in_transaction_ = false;
      try {
        conn_.Rollback();
      } catch (...) {
      }
      throw;
    }
  }
  inizio_ = options_.clock();
  inizio_blocco_ = std::chrono::steady_clock::now();
}

void ChunkWriter::ApriSavepointRiga() {
  if (rilascio_in_sospeso_) {
    conn_.ReplaceSavepoint(kSavepointRiga);
    rilascio_in_sospeso_ = false;
  } else {
    conn_.CreateSavepoint(kSavepointRiga);
  }
  riga_aperta_ = true;
}

void ChunkWriter::SpostaSavepointChunk() {
  conn_.ReplaceSavepoint(kSavepointChunk);
  scritte_.clear();
}

void ChunkWriter::IniziaRiga() {
  if (!in_transaction_) Begin();
  riga_aperta_ = false;
  chunk_alla_riga_ = false;
  corrente_.reset();
  if (di_chunk_) {
    if (per_riga_) ApriSavepointRiga();
  } else if (!pigro_) {
    ApriSavepointRiga();
  }
  riga_in_corso_ = true;
  contributi_tolti_ = false;
  Traccia("InizioRiga");
  batch_.InizioRiga();
}

void ChunkWriter::RigaScritta(int64_t chiave, std::vector<int>&& colonne,
                              std::vector<db::Value>&& valori) {
  corrente_ = Scrittura{chiave, std::move(colonne), std::move(valori)};
}

void ChunkWriter::RigaSalvata() {
  if (riga_aperta_) {
    // Under chunks of one savepoint the release goes with the next row's
    // savepoint, or with the commit.
    if (di_chunk_) {
      rilascio_in_sospeso_ = true;
    } else {
      conn_.ReleaseSavepoint(kSavepointRiga);
    }
    riga_aperta_ = false;
  } else if (di_chunk_ && !per_riga_) {
    if (chunk_alla_riga_) {
      SpostaSavepointChunk();  // the row wrote what cannot be written again
    } else if (corrente_) {
      scritte_.push_back(std::move(*corrente_));
    }
  }
  chunk_alla_riga_ = false;
  corrente_.reset();
  ++righe_;
  riga_in_corso_ = false;
  Traccia("FineRiga");
  batch_.FineRiga();
}

void ChunkWriter::Ripristina() {
  if (perso_) return;
  conn_.RollbackToSavepoint(kSavepointChunk);
  bool aperta = false;
  for (const Scrittura& s : scritte_) {
    if (aperta) {
      conn_.ReplaceSavepoint(kSavepointRiga);
    } else {
      conn_.CreateSavepoint(kSavepointRiga);
      aperta = true;
    }
    try {
      selezione_.Rewrite(s.chiave, s.colonne, s.valori);
    } catch (const db::DbError& e) {
      // A row already reported saved cannot be saved again: the chunk must
      // not commit (its savepoint stays set, the transaction aborted).
      perso_ = e;
      throw;
    }
  }
  scritte_.clear();
  per_riga_ = true;
  rilascio_in_sospeso_ = aperta;
}

void ChunkWriter::TogliRiga() {
  if (riga_aperta_) {
    conn_.RollbackToSavepoint(kSavepointRiga);
    conn_.ReleaseSavepoint(kSavepointRiga);
    riga_aperta_ = false;
  } else if (di_chunk_ && in_transaction_ && !per_riga_) {
    if (chunk_alla_riga_) {
      conn_.RollbackToSavepoint(kSavepointChunk);  // nothing completed since it moved
      chunk_alla_riga_ = false;
    } else if (conn_.TransactionAborted()) {
      Ripristina();
    }
  }
  corrente_.reset();
  if (!contributi_tolti_) {
    Traccia("AnnullaContributiRiga");
    batch_.AnnullaContributiRiga();
    contributi_tolti_ = true;
  }
}

void ChunkWriter::ScartaRiga() {
  TogliRiga();
  contributi_tolti_ = false;
  riga_in_corso_ = false;
  Traccia("FineRiga");
  batch_.FineRiga();
}

void ChunkWriter::LiberaPerAttesa() {
  TogliRiga();
  Commit();
}

void ChunkWriter::PrimaDiScrivere() {
  if (!riga_in_corso_ || !in_transaction_ || riga_aperta_) return;
  if (!di_chunk_) {
    ApriSavepointRiga();
  } else if (!per_riga_ && !chunk_alla_riga_) {
    SpostaSavepointChunk();
    chunk_alla_riga_ = true;
  }
}

void ChunkWriter::RiprendiRiga() {
  if (!in_transaction_) Begin();
  // A new chunk under one savepoint: the row writes its call row as any.
  if (!di_chunk_ || per_riga_) ApriSavepointRiga();
  if (contributi_tolti_) {
    Traccia("RipristinaContributiRiga");
    batch_.RipristinaContributiRiga();
    contributi_tolti_ = false;
  }
}

void ChunkWriter::ForseCommit() {
  if (!in_transaction_) return;
  if (righe_ >= options_.chunk_rows || options_.clock() - inizio_ >= options_.chunk_time) {
    Commit();
  }
}

void ChunkWriter::Commit() {
  if (!in_transaction_) return;
  if (perso_) throw *perso_;
  if (di_chunk_) {
    if (rilascio_in_sospeso_) conn_.ReleaseSavepoint(kSavepointRiga);
    rilascio_in_sospeso_ = false;
    conn_.ReleaseSavepoint(kSavepointChunk);
  }
  Traccia("SalvaModificheChunk");
  batch_.SalvaModificheChunk();
  conn_.Commit();
  Traccia("Commit");
  Azzera();
  // The next chunk would take the write lock again at once: a pause in
  // proportion to how long it was held lets a waiting writer in first.
  const auto tenuto = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - inizio_blocco_);
  const auto pausa = std::min<std::chrono::microseconds>(tenuto / 32, options_.commit_pause_max);
  if (pausa.count() > 0) options_.pause(pausa);
}

void ChunkWriter::Abbandona() {
  riga_aperta_ = false;
  riga_in_corso_ = false;
  if (!in_transaction_) return;
  Azzera();
  try {
    if (conn_.IsOpen() && conn_.InTransaction()) conn_.Rollback();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- Process

std::unique_ptr<db::KeySet> clsChiamate::ApriSelezione() {
  // The rows are loaded from and written to the table the selection reads
  // lPKId from: Chiamate, a view over it, or an archive of the same layout.
  // The selection itself may only read: the database says whether it does,
  // and its keys are read where it can change nothing.
  db::KeySetOptions ks;
  ks.key_column = "lPKId";
  ks.table_of_key = true;
  ks.refuse_writes = true;
  std::unique_ptr<db::KeySet> rs;
  try {
    rs = motore_->Interna()->OpenKeySet(filter_, ks);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    if (e.code() == db::ErrorCode::kReadOnly) {
      FiltroNonValido(
          "deve essere un'unica istruzione di sola lettura che legge lPKId da una sola tabella (" +
          std::string(e.what()) + ")");
    }
    // Tell a selection without the key apart from any other failure.
    bool senza_chiave = false;
    try {
      auto cur = motore_->Interna()->Query(filter_);
      senza_chiave = cur->ColumnIndex("lPKId") < 0;
    } catch (...) {
    }
    if (senza_chiave) FiltroNonValido("non restituisce la colonna lPKId");
    throw;
  }
  if (rs->ColumnIndex("lPKId") < 0) FiltroNonValido("non restituisce la colonna lPKId");
  return rs;
}

void clsChiamate::Process() {
  mbStop = false;
  // The unsaved rows reported by the previous run are no longer news.
  if (!errore_righe_.empty() && errore_ == errore_righe_) errore_.clear();
  errore_righe_.clear();
  righe_non_salvate_ = 0;
  anagrafiche_non_salvate_ = 0;
  righe_scomparse_ = 0;
  prima_rifiutata_.clear();
  if (!mb_conn_aperta_) ApriConnessione();
  if (!motore_->Aperta()) {
    throw ErroreMotore(kErrOggettoNonImpostato, std::string(kSorgente),
                       "Variabile oggetto o variabile del blocco With non impostata");
  }
  // A number found missing from the phone book in an earlier run may have
  // been added or edited since.
  if (nominativi_) nominativi_->DimenticaAssenti();
  std::unique_ptr<db::KeySet> rs = ApriSelezione();
  if (SavepointDiChunk(*motore_->Interna(), options_)) {
    rs = std::make_unique<SelezioneRegistrata>(std::move(rs), *this);
  }
  if (rs->RowCount() > 0 && !(rs->Bof() && rs->Eof())) {
    int32_t totale;
    if (no_count_) {
      totale = kTotaleSenzaConteggio;
    } else {
      totale = static_cast<int32_t>(
          std::min<int64_t>(rs->RowCount(), std::numeric_limits<int32_t>::max()));
    }
    ProcessRighe(*rs, totale);
  }
  rs.reset();
  FineProcess();
}

void clsChiamate::ProcessRighe(db::KeySet& rs, int32_t totale) {
  bool pos[20] = {};
  for (int p = 1; p <= 19; ++p) pos[p] = Posizione(p);
  static constexpr int kOrdine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 18};

  auto chiamata = std::make_shared<clsChiamata>();
  chiamata->Chiamate(this);
  chiamata->rdoResultset(&rs);
  chiamata->NoUndo(no_undo_);

  ChunkWriter chunk(*motore_->Interna(), rs, *this, options_);
  chunk_ = &chunk;
  motore_->SetChunk(&chunk);
  struct Azzera {
    clsChiamate& b;
    ~Azzera() {
      b.chunk_ = nullptr;
      b.motore_->SetChunk(nullptr);
    }
  } azzera{*this};

  AnagraficheInAnticipo anticipo(*this, rs);
  int32_t contatore = 1;
  // The collections stay alive for the row even if a handler releases or
  // replaces them: the row holds what the run held when it started; the
  // hold is renewed only when a handler changed them.
  auto collezioni = [this] {
    return std::tie(calendario_, destinazioni_, siti_, gruppi_dest_, carriers_, lcrs_,
                    nominativi_, swings_, derivati_, commesse_, tipi_valore_,
                    prefissi_interconn_);
  };
  auto tieni = std::apply([](const auto&... c) { return std::make_tuple(c...); }, collezioni());
  try {
    while (!rs.Eof() && !mbStop) {
      LasciaPassareEventi();
      if (tieni != collezioni()) tieni = collezioni();
      bool fallita = false;
      if (!ApriRiga(chunk, &fallita)) {
        // The row's transaction could not start (the database stayed locked
        // through every attempt, or a stop came first).
        if (fallita) ++righe_non_salvate_;
        RiportaProgresso(contatore, totale);
        if (!mbStop) rs.MoveNext();
        ++contatore;
        if (!no_count_ && contatore > totale) mbStop = true;
        continue;
      }
      anticipo.PrimaDellaRiga();
      const Caricamento caricata = CaricaRiga(*chiamata);
      if (caricata == Caricamento::kScomparsa) {
        chunk.ScartaRiga();  // deleted since the selection: nothing left to cost
        ++righe_scomparse_;
      } else if (caricata == Caricamento::kRifiutata) {
        chunk.ScartaRiga();  // a value no field can hold: the row stays as it is
        ++righe_non_salvate_;
      } else {
        mo_chiamata_ = chiamata;
        chiamata->AzzeraStati();
        for (int p : kOrdine) {
          if (pos[p] && !mbStop) EseguiPosizione(*chiamata, p);
          LasciaPassareEventi();
        }
        if (mbStop) {
          chunk.ScartaRiga();  // stopped before its save: the row stays as it was
        } else if (RigaFallita()) {
          chunk.ScartaRiga();  // a directory row it changed could not be written
          ++righe_non_salvate_;
        } else if (chiamata->Save() == ssSaved) {
          chunk.RigaSalvata();
        } else if (chiamata->RigaScomparsa()) {
          chunk.ScartaRiga();  // deleted while it was costed: its contributions go
          ++righe_scomparse_;
        } else {
          chunk.ScartaRiga();
          ++righe_non_salvate_;
        }
      }
      chunk.ForseCommit();
      RiportaProgresso(contatore, totale);
      LasciaPassareEventi();
      rs.MoveNext();
      ++contatore;
      if (mbPause && !mbStop) {
        chunk.Commit();  // no lock is held while paused
        while (mbPause && !mbStop) LasciaPassareEventi();
      }
      LasciaPassareEventi();
      if (!no_count_ && contatore > totale) mbStop = true;
    }
    chunk.Commit();
  } catch (const db::DbError& e) {
    if (e.error_class() != db::ErrorClass::kLostConnection) {
      ChiudiDopoErrore(chunk);
      throw;
    }
    // A lost connection drops the open chunk and the collections it changed.
    chunk.Abbandona();
    ScartaCollezioni();
    cached_ = false;
    motore_->Rilascia();
    mb_conn_aperta_ = false;
    throw ErroreMotore(kErrConnessionePersa, std::string(kSorgente),
                       std::string("Connessione al database persa: le chiamate dell'ultimo "
                                   "blocco non sono state salvate (") +
                           e.what() + ")");
  } catch (...) {
    ChiudiDopoErrore(chunk);
    throw;
  }
}

// After a failure inside the run: the row in progress is given up and the
// rows completed so far are committed. When that fails too, the open chunk is
// dropped, and with it the directory collections, whose memory would no
// longer match the database (the next Cache reloads them).
void clsChiamate::ChiudiDopoErrore(ChunkWriter& chunk) {
  try {
    if (chunk.RigaInCorso()) chunk.ScartaRiga();
    chunk.Commit();
  } catch (...) {
    chunk.Abbandona();
    ScartaCollezioni();
    cached_ = false;
  }
}

clsChiamate::Caricamento clsChiamate::CaricaRiga(clsChiamata& chiamata) {
  try {
    chiamata.Load();
    return Caricamento::kCaricata;
  } catch (const db::DbError& e) {
    if (e.code() != db::ErrorCode::kNoCurrentRow) throw;
    return Caricamento::kScomparsa;
  } catch (const ErroreMotore& e) {
    if (e.Number() != kErrOverflow) throw;
    if (prima_rifiutata_.empty()) prima_rifiutata_ = e.Description();
    return Caricamento::kRifiutata;
  }
}

void clsChiamate::RiportaProgresso(int32_t fatte, int32_t totale) {
  if (listener_ != nullptr) listener_->ProgressChange(fatte, totale);
}

// Starts the row's transaction and savepoint. While the database is locked
// (a transient failure) each failed attempt is reported as a failed write
// (SaveDataError), with the waits, pause and stop of a save; false when the
// row cannot start (1000 attempts, or a stop). Other failures reach the caller.
bool clsChiamate::ApriRiga(ChunkWriter& chunk, bool* fallita) {
  for (int16_t tentativo = 1;; ++tentativo) {
    if (mbStop || tentativo > 1000) return false;
    try {
      chunk.IniziaRiga();
      return true;
    } catch (const db::DbError& e) {
      if (e.error_class() != db::ErrorClass::kTransient) throw;
    }
    *fallita = true;
    try {
      int16_t numero = tentativo;
      std::string desc;
      int16_t codice = 0;
      SendErrorMsg(numero, desc, codice);
    } catch (...) {
    }
    options_.wait(std::chrono::milliseconds(1000));
    while (mbPause && !mbStop) LasciaPassareEventi();
    LasciaPassareEventi();
  }
}

void clsChiamate::FineProcess() {
  if (tipo_aggiornamento_ != utImmediate) {
    if (Posizione(14)) {
      SaveAllNominativi();
      SaveAllSwings();
    }
    static constexpr int kPosDerivati[] = {2, 3, 4, 5, 8, 10, 11, 12, 14, 17, 18};
    bool derivati = false;
    for (int p : kPosDerivati) derivati = derivati || Posizione(p);
    if (derivati) SaveAllDerivati();
  }
  const std::vector<std::string> anagrafiche = AnagraficheNonSalvate();
  anagrafiche_non_salvate_ = static_cast<int64_t>(anagrafiche.size());
  if (righe_non_salvate_ > 0 || !anagrafiche.empty()) {
    errore_righe_ = TestoRigheNonSalvate(righe_non_salvate_, prima_rifiutata_, anagrafiche);
    errore_ = errore_righe_;
  }
  try {
    motore_->Close();
  } catch (...) {
  }
  motore_->Rilascia();
  mb_conn_aperta_ = false;
  if (listener_ != nullptr) listener_->Done();
  LasciaPassareEventi();
}

}  // namespace narvos::engine

// Process: the batch run over the rows that Filter selects, written in chunks.
#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/directory/anagrafica_anticipo.h"
#include "engine/directory/anagrafica_valori.h"
#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/directory/contributi.h"
#include "engine/directory/nominativi.h"
#include "platform/db/db.h"

namespace narvos::engine {
namespace {

// A flag set for as long as a scope runs.
class Alzata {
 public:
  explicit Alzata(bool& flag) : flag_(flag) { flag_ = true; }
  ~Alzata() { flag_ = false; }
  Alzata(const Alzata&) = delete;
  Alzata& operator=(const Alzata&) = delete;

 private:
  bool& flag_;
};

constexpr std::string_view kSavepointRiga = "riga";
constexpr std::string_view kSavepointChunk = "chunk";
constexpr std::string_view kSorgente = "clsChiamate.Process";
// How many times in a row a call another program keeps changing is costed
// again before it is left as it is.
constexpr int kRicostiMassimi = 100;

[[noreturn]] void FiltroNonValido(std::string motivo) {
  throw ErroreMotore(kErrFiltroNonValido, std::string(kSorgente),
                     "Selezione delle chiamate non valida: " + motivo);
}

// Whether opening the selection failed for what its text asks of the
// database (a statement it refuses or cannot read, a function it refuses
// or does not have, a value out of range) rather than for the database
// itself (busy, gone, damaged, full).
bool DellaSelezione(const db::DbError& e) {
  if (e.error_class() != db::ErrorClass::kPermanent) return false;
  switch (e.code()) {
    case db::ErrorCode::kReadOnly:
    case db::ErrorCode::kSyntax:
    case db::ErrorCode::kNoSuchTable:
    case db::ErrorCode::kNoSuchColumn:
    case db::ErrorCode::kTypeMismatch:
      return true;
    case db::ErrorCode::kGeneric:
      break;
    default:
      return false;
  }
  // The server's classes of a statement's errors: syntax and access (42),
  // a feature it lacks (0A), data (22), the transaction's state (25),
  // functions (2F, 38, 39).
  const std::string& stato = e.sqlstate();
  if (stato.size() == 5 && stato != "HY000") {
    const std::string_view classe = std::string_view(stato).substr(0, 2);
    return classe == "42" || classe == "0A" || classe == "22" || classe == "25" ||
           classe == "2F" || classe == "38" || classe == "39";
  }
  // SQLite's error in a statement (an unknown function, load_extension
  // refused) and its authorization refused.
  constexpr int kSqliteError = 1, kSqliteAuth = 23;
  const int codice = e.native_code() & 0xff;
  return codice == kSqliteError || codice == kSqliteAuth;
}


// The rows a report names, the first of each list; the others are counted.
constexpr size_t kNominate = 20;

// `voci`, the first of `totale` rows, joined by `tra`, then " e altre N"
// for the rows left out.
std::string Elenco(const std::vector<std::string>& voci, int64_t totale, std::string_view tra) {
  std::string testo;
  for (size_t i = 0; i < voci.size() && i < kNominate; ++i) {
    if (i > 0) testo += tra;
    testo += voci[i];
  }
  const int64_t nominate = static_cast<int64_t>(std::min(voci.size(), kNominate));
  if (totale > nominate) testo += " e altre " + std::to_string(totale - nominate);
  return testo;
}

// The report of a run that left rows unwritten: the number of calls with the
// calls refused for an overflow, each with its reason, and the directory
// rows by table and key.
std::string TestoRigheNonSalvate(int64_t chiamate, const std::vector<std::string>& rifiutate,
                                 int64_t totale_rifiutate,
                                 const std::vector<std::string>& anagrafiche) {
  std::string testo;
  if (chiamate > 0) testo = "Chiamate non salvate: " + std::to_string(chiamate);
  if (totale_rifiutate > 0) testo += " (" + Elenco(rifiutate, totale_rifiutate, "; ") + ")";
  if (!anagrafiche.empty()) {
    if (!testo.empty()) testo += "; ";
    testo += "righe non salvate: " +
             Elenco(anagrafiche, static_cast<int64_t>(anagrafiche.size()), ", ");
  }
  return testo;
}

// The selection of a run whose chunks write their call rows under one
// savepoint: each row's Update() gives the chunk writer the columns it
// writes with their values, so that the row can be written again after a
// rollback, or written later with the chunk's other rows. A column given a
// value it already held is left out, as Update() leaves it out: a column
// written again with its own value would still cost its index entries.
class SelezioneRegistrata final : public db::ForwardingKeySet {
 public:
  SelezioneRegistrata(std::unique_ptr<db::KeySet> inner, const clsChiamate& batch)
      : ForwardingKeySet(std::move(inner)), batch_(batch) {}
  using db::KeySet::Set;
  void Edit() override {
    colonne_.clear();
    ForwardingKeySet::Edit();
  }
  void Set(int index, const db::Value& value) override {
    ForwardingKeySet::Set(index, value);
    colonne_.push_back(index);
  }
  void Set(int index, db::Value&& value) override {
    ForwardingKeySet::Set(index, std::move(value));
    colonne_.push_back(index);
  }
  void Update() override {
    ChunkWriter* chunk = batch_.ChunkInCorso();
    std::vector<int> colonne;
    std::vector<db::Value> valori;
    if (chunk != nullptr) {
      chunk->Riserva(colonne, valori);
      Scritte(colonne, valori);
    }
    db::RowVersion versione;
    if (chunk != nullptr && chunk->TrattieniScrittura()) {
      // Written with the chunk's other rows when they go out, if the row is
      // then still as it was read.
      if (!colonne.empty()) versione = VersionAsRead();
      ForwardingKeySet::CancelUpdate();
    } else {
      ForwardingKeySet::Update();
    }
    if (chunk != nullptr) {
      chunk->RigaScritta(CurrentKey(), std::move(colonne), std::move(valori), versione);
    }
    colonne_.clear();
  }

 private:
  // The columns the pending edit writes, each once (its last value, in the
  // column's kind), in the order they were first given; the values are
  // assigned over those `valori` holds, reusing the storage of their texts.
  void Scritte(std::vector<int>& colonne, std::vector<db::Value>& valori) const {
    const std::span<const db::Value> letta = RowAsRead();
    colonne.clear();
    size_t n = 0;
    uint64_t viste = 0;  // the columns below 64 already taken
    for (size_t i = 0; i < colonne_.size(); ++i) {
      const int c = colonne_[i];
      if (c < 64) {
        const uint64_t bit = uint64_t{1} << c;
        if (viste & bit) continue;
        viste |= bit;
      } else if (std::find(colonne_.begin(), colonne_.begin() + static_cast<std::ptrdiff_t>(i),
                           c) != colonne_.begin() + static_cast<std::ptrdiff_t>(i)) {
        continue;
      }
      const db::Value& v = GetRef(c);
      if (static_cast<size_t>(c) < letta.size() && v == letta[static_cast<size_t>(c)]) continue;
      colonne.push_back(c);
      if (n < valori.size()) {
        valori[n] = v;
      } else {
        valori.push_back(v);
      }
      ++n;
    }
    valori.resize(n);
  }

  const clsChiamate& batch_;
  std::vector<int> colonne_;
};

}  // namespace

// ---------------------------------------------------------------- held keys

size_t InsiemeChiavi::Inizio(int64_t chiave) const {
  // Fibonacci hashing spreads consecutive keys over the table.
  const uint64_t h = static_cast<uint64_t>(chiave) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(h >> 32) & (chiavi_.size() - 1);
}

void InsiemeChiavi::Aggiungi(int64_t chiave) {
  // At most half full: every probe ends at a free place.
  if ((quante_ + 1) * 2 > chiavi_.size()) Cresci();
  const size_t maschera = chiavi_.size() - 1;
  for (size_t i = Inizio(chiave);; i = (i + 1) & maschera) {
    if (usate_[i] == 0) {
      chiavi_[i] = chiave;
      usate_[i] = 1;
      ++quante_;
      return;
    }
    if (chiavi_[i] == chiave) return;
  }
}

bool InsiemeChiavi::Contiene(int64_t chiave) const {
  if (quante_ == 0) return false;
  const size_t maschera = chiavi_.size() - 1;
  for (size_t i = Inizio(chiave);; i = (i + 1) & maschera) {
    if (usate_[i] == 0) return false;
    if (chiavi_[i] == chiave) return true;
  }
}

void InsiemeChiavi::Svuota() {
  if (quante_ == 0) return;
  std::fill(usate_.begin(), usate_.end(), uint8_t{0});
  quante_ = 0;
}

void InsiemeChiavi::Cresci() {
  std::vector<int64_t> tenute;
  tenute.reserve(quante_);
  for (size_t i = 0; i < chiavi_.size(); ++i) {
    if (usate_[i] != 0) tenute.push_back(chiavi_[i]);
  }
  const size_t posti = std::max<size_t>(64, chiavi_.size() * 2);
  chiavi_.assign(posti, 0);
  usate_.assign(posti, 0);
  quante_ = 0;
  for (const int64_t chiave : tenute) Aggiungi(chiave);
}

// ---------------------------------------------------------------- chunks

ChunkWriter::ChunkWriter(db::Connection& conn, db::KeySet& selezione, clsChiamate& batch,
                         const EngineOptions& options)
    : conn_(conn),
      selezione_(selezione),
      batch_(batch),
      options_(options),
      di_chunk_(SavepointDiChunk(conn, options)),
      tiene_(di_chunk_ && batch.TipoAggiornamento() != utImmediate),
      sul_file_(conn.backend() == db::Backend::kSqlite),
      righe_chunk_(options.chunk_rows > 0 ? options.chunk_rows
                   : sul_file_            ? std::numeric_limits<int64_t>::max()
                                          : EngineOptions::kChunkRowsServer),
      tempo_chunk_(options.chunk_time.count() > 0 ? options.chunk_time
                   : sul_file_                    ? options.lock_run_max
                                                  : EngineOptions::kChunkTimeServer),
      righe_blocco_(options.held_rows > 0 ? static_cast<size_t>(options.held_rows)
                                          : kRigheTenuteServer) {}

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
  scritto_in_riga_ = false;
  perso_.reset();
  scritte_.clear();
  corrente_.reset();
  SvuotaTenute();
}

void ChunkWriter::LasciaTenute(size_t da) {
  // Their call rows' storage is kept for the rows to come.
  for (size_t i = da; i < tenute_.size(); ++i) {
    Scrittura& w = tenute_[i].scrittura;
    if (w.colonne.capacity() > 0 && riserva_.size() < righe_blocco_) {
      riserva_.push_back(std::move(w));
    }
  }
  tenute_.resize(da);
}

void ChunkWriter::Riserva(std::vector<int>& colonne, std::vector<db::Value>& valori) {
  if (riserva_.empty()) return;
  colonne.swap(riserva_.back().colonne);
  valori.swap(riserva_.back().valori);
  riserva_.pop_back();
}

void ChunkWriter::SvuotaTenute() {
  LasciaTenute(0);
  chiavi_.Svuota();
  viste_usate_ = 0;
  prossimo_registro_ = 0;
}

void ChunkWriter::Apri() {
  Azzera();
  Avvia();
  try {
    // Rows read before the write lock was taken (the rest of the last
    // chunk's block) are read again if another program may have changed
    // them meanwhile: the rows of this chunk are costed from what they hold
    // while no one else can write. A row in progress (going on after a
    // wait) keeps what it was costed from, for its save to compare.
    if (!riga_in_corso_) selezione_.ForgetRowsReadIfChanged();
  } catch (...) {
    // The transaction just begun is no chunk's yet: it ends here, and its
    // write lock with it, before the failure goes on.
    try {
      conn_.Rollback();
    } catch (...) {
    }
    throw;
  }
  in_transaction_ = true;
  inizio_ = options_.clock();
  if (sul_file_) {
    inizio_chunk_ = Inizio{selezione_.Position(), contatore_, batch_.Conti()};
    batch_.InizioChunk();
  }
}

void ChunkWriter::Avvia() {
  conn_.Begin();
  if (di_chunk_) {
    try {
      conn_.CreateSavepoint(kSavepointChunk);
    } catch (...) {
      try {
        conn_.Rollback();
      } catch (...) {
      }
      throw;
    }
  }
  inizio_blocco_ = std::chrono::steady_clock::now();
  if (varco_dato_ || !rilasciato_ || inizio_blocco_ - *rilasciato_ >= options_.lock_gap) {
    corsa_inizio_ = inizio_blocco_;
    tenuto_in_corsa_ = {};
    varco_dato_ = false;
  }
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

void ChunkWriter::SavepointRigaRiscritta(bool& aperta) {
  if (aperta) {
    conn_.ReplaceSavepoint(kSavepointRiga);  // releases the row before's in the same trip
  } else {
    conn_.CreateSavepoint(kSavepointRiga);
    aperta = true;
  }
}

void ChunkWriter::SpostaSavepointChunk() {
  conn_.ReplaceSavepoint(kSavepointChunk);
  scritte_.clear();
}

void ChunkWriter::TornaAlPuntoChunk() { conn_.RollbackToSavepoint(kSavepointChunk); }

void ChunkWriter::IniziaRiga() {
  if (!in_transaction_) {
    Apri();
  } else if (lasciata_per_attesa_) {
    // The row before waited with the lock let go, and its chunk went on:
    // what was read ahead before the wait is read again if it may have
    // changed, as at the start of a chunk.
    selezione_.ForgetRowsReadIfChanged();
  }
  lasciata_per_attesa_ = false;
  riga_aperta_ = false;
  chunk_alla_riga_ = false;
  corrente_.reset();
  if (Trattiene()) {
    if (tenute_.empty()) prossimo_registro_ = 0;
    Tenuta& t = tenute_.emplace_back();
    t.posizione = selezione_.Position();
    t.contatore = contatore_;
    t.righe = righe_;
    t.conti = batch_.Conti();
    t.registro = prossimo_registro_++;
    registro_riga_ = t.registro;
  } else {
    registro_riga_ = 0;
  }
  UsaRegistro(registro_riga_);
  if (di_chunk_) {
    if (per_riga_) ApriSavepointRiga();
  } else if (!sul_file_) {
    // On a file the row's savepoint waits for its first write.
    ApriSavepointRiga();
  }
  riga_in_corso_ = true;
  contributi_tolti_ = false;
  Traccia("InizioRiga");
  batch_.InizioRiga();
}

void ChunkWriter::RigaScritta(int64_t chiave, std::vector<int>&& colonne,
                              std::vector<db::Value>&& valori, db::RowVersion versione) {
  corrente_ = Scrittura{chiave, std::move(colonne), std::move(valori), versione};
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
      // The row wrote what cannot be written again: it stays.
      SpostaSavepointChunk();
      LasciaTenute(0);  // written: held no more (the rows before it went out first)
    } else if (Trattiene() && !tenute_.empty()) {
      Tenuta& t = tenute_.back();
      if (corrente_) {
        chiavi_.Aggiungi(corrente_->chiave);
        t.scrittura = std::move(*corrente_);
        t.scritta = true;
      }
      t.finita = true;
    } else if (corrente_) {
      scritte_.push_back(std::move(*corrente_));
    }
  }
  chunk_alla_riga_ = false;
  corrente_.reset();
  ++righe_;
  riga_in_corso_ = false;
  if (!Trattiene()) LasciaTenute(0);  // the row went out as it ended
  Traccia("FineRiga");
  // A held row keeps its record of contributions until it is written.
  if (tenute_.empty()) batch_.FineRiga();
}

void ChunkWriter::Ripristina() {
  if (perso_) return;
  TornaAlPuntoChunk();
  bool aperta = false;
  for (const Scrittura& s : scritte_) {
    SavepointRigaRiscritta(aperta);
    try {
      selezione_.Rewrite(s.chiave, s.colonne, s.valori, s.versione);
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
  if (Persa()) {
    // The database ended the transaction with only this row in it: there is
    // no savepoint left, and nothing of the row is written.
    riga_aperta_ = false;
    ChiudiPersa();
  } else if (riga_aperta_) {
    conn_.RollbackToSavepoint(kSavepointRiga);
    conn_.ReleaseSavepoint(kSavepointRiga);
    riga_aperta_ = false;
  } else if (di_chunk_ && in_transaction_ && !per_riga_) {
    if (chunk_alla_riga_) {
      TornaAlPuntoChunk();  // nothing completed since it moved
      chunk_alla_riga_ = false;
    } else if (conn_.TransactionAborted()) {
      if (tiene_) {
        TornaAlPuntoChunk();  // the held rows are not written yet
      } else {
        Ripristina();
      }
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
  if (Persa() && righe_ > 0) {
    // The rows the chunk saved are gone with this one's: they are costed
    // again, this one too.
    TogliChunk();
    throw RigaDaRifare{};
  }
  TogliRiga();
  contributi_tolti_ = false;
  riga_in_corso_ = false;
  if (!Trattiene()) {
    LasciaTenute(0);
  } else if (!tenute_.empty()) {
    tenute_.back().finita = true;
  }
  Traccia("FineRiga");
  if (tenute_.empty()) batch_.FineRiga();
}

void ChunkWriter::LiberaPerAttesa() {
  if (Trattiene() && tenute_.size() > 1 && !ScaricaTenute(/*riga_in_corso=*/true)) {
    throw RigaDaRifare{};
  }
  if (Persa() && righe_ > 0) {
    // The rows the chunk saved are gone with this one's write: after the
    // failed attempt's wait they are costed again, this one too.
    TogliChunk();
    batch_.AttesaTraTentativi();
    throw RigaDaRifare{};
  }
  TogliRiga();
  // What this commit writes (the directory rows the rows before changed)
  // is the chunk's: the row, taken back, sets no point of rollback for it.
  const Alzata lasciata(lasciata_);
  Conferma();
  lasciata_per_attesa_ = true;
}

void ChunkWriter::LasciaPerRiprova() {
  if (Persa() && righe_ > 0) {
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

void ChunkWriter::PrimaDiScrivere() {
  if (lasciata_ || !riga_in_corso_ || !in_transaction_ || riga_aperta_) return;
  if (!di_chunk_) {
    ApriSavepointRiga();
    return;
  }
  const bool tenuta = !per_riga_ && !chunk_alla_riga_ && Trattiene();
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
    per_riga_ = true;
    Tronca(tenute_.size() - 1, /*per_errore=*/true);
    throw RigaDaRifare{};
  }
  if (tiene_ && !per_riga_) scritto_in_riga_ = true;
  if (per_riga_) {
    ApriSavepointRiga();  // the held rows went out one by one
  } else if (!chunk_alla_riga_) {
    SpostaSavepointChunk();
    chunk_alla_riga_ = true;
  }
}

void ChunkWriter::RiprendiRiga() {
  const bool nuova = !in_transaction_;
  if (!in_transaction_) Apri();
  if (nuova && Trattiene()) {
    // The row goes on in a chunk of its own, its record kept.
    Tenuta& t = tenute_.emplace_back();
    t.posizione = selezione_.Position();
    t.contatore = contatore_;
    t.righe = righe_;
    t.conti = batch_.Conti();
    t.registro = registro_riga_;
    prossimo_registro_ = registro_riga_ + 1;
  }
  // A new chunk under one savepoint: the row writes its call row as any.
  if (!di_chunk_ || per_riga_) ApriSavepointRiga();
  if (contributi_tolti_) {
    Traccia("RipristinaContributiRiga");
    batch_.RipristinaContributiRiga();
    contributi_tolti_ = false;
  }
}

void ChunkWriter::ForseConferma() {
  if (!in_transaction_) return;
  // On the server form, where a chunk holds its rows, a row that wrote
  // inside itself (an extension inserted on the fly) ends it: its held rows
  // went out from inside the row's costing. On a file the time bound is
  // the longest stretch the run holds the write lock (Conferma then leaves
  // it free for a gap), its commit included: as long as the last one took.
  if (scritto_in_riga_ || righe_ >= righe_chunk_ ||
      options_.clock() - inizio_ + ultima_conferma_ >= tempo_chunk_) {
    Conferma();
  }
}

void ChunkWriter::Conferma() {
  if (!in_transaction_) return;
  if (perso_) throw *perso_;
  if (!tenute_.empty() && !ScaricaTenute(riga_in_corso_) && ripresa_ &&
      ripresa_->per_errore) {
    return;  // the chunk goes on from the row that could not be written
  }
  if (perso_) throw *perso_;
  if (!in_transaction_) return;  // its rows were taken back, nothing written
  if (Persa()) return ConfermaPersa();
  if (di_chunk_) {
    if (rilascio_in_sospeso_) conn_.ReleaseSavepoint(kSavepointRiga);
    rilascio_in_sospeso_ = false;
    conn_.ReleaseSavepoint(kSavepointChunk);
  }
  const auto salva = std::chrono::steady_clock::now();
  Traccia("SalvaModificheChunk");
  batch_.SalvaModificheChunk();
  if (Persa()) return ConfermaPersa();
  try {
    conn_.Commit();
  } catch (const db::DbError&) {
    if (!Persa()) throw;
    return ConfermaPersa();
  }
  Traccia("Commit");
  batch_.RigheConfermate(righe_);
  conferme_perse_ = 0;
  Azzera();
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

void ChunkWriter::TogliChunk() {
  Traccia("AnnullaContributiChunk");
  batch_.TogliContributiChunk(riga_in_corso_);
  batch_.RipristinaConti(inizio_chunk_.conti);
  // The row whose failure ended the transaction (when one was in
  // progress) comes after the rows saved before it: they are committed
  // before it starts again.
  if (riga_in_corso_) isola_ = selezione_.Position();
  ripresa_ = Ripresa{inizio_chunk_.posizione, inizio_chunk_.contatore, /*per_errore=*/true,
                     /*fermo=*/false};
  riga_in_corso_ = false;
  riga_aperta_ = false;
  contributi_tolti_ = false;
  lasciata_per_attesa_ = false;
  ChiudiPersa();
  // What was read in the transaction may hold its writes.
  selezione_.ForgetRowsRead();
}

void ChunkWriter::ChiudiPersa() {
  try {
    conn_.Rollback();
  } catch (...) {
  }
  Azzera();
  rilasciato_ = std::chrono::steady_clock::now();
}

void ChunkWriter::ConfermaPersa() {
  const db::DbError* motivo = conn_.TransactionFailure();
  const db::DbError errore =
      motivo != nullptr ? *motivo : db::DbError(db::ErrorCode::kGeneric, "transazione annullata");
  const bool riga = riga_in_corso_;
  TogliChunk();
  if (errore.error_class() != db::ErrorClass::kTransient || conferme_perse_ >= kTentativiSalvataggio) {
    ripresa_.reset();
    isola_.reset();
    throw errore;
  }
  batch_.SegnalaTentativo(++conferme_perse_);
  batch_.AttesaTraTentativi();
  if (riga) throw RigaDaRifare{};
}

bool ChunkWriter::TogliSePersa() {
  if (!Persa()) return false;
  TogliChunk();
  ripresa_.reset();
  isola_.reset();
  return true;
}

void ChunkWriter::Abbandona() {
  riga_aperta_ = false;
  riga_in_corso_ = false;
  ripresa_.reset();
  if (!in_transaction_) return;
  Azzera();
  try {
    if (conn_.IsOpen() && conn_.InTransaction()) conn_.Rollback();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- held rows

void ChunkWriter::TieniEvento(int32_t fatte, int32_t totale, const clsChiamata& chiamata,
                              const clsChiamate::ContiRighe& conti) {
  Tenuta& t = tenute_.back();
  t.evento = true;
  t.fatte = fatte;
  t.totale = totale;
  t.conti_evento = conti;
  if (!batch_.Listener()->LeggeLaChiamata()) {
    t.vista = kSenzaVista;
    return;
  }
  if (viste_usate_ == viste_.size()) {
    viste_.push_back(std::make_shared<clsChiamata>());
    viste_.back()->Chiamate(&batch_);
  }
  t.vista = viste_usate_++;
  viste_[t.vista]->CopiaValori(chiamata);
  // The next row's view, last used a block ago, is fetched meanwhile.
  if (viste_usate_ < viste_.size()) {
    const auto* v = reinterpret_cast<const char*>(viste_[viste_usate_].get());
    for (size_t b = 0; b < sizeof(clsChiamata); b += 64) __builtin_prefetch(v + b, 1);
  }
}

void ChunkWriter::PrimaDelCarico() {
  if (isola_ && !selezione_.Eof() && selezione_.Position() == *isola_) {
    // A commit taken back (a transient failure at the commit) leaves the
    // row to start a chunk of its own when it comes again.
    Conferma();
    if (!ripresa_) isola_.reset();
    return;
  }
  if (!Trattiene() || chiavi_.Vuoto() || selezione_.Eof()) return;
  if (!chiavi_.Contiene(selezione_.CurrentKey())) return;
  Scarica();
}

bool ChunkWriter::Pieno() const {
  return Trattiene() && !riga_in_corso_ && tenute_.size() >= righe_blocco_;
}

void ChunkWriter::Scarica() {
  if (!Trattiene() || riga_in_corso_ || tenute_.empty()) return;
  if (!ScaricaTenute(/*riga_in_corso=*/false) || perso_) return;
  // What went out stays: the chunk's savepoint moves past it.
  if (!per_riga_) SpostaSavepointChunk();
}

int64_t ChunkWriter::ScriviInsieme(size_t n) {
  // One write per set of columns, the rows of each in their order (each
  // key is held once, so the order of the sets changes nothing written).
  std::vector<size_t> ordine;
  ordine.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (tenute_[i].scritta) ordine.push_back(i);
  }
  std::stable_sort(ordine.begin(), ordine.end(), [this](size_t a, size_t b) {
    return tenute_[a].scrittura.colonne < tenute_[b].scrittura.colonne;
  });
  int64_t scritte = 0;
  // The rows of a set side by side, in storage kept from set to set: a
  // text copied over a text reuses its storage.
  std::vector<int64_t>& chiavi = chiavi_insieme_;
  std::vector<db::Value>& valori = valori_insieme_;
  std::vector<db::RowVersion>& versioni = versioni_insieme_;
  for (size_t k = 0; k < ordine.size();) {
    const std::vector<int>& colonne = tenute_[ordine[k]].scrittura.colonne;
    chiavi.clear();
    versioni.clear();
    size_t usati = 0;
    for (; k < ordine.size() && tenute_[ordine[k]].scrittura.colonne == colonne; ++k) {
      const Scrittura& w = tenute_[ordine[k]].scrittura;
      chiavi.push_back(w.chiave);
      if (valori.size() < usati + w.valori.size()) valori.resize(usati + w.valori.size());
      std::copy(w.valori.begin(), w.valori.end(), valori.begin() + static_cast<ptrdiff_t>(usati));
      usati += w.valori.size();
      versioni.push_back(w.versione);
    }
    const std::span<db::Value> valori_set(valori.data(), usati);
    if (colonne.empty()) {
      scritte += static_cast<int64_t>(chiavi.size());  // nothing to write: each row stays
      continue;
    }
    // A row changed since it was read is left out (fewer rows changed).
    const int64_t cambiate = selezione_.RewriteByKey(chiavi, colonne, valori_set, versioni);
    if (cambiate != static_cast<int64_t>(chiavi.size())) return -1;
    scritte += cambiate;
  }
  return scritte;
}

bool ChunkWriter::Racconta(size_t i) {
  const Tenuta& t = tenute_[i];
  if (!t.evento) return true;
  // A stop or pause asked for before this event came later on the file's
  // time line (during a later row): the handler does not see it.
  const bool fermo = batch_.mbStop, pausa = batch_.mbPause;
  batch_.mbStop = false;
  batch_.mbPause = false;
  try {
    static const std::shared_ptr<clsChiamata> nessuna;
    batch_.RaccontaProgresso(t.vista == kSenzaVista ? nessuna : viste_[t.vista], t.fatte,
                             t.totale, t.conti_evento);
  } catch (...) {
    // The run ends here, as it would have after this row: the rows after
    // it are taken back, and the failure goes on once the rows up to it
    // are written.
    if (!errore_evento_) errore_evento_ = std::current_exception();
  }
  fermo_evento_ = batch_.mbStop;
  const bool chiesto = batch_.mbStop || batch_.mbPause || errore_evento_;
  batch_.mbStop = batch_.mbStop || fermo;
  batch_.mbPause = batch_.mbPause || pausa;
  return !chiesto;
}

void ChunkWriter::Tronca(size_t da, bool per_errore) {
  // Taken back at a held event (the row before `da`): the batch shows that
  // event's call again.
  if (!per_errore && tenute_[da - 1].vista != kSenzaVista) {
    batch_.MostraDiNuovo(*viste_[tenute_[da - 1].vista]);
  }
  for (size_t i = tenute_.size(); i-- > da;) {
    RegistroNumero(tenute_[i].registro).Annulla(/*togli_nuove=*/true);
  }
  const Tenuta& t = tenute_[da];
  batch_.RipristinaConti(t.conti);
  righe_ = t.righe;
  ripresa_ = Ripresa{t.posizione, t.contatore, per_errore, !per_errore && fermo_evento_};
  if (riga_in_corso_) {
    riga_in_corso_ = false;
    riga_aperta_ = false;
    chunk_alla_riga_ = false;
    contributi_tolti_ = false;
    corrente_.reset();
  }
  SvuotaTenute();
  SvuotaRegistri();
  registro_riga_ = 0;
}

void ChunkWriter::RiscriviTenute(size_t n) {
  TornaAlPuntoChunk();
  int64_t scritte = -1;
  try {
    scritte = ScriviInsieme(n);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
  }
  if (scritte >= 0) return;
  TornaAlPuntoChunk();
  for (size_t i = 0; i < n; ++i) {
    const Tenuta& t = tenute_[i];
    if (!t.scritta) continue;
    try {
      selezione_.Rewrite(t.scrittura.chiave, t.scrittura.colonne, t.scrittura.valori,
                         t.scrittura.versione);
    } catch (const db::DbError& e) {
      // A row already reported saved cannot be saved again (nor over
      // another program's change made since): the chunk must not commit.
      if (e.error_class() == db::ErrorClass::kLostConnection) throw;
      perso_ = e;
      return;
    }
  }
}

bool ChunkWriter::ScaricaTenute(bool riga_in_corso) {
  const bool tenute = ScriviTenute(riga_in_corso);
  if (errore_evento_) {
    std::exception_ptr e = errore_evento_;
    errore_evento_ = nullptr;
    std::rethrow_exception(e);
  }
  return tenute;
}

bool ChunkWriter::ScriviTenute(bool riga_in_corso) {
  const size_t n = tenute_.size() - (riga_in_corso ? 1 : 0);
  if (n == 0) return true;
  if (!ScriviTenuteInsieme(n)) return false;
  // Written and told: the row in progress, if any, is all that is held.
  if (riga_in_corso) {
    Tenuta corrente = std::move(tenute_.back());
    LasciaTenute(0);
    tenute_.push_back(std::move(corrente));
  } else {
    LasciaTenute(0);
  }
  chiavi_.Svuota();
  viste_usate_ = 0;
  if (!riga_in_corso) {
    prossimo_registro_ = 0;
  }
  return true;
}

bool ChunkWriter::ScriviTenuteInsieme(size_t n) {
  // At once, in sets.
  bool insieme = true;
  try {
    insieme = ScriviInsieme(n) >= 0;
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    insieme = false;
  }
  selezione_.ForgetRowsRead();
  if (insieme) {
    for (size_t i = 0; i < n; ++i) {
      if (Racconta(i)) continue;
      if (i + 1 == tenute_.size()) break;
      // Asked to stop or pause at this row: the rows after it were not to
      // be costed.
      RiscriviTenute(i + 1);
      selezione_.ForgetRowsRead();
      Tronca(i + 1, /*per_errore=*/false);
      return false;
    }
  } else {
    // One by one, each under a savepoint of its own, their events told as
    // they are written: a row that cannot be written, and the rows after
    // it, are costed again from their start, row by row.
    TornaAlPuntoChunk();
    bool aperta = false;
    for (size_t i = 0; i < n; ++i) {
      const Tenuta& t = tenute_[i];
      if (t.scritta) {
        SavepointRigaRiscritta(aperta);
        try {
          selezione_.Rewrite(t.scrittura.chiave, t.scrittura.colonne, t.scrittura.valori,
                             t.scrittura.versione);
        } catch (const db::DbError& e) {
          if (e.error_class() == db::ErrorClass::kLostConnection) throw;
          conn_.RollbackToSavepoint(kSavepointRiga);
          conn_.ReleaseSavepoint(kSavepointRiga);
          per_riga_ = true;
          rilascio_in_sospeso_ = false;
          Tronca(i, /*per_errore=*/true);
          return false;
        }
      }
      if (Racconta(i) || i + 1 == tenute_.size()) continue;
      per_riga_ = true;
      rilascio_in_sospeso_ = aperta;
      Tronca(i + 1, /*per_errore=*/false);
      return false;
    }
    per_riga_ = true;
    rilascio_in_sospeso_ = aperta;
  }
  return true;
}

// ---------------------------------------------------------------- Process

std::unique_ptr<db::KeySet> clsChiamate::ApriSelezione() {
  // The calls are loaded from and written to the table whose own lPKId the
  // selection gives: Chiamate or an archive of the same layout, read
  // directly or through a view, joined or filtered on any other table,
  // which only chooses the calls; each call once, however often the
  // selection gives it. The selection itself may only read: the database
  // says whether it does, and its keys are read where it can change nothing.
  db::KeySetOptions ks;
  ks.key_column = "lPKId";
  ks.table_of_key = true;
  ks.refuse_writes = true;
  ks.each_key_once = true;
  std::unique_ptr<db::KeySet> rs;
  try {
    rs = motore_->Interna()->OpenKeySet(filter_, ks);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    if (e.code() == db::ErrorCode::kReadOnly) {
      FiltroNonValido(
          "deve essere un'unica istruzione di sola lettura che restituisce la lPKId di una "
          "tabella delle chiamate così com'è (" +
          std::string(e.what()) + ")");
    }
    // Tell a selection without the key apart from any other failure.
    bool senza_chiave = false;
    try {
      db::Connection& c = *motore_->Interna();
      c.RequireOneReadingStatement(filter_);
      c.RunReadOnly([&] { senza_chiave = c.Query(filter_)->ColumnIndex("lPKId") < 0; });
    } catch (...) {
    }
    if (senza_chiave) FiltroNonValido("non restituisce la colonna lPKId");
    if (DellaSelezione(e)) FiltroNonValido(e.what());
    throw;
  }
  if (rs->ColumnIndex("lPKId") < 0) FiltroNonValido("non restituisce la colonna lPKId");
  // The key is a call's when its table holds every column of a call: a
  // column the selection gives must be the table's own (a join that gives
  // the key of Derivati first is not a selection of calls), and a column it
  // does not give must still be one of the table's (Derivati, Commesse or
  // Destinazioni alone are not tables of calls). A table of calls must
  // then give every column of a call: the costing reads and writes them
  // all.
  std::vector<db::ColumnInfo> della_tabella;  // read once, when a column is not given
  for (const char* colonna : kNomiColonneChiamata) {
    const int idx = rs->ColumnIndex(colonna);
    bool della_chiamata = idx >= 0 && rs->Writable(idx);
    if (idx < 0) {
      if (della_tabella.empty()) della_tabella = motore_->Interna()->Columns(rs->WrittenTable());
      della_chiamata = std::ranges::any_of(
          della_tabella, [&](const db::ColumnInfo& c) { return EqualsNoCase(c.name, colonna); });
    }
    if (!della_chiamata) {
      FiltroNonValido("lPKId viene dalla tabella " + rs->WrittenTable() +
                      ", che non è una tabella delle chiamate (non ha la colonna " + colonna +
                      ")");
    }
  }
  for (const char* colonna : kNomiColonneChiamata) {
    if (rs->ColumnIndex(colonna) < 0) {
      FiltroNonValido("non restituisce la colonna " + std::string(colonna) +
                      " della tabella delle chiamate " + rs->WrittenTable());
    }
  }
  return rs;
}

void clsChiamate::Process() {
  mbStop = false;
  // The unsaved rows reported by the previous run are no longer news.
  if (!errore_righe_.empty() && errore_ == errore_righe_) errore_.clear();
  errore_righe_.clear();
  righe_non_salvate_ = 0;
  righe_salvate_ = 0;
  anagrafiche_non_salvate_ = 0;
  righe_scomparse_ = 0;
  righe_rifiutate_ = 0;
  rifiutate_.clear();
  if (!mb_conn_aperta_) ApriConnessione();
  if (!motore_->Aperta()) {
    throw ErroreMotore(kErrOggettoNonImpostato, std::string(kSorgente),
                       "Variabile oggetto o variabile del blocco With non impostata");
  }
  ControllaBloccoPerProcess();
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
  motore_->ImpostaChunk(&chunk);
  struct Azzera {
    clsChiamate& b;
    ~Azzera() {
      b.chunk_ = nullptr;
      b.motore_->ImpostaChunk(nullptr);
      SvuotaRegistri();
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
  // Where the chunk takes rows back (held rows that could not all be kept)
  // the run goes on from the first of them.
  bool fermo_per_conteggio = false;  // the stop below, after the last row
  // The times the row in progress was costed again because another program
  // changed it meanwhile; past kRicostiMassimi it is left unsaved.
  int ricosti = 0;
  // The attempts of the row in progress whose directory writes failed.
  int16_t tentativi_anagrafica = 0;
  auto riprendi = [&] {
    const std::optional<ChunkWriter::Ripresa> r = chunk.PrendiRipresa();
    if (!r) return false;
    rs.MoveTo(r->posizione);
    contatore = r->contatore;
    if (fermo_per_conteggio && !r->fermo) {
      mbStop = false;
      fermo_per_conteggio = false;
    }
    return true;
  };
  // Holds the run while it is paused, between rows, the open chunk
  // committed first so that no lock is held meanwhile; rows taken back
  // after a failed write are costed again first.
  auto pausa = [&] {
    chunk.Conferma();
    if (riprendi() && chunk.TransazioneAperta()) return;
    while (mbPause && !mbStop) LasciaPassareEventi();
  };
  try {
    for (;;) {
      while (!rs.Eof() && !mbStop) {
        LasciaPassareEventi();
        if (tieni != collezioni()) tieni = collezioni();
        chunk.NumeroRiga(contatore);
        chunk.PrimaDelCarico();
        if (riprendi()) continue;
        bool fallita = false;
        if (!ApriRiga(chunk, &fallita)) {
          // The row's transaction could not start (the database stayed locked
          // through every attempt, or a stop came first).
          if (fallita) ++righe_non_salvate_;
          // The rows held before it are told first.
          chunk.Scarica();
          if (riprendi()) continue;
          RiportaProgresso(contatore, totale);
          if (!mbStop) rs.MoveNext();
          ++contatore;
          tentativi_anagrafica = 0;
          if (!no_count_ && contatore > totale) mbStop = true;
          continue;
        }
        try {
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
            bool fuori_scala = false;
            try {
              for (int p : kOrdine) {
                if (pos[p] && !mbStop) EseguiPosizione(*chiamata, p);
                LasciaPassareEventi();
              }
            } catch (const ErroreMotore& e) {
              if (e.Number() != kErrOverflow) throw;
              Rifiutata(e, chiamata->ChiaveRiga());
              fuori_scala = true;
            } catch (const db::DbError& e) {
              // A statement refused because a directory write before it
              // took the chunk's transaction with it: the row failed as that
              // write did.
              if (!chunk.Persa()) throw;
              NotaErroreAnagrafica(motore_->Interna(), e);
              RegistroRiga().SegnaFallimento();
            }
            if (fuori_scala) {
              chunk.ScartaRiga();  // a result beyond its field: the row stays as it was
              ++righe_non_salvate_;
            } else if (mbStop) {
              chunk.ScartaRiga();  // stopped before its save: the row stays as it was
            } else if (RigaFallita()) {
              // A directory row it changed could not be written: reported as
              // a failed save, and when the failure may pass (a lock, the
              // query time-out) the row is taken back (with its chunk when
              // the database ended the transaction), waited for and costed
              // again, up to the attempts of a save.
              const std::optional<db::DbError>& causa = UltimoErroreAnagrafica();
              const bool passeggera =
                  causa && causa->error_class() == db::ErrorClass::kTransient;
              SegnalaTentativo(++tentativi_anagrafica);
              if (passeggera && tentativi_anagrafica < kTentativiSalvataggio && !mbStop) {
                chunk.LasciaPerRiprova();  // throws RigaDaRifare when the chunk went
                AttesaTraTentativi();
                continue;
              }
              chunk.ScartaRiga();
              ++righe_non_salvate_;
            } else if (chiamata->Save() == ssSaved) {
              chunk.RigaSalvata();
            } else if (chiamata->RigaScomparsa()) {
              chunk.ScartaRiga();  // deleted while it was costed: its contributions go
              ++righe_scomparse_;
            } else if (chiamata->RigaCambiata() && ++ricosti <= kRicostiMassimi) {
              // Changed by another program while it was costed: it is costed
              // again from what it holds now.
              chunk.ScartaRiga();
              rs.ForgetRowsRead();
              continue;
            } else {
              chunk.ScartaRiga();
              ++righe_non_salvate_;
            }
          }
        } catch (const ChunkWriter::RigaDaRifare&) {
          // Rows held before this one were taken back, and this one with
          // them; a pause asked for at an event told meanwhile comes first.
          riprendi();
          if (mbPause && !mbStop) pausa();
          continue;
        }
        chunk.ForseConferma();
        if (!riprendi()) {
          RiportaProgresso(contatore, totale);
          LasciaPassareEventi();
          rs.MoveNext();
          ++contatore;
          ricosti = 0;
          tentativi_anagrafica = 0;
        }
        for (;;) {
          if (mbPause && !mbStop) {
            pausa();
          } else if (chunk.Pieno()) {
            chunk.Scarica();
            // A pause asked for at an event told there comes now.
            if (riprendi() || (mbPause && !mbStop)) continue;
          }
          break;
        }
        LasciaPassareEventi();
        if (!no_count_ && contatore > totale && !mbStop) {
          mbStop = true;
          fermo_per_conteggio = true;
        }
      }
      chunk.Conferma();
      if (!riprendi()) break;
      if (mbPause && !mbStop) pausa();
    }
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
    // The database ended the chunk's transaction: the chunk's rows are taken
    // back in memory, as the database holds them, and the run ends there.
    if (chunk.TogliSePersa()) return;
    if (chunk.RigaInCorso()) chunk.ScartaRiga();
    chunk.Conferma();
    // Held rows from one that could not be written on were taken back: the
    // run ends without them.
    if (chunk.PrendiRipresa()) chunk.Conferma();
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
    Rifiutata(e, chiamata.ChiaveRiga());
    return Caricamento::kRifiutata;
  }
}

void clsChiamate::Rifiutata(const ErroreMotore& e, const std::string& chiave) {
  ++righe_rifiutate_;
  if (rifiutate_.size() >= kNominate) return;
  // The reason names the call's row, or another table's (an extension's
  // total, its mark-up): the call is named after it.
  std::string voce = e.Description();
  const std::string riga = DoveInTabella("Chiamate", chiave);
  if (!chiave.empty() && voce.find(riga) == std::string::npos) voce += " per la chiamata" + riga;
  rifiutate_.push_back(std::move(voce));
}

void clsChiamate::RiportaProgresso(int32_t fatte, int32_t totale) {
  if (listener_ == nullptr) return;
  if (chunk_ != nullptr && mo_chiamata_ && chunk_->TrattieniEvento()) {
    chunk_->TieniEvento(fatte, totale, *mo_chiamata_, Conti());
    return;
  }
  listener_->ProgressChange(fatte, totale);
}

void clsChiamate::RaccontaProgresso(const std::shared_ptr<clsChiamata>& vista, int32_t fatte,
                                    int32_t totale, const ContiRighe& conti) {
  if (listener_ == nullptr) return;
  // Without a view (the handler does not read the call) the call shown
  // stays as it is.
  std::shared_ptr<clsChiamata> chiamata = vista ? vista : mo_chiamata_;
  mo_chiamata_.swap(chiamata);
  const ContiRighe ora = Conti();
  righe_non_salvate_ = conti.non_salvate;
  righe_scomparse_ = conti.scomparse;
  struct Rimetti {
    clsChiamate& b;
    std::shared_ptr<clsChiamata>& chiamata;
    const ContiRighe& ora;
    ~Rimetti() {
      b.mo_chiamata_.swap(chiamata);
      b.righe_non_salvate_ = ora.non_salvate;
      b.righe_scomparse_ = ora.scomparse;
    }
  } rimetti{*this, chiamata, ora};
  listener_->ProgressChange(fatte, totale);
}

void clsChiamate::MostraDiNuovo(const clsChiamata& vista) {
  if (mo_chiamata_) mo_chiamata_->CopiaValori(vista);
}

void clsChiamate::RipristinaConti(const ContiRighe& conti) {
  righe_non_salvate_ = conti.non_salvate;
  righe_scomparse_ = conti.scomparse;
  righe_rifiutate_ = conti.rifiutate;
  if (rifiutate_.size() > static_cast<size_t>(conti.rifiutate)) {
    rifiutate_.resize(static_cast<size_t>(conti.rifiutate));
  }
}

// Starts the row's transaction and savepoint. While the database is locked
// (a transient failure) each failed attempt is reported as a failed write
// (SaveDataError), with the waits, pause and stop of a save; false when the
// row cannot start (1000 attempts, or a stop). Other failures reach the caller.
bool clsChiamate::ApriRiga(ChunkWriter& chunk, bool* fallita) {
  for (int16_t tentativo = 1;; ++tentativo) {
    if (mbStop || tentativo > kTentativiSalvataggio) return false;
    try {
      chunk.IniziaRiga();
      return true;
    } catch (const db::DbError& e) {
      if (e.error_class() != db::ErrorClass::kTransient) throw;
    }
    *fallita = true;
    SegnalaTentativo(tentativo);
    AttesaTraTentativi();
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
    errore_righe_ =
        TestoRigheNonSalvate(righe_non_salvate_, rifiutate_, righe_rifiutate_, anagrafiche);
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

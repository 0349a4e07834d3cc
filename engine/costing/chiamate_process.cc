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

// Process: the batch run over the rows that Filter selects, written in chunks.
#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/directory/anagrafica_anticipo.h"
#include "engine/directory/anagrafica_valori.h"
#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/costing/selezione.h"
#include "engine/directory/contributi.h"
#include "engine/directory/nominativi.h"
#include "platform/db/db.h"

namespace narvos::engine {
namespace {

constexpr std::string_view kSorgente = "clsChiamate.Process";
// How many times in a row a call another program keeps changing is costed
// again before it is left as it is.
constexpr int kRicostiMassimi = 100;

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
  return ApriSelezioneChiamate(*motore_->Interna(), filter_, luoghi_filtro_);
}

void clsChiamate::Process() {
  mbStop = false;
  stop_chiesto_ = false;
  fermo_proprio_ = false;
  attese_->Fermo(false);
  salvataggi_finali_ = false;
  chunk_perso_ = false;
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
  try {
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
  } catch (const db::DbError& e) {
    if (e.error_class() != db::ErrorClass::kLostConnection) throw;
    ConnessionePersa(e);
  }
}

// The run's connection was lost (the server ended its session, or went):
// what the open transaction held is gone with it, and the totals held in
// memory no longer match the database, so the collections go too (the
// next Cache reloads them). The chunks committed before stay.
void clsChiamate::ConnessionePersa(const db::DbError& e) {
  // What was not saved, once: the calls of the chunk in progress, or in the
  // end-of-run saves the directory rows still to be written (every call
  // and its totals went with the chunks' commits before them). The calls
  // saved are the client's to tell (RigheSalvate).
  std::string perso;
  if (salvataggi_finali_) {
    const std::vector<std::string> righe = AnagraficheNonSalvate();
    perso = "durante il salvataggio finale di derivati, rubrica e swing";
    if (!righe.empty()) {
      perso += ": righe non salvate: " +
               Elenco(righe, static_cast<int64_t>(righe.size()), ", ");
    }
  } else if (chunk_perso_) {
    perso = ": le chiamate dell'ultimo blocco non sono state salvate";
  }
  ScartaCollezioni();
  cached_ = false;
  motore_->Rilascia();
  mb_conn_aperta_ = false;
  throw ErroreMotore(kErrConnessionePersa, std::string(kSorgente),
                     "Connessione al database persa" +
                         (perso.empty() || perso[0] == ':' ? perso : " " + perso) + " (" +
                         e.what() + ")");
}

// ---------------------------------------------------------------- the rows

// The run over the selected rows, one at a time, through the chunk writer's
// row protocol: each row is started, loaded, costed, then saved or dropped,
// and the chunk maybe committed; where the writer took rows back (a chunk
// the database ended, held rows that could not all be kept) the run goes on
// from the first of them (Riprendi).
class CorsaRighe {
  // The collections a row is costed with: they stay alive for the row even
  // if a handler releases or replaces them; the hold is renewed only when a
  // handler changed them.
  using Tenute =
      std::tuple<std::shared_ptr<clsCalendario>, std::shared_ptr<clsDestinazioni>,
                 std::shared_ptr<clsSiti>, std::shared_ptr<clsGruppiDest>,
                 std::shared_ptr<clsCarriers>, std::shared_ptr<clsLcrs>,
                 std::shared_ptr<clsNominativi>, std::shared_ptr<clsSwings>,
                 std::shared_ptr<clsDerivati>, std::shared_ptr<clsCommesse>,
                 std::shared_ptr<clsTipiValore>, std::shared_ptr<Collezione<std::string>>>;
  static auto Collezioni(clsChiamate& b) {
    return std::tie(b.calendario_, b.destinazioni_, b.siti_, b.gruppi_dest_, b.carriers_, b.lcrs_,
                    b.nominativi_, b.swings_, b.derivati_, b.commesse_, b.tipi_valore_,
                    b.prefissi_interconn_);
  }

 public:
  CorsaRighe(clsChiamate& b, db::KeySet& rs, int32_t totale, ChunkWriter& chunk)
      : b_(b),
        rs_(rs),
        totale_(totale),
        chunk_(chunk),
        chiamata_(std::make_shared<clsChiamata>()),
        anticipo_(b, rs),
        collezioni_(Collezioni(b)) {
    for (int p = 1; p <= 19; ++p) pos_[p] = b.Posizione(p);
    chiamata_->Chiamate(&b);
    chiamata_->rdoResultset(&rs);
    chiamata_->NoUndo(b.no_undo_);
  }

  // Every row of the selection, until its end or a stop, then the last
  // chunk's commit.
  void Esegui() {
    for (;;) {
      while (!rs_.Eof() && !b_.mbStop) {
        PrimaDellaRiga();
        if (Riprendi()) continue;
        bool fallita = false;
        if (!b_.ApriRiga(chunk_, &fallita)) {
          RigaNonAperta(fallita);
          continue;
        }
        if (Riga() == Dopo::kDiNuovo) continue;
        DopoLaRiga();
      }
      chunk_.Conferma();
      if (!Riprendi()) break;
      if (b_.mbPause && !b_.mbStop) Pausa();
    }
  }

 private:
  // What follows a row.
  enum class Dopo : uint8_t {
    kAvanti,   // it ended, saved or not: the chunk may commit, the run moves on
    kDiNuovo,  // it is costed again, or the run goes on from rows taken back
  };
  enum class Costo : uint8_t { kCostata, kFuoriScala };

  // Before a row: events, the collections' hold, and the held writes of
  // the row's key.
  void PrimaDellaRiga() {
    b_.LasciaPassareEventi();
    if (collezioni_ != Collezioni(b_)) collezioni_ = Collezioni(b_);
    chunk_.NumeroRiga(contatore_);
    chunk_.PrimaDelCarico();
  }

  // The row's transaction could not start (the database stayed locked
  // through every attempt, or a stop came first): it is left as it is.
  void RigaNonAperta(bool fallita) {
    if (fallita) ++b_.righe_non_salvate_;
    // The rows held before it are told first.
    chunk_.Scarica();
    if (Riprendi()) return;
    b_.RiportaProgresso(contatore_, totale_);
    if (!b_.mbStop) rs_.MoveNext();
    ++contatore_;
    tentativi_anagrafica_ = 0;
    if (!b_.no_count_ && contatore_ > totale_) {
      b_.mbStop = true;
      b_.fermo_proprio_ = true;
    }
  }

  // Load, cost, then save or drop.
  Dopo Riga() {
    try {
      anticipo_.PrimaDellaRiga();
      switch (b_.CaricaRiga(*chiamata_)) {
        case clsChiamate::Caricamento::kScomparsa:
          return Scarta(&b_.righe_scomparse_);  // deleted since the selection: nothing left to cost
        case clsChiamate::Caricamento::kRifiutata:
          return Scarta(&b_.righe_non_salvate_);  // a value no field can hold: it stays as it is
        case clsChiamate::Caricamento::kCaricata:
          break;
      }
      return SalvaOScarta(Costa());
    } catch (const ChunkWriter::RigaDaRifare&) {
      // Rows held before this one were taken back, and this one with
      // them; a pause asked for at an event told meanwhile comes first.
      Riprendi();
      if (b_.mbPause && !b_.mbStop) Pausa();
      return Dopo::kDiNuovo;
    }
  }

  // The steps of Operations, in their order.
  Costo Costa() {
    static constexpr int kOrdine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 18};
    b_.mo_chiamata_ = chiamata_;
    chiamata_->AzzeraStati();
    try {
      for (int p : kOrdine) {
        if (pos_[p] && !b_.mbStop) EseguiPosizione(*chiamata_, p);
        b_.LasciaPassareEventi();
      }
    } catch (const ErroreMotore& e) {
      if (e.Number() != kErrOverflow) throw;
      b_.Rifiutata(e, chiamata_->ChiaveRiga());
      return Costo::kFuoriScala;
    } catch (const db::DbError& e) {
      // A statement refused because a directory write before it took the
      // chunk's transaction with it: the row failed as that write did.
      if (!chunk_.Persa()) throw;
      NotaErroreAnagrafica(b_.motore_->Interna(), e);
      RegistroRiga().SegnaFallimento();
    }
    return Costo::kCostata;
  }

  Dopo SalvaOScarta(Costo costo) {
    if (costo == Costo::kFuoriScala) {
      return Scarta(&b_.righe_non_salvate_);  // a result beyond its field: it stays as it was
    }
    if (b_.mbStop) return Scarta(nullptr);  // stopped before its save: it stays as it was
    if (b_.RigaFallita()) return AnagraficaNonScritta();
    if (chiamata_->Save() == ssSaved) {
      chunk_.RigaSalvata();
      return Dopo::kAvanti;
    }
    if (chiamata_->RigaScomparsa()) {
      return Scarta(&b_.righe_scomparse_);  // deleted while it was costed: its contributions go
    }
    if (chiamata_->RigaCambiata() && ++ricosti_ <= kRicostiMassimi) {
      // Changed by another program while it was costed: it is costed again
      // from what it holds now.
      chunk_.ScartaRiga();
      rs_.ForgetRowsRead();
      return Dopo::kDiNuovo;
    }
    return Scarta(&b_.righe_non_salvate_);
  }

  // The row ends unsaved, counted in `conto` (when given).
  Dopo Scarta(int64_t* conto) {
    chunk_.ScartaRiga();
    if (conto != nullptr) ++*conto;
    return Dopo::kAvanti;
  }

  // A directory row the row changed could not be written: reported as a
  // failed save, and when the failure may pass (a lock, the query time-out)
  // the row is taken back (with its chunk when the database ended the
  // transaction), waited for and costed again, up to the attempts of a
  // save.
  Dopo AnagraficaNonScritta() {
    const std::optional<db::DbError>& causa = UltimoErroreAnagrafica();
    const bool passeggera = causa && causa->error_class() == db::ErrorClass::kTransient;
    b_.SegnalaTentativo(++tentativi_anagrafica_);
    if (passeggera && tentativi_anagrafica_ < kTentativiSalvataggio && !b_.mbStop) {
      chunk_.LasciaPerRiprova();  // throws RigaDaRifare when the chunk went
      b_.AttesaTraTentativi();
      return Dopo::kDiNuovo;
    }
    return Scarta(&b_.righe_non_salvate_);
  }

  // After a row that ended: the chunk maybe commits, the run moves on, a
  // pause asked for is held, a full block of held rows goes out.
  void DopoLaRiga() {
    chunk_.ForseConferma();
    if (!Riprendi()) Avanza();
    for (;;) {
      if (b_.mbPause && !b_.mbStop) {
        Pausa();
      } else if (chunk_.Pieno()) {
        chunk_.Scarica();
        // A pause asked for at an event told there comes now.
        if (Riprendi() || (b_.mbPause && !b_.mbStop)) continue;
      }
      break;
    }
    b_.LasciaPassareEventi();
    if (!b_.no_count_ && contatore_ > totale_ && !b_.mbStop) {
      b_.mbStop = true;
      b_.fermo_proprio_ = true;
      fermo_per_conteggio_ = true;
    }
  }

  // The next row.
  void Avanza() {
    b_.RiportaProgresso(contatore_, totale_);
    b_.LasciaPassareEventi();
    rs_.MoveNext();
    ++contatore_;
    ricosti_ = 0;
    tentativi_anagrafica_ = 0;
  }

  // Where the chunk took rows back, the run goes on from the first of them;
  // false when it took none back.
  bool Riprendi() {
    const std::optional<ChunkWriter::Ripresa> r = chunk_.PrendiRipresa();
    if (!r) return false;
    rs_.MoveTo(r->posizione);
    contatore_ = r->contatore;
    if (fermo_per_conteggio_ && !r->fermo) {
      // The run's own stop goes with the rows taken back; a stop asked for
      // meanwhile (its failed commit's wait between attempts hears one)
      // stays, and the rows are left as it found them.
      if (!b_.stop_chiesto_) b_.mbStop = false;
      fermo_per_conteggio_ = false;
    }
    return true;
  }

  // Holds the run while it is paused, between rows, the open chunk
  // committed first so that no lock is held meanwhile; rows taken back
  // after a failed write are costed again first.
  void Pausa() {
    chunk_.Conferma();
    if (Riprendi() && chunk_.TransazioneAperta()) return;
    while (b_.mbPause && !b_.mbStop) b_.LasciaPassareEventi();
  }

  clsChiamate& b_;
  db::KeySet& rs_;
  const int32_t totale_;
  ChunkWriter& chunk_;
  std::shared_ptr<clsChiamata> chiamata_;  // the one call every row is loaded into
  AnagraficheInAnticipo anticipo_;
  Tenute collezioni_;
  bool pos_[20] = {};  // the steps Operations asks for, by position
  int32_t contatore_ = 1;  // the row's progress count
  // The stop set after the last row counted, taken back when rows are.
  bool fermo_per_conteggio_ = false;
  // The times the row in progress was costed again because another program
  // changed it meanwhile; past kRicostiMassimi it is left unsaved.
  int ricosti_ = 0;
  // The attempts of the row in progress whose directory writes failed.
  int16_t tentativi_anagrafica_ = 0;
};

void clsChiamate::ProcessRighe(db::KeySet& rs, int32_t totale) {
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
  CorsaRighe corsa(*this, rs, totale, chunk);
  try {
    corsa.Esegui();
  } catch (const db::DbError& e) {
    if (e.error_class() != db::ErrorClass::kLostConnection) {
      ChiudiDopoErrore(chunk);
      throw;
    }
    // A lost connection drops the open chunk (and Process the collections
    // it changed).
    chunk_perso_ = chunk.TransazioneAperta();
    chunk.Abbandona();
    throw;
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
    // A wait given up for a stop: the row is left as it was, as a row the
    // stop came before.
    if (FermoChiesto()) return false;
    *fallita = true;
    SegnalaTentativo(tentativo);
    AttesaTraTentativi();
  }
}

void clsChiamate::FineProcess() {
  if (tipo_aggiornamento_ != utImmediate) {
    // Written from here on only into the file the run opened.
    ControllaFileAperto();
    salvataggi_finali_ = true;
    // The run's own stop after the last row it counted asks nothing of the
    // saves, which retry a failure that may pass for as long as the row
    // saves do; a stop asked for (StopIt, before or during them) ends
    // their retries after the attempt in progress. mbStop stays true after
    // a run that ended by its count.
    const bool fermo_proprio = mbStop && fermo_proprio_ && !stop_chiesto_;
    if (fermo_proprio) mbStop = false;
    if (Posizione(14)) {
      SaveAllNominativi();
      SaveAllSwings();
    }
    static constexpr int kPosDerivati[] = {2, 3, 4, 5, 8, 10, 11, 12, 14, 17, 18};
    bool derivati = false;
    for (int p : kPosDerivati) derivati = derivati || Posizione(p);
    if (derivati) SaveAllDerivati();
    if (fermo_proprio) mbStop = true;
    salvataggi_finali_ = false;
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

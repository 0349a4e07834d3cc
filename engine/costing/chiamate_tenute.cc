// The held rows of a chunk (the server form in batch update mode): their
// call rows' writes and progress events kept until they go out in sets.
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/directory/contributi.h"
#include "platform/db/db.h"

namespace narvos::engine {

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

// ---------------------------------------------------------------- held rows

size_t RigheTenute::Nuova(int64_t posizione, int32_t contatore, int64_t righe,
                          const clsChiamate::ContiRighe& conti, std::optional<size_t> registro) {
  if (registro) {
    // A row going on in a chunk of its own keeps its record.
    prossimo_registro_ = *registro + 1;
  } else {
    if (righe_.empty()) prossimo_registro_ = 0;
    registro = prossimo_registro_++;
  }
  RigaTenuta& t = righe_.emplace_back();
  t.posizione = posizione;
  t.contatore = contatore;
  t.righe = righe;
  t.conti = conti;
  t.registro = *registro;
  return t.registro;
}

void RigheTenute::Salvata(std::optional<ScritturaRiga>& s) {
  RigaTenuta& t = righe_.back();
  if (s) {
    chiavi_.Aggiungi(s->chiave);
    t.scrittura = std::move(*s);
    t.scritta = true;
  }
  t.finita = true;
}

void RigheTenute::Lascia(size_t da) {
  // Their call rows' storage is kept for the rows to come.
  for (size_t i = da; i < righe_.size(); ++i) {
    ScritturaRiga& w = righe_[i].scrittura;
    if (w.colonne.capacity() > 0 && riserva_.size() < righe_blocco_) {
      riserva_.push_back(std::move(w));
    }
  }
  righe_.resize(da);
}

void RigheTenute::Riserva(std::vector<int>& colonne, std::vector<db::Value>& valori) {
  if (riserva_.empty()) return;
  colonne.swap(riserva_.back().colonne);
  valori.swap(riserva_.back().valori);
  riserva_.pop_back();
}

void RigheTenute::Svuota() {
  Lascia(0);
  chiavi_.Svuota();
  viste_usate_ = 0;
  prossimo_registro_ = 0;
}

void RigheTenute::TieniEvento(int32_t fatte, int32_t totale, const clsChiamata& chiamata,
                              const clsChiamate::ContiRighe& conti) {
  RigaTenuta& t = righe_.back();
  t.evento = true;
  t.fatte = fatte;
  t.totale = totale;
  t.conti_evento = conti;
  if (!batch_.Listener()->LeggeLaChiamata()) {
    t.vista = RigaTenuta::kSenzaVista;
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

int64_t RigheTenute::ScriviInsieme(size_t n) {
  // One write per set of columns, the rows of each in their order (each
  // key is held once, so the order of the sets changes nothing written).
  std::vector<size_t> ordine;
  ordine.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (righe_[i].scritta) ordine.push_back(i);
  }
  std::stable_sort(ordine.begin(), ordine.end(), [this](size_t a, size_t b) {
    return righe_[a].scrittura.colonne < righe_[b].scrittura.colonne;
  });
  int64_t scritte = 0;
  // The rows of a set side by side, in storage kept from set to set: a
  // text copied over a text reuses its storage.
  std::vector<int64_t>& chiavi = chiavi_insieme_;
  std::vector<db::Value>& valori = valori_insieme_;
  std::vector<db::RowVersion>& versioni = versioni_insieme_;
  for (size_t k = 0; k < ordine.size();) {
    const std::vector<int>& colonne = righe_[ordine[k]].scrittura.colonne;
    chiavi.clear();
    versioni.clear();
    size_t usati = 0;
    for (; k < ordine.size() && righe_[ordine[k]].scrittura.colonne == colonne; ++k) {
      const ScritturaRiga& w = righe_[ordine[k]].scrittura;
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

bool RigheTenute::Racconta(size_t i) {
  const RigaTenuta& t = righe_[i];
  if (!t.evento) return true;
  // A stop or pause asked for before this event came later on the file's
  // time line (during a later row): the handler does not see it.
  const bool fermo = batch_.mbStop, pausa = batch_.mbPause;
  batch_.mbStop = false;
  batch_.mbPause = false;
  try {
    static const std::shared_ptr<clsChiamata> nessuna;
    batch_.RaccontaProgresso(t.vista == RigaTenuta::kSenzaVista ? nessuna : viste_[t.vista],
                             t.fatte, t.totale, t.conti_evento);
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

void RigheTenute::LanciaErroreEvento() {
  if (!errore_evento_) return;
  std::exception_ptr e = errore_evento_;
  errore_evento_ = nullptr;
  std::rethrow_exception(e);
}

void RigheTenute::Togli(size_t da, bool per_errore) {
  // Taken back at a held event (the row before `da`): the batch shows that
  // event's call again.
  if (!per_errore && righe_[da - 1].vista != RigaTenuta::kSenzaVista) {
    batch_.MostraDiNuovo(*viste_[righe_[da - 1].vista]);
  }
  for (size_t i = righe_.size(); i-- > da;) {
    RegistroNumero(righe_[i].registro).Annulla(/*togli_nuove=*/true);
  }
  const RigaTenuta& t = righe_[da];
  batch_.RipristinaConti(t.conti);
  tolte_ = Tolte{t.posizione, t.contatore, t.righe, per_errore, !per_errore && fermo_evento_};
  Svuota();
  SvuotaRegistri();
}

void RigheTenute::Riscrivi(size_t n, std::optional<db::DbError>& guasto) {
  punto_.TornaAlChunk();
  int64_t scritte = -1;
  try {
    scritte = ScriviInsieme(n);
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
  }
  if (scritte >= 0) return;
  punto_.TornaAlChunk();
  for (size_t i = 0; i < n; ++i) {
    const RigaTenuta& t = righe_[i];
    if (!t.scritta) continue;
    try {
      selezione_.Rewrite(t.scrittura.chiave, t.scrittura.colonne, t.scrittura.valori,
                         t.scrittura.versione);
    } catch (const db::DbError& e) {
      // A row already reported saved cannot be saved again (nor over
      // another program's change made since): the chunk must not commit.
      if (e.error_class() == db::ErrorClass::kLostConnection) throw;
      guasto = e;
      return;
    }
  }
}

RigheTenute::Esito RigheTenute::Scrivi(bool riga_in_corso, std::optional<db::DbError>& guasto) {
  const size_t n = righe_.size() - (riga_in_corso ? 1 : 0);
  if (n == 0) return Esito::kScritte;
  if (!ScriviERacconta(n, guasto)) return Esito::kTolte;
  // Written and told: the row in progress, if any, is all that is held.
  if (riga_in_corso) {
    RigaTenuta corrente = std::move(righe_.back());
    Lascia(0);
    righe_.push_back(std::move(corrente));
  } else {
    Lascia(0);
  }
  chiavi_.Svuota();
  viste_usate_ = 0;
  if (!riga_in_corso) prossimo_registro_ = 0;
  return Esito::kScritte;
}

bool RigheTenute::ScriviERacconta(size_t n, std::optional<db::DbError>& guasto) {
  // At once, in sets.
  bool insieme = true;
  try {
    insieme = ScriviInsieme(n) >= 0;
  } catch (const db::DbError& e) {
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    insieme = false;
  }
  selezione_.ForgetRowsRead();
  if (!insieme) return UnaAllaVolta(n);
  for (size_t i = 0; i < n; ++i) {
    if (Racconta(i)) continue;
    if (i + 1 == righe_.size()) break;
    // Asked to stop or pause at this row: the rows after it were not to
    // be costed.
    Riscrivi(i + 1, guasto);
    selezione_.ForgetRowsRead();
    Togli(i + 1, /*per_errore=*/false);
    return false;
  }
  return true;
}

bool RigheTenute::UnaAllaVolta(size_t n) {
  // One by one, each under a savepoint of its own, their events told as
  // they are written: a row that cannot be written, and the rows after it,
  // are costed again from their start, row by row.
  punto_.TornaAlChunk();
  bool aperta = false;
  for (size_t i = 0; i < n; ++i) {
    const RigaTenuta& t = righe_[i];
    if (t.scritta) {
      punto_.SavepointRiscritta(aperta);
      try {
        selezione_.Rewrite(t.scrittura.chiave, t.scrittura.colonne, t.scrittura.valori,
                           t.scrittura.versione);
      } catch (const db::DbError& e) {
        if (e.error_class() == db::ErrorClass::kLostConnection) throw;
        punto_.TornaAllaRiga();
        punto_.PassaPerRiga(/*in_sospeso=*/false);
        Togli(i, /*per_errore=*/true);
        return false;
      }
    }
    if (Racconta(i) || i + 1 == righe_.size()) continue;
    punto_.PassaPerRiga(/*in_sospeso=*/aperta);
    Togli(i + 1, /*per_errore=*/false);
    return false;
  }
  punto_.PassaPerRiga(/*in_sospeso=*/aperta);
  return true;
}

}  // namespace narvos::engine

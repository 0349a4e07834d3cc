#include "engine/directory/contributi.h"

#include <deque>

namespace narvos::engine {

namespace {

// The fields a row's steps change on each kind of entry (PKId and the
// settings copied from the table are not contributions).
void CopiaContributo(const clsDerivato& from, clsDerivato& to) {
  to.TotMinuti = from.TotMinuti;
  to.TotChiamate = from.TotChiamate;
  to.TotCosto = from.TotCosto;
  to.SogliaSuperata = from.SogliaSuperata;
}

void CopiaContributo(const clsNominativo& from, clsNominativo& to) {
  to.TotaleSelezioniO = from.TotaleSelezioniO;
  to.TotaleSelezioniI = from.TotaleSelezioniI;
  to.DataUltimaChiamataO = from.DataUltimaChiamataO;
  to.DataUltimaChiamataI = from.DataUltimaChiamataI;
  to.OraUltimaChiamataO = from.OraUltimaChiamataO;
  to.OraUltimaChiamataI = from.OraUltimaChiamataI;
}

void CopiaContributo(const clsSwing& from, clsSwing& to) {
  const int32_t pkid = to.PKId;
  const bool dirty = to.dirty_;
  const uint64_t nel_chunk = to.nel_chunk_;
  to = from;
  to.PKId = pkid;
  to.dirty_ = dirty;
  to.nel_chunk_ = nel_chunk;
}

// What a record keeps of an entry before the row: the fields a row changes,
// its key and whether it differed from its row (written into the record's
// own slot, whose texts keep their storage).
template <class E>
void Istantanea(const E& e, E& s) {
  CopiaContributo(e, s);
  s.PKId = e.PKId;
  s.dirty_ = e.dirty_;
}

template <class T>
bool Presente(const T& voci, const void* entry) {
  for (const auto& v : voci) {
    if (v.entry.get() == entry) return true;
  }
  return false;
}

void Segna(clsDerivati* l, const std::shared_ptr<clsDerivato>& e) {
  e->dirty_ = false;
  l->SegnaModificato(e);
}
void Segna(clsNominativi* l, const std::shared_ptr<clsNominativo>& e) {
  e->dirty_ = false;
  l->SegnaModificato(e);
}
void Segna(clsSwings* l, const std::shared_ptr<clsSwing>& e) {
  e->dirty_ = false;
  l->SegnaModificato(e);
}

void Togli(clsDerivati* l, const std::string& key) {
  if (l->Derivati().Contiene(key)) l->Derivati().Remove(key);
}
void Togli(clsNominativi* l, const std::string& key) { l->Dimentica(key); }
void Togli(clsSwings* l, const std::string& key) {
  if (auto* c = l->Swings(); c != nullptr && c->Contiene(key)) c->Remove(key);
}

void Rimetti(clsDerivati* l, const std::shared_ptr<clsDerivato>& e) {
  AggiungiElemento(l->Derivati(), e, e->Key, l->Chiamate());
}
void Rimetti(clsNominativi* l, const std::shared_ptr<clsNominativo>& e) {
  AggiungiElemento(l->Nominativi(), e, e->Key, l->Chiamate());
}
void Rimetti(clsSwings* l, const std::shared_ptr<clsSwing>& e) {
  if (l->Swings() == nullptr) l->SetSwings(std::make_unique<Collezione<clsSwing>>());
  AggiungiElemento(*l->Swings(), e, e->Numero, l->Chiamate());
}

const std::string& Chiave(const clsDerivato& e) { return e.Key; }
const std::string& Chiave(const clsNominativo& e) { return e.Key; }
const std::string& Chiave(const clsSwing& e) { return e.Numero; }

// After the rollback to the row's savepoint the table holds what it held
// before the row, so each entry gets back its values, its key and whether
// it differed from its row then.
template <class T>
void AnnullaVoci(T& voci, bool togli_nuove) {
  for (auto& v : voci) {
    v.dopo = *v.entry;
    CopiaContributo(v.prima, *v.entry);
    v.entry->PKId = v.prima.PKId;
    v.entry->dirty_ = false;
    if (v.nuovo && ((togli_nuove && !v.inserito) || v.prima.PKId == 0)) {
      Togli(v.lista, Chiave(v.dopo));
      v.tolta = true;
    } else if (v.prima.dirty_) {
      Segna(v.lista, v.entry);
    }
  }
}

template <class T>
void RipristinaVoci(T& voci) {
  for (auto& v : voci) {
    // The entry holds what it held before the row; the commit made while
    // the row waited may have written it since (a new row inserted gets its
    // key): that is now the state to go back to, should the row be taken
    // back again.
    v.prima.PKId = v.entry->PKId;
    v.prima.dirty_ = v.entry->dirty_;
    CopiaContributo(v.dopo, *v.entry);
    if (v.tolta) {
      Rimetti(v.lista, v.entry);
      v.tolta = false;
    }
    Segna(v.lista, v.entry);
  }
}

}  // namespace

namespace {

struct Registri {
  std::deque<RegistroContributi> numerati = std::deque<RegistroContributi>(1);
  RegistroContributi* corrente = &numerati.front();
  RegistroContributi chunk;
  // Never 0 (an entry's mark for none), never the same twice in a thread.
  uint64_t serie_chunk = 1;
};

Registri& RegistriDelThread() {
  thread_local Registri registri;
  return registri;
}

}  // namespace

RegistroContributi& RegistroRiga() { return *RegistriDelThread().corrente; }

RegistroContributi& RegistroNumero(size_t numero) {
  Registri& r = RegistriDelThread();
  while (r.numerati.size() <= numero) r.numerati.emplace_back();
  return r.numerati[numero];
}

void UsaRegistro(size_t numero) { RegistriDelThread().corrente = &RegistroNumero(numero); }

void SvuotaRegistri() {
  Registri& r = RegistriDelThread();
  for (RegistroContributi& registro : r.numerati) registro.Inizia();
  r.corrente = &r.numerati.front();
  r.chunk.Inizia();
  r.numerati.front().SeguiChunk(nullptr, 0);
}

RegistroContributi& RegistroChunk() { return RegistriDelThread().chunk; }

void NuovoRegistroChunk() {
  Registri& r = RegistriDelThread();
  r.chunk.Inizia();
  r.numerati.front().SeguiChunk(&r.chunk, ++r.serie_chunk);
}

template <class V, class E>
void RegistroContributi::NelChunk(Voci<V> RegistroContributi::*voci, const V& v,
                                  const E& stato) {
  if (v.entry->nel_chunk_ == serie_) return;
  v.entry->nel_chunk_ = serie_;
  auto& c = (chunk_->*voci).Nuova();
  c.lista = v.lista;
  c.entry = v.entry;
  Istantanea(stato, c.prima);  // what Annulla gives back, no more
  c.nuovo = v.nuovo;
  c.inserito = v.inserito;
  c.tolta = false;
}

void RegistroContributi::Inizia() {
  derivati_.Svuota();
  nominativi_.Svuota();
  swings_.Svuota();
  fallito_ = false;
  annullata_ = false;
}

void RegistroContributi::RegistraDerivato(clsDerivati* lista,
                                          const std::shared_ptr<clsDerivato>& d, bool nuovo,
                                          bool inserito) {
  if (Presente(derivati_, d.get())) return;
  auto& v = derivati_.Nuova();
  Istantanea(*d, v.prima);
  if (inserito) {
    // Before the row the extension was not listed at all.
    v.prima.TotMinuti = 0;
    v.prima.TotChiamate = 0;
    v.prima.TotCosto = Currency();
    v.prima.PKId = 0;
  }
  v.lista = lista;
  v.entry = d;
  v.nuovo = nuovo;
  v.inserito = inserito;
  v.tolta = false;
  if (chunk_ != nullptr) NelChunk(&RegistroContributi::derivati_, v, v.prima);
}

void RegistroContributi::RegistraNominativo(clsNominativi* lista,
                                            const std::shared_ptr<clsNominativo>& n, bool nuovo) {
  if (Presente(nominativi_, n.get())) return;
  auto& v = nominativi_.Nuova();
  Istantanea(*n, v.prima);
  v.lista = lista;
  v.entry = n;
  v.nuovo = nuovo;
  v.inserito = false;
  v.tolta = false;
  if (chunk_ != nullptr) NelChunk(&RegistroContributi::nominativi_, v, v.prima);
}

void RegistroContributi::RegistraSwing(clsSwings* lista, const std::shared_ptr<clsSwing>& s,
                                       bool nuovo) {
  if (Presente(swings_, s.get())) return;
  auto& v = swings_.Nuova();
  v.prima = *s;
  v.lista = lista;
  v.entry = s;
  v.nuovo = nuovo;
  v.inserito = false;
  v.tolta = false;
  if (chunk_ != nullptr) NelChunk(&RegistroContributi::swings_, v, v.prima);
}

void RegistroContributi::Annulla(bool togli_nuove) {
  if (annullata_) {
    if (!togli_nuove) return;
    // Already taken back: the entries it brought in leave now.
    auto togli = [](auto& voci) {
      for (auto& v : voci) {
        if (!v.nuovo || v.inserito || v.tolta) continue;
        Togli(v.lista, Chiave(v.dopo));
        v.tolta = true;
      }
    };
    togli(derivati_);
    togli(nominativi_);
    togli(swings_);
    return;
  }
  annullata_ = true;
  AnnullaVoci(derivati_, togli_nuove);
  AnnullaVoci(nominativi_, togli_nuove);
  AnnullaVoci(swings_, togli_nuove);
}

void RegistroContributi::Ripristina() {
  if (!annullata_) return;
  annullata_ = false;
  if (chunk_ != nullptr) {
    // Applied again in a chunk begun after the row was taken back: each
    // entry holds now what it holds at that chunk's start (an entry the row
    // brought in, taken out again, none: no key).
    for (const auto& v : derivati_) NelChunk(&RegistroContributi::derivati_, v, *v.entry);
    for (const auto& v : nominativi_) NelChunk(&RegistroContributi::nominativi_, v, *v.entry);
    for (const auto& v : swings_) NelChunk(&RegistroContributi::swings_, v, *v.entry);
  }
  for (auto& v : derivati_) {
    if (v.inserito && v.tolta) {
      std::shared_ptr<clsDerivato> d = v.entry;
      v.lista->ReinserisciAutomatico(*d);
    }
  }
  RipristinaVoci(derivati_);
  RipristinaVoci(nominativi_);
  RipristinaVoci(swings_);
}

}  // namespace narvos::engine

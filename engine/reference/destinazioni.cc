/*
 * Loads destinations and destination groups from the database, links each group with its
 * destinations in both directions, and answers prefix lookups and per-site rule lookups.
 * clsDestinazioni::Cache fills the destination collection; clsGruppiDest::Cache then needs that
 * collection, reached through Chiamate or the Destinazioni member, to find each group row's
 * destination. GetDestinazioni builds a private Indice lazily through AssicuraIndice: a flat
 * snapshot of the collection plus two tries over the prefixes, with results put back into
 * collection order by Emetti. GetDestinazioniLineare is the plain walk that the indexed lookup
 * must match. clsGruppoDest::RegoleDelSito keeps a second lazy index that groups the Lcrs rules by
 * site.
 */
#include "engine/reference/destinazioni.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/reference/lcr.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// Offsets handed to NumeroErroreOggetto for the three load failures reported below.
constexpr int32_t kOffsetDestinazioniVuote = 1033;
constexpr int32_t kOffsetGruppiVuoti = 1036;
constexpr int32_t kOffsetDestinazioneMancante = 1037;

// An empty prefix matches any string, so an empty sPrefissoInternazionale makes every number
// international.
bool IniziaCon(std::string_view s, std::string_view prefisso) {
  return s.size() >= prefisso.size() && s.compare(0, prefisso.size(), prefisso) == 0;
}

// Composite destination key, country prefix then kKeySep then area prefix; Cache files
// destinations under it and GetByLiteral and clsGruppiDest::Cache look them up by it.
std::string ChiaveDestinazione(std::string_view naz, std::string_view area) {
  std::string k;
  k.reserve(naz.size() + area.size() + kKeySep.size());
  k.append(naz).append(kKeySep).append(area);
  return k;
}

std::string Testo(const db::Cursor& rs, int col) {
  return rs.Get(col).AsText();
}

// Appends `d` unless `out` already holds a destination with the same
// prefixes (the first of two stays).
void AggiungiSeNuova(const ListaDestinazioni::value_type& d, ListaDestinazioni& out) {
  // Linear scan with case-insensitive comparison, so this is quadratic in the result size; Emetti
  // avoids it when the snapshot has no duplicates.
  for (const auto& o : out) {
    if (EqualsNoCase(o->PrefNaz, d->PrefNaz) && EqualsNoCase(o->PrefArea, d->PrefArea)) return;
  }
  out.push_back(d);
}

// Appends the destinations of `posizioni` (positions in collection order) to
// `out`, in that order, keeping the first of two with equal prefixes.
// `senza_doppi`: no two elements have the same prefixes, so none is compared.
void Emetti(std::vector<uint32_t>& posizioni, const ListaDestinazioni& elementi,
            bool senza_doppi, ListaDestinazioni& out) {
  // The trie yields values node by node, shorter keys first; sorting the positions restores
  // collection order, which is what the linear walk produces.
  std::sort(posizioni.begin(), posizioni.end());
  // Each copy below takes a reference with a locked instruction, which
  // waits for every load before it: the entries and then the destinations
  // (whose counts lie beside them) are asked for first, all together.
  for (uint32_t p : posizioni) __builtin_prefetch(&elementi[p]);
  for (uint32_t p : posizioni) __builtin_prefetch(elementi[p].get());
  // When senza_doppi is true, a position appears once and its prefixes are unique, so a plain
  // append gives the same list as AggiungiSeNuova.
  for (uint32_t p : posizioni) {
    const auto& d = elementi[p];
    if (senza_doppi) {
      out.push_back(d);
    } else {
      AggiungiSeNuova(d, out);
    }
  }
}

// A trie over byte strings; digits have direct slots, other characters a
// list. A node is one cache line and holds its first value and the start of
// its lists, whose entries lie in two flat arrays: a lookup walks a path of nodes that are
// mostly out of cache, and so pays one line per node.
class Trie {
 public:
  // Node 0 is the root and stands for the empty key.
  Trie() { nodi_.emplace_back(); }
  void Inserisci(std::string_view chiave, uint32_t valore) {
    // Walks the key one byte at a time and creates each missing child as it goes; digits go into
    // the fixed slots, any other byte is appended to the node's list of other children.
    int32_t n = 0;
    for (char c : chiave) {
      int32_t f = Figlio(n, c);
      if (f < 0) {
        f = static_cast<int32_t>(nodi_.size());
        nodi_.emplace_back();
        if (c >= '0' && c <= '9') {
          nodi_[static_cast<size_t>(n)].cifre[static_cast<size_t>(c - '0')] = f;
        } else {
          Accoda(altri_, nodi_[static_cast<size_t>(n)].primo_altro, Altro{c, f, -1});
        }
      }
      n = f;
    }
    // Taken by index only after the loop, because emplace_back may reallocate nodi_ and would
    // leave an earlier reference dangling.
    Nodo& nodo = nodi_[static_cast<size_t>(n)];
    // A key inserted twice keeps both values, the first in the node and later ones appended in
    // insertion order.
    if (nodo.valori == 0) {
      nodo.primo_valore = valore;
    } else {
      Accoda(valori_, nodo.altri_valori, Valore{valore, -1});
    }
    ++nodo.valori;
  }
  // Collects the values of every key that is a prefix of `testo`, each
  // node's in the order they were inserted.
  void Prefissi(std::string_view testo, std::vector<uint32_t>& out) const {
    // Visits the root and then each node along the text, reporting values at every node reached;
    // with keys "39" and "3906", the text "390612" reports the values of "39" and then those of
    // "3906".
    int32_t n = 0;
    size_t i = 0;
    while (true) {
      const Nodo& nodo = nodi_[static_cast<size_t>(n)];
      if (nodo.valori > 0) {
        out.push_back(nodo.primo_valore);
        for (int32_t v = nodo.altri_valori; v >= 0; v = valori_[static_cast<size_t>(v)].prossimo) {
          out.push_back(valori_[static_cast<size_t>(v)].valore);
        }
      }
      // Stops at the end of the text or at the first byte with no child, so only keys that are
      // prefixes of the text are reported.
      if (i == testo.size()) return;
      n = Figlio(n, testo[i++]);
      if (n < 0) return;
    }
  }

 private:
  // Ten digit slots plus four 32-bit fields come to 56 bytes; the alignment pads the node to one
  // 64-byte line, which the assertion checks.
  struct alignas(64) Nodo {
    Nodo() { cifre.fill(-1); }
    std::array<int32_t, 10> cifre;
    int32_t primo_altro = -1;  // into altri_
    // The node's values: the first in the node itself (most nodes have one
    // at most), the others in a list in valori_.
    uint32_t valori = 0;
    uint32_t primo_valore = 0;
    int32_t altri_valori = -1;  // into valori_
  };
  static_assert(sizeof(Nodo) == 64);
  // Links of the non-digit child lists and value lists: prossimo is an index into the same vector,
  // and -1 ends the list.
  struct Altro {
    char c;
    int32_t figlio;
    int32_t prossimo;
  };
  struct Valore {
    uint32_t valore;
    int32_t prossimo;
  };
  // Appends `e` at the end of the list that starts at `primo`.
  template <class E>
  static void Accoda(std::vector<E>& lista, int32_t& primo, E e) {
    // Walks to the tail on every append so that lists keep insertion order, at a cost that grows
    // with the list length.
    const int32_t nuovo = static_cast<int32_t>(lista.size());
    lista.push_back(e);
    int32_t* coda = &primo;
    while (*coda >= 0) coda = &lista[static_cast<size_t>(*coda)].prossimo;
    *coda = nuovo;
  }
  int32_t Figlio(int32_t n, char c) const {
    const Nodo& nodo = nodi_[static_cast<size_t>(n)];
    // A digit is resolved in one step; any other byte scans the node's list and yields -1 when it
    // is absent.
    if (c >= '0' && c <= '9') return nodo.cifre[static_cast<size_t>(c - '0')];
    for (int32_t a = nodo.primo_altro; a >= 0; a = altri_[static_cast<size_t>(a)].prossimo) {
      if (altri_[static_cast<size_t>(a)].c == c) return altri_[static_cast<size_t>(a)].figlio;
    }
    return -1;
  }
  std::vector<Nodo> nodi_;
  std::vector<Altro> altri_;
  std::vector<Valore> valori_;
};

}  // namespace

// Rebuilt by AssicuraIndice whenever the collection pointer, its version, or either engine prefix
// changes, because each of them decides how the tries are built.
struct clsDestinazioni::Indice {
  const Collezione<clsDestinazione>* collezione = nullptr;
  uint64_t versione = 0;
  std::string prefisso_internazionale;
  std::string nazione_locale;
  ListaDestinazioni elementi;  // snapshot in collection order
  bool senza_doppi = true;     // no two elements have the same prefixes
  Trie internazionale;         // PrefNaz (+ PrefArea unless "-") of every destination
  Trie nazionale;              // PrefArea of the home-country destinations
  // Reused scratch buffer for trie positions, which keeps its capacity from one call to the next.
  std::vector<uint32_t> lavoro;
};

clsDestinazioni::clsDestinazioni() = default;
clsDestinazioni::~clsDestinazioni() = default;

void clsDestinazioni::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  // Any other cache type only records the type and loads nothing.
  if (viCacheType != 2) return;
  // Descending order places, within one country, an area before any shorter area that begins it
  // ("0612" before "061" before "06"), and the lookups report that order.
  auto rs = Connection->Query(
      SelectOrdinata(*Connection, "Destinazioni", "sNazione DESC, sArea DESC"));
  // An existing collection is kept, so repeated calls add to it rather than replace it.
  if (!Destinazioni) Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
  // With an empty table the error rule is applied and the collection stays as it was, possibly
  // empty.
  if (rs->Eof()) {
    ApplicaRegolaErrore(Chiamate,
                        ErroreMotore(NumeroErroreOggetto(kOffsetDestinazioniVuote),
                                     "clsDestinazioni.Cache", TestoErrore(20509)));
    return;
  }
  auto colonna = [&](std::string_view nome) {
    return ColonnaRichiesta(*rs, "Destinazioni", nome, "clsDestinazioni.Cache");
  };
  const int c_naz = colonna("sNazione");
  const int c_area = colonna("sArea");
  const int c_dnaz = colonna("sDescrizioneNaz");
  const int c_darea = colonna("sDescrizioneArea");
  const int c_tipo = colonna("sTipo");
  const int c_lat = colonna("rLat");
  const int c_long = colonna("rLong");
  for (; !rs->Eof(); rs->MoveNext()) {
    auto d = std::make_shared<clsDestinazione>();
    d->PrefNaz = Testo(*rs, c_naz);
    d->PrefArea = Testo(*rs, c_area);
    d->DescrNaz = Testo(*rs, c_dnaz);
    d->DescrArea = Testo(*rs, c_darea);
    d->Tipo = Testo(*rs, c_tipo);
    db::Value lat = rs->Get(c_lat);
    db::Value lon = rs->Get(c_long);
    // A null coordinate becomes 0.
    d->Lat = lat.IsNull() ? 0.0f : ToSingle(lat.AsDouble());
    d->Longit = lon.IsNull() ? 0.0f : ToSingle(lon.AsDouble());
    std::string key = ChiaveDestinazione(d->PrefNaz, d->PrefArea);
    d->Key = key;
    AggiungiElemento(*Destinazioni, d, key, Chiamate);
  }
}

// Skips the rebuild only when a collection exists and nothing has changed; with no collection an
// empty index is rebuilt on every call.
void clsDestinazioni::AssicuraIndice() {
  const Collezione<clsDestinazione>* c = Destinazioni.get();
  if (indice_ && indice_->collezione == c && c != nullptr && indice_->versione == c->Versione() &&
      indice_->prefisso_internazionale == sPrefissoInternazionale &&
      indice_->nazione_locale == sNazioneLocale) {
    return;
  }
  auto ix = std::make_unique<Indice>();
  ix->collezione = c;
  ix->prefisso_internazionale = sPrefissoInternazionale;
  ix->nazione_locale = sNazioneLocale;
  if (c != nullptr) {
    ix->versione = c->Versione();
    ix->elementi.reserve(static_cast<size_t>(c->Count()));
    // Sorted once at the end, where a set would allocate a node for each.
    std::vector<std::pair<std::string, std::string>> prefissi;
    prefissi.reserve(static_cast<size_t>(c->Count()));
    // Positions are indexes into the snapshot, so the tries hold small integers and Emetti maps
    // them back to destinations.
    for (const auto& d : *c) {
      prefissi.emplace_back(FoldCase(d->PrefNaz), FoldCase(d->PrefArea));
      const uint32_t pos = static_cast<uint32_t>(ix->elementi.size());
      ix->elementi.push_back(d);
      // An area of "-" marks a whole-country destination, keyed by the country prefix alone, which
      // matches the linear walk's "-" case.
      if (d->PrefArea == "-") {
        ix->internazionale.Inserisci(d->PrefNaz, pos);
      } else {
        ix->internazionale.Inserisci(d->PrefNaz + d->PrefArea, pos);
      }
      // Home-country destinations are keyed by their area alone, for numbers dialled without the
      // international prefix.
      if (d->PrefNaz == sNazioneLocale) ix->nazionale.Inserisci(d->PrefArea, pos);
    }
    // Duplicates are detected on case-folded pairs, the same comparison AggiungiSeNuova uses, so
    // senza_doppi is true only when no pair would ever be dropped.
    std::sort(prefissi.begin(), prefissi.end());
    ix->senza_doppi = std::adjacent_find(prefissi.begin(), prefissi.end()) == prefissi.end();
  }
  indice_ = std::move(ix);
}

void clsDestinazioni::GetDestinazioni(std::string_view vsNumero, ListaDestinazioni& out) {
  out.clear();
  AssicuraIndice();
  Indice& ix = *indice_;
  ix.lavoro.clear();
  // A number that begins with the international prefix is matched against country plus area; any
  // other number is matched only against home-country areas.
  if (IniziaCon(vsNumero, sPrefissoInternazionale)) {
    ix.internazionale.Prefissi(vsNumero, ix.lavoro);
  } else {
    ix.nazionale.Prefissi(vsNumero, ix.lavoro);
  }
  Emetti(ix.lavoro, ix.elementi, ix.senza_doppi, out);
}

void clsDestinazioni::GetDestinazioniLineare(std::string_view vsNumero,
                                             ListaDestinazioni& out) const {
  out.clear();
  if (!Destinazioni) return;
  // The same split as the indexed lookup, decided once for the whole walk.
  const bool internazionale = IniziaCon(vsNumero, sPrefissoInternazionale);
  for (const auto& d : *Destinazioni) {
    bool ok;
    if (internazionale) {
      // The area is tested on what follows the country prefix; for country "39" and area "06", the
      // number "39061" matches and "3961" does not.
      ok = IniziaCon(vsNumero, d->PrefNaz) &&
           (d->PrefArea == "-" ||
            IniziaCon(vsNumero.substr(d->PrefNaz.size()), d->PrefArea));
    } else {
      ok = d->PrefNaz == sNazioneLocale && IniziaCon(vsNumero, d->PrefArea);
    }
    if (!ok) continue;
    AggiungiSeNuova(d, out);
  }
}

// Wraps the list form into a new keyed collection, so every call allocates.
std::shared_ptr<Collezione<clsDestinazione>> clsDestinazioni::GetDestinazioni(
    std::string_view vsNumero) {
  ListaDestinazioni lista;
  GetDestinazioni(vsNumero, lista);
  auto result = std::make_shared<Collezione<clsDestinazione>>();
  for (auto& d : lista) {
    AggiungiElemento(*result, d, ChiaveDestinazione(d->PrefNaz, d->PrefArea), Chiamate);
  }
  return result;
}

std::shared_ptr<clsDestinazione> clsDestinazioni::GetByLiteral(std::string_view vsDescrNaz,
                                                               std::string_view vsDescrArea,
                                                               std::string_view vsTipo) {
  if (!Destinazioni) return nullptr;
  std::shared_ptr<clsDestinazione> trovata;
  // Takes the first destination in collection order whose names match; an empty vsTipo matches any
  // type.
  for (const auto& d : *Destinazioni) {
    if (d->DescrNaz == vsDescrNaz && d->DescrArea == vsDescrArea &&
        (vsTipo.empty() || d->Tipo == vsTipo)) {
      trovata = d;
      break;
    }
  }
  if (!trovata) return nullptr;
  std::shared_ptr<clsDestinazione> risultato = trovata;
  const std::string naz = trovata->PrefNaz;
  const std::string area = trovata->PrefArea;
  const size_t lunghezza = Utf8Length(area);
  // Tries ever shorter leading parts of the area, each time keeping the one found last, so the
  // shortest existing one wins: for area "0612" with "061" and "06" filed, the result is "06".
  for (size_t n = lunghezza > 0 ? lunghezza - 1 : 0; n >= 1; --n) {
    if (const auto* p = Destinazioni->TrovaCondiviso(ChiaveDestinazione(naz, Utf8Left(area, n)))) {
      risultato = *p;
    }
  }
  return risultato;
}

// ---------------------------------------------------------------- groups

std::span<const clsLcr* const> clsGruppoDest::RegoleDelSito(const clsSito* sito) {
  // With no rule collection there is no index to consult, so the answer is empty.
  const Collezione<clsLcr>* lcrs = Lcrs.get();
  if (lcrs == nullptr) return {};
  IndiceRegole& ix = indice_regole_;
  // The index's lines are asked for beside the collection's, which only
  // tells whether the index still holds.
  __builtin_prefetch(ix.siti.data());
  __builtin_prefetch(ix.regole.data());
  // The index is rebuilt when the collection object or its version changes, which also invalidates
  // spans handed out earlier.
  if (ix.lcrs != lcrs || ix.versione != lcrs->Versione()) {
    ix.lcrs = lcrs;
    ix.versione = lcrs->Versione();
    ix.siti.clear();
    ix.regole.clear();
    // The sites in the order they first occur, with their rule counts.
    std::vector<uint32_t> quante;
    // Linear search over the sites seen so far, so a rebuild grows with rules times distinct
    // sites.
    auto posto_del_sito = [&ix](const clsSito* s) {
      for (size_t i = 0; i < ix.siti.size(); ++i) {
        if (ix.siti[i].sito == s) return i;
      }
      return ix.siti.size();
    };
    for (const auto& r : *lcrs) {
      const size_t i = posto_del_sito(r->Sito.get());
      if (i == ix.siti.size()) {
        ix.siti.push_back({r->Sito.get(), 0, 0});
        quante.push_back(0);
      }
      ++quante[i];
    }
    // Turns the counts into consecutive runs; fine starts at inizio and serves as the fill cursor,
    // ending at inizio plus the count.
    uint32_t inizio = 0;
    for (size_t i = 0; i < ix.siti.size(); ++i) {
      ix.siti[i].inizio = inizio;
      ix.siti[i].fine = inizio;
      inizio += quante[i];
    }
    ix.regole.resize(inizio);
    // The second pass fills each site's run in collection order; sites A, B, A give siti A[0,2)
    // and B[2,3) and regole r0, r2, r1.
    for (const auto& r : *lcrs) {
      IndiceRegole::Sito& voce = ix.siti[posto_del_sito(r->Sito.get())];
      ix.regole[voce.fine++] = r.get();
    }
  }
  for (const auto& voce : ix.siti) {
    if (voce.sito == sito) {
      return std::span<const clsLcr* const>(ix.regole.data() + voce.inizio, voce.fine - voce.inizio);
    }
  }
  return {};
}

// Groups hold their destinations and destinations hold their groups through shared pointers, so
// both sides are emptied to break the cycles; the groups' rule collections are emptied as well.
clsGruppiDest::~clsGruppiDest() {
  if (!GruppiDest) return;
  for (const auto& g : *GruppiDest) {
    if (g->Destinazioni) {
      for (const auto& d : *g->Destinazioni) {
        if (d->GruppiDest) d->GruppiDest->Svuota();
      }
      g->Destinazioni->Svuota();
    }
    if (g->Lcrs) g->Lcrs->Svuota();
  }
}

void clsGruppiDest::Cache(int32_t viCacheType, bool bConfronto) {
  cache_type_ = viCacheType;
  std::string prefisso_chiave;
  // The carrier name is read from the first Carrier row before the cache type is checked, so
  // comparison mode runs this query even when nothing is loaded.
  if (bConfronto) {
    auto rc = Connection->Query("SELECT * FROM Carrier");
    prefisso_chiave = rc->Get("NomeCarrier").AsText();
    prefisso_chiave += kKeySep;
  }
  if (viCacheType != 2) return;
  auto rs = Connection->Query(SelectOrdinata(*Connection, "GruppoDiDestinazioni"));
  if (!GruppiDest) GruppiDest = std::make_shared<Collezione<clsGruppoDest>>();
  if (rs->Eof()) {
    ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetGruppiVuoti),
                                               "clsGruppiDest.Cache", TestoErrore(20512)));
    return;
  }
  auto colonna = [&](std::string_view nome) {
    return ColonnaRichiesta(*rs, "GruppoDiDestinazioni", nome, "clsGruppiDest.Cache");
  };
  const int c_den = colonna("sDenominazione");
  const int c_naz = colonna("sNazione");
  const int c_area = colonna("sArea");
  // Loading stops early once the engine context reports that caching was stopped.
  for (; !rs->Eof() && !(Chiamate != nullptr && Chiamate->CacheStopped()); rs->MoveNext()) {
    std::string den = Testo(*rs, c_den);
    std::string naz = Testo(*rs, c_naz);
    std::string area = Testo(*rs, c_area);
    std::string chiave_gruppo = prefisso_chiave + den;

    std::shared_ptr<clsGruppoDest> gruppo;
    // Rows with the same denomination share one group, whose prefixes come from its first row;
    // each later row only adds a destination.
    if (const auto* p = GruppiDest->TrovaCondiviso(chiave_gruppo)) {
      gruppo = *p;
    } else {
      gruppo = std::make_shared<clsGruppoDest>();
      gruppo->Denominazione = den;
      gruppo->PrefNaz = naz;
      gruppo->PrefArea = area;
      AggiungiElemento(*GruppiDest, gruppo, chiave_gruppo, Chiamate);
      gruppo->Key = chiave_gruppo;
    }
    if (Chiamate != nullptr && Chiamate->CacheStopped()) break;

    std::shared_ptr<clsDestinazione> dest;
    try {
      // The engine context's destinations take precedence over the member; either must already
      // have been loaded by clsDestinazioni::Cache.
      clsDestinazioni* dd = Chiamate != nullptr ? Chiamate->Destinazioni() : Destinazioni;
      if (dd == nullptr || !dd->Destinazioni) {
        throw ErroreMotore(kErrOggettoNonImpostato, "clsGruppiDest.Cache",
                           "Le destinazioni non sono state caricate");
      }
      if (const auto* p = dd->Destinazioni->TrovaCondiviso(ChiaveDestinazione(naz, area))) dest = *p;
    } catch (...) {
      ApplicaRegolaErroreCorrente(Chiamate);
    }
    // A missing destination, whether not found or after a failed lookup, reports the group key and
    // ends loading of the remaining rows.
    if (!dest) {
      ApplicaRegolaErrore(Chiamate,
                          ErroreMotore(NumeroErroreOggetto(kOffsetDestinazioneMancante),
                                       "clsGruppiDest.Cache",
                                       TestoErrore(20513) + gruppo->Key + TestoErrore(20514)));
      break;
    }
    // Links both ways, each side under the other's key, and creates each collection on first use.
    if (!gruppo->Destinazioni) gruppo->Destinazioni = std::make_shared<Collezione<clsDestinazione>>();
    AggiungiElemento(*gruppo->Destinazioni, dest, dest->Key, Chiamate);
    if (!dest->GruppiDest) dest->GruppiDest = std::make_shared<Collezione<clsGruppoDest>>();
    AggiungiElemento(*dest->GruppiDest, gruppo, gruppo->Key, Chiamate);
  }
}

}  // namespace narvos::engine

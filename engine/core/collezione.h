// The engine's keyed collection, its error type and the one error rule that
// every reference collection follows.
//
// Collezione<T>: an ordered list of shared references (std::shared_ptr<T>),
// each optionally filed under a text key. Keys compare without regard to
// letter case (ASCII folding, the system's one rule). Iteration returns the
// elements in the order in which they were added. Adding under a key that is
// present fails with error 457 and leaves the collection unchanged; looking up
// a key that is absent fails with error 5 (Item, Remove). The non-throwing
// lookups (Trova, Contiene) are what hot paths use.
//
// ErroreMotore: an error of the engine, carrying the number (a runtime error
// such as 5 or 457, or the object-error base 0x80040000 plus the engine's own
// offset), the source ("Class.Method") and the description.
//
// ContestoMotore: what a reference collection asks of the batch object that
// owns it: the error settings (UsoRiproc, Errore, CacheStopped), the sibling
// collections and the diagnostic sink. The batch object implements it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/values.h"

namespace narvos::db {
class Connection;
}

namespace narvos::engine {

// ---------------------------------------------------------------- errors

// Runtime error numbers the engine tests for.
inline constexpr int32_t kErrChiamataNonValida = 5;      // key not found
inline constexpr int32_t kErrTipoNonCorrispondente = 13;  // type mismatch
inline constexpr int32_t kErrOggettoNonImpostato = 91;  // object variable not set
inline constexpr int32_t kErrUsoNonValidoNull = 94;     // invalid use of Null
inline constexpr int32_t kErrMetodoNonSupportato = 438;
inline constexpr int32_t kErrChiaveDuplicata = 457;  // key already present

// The object-error base; an engine error is the base plus its offset.
inline constexpr uint32_t kBaseErroreOggetto = 0x80040000u;
constexpr int32_t NumeroErroreOggetto(int offset) {
  return static_cast<int32_t>(kBaseErroreOggetto + static_cast<uint32_t>(offset));
}

class ErroreMotore : public std::exception {
 public:
  ErroreMotore(int32_t number, std::string source, std::string description)
      : number_(number), source_(std::move(source)), description_(std::move(description)) {}
  // The number as a signed 32-bit value (0x80040000 + 1027 is -2147220477).
  int32_t Number() const { return number_; }
  const std::string& Source() const { return source_; }
  const std::string& Description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // The standard runtime errors raised by the keyed collection.
  static ErroreMotore ChiaveDuplicata();
  static ErroreMotore ChiaveNonTrovata();

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// ---------------------------------------------------------------- batch context

class clsCalendario;
class clsDestinazioni;
class clsGruppiDest;
class clsSiti;
class clsCarriers;
class clsLcrs;
class clsNominativi;
class clsSwings;
class clsDerivati;
class clsCommesse;
template <class T>
class Collezione;

// What the reference collections ask of the batch object. Accessors return the
// collection the batch holds, or nullptr when it holds none.
class ContestoMotore {
 public:
  virtual ~ContestoMotore() = default;

  virtual bool UsoRiproc() const = 0;
  virtual const std::string& Errore() const = 0;
  virtual void SetErrore(std::string descrizione) = 0;
  virtual bool CacheStopped() const = 0;
  virtual void SetCacheStopped(bool stopped) = 0;
  // The internal diagnostic sink: takes a failure text of a single call.
  virtual void SegnalaErrore(std::string_view testo) = 0;

  virtual clsCalendario* Calendario() = 0;
  virtual clsDestinazioni* Destinazioni() = 0;
  virtual clsGruppiDest* GruppiDest() = 0;
  virtual clsSiti* Siti() = 0;
  virtual clsCarriers* Carriers() = 0;
  virtual clsLcrs* Lcrs() = 0;
  virtual clsNominativi* Nominativi() = 0;
  virtual clsSwings* Swings() = 0;
  virtual clsDerivati* Derivati() = 0;
  virtual clsCommesse* Commesse() = 0;
  // The interconnection prefixes (texts, filed without key by the carrier
  // loading); nullptr when the batch holds none.
  virtual Collezione<std::string>* PrefissiInterconn() = 0;
};

// The error rule for a failure a collection detects itself: with UsoRiproc the
// error is raised to the caller; otherwise the batch's Errore receives the
// description and CacheStopped becomes true, and the call returns normally.
// A null context behaves as UsoRiproc (the error is raised).
void ApplicaRegolaErrore(ContestoMotore* contesto, const ErroreMotore& errore);

// The same rule for an unexpected failure caught in a catch block: with
// UsoRiproc (or no context) the current exception is rethrown unchanged;
// otherwise its description (what()) goes to Errore and CacheStopped becomes
// true. Call only from inside a catch handler.
void ApplicaRegolaErroreCorrente(ContestoMotore* contesto);

// ---------------------------------------------------------------- keyed collection

// A stamp no collection of the process has had before; collections take one
// at each change, so that an index built over a collection that was freed
// never matches a new collection that happens to reuse its address.
uint64_t NuovaVersioneCollezione();

template <class T>
class Collezione {
 public:
  using Elemento = std::shared_ptr<T>;

  Collezione() : versione_(NuovaVersioneCollezione()) {}

  int Count() const { return static_cast<int>(items_.size()); }
  bool Vuota() const { return items_.empty(); }

  // Appends the element under `key`; error 457 when the key is present, and
  // the collection is left unchanged.
  void Add(Elemento item, std::string_view key) {
    const uint64_t h = HashNoCase{}(key);
    if (Posto(key, h) != kNessuno) throw ErroreMotore::ChiaveDuplicata();
    T* oggetto = item.get();
    items_.push_back(std::move(item));
    chiavi_testo_.emplace_back(key);
    con_chiave_.push_back(1);
    Indicizza(h, items_.size() - 1, oggetto);
    versione_ = NuovaVersioneCollezione();
  }
  // Appends the element without a key.
  void Add(Elemento item) {
    items_.push_back(std::move(item));
    chiavi_testo_.emplace_back();
    con_chiave_.push_back(0);
    versione_ = NuovaVersioneCollezione();
  }

  // The element filed under `key`; error 5 when absent.
  const Elemento& Item(std::string_view key) const {
    const size_t pos = Posizione(key);
    if (pos == kNessuno) throw ErroreMotore::ChiaveNonTrovata();
    return items_[pos];
  }
  // The element at a 1-based position, as the forms runtime counts; error 5
  // outside 1..Count().
  const Elemento& Item(int posizione) const {
    if (posizione < 1 || posizione > Count()) throw ErroreMotore::ChiaveNonTrovata();
    return items_[static_cast<size_t>(posizione - 1)];
  }
  // Non-throwing lookup: the element under `key`, or nullptr.
  T* Trova(std::string_view key) const {
    const Voce* v = Cerca(key, HashNoCase{}(key));
    return v == nullptr ? nullptr : v->oggetto;
  }
  const Elemento* TrovaCondiviso(std::string_view key) const {
    const size_t pos = Posizione(key);
    return pos == kNessuno ? nullptr : &items_[pos];
  }
  bool Contiene(std::string_view key) const { return Posizione(key) != kNessuno; }

  // Removes the element filed under `key`; error 5 when absent.
  void Remove(std::string_view key) {
    const size_t pos = Posizione(key);
    if (pos == kNessuno) throw ErroreMotore::ChiaveNonTrovata();
    Togli(pos);
  }
  // Removes the element at a 1-based position; error 5 outside 1..Count().
  void Remove(int posizione) {
    if (posizione < 1 || posizione > Count()) throw ErroreMotore::ChiaveNonTrovata();
    Togli(static_cast<size_t>(posizione - 1));
  }
  void Svuota() {
    items_.clear();
    chiavi_testo_.clear();
    con_chiave_.clear();
    tabella_.clear();
    chiavi_ = 0;
    versione_ = NuovaVersioneCollezione();
  }

  // Changes with every change (add, remove, clear) to a value that no
  // collection held before; indexes built over the collection compare it to
  // know when to rebuild.
  uint64_t Versione() const { return versione_; }

  // Iteration over the elements (std::shared_ptr<T>) in insertion order.
  class const_iterator {
   public:
    using value_type = Elemento;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const Elemento* item, const std::string* key) : item_(item), key_(key) {}
    const Elemento& operator*() const { return *item_; }
    const Elemento* operator->() const { return item_; }
    const_iterator& operator++() {
      ++item_;
      ++key_;
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    bool operator==(const const_iterator& o) const { return item_ == o.item_; }
    // The key the current element is filed under ("" for an unkeyed element).
    const std::string& key() const { return *key_; }

   private:
    const Elemento* item_ = nullptr;
    const std::string* key_ = nullptr;
  };
  const_iterator begin() const { return const_iterator(items_.data(), chiavi_testo_.data()); }
  const_iterator end() const {
    return const_iterator(items_.data() + items_.size(), chiavi_testo_.data() + chiavi_testo_.size());
  }

 private:
  // The key index: open addressing over a power-of-two table of entries
  // (the low half of the key's hash, the element's position + 1, 0 marking a
  // free entry, and the element itself), probed in order from the hash's
  // place. A key is compared with the one its element was filed under, so
  // the table holds no copy of the keys. An entry names its element so that
  // a lookup asks memory for the element, its slot and its key at once
  // rather than one after the other: the elements of a large collection are
  // seldom in cache.
  struct Voce {
    uint32_t hash = 0;
    uint32_t posizione = 0;
    T* oggetto = nullptr;
  };
  static constexpr size_t kNessuno = static_cast<size_t>(-1);

  size_t Inizio(uint32_t h) const {
    // Fibonacci hashing spreads the hash's bits over the table's places.
    return static_cast<size_t>((uint64_t{h} * 0x9E3779B97F4A7C15ULL) >> 32) & (tabella_.size() - 1);
  }
  // The entry of the element filed under `key`, or nullptr.
  const Voce* Cerca(std::string_view key, uint64_t h) const {
    if (tabella_.empty()) return nullptr;
    const size_t maschera = tabella_.size() - 1;
    const uint32_t h32 = static_cast<uint32_t>(h);
    for (size_t i = Inizio(h32);; i = (i + 1) & maschera) {
      const Voce& v = tabella_[i];
      if (v.posizione == 0) return nullptr;
      if (v.hash != h32) continue;
      __builtin_prefetch(v.oggetto);
      __builtin_prefetch(&items_[v.posizione - 1]);
      if (EqualsNoCase(chiavi_testo_[v.posizione - 1], key)) return &v;
    }
  }
  // The position of the element filed under `key`, or kNessuno.
  size_t Posto(std::string_view key, uint64_t h) const {
    const Voce* v = Cerca(key, h);
    return v == nullptr ? kNessuno : v->posizione - 1;
  }
  size_t Posizione(std::string_view key) const { return Posto(key, HashNoCase{}(key)); }
  // Files the element at `pos` under the hash `h`, growing the table to keep
  // it at most half full.
  void Indicizza(uint64_t h, size_t pos, T* oggetto) {
    if ((chiavi_ + 1) * 2 > tabella_.size()) {
      std::vector<Voce> vecchia = std::move(tabella_);
      tabella_.assign(vecchia.empty() ? 4 : vecchia.size() * 2, Voce{});
      for (const Voce& v : vecchia) {
        if (v.posizione != 0) Inserisci(v);
      }
    }
    Inserisci(Voce{static_cast<uint32_t>(h), static_cast<uint32_t>(pos + 1), oggetto});
    ++chiavi_;
  }
  void Inserisci(const Voce& voce) {
    const size_t maschera = tabella_.size() - 1;
    size_t i = Inizio(voce.hash);
    while (tabella_[i].posizione != 0) i = (i + 1) & maschera;
    tabella_[i] = voce;
  }
  // Removes the element at `pos` and files the rest again (positions move).
  void Togli(size_t pos) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    chiavi_testo_.erase(chiavi_testo_.begin() + static_cast<std::ptrdiff_t>(pos));
    con_chiave_.erase(con_chiave_.begin() + static_cast<std::ptrdiff_t>(pos));
    std::fill(tabella_.begin(), tabella_.end(), Voce{});
    chiavi_ = 0;
    for (size_t p = 0; p < items_.size(); ++p) {
      if (con_chiave_[p]) Indicizza(HashNoCase{}(chiavi_testo_[p]), p, items_[p].get());
    }
    versione_ = NuovaVersioneCollezione();
  }

  // The elements, their keys and whether each has one, side by side: a walk
  // over the elements touches the elements alone.
  std::vector<Elemento> items_;
  std::vector<std::string> chiavi_testo_;
  std::vector<char> con_chiave_;
  std::vector<Voce> tabella_;
  size_t chiavi_ = 0;  // keyed elements
  uint64_t versione_;
};

// The keyed insert that tolerates a repeated key (AggiungiElemento): the
// element filed first under a key stays and the new one is dropped, with no
// report; any other failure follows the error rule of the batch `chiamate`.
template <class T>
void AggiungiElemento(Collezione<T>& collezione, std::shared_ptr<T> elemento, std::string_view key,
                      ContestoMotore* chiamate) {
  try {
    collezione.Add(std::move(elemento), key);
  } catch (const ErroreMotore& e) {
    if (e.Number() == kErrChiaveDuplicata || e.Number() == kErrMetodoNonSupportato) return;
    ApplicaRegolaErroreCorrente(chiamate);
  } catch (...) {
    ApplicaRegolaErroreCorrente(chiamate);
  }
}

}  // namespace narvos::engine

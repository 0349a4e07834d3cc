// The contributions of the call being costed to extensions, contacts and
// per-number tallies, kept per row inside a chunked run so that they can be
// taken back when the row's writes are rolled back to its savepoint (the row
// ends unsaved, or waits before another save attempt) and applied again when
// the row is tried again.
//
// Before a step first changes an entry for the current row it records the
// entry with Registra*; the record holds the entry as it was before the row.
#pragma once

#include <memory>
#include <vector>

#include "engine/directory/derivati.h"
#include "engine/directory/nominativi.h"
#include "engine/directory/swings.h"

namespace narvos::engine {

class RegistroContributi {
 public:
  // Starts a new row: forgets the records of the previous one.
  void Inizia();

  // Records an entry before the row first changes it. `nuovo` marks an entry
  // that this row created or fetched into its collection; `inserito` an
  // extension whose row this row added automatically.
  void RegistraDerivato(clsDerivati* lista, const std::shared_ptr<clsDerivato>& d, bool nuovo,
                        bool inserito);
  void RegistraNominativo(clsNominativi* lista, const std::shared_ptr<clsNominativo>& n,
                          bool nuovo);
  void RegistraSwing(clsSwings* lista, const std::shared_ptr<clsSwing>& s, bool nuovo);

  // The row's writes have been rolled back to its savepoint: every recorded
  // entry gets back its values from before the row, and the key its row had
  // then (an insert made inside the savepoint is gone); an entry the row
  // brought in that has no row in the table leaves its collection. Entries
  // are marked changed so that the next commit writes what memory holds.
  // With `togli_nuove` every entry the row brought in leaves its
  // collection, as if the row had never been costed (it is to be costed
  // again, and finds them again).
  void Annulla(bool togli_nuove = false);
  // After Annulla, before the row is tried again: the row's values are
  // applied again (entries it brought in are filed again, an automatically
  // added extension gets its row again) and marked changed. What a commit
  // wrote in between (the key an inserted row got) is from then on the
  // state before the row, for a later Annulla.
  void Ripristina();

  // Makes the first change of each entry in the open chunk go into
  // `chunk` too (RegistroChunk, whose serial is `serie`), the entry as it
  // was before the chunk: an entry this record takes or applies again is
  // held there once. nullptr: none.
  void SeguiChunk(RegistroContributi* chunk, uint64_t serie) {
    chunk_ = chunk;
    serie_ = serie;
  }

  // A write of an extension, contact or tally for this row failed: the row
  // must not be saved.
  void SegnaFallimento() { fallito_ = true; }
  bool Fallito() const { return fallito_; }

 private:
  template <class L, class E>
  struct Voce {
    L* lista = nullptr;
    std::shared_ptr<E> entry;
    E prima;  // the fields a row changes, its key and `dirty_`, before the row
    E dopo;   // set by Annulla: the entry as the row left it
    bool nuovo = false;
    bool inserito = false;
    bool tolta = false;  // removed from its collection by Annulla
  };

  // The records of the row: the first `usate` slots. Slots are kept from row
  // to row, so that a record reuses the storage of the texts it copies.
  template <class V>
  struct Voci {
    std::vector<V> slot;
    size_t usate = 0;
    V* begin() { return slot.data(); }
    V* end() { return slot.data() + usate; }
    const V* begin() const { return slot.data(); }
    const V* end() const { return slot.data() + usate; }
    // Forgets the records (and lets go of their entries).
    void Svuota() {
      for (V& v : *this) v.entry.reset();
      usate = 0;
    }
    // A slot for one more record; every field but `dopo` is the caller's to set.
    V& Nuova() {
      if (usate == slot.size()) slot.emplace_back();
      return slot[usate++];
    }
  };

  // Holds `v`'s entry in the chunk's record, as `stato` says it was before
  // the chunk, unless it is held there already.
  template <class V, class E>
  void NelChunk(Voci<V> RegistroContributi::*voci, const V& v, const E& stato);

  Voci<Voce<clsDerivati, clsDerivato>> derivati_;
  Voci<Voce<clsNominativi, clsNominativo>> nominativi_;
  Voci<Voce<clsSwings, clsSwing>> swings_;
  bool fallito_ = false;
  bool annullata_ = false;
  RegistroContributi* chunk_ = nullptr;  // see SeguiChunk
  uint64_t serie_ = 0;
};

// The record of the row in progress of the chunked run on this thread (one
// run at a time per thread, as the library is used).
RegistroContributi& RegistroRiga();
// A chunk that holds its rows' writes keeps each row's record until the
// rows are written: the records are numbered, and the row in progress
// records into the one chosen last (0 unless a chunk chose another).
RegistroContributi& RegistroNumero(size_t numero);
void UsaRegistro(size_t numero);
// Forgets every record (and lets go of their entries), the chunk's too,
// which the rows' records no longer follow; the row in progress records
// into 0 again.
void SvuotaRegistri();

// The record of the open chunk, on a SQLite file, whose transaction the
// database may end by itself after a failure: each entry a row of the chunk
// changes, as it was before the chunk (an entry a row left unsaved gave
// back holds that again, so the record holds what the chunk's saved rows
// changed); when the transaction is gone its Annulla takes every row of the
// chunk back in memory.
RegistroContributi& RegistroChunk();
// A chunk on a file starts: its record forgets what it held, and the rows'
// records follow it (SeguiChunk).
void NuovoRegistroChunk();

}  // namespace narvos::engine

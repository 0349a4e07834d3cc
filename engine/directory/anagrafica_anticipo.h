// The phone book's and the tallies' look-ups made ahead of the calls on the
// server form: where each look-up of a number is a round trip, the numbers of
// the calls the selection holds in memory with the current one are looked up
// together, in sets, before the first of those calls is costed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace narvos::engine {

class clsChiamate;

class AnagraficheInAnticipo {
 public:
  // Looks ahead only when the called party's step runs and the contacts are
  // on a server (on a file a look-up costs less than the set's statement).
  AnagraficheInAnticipo(clsChiamate& batch, db::KeySet& rs);
  // What the last look-up ahead found is not used after the run.
  ~AnagraficheInAnticipo();
  AnagraficheInAnticipo(const AnagraficheInAnticipo&) = delete;
  AnagraficheInAnticipo& operator=(const AnagraficheInAnticipo&) = delete;

  // Before each row is loaded: at a row the look-up ahead does not cover
  // (the first, one past the rows looked at, the first after a chunk
  // commit), looks up the numbers of the rows the selection holds with it
  // and comes back to it.
  void PrimaDellaRiga();

 private:
  clsChiamate& batch_;
  db::KeySet& rs_;
  int colonna_ = -1;  // sNumero in the selection; -1: no look-ahead
  int colonna_giorno_ = -1;  // sGiorno_c, empty until a call is first costed
  // The rows the last look-ahead covered: [da_, fino_a_).
  int64_t da_ = 0;
  int64_t fino_a_ = 0;
  std::vector<int16_t> riservatezze_;  // the extensions' privacy lengths
  std::vector<std::string> numeri_;
  std::vector<std::string> senza_riga_;
};

}  // namespace narvos::engine

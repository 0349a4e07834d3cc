// A call selection of vproc.ini (the five values) with the tree of its
// Where, and the calls Jet selects with it, worked out row by row over the
// calls read from a database (jet_albero.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "procfront/query.h"
#include "procfront/testing/jet_albero.h"

namespace narvos::procfront::jet {

// The kind a selection gives a column of the calls.
enum class Specie { kTesto, kIntero, kMoneta, kReale, kData };

struct ColonnaChiamate {
  std::string nome;  // as the schema spells it
  Specie specie;
  // Texts of letters and digits alone: Jet's order of them is plain, so
  // they may stand beside < > and BETWEEN.
  bool ordinabile = false;
};

// The calls as a selection sees them.
struct Tabella {
  std::vector<ColonnaChiamate> colonne;  // colonne[0] is lPKId
  std::vector<std::vector<Valore>> righe;
  int Indice(std::string_view nome) const;  // -1 when absent
};

// The columns `colonne` of every call of `tabella`, read through `conn`
// by the key, each value of its column's kind (a date as Jet holds it).
Tabella LeggiChiamate(db::Connection& conn, const std::string& tabella,
                      const std::vector<ColonnaChiamate>& colonne);

struct Selezione {
  FiltroChiamate filtro;
  // The days `From` and `Until` give (the date macros on the run's day),
  // when set.
  std::optional<double> dal, al;
  std::optional<Nodo> dove;  // the tree `filtro.where` is the text of
  std::set<std::string> tratti;
};

struct Attese {
  enum class Esito { kChiamate, kErrore, kIncerto };
  Esito esito = Esito::kChiamate;
  std::set<int64_t> chiavi;
  std::string causa;  // kErrore: Jet's error; kIncerto: what is not known
  std::set<std::string> incerti;  // kIncerto: what is not known, on every call
};

// The condition the SELECT's WHERE holds, as Jet reads the text the run
// builds: the date condition of From and Until, then AND and the Where
// (an OR at the top of the Where then ends the AND, as the text reads).
std::optional<Nodo> CondizioneIntera(const Selezione& s, const Tabella& t);

// What Jet selects at the moment `adesso`: the keys of the calls, its
// error when a call the condition must look at stops it, or nothing
// judged when a call meets what is not known here.
Attese Atteso(const Selezione& s, const Tabella& t, double adesso);

}  // namespace narvos::procfront::jet

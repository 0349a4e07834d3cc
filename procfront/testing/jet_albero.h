// An expression of a call selection as a tree: written out as the text of
// Jet's SQL a user would put in vproc.ini, and evaluated on one row of
// calls by Jet's rules (jet_valore.h).
#pragma once

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "procfront/testing/jet_valore.h"

namespace narvos::procfront::jet {

struct Tabella;

// A query over the calls (aliased, so that it may read the outer call's
// columns through "Chiamate.") that gives one value or a set of keys.
struct Sottoquery {
  enum class Genere {
    kValore,           // (SELECT s.colonna FROM Chiamate AS s WHERE filtro)
    kMinimoPerGruppo,  // lPKId [NOT] IN (SELECT MIN(g.lPKId) … GROUP BY g.colonna)
    kDistinti,         // (SELECT COUNT(*) FROM (SELECT DISTINCT d.colonna …) AS q)
    kUnione,           // (SELECT COUNT(*) FROM (… lPKId <= k UNION … lPKId > k2) AS q)
    kContaDistinti,    // (SELECT COUNT(DISTINCT c.colonna) FROM Chiamate AS c)
  };
  enum class Filtro {
    kChiave,       // s.lPKId = k: one row or none
    kFinoA,        // s.lPKId <= k: several from k 2 on
    kAccanto,      // s.lPKId = Chiamate.lPKId + k: correlated, one or none
    kTraAccanto,   // s.lPKId BETWEEN Chiamate.lPKId AND Chiamate.lPKId + 1
    kStessoTesto,  // s.testo = Chiamate.testo: correlated, often several
  };
  Genere genere = Genere::kValore;
  Filtro filtro = Filtro::kChiave;
  int colonna = -1;
  std::string nome;  // of `colonna`
  int testo = -1;    // kStessoTesto: the text column compared
  std::string nome_testo;
  int64_t k = 0, k2 = 0;
  const Tabella* tabella = nullptr;
  // What does not hang on the outer call, worked out at its first use: the
  // keys of kMinimoPerGruppo, the count of the others, or why it is not
  // sure.
  mutable bool fatta = false;
  mutable std::set<int64_t> chiavi;
  mutable int64_t conta = 0;
  mutable std::string incerto;
};

struct Nodo {
  enum class Genere {
    kColonna,     // a column of the row (`colonna`), written as `scritto`
    kCostante,    // `valore`, written as `scritto`
    kOpposto,     // - x
    kAritmetica,  // x op y: + - * / \ Mod
    kConcatena,   // x & y
    kConfronto,   // x op y: = <> < > <= >=
    kNot,         // NOT x
    kAnd,         // x AND y
    kOr,          // x OR y
    kLike,        // x [NOT] LIKE y
    kIn,          // x [NOT] IN (y, …)
    kBetween,     // x [NOT] BETWEEN y AND z
    kIsNull,      // x IS [NOT] NULL
    kFunzione,    // op(x, …): the function as written
    kSottoquery,  // `sottoquery`, a value (or a condition: kMinimoPerGruppo)
  };
  Genere genere = Genere::kCostante;
  std::string op;
  std::string scritto;
  int colonna = -1;
  Valore valore;
  bool negato = false;
  bool parentesi = false;  // in parentheses of its own, needed or not
  // What the node puts to the test ("CInt", "LIKE [!…]", "+ su testi";
  // several joined by '|'): the failures of a run are counted by it.
  std::string tratto;
  std::vector<Nodo> figli;
  std::shared_ptr<const Sottoquery> sottoquery;
  // Why the selection refuses the node before anything runs (a function
  // of texts given a number with decimals), or "".
  std::string rifiuto;
};

// Constructors for the generator and for tables of cases.
Nodo Colonna(int indice, std::string scritto);
Nodo Costante(Valore v, std::string scritto);
Nodo Unario(Nodo::Genere g, Nodo x);
Nodo Binario(Nodo::Genere g, std::string op, Nodo x, Nodo y);
Nodo Chiamata(std::string nome, std::vector<Nodo> argomenti);

// The text of Jet's SQL: operators between blanks, parentheses where Jet's
// precedence needs them (and where the node asks for them).
std::string Scrivi(const Nodo& n);

// The value on one row (`riga` indexed by Nodo::colonna) at the moment
// `adesso` (a day number). Throws ErroreJet where Jet stops the query,
// Incerto where it is not known what Jet does.
Valore Valuta(const Nodo& n, std::span<const Valore> riga, double adesso);

// Whether a node of the tree that may stop Jet with an error (a function
// such as CInt, CLng or Val, a query used as a value) does so on this row, worked out on its own:
// where what the whole tree gives is not known, a database may or may not
// work that node out.
bool ErroreInUnNodo(const Nodo& n, std::span<const Valore> riga, double adesso);

// Why the selection refuses the tree before anything runs, or "".
std::string Rifiuto(const Nodo& n);

// The tratti of the tree's nodes, added to `tratti`.
void Tratti(const Nodo& n, std::set<std::string>& tratti);

}  // namespace narvos::procfront::jet

// An expression of a call selection as a tree: written out as the text of
// Jet's SQL a user would put in vproc.ini, and evaluated on one row of
// calls by Jet's rules (jet_valore.h).
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "procfront/testing/jet_valore.h"

namespace narvos::procfront::jet {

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

// The tratti of the tree's nodes, added to `tratti`.
void Tratti(const Nodo& n, std::set<std::string>& tratti);

}  // namespace narvos::procfront::jet

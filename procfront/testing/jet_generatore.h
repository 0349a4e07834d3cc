// Call selections drawn at random from a grammar of Jet's SQL over the
// columns of the calls: every operator and function whose meaning
// jet_valore.h gives, literals of every kind with Null, the date macros of
// From and Until, an Order and the Table written in Jet's ways. The same
// seed draws the same selections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "procfront/testing/jet_selezione.h"

namespace narvos::procfront::jet {

class Generatore {
 public:
  // `oggi` is the run's day (the date macros), a day number.
  Generatore(const Tabella& tabella, uint64_t seme, double oggi);

  // The next selection.
  Selezione Prossima();
  // A condition alone (the Where of a selection without dates or order).
  Nodo Predicato();

  // Every tratto the generator can draw, for a check that a run draws them.
  static const std::vector<std::string>& TuttiITratti();

 private:
  enum class Statico { kBool, kIntero, kMoneta, kReale, kTesto, kData };

  uint64_t Tira(uint64_t n);
  bool Caso(int percento) { return Tira(100) < static_cast<uint64_t>(percento); }
  template <class T>
  const T& Uno(const std::vector<T>& v) {
    return v[Tira(v.size())];
  }

  Nodo Espressione(Statico s, int profondita);
  Nodo Condizione(int profondita);
  Nodo Confronto(int profondita);
  Nodo Intero(int profondita);
  Nodo Moneta(int profondita);
  Nodo Reale(int profondita);
  Nodo Numero(int profondita);
  Nodo Testo(int profondita);
  Nodo Data(int profondita);

  Nodo ColonnaDi(Specie specie, bool solo_ordinabili = false);
  Nodo LetteraleIntero(std::vector<int64_t> scelta = {});
  Nodo LetteraleReale();
  Nodo LetteraleTesto(bool ordinabile);
  Nodo LetteraleData();
  Nodo LetteraleDi(Statico s);
  Nodo Null(std::string tratto = "Null");
  Nodo TestoCostante(const std::string& s, bool doppie_permesse = true);
  Nodo DataCostante(double giorno);
  Nodo Funz(const std::string& nome, std::vector<Nodo> argomenti);
  Nodo Nz(Nodo x, Statico s);
  Nodo Modello();
  std::string NomeScritto(const std::string& nome);

  // A query that gives a value of a column of `specie`: of one row, of
  // none, of several (Jet fails), correlated with the outer call or not.
  Nodo Sottovalore(Specie specie);
  // A condition over texts grouped, made distinct or united as Jet compares
  // them (accented capitals aside).
  Nodo Raggruppamento();
  // The count of texts made distinct or united as Jet compares them.
  Nodo Conta();
  // A query over a text column of the calls drawn here.
  std::shared_ptr<Sottoquery> SuTesti();
  // A whole number the functions of texts may read (never a truth).
  Nodo InteroPerTesto(int profondita);
  // A whole number & and Str may write (none of more than 18 digits).
  Nodo InteroScritto(int profondita);
  // A function of texts given a number with decimals, money or a date:
  // refused before anything runs.
  Nodo TestoDiNumero();
  // A run of one operator or a nesting as long as the README allows.
  Nodo Lunga();

  void Date(Selezione& s);

  const Tabella& tabella_;
  uint64_t stato_;
  double oggi_;
  std::vector<std::vector<Valore>> valori_;  // distinct values of each column
};

}  // namespace narvos::procfront::jet

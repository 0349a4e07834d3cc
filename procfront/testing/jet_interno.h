// What the values and operators (jet_valore.cc) and the functions
// (jet_funzioni.cc) of Jet's meaning share: the fixed-point scale, the
// half-even rounding of money, the checks that give Incerto, and the ways
// a text is folded for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "procfront/testing/jet_valore.h"

namespace narvos::procfront::jet::interno {

inline constexpr int64_t kScala = 10000;

[[noreturn]] void NonSicuro(std::string perche);
// ASCII letters upper-cased: function names compared.
std::string Maiuscolo(std::string_view s);
// A whole number of ten-thousandths rounded half to even to whole units.
int64_t UnitaPari(int64_t diecimillesimi);
// Incerto where a rounding (a tie) or an integer part (a whole number) of
// `x`, worked out from a day number, hangs on its last bits.
void ControllaPareggio(const Valore& v, double x);
void ControllaIntero(const Valore& v, double x);
// `v` as an Integer, or widened as Jet widens a whole result: a Long, a
// Double (Incerto beyond 2^53, where the forms keep it exact).
Valore InteroDiTipo(Tipo t, int64_t v);
// Incerto for a whole number beyond 2^53: Jet's Double rounds it, the forms
// keep whole numbers exact to 64 bits and fail beyond them.
void ControllaInteroEsatto(double x);
int Segno(double d);

// Letters as texts compare: folded to their small letter (Jet's case).
char32_t Piega(char32_t c);
// The folded letter without its accent.
char32_t SenzaAccento(char32_t c);
std::u32string SenzaSpaziFinali(std::u32string s);
// The three readings of a letter a comparison may hang on: folded, folded
// without accents, as written.
char32_t NormaPiega(char32_t c);
char32_t NormaSpoglia(char32_t c);
char32_t NormaEsatta(char32_t c);

}  // namespace narvos::procfront::jet::interno

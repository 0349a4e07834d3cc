// Jet's meaning of the values, operators and functions a call selection
// uses, worked out here on its own, for the tests that compare what each
// form of the database selects with what Jet would select. Nothing here
// calls the data layer's or the engine's own conversions: a fault of theirs
// must not hide in the answer the tests expect.
//
// A value has Jet's kinds (a comparison is a Boolean, True -1 and False 0;
// a whole number is an Integer or a Long; money is fixed-point; a date is a
// day number from 30 December 1899). An operation gives a value, raises
// ErroreJet where Jet stops the query with an error (CInt and CLng beyond
// their range, Val beyond a Double's), or raises Incerto where this code cannot say for sure what
// Jet gives (a text order beyond letters and digits, an integer overflow
// Jet may widen instead, two readings a number type leaves open): a
// selection that meets Incerto on any row is not judged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace narvos::procfront::jet {

enum class Tipo { kNull, kBoolean, kInteger, kLong, kCurrency, kSingle, kDouble, kDate, kText };

// Jet stops the query with this error.
struct ErroreJet {
  std::string causa;
};
// What Jet gives here is not known for sure.
struct Incerto {
  std::string perche;
};

struct Valore {
  Tipo tipo = Tipo::kNull;
  int64_t intero = 0;  // Boolean (-1/0), Integer, Long; Currency in ten-thousandths
  double reale = 0;    // Single (a float's value), Double, Date (day number)
  std::string testo;   // Text, UTF-8
  // A number worked out from a day number by arithmetic: its last bits
  // depend on how the day number was stored, so a rounding tie or an
  // equality it meets at its last bits is not sure.
  bool da_data = false;
  // A date worked out by arithmetic whose double was rounded (a time of
  // day plus whole days loses its last bits), or from such a date: Jet
  // holds it a few ulps away from the moment it names, which a form that
  // keeps dates to the microsecond cannot hold, so whether it equals a
  // moment less than a thousandth of a second away is not sure.
  bool data_arrotondata = false;

  static Valore Null() { return {}; }
  static Valore Booleano(bool b);
  static Valore Integer(int64_t v);  // 16 bits
  static Valore Long(int64_t v);     // 32 bits
  static Valore Moneta(int64_t diecimillesimi);
  static Valore Single(double v);
  static Valore Double(double v);
  static Valore Data(double giorno);  // day number, taken as it is
  static Valore Testo(std::string s);

  bool IsNull() const { return tipo == Tipo::kNull; }
  bool Numero() const;  // Boolean, whole numbers, money, Single, Double
  bool Intero() const;  // Boolean, Integer, Long
  // The value as a double (numbers and dates).
  double ComeDouble() const;
};

// A literal number of a selection's text, typed as Jet types it: a whole
// number within 16 bits an Integer, within 32 bits a Long, else a Double.
Valore NumeroLetterale(double v);

// ------------------------------------------------------------ dates

struct Civile {
  int anno = 1899, mese = 12, giorno = 30;
  int secondi = 0;  // of the day, 0 to 86399
};
// The day number of a date and time, as Jet holds it: the days plus the
// seconds of the day over 86400.
double Seriale(const Civile& c);
// Date and time of a day number of 0 or more, the time rounded to the
// nearest second (Incerto for a negative day number, or beyond the calendar).
Civile DaSeriale(double giorno);
// Day number of a calendar date (no range check).
int64_t GiorniDa(int anno, int mese, int giorno);
// A date value of a day number that lies within a thousandth of a second
// of a whole second given as Jet holds that moment (Seriale), else as it is.
Valore DataCanonica(double giorno);

// ------------------------------------------------------------ texts

// Code points of a UTF-8 text, and back.
std::u32string Caratteri(std::string_view utf8);
std::string Utf8(std::u32string_view s);
// UCase and LCase of Jet (the letters of Windows-1252 with two cases).
char32_t Maiuscola(char32_t c);
char32_t Minuscola(char32_t c);

// ------------------------------------------------------------ operators

// Arithmetic: "+", "-", "*", "/", "\", "Mod"; and "&".
Valore Aritmetica(std::string_view op, const Valore& a, const Valore& b);
Valore Concatena(const Valore& a, const Valore& b);
Valore Opposto(const Valore& a);  // unary minus
// Comparisons "=", "<>", "<", ">", "<=", ">=": a Boolean, or Null.
Valore Confronta(std::string_view op, const Valore& a, const Valore& b);
// `a` LIKE `modello`: a Boolean, or Null.
Valore Like(const Valore& a, const Valore& modello);
Valore Non(const Valore& a);                 // NOT
Valore E(const Valore& a, const Valore& b);  // AND
Valore O(const Valore& a, const Valore& b);  // OR
// Whether a WHERE keeps a row whose condition gives `v`.
bool Vero(const Valore& v);

// A function of the selection by its name (any letter case) over its
// arguments, evaluated at the moment `adesso` (Now) when it needs one.
Valore Funzione(std::string_view nome, std::span<const Valore> argomenti, double adesso);

// The value as a selection writes it, for messages ("Null", "'testo'",
// "#2025-01-31 10:00:00#", "2.5").
std::string Descrivi(const Valore& v);

}  // namespace narvos::procfront::jet

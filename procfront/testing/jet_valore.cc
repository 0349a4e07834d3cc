/*
 * Implements the values of the Jet evaluator and the operators on them: typed Valore values
 * (Boolean, Integer, Long, Currency in ten-thousandths, Single, Double, Date as a day number,
 * Text), plus arithmetic, comparison, concatenation, LIKE and three-valued logic. Each operator
 * picks its result kind by VBA's widening rules and works the exact kinds in 64-bit integers.
 * Where the answer would hang on something this evaluator does not model, it throws Incerto
 * through NonSicuro instead of guessing. Examples are the order of accented texts, the rounding of
 * doubles derived from dates, or Single against Double. Values carry two flags, da_data and
 * data_arrotondata, set by date arithmetic; later comparisons and roundings consult them.
 */
#include "procfront/testing/jet_valore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "procfront/testing/jet_interno.h"

namespace narvos::procfront::jet {

using namespace interno;

namespace interno {

// Every not-known outcome leaves through here, carrying its reason so a failing case explains
// itself.
[[noreturn]] void NonSicuro(std::string perche) { throw Incerto{std::move(perche)}; }

// Only ASCII letters are raised here; accented letters go through Maiuscola instead.
std::string Maiuscolo(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}

// Whole number of ten-thousandths rounded half to even to whole units.
int64_t UnitaPari(int64_t diecimillesimi) {
  // Example: 25000 gives q 2 and remainder 5000, exactly half, with q even, so 2. 35000 gives q 3,
  // odd, so 4. -25000 keeps -2, since C++ division truncates toward zero and segno steps outward.
  int64_t q = diecimillesimi / kScala;
  const int64_t r = diecimillesimi % kScala;
  const int64_t segno = diecimillesimi < 0 ? -1 : 1;
  if (std::llabs(r) > kScala / 2 || (std::llabs(r) == kScala / 2 && (q % 2) != 0)) q += segno;
  return q;
}

// A rounding of `x` worked out from a day number that lands near a tie:
// which way Jet goes depends on the last bits.
void ControllaPareggio(const Valore& v, double x) {
  // Only numbers derived from dates are in doubt; any other value rounds as its bits say.
  if (!v.da_data) return;
  const double frazione = x - std::floor(x);
  // The 1e-7 band catches a fraction that, in Jet's own arithmetic, may fall on either side of the
  // half.
  if (std::fabs(frazione - 0.5) < 1e-7)
    NonSicuro("arrotondamento di un numero ricavato da una data vicino a un pareggio");
}

void ControllaIntero(const Valore& v, double x) {
  if (!v.da_data) return;
  // Zero is exact; any other whole number may lie an ulp below in Jet's
  // reckoning of the same day number.
  if (std::fabs(x - std::nearbyint(x)) < 1e-7 && x != 0) {
    NonSicuro("parte intera di un numero ricavato da una data vicino a un intero");
  }
}

// A whole result of kind `t` that leaves it is widened, as VBA's Variant
// arithmetic widens it: an Integer to a Long, a Long to a Double. Both
// forms keep it whole and exact to 64 bits, which is the Double's value
// while the Double holds it exactly.
Valore InteroDiTipo(Tipo t, int64_t v) {
  // Boolean counts as Integer here. For example, 32767 + 1 of two Integers fails the first range
  // and lands in the Long.
  if ((t == Tipo::kInteger || t == Tipo::kBoolean) && v >= -32768 && v <= 32767) {
    return Valore::Integer(v);
  }
  if (v >= -2147483648LL && v <= 2147483647LL) return Valore::Long(v);
  // Beyond the Long range the result becomes a Double, which must hold the whole number exactly.
  ControllaInteroEsatto(static_cast<double>(v));
  return Valore::Double(static_cast<double>(v));
}

void ControllaInteroEsatto(double x) {
  if (std::fabs(x) > 9007199254740992.0) {
    NonSicuro(
        "un numero intero oltre 2^53: Jet lo arrotonda in un Double, i due database lo tengono "
        "esatto fino a 64 bit e oltre danno errore");
  }
}

// The letter without its accent (after folding), to tell where a
// comparison hangs on accents alone.
char32_t SenzaAccento(char32_t c) {
  // Only the lowercase accented letters in these ranges are mapped, so callers fold case first;
  // any other code point comes back unchanged.
  if (c >= 0xE0 && c <= 0xE5) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if ((c >= 0xF2 && c <= 0xF6) || c == 0xF8) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c == 0xFD || c == 0xFF) return 'y';
  return c;
}

// Used to detect texts that differ only by trailing blanks, which comparisons report as not known.
std::u32string SenzaSpaziFinali(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

char32_t Piega(char32_t c) { return Minuscola(c); }

int Segno(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// NormaPiega, NormaSpoglia and NormaEsatta share one signature, so Combacia can take any of them
// as a function pointer: case folded, case and accents folded, or untouched.
char32_t NormaPiega(char32_t c) { return Piega(c); }

char32_t NormaSpoglia(char32_t c) { return SenzaAccento(Piega(c)); }

char32_t NormaEsatta(char32_t c) { return c; }

}  // namespace interno

namespace {

// Exact kinds are the ones held in the integer field, so their sums and comparisons never go
// through a double.
bool Esatto(Tipo t) {
  return t == Tipo::kBoolean || t == Tipo::kInteger || t == Tipo::kLong || t == Tipo::kCurrency;
}

// A number of an exact kind in ten-thousandths.
int64_t Scalato(const Valore& v) {
  // Boolean, Integer and Long scale up by kScala to meet Currency on one scale; True, held as -1,
  // still equals Integer -1 after scaling.
  return v.tipo == Tipo::kCurrency ? v.intero : v.intero * kScala;
}

// The kind of a sum, difference or product of two numbers (VBA's rules).
Tipo TipoDiOperazione(Tipo a, Tipo b) {
  // Date operands never reach here, because Aritmetica handles them first. Single with Currency or
  // with Long gives Double, and Boolean with Integer falls through to Integer.
  if (a == Tipo::kDouble || b == Tipo::kDouble) return Tipo::kDouble;
  if (a == Tipo::kCurrency || b == Tipo::kCurrency) {
    return (a == Tipo::kSingle || b == Tipo::kSingle) ? Tipo::kDouble : Tipo::kCurrency;
  }
  if (a == Tipo::kSingle || b == Tipo::kSingle) {
    return (a == Tipo::kLong || b == Tipo::kLong) ? Tipo::kDouble : Tipo::kSingle;
  }
  if (a == Tipo::kLong || b == Tipo::kLong) return Tipo::kLong;
  return Tipo::kInteger;
}

// A number rounded half to even to a whole number, as the operands of "\"
// and Mod are.
int64_t InteroPerDivisione(const Valore& v) {
  // Currency rounds its ten-thousandths half to even. A real must lie in the Long range once
  // rounded, or the result is not known. nearbyint rounds half to even in the default rounding
  // mode, so 7.5 becomes 8 and 2.5 becomes 2.
  if (v.Intero()) return v.intero;
  if (v.tipo == Tipo::kCurrency) return UnitaPari(v.intero);
  const double x = v.reale;
  if (!(x >= -2147483648.5 && x < 2147483647.5)) NonSicuro("operando di \\ o Mod oltre i 32 bit");
  ControllaPareggio(v, x);
  return static_cast<int64_t>(std::nearbyint(x));
}

// ------------------------------------------------------------ texts

std::u32string Piegato(std::u32string_view s) {
  std::u32string r(s);
  for (char32_t& c : r) c = Piega(c);
  return r;
}
std::u32string Spogliato(std::u32string_view s) {
  std::u32string r(s);
  for (char32_t& c : r) c = SenzaAccento(Piega(c));
  return r;
}

// Only texts made of ASCII letters and digits may be ordered with < and >; anything else makes the
// order not known.
bool Ordinabile(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

Valore ConfrontaTesti(std::string_view op, const std::string& a, const std::string& b) {
  // Both sides are folded to lowercase first, so 'CITTÀ' and 'città' are equal.
  const std::u32string fa = Piegato(Caratteri(a)), fb = Piegato(Caratteri(b));
  if (op == "=" || op == "<>") {
    const bool uguali = fa == fb;
    // Unequal texts that become equal once accents or trailing blanks are dropped are reported as
    // not known rather than unequal; 'città' against 'citta' trips the first check.
    if (!uguali && Spogliato(fa) == Spogliato(fb))
      NonSicuro("testi che differiscono solo per gli accenti");
    if (!uguali && SenzaSpaziFinali(fa) == SenzaSpaziFinali(fb))
      NonSicuro("testi che differiscono solo per gli spazi finali");
    return Valore::Booleano(op == "=" ? uguali : !uguali);
  }
  if (!Ordinabile(fa) || !Ordinabile(fb))
    NonSicuro("ordine di testi con caratteri diversi da lettere e cifre");
  // With both sides letters and digits, code points are compared after folding, so '10' < '9' is
  // True because '1' precedes '9'.
  const int c = fa.compare(fb);
  if (op == "<") return Valore::Booleano(c < 0);
  if (op == ">") return Valore::Booleano(c > 0);
  if (op == "<=") return Valore::Booleano(c <= 0);
  if (op == ">=") return Valore::Booleano(c >= 0);
  throw std::logic_error("operatore di confronto sconosciuto");
}

// Turns a three-way result (negative, zero or positive) into the Boolean the operator asks for; an
// unknown operator is a logic_error, not an Incerto.
Valore Risultato(std::string_view op, int c) {
  if (op == "=") return Valore::Booleano(c == 0);
  if (op == "<>") return Valore::Booleano(c != 0);
  if (op == "<") return Valore::Booleano(c < 0);
  if (op == ">") return Valore::Booleano(c > 0);
  if (op == "<=") return Valore::Booleano(c <= 0);
  if (op == ">=") return Valore::Booleano(c >= 0);
  throw std::logic_error("operatore di confronto sconosciuto");
}

// Whether the double sum x + y is the exact sum (Knuth's two-sum: the
// rounding error recovered from the rounded sum is zero).
bool SommaEsatta(double x, double y) {
  const double s = x + y;
  const double yy = s - x;
  const double xx = s - yy;
  return (x - xx) + (y - yy) == 0;
}

// Whole seconds since day 0 of a day number that lies on a whole second.
bool SecondiInteri(double giorno, int64_t* secondi) {
  // Negative day numbers are refused, so dates before day 0 are compared as raw doubles.
  if (giorno < 0) return false;
  const double s = giorno * 86400.0;
  const double r = std::nearbyint(s);
  // A day number within a thousandth of a second of a whole second counts as lying on it; 1e-12
  // days is about 1e-7 seconds and passes.
  if (std::fabs(s - r) > 1e-3) return false;
  *secondi = static_cast<int64_t>(r);
  return true;
}

// ------------------------------------------------------------ LIKE

struct Elemento {
  // One pattern element: a literal letter, ? for any one character, # for a digit, * for any run,
  // or a bracketed set, which is negated when it opens with !.
  enum class Genere { kLettera, kUno, kCifra, kStella, kInsieme } genere;
  char32_t lettera = 0;
  std::u32string insieme;
  bool negato = false;

  static Elemento Di(Genere g, char32_t c = 0) {
    Elemento e;
    e.genere = g;
    e.lettera = c;
    return e;
  }
};

// Outside the plain wildcards the result is not known: % or _, a [ without ], an empty set, or -
// or ! inside a set. A ] outside a set is a literal. In '[[]x]' the first set holds '[' alone,
// then x and ] are literals.
std::vector<Elemento> LeggiModello(std::u32string_view p) {
  std::vector<Elemento> r;
  for (size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == '*') {
      r.push_back(Elemento::Di(Elemento::Genere::kStella));
    } else if (c == '?') {
      r.push_back(Elemento::Di(Elemento::Genere::kUno));
    } else if (c == '#') {
      r.push_back(Elemento::Di(Elemento::Genere::kCifra));
    } else if (c == '%' || c == '_') {
      NonSicuro("% e _ in un modello di LIKE");
    } else if (c == '[') {
      const size_t fine = p.find(']', i + 1);
      if (fine == std::u32string_view::npos) NonSicuro("[ senza ] in un modello di LIKE");
      Elemento e = Elemento::Di(Elemento::Genere::kInsieme);
      std::u32string_view dentro = p.substr(i + 1, fine - i - 1);
      if (!dentro.empty() && dentro[0] == '!') {
        e.negato = true;
        dentro.remove_prefix(1);
      }
      if (dentro.empty()) NonSicuro("insieme vuoto in un modello di LIKE");
      if (dentro.find('-') != std::u32string_view::npos ||
          dentro.find('!') != std::u32string_view::npos) {
        NonSicuro("intervallo o ! dentro un insieme di LIKE");
      }
      e.insieme = dentro;
      r.push_back(e);
      i = fine;
    } else {
      r.push_back(Elemento::Di(Elemento::Genere::kLettera, c));
    }
  }
  return r;
}

bool Combacia(const std::vector<Elemento>& m, size_t i, std::u32string_view s, size_t j,
              char32_t (*norma)(char32_t), std::vector<signed char>& memo) {
  // memo is indexed by pattern position i and text position j, with -1 for not yet computed; each
  // pair is solved once, so runs of * stay polynomial.
  const size_t chiave = i * (s.size() + 1) + j;
  if (memo[chiave] >= 0) return memo[chiave] != 0;
  bool esito;
  if (i == m.size()) {
    esito = j == s.size();
  } else if (m[i].genere == Elemento::Genere::kStella) {
    // A * either ends here and moves to the next element, or takes one more character and stays on
    // the *.
    esito = Combacia(m, i + 1, s, j, norma, memo) ||
            (j < s.size() && Combacia(m, i, s, j + 1, norma, memo));
  } else if (j == s.size()) {
    esito = false;
  } else {
    // The same norma is applied to the text's character and to the pattern's letters and set
    // members, so folding works on both sides.
    const char32_t c = norma(s[j]);
    bool uno = false;
    switch (m[i].genere) {
      case Elemento::Genere::kUno:
        uno = true;
        break;
      case Elemento::Genere::kCifra:
        uno = c >= '0' && c <= '9';
        break;
      case Elemento::Genere::kLettera:
        uno = norma(m[i].lettera) == c;
        break;
      case Elemento::Genere::kInsieme: {
        bool dentro = false;
        for (char32_t x : m[i].insieme) dentro = dentro || norma(x) == c;
        uno = dentro != m[i].negato;
        break;
      }
      case Elemento::Genere::kStella:
        break;
    }
    esito = uno && Combacia(m, i + 1, s, j + 1, norma, memo);
  }
  memo[chiave] = esito ? 1 : 0;
  return esito;
}

bool CombaciaTutto(const std::vector<Elemento>& m, std::u32string_view s,
                   char32_t (*norma)(char32_t)) {
  // (m.size()+1) × (s.size()+1) cells cover every end state, including an empty pattern against an
  // empty text.
  std::vector<signed char> memo((m.size() + 1) * (s.size() + 1), -1);
  return Combacia(m, 0, s, 0, norma, memo);
}

}  // namespace

// ------------------------------------------------------------ values

namespace {

Valore Fatto(Tipo tipo, int64_t intero, double reale) {
  Valore v;
  v.tipo = tipo;
  v.intero = intero;
  v.reale = reale;
  return v;
}

}  // namespace

// True is stored as -1, so arithmetic and comparisons on it work with -1.
Valore Valore::Booleano(bool b) { return Fatto(Tipo::kBoolean, b ? -1 : 0, 0); }
Valore Valore::Integer(int64_t x) { return Fatto(Tipo::kInteger, x, 0); }
Valore Valore::Long(int64_t x) { return Fatto(Tipo::kLong, x, 0); }
Valore Valore::Moneta(int64_t diecimillesimi) { return Fatto(Tipo::kCurrency, diecimillesimi, 0); }
Valore Valore::Single(double x) {
  // A Single holds the double value of the float nearest x, so later checks can tell whether a
  // result fits a float exactly.
  return Fatto(Tipo::kSingle, 0, static_cast<double>(static_cast<float>(x)));
}
Valore Valore::Double(double x) { return Fatto(Tipo::kDouble, 0, x); }
Valore Valore::Data(double giorno) { return Fatto(Tipo::kDate, 0, giorno); }
Valore Valore::Testo(std::string s) {
  Valore v;
  v.tipo = Tipo::kText;
  v.testo = std::move(s);
  return v;
}

bool Valore::Numero() const {
  return Esatto(tipo) || tipo == Tipo::kSingle || tipo == Tipo::kDouble;
}
bool Valore::Intero() const {
  return tipo == Tipo::kBoolean || tipo == Tipo::kInteger || tipo == Tipo::kLong;
}
// Currency divides its ten-thousandths by kScala, the whole kinds convert their integer, and
// Single, Double and Date give the stored real.
double Valore::ComeDouble() const {
  if (tipo == Tipo::kCurrency) return static_cast<double>(intero) / kScala;
  if (Intero()) return static_cast<double>(intero);
  return reale;
}

// A literal takes its kind from its value: 5 is Integer, 40000 Long, 2.5 Double. A whole number
// beyond 2^53 and below 1e18 is not known.
Valore NumeroLetterale(double v) {
  if (v == std::floor(v)) {
    if (v >= -32768 && v <= 32767) return Valore::Integer(static_cast<int64_t>(v));
    if (v >= -2147483648.0 && v <= 2147483647.0) return Valore::Long(static_cast<int64_t>(v));
    // Written with up to 18 digits, the forms read it whole and exact.
    if (std::fabs(v) < 1e18) ControllaInteroEsatto(v);
  }
  return Valore::Double(v);
}

// ------------------------------------------------------------ dates

int64_t GiorniDa(int anno, int mese, int giorno) {
  // Days from 1 March of year 0 in eras of 400 years, shifted to day 0 of
  // Jet (30 December 1899).
  const int64_t y = anno - (mese <= 2 ? 1 : 0);
  // era counts 400-year cycles of 146097 days; subtracting 399 first makes the division floor for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mese + (mese > 2 ? -3 : 9)) + 2) / 5 + giorno - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked through: 30 December 1899 gives 0 and 1 January 1900 gives 2.
  return era * 146097 + doe - 719468 + 25569;
}

// Before 30 December 1899 Jet's day number is the day less the time: the
// time of a negative day number is its fraction's absolute value (-1.25 is
// 29 December 1899 at 6:00).
double Seriale(const Civile& c) {
  const int64_t giorni = GiorniDa(c.anno, c.mese, c.giorno);
  return static_cast<double>(giorni) + (giorni < 0 ? -1 : 1) * (c.secondi / 86400.0);
}

Civile DaSeriale(double giorno) {
  // Outside this range, and for NaN, which fails the first test, the calendar conversion gives up
  // as not known.
  if (!(giorno >= -657434.0) || giorno >= 2958466.0)
    NonSicuro("data fuori dal campo che questa prova legge");
  int64_t giorni = static_cast<int64_t>(std::trunc(giorno));
  // The time is rounded to the nearest second of the fraction's absolute value; a fraction that
  // rounds to 86400 moves the date one day further from zero, at midnight.
  int64_t secondi = std::llround(std::fabs(giorno - static_cast<double>(giorni)) * 86400.0);
  if (secondi == 86400) giorni += giorno < 0 ? -1 : 1, secondi = 0;
  // The same constants as GiorniDa turn Jet's day 0 back into days from 1 March of year 0; the
  // range check keeps z non-negative, so plain division finds the era.
  const int64_t z = giorni - 25569 + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Civile c;
  c.giorno = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.mese = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.anno = static_cast<int>(yoe + era * 400 + (c.mese <= 2 ? 1 : 0));
  c.secondi = static_cast<int>(secondi);
  return c;
}

// Rebuilds a date on a whole second from its count of seconds, so two day numbers for the same
// second become the same double; negative or off-second day numbers come back unchanged.
Valore DataCanonica(double giorno) {
  int64_t secondi;
  if (!SecondiInteri(giorno, &secondi)) return Valore::Data(giorno);
  return Valore::Data(static_cast<double>(secondi / 86400) +
                      static_cast<double>(secondi % 86400) / 86400.0);
}

// ------------------------------------------------------------ texts

std::u32string Caratteri(std::string_view s) {
  // Decodes UTF-8 by the lead byte, which gives the byte count; each following byte adds six bits,
  // so 'Città' becomes five code points.
  std::u32string r;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    }
    r += c;
    i += static_cast<size_t>(n);
  }
  return r;
}

// Encodes each code point with one to four bytes by its size, the inverse of Caratteri for
// well-formed text.
std::string Utf8(std::u32string_view s) {
  std::string r;
  for (char32_t c : s) {
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (c >> 18));
      r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// Each range maps by a fixed offset of 32, with one code point inside it left out. A few single
// code points map to their pair, and Minuscola undoes each of these mappings; everything else
// stays as it is.
char32_t Maiuscola(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c == 0x153 || c == 0x161 || c == 0x17E) return c - 1;
  return c;
}
char32_t Minuscola(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c == 0x152 || c == 0x160 || c == 0x17D) return c + 1;
  return c;
}

// ------------------------------------------------------------ operators

Valore Aritmetica(std::string_view op, const Valore& a, const Valore& b) {
  // Text + text concatenates before Null is checked, so 'MI' + '334' is 'MI334', while 'MI' + Null
  // falls to the Null rule and gives Null.
  if (op == "+" && a.tipo == Tipo::kText && b.tipo == Tipo::kText)
    return Valore::Testo(a.testo + b.testo);
  if (a.IsNull() || b.IsNull()) return Valore::Null();
  if (a.tipo == Tipo::kText || b.tipo == Tipo::kText)
    NonSicuro("testo in un'operazione aritmetica");
  // Adding days to a date, or subtracting days from one, keeps the Date kind. Date minus date, and
  // * or / with a date, give a Double flagged da_data; any other operator is not known.
  if (a.tipo == Tipo::kDate || b.tipo == Tipo::kDate) {
    const double x = a.ComeDouble(), y = b.ComeDouble();
    const bool giorni = op == "+" ? (a.tipo != Tipo::kDate || b.tipo != Tipo::kDate)
                                  : (op == "-" && b.tipo != Tipo::kDate);
    if (giorni) {
      // A date and a number of days: a sum of doubles, exact or rounded.
      const double y2 = op == "+" ? y : -y;
      Valore r = Valore::Data(x + y2);
      // The rounded flag also spreads from any operand derived from a date, so later comparisons
      // near a tie can report not known.
      r.data_arrotondata =
          a.data_arrotondata || b.data_arrotondata || a.da_data || b.da_data || !SommaEsatta(x, y2);
      return r;
    }
    Valore r;
    if (op == "-")
      r = Valore::Double(x - y);
    else if (op == "*")
      r = Valore::Double(x * y);
    else if (op == "/" && y != 0)
      r = Valore::Double(x / y);
    else
      NonSicuro("operazione su date");
    r.da_data = true;
    return r;
  }
  if (op == "\\" || op == "Mod") {
    const int64_t x = InteroPerDivisione(a), y = InteroPerDivisione(b);
    if (y == 0) NonSicuro("divisione per zero");
    const Tipo t = (a.tipo == Tipo::kInteger || a.tipo == Tipo::kBoolean) &&
                           (b.tipo == Tipo::kInteger || b.tipo == Tipo::kBoolean)
                       ? Tipo::kInteger
                       : Tipo::kLong;
    return InteroDiTipo(t, op == "\\" ? x / y : x % y);
  }
  const bool da_data = a.da_data || b.da_data;
  if (op == "/") {
    const double y = b.ComeDouble();
    if (y == 0) NonSicuro("divisione per zero");
    const double r = a.ComeDouble() / y;
    // If a quotient involving money is not a whole number of ten-thousandths, a Double result and
    // a Currency result would differ, so the answer is not known.
    if (a.tipo == Tipo::kCurrency || b.tipo == Tipo::kCurrency) {
      if (r * kScala != std::nearbyint(r * kScala))
        NonSicuro("divisione di moneta: Double o Currency");
    }
    const auto piccolo = [](Tipo t) {
      return t == Tipo::kBoolean || t == Tipo::kInteger || t == Tipo::kSingle;
    };
    // Two small kinds may give Single or Double, and the two agree only when a float holds the
    // quotient exactly: 1/2 passes, 1/3 does not.
    if (piccolo(a.tipo) && piccolo(b.tipo) && static_cast<double>(static_cast<float>(r)) != r) {
      NonSicuro("divisione di Integer o Single: Single o Double");
    }
    Valore v = Valore::Double(r);
    v.da_data = da_data;
    return v;
  }
  const Tipo t = TipoDiOperazione(a.tipo, b.tipo);
  // Integer and Long sums and products are worked in 64 bits, where even Long times Long cannot
  // overflow, and InteroDiTipo then widens the result.
  if (t == Tipo::kInteger || t == Tipo::kLong) {
    int64_t r = 0;
    if (op == "+")
      r = a.intero + b.intero;
    else if (op == "-")
      r = a.intero - b.intero;
    else
      r = a.intero * b.intero;
    return InteroDiTipo(t, r);
  }
  if (t == Tipo::kCurrency) {
    int64_t r = 0;
    bool oltre;
    if (op == "+") {
      // Sums and differences work on the scaled values, and the builtins report overflow of the
      // 64-bit operation.
      oltre = __builtin_add_overflow(Scalato(a), Scalato(b), &r);
    } else if (op == "-") {
      oltre = __builtin_sub_overflow(Scalato(a), Scalato(b), &r);
    } else {
      if (a.tipo == Tipo::kCurrency && b.tipo == Tipo::kCurrency)
        NonSicuro("prodotto di due valori di moneta");
      // A product has one Currency side and one whole side, since Single with Currency already
      // went to Double. The money's ten-thousandths times the whole number stay in
      // ten-thousandths: 15000 × 3 = 45000, written 4.5000.
      const Valore& m = a.tipo == Tipo::kCurrency ? a : b;
      const Valore& n = a.tipo == Tipo::kCurrency ? b : a;
      oltre = __builtin_mul_overflow(m.intero, n.intero, &r);
    }
    if (oltre) NonSicuro("moneta oltre il suo campo");
    return Valore::Moneta(r);
  }
  const double x = a.ComeDouble(), y = b.ComeDouble();
  const double r = op == "+" ? x + y : op == "-" ? x - y : x * y;
  // A Double with no fraction counts as whole, so a Long product already widened to Double still
  // gets the 2^53 check when multiplied again.
  const auto intero = [](const Valore& v) {
    return v.Intero() || (v.tipo == Tipo::kDouble && v.reale == std::trunc(v.reale));
  };
  if (intero(a) && intero(b)) ControllaInteroEsatto(r);
  // Single or Double, the value is one when the single holds it exactly.
  if ((a.tipo == Tipo::kSingle || b.tipo == Tipo::kSingle) &&
      static_cast<double>(static_cast<float>(r)) != r) {
    NonSicuro("operazione su Single non esatta");
  }
  if (t == Tipo::kSingle) return Valore::Single(r);
  Valore v = Valore::Double(r);
  v.da_data = da_data;
  return v;
}

// Null counts as the empty text unless both sides are Null, so Null & 'a' is 'a'; only texts,
// Integers and Longs are written.
Valore Concatena(const Valore& a, const Valore& b) {
  if (a.IsNull() && b.IsNull()) return Valore::Null();
  const auto testo = [](const Valore& v) -> std::string {
    if (v.IsNull()) return "";
    if (v.tipo == Tipo::kText) return v.testo;
    if (v.tipo == Tipo::kInteger || v.tipo == Tipo::kLong) return std::to_string(v.intero);
    NonSicuro("& di un valore che si scrive secondo le impostazioni internazionali");
  };
  return Valore::Testo(testo(a) + testo(b));
}

// Negation widens like addition: -(-32768) as an Integer becomes the Long 32768, and a Boolean
// negates as an Integer, so -True is 1.
Valore Opposto(const Valore& a) {
  switch (a.tipo) {
    case Tipo::kNull:
      return a;
    case Tipo::kBoolean:
    case Tipo::kInteger:
      return InteroDiTipo(Tipo::kInteger, -a.intero);
    case Tipo::kLong:
      return InteroDiTipo(Tipo::kLong, -a.intero);
    case Tipo::kCurrency:
      if (a.intero == INT64_MIN) NonSicuro("moneta oltre il suo campo");
      return Valore::Moneta(-a.intero);
    case Tipo::kSingle:
    case Tipo::kDouble: {
      // Copying a keeps its flags, so a negated number derived from a date stays in doubt.
      Valore r = a;
      r.reale = -a.reale;
      return r;
    }
    default:
      NonSicuro("meno di un valore che non è un numero");
  }
}

Valore Confronta(std::string_view op, const Valore& a, const Valore& b) {
  // Null on either side makes the result Null, before any kind is checked.
  if (a.IsNull() || b.IsNull()) return Valore::Null();
  if (a.tipo == Tipo::kText && b.tipo == Tipo::kText) return ConfrontaTesti(op, a.testo, b.testo);
  if (a.tipo == Tipo::kText || b.tipo == Tipo::kText)
    NonSicuro("confronto di un testo con un numero o una data");
  // Values flagged as rounded dates that differ by under 1e-8 are too close to tell which way
  // Jet's doubles fall.
  if ((a.data_arrotondata || b.data_arrotondata) && a.ComeDouble() != b.ComeDouble() &&
      std::fabs(a.ComeDouble() - b.ComeDouble()) < 1e-8) {
    NonSicuro("operazione su date non esatta");
  }
  if (a.tipo == Tipo::kDate && b.tipo == Tipo::kDate) {
    int64_t x, y;
    // Two dates on whole seconds compare as counts of seconds, so noise of 1e-12 days is ignored.
    if (SecondiInteri(a.reale, &x) && SecondiInteri(b.reale, &y))
      return Risultato(op, x < y ? -1 : x > y ? 1 : 0);
    if (a.reale != b.reale && std::fabs(a.reale - b.reale) < 1e-8)
      NonSicuro("date che differiscono per meno di un millesimo di secondo");
    return Risultato(op, Segno(a.reale - b.reale));
  }
  // Exact kinds compare on the ten-thousandths scale, so True equals Integer -1 and not 1, and
  // Currency 2.5 equals 25000 ten-thousandths.
  if (Esatto(a.tipo) && Esatto(b.tipo)) {
    const int64_t x = Scalato(a), y = Scalato(b);
    return Risultato(op, x < y ? -1 : x > y ? 1 : 0);
  }
  const double x = a.ComeDouble(), y = b.ComeDouble();
  // A number derived from a date that lies within a relative 1e-9 of the other side could fall
  // either way in Jet, so the result is not known.
  if ((a.da_data || b.da_data) &&
      std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)})) {
    NonSicuro("uguaglianza di un numero ricavato da una data");
  }
  return Risultato(op, x < y ? -1 : x > y ? 1 : 0);
}

// The match runs twice, once with case folding alone and once with accents stripped too. If the
// two disagree, the answer hangs on accents and is not known. 'CITTÀ' LIKE '*à' matches both ways.
Valore Like(const Valore& a, const Valore& modello) {
  if (a.IsNull() || modello.IsNull()) return Valore::Null();
  if (a.tipo != Tipo::kText || modello.tipo != Tipo::kText)
    NonSicuro("LIKE di un valore che non è un testo");
  const std::vector<Elemento> m = LeggiModello(Caratteri(modello.testo));
  const std::u32string s = Caratteri(a.testo);
  const bool esito = CombaciaTutto(m, s, NormaPiega);
  if (esito != CombaciaTutto(m, s, NormaSpoglia)) NonSicuro("LIKE che dipende dagli accenti");
  return Valore::Booleano(esito);
}

// NOT of Null is Null, and only Booleans are accepted; False, held as 0, becomes True.
Valore Non(const Valore& a) {
  if (a.IsNull()) return a;
  if (a.tipo != Tipo::kBoolean) NonSicuro("NOT di un valore che non è un Boolean");
  return Valore::Booleano(a.intero == 0);
}

// False on either side wins over Null, so Null AND False is False while Null AND True is Null.
Valore E(const Valore& a, const Valore& b) {
  for (const Valore* v : {&a, &b}) {
    if (!v->IsNull() && v->tipo != Tipo::kBoolean)
      NonSicuro("AND di un valore che non è un Boolean");
  }
  if ((!a.IsNull() && a.intero == 0) || (!b.IsNull() && b.intero == 0))
    return Valore::Booleano(false);
  if (a.IsNull() || b.IsNull()) return Valore::Null();
  return Valore::Booleano(true);
}

// True on either side wins over Null, so Null OR True is True while Null OR False is Null.
Valore O(const Valore& a, const Valore& b) {
  for (const Valore* v : {&a, &b}) {
    if (!v->IsNull() && v->tipo != Tipo::kBoolean)
      NonSicuro("OR di un valore che non è un Boolean");
  }
  if ((!a.IsNull() && a.intero != 0) || (!b.IsNull() && b.intero != 0))
    return Valore::Booleano(true);
  if (a.IsNull() || b.IsNull()) return Valore::Null();
  return Valore::Booleano(false);
}

// A Null condition selects nothing; numbers count as true when non-zero, while texts and dates are
// not known as conditions.
bool Vero(const Valore& v) {
  if (v.IsNull()) return false;
  if (v.tipo == Tipo::kText || v.tipo == Tipo::kDate) NonSicuro("condizione che non è un Boolean");
  return v.ComeDouble() != 0;
}

// Writes values in the form the expectations use: Currency with four decimals, reals with 17
// significant digits, dates in range as #yyyy-mm-dd hh:mm:ss#, and texts quoted with each quote
// doubled.
std::string Descrivi(const Valore& v) {
  char buf[64];
  switch (v.tipo) {
    case Tipo::kNull:
      return "Null";
    case Tipo::kBoolean:
      return v.intero ? "True" : "False";
    case Tipo::kInteger:
    case Tipo::kLong:
      return std::to_string(v.intero);
    case Tipo::kCurrency:
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", v.intero < 0 ? "-" : "",
                    static_cast<long long>(std::llabs(v.intero) / kScala),
                    static_cast<long long>(std::llabs(v.intero) % kScala));
      return buf;
    case Tipo::kSingle:
    case Tipo::kDouble:
      std::snprintf(buf, sizeof buf, "%.17g", v.reale);
      return buf;
    case Tipo::kDate: {
      // Outside DaSeriale's range the raw day number is printed, so such a date is described
      // instead of raising Incerto.
      if (v.reale < -657434.0 || v.reale >= 2958466.0) {
        std::snprintf(buf, sizeof buf, "data(%.17g)", v.reale);
        return buf;
      }
      const Civile c = DaSeriale(v.reale);
      std::snprintf(buf, sizeof buf, "#%04d-%02d-%02d %02d:%02d:%02d#", c.anno, c.mese, c.giorno,
                    c.secondi / 3600, c.secondi / 60 % 60, c.secondi % 60);
      return buf;
    }
    case Tipo::kText: {
      std::string r = "'";
      for (char c : v.testo) r += c == '\'' ? std::string("''") : std::string(1, c);
      return r + "'";
    }
  }
  return "?";
}

}  // namespace narvos::procfront::jet

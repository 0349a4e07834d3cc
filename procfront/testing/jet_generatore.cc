/*
 * Builds random Jet SQL selections over the call table for testing, all driven by one splitmix64
 * stream seeded at construction, so the draws from Tira depend only on the seed. Prossima is the
 * entry point: it picks a table spelling, an optional From/Until window (Date), a WHERE tree from
 * Predicato or Lunga, and an optional ORDER BY. The expression builders (Intero, Moneta, Reale,
 * Testo, Data, Condizione) recurse by static type with a depth budget that drops by one per level
 * and forces a leaf at zero. Each node's tratto names the features it exercises, several joined by
 * '|', and Prossima gathers them into the selection. Literals come from fixed edge values plus the
 * distinct column values the constructor collects.
 */
#include "procfront/testing/jet_generatore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace narvos::procfront::jet {

namespace {

using Genere = Nodo::Genere;

// The six comparison operators; every index into this array comes from Tira(6), which returns 0 to
// 5.
const char* const kConfronti[] = {"=", "<>", "<", ">", "<=", ">="};

// Zero-pads to at least two digits: 7 gives "07", while 123 stays "123".
std::string DueCifre(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

// Formats a count of seconds as hh:mm:ss: 3725 gives 3725/3600 = 1, 3725/60%60 = 2 and 3725%60 =
// 5, so "01:02:05". Hours are not wrapped at 24.
std::string Ora(int secondi) {
  return DueCifre(secondi / 3600) + ":" + DueCifre(secondi / 60 % 60) + ":" +
         DueCifre(secondi % 60);
}

// True only when every byte is an ASCII letter or digit; the empty string passes, and any byte of
// a multi-byte UTF-8 character fails.
bool TestoOrdinabile(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Replaces the node's trait rather than appending to it, so any trait the node already had is
// lost.
Nodo ConTratto(Nodo n, std::string tratto) {
  n.tratto = tratto;
  return n;
}

// Flags the node as parenthesized; Condizione reads the same flag to tell a bare comparison from a
// wrapped one.
Nodo Tra(Nodo n) {
  n.parentesi = true;
  return n;
}

}  // namespace

// Catalogue of trait labels, built once on first call and returned by reference; node tratto
// fields hold one or more of these joined by '|'.
const std::vector<std::string>& Generatore::TuttiITratti() {
  static const std::vector<std::string> kTratti = {"Null",
                                                   "testo tra virgolette doppie",
                                                   "testo in altre maiuscole",
                                                   "data #…#",
                                                   "nome tra parentesi quadre",
                                                   "nome con la tabella",
                                                   "nome in altre maiuscole",
                                                   "funzione in altre maiuscole",
                                                   "+ su numeri",
                                                   "- su numeri",
                                                   "*",
                                                   "/",
                                                   "\\",
                                                   "Mod",
                                                   "- unario",
                                                   "&",
                                                   "& con numeri",
                                                   "+ su testi",
                                                   "data in aritmetica",
                                                   "confronto di numeri",
                                                   "confronto di testi",
                                                   "ordine di testi",
                                                   "confronto di date",
                                                   "confronto di due colonne di testo",
                                                   "Now/Date",
                                                   "LIKE",
                                                   "LIKE *",
                                                   "LIKE ?",
                                                   "LIKE #",
                                                   "LIKE […]",
                                                   "LIKE [!…]",
                                                   "LIKE [*] [?] [#] [[]",
                                                   "NOT LIKE",
                                                   "IN",
                                                   "NOT IN",
                                                   "BETWEEN",
                                                   "NOT BETWEEN",
                                                   "IS NULL",
                                                   "IS NOT NULL",
                                                   "IS NULL di una condizione",
                                                   "verità confrontata con True/False",
                                                   "verità confrontata con 1/-1",
                                                   "confronti a catena",
                                                   "True/False",
                                                   "verità memorizzata",
                                                   "NOT",
                                                   "AND",
                                                   "OR",
                                                   "CInt",
                                                   "CLng",
                                                   "Round",
                                                   "Left",
                                                   "Right",
                                                   "Mid",
                                                   "Len",
                                                   "UCase",
                                                   "LCase",
                                                   "Trim",
                                                   "LTrim",
                                                   "RTrim",
                                                   "InStr",
                                                   "Nz",
                                                   "IIf",
                                                   "IsNull",
                                                   "Val",
                                                   "Str",
                                                   "Abs",
                                                   "Int",
                                                   "Fix",
                                                   "Sgn",
                                                   "Year",
                                                   "Month",
                                                   "Day",
                                                   "Hour",
                                                   "Minute",
                                                   "Weekday",
                                                   "DateAdd",
                                                   "DateDiff",
                                                   "DateValue",
                                                   "DateSerial",
                                                   "sottoquery di una riga",
                                                   "sottoquery di più righe",
                                                   "sottoquery correlata",
                                                   "GROUP BY di testi",
                                                   "DISTINCT di testi",
                                                   "UNION di testi",
                                                   "COUNT(DISTINCT) di testi",
                                                   "funzione di testi di un intero",
                                                   "funzione di testi di un reale",
                                                   "aritmetica vicino a 2^31",
                                                   "aritmetica vicino a 2^63",
                                                   "catena lunga",
                                                   "annidamento profondo",
                                                   "From/Until",
                                                   "From #…#",
                                                   "Order",
                                                   "Table"};
  return kTratti;
}

// For each column, collects its distinct non-null values in order of first appearance. The literal
// builders draw from these, so constants often equal real data. Each row is indexed by column
// position, and each value is compared with every one kept so far, so the scan is quadratic in a
// column's distinct count.
Generatore::Generatore(const Tabella& tabella, uint64_t seme, double oggi)
    : tabella_(tabella), stato_(seme), oggi_(oggi) {
  valori_.resize(tabella.colonne.size());
  for (size_t c = 0; c < tabella.colonne.size(); ++c) {
    for (const std::vector<Valore>& riga : tabella.righe) {
      const Valore& v = riga[c];
      if (v.IsNull()) continue;
      const bool nuovo = std::none_of(valori_[c].begin(), valori_[c].end(), [&](const Valore& x) {
        // Two values count as the same only when type and all three payload fields agree.
        return x.tipo == v.tipo && x.intero == v.intero && x.reale == v.reale && x.testo == v.testo;
      });
      if (nuovo) valori_[c].push_back(v);
    }
  }
}

uint64_t Generatore::Tira(uint64_t n) {
  // splitmix64: the same sequence from the same seed on every machine.
  stato_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = stato_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // With n zero the result is 0, but the state has still advanced, so the rest of the stream is
  // the same either way; otherwise the result is in 0 to n-1.
  return n == 0 ? 0 : z % n;
}

// ------------------------------------------------------------ names and literals

std::string Generatore::NomeScritto(const std::string& nome) {
  // Out of 20 draws: 0 to 3 give a bracketed name, 4 and 5 a table-qualified one, 6 both, 7 an
  // upper-cased one, and 8 to 19 the name as given.
  switch (Tira(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return "[" + nome + "]";
    case 4:
    case 5:
      return "Chiamate." + nome;
    case 6:
      return "[Chiamate].[" + nome + "]";
    case 7: {
      std::string s = nome;
      // Goes through unsigned char so bytes above 127 never reach toupper as negative values.
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    }
    default:
      return nome;
  }
}

// Picks a column of the given species, and when solo_ordinabili is set only one flagged
// ordinabile, then wraps it in a random spelling. Throws logic_error when no column qualifies.
Nodo Generatore::ColonnaDi(Specie specie, bool solo_ordinabili) {
  std::vector<int> scelte;
  for (size_t i = 0; i < tabella_.colonne.size(); ++i) {
    const ColonnaChiamate& c = tabella_.colonne[i];
    if (c.specie == specie && (!solo_ordinabili || c.ordinabile))
      scelte.push_back(static_cast<int>(i));
  }
  if (scelte.empty()) throw std::logic_error("nessuna colonna della specie chiesta");
  const int i = Uno(scelte);
  const std::string scritto = NomeScritto(tabella_.colonne[static_cast<size_t>(i)].nome);
  Nodo n = Colonna(i, scritto);
  // The trait follows the spelling: any form starting with '[' counts as brackets, even
  // "[Chiamate].[x]"; a '.' alone means table-qualified; otherwise only a real change of case
  // earns a trait, so upper-casing an already upper-case name adds none.
  if (scritto[0] == '[')
    n.tratto = "nome tra parentesi quadre";
  else if (scritto.find('.') != std::string::npos)
    n.tratto = "nome con la tabella";
  else if (scritto != tabella_.colonne[static_cast<size_t>(i)].nome)
    n.tratto = "nome in altre maiuscole";
  return n;
}

// A Null constant in one of several casings, tagged with the caller's trait.
Nodo Generatore::Null(std::string tratto) {
  static const std::vector<std::string> kScritti = {"Null", "Null", "NULL", "null"};
  return ConTratto(Costante(Valore::Null(), Uno(kScritti)), std::move(tratto));
}

// With an empty list it draws from fixed boundary values (around the 16-bit and 32-bit limits)
// plus the distinct values of every integer column except column 0; otherwise from the caller's
// list. The written text is the chosen value in decimal, so -32768 is written "-32768".
Nodo Generatore::LetteraleIntero(std::vector<int64_t> scelta) {
  if (scelta.empty()) {
    scelta = {0, 1, 2, 3, 5, -1, -2, 10, 100, 32767, -32768, 32768, 40000, 2147483647, -2147483647};
    for (size_t c = 0; c < tabella_.colonne.size(); ++c) {
      if (tabella_.colonne[c].specie != Specie::kIntero || c == 0) continue;
      for (const Valore& v : valori_[c]) scelta.push_back(v.intero);
    }
  }
  const int64_t v = Uno(scelta);
  return Costante(NumeroLetterale(static_cast<double>(v)), std::to_string(v));
}

Nodo Generatore::LetteraleReale() {
  std::vector<std::string> scelta = {"0.5",  "1.5",     "2.5",     "-2.5",         "-0.5",
                                     "3.75", "0.25",    "1024.5",  "32767.5",      "-32768.5",
                                     "1.25", "32766.5", "100.125", "2147483647.5", "-2147483648.5"};
  // Adds the distinct values of real and money columns, printed with up to 15 significant digits.
  for (size_t c = 0; c < tabella_.colonne.size(); ++c) {
    if (tabella_.colonne[c].specie != Specie::kReale &&
        tabella_.colonne[c].specie != Specie::kMoneta)
      continue;
    for (const Valore& v : valori_[c]) {
      char b[64];
      std::snprintf(b, sizeof b, "%.15g", v.ComeDouble());
      // Values that print in exponent form, such as 1e+20, are dropped, so each literal is plain
      // decimal.
      if (std::string(b).find_first_of("eE") == std::string::npos) scelta.push_back(b);
    }
  }
  const std::string& s = Uno(scelta);
  // The value is parsed back from the same text that is written, so constant and text agree:
  // "32767.5" becomes 32767.5.
  return Costante(NumeroLetterale(std::strtod(s.c_str(), nullptr)), s);
}

// Quotes s with single quotes, or with double quotes when allowed and chosen, doubling each
// embedded quote of the chosen kind. it's becomes 'it''s', while a double quote inside single
// quotes is left single. Only the double-quoted form earns a trait.
Nodo Generatore::TestoCostante(const std::string& s, bool doppie_permesse) {
  const bool doppie = doppie_permesse && Caso(20);
  const char q = doppie ? '"' : '\'';
  std::string scritto(1, q);
  for (char c : s) {
    scritto += c;
    if (c == q) scritto += c;
  }
  scritto += q;
  return ConTratto(Costante(Valore::Testo(s), scritto),
                   doppie ? "testo tra virgolette doppie" : "");
}

// Draws from "", "x", "zz" and the distinct values of text columns; when ordinabile is set, only
// ordinabile columns and ASCII alphanumeric values are used.
Nodo Generatore::LetteraleTesto(bool ordinabile) {
  std::vector<std::string> scelta = {"", "x", "zz"};
  for (size_t c = 0; c < tabella_.colonne.size(); ++c) {
    if (tabella_.colonne[c].specie != Specie::kTesto) continue;
    if (ordinabile && !tabella_.colonne[c].ordinabile) continue;
    for (const Valore& v : valori_[c]) {
      if (!ordinabile || TestoOrdinabile(v.testo)) scelta.push_back(v.testo);
    }
  }
  std::string s = Uno(scelta);
  bool cambiato = false;
  // Sometimes upper- or lower-cases every code point. The flag is set only when the text really
  // changed, so lower-casing "x" earns no trait.
  if (Caso(30)) {
    std::u32string u = Caratteri(s);
    const bool su = Caso(50);
    for (char32_t& c : u) c = su ? Maiuscola(c) : Minuscola(c);
    const std::string t = Utf8(u);
    cambiato = t != s;
    s = t;
  }
  Nodo n = TestoCostante(s);
  // A double-quote trait from TestoCostante wins; the case trait is added only when no other trait
  // was set.
  if (cambiato && n.tratto.empty()) n.tratto = "testo in altre maiuscole";
  return n;
}

// Writes a serial date as a #…# literal. Values below 1 are written as a time alone. Others are
// written in ISO yyyy-mm-dd or US m/d/yyyy form, with the time added when there are seconds past
// midnight and sometimes at midnight too. The constant's value is rebuilt from the civil parts, so
// it matches what is written.
Nodo Generatore::DataCostante(double giorno) {
  const Civile c = DaSeriale(giorno);
  std::string s;
  if (giorno < 1) {
    s = Ora(c.secondi);
  } else {
    const bool iso = Caso(50);
    s = iso ? std::to_string(c.anno) + "-" + DueCifre(c.mese) + "-" + DueCifre(c.giorno)
            : std::to_string(c.mese) + "/" + std::to_string(c.giorno) + "/" +
                  std::to_string(c.anno);
    // Midnight is sometimes written out as 00:00:00, so both spellings of a whole day occur.
    if (c.secondi != 0 || Caso(10)) s += " " + Ora(c.secondi);
  }
  return ConTratto(Costante(Valore::Data(Seriale(c)), "#" + s + "#"), "data #…#");
}

Nodo Generatore::LetteraleData() {
  // Candidates are today, the day before, today plus half a day, a month's last day, a leap day,
  // two values below 1 that DataCostante writes as times alone, and every distinct value of the
  // date columns.
  std::vector<double> scelta = {oggi_,
                                oggi_ - 1,
                                oggi_ + 0.5,
                                static_cast<double>(GiorniDa(2025, 1, 31)),
                                static_cast<double>(GiorniDa(2024, 2, 29)),
                                0.5,
                                0.75};
  for (size_t c = 0; c < tabella_.colonne.size(); ++c) {
    if (tabella_.colonne[c].specie != Specie::kData) continue;
    for (const Valore& v : valori_[c]) scelta.push_back(v.reale);
  }
  return DataCostante(Uno(scelta));
}

// Builds a literal of the static type. Money and real alternate between real and integer literals,
// and a truth becomes a True or False constant.
Nodo Generatore::LetteraleDi(Statico s) {
  switch (s) {
    case Statico::kIntero:
      return LetteraleIntero();
    case Statico::kMoneta:
    case Statico::kReale:
      return Caso(50) ? LetteraleReale() : LetteraleIntero();
    case Statico::kTesto:
      return LetteraleTesto(false);
    case Statico::kData:
      return LetteraleData();
    case Statico::kBool: {
      const bool vero = Caso(50);
      return ConTratto(Costante(Valore::Booleano(vero), vero ? "True" : "False"), "True/False");
    }
  }
  // Reached only for a value outside the enumeration.
  throw std::logic_error("specie sconosciuta");
}

// Builds a call and sometimes rewrites the name all upper- or all lower-case. The trait is the
// function's own name, with Now and Date merged under "Now/Date", plus the case trait only when
// the name really changed. This overwrites whatever trait Chiamata set.
Nodo Generatore::Funz(const std::string& nome, std::vector<Nodo> argomenti) {
  std::string scritto = nome;
  bool altre = false;
  if (Caso(20)) {
    const bool su = Caso(50);
    for (char& c : scritto)
      c = static_cast<char>(su ? std::toupper(static_cast<unsigned char>(c))
                               : std::tolower(static_cast<unsigned char>(c)));
    altre = scritto != nome;
  }
  Nodo n = Chiamata(scritto, std::move(argomenti));
  n.tratto = (nome == "Now" || nome == "Date" ? "Now/Date" : nome) +
             (altre ? "|funzione in altre maiuscole" : "");
  return n;
}

// Wraps x in Nz with a fallback suited to s: an empty or "-" text, a date literal, or a small
// integer for every other type.
Nodo Generatore::Nz(Nodo x, Statico s) {
  Nodo riserva = s == Statico::kTesto  ? TestoCostante(Caso(50) ? "" : "-")
                 : s == Statico::kData ? LetteraleData()
                                       : LetteraleIntero({0, 1, -1, 2});
  return Funz("Nz", {std::move(x), std::move(riserva)});
}

// ------------------------------------------------------------ expressions

Nodo Generatore::Espressione(Statico s, int p) {
  // Routes by static type to that type's builder, passing the depth budget through unchanged.
  switch (s) {
    case Statico::kIntero:
      return Intero(p);
    case Statico::kMoneta:
      return Moneta(p);
    case Statico::kReale:
      return Reale(p);
    case Statico::kTesto:
      return Testo(p);
    case Statico::kData:
      return Data(p);
    case Statico::kBool:
      return Condizione(p);
  }
  throw std::logic_error("specie sconosciuta");
}

Nodo Generatore::Numero(int p) {
  // Draws 0 to 8 give an integer, 9 to 12 money, and 13 to 19 a real.
  const uint64_t t = Tira(20);
  if (t < 9) return Intero(p);
  if (t < 13) return Moneta(p);
  return Reale(p);
}

Nodo Generatore::Intero(int p) {
  // At p <= 0, or by chance, it returns a leaf: an integer column, Null or an integer literal.
  // Otherwise each branch recurses with q = p - 1, so the tree is at most p levels deep.
  if (p <= 0 || Caso(35)) {
    if (Caso(60)) return ColonnaDi(Specie::kIntero);
    return Caso(8) ? Null() : LetteraleIntero();
  }
  const int q = p - 1;
  // Tira(19) gives 0 to 18, one value for each case below.
  switch (Tira(19)) {
    case 0: {
      const bool piu = Caso(50);
      return ConTratto(Binario(Genere::kAritmetica, piu ? "+" : "-", Intero(q), Intero(q)),
                       piu ? "+ su numeri" : "- su numeri");
    }
    case 1:
      return ConTratto(
          Binario(Genere::kAritmetica, "*", Intero(q), LetteraleIntero({2, 3, -1, 10, 1000})), "*");
    case 2:
    case 3: {
      const bool mod = Caso(50);
      // Integer division and Mod take any numeric left operand against a small nonzero divisor,
      // which may be negative.
      return ConTratto(Binario(Genere::kAritmetica, mod ? "Mod" : "\\", Numero(q),
                               LetteraleIntero({2, 3, -2, 4, 7})),
                       mod ? "Mod" : "\\");
    }
    case 4:
    case 5: {
      const std::string f = Caso(50) ? "CInt" : "CLng";
      // CInt and CLng get either a fractional literal or an Nz-guarded numeric expression.
      return Funz(f, {Caso(20) ? LetteraleReale() : Nz(Numero(q), Statico::kIntero)});
    }
    case 6:
      return Funz("Abs", {Intero(q)});
    case 7:
      return Funz("Sgn", {Nz(Numero(q), Statico::kReale)});
    case 8:
      return Funz("Len", {Testo(q)});
    case 9: {
      std::vector<Nodo> a;
      // When present, InStr's start position comes first, before the two texts.
      if (Caso(30)) a.push_back(LetteraleIntero({1, 2, 3, 5}));
      a.push_back(Testo(q));
      a.push_back(Caso(60) ? LetteraleTesto(false) : Testo(q));
      return Funz("InStr", std::move(a));
    }
    case 10: {
      static const std::vector<std::string> kParti = {"Year", "Month", "Day"};
      return Funz(Uno(kParti), {Data(q)});
    }
    case 11: {
      static const std::vector<std::string> kParti = {"Hour", "Minute", "Weekday"};
      return Funz(Uno(kParti), {Data(q)});
    }
    case 12: {
      static const std::vector<std::string> kIntervalli = {"yyyy", "q", "m", "d", "h", "n", "s"};
      // Both date arguments go through Nz, so a Null date is replaced by a date literal.
      return Funz("DateDiff", {TestoCostante(Uno(kIntervalli)), Nz(Data(q), Statico::kData),
                               Nz(Data(q), Statico::kData)});
    }
    case 13:
      return Funz("IIf", {Condizione(q), Intero(q), Intero(q)});
    case 14:
      return Nz(Intero(q), Statico::kIntero);
    case 15:
      return Sottovalore(Specie::kIntero);
    case 16:
      // ConTratto replaces the trait Funz set, so any case trait from Funz is dropped here in
      // favour of the function name plus the text-of-integer trait.
      return Caso(50)
                 ? ConTratto(Funz("Len", {InteroPerTesto(q)}), "Len|funzione di testi di un intero")
                 : ConTratto(Funz("InStr", {InteroPerTesto(q), LetteraleIntero({1, 2, 0})}),
                             "InStr|funzione di testi di un intero");
    case 17: {
      if (Caso(50)) {
        static const std::vector<std::string> kOp = {"+", "-", "*"};
        const std::string op = Uno(kOp);
        // Operands sit at or near the 32-bit limit; for example, 46341 squared passes 2^31. The
        // trait is set on the literal, not on the operation.
        Nodo b = LetteraleIntero({2147483647, -2147483648LL, 2147483646, 65536, 46341});
        b.tratto = "aritmetica vicino a 2^31";
        return Binario(Genere::kAritmetica, op, Intero(q), std::move(b));
      }
      // The 64-bit operands sit at or near the limit too: 3037000500 squared just passes 2^63.
      Nodo b = LetteraleIntero(
          {9223372036854775807LL, 4611686018427387904LL, -9223372036854775807LL, 3037000500LL});
      b.tratto = "aritmetica vicino a 2^63";
      return Binario(Genere::kAritmetica, Caso(50) ? "+" : "*", Intero(q), std::move(b));
    }
    case 18:
      // Half the time this branch yields a text subquery from Conta instead of a negation.
      if (Caso(50)) return Conta();
      return ConTratto(Unario(Genere::kOpposto, Intero(q)), "- unario");
    default:
      return ConTratto(Unario(Genere::kOpposto, Intero(q)), "- unario");
  }
}

// A number of more than 18 digits is a real (a Double in Jet too): what
// writes a whole number as a text is given none.
static bool Lungo(const std::string& s) {
  // Counts the current run of consecutive digits, reset by any other character.
  // "12345678901234567890" (20 digits) is long, while "123456789 123456789" is not.
  size_t cifre = 0;
  for (char c : s) {
    cifre = std::isdigit(static_cast<unsigned char>(c)) ? cifre + 1 : 0;
    if (cifre > 18) return true;
  }
  return false;
}

// Redraws integer expressions until the written form has no run of more than 18 digits; each try
// advances the random stream.
Nodo Generatore::InteroScritto(int p) {
  for (;;) {
    Nodo n = Intero(p);
    if (!Lungo(Scrivi(n))) return n;
  }
}

// Like InteroScritto, but the check runs on the lower-cased text, so iStato or SELECT in any
// casing also causes a redraw.
Nodo Generatore::InteroPerTesto(int p) {
  for (;;) {
    Nodo n = Intero(p);
    std::string s = Scrivi(n);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // iStato is a truth, which the functions of texts refuse, and a number
    // of more than 18 digits a real, as the selection reads it.
    if (s.find("istato") == std::string::npos && s.find("select") == std::string::npos &&
        !Lungo(s)) {
      return n;
    }
  }
}

// Applies a text function to a real, money or date column, or to an integer column divided by 2 or
// 4, and stores in rifiuto the refusal text that names the function. Left, Right and Mid also get
// a length. InStr takes a text column first and the number second.
Nodo Generatore::TestoDiNumero() {
  const uint64_t t = Tira(4);
  // Tira(4): 0 gives a real column, 1 money, 2 a date, and 3 the division.
  Nodo x = t == 0   ? ColonnaDi(Specie::kReale)
           : t == 1 ? ColonnaDi(Specie::kMoneta)
           : t == 2 ? ColonnaDi(Specie::kData)
                    : Binario(Genere::kAritmetica, "/", ColonnaDi(Specie::kIntero),
                              LetteraleIntero({2, 4}));
  static const std::vector<std::string> kFunzioni = {"Left",  "Right", "Mid",  "Len",
                                                     "UCase", "Trim",  "InStr"};
  const std::string f = Uno(kFunzioni);
  Nodo n;
  if (f == "Left" || f == "Right" || f == "Mid") {
    n = Funz(f, {std::move(x), LetteraleIntero({1, 2, 3})});
  } else if (f == "InStr") {
    n = Funz(f, {ColonnaDi(Specie::kTesto), std::move(x)});
  } else {
    n = Funz(f, {std::move(x)});
  }
  // Appended after the trait Funz set, giving for example "Left|funzione di testi di un reale".
  n.tratto += "|funzione di testi di un reale";
  n.rifiuto = f + "( di un numero con decimali, di denaro o di una data";
  return n;
}

// Builds a scalar subquery that reads a column of the given species from the same table, with a
// random filter kind. Tira(6) picks it: 0 and 1 give kChiave, 2 kFinoA, 3 kAccanto, 4 kTraAccanto
// and 5 kStessoTesto, which also picks a text column.
Nodo Generatore::Sottovalore(Specie specie) {
  auto q = std::make_shared<Sottoquery>();
  q->tabella = &tabella_;
  q->genere = Sottoquery::Genere::kValore;
  std::vector<int> scelte;
  for (size_t i = 0; i < tabella_.colonne.size(); ++i) {
    if (tabella_.colonne[i].specie == specie) scelte.push_back(static_cast<int>(i));
  }
  q->colonna = Uno(scelte);
  q->nome = tabella_.colonne[static_cast<size_t>(q->colonna)].nome;
  std::string tratto;
  switch (Tira(6)) {
    case 0:
    case 1:
      q->filtro = Sottoquery::Filtro::kChiave;
      q->k = Uno(std::vector<int64_t>{1, 2, 7, 150, 300, 0, 301});
      tratto = "sottoquery di una riga";
      break;
    case 2:
      q->filtro = Sottoquery::Filtro::kFinoA;
      q->k = Uno(std::vector<int64_t>{1, 2, 3, 300});
      // For kFinoA the trait depends on k: k = 1 is tagged as a single row, and any larger k as
      // several rows.
      tratto = q->k > 1 ? "sottoquery di più righe" : "sottoquery di una riga";
      break;
    case 3:
      q->filtro = Sottoquery::Filtro::kAccanto;
      q->k = Uno(std::vector<int64_t>{0, 1, -1, 299});
      tratto = "sottoquery correlata|sottoquery di una riga";
      break;
    case 4:
      q->filtro = Sottoquery::Filtro::kTraAccanto;
      tratto = "sottoquery correlata|sottoquery di più righe";
      break;
    default: {
      q->filtro = Sottoquery::Filtro::kStessoTesto;
      std::vector<int> testi;
      for (size_t i = 0; i < tabella_.colonne.size(); ++i) {
        if (tabella_.colonne[i].specie == Specie::kTesto) testi.push_back(static_cast<int>(i));
      }
      q->testo = Uno(testi);
      q->nome_testo = tabella_.colonne[static_cast<size_t>(q->testo)].nome;
      tratto = "sottoquery correlata|sottoquery di più righe";
      break;
    }
  }
  Nodo n;
  n.genere = Genere::kSottoquery;
  n.sottoquery = std::move(q);
  n.tratto = tratto;
  return n;
}

// A subquery over a random text column of the same table; the caller sets its genere.
std::shared_ptr<Sottoquery> Generatore::SuTesti() {
  auto q = std::make_shared<Sottoquery>();
  q->tabella = &tabella_;
  std::vector<int> testi;
  for (size_t i = 0; i < tabella_.colonne.size(); ++i) {
    if (tabella_.colonne[i].specie == Specie::kTesto) testi.push_back(static_cast<int>(i));
  }
  q->colonna = Uno(testi);
  q->nome = tabella_.colonne[static_cast<size_t>(q->colonna)].nome;
  return q;
}

// Builds one of three text subqueries: kDistinti, kUnione or kContaDistinti. For kUnione, k and k2
// are drawn separately, so k = 150 with k2 = 100 can occur.
Nodo Generatore::Conta() {
  std::shared_ptr<Sottoquery> q = SuTesti();
  Nodo n;
  n.genere = Genere::kSottoquery;
  switch (Tira(3)) {
    case 0:
      q->genere = Sottoquery::Genere::kDistinti;
      n.tratto = "DISTINCT di testi";
      break;
    case 1:
      q->genere = Sottoquery::Genere::kUnione;
      q->k = Uno(std::vector<int64_t>{10, 100, 150});
      q->k2 = Uno(std::vector<int64_t>{100, 150, 290});
      n.tratto = "UNION di testi";
      break;
    default:
      q->genere = Sottoquery::Genere::kContaDistinti;
      n.tratto = "COUNT(DISTINCT) di testi";
      break;
  }
  n.sottoquery = std::move(q);
  return n;
}

// Builds a grouping condition: either a GROUP BY subquery of per-group minima, which may be
// negated, or a count subquery compared with a literal near its own value.
Nodo Generatore::Raggruppamento() {
  if (Caso(35)) {
    std::shared_ptr<Sottoquery> q = SuTesti();
    q->genere = Sottoquery::Genere::kMinimoPerGruppo;
    Nodo n;
    n.genere = Genere::kSottoquery;
    n.negato = Caso(30);
    n.tratto = "GROUP BY di testi";
    n.sottoquery = std::move(q);
    return n;
  }
  // A count compared with itself, or with one beside it.
  Nodo n = Conta();
  // The count is evaluated on the first row, and it stays 0 when Valuta throws Incerto. A count of
  // 42 gives the literal 42, 41 or 43, so the comparison sits right at the edge of each operator.
  int64_t conta = 0;
  try {
    conta = Valuta(n, tabella_.righe.front(), 0).intero;
  } catch (const Incerto&) {
  }
  return Binario(Genere::kConfronto, kConfronti[Tira(6)], std::move(n),
                 LetteraleIntero({conta, conta - 1, conta + 1}));
}

// Builds one condition that is either a very long chain or a deep nesting of a single construct.
// Tira(7) picks among the seven forms below, with 6 falling to the default.
Nodo Generatore::Lunga() {
  // volte(poco, molto) returns a count from poco to molto inclusive: volte(20, 220) draws
  // Tira(201), that is 0 to 200, then adds 20.
  const auto volte = [&](int poco, int molto) {
    return poco + static_cast<int>(Tira(static_cast<uint64_t>(molto - poco + 1)));
  };
  Nodo n;
  std::string tratto = "catena lunga";
  switch (Tira(7)) {
    case 0: {
      n = ColonnaDi(Specie::kIntero);
      const int k = volte(20, 220);
      // Each step makes the previous chain the left operand, so the tree is left-deep: ((c + 1) -
      // 1) + 1 and so on.
      for (int i = 0; i < k; ++i) {
        n = Binario(Genere::kAritmetica, Caso(80) ? "+" : "-", std::move(n), LetteraleIntero({1}));
      }
      n = Binario(Genere::kConfronto, kConfronti[Tira(6)], std::move(n), LetteraleIntero());
      break;
    }
    case 1: {
      n = ColonnaDi(Specie::kTesto);
      const int k = volte(20, 170);
      for (int i = 0; i < k; ++i) {
        // Concatenates mostly empty texts, so the value stays close to the column's own.
        n = Binario(Genere::kConcatena, "&", std::move(n),
                    TestoCostante(Caso(90) ? "" : "a", false));
      }
      n = Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", std::move(n), LetteraleTesto(false));
      break;
    }
    case 2: {
      n = Caso(50) ? ColonnaDi(Specie::kIntero) : ColonnaDi(Specie::kReale);
      const int k = volte(20, 150);
      for (int i = 0; i < k; ++i) {
        // Dividing by 1 again and again keeps the value while the chain grows.
        n = Binario(Genere::kAritmetica, "/", std::move(n), LetteraleIntero({1}));
      }
      n = Binario(Genere::kConfronto, kConfronti[Tira(6)], std::move(n),
                  LetteraleDi(Statico::kReale));
      break;
    }
    case 3: {
      n = Confronto(0);
      const int k = volte(2, 88);
      // Wraps a plain comparison in 2 to 88 NOT operators.
      for (int i = 0; i < k; ++i) n = Unario(Genere::kNot, std::move(n));
      tratto = "annidamento profondo";
      break;
    }
    case 4: {
      n = ColonnaDi(Specie::kIntero);
      const int k = volte(5, 26);
      for (int i = 0; i < k; ++i) n = Funz(Caso(80) ? "Abs" : "Sgn", {std::move(n)});
      n = Binario(Genere::kConfronto, kConfronti[Tira(6)], std::move(n), LetteraleIntero());
      tratto = "annidamento profondo";
      break;
    }
    case 5: {
      n = ColonnaDi(Specie::kTesto);
      static const std::vector<std::string> kFunzioni = {"UCase", "LCase", "Trim", "LTrim",
                                                         "RTrim"};
      const int k = volte(5, 26);
      for (int i = 0; i < k; ++i) n = Funz(Uno(kFunzioni), {std::move(n)});
      n = Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", std::move(n), LetteraleTesto(false));
      tratto = "annidamento profondo";
      break;
    }
    default: {
      // Each IIf with a plain condition: the README's depth is for them.
      const auto semplice = [&] {
        return Binario(Genere::kConfronto, kConfronti[Tira(6)], ColonnaDi(Specie::kIntero),
                       LetteraleIntero());
      };
      // Intero(0) always yields a leaf, so depth comes only from the IIf nesting; the grown
      // expression goes into either the true or the false branch.
      n = Intero(0);
      const int k = volte(3, 15);
      for (int i = 0; i < k; ++i) {
        n = Caso(50) ? Funz("IIf", {semplice(), std::move(n), Intero(0)})
                     : Funz("IIf", {semplice(), Intero(0), std::move(n)});
      }
      n = Binario(Genere::kConfronto, kConfronti[Tira(6)], std::move(n), LetteraleIntero());
      tratto = "annidamento profondo";
      break;
    }
  }
  // Appends the chain trait after whatever trait the last wrapping step left.
  n.tratto += (n.tratto.empty() ? "" : "|") + tratto;
  return n;
}

Nodo Generatore::Moneta(int p) {
  // Money leaves are only a money column or Null, never a literal.
  if (p <= 0 || Caso(40)) return Caso(90) ? ColonnaDi(Specie::kMoneta) : Null();
  const int q = p - 1;
  switch (Tira(7)) {
    case 0: {
      const bool piu = Caso(50);
      return ConTratto(Binario(Genere::kAritmetica, piu ? "+" : "-", Moneta(q), Moneta(q)),
                       piu ? "+ su numeri" : "- su numeri");
    }
    case 1:
      return ConTratto(
          Binario(Genere::kAritmetica, "*", Moneta(q), LetteraleIntero({2, 3, -1, 100})), "*");
    case 2:
      return Funz("Round", {Nz(Moneta(q), Statico::kIntero)});
    case 3:
      return Funz(Caso(50) ? "Int" : "Fix", {Moneta(q)});
    case 4:
      return Funz("Abs", {Moneta(q)});
    case 5:
      return Funz("IIf", {Condizione(q), Moneta(q), Moneta(q)});
    default:
      return ConTratto(Unario(Genere::kOpposto, Moneta(q)), "- unario");
  }
}

Nodo Generatore::Reale(int p) {
  if (p <= 0 || Caso(35)) {
    // Leaves: draws 0 to 9 give a real column, 10 to 18 a real literal, and 19 Null.
    const uint64_t t = Tira(20);
    if (t < 10) return ColonnaDi(Specie::kReale);
    return t < 19 ? LetteraleReale() : Null();
  }
  const int q = p - 1;
  switch (Tira(12)) {
    case 0: {
      static const std::vector<std::string> kOp = {"+", "-", "*"};
      const std::string op = Uno(kOp);
      return ConTratto(Binario(Genere::kAritmetica, op, Reale(q), LetteraleReale()),
                       op == "+"   ? "+ su numeri"
                       : op == "-" ? "- su numeri"
                                   : "*");
    }
    case 1:
    case 2: {
      // The dividend is an integer column, a real expression or any numeric expression.
      Nodo dividendo = Caso(40) ? ColonnaDi(Specie::kIntero) : Caso(50) ? Reale(q) : Numero(q);
      Nodo divisore = Caso(50) ? LetteraleIntero({2, 3, 4, -2, 7})
                               : Costante(Valore::Double(Caso(50) ? 0.5 : 2.5), "");
      // The double constant is built with empty text and then given its written form from its
      // value; only 0.5 and 2.5 occur.
      if (divisore.scritto.empty()) divisore.scritto = divisore.valore.reale == 0.5 ? "0.5" : "2.5";
      return ConTratto(Binario(Genere::kAritmetica, "/", std::move(dividendo), std::move(divisore)),
                       "/");
    }
    case 3:
      return Funz("Val", {Nz(Testo(q), Statico::kTesto)});
    case 4:
      return Funz("Round", {Nz(Caso(70) ? Reale(q) : Numero(q), Statico::kIntero)});
    case 5:
      return Funz(Caso(50) ? "Int" : "Fix", {Reale(q)});
    case 6:
      return Funz("Abs", {Reale(q)});
    case 7:
      // Treats a date as a number: it is scaled by 1440, 24, 86400 or 2, and the next case
      // subtracts two dates.
      return ConTratto(
          Binario(Genere::kAritmetica, "*", Data(q), LetteraleIntero({1440, 24, 86400, 2})),
          "data in aritmetica");
    case 8:
      return ConTratto(Binario(Genere::kAritmetica, "-", Data(q), Data(q)), "data in aritmetica");
    case 9:
      return Funz("IIf", {Condizione(q), Reale(q), Reale(q)});
    case 10:
      return Nz(Reale(q), Statico::kReale);
    default:
      return ConTratto(Unario(Genere::kOpposto, Reale(q)), "- unario");
  }
}

Nodo Generatore::Testo(int p) {
  if (p <= 0 || Caso(35)) {
    // Leaves: draws 0 to 14 give a text column, 15 to 18 a literal, and 19 Null. Tira(14) then
    // gives 0 to 13, with 13 falling to the default.
    const uint64_t t = Tira(20);
    if (t < 15) return ColonnaDi(Specie::kTesto);
    return t < 19 ? LetteraleTesto(false) : Null();
  }
  const int q = p - 1;
  switch (Tira(14)) {
    case 0:
      return ConTratto(Binario(Genere::kConcatena, "&", Testo(q), Testo(q)), "&");
    case 1:
      // The integer side comes from InteroScritto, so its written form never holds more than 18
      // digits in a row.
      return Caso(50)
                 ? ConTratto(Binario(Genere::kConcatena, "&", Testo(q), InteroScritto(q)),
                             "& con numeri")
                 : ConTratto(Binario(Genere::kConcatena, "&", InteroScritto(q), Testo(q)),
                             "& con numeri");
    case 2:
      // + between two texts, tagged apart from &.
      return ConTratto(Binario(Genere::kAritmetica, "+", Testo(q), Testo(q)), "+ su testi");
    case 3:
      // A length of 0 is among the choices, which gives Left or Right an empty result.
      return Funz(Caso(50) ? "Left" : "Right", {Testo(q), LetteraleIntero({0, 1, 2, 3, 6})});
    case 4: {
      std::vector<Nodo> a = {Testo(q), LetteraleIntero({1, 2, 3, 6})};
      // Mid's optional length, which may also be 0.
      if (Caso(60)) a.push_back(LetteraleIntero({0, 1, 2, 4}));
      return Funz("Mid", std::move(a));
    }
    case 5:
    case 6:
      return Funz(Caso(50) ? "UCase" : "LCase", {Testo(q)});
    case 7: {
      static const std::vector<std::string> kTrim = {"Trim", "LTrim", "RTrim"};
      return Funz(Uno(kTrim), {Testo(q)});
    }
    case 8:
      return Funz("Str", {Nz(InteroScritto(q), Statico::kIntero)});
    case 9:
      return Nz(Testo(q), Statico::kTesto);
    case 10:
      return Funz("IIf", {Condizione(q), Testo(q), Testo(q)});
    case 11:
      return Funz("Mid", {Testo(q), LetteraleIntero({1, 2})});
    case 12:
      return Sottovalore(Specie::kTesto);
    default: {
      static const std::vector<std::string> kFunzioni = {"Left", "Right", "UCase", "Trim", "Mid"};
      const std::string f = Uno(kFunzioni);
      // UCase and Trim take just the integer; Left, Right and Mid also get a count.
      Nodo n = f == "UCase" || f == "Trim"
                   ? Funz(f, {InteroPerTesto(q)})
                   : Funz(f, {InteroPerTesto(q), LetteraleIntero({1, 2, 3})});
      n.tratto += "|funzione di testi di un intero";
      return n;
    }
  }
}

Nodo Generatore::Data(int p) {
  if (p <= 0 || Caso(40)) {
    // Leaves: draws 0 to 13 give a date column, 14 to 18 a date literal, and 19 Null.
    const uint64_t t = Tira(20);
    if (t < 14) return ColonnaDi(Specie::kData);
    return t < 19 ? LetteraleData() : Null();
  }
  const int q = p - 1;
  switch (Tira(9)) {
    case 0: {
      static const std::vector<std::string> kIntervalli = {"yyyy", "q", "m", "d", "h", "n", "s"};
      // Adds a signed count of the chosen interval, whose code is passed as a text constant.
      return Funz("DateAdd",
                  {TestoCostante(Uno(kIntervalli)), LetteraleIntero({1, -1, 2, 12, -13, 30, 90}),
                   Nz(Data(q), Statico::kData)});
    }
    case 1:
      // Sometimes DateValue parses an ISO text built from today, from 31 days earlier or from a
      // leap day.
      if (Caso(25)) {
        const Civile c = DaSeriale(Uno(
            std::vector<double>{oggi_, oggi_ - 31, static_cast<double>(GiorniDa(2024, 2, 29))}));
        return Funz("DateValue", {TestoCostante(std::to_string(c.anno) + "-" + DueCifre(c.mese) +
                                                "-" + DueCifre(c.giorno))});
      }
      return Funz("DateValue", {Nz(Data(q), Statico::kData)});
    case 2: {
      // DateSerial parts may fall outside their calendar range, such as month 0 or 13 and day 0 or
      // 32, and month arithmetic can push them out too. Parts taken from a date go through Nz with
      // a fixed fallback.
      Nodo anno = Caso(50) ? Funz("Nz", {Funz("Year", {Data(q)}), LetteraleIntero({2025})})
                           : LetteraleIntero({2024, 2025});
      Nodo mese =
          Caso(50) ? ConTratto(Binario(Genere::kAritmetica, "+",
                                       Funz("Nz", {Funz("Month", {Data(q)}), LetteraleIntero({1})}),
                                       LetteraleIntero({1, -1, 12, 13})),
                               "+ su numeri")
                   : LetteraleIntero({0, 1, 2, 12, 13});
      Nodo giorno = Caso(70) ? LetteraleIntero({0, 1, 28, 29, 31, 32})
                             : Funz("Nz", {Funz("Day", {Data(q)}), LetteraleIntero({1})});
      return Funz("DateSerial", {std::move(anno), std::move(mese), std::move(giorno)});
    }
    case 3:
    case 4: {
      const bool piu = Caso(50);
      return ConTratto(
          Binario(Genere::kAritmetica, piu ? "+" : "-", Data(q), LetteraleIntero({1, 2, 30})),
          "data in aritmetica");
    }
    case 5:
      return Nz(Data(q), Statico::kData);
    case 6:
      return Funz("IIf", {Condizione(q), Data(q), Data(q)});
    case 7:
      // Fixed parts that include month 13 and day 0.
      return Funz("DateSerial", {LetteraleIntero({2024, 2025}), LetteraleIntero({1, 2, 3, 13}),
                                 LetteraleIntero({0, 1, 29, 31})});
    default:
      return Sottovalore(Specie::kData);
  }
}

// ------------------------------------------------------------ conditions

Nodo Generatore::Modello() {
  // Builds a LIKE pattern. The fixed patterns are tagged by scanning for '*', "[!" and bracketed
  // special characters.
  if (Caso(15)) {
    static const std::vector<std::string> kFissi = {"*",     "?",     "*a*",  "#*",   "*#",
                                                    "[!a]*", "",      "[*]*", "*[?]", "??",
                                                    "[[]*",  "*[#]*", "*À*",  "*à*"};
    const std::string m = Uno(kFissi);
    Nodo n = TestoCostante(m);
    std::string t = n.tratto.empty() ? "" : n.tratto + "|";
    if (m.find('*') != std::string::npos) t += "LIKE *|";
    if (m.find("[!") != std::string::npos) t += "LIKE [!…]|";
    if (m.find("[*]") != std::string::npos || m.find("[?]") != std::string::npos ||
        m.find("[#]") != std::string::npos || m.find("[[]") != std::string::npos)
      t += "LIKE [*] [?] [#] [[]|";
    n.tratto = t;
    return n;
  }
  // Otherwise the pattern is derived from a real text value, one code point at a time, or from "a"
  // when no text column has values.
  std::vector<std::string> basi;
  for (size_t c = 0; c < tabella_.colonne.size(); ++c) {
    if (tabella_.colonne[c].specie != Specie::kTesto) continue;
    for (const Valore& v : valori_[c]) basi.push_back(v.testo);
  }
  const std::u32string base = Caratteri(basi.empty() ? std::string("a") : Uno(basi));
  std::set<std::string> tratti;
  std::u32string m;
  // The comma operator appends the wildcard and records its trait in one statement.
  if (Caso(20)) m += U'*', tratti.insert("LIKE *");
  for (size_t i = 0; i < base.size(); ++i) {
    const char32_t c = base[i];
    // Jet wildcards, '[' and the ANSI wildcards % and _ count as special; when kept literally they
    // are enclosed in brackets.
    const bool speciale = c == '*' || c == '?' || c == '#' || c == '[' || c == '%' || c == '_';
    // The thresholds are tried in order, each with its own extra test, so a draw that fails one
    // test falls to the next. With t = 15, a digit becomes '#', while a letter becomes a bracket
    // class.
    const uint64_t t = Tira(100);
    if (t < 12) {
      m += U'?';
      tratti.insert("LIKE ?");
    } else if (t < 20 && c >= '0' && c <= '9') {
      m += U'#';
      tratti.insert("LIKE #");
    } else if (t < 28 && !speciale && c != ']' && c != '!' && c != '-') {
      m += U'[';
      m += Caso(50) ? Maiuscola(c) : c;
      // The class holds the character, maybe upper-cased, plus the extra members "xz" or "1".
      m += Caso(50) ? U"xz" : U"1";
      m += U']';
      tratti.insert("LIKE […]");
    } else if (t < 32 && !speciale && c != ']' && c != '!' && c != '-') {
      m += U"[!";
      m += Caso(50) ? U"q" : U"q9";
      if (Caso(20)) m += c;
      m += U']';
      tratti.insert("LIKE [!…]");
    } else if (t < 40) {
      m += U'*';
      tratti.insert("LIKE *");
      // A '*' stands in for the current character and skips up to two more: Tira(3) adds 0, 1 or 2
      // to i before the loop's own increment.
      i += Tira(3);
    } else if (speciale) {
      m += U'[';
      m += c;
      m += U']';
      tratti.insert("LIKE [*] [?] [#] [[]");
    } else {
      m += Caso(20) ? Maiuscola(c) : c;
    }
  }
  if (Caso(20)) m += U'*', tratti.insert("LIKE *");
  Nodo n = TestoCostante(Utf8(m));
  // The traits come from a std::set, so they are deduplicated and joined in sorted order.
  for (const std::string& t : tratti) n.tratto += (n.tratto.empty() ? "" : "|") + t;
  return n;
}

Nodo Generatore::Confronto(int p) {
  // The operator is drawn first and used by the branches that accept any comparison; the others
  // pick = or <>, or a form of their own. Tira(17) gives 0 to 16, and 16 falls to the default.
  const std::string op = kConfronti[Tira(6)];
  switch (Tira(17)) {
    case 0:
    case 1:
    case 2: {
      Nodo a = Numero(p);
      Nodo b = Caso(60) ? LetteraleDi(Statico::kReale) : Numero(p);
      return ConTratto(Binario(Genere::kConfronto, op, std::move(a), std::move(b)),
                       "confronto di numeri");
    }
    case 3:
    case 4: {
      Nodo a = Testo(p);
      Nodo b = Caso(70) ? LetteraleTesto(false) : Testo(p);
      // The two-column trait is added only when both sides came out as bare columns.
      const bool colonne = a.genere == Genere::kColonna && b.genere == Genere::kColonna;
      return ConTratto(
          Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", std::move(a), std::move(b)),
          colonne ? "confronto di testi|confronto di due colonne di testo" : "confronto di testi");
    }
    case 5: {
      // Ordering of texts uses only ordinabile columns and ASCII alphanumeric literals.
      Nodo a = Caso(70) ? ColonnaDi(Specie::kTesto, true)
                        : Funz(Caso(50) ? "UCase" : "LCase", {ColonnaDi(Specie::kTesto, true)});
      return ConTratto(Binario(Genere::kConfronto, op, std::move(a), LetteraleTesto(true)),
                       "ordine di testi");
    }
    case 6: {
      Nodo a = Data(p);
      if (Caso(15)) {
        Nodo adesso = Funz(Caso(50) ? "Now" : "Date", {});
        return ConTratto(Binario(Genere::kConfronto, Caso(50) ? "<" : "<=",
                                 ColonnaDi(Specie::kData), std::move(adesso)),
                         "confronto di date");
      }
      Nodo b = Caso(60) ? LetteraleData() : Data(p);
      return ConTratto(Binario(Genere::kConfronto, op, std::move(a), std::move(b)),
                       "confronto di date");
    }
    case 7:
    case 8: {
      // LIKE carries no operator text; negation is a flag on the node.
      Nodo n = Binario(Genere::kLike, "", Testo(p), Modello());
      n.negato = Caso(20);
      n.tratto = n.negato ? "LIKE|NOT LIKE" : "LIKE";
      return n;
    }
    case 9: {
      static const std::vector<Statico> kSpecie = {Statico::kIntero, Statico::kTesto,
                                                   Statico::kData, Statico::kReale};
      const Statico s = Uno(kSpecie);
      Nodo n;
      n.genere = Genere::kIn;
      n.figli.push_back(Espressione(s, p));
      // An IN list holds one to four literals of the same type as the tested expression.
      const uint64_t quanti = 1 + Tira(4);
      for (uint64_t i = 0; i < quanti; ++i) n.figli.push_back(LetteraleDi(s));
      n.negato = Caso(30);
      n.tratto = n.negato ? "NOT IN" : "IN";
      return n;
    }
    case 10: {
      static const std::vector<Statico> kSpecie = {Statico::kIntero, Statico::kReale,
                                                   Statico::kData, Statico::kTesto};
      const Statico s = Uno(kSpecie);
      Nodo n;
      n.genere = Genere::kBetween;
      if (s == Statico::kTesto) {
        n.figli = {ColonnaDi(Specie::kTesto, true), LetteraleTesto(true), LetteraleTesto(true)};
      } else {
        n.figli = {Espressione(s, p), LetteraleDi(s), LetteraleDi(s)};
      }
      // The lower limit first: Jet's reading of reversed limits is not sure.
      try {
        // The limits are swapped only when > gives a definite true; a Null result or an Incerto
        // exception leaves them as drawn. Literals 10 and 3 become 3 and 10.
        const Valore d = Confronta(">", n.figli[1].valore, n.figli[2].valore);
        if (!d.IsNull() && d.intero != 0) std::swap(n.figli[1], n.figli[2]);
      } catch (const Incerto&) {
      }
      n.negato = Caso(20);
      n.tratto = n.negato ? "NOT BETWEEN" : "BETWEEN";
      return n;
    }
    case 11: {
      static const std::vector<Statico> kSpecie = {
          Statico::kIntero, Statico::kMoneta, Statico::kReale, Statico::kTesto, Statico::kData};
      Nodo n = Unario(Genere::kIsNull, Espressione(Uno(kSpecie), p));
      n.negato = Caso(40);
      n.tratto = n.negato ? "IS NOT NULL" : "IS NULL";
      return n;
    }
    case 12: {
      static const std::vector<Statico> kSpecie = {Statico::kIntero, Statico::kTesto,
                                                   Statico::kData, Statico::kMoneta};
      // Either IsNull alone, or its result compared with a True or False constant.
      Nodo n = Funz("IsNull", {Espressione(Uno(kSpecie), p)});
      if (Caso(50)) return n;
      const bool vero = Caso(50);
      return ConTratto(Binario(Genere::kConfronto, Caso(50) ? "=" : "<>", std::move(n),
                               Costante(Valore::Booleano(vero), vero ? "True" : "False")),
                       "verità confrontata con True/False");
    }
    case 13: {
      const bool vero = Caso(50);
      return ConTratto(
          Costante(Valore::Booleano(vero), vero ? (Caso(50) ? "True" : "TRUE") : "False"),
          "True/False");
    }
    case 15:
      if (Caso(30)) return Raggruppamento();
      if (Caso(20)) {
        return Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", TestoDiNumero(),
                       LetteraleTesto(false));
      }
      return ConTratto(Binario(Genere::kConfronto, op, Intero(p), LetteraleIntero()),
                       "confronto di numeri");
    case 14: {
      const bool vero = Caso(50);
      // The stored truth column is found by the name iStato and compared with True or False.
      const int i = tabella_.Indice("iStato");
      return ConTratto(
          Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", Colonna(i, NomeScritto("iStato")),
                  Costante(Valore::Booleano(vero), vero ? "True" : "False")),
          "verità memorizzata");
    }
    default: {
      Nodo a = Intero(p);
      return ConTratto(
          Binario(Genere::kConfronto, op, std::move(a), Caso(70) ? LetteraleIntero() : Intero(p)),
          "confronto di numeri");
    }
  }
}

Nodo Generatore::Condizione(int p) {
  // At p <= 0, or by chance, this is a single comparison. Otherwise Tira(10) picks the form: 0 and
  // 1 give AND, 2 and 3 OR, 4 NOT, 5 IS NULL, 6 and 7 a truth comparison, 8 IIf, and 9
  // parentheses.
  if (p <= 0 || Caso(35)) return Confronto(p);
  const int q = p - 1;
  switch (Tira(10)) {
    case 0:
    case 1:
      // The keyword spelling varies in case as well.
      return ConTratto(
          Binario(Genere::kAnd, Caso(80) ? "AND" : "and", Condizione(q), Condizione(q)), "AND");
    case 2:
    case 3:
      return ConTratto(Binario(Genere::kOr, Caso(80) ? "OR" : "Or", Condizione(q), Condizione(q)),
                       "OR");
    case 4: {
      Nodo n = Unario(Genere::kNot, Condizione(q));
      n.op = Caso(80) ? "NOT" : "Not";
      n.tratto = "NOT";
      return n;
    }
    case 5: {
      Nodo n = Unario(Genere::kIsNull, Condizione(q));
      n.negato = Caso(30);
      n.tratto = "IS NULL di una condizione";
      return n;
    }
    case 6:
    case 7: {
      Nodo c = Condizione(q);
      // A bare comparison compared again with a truth reads as a chain, such as a = b = True. Half
      // the time it is parenthesized instead, and the chain trait follows that final choice.
      const bool catena = c.genere == Genere::kConfronto && !c.parentesi;
      if (catena && Caso(50)) c.parentesi = true;
      std::string tratto = "verità confrontata con True/False";
      Nodo b;
      if (Caso(20)) {
        const bool uno = Caso(50);
        // 1 and -1 are numeric literals, unlike the True/False constants.
        b = Costante(NumeroLetterale(uno ? 1 : -1), uno ? "1" : "-1");
        tratto = "verità confrontata con 1/-1";
      } else {
        const bool vero = Caso(50);
        b = Costante(Valore::Booleano(vero), vero ? "True" : "False");
      }
      if (c.genere == Genere::kConfronto && !c.parentesi) tratto += "|confronti a catena";
      return ConTratto(
          Binario(Genere::kConfronto, Caso(60) ? "=" : "<>", std::move(c), std::move(b)), tratto);
    }
    case 8:
      return Funz("IIf", {Condizione(q), Condizione(q), Condizione(q)});
    default:
      return Tra(Condizione(q));
  }
}

Nodo Generatore::Predicato() {
  for (;;) {
    // Draws a depth of 0 to 3 and retries until the written condition fits in 900 characters.
    Nodo n = Condizione(static_cast<int>(Tira(4)));
    if (Scrivi(n).size() <= 900) return n;
  }
}

// ------------------------------------------------------------ selections

void Generatore::Date(Selezione& s) {
  // Fills the selection's From/Until window. The strings in f are what the filter receives, and
  // dal/al hold the serial days paired with them.
  const auto giorno = [](double g) { return std::floor(g); };
  std::vector<double> giorni;
  const int d = tabella_.Indice("dData");
  // Candidate days are the whole-day parts of the dData values.
  for (const Valore& v : valori_[static_cast<size_t>(d)]) giorni.push_back(giorno(v.reale));
  const auto italiana = [](double g) {
    const Civile c = DaSeriale(g);
    return DueCifre(c.giorno) + "/" + DueCifre(c.mese) + "/" + std::to_string(c.anno);
  };
  const auto iso = [](double g) {
    const Civile c = DaSeriale(g);
    return std::to_string(c.anno) + "-" + DueCifre(c.mese) + "-" + DueCifre(c.giorno);
  };
  const Civile o = DaSeriale(oggi_);
  // The first day of the previous month. A January today wraps to December of the year before, so
  // month 1 of year Y gives day 1 of month 12 of year Y-1.
  const double fatturazione = static_cast<double>(
      GiorniDa(o.mese == 1 ? o.anno - 1 : o.anno, o.mese == 1 ? 12 : o.mese - 1, 1));
  double a = Uno(giorni), b = Uno(giorni);
  // The two drawn days are ordered so that a <= b; they may be equal.
  if (a > b) std::swap(a, b);
  FiltroChiamate& f = s.filtro;
  // Tira(10): 0 to 4 use the placeholder words; 5 to 9 use written dates in dd/mm/yyyy, ISO or
  // #m/d/yyyy# form.
  switch (Tira(10)) {
    case 0:
      f.from = "<today>", s.dal = oggi_;
      break;
    case 1:
      f.from = "<yesterday>", f.until = "<today>", s.dal = oggi_ - 1, s.al = oggi_;
      break;
    case 2:
      f.from = "<billing>", f.until = "<today>", s.dal = fatturazione, s.al = oggi_;
      break;
    case 3:
      // Both ends are the billing day, giving a window of a single day.
      f.from = f.until = "<billing>", s.dal = s.al = fatturazione;
      break;
    case 4:
      f.until = "<today>", s.al = oggi_;
      break;
    case 5:
      f.from = italiana(a), f.until = iso(b), s.dal = a, s.al = b;
      break;
    case 6:
      f.from = iso(a), s.dal = a;
      break;
    case 7:
      f.until = italiana(b), s.al = b;
      break;
    case 8: {
      const Civile c = DaSeriale(a);
      f.from = "#" + std::to_string(c.mese) + "/" + std::to_string(c.giorno) + "/" +
               std::to_string(c.anno) + "#";
      s.dal = a;
      s.tratti.insert("From #…#");
      break;
    }
    default:
      f.from = f.until = italiana(a), s.dal = s.al = a;
      break;
  }
  s.tratti.insert("From/Until");
}

// Builds one selection: a table spelling, an optional date window, a WHERE condition, an optional
// ORDER BY, and the set of traits they exercise. The order of the draws matters, since each one
// advances the shared stream.
Selezione Generatore::Prossima() {
  static const std::vector<std::string> kTabelle = {"Chiamate", "Chiamate", "Chiamate",
                                                    "[Chiamate]", "chiamate"};
  static const std::vector<std::string> kOrdini = {"dData",
                                                   "sSito DESC, lPKId",
                                                   "[sCampo1]",
                                                   "UCase(sSito), lPKId DESC",
                                                   "lScatti DESC, dData",
                                                   "Chiamate.lPKId"};
  Selezione s;
  s.filtro.table = Uno(kTabelle);
  // Any spelling but the exact "Chiamate", such as the bracketed or lower-case form, earns the
  // Table trait.
  if (s.filtro.table != "Chiamate") s.tratti.insert("Table");
  if (Caso(25)) Date(s);
  // A WHERE is always built when there is no date window; with one, it may be left out.
  if (Caso(95) || s.tratti.count("From/Until") == 0) {
    if (Caso(3)) {
      do {
        // Long chains are redrawn until their written form fits in 1000 characters.
        s.dove = Lunga();
      } while (Scrivi(*s.dove).size() > 1000);
    } else {
      s.dove = Predicato();
    }
    // The written text becomes the filter's where clause, and the tree's traits are gathered into
    // the selection.
    s.filtro.where = Scrivi(*s.dove);
    Tratti(*s.dove, s.tratti);
  }
  if (Caso(20)) {
    s.filtro.order = Uno(kOrdini);
    s.tratti.insert("Order");
  }
  return s;
}

}  // namespace narvos::procfront::jet

// The functions a selection may call, by Jet's meaning (Funzione,
// jet_valore.h): each argument's kind and Null as Jet takes them, the
// rounding and ranges of the conversions, the calendar of the date
// functions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "procfront/testing/jet_interno.h"
#include "procfront/testing/jet_valore.h"

namespace narvos::procfront::jet {

using namespace interno;

namespace {

// A missing argument is a logic_error, a fault of the test's tree, not an ErroreJet of the query.
const Valore& Argomento(std::span<const Valore> a, size_t i, std::string_view nome) {
  if (i >= a.size()) throw std::logic_error("argomenti mancanti per " + std::string(nome));
  return a[i];
}

// A whole number given as an argument (a length, a start, a count).
int64_t InteroArgomento(const Valore& v, std::string_view nome) {
  // 3.0 gives 3; 2.5, Null, text or a double of 1e9 or more is not judged.
  if (v.IsNull()) NonSicuro("Null come argomento numerico di " + std::string(nome));
  if (v.Intero()) return v.intero;
  if ((v.tipo == Tipo::kDouble || v.tipo == Tipo::kSingle) && v.reale == std::floor(v.reale) &&
      std::fabs(v.reale) < 1e9) {
    return static_cast<int64_t>(v.reale);
  }
  NonSicuro("argomento non intero di " + std::string(nome));
}

// CInt and CLng: the result must lie from `minimo` to `massimo`. A double is checked against the
// range widened by a half before rounding, so for CInt 32767.4 gives 32767 and 32767.5 is an
// Overflow. Whole and currency values are checked after, so CInt of a Long 40000 is an Overflow
// too.
Valore Converti(const Valore& v, int64_t minimo, int64_t massimo, bool lungo,
                std::string_view nome) {
  if (v.IsNull()) NonSicuro(std::string(nome) + " di Null");
  int64_t r;
  if (v.Intero()) {
    r = v.intero;
  } else if (v.tipo == Tipo::kCurrency) {
    r = UnitaPari(v.intero);
  } else if (v.tipo == Tipo::kSingle || v.tipo == Tipo::kDouble) {
    const double x = v.reale;
    ControllaPareggio(v, x);
    // The negated form also sends NaN to the Overflow.
    if (!(x >= static_cast<double>(minimo) - 0.5 && x < static_cast<double>(massimo) + 0.5)) {
      throw ErroreJet{"Overflow in " + std::string(nome) + "(" + Descrivi(v) + ")"};
    }
    // nearbyint in the default rounding mode takes halves to the even neighbour: 2.5 gives 2, 3.5
    // gives 4.
    r = static_cast<int64_t>(std::nearbyint(x));
  } else {
    NonSicuro(std::string(nome) + " di un valore che non è un numero");
  }
  if (r < minimo || r > massimo)
    throw ErroreJet{"Overflow in " + std::string(nome) + "(" + Descrivi(v) + ")"};
  return lungo ? Valore::Long(r) : Valore::Integer(r);
}

// Round keeps the value's type, but Boolean comes back as Integer. Unlike Int, Fix and Abs, Round
// of Null is not judged.
Valore Arrotonda(const Valore& v) {
  if (v.IsNull()) NonSicuro("Round di Null");
  switch (v.tipo) {
    case Tipo::kBoolean:
    case Tipo::kInteger:
      return Valore::Integer(v.intero);
    case Tipo::kLong:
      return Valore::Long(v.intero);
    case Tipo::kCurrency:
      return Valore::Moneta(UnitaPari(v.intero) * kScala);
    case Tipo::kSingle:
    case Tipo::kDouble: {
      ControllaPareggio(v, v.reale);
      Valore r = v;
      r.reale = std::nearbyint(v.reale);
      return r;
    }
    default:
      NonSicuro("Round di un valore che non è un numero");
  }
}

// Int floors, Fix truncates. For currency, the division truncates toward zero, and Int takes one
// away when the remainder is negative: raw -2.5 units gives -3 for Int and -2 for Fix.
Valore ParteIntera(const Valore& v, bool verso_meno_infinito) {
  if (v.IsNull()) return Valore::Null();
  switch (v.tipo) {
    case Tipo::kBoolean:
    case Tipo::kInteger:
      return Valore::Integer(v.intero);
    case Tipo::kLong:
      return Valore::Long(v.intero);
    case Tipo::kCurrency: {
      int64_t q = v.intero / kScala;
      if (verso_meno_infinito && v.intero % kScala < 0) --q;
      return Valore::Moneta(q * kScala);
    }
    case Tipo::kSingle:
    case Tipo::kDouble: {
      ControllaIntero(v, v.reale);
      Valore r = v;
      r.reale = verso_meno_infinito ? std::floor(v.reale) : std::trunc(v.reale);
      return r;
    }
    default:
      NonSicuro("Int o Fix di un valore che non è un numero");
  }
}

// Boolean comes back as Integer; Null stays Null.
Valore Assoluto(const Valore& v) {
  if (v.IsNull()) return Valore::Null();
  switch (v.tipo) {
    case Tipo::kBoolean:
    case Tipo::kInteger:
      return InteroDiTipo(Tipo::kInteger, std::llabs(v.intero));
    case Tipo::kLong:
      return InteroDiTipo(Tipo::kLong, std::llabs(v.intero));
    case Tipo::kCurrency:
      return Valore::Moneta(std::llabs(v.intero));
    case Tipo::kSingle:
    case Tipo::kDouble: {
      Valore r = v;
      r.reale = std::fabs(v.reale);
      return r;
    }
    default:
      NonSicuro("Abs di un valore che non è un numero");
  }
}

// A text, or a whole number as Jet writes it (its digits); any other
// value's text hangs on the regional settings, and the selection refuses it.
std::string TestoOppureIncerto(const Valore& v, std::string_view nome) {
  // Boolean is neither kInteger nor kLong, so it falls into the not-sure branch with dates and
  // reals.
  if (v.tipo == Tipo::kInteger || v.tipo == Tipo::kLong) return std::to_string(v.intero);
  if (v.tipo != Tipo::kText) NonSicuro(std::string(nome) + " di un valore che non è un testo");
  return v.testo;
}

// Blanks, tabs and newlines are removed anywhere before parsing, so " 3 4" reads as 34. Then come
// an optional sign, digits, and an optional point with digits; the rest is ignored: "12abc" gives
// 12, ".5" gives 0.5, "1e3" gives 1000.
Valore Val(const Valore& v) {
  if (v.IsNull()) NonSicuro("Val di Null");
  const std::string t = TestoOppureIncerto(v, "Val");
  std::string s;
  for (char c : t) {
    if (c != ' ' && c != '\t' && c != '\n') s += c;
  }
  size_t i = 0;
  std::string numero;
  if (i < s.size() && s[i] == '&') NonSicuro("Val di un numero esadecimale o ottale");
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) numero += s[i++];
  bool cifre = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') numero += s[i++], cifre = true;
  if (i < s.size() && s[i] == '.') {
    numero += s[i++];
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') numero += s[i++], cifre = true;
  }
  // No digit on either side of the point, as in "abc", "" or "-", gives 0.
  if (!cifre) return Valore::Double(0);
  if (i < s.size() && (s[i] == 'd' || s[i] == 'D')) NonSicuro("Val con un esponente D");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    std::string esponente = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) esponente += s[j++];
    const size_t inizio = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') esponente += s[j++];
    if (j == inizio) NonSicuro("Val con un esponente senza cifre");
    numero += esponente;
  }
  // Only the collected text reaches strtod, so the trailing characters Val ignores never do.
  const double r = std::strtod(numero.c_str(), nullptr);
  // Beyond a Double VB's Val raises an overflow.
  if (!std::isfinite(r)) throw ErroreJet{"Overflow in Val(" + Descrivi(v) + ")"};
  return Valore::Double(r);
}

Valore Str(const Valore& v) {
  if (v.IsNull()) NonSicuro("Str di Null");
  if (v.tipo != Tipo::kInteger && v.tipo != Tipo::kLong) NonSicuro("Str di un valore non intero");
  // Non-negative numbers get a leading blank: 5 becomes " 5", -5 becomes "-5".
  return Valore::Testo((v.intero >= 0 ? " " : "") + std::to_string(v.intero));
}

// Positions are 1-based and `inizio` is at least 1. With a = "abc", b = "bc" and a start of 1, i =
// 0 fails and i = 1 matches, giving 2. A start past the end gives 0.
int64_t InStr(int64_t inizio, const std::u32string& a, const std::u32string& b,
              char32_t (*norma)(char32_t)) {
  if (inizio > static_cast<int64_t>(a.size())) return 0;
  // The loop stops once `b` no longer fits in what is left of `a`.
  for (size_t i = static_cast<size_t>(inizio - 1); i + b.size() <= a.size(); ++i) {
    bool uguale = true;
    for (size_t k = 0; k < b.size() && uguale; ++k) uguale = norma(a[i + k]) == norma(b[k]);
    if (uguale) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

// With three arguments the first is the start; with two the start is 1. The start is checked
// before any Null text gives Null.
Valore Posizione(std::span<const Valore> a) {
  int64_t inizio = 1;
  size_t primo = 0;
  if (a.size() == 3) {
    inizio = InteroArgomento(a[0], "InStr");
    if (inizio < 1) NonSicuro("InStr con un inizio minore di 1");
    primo = 1;
  }
  const Valore& x = Argomento(a, primo, "InStr");
  const Valore& y = Argomento(a, primo + 1, "InStr");
  if (x.IsNull() || y.IsNull()) return Valore::Null();
  const std::u32string sa = Caratteri(TestoOppureIncerto(x, "InStr"));
  const std::u32string sb = Caratteri(TestoOppureIncerto(y, "InStr"));
  // An empty text searched for is found at the start, but only when the start lies within a
  // non-empty text.
  if (sb.empty()) {
    if (sa.empty() || inizio > static_cast<int64_t>(sa.size()))
      NonSicuro("InStr di un testo vuoto fuori dal testo");
    return Valore::Long(inizio);
  }
  // Whether InStr of a query compares texts as the database does or as
  // binary text is not sure: a position that hangs on it is not judged.
  const int64_t p = InStr(inizio, sa, sb, NormaPiega);
  if (p != InStr(inizio, sa, sb, NormaSpoglia)) NonSicuro("InStr che dipende dagli accenti");
  if (p != InStr(inizio, sa, sb, NormaEsatta)) NonSicuro("InStr che dipende dalle maiuscole");
  return Valore::Long(p);
}

// Left, Right and Mid check their numbers before the text, so a negative length on a Null text is
// still not judged.
Valore Parte(std::string_view nome, std::span<const Valore> a) {
  const Valore& s = Argomento(a, 0, nome);
  const std::string n = Maiuscolo(nome);
  if (n == "MID") {
    const int64_t inizio = InteroArgomento(Argomento(a, 1, nome), nome);
    if (inizio < 1) NonSicuro("Mid con un inizio minore di 1");
    int64_t quanti = -1;
    if (a.size() > 2) {
      quanti = InteroArgomento(a[2], nome);
      if (quanti < 0) NonSicuro("Mid con una lunghezza negativa");
    }
    if (s.IsNull()) return Valore::Null();
    const std::u32string t = Caratteri(TestoOppureIncerto(s, nome));
    // A start past the end gives the empty text, not Null.
    if (inizio > static_cast<int64_t>(t.size())) return Valore::Testo("");
    return Valore::Testo(Utf8(std::u32string_view(t).substr(
        static_cast<size_t>(inizio - 1),
        quanti < 0 ? std::u32string_view::npos : static_cast<size_t>(quanti))));
  }
  const int64_t quanti = InteroArgomento(Argomento(a, 1, nome), nome);
  if (quanti < 0) NonSicuro(std::string(nome) + " con una lunghezza negativa");
  if (s.IsNull()) return Valore::Null();
  const std::u32string t = Caratteri(TestoOppureIncerto(s, nome));
  // A length beyond the text takes the whole text: Right("abc", 5) gives "abc".
  const size_t k = std::min(t.size(), static_cast<size_t>(quanti));
  return Valore::Testo(Utf8(n == "LEFT" ? t.substr(0, k) : t.substr(t.size() - k)));
}

// Trim removes only U+0020 blanks, not tabs. Characters are counted as code points, not bytes.
Valore Testuale(std::string_view nome, const Valore& v) {
  if (v.IsNull()) return Valore::Null();
  std::u32string t = Caratteri(TestoOppureIncerto(v, nome));
  const std::string n = Maiuscolo(nome);
  if (n == "UCASE") {
    for (char32_t& c : t) c = Maiuscola(c);
  } else if (n == "LCASE") {
    for (char32_t& c : t) c = Minuscola(c);
  } else {
    if (n == "TRIM" || n == "LTRIM") {
      const size_t p = t.find_first_not_of(U' ');
      // An all-blank text has no non-blank character, so it is erased whole.
      t.erase(0, p == std::u32string::npos ? t.size() : p);
    }
    if (n == "TRIM" || n == "RTRIM") t = SenzaSpaziFinali(std::move(t));
  }
  return Valore::Testo(Utf8(t));
}

// Only kDate is accepted; a text that looks like a date is not judged.
Civile CivileDi(const Valore& v, std::string_view nome) {
  if (v.tipo != Tipo::kDate) NonSicuro(std::string(nome) + " di un valore che non è una data");
  return DaSeriale(v.reale);
}

Valore ParteDiData(std::string_view nome, const Valore& v) {
  if (v.IsNull()) return Valore::Null();
  const Civile c = CivileDi(v, nome);
  const std::string n = Maiuscolo(nome);
  if (n == "YEAR") return Valore::Integer(c.anno);
  if (n == "MONTH") return Valore::Integer(c.mese);
  if (n == "DAY") return Valore::Integer(c.giorno);
  // c.secondi counts from midnight: 30600 gives hour 8 and minute 30.
  if (n == "HOUR") return Valore::Integer(c.secondi / 3600);
  if (n == "MINUTE") return Valore::Integer(c.secondi / 60 % 60);
  // Weekday: 1 Sunday to 7 Saturday; day 0 was a Saturday.
  const int64_t giorno = GiorniDa(c.anno, c.mese, c.giorno);
  // Day 0 gives (0 + 13) % 7 + 1 = 7, Saturday; day 1 gives 1, Sunday. Adding 7 keeps negative
  // remainders in range: day -1 gives 6, Friday.
  return Valore::Integer(((giorno % 7) + 7 + 6) % 7 + 1);
}

int GiorniDelMese(int anno, int mese) {
  static constexpr int kGiorni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400. mese must be 1 to 12.
  const bool bisestile = (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
  return mese == 2 && bisestile ? 29 : kGiorni[mese - 1];
}

Valore DataControllata(const Civile& c) {
  // Years from 100 to 9999 only; anything outside is not judged.
  if (c.anno < 100 || c.anno > 9999) NonSicuro("data fuori dal calendario di Jet");
  return Valore::Data(Seriale(c));
}

// Only yyyy, q, m, d, h, n and s, in any case; others such as w or ww are not judged.
std::string Intervallo(const Valore& v, std::string_view nome) {
  std::string i = TestoOppureIncerto(v, nome);
  for (char& c : i) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (i != "yyyy" && i != "q" && i != "m" && i != "d" && i != "h" && i != "n" && i != "s") {
    NonSicuro("intervallo " + i + " di " + std::string(nome));
  }
  return i;
}

Valore DateAdd(std::span<const Valore> a) {
  const std::string i = Intervallo(Argomento(a, 0, "DateAdd"), "DateAdd");
  const int64_t n = InteroArgomento(Argomento(a, 1, "DateAdd"), "DateAdd");
  const Valore& d = Argomento(a, 2, "DateAdd");
  if (d.IsNull()) NonSicuro("DateAdd di Null");
  Civile c = CivileDi(d, "DateAdd");
  // Month intervals count whole months and clip the day to the new month's length, so day 31 plus
  // one month into a 30-day month gives day 30. The time of day is kept.
  if (i == "yyyy" || i == "q" || i == "m") {
    const int64_t mesi = n * (i == "yyyy" ? 12 : i == "q" ? 3 : 1);
    const int64_t totale = static_cast<int64_t>(c.anno) * 12 + (c.mese - 1) + mesi;
    if (totale < 100 * 12 || totale > 9999 * 12 + 11) NonSicuro("DateAdd fuori dal calendario");
    c.anno = static_cast<int>(totale / 12);
    c.mese = static_cast<int>(totale % 12) + 1;
    c.giorno = std::min(c.giorno, GiorniDelMese(c.anno, c.mese));
    return DataControllata(c);
  }
  const int64_t passo = i == "d" ? 86400 : i == "h" ? 3600 : i == "n" ? 60 : 1;
  const int64_t secondi = GiorniDa(c.anno, c.mese, c.giorno) * 86400 + c.secondi + n * passo;
  // The day and the time of day of the moment, before day 0 too.
  const int64_t giorno = secondi >= 0 ? secondi / 86400 : -((-secondi + 86399) / 86400);
  const Civile r = DaSeriale(static_cast<double>(giorno));
  return DataControllata({r.anno, r.mese, r.giorno, static_cast<int>(secondi - giorno * 86400)});
}

// The result counts the boundaries crossed, not the time passed: the last second of one year to
// the first of the next is 1 for yyyy and 1 for s.
Valore DateDiff(std::span<const Valore> a) {
  const std::string i = Intervallo(Argomento(a, 0, "DateDiff"), "DateDiff");
  const Valore& x = Argomento(a, 1, "DateDiff");
  const Valore& y = Argomento(a, 2, "DateDiff");
  if (x.IsNull() || y.IsNull()) NonSicuro("DateDiff di Null");
  const Civile c1 = CivileDi(x, "DateDiff"), c2 = CivileDi(y, "DateDiff");
  const int64_t g1 = GiorniDa(c1.anno, c1.mese, c1.giorno),
                g2 = GiorniDa(c2.anno, c2.mese, c2.giorno);
  int64_t r;
  if (i == "yyyy") {
    r = c2.anno - c1.anno;
  } else if (i == "q") {
    r = (c2.anno * 4 + (c2.mese - 1) / 3) - (c1.anno * 4 + (c1.mese - 1) / 3);
  } else if (i == "m") {
    r = (c2.anno * 12 + c2.mese) - (c1.anno * 12 + c1.mese);
  } else if (i == "d") {
    r = g2 - g1;
  } else if (i == "h") {
    r = (g2 * 24 + c2.secondi / 3600) - (g1 * 24 + c1.secondi / 3600);
  } else if (i == "n") {
    r = (g2 * 1440 + c2.secondi / 60) - (g1 * 1440 + c1.secondi / 60);
  } else {
    r = (g2 * 86400 + c2.secondi) - (g1 * 86400 + c1.secondi);
  }
  if (r < -2147483648LL || r > 2147483647LL) NonSicuro("DateDiff oltre il campo dei Long");
  return Valore::Long(r);
}

Valore DateValue(const Valore& v) {
  if (v.IsNull()) NonSicuro("DateValue di Null");
  if (v.tipo == Tipo::kDate) {
    // A date loses its time of day, keeping the whole day.
    const Civile c = DaSeriale(v.reale);
    return Valore::Data(static_cast<double>(GiorniDa(c.anno, c.mese, c.giorno)));
  }
  const std::string t = TestoOppureIncerto(v, "DateValue");
  int anno, mese, giorno;
  char fine;
  // The scan returns 3 only when nothing follows the day, and the length must be exactly 10.
  if (t.size() == 10 &&
      std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &anno, &mese, &giorno, &fine) == 3 && mese >= 1 &&
      mese <= 12 && giorno >= 1 && giorno <= GiorniDelMese(anno, mese)) {
    return DataControllata({anno, mese, giorno, 0});
  }
  NonSicuro("DateValue di un testo che non è una data aaaa-mm-gg");
}

Valore DateSerial(std::span<const Valore> a) {
  for (size_t i = 0; i < 3; ++i) {
    const Valore& v = Argomento(a, i, "DateSerial");
    // Boolean passes Intero() but is refused here on its own.
    if (!v.Intero() || v.tipo == Tipo::kBoolean)
      NonSicuro("DateSerial di un valore che non è un intero");
  }
  int64_t anno = a[0].intero;
  // Two-digit years move up a century: 5 gives 2005 and 45 gives 1945.
  if (anno >= 0 && anno <= 29)
    anno += 2000;
  else if (anno >= 30 && anno <= 99)
    anno += 1900;
  // Months beyond 1 to 12 carry into the year with floor division: month 0 is the year before's
  // December, month 13 next year's January.
  const int64_t mesi = anno * 12 + (a[1].intero - 1);
  const int64_t y = mesi >= 0 ? mesi / 12 : -((-mesi + 11) / 12);
  const int64_t m = mesi - y * 12 + 1;
  if (y < 100 || y > 9999) NonSicuro("DateSerial fuori dal calendario");
  // Days count from the 1st of the month, so day 0 is the last day of the month before.
  const int64_t giorno = GiorniDa(static_cast<int>(y), static_cast<int>(m), 1) + a[2].intero - 1;
  const Civile c = DaSeriale(static_cast<double>(giorno));
  return DataControllata(c);
}

}  // namespace

// Names are matched without regard to case. Every argument arrives already worked out, so IIf only
// chooses between two values.
Valore Funzione(std::string_view nome, std::span<const Valore> a, double adesso) {
  const std::string n = Maiuscolo(nome);
  if (n == "CINT") return Converti(Argomento(a, 0, nome), -32768, 32767, false, "CInt");
  if (n == "CLNG")
    return Converti(Argomento(a, 0, nome), -2147483648LL, 2147483647LL, true, "CLng");
  if (n == "ROUND") {
    // A second argument is allowed only as a whole 0.
    if (a.size() > 1 && !(a[1].Intero() && a[1].intero == 0)) NonSicuro("Round con decimali");
    return Arrotonda(Argomento(a, 0, nome));
  }
  if (n == "ABS") return Assoluto(Argomento(a, 0, nome));
  if (n == "INT") return ParteIntera(Argomento(a, 0, nome), true);
  if (n == "FIX") return ParteIntera(Argomento(a, 0, nome), false);
  if (n == "SGN") {
    const Valore& v = Argomento(a, 0, nome);
    if (!v.Numero()) NonSicuro("Sgn di un valore che non è un numero");
    // Currency's sign is taken from its raw integer.
    return Valore::Integer(
        Segno(v.tipo == Tipo::kCurrency ? static_cast<double>(v.intero) : v.ComeDouble()));
  }
  if (n == "LEN") {
    const Valore& v = Argomento(a, 0, nome);
    // Null gives Null. The length counts characters, so "città" is 5.
    if (v.IsNull()) return v;
    return Valore::Long(static_cast<int64_t>(Caratteri(TestoOppureIncerto(v, nome)).size()));
  }
  if (n == "LEFT" || n == "RIGHT" || n == "MID") return Parte(nome, a);
  if (n == "UCASE" || n == "LCASE" || n == "TRIM" || n == "LTRIM" || n == "RTRIM") {
    return Testuale(nome, Argomento(a, 0, nome));
  }
  if (n == "INSTR") return Posizione(a);
  if (n == "NZ") {
    // Nz needs exactly two arguments: Null gives the second, anything else the first.
    if (a.size() != 2) NonSicuro("Nz senza il valore per Null");
    return a[0].IsNull() ? a[1] : a[0];
  }
  if (n == "IIF")
    return Vero(Argomento(a, 0, nome)) ? Argomento(a, 1, nome) : Argomento(a, 2, nome);
  if (n == "ISNULL") return Valore::Booleano(Argomento(a, 0, nome).IsNull());
  if (n == "VAL") return Val(Argomento(a, 0, nome));
  if (n == "STR") return Str(Argomento(a, 0, nome));
  if (n == "YEAR" || n == "MONTH" || n == "DAY" || n == "HOUR" || n == "MINUTE" || n == "WEEKDAY") {
    if (a.size() != 1) NonSicuro(std::string(nome) + " con più argomenti");
    return ParteDiData(nome, a[0]);
  }
  if (n == "DATEADD") return DateAdd(a);
  if (n == "DATEDIFF") return DateDiff(a);
  if (n == "DATEVALUE") return DateValue(Argomento(a, 0, nome));
  if (n == "DATESERIAL") return DateSerial(a);
  if (n == "NOW") return DataCanonica(adesso);
  // Date is the day of `adesso` with its time removed.
  if (n == "DATE") return Valore::Data(std::floor(adesso));
  // An unknown name is a fault of the test, not an error of the query.
  throw std::logic_error("funzione che la prova non conosce: " + std::string(nome));
}

}  // namespace narvos::procfront::jet

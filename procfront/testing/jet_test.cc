// The evaluator of Jet's meaning the selection tests compare against:
// Jet's own answers for the cases that decide (VBA's and Jet's documented
// rules), the text it writes, and the generator's reach.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "procfront/testing/jet_chiamate.h"
#include "procfront/testing/jet_generatore.h"

namespace narvos::procfront::jet {
namespace {

Valore I(int64_t v) { return Valore::Integer(v); }
Valore L(int64_t v) { return Valore::Long(v); }
Valore D(double v) { return Valore::Double(v); }
// Money is held in ten-thousandths, so C(2.5) is Moneta(25000); the cast drops any part below one
// ten-thousandth.
Valore C(double v) { return Valore::Moneta(static_cast<int64_t>(v * 10000)); }
Valore T(const char* s) { return Valore::Testo(s); }
Valore B(bool b) { return Valore::Booleano(b); }
Valore N() { return Valore::Null(); }
// A date from year, month, day and seconds after midnight, turned into Jet's day number by
// Seriale; G(2025, 1, 31, 3600) is 31 January 2025 at 01:00.
Valore G(int a, int m, int g, int secondi = 0) { return Valore::Data(Seriale({a, m, g, secondi})); }
// Each function case goes through Funzione by its VBA name, with 0 passed as its third argument.
Valore F(const char* nome, std::vector<Valore> a) { return Funzione(nome, a, 0); }

// "errore", "incerto" or the value as Descrivi writes it.
std::string Esito(const std::function<Valore()>& f) {
  // Each outcome becomes one string, so a case can expect an error or an unknown as plainly as a
  // value. ErroreJet is Jet's own error, and Incerto is what NonSicuro throws when Jet's answer
  // can't be told. Any other exception escapes and fails the test.
  try {
    return Descrivi(f());
  } catch (const ErroreJet&) {
    return "errore";
  } catch (const Incerto&) {
    return "incerto";
  }
}

// One row of the table: the name SCOPED_TRACE prints on a failure, the computation, and the
// expected text in Esito's terms.
struct CasoJet {
  const char* nome;
  std::function<Valore()> calcolo;
  const char* atteso;
};

const CasoJet kCasi[] = {
    // Whole numbers: halves to even, Jet's ranges, an overflow an error.
    {"CInt(2.5)", [] { return F("CInt", {D(2.5)}); }, "2"},
    {"CInt(3.5)", [] { return F("CInt", {D(3.5)}); }, "4"},
    {"CInt(-2.5)", [] { return F("CInt", {D(-2.5)}); }, "-2"},
    {"CInt(32767.5) overflows", [] { return F("CInt", {D(32767.5)}); }, "errore"},
    {"CInt(-32768.5) is -32768", [] { return F("CInt", {D(-32768.5)}); }, "-32768"},
    {"CInt(40000) overflows", [] { return F("CInt", {L(40000)}); }, "errore"},
    {"CInt of money 2.5", [] { return F("CInt", {C(2.5)}); }, "2"},
    {"CLng(2147483647.5) overflows", [] { return F("CLng", {D(2147483647.5)}); }, "errore"},
    {"CLng(-2147483648.5)", [] { return F("CLng", {D(-2147483648.5)}); }, "-2147483648"},
    {"CLng(1e19) overflows", [] { return F("CLng", {D(1e19)}); }, "errore"},
    {"CLng(-1e300) overflows", [] { return F("CLng", {D(-1e300)}); }, "errore"},
    {"CLng of money beyond", [] { return F("CLng", {C(2147483647.5)}); }, "errore"},
    {"Round(2.5)", [] { return F("Round", {D(2.5)}); }, "2"},
    {"Round(money 3.5)", [] { return F("Round", {C(3.5)}); }, "4.0000"},
    {"Int(-2.5)", [] { return F("Int", {D(-2.5)}); }, "-3"},
    {"Fix(-2.5)", [] { return F("Fix", {D(-2.5)}); }, "-2"},
    {"Int(money -2.5)", [] { return F("Int", {C(-2.5)}); }, "-3.0000"},
    {"Sgn(-0.5)", [] { return F("Sgn", {D(-0.5)}); }, "-1"},
    {"Abs(Null)", [] { return F("Abs", {N()}); }, "Null"},
    // Operators.
    {"3 / 2 divides as reals", [] { return Aritmetica("/", L(3), I(2)); }, "1.5"},
    {"1 / 3 of two Integers: Single or Double", [] { return Aritmetica("/", I(1), I(3)); },
     "incerto"},
    {"7.5 \\ 2 rounds first", [] { return Aritmetica("\\", D(7.5), I(2)); }, "4"},
    {"-7 \\ 2 truncates", [] { return Aritmetica("\\", I(-7), I(2)); }, "-3"},
    {"-7 Mod 3", [] { return Aritmetica("Mod", I(-7), I(3)); }, "-1"},
    {"7.5 Mod 2", [] { return Aritmetica("Mod", D(7.5), I(2)); }, "0"},
    {"2.5 Mod 2", [] { return Aritmetica("Mod", D(2.5), I(2)); }, "0"},
    {"money * 3", [] { return Aritmetica("*", C(1.5), I(3)); }, "4.5000"},
    // A whole result beyond its kind widened, as Jet widens it: an Integer
    // to a Long, a Long to a Double; beyond 2^53 the Double would round
    // what the forms keep exact.
    {"32767 + 1 of two Integers", [] { return Aritmetica("+", I(32767), I(1)); }, "32768"},
    {"- -32768", [] { return Opposto(I(-32768)); }, "32768"},
    {"2147483647 + 1 of two Longs", [] { return Aritmetica("+", L(2147483647), I(1)); },
     "2147483648"},
    {"- -2147483648", [] { return Opposto(L(-2147483647 - 1)); }, "2147483648"},
    {"a Long's square beyond 2^53",
     [] { return Aritmetica("*", L(2147483647), L(2147483647)); }, "incerto"},
    {"a Double of a Long's product times a Long beyond 2^53",
     [] { return Aritmetica("*", Aritmetica("*", L(2147483647), L(2)), L(2147483647)); },
     "incerto"},
    {"text + text", [] { return Aritmetica("+", T("MI"), T("334")); }, "'MI334'"},
    {"text + Null", [] { return Aritmetica("+", T("MI"), N()); }, "Null"},
    {"Null & text", [] { return Concatena(N(), T("a")); }, "'a'"},
    {"Null & Null", [] { return Concatena(N(), N()); }, "Null"},
    {"number & text", [] { return Concatena(L(-5), T("x")); }, "'-5x'"},
    {"date + 1", [] { return Aritmetica("+", G(2025, 1, 31), I(1)); }, "#2025-02-01 00:00:00#"},
    // Comparisons: text without regard to case, nor to an accent's case.
    {"'À' = 'à'", [] { return Confronta("=", T("À"), T("à")); }, "True"},
    {"'CITTÀ' = 'città'", [] { return Confronta("=", T("CITTÀ"), T("città")); }, "True"},
    {"'È' <> 'è'", [] { return Confronta("<>", T("È vero"), T("è vero")); }, "False"},
    {"'città' = 'citta' hangs on the accent", [] { return Confronta("=", T("città"), T("citta")); },
     "incerto"},
    {"trailing blanks", [] { return Confronta("=", T("x"), T("x ")); }, "incerto"},
    {"'abc' < 'ABD'", [] { return Confronta("<", T("abc"), T("ABD")); }, "True"},
    {"'10' < '9' as texts", [] { return Confronta("<", T("10"), T("9")); }, "True"},
    {"order of symbols", [] { return Confronta("<", T("a*"), T("b")); }, "incerto"},
    {"True = -1", [] { return Confronta("=", B(true), I(-1)); }, "True"},
    {"True = 1", [] { return Confronta("=", B(true), I(1)); }, "False"},
    {"money = 2.5", [] { return Confronta("=", C(2.5), D(2.5)); }, "True"},
    {"Null = Null", [] { return Confronta("=", N(), N()); }, "Null"},
    {"dates on one second",
     [] {
       // The second value sits 1e-12 days past the same second; both lie within a millisecond of
       // whole seconds, so the whole-seconds comparison finds them equal.
       return Confronta("=", G(2025, 1, 31, 86399),
                        Valore::Data(Seriale({2025, 1, 31, 86399}) + 1e-12));
     },
     "True"},
    // A time of day plus whole days and back is rounded in Jet's doubles:
    // against the same moment not sure, a second away sure; on a date the
    // days leave its bits as they are.
    {"time + 2 - 2 <> the same time",
     [] {
       // t is one second after day 0. Adding 2 days is not an exact double sum, so the result is
       // flagged as a rounded date, and the flag rides through the subtraction. A value that comes
       // back within 1e-8 of t without equalling it is then reported as not known.
       const Valore t = Valore::Data(1 / 86400.0);
       return Confronta("<>", Aritmetica("-", Aritmetica("+", t, I(2)), I(2)), t);
     },
     "incerto"},
    {"time + 2 - 2 <> a second later",
     [] {
       // A second later lies about 1.2e-5 days away, far outside the 1e-8 band, so the
       // whole-seconds comparison decides: one second against two.
       const Valore t = Valore::Data(1 / 86400.0);
       return Confronta("<>", Aritmetica("-", Aritmetica("+", t, I(2)), I(2)),
                        Valore::Data(2 / 86400.0));
     },
     "True"},
    {"date + 2 - 2 = the same date",
     [] {
       return Confronta("=", Aritmetica("-", Aritmetica("+", G(2025, 1, 31, 3601), I(2)), I(2)),
                        G(2025, 1, 31, 3601));
     },
     "True"},
    // Null logic.
    {"Null AND False", [] { return E(N(), B(false)); }, "False"},
    {"Null AND True", [] { return E(N(), B(true)); }, "Null"},
    {"Null OR True", [] { return O(N(), B(true)); }, "True"},
    {"Null OR False", [] { return O(N(), B(false)); }, "Null"},
    {"NOT Null", [] { return Non(N()); }, "Null"},
    // LIKE with Jet's wildcards, without regard to case.
    {"'a*b' LIKE '[a][*]?'", [] { return Like(T("a*b"), T("[a][*]?")); }, "True"},
    {"'Città' LIKE 'CITT?'", [] { return Like(T("Città"), T("CITT?")); }, "True"},
    {"'CITTÀ' LIKE '*à'", [] { return Like(T("CITTÀ"), T("*à")); }, "True"},
    {"'50%' LIKE '*[%]'", [] { return Like(T("50%"), T("*[%]")); }, "True"},
    {"'#1' LIKE '[#]#'", [] { return Like(T("#1"), T("[#]#")); }, "True"},
    {"'[x]' LIKE '[[]x]'", [] { return Like(T("[x]"), T("[[]x]")); }, "True"},
    {"'abc' LIKE '[!a]*'", [] { return Like(T("abc"), T("[!a]*")); }, "False"},
    {"'Abc' LIKE '[!a]*'", [] { return Like(T("Abc"), T("[!a]*")); }, "False"},
    {"'' LIKE '*'", [] { return Like(T(""), T("*")); }, "True"},
    {"'a1' LIKE 'a#'", [] { return Like(T("a1"), T("a#")); }, "True"},
    {"'ab' LIKE 'a#'", [] { return Like(T("ab"), T("a#")); }, "False"},
    {"% in a pattern", [] { return Like(T("x"), T("x%")); }, "incerto"},
    {"Null LIKE '*'", [] { return Like(N(), T("*")); }, "Null"},
    // Text functions.
    {"Val(' 3 4')", [] { return F("Val", {T(" 3 4")}); }, "34"},
    {"Val('12abc')", [] { return F("Val", {T("12abc")}); }, "12"},
    {"Val('-2.5')", [] { return F("Val", {T("-2.5")}); }, "-2.5"},
    {"Val('1e3')", [] { return F("Val", {T("1e3")}); }, "1000"},
    {"Val('.5')", [] { return F("Val", {T(".5")}); }, "0.5"},
    {"Val('abc')", [] { return F("Val", {T("abc")}); }, "0"},
    {"Str(5)", [] { return F("Str", {I(5)}); }, "' 5'"},
    {"Str(-5)", [] { return F("Str", {L(-5)}); }, "'-5'"},
    {"Str(Null)", [] { return F("Str", {N()}); }, "incerto"},
    {"Left('Città', 4)",
     [] {
       return F("Left", {T("Città"), I(4)});
     },
     "'Citt'"},
    {"Right('Città', 2)",
     [] {
       return F("Right", {T("Città"), I(2)});
     },
     "'tà'"},
    {"Right('ab', 6)",
     [] {
       return F("Right", {T("ab"), I(6)});
     },
     "'ab'"},
    {"Mid('Città', 2, 3)",
     [] {
       return F("Mid", {T("Città"), I(2), I(3)});
     },
     "'itt'"},
    {"Mid('abc', 5)",
     [] {
       return F("Mid", {T("abc"), I(5)});
     },
     "''"},
    {"Len('Città')", [] { return F("Len", {T("Città")}); }, "5"},
    {"Len(Null)", [] { return F("Len", {N()}); }, "Null"},
    {"UCase('città')", [] { return F("UCase", {T("città")}); }, "'CITTÀ'"},
    {"LCase('È')", [] { return F("LCase", {T("È")}); }, "'è'"},
    {"Trim keeps a tab", [] { return F("Trim", {T(" \ta ")}); }, "'\ta'"},
    {"RTrim", [] { return F("RTrim", {T("  a  ")}); }, "'  a'"},
    {"InStr('CITTÀ', 'TÀ')",
     [] {
       return F("InStr", {T("CITTÀ"), T("TÀ")});
     },
     "4"},
    {"InStr(3, 'abcabc', 'bc')",
     [] {
       return F("InStr", {I(3), T("abcabc"), T("bc")});
     },
     "5"},
    {"InStr hanging on the letters' case",
     [] {
       return F("InStr", {T("CITTÀ"), T("tà")});
     },
     "incerto"},
    {"InStr('abc', '')",
     [] {
       return F("InStr", {T("abc"), T("")});
     },
     "1"},
    {"InStr(Null, 'a')",
     [] {
       return F("InStr", {N(), T("a")});
     },
     "Null"},
    {"Nz(Null, 0)",
     [] {
       return F("Nz", {N(), I(0)});
     },
     "0"},
    {"IIf(Null, 1, 2)",
     [] {
       return F("IIf", {N(), I(1), I(2)});
     },
     "2"},
    {"IsNull('')", [] { return F("IsNull", {T("")}); }, "False"},
    // Dates.
    {"DateSerial(2025, 2, 0)",
     [] {
       return F("DateSerial", {I(2025), I(2), I(0)});
     },
     "#2025-01-31 00:00:00#"},
    {"DateSerial(2024, 13, 1)",
     [] {
       return F("DateSerial", {I(2024), I(13), I(1)});
     },
     "#2025-01-01 00:00:00#"},
    {"DateSerial(2025, 0, 32)",
     [] {
       return F("DateSerial", {I(2025), I(0), I(32)});
     },
     "#2025-01-01 00:00:00#"},
    {"DateAdd('m', 1, 31 Jan)",
     [] {
       return F("DateAdd", {T("m"), I(1), G(2025, 1, 31, 3600)});
     },
     "#2025-02-28 01:00:00#"},
    {"DateAdd('yyyy', 1, 29 Feb)",
     [] {
       return F("DateAdd", {T("yyyy"), I(1), G(2024, 2, 29)});
     },
     "#2025-02-28 00:00:00#"},
    {"DateAdd('h', 1, 23:30)",
     [] {
       return F("DateAdd", {T("h"), I(1), G(1899, 12, 30, 84600)});
     },
     "#1899-12-31 00:30:00#"},
    {"DateAdd('q', -1, 31 May)",
     [] {
       return F("DateAdd", {T("q"), I(-1), G(2025, 5, 31)});
     },
     "#2025-02-28 00:00:00#"},
    {"DateDiff('d') across midnight",
     [] {
       return F("DateDiff", {T("d"), G(2025, 1, 1, 86399), G(2025, 1, 2, 1)});
     },
     "1"},
    {"DateDiff('m', 31 Jan, 1 Feb)",
     [] {
       return F("DateDiff", {T("m"), G(2025, 1, 31), G(2025, 2, 1)});
     },
     "1"},
    {"DateDiff('yyyy', 31 Dec, 1 Jan)",
     [] {
       return F("DateDiff", {T("yyyy"), G(2024, 12, 31), G(2025, 1, 1)});
     },
     "1"},
    {"DateDiff('h', 10:59, 11:00)",
     [] {
       return F("DateDiff", {T("h"), G(1899, 12, 30, 39540), G(1899, 12, 30, 39600)});
     },
     "1"},
    {"DateDiff('s') beyond a Long",
     [] {
       return F("DateDiff", {T("s"), G(1900, 1, 1), G(2099, 12, 31)});
     },
     "incerto"},
    {"DateDiff('n') backwards",
     [] {
       return F("DateDiff", {T("n"), G(2025, 1, 1, 61), G(2025, 1, 1, 0)});
     },
     "-1"},
    {"Weekday of 1 March 2025, a Saturday", [] { return F("Weekday", {G(2025, 3, 1)}); }, "7"},
    {"Weekday of 2 March 2025, a Sunday", [] { return F("Weekday", {G(2025, 3, 2, 43200)}); }, "1"},
    {"Year of a time alone", [] { return F("Year", {Valore::Data(0.5)}); }, "1899"},
    {"Hour(23:00) stored a hair below",
     [] { return F("Hour", {Valore::Data(23.0 / 24.0 - 1e-12)}); }, "23"},
    {"Minute(Null)", [] { return F("Minute", {N()}); }, "Null"},
    {"DateValue of a date and time", [] { return F("DateValue", {G(2025, 1, 31, 86399)}); },
     "#2025-01-31 00:00:00#"},
    {"DateValue('2024-02-29')", [] { return F("DateValue", {T("2024-02-29")}); },
     "#2024-02-29 00:00:00#"},
    // VB's Val: blanks stripped from the whole text, beyond a Double an
    // overflow.
    {"Val('1e3 3')", [] { return F("Val", {T("1e3 3")}); }, "9.9999999999999995e+32"},
    {"Val('1e3 3 4') overflows", [] { return F("Val", {T("1e3 3 4")}); }, "errore"},
    {"Val('-1e400') overflows", [] { return F("Val", {T("-1e400")}); }, "errore"},
    {"Val('1e-400')", [] { return F("Val", {T("1e-400")}); }, "0"},
};

// Each case runs under its own name, and EXPECT_EQ lets the loop go on, so every broken rule is
// reported in one run.
TEST(JetEvaluator, GivesJetsAnswersWhereTheFormsDiffer) {
  for (const CasoJet& c : kCasi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Esito(c.calcolo), c.atteso);
  }
}

// Tree builders: a column by its index in the row and the text it is written as, a constant with
// its written text, and a comparison node.
Nodo Col(int i, const char* scritto) { return Colonna(i, scritto); }
Nodo K(Valore v, const char* scritto) { return Costante(std::move(v), scritto); }
Nodo Conf(const char* op, Nodo a, Nodo b) {
  return Binario(Nodo::Genere::kConfronto, op, std::move(a), std::move(b));
}

TEST(JetEvaluator, AnErrorStopsTheQueryOnlyWhereJetMustLookAtIt) {
  // The row is lPKId 1, sTipo 'O' and lScatti 40000, so CInt of lScatti overflows the Integer
  // range; Jet stops wherever it must evaluate that call.
  const std::vector<Valore> riga = {L(1), T("O"), L(40000)};
  Nodo cint = Conf("=", Chiamata("CInt", {Col(2, "lScatti")}), K(I(1), "1"));
  struct Caso {
    const char* nome;
    Nodo n;
    const char* atteso;
  };
  // 'o' matches the row's 'O' because texts compare without regard to case, so that AND must
  // evaluate its other side and meets the error. A false AND side or a true OR side lets Jet skip
  // the call, so whether the error happens is not known.
  const Caso casi[] = {
      {"alone", cint, "errore"},
      {"AND with a true side",
       Binario(Nodo::Genere::kAnd, "AND", Conf("=", Col(1, "sTipo"), K(T("o"), "'o'")), cint),
       "errore"},
      {"AND with a false side: Jet may skip it",
       Binario(Nodo::Genere::kAnd, "AND", Conf("=", Col(1, "sTipo"), K(T("I"), "'I'")), cint),
       "incerto"},
      {"OR with a true side: Jet may skip it",
       Binario(Nodo::Genere::kOr, "OR", Conf("=", Col(1, "sTipo"), K(T("O"), "'O'")), cint),
       "incerto"},
      {"IIf's other branch",
       Chiamata("IIf", {K(B(true), "True"), K(I(1), "1"), Chiamata("CInt", {Col(2, "lScatti")})}),
       "1"},
      {"IIf's branch taken",
       Chiamata("IIf", {K(B(false), "False"), K(I(1), "1"), Chiamata("CInt", {Col(2, "lScatti")})}),
       "errore"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Esito([&] { return Valuta(c.n, riga, 0); }), c.atteso);
  }
}

// Where what a row gives is not known, an error a node meets on it may be
// met by one form and skipped by the other (each works operands out in its
// own order): it is told beside what is not known, even where that hides
// the node from the evaluation.
TEST(JetEvaluator, AnErrorANodeMeetsIsToldBesideWhatIsNotKnown) {
  const std::vector<Valore> riga = {L(1), T("O"), L(40000)};
  Nodo cint = Conf("=", Chiamata("CInt", {Col(2, "lScatti")}), K(I(1), "1"));
  // cint_ok applies CInt to lPKId, which is 1 on this row, so it never overflows.
  Nodo cint_ok = Conf("=", Chiamata("CInt", {Col(0, "lPKId")}), K(I(1), "1"));
  // An order of texts beyond letters and digits: not known.
  Nodo ignoto = Conf("<", Col(1, "sTipo"), K(T("a-b"), "'a-b'"));
  // falso is false on this row since 'O' is not 'I', so every AND built on it is False wherever
  // its other side is known.
  Nodo falso = Conf("=", Col(1, "sTipo"), K(T("I"), "'I'"));
  const auto e = [](Nodo a, Nodo b) {
    return Binario(Nodo::Genere::kAnd, "AND", std::move(a), std::move(b));
  };
  struct Caso {
    const char* nome;
    Nodo n;
    const char* esito;
    bool errore;
  };
  // The second expectation checks ErroreInUnNodo apart from the result. An IIf whose condition is
  // not known gives incerto either way, but only the tree holding CInt of lScatti reports an
  // error.
  const Caso casi[] = {
      {"an error alone", cint, "errore", true},
      {"beside a false side", e(falso, cint), "incerto", true},
      {"in a branch of an IIf whose condition is not known",
       Chiamata("IIf", {ignoto, e(falso, cint), K(B(false), "False")}), "incerto", true},
      {"no error where nothing is known",
       Chiamata("IIf", {ignoto, e(falso, cint_ok), K(B(false), "False")}), "incerto", false},
      {"no error at all", e(falso, cint_ok), "False", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Esito([&] { return Valuta(c.n, riga, 0); }), c.esito);
    EXPECT_EQ(ErroreInUnNodo(c.n, riga, 0), c.errore);
  }
}

TEST(JetEvaluator, WritesJetsTextWithTheParenthesesItsPrecedenceNeeds) {
  // Scrivi must write each tree as text Jet parses back into the same tree. A comparison nested on
  // the left needs no parentheses, since = groups to the left, but one nested on the right does.
  // NOT binds looser than =, so it needs parentheses only over an OR.
  Nodo tipo = Col(1, "sTipo");
  Nodo scatti = Col(2, "[lScatti]");
  struct Caso {
    Nodo n;
    const char* testo;
  };
  Nodo negativo = Unario(Nodo::Genere::kOpposto, K(I(-5), "-5"));
  Nodo somma = Binario(Nodo::Genere::kAritmetica, "+", scatti, K(I(1), "1"));
  Nodo conf = Conf("=", tipo, K(T("O"), "'O'"));
  Nodo o = Binario(Nodo::Genere::kOr, "OR", conf, conf);
  Nodo isnull = Unario(Nodo::Genere::kIsNull, conf);
  // negato turns IS NULL into IS NOT NULL; the comparison beneath is parenthesised.
  isnull.negato = true;
  // & binds looser than +, so a sum beside & needs no parentheses. Mod and * bind tighter than +,
  // so a sum under them does. A sum on the right of - is parenthesised because - groups to the
  // left.
  const Caso casi[] = {
      {Conf("=", conf, K(B(true), "True")), "sTipo = 'O' = True"},
      {Conf("=", K(B(true), "True"), conf), "True = (sTipo = 'O')"},
      {Unario(Nodo::Genere::kNot, conf), "NOT sTipo = 'O'"},
      {Unario(Nodo::Genere::kNot, o), "NOT (sTipo = 'O' OR sTipo = 'O')"},
      {Binario(Nodo::Genere::kAnd, "AND", o, conf), "(sTipo = 'O' OR sTipo = 'O') AND sTipo = 'O'"},
      {negativo, "-(-5)"},
      {Binario(Nodo::Genere::kAritmetica, "Mod", somma, K(I(3), "3")), "([lScatti] + 1) Mod 3"},
      {Binario(Nodo::Genere::kAritmetica, "*", somma, somma), "([lScatti] + 1) * ([lScatti] + 1)"},
      {Binario(Nodo::Genere::kAritmetica, "-", scatti, somma), "[lScatti] - ([lScatti] + 1)"},
      {Binario(Nodo::Genere::kConcatena, "&", tipo, somma), "sTipo & [lScatti] + 1"},
      {isnull, "(sTipo = 'O') IS NOT NULL"},
  };
  for (const Caso& c : casi) EXPECT_EQ(Scrivi(c.n), c.testo);
}

TEST(JetEvaluator, TheWhereFollowsTheDateConditionAsTheBuiltTextReadsIt) {
  // Where "sTipo = 'O' OR sTipo = 'I'" after From=<today>: the AND takes
  // the first side alone.
  Tabella t;
  // Column 0 is lPKId, as Tabella requires; sTipo here is compared only with =.
  t.colonne = {
      {"lPKId", Specie::kIntero}, {"dData", Specie::kData}, {"sTipo", Specie::kTesto, true}};
  // 1 March 2025 at midnight; keys 2 and 3 fall on the day before and key 4 has no date.
  const double oggi = Seriale({2025, 3, 1, 0});
  t.righe = {{L(1), Valore::Data(oggi), T("O")},
             {L(2), Valore::Data(oggi - 1), T("O")},
             {L(3), Valore::Data(oggi - 1), T("I")},
             {L(4), N(), T("I")}};
  Selezione s;
  s.filtro = {"<today>", "", "Chiamate", "sTipo = 'O' OR sTipo = 'I'", ""};
  s.dal = oggi;
  s.dove = Binario(Nodo::Genere::kOr, "OR", Conf("=", Col(2, "sTipo"), K(T("O"), "'O'")),
                   Conf("=", Col(2, "sTipo"), K(T("I"), "'I'")));
  const Attese a = Atteso(s, t, 0);
  EXPECT_EQ(a.esito, Attese::Esito::kChiamate);
  // Key 1 passes the date condition and the first side. Key 2 fails the date and is not 'I'. Key 3
  // passes the OR's second side on its own. Key 4 has a Null date, but the AND still gives False
  // because 'I' fails sTipo = 'O', and then its 'I' satisfies the OR.
  EXPECT_EQ(a.chiavi, (std::set<int64_t>{1, 3, 4}));
}

// Every tratto the generator knows comes up in a few thousand selections,
// and the same seed draws the same texts.
TEST(JetGenerator, DrawsEveryOperatorAndFunctionAndRepeatsItselfFromASeed) {
  const Tabella t = ChiamateDiProva();
  // Two generators over the same table, seed and day must draw identical selections step by step;
  // ASSERT_EQ stops at the first divergence, since every later draw would differ too.
  Generatore g(t, 7, OggiDiProva()), h(t, 7, OggiDiProva());
  std::map<std::string, int> visti;
  for (int i = 0; i < 3000; ++i) {
    const Selezione s = g.Prossima();
    const Selezione r = h.Prossima();
    ASSERT_EQ(s.filtro.where, r.filtro.where);
    EXPECT_LE(s.filtro.where.size(), 1000u);
    for (const std::string& tratto : s.tratti) ++visti[tratto];
  }
  // Both directions are checked: every tratto the generator lists is drawn at least once in 3000
  // selections, and every tratto drawn is one it lists.
  for (const std::string& tratto : Generatore::TuttiITratti())
    EXPECT_GT(visti[tratto], 0) << tratto;
  for (const auto& [tratto, n] : visti) {
    const auto& tutti = Generatore::TuttiITratti();
    EXPECT_NE(std::find(tutti.begin(), tutti.end(), tratto), tutti.end()) << tratto;
  }
}

}  // namespace
}  // namespace narvos::procfront::jet

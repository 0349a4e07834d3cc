/*
 * Builds a fixed table of test calls and writes it into the database. ChiamateDiProva walks the
 * columns of ColonneSelezionabili for each row: lPKId takes the row number, and every other column
 * takes a value from UnValore. All those values come from one Sequenza shared by the whole table,
 * which starts from the same state on each call. So the same count of rows gives the same values,
 * but adding, dropping or reordering a column or a draw shifts every later value. ScriviChiamate
 * turns each Valore into a db::Value through NelDatabase and replaces the table's rows inside one
 * transaction.
 */
#include "procfront/testing/jet_chiamate.h"

#include <cmath>

#include "platform/db/values.h"

namespace narvos::procfront::jet {

namespace {

// A fixed sequence for the rows (splitmix64).
class Sequenza {
 public:
  // Returns a number from 0 to n - 1. Each call first advances the state by a fixed step, then
  // mixes it, so the result depends only on how many draws came before.
  uint64_t Tira(uint64_t n) {
    stato_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = stato_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // n must not be zero; callers pass only the sizes of lists written out here, none of them
    // empty.
    return z % n;
  }

 private:
  // The fixed starting state is why every table built has the same rows.
  uint64_t stato_ = 90;
};

// The time of day goes to Seriale as seconds since midnight, so 8:30 becomes 30600.
double Momento(int anno, int mese, int giorno, int ore = 0, int minuti = 0, int secondi = 0) {
  return Seriale({anno, mese, giorno, ore * 3600 + minuti * 60 + secondi});
}

Valore Moneta(double v) { return Valore::Moneta(std::llround(v * 10000.0)); }

Valore Testi(Sequenza& s, const std::vector<const char*>& testi) {
  return Valore::Testo(testi[s.Tira(testi.size())]);
}

Valore DaElenco(Sequenza& s, const std::vector<Valore>& elenco) {
  return elenco[s.Tira(elenco.size())];
}

// One value of column `nome` for a row: an edge value from its list, or
// one drawn from its ordinary range; Null now and then.
Valore UnValore(Sequenza& s, const std::string& nome) {
  // rfind at position 0 tests for the prefix. The sCampo columns and dRisposta are Null 15 times
  // in 100, every other column 8 in 100.
  const uint64_t null = nome.rfind("sCampo", 0) == 0 || nome == "dRisposta" ? 15 : 8;
  // The Null draw comes before the draw of `ordinario`, so a Null value costs one draw and a
  // non-Null one at least two.
  if (nome != "lPKId" && s.Tira(100) < null) return Valore::Null();
  // This is drawn even for the columns below that never read it, so removing it would shift every
  // later value.
  const bool ordinario = s.Tira(100) < 35;
  if (nome == "dData") {
    if (ordinario) {
      // A whole day from a span of 121 days. 60 in 100 stay at midnight; the rest get a fraction
      // of a day, seconds / 86400.
      const double giorno = Momento(2024, 12, 1) + static_cast<double>(s.Tira(121));
      return Valore::Data(s.Tira(100) < 60 ? giorno
                                           : giorno + static_cast<double>(s.Tira(86400)) / 86400.0);
    }
    // The edge dates: month ends, a leap day, and moments one second either side of midnight.
    return DaElenco(
        s, {Valore::Data(Momento(2025, 1, 1)), Valore::Data(Momento(2025, 1, 31, 23, 59, 59)),
            Valore::Data(Momento(2025, 1, 31)), Valore::Data(Momento(2025, 2, 1)),
            Valore::Data(Momento(2025, 2, 1, 0, 0, 1)), Valore::Data(Momento(2025, 2, 28)),
            Valore::Data(Momento(2025, 2, 28, 12)), Valore::Data(Momento(2024, 2, 29)),
            Valore::Data(Momento(2024, 12, 31, 23, 59, 59)), Valore::Data(Momento(2025, 3, 1)),
            Valore::Data(Momento(2025, 3, 1, 8, 30)), Valore::Data(Momento(2025, 3, 31)),
            Valore::Data(Momento(2099, 12, 31)), Valore::Data(Momento(2000, 1, 1))});
  }
  if (nome == "dOra") {
    // A time alone, a fraction of a day: a draw of 43200 seconds gives 0.5.
    if (ordinario) return Valore::Data(static_cast<double>(s.Tira(86400)) / 86400.0);
    return DaElenco(
        s, {Valore::Data(0), Valore::Data(Momento(1899, 12, 30, 23, 59, 59)), Valore::Data(0.5),
            Valore::Data(Momento(1899, 12, 30, 0, 0, 1)),
            Valore::Data(Momento(1899, 12, 30, 12, 30)), Valore::Data(Momento(1899, 12, 30, 23)),
            Valore::Data(0.25), Valore::Data(Momento(1899, 12, 30, 18, 45, 30))});
  }
  if (nome == "dDurata") {
    // Durations in seconds, stored as a fraction of a day: 90 s becomes 90 / 86400. Ordinary ones
    // stay under 1200 s; the edges reach 86399, one second short of a day.
    static constexpr int kSecondi[] = {0, 30, 90, 59, 60, 3600, 150, 1, 86399, 45};
    const uint64_t secondi =
        ordinario ? s.Tira(1200) : static_cast<uint64_t>(kSecondi[s.Tira(std::size(kSecondi))]);
    return Valore::Data(static_cast<double>(secondi) / 86400.0);
  }
  if (nome == "dRisposta") {
    // No edge list here: a day within 40 of a start, plus a drawn time.
    return Valore::Data(Momento(2025, 2, 1) + static_cast<double>(s.Tira(40)) +
                        static_cast<double>(s.Tira(86400)) / 86400.0);
  }
  if (nome == "lScatti") {
    // Ordinary counts run from 0 to 20. The edges straddle the ends of Integer and Long;
    // -2147483647 - 1 keeps the literal within range.
    if (ordinario) return Valore::Long(static_cast<int64_t>(s.Tira(21)));
    static constexpr int64_t kScatti[] = {
        0,     1,     2,      3,      5,      -1, -3, 2147483647, -2147483647 - 1,
        32767, 32768, -32768, -32769, 100000, 7};
    return Valore::Long(kScatti[s.Tira(std::size(kScatti))]);
  }
  if (nome == "iStato") {
    // Ordinary states are -1, 0 or 1; the edges include both ends of Integer.
    if (ordinario) return Valore::Integer(static_cast<int64_t>(s.Tira(3)) - 1);
    static constexpr int64_t kStati[] = {-1, 0, 1, 2, 32767, -32768};
    return Valore::Integer(kStati[s.Tira(std::size(kStati))]);
  }
  if (nome == "cTariffa_c") {
    // The value is given in raw ten-thousandths: a draw d gives d * 100 - 5000000, so from -500.00
    // to 499.99 in steps of 0.01. A draw of 0 gives -500.
    if (ordinario) return Valore::Moneta(static_cast<int64_t>(s.Tira(100000)) * 100 - 5000000);
    // Halves on both sides of zero and just inside and outside the ends of Integer and Long, for
    // the rounding of CInt, CLng and Round.
    static constexpr double kTariffe[] = {
        0.5,     1.5,          2.5,           -2.5,         -0.5,   3.5,    32767.5, -32768.5,
        32766.5, 2147483647.5, -2147483648.5, 2147483646.5, 0.1234, 1.0001, 0,       100};
    return Moneta(kTariffe[s.Tira(std::size(kTariffe))]);
  }
  if (nome == "cCosto1_c") {
    // A draw d gives d hundredths of a unit in raw terms: 0 to 49.99 in cents.
    if (ordinario) return Valore::Moneta(static_cast<int64_t>(s.Tira(5000)) * 100);
    static constexpr double kCosti[] = {0, 0.25, 1.75, -1.25, 999999.9999, 0.0001};
    return Moneta(kCosti[s.Tira(std::size(kCosti))]);
  }
  if (nome == "cCosto2_c") {
    // A second Null draw of 40 in 100, on top of the one above. This column ignores `ordinario`.
    if (s.Tira(100) < 40) return Valore::Null();
    return Valore::Moneta(static_cast<int64_t>(s.Tira(2000)) * 50);
  }
  if (nome == "rDifferenzaPerc_c") {
    // A draw of 0 to 800, minus 400, times 0.25: from -100 to 100 in quarters. A draw of 402 gives
    // 0.5.
    if (ordinario)
      return Valore::Single(static_cast<double>(static_cast<int64_t>(s.Tira(801)) - 400) * 0.25);
    static constexpr double kReali[] = {0.5,     1.5,      2.5,          -2.5, 0,    0.25, 1024.5,
                                        32767.5, -32768.5, 2147483648.0, 1e10, -0.5, 3.75};
    return Valore::Single(kReali[s.Tira(std::size(kReali))]);
  }
  // Repeated entries such as "O" and "I" come up more often. The empty text sits alongside Null.
  if (nome == "sSito") return Testi(s, {"MI", "mi", "Mi", "RM", "TO", ""});
  if (nome == "sTipo") return Testi(s, {"O", "o", "I", "O", "I", ""});
  if (nome == "sDerivato") return Testi(s, {"101", "0101", "202", "", "9", "1010"});
  if (nome == "sLinea") return Testi(s, {"1", "2", "A1", "a1", ""});
  if (nome == "sNumero") return Testi(s, {"0212345678", "3471234567", "", "00441234"});
  if (nome == "sCampo1") {
    return Testi(
        s, {"Città", "CITTÀ", "città", "È vero", "è vero", "a*b", "a?b", "#1", "[x]", "50%", "a_b",
            "O'Hara", "  spazi  ", "", "ABC", "abc", "Abc", "perché", "PERCHÉ"});
  }
  if (nome == "sCampo2") {
    return Testi(s,
                 {"CITTÀ", "città", "x", " x", "Àncora", "àncora", "1", "10", "9", "dice \"sì\""});
  }
  if (nome == "sCampo3") {
    return Testi(s,
                 {"12abc", " 3 4", "-2.5", "1e3", "abc", "", "0", "32767.5", "2147483648", ".5"});
  }
  if (nome == "sCampo4")
    return Testi(s, {"\\", "a\\b", "%", "_", "*", "?", "#", "[", "]", "[!", ""});
  // Reached only for a name not listed; every column of ColonneSelezionabili other than lPKId is
  // listed.
  return Valore::Null();
}

// Boolean, Integer and Long all go out as whole numbers; Currency keeps its raw scaled integer.
db::Value NelDatabase(const Valore& v) {
  switch (v.tipo) {
    case Tipo::kNull:
      return db::Value();
    case Tipo::kBoolean:
    case Tipo::kInteger:
    case Tipo::kLong:
      return db::Value(v.intero);
    case Tipo::kCurrency:
      return db::Value(Currency::FromRaw(v.intero));
    case Tipo::kSingle:
    case Tipo::kDouble:
      return db::Value(v.reale);
    case Tipo::kDate:
      return db::Value(Date(v.reale));
    case Tipo::kText:
      return db::Value(v.testo);
  }
  // Reached only for a tipo outside the cases of the switch.
  return db::Value();
}

}  // namespace

// This order is the order of each row's values and of the INSERT's columns.
std::vector<ColonnaChiamate> ColonneSelezionabili() {
  return {
      {"lPKId", Specie::kIntero},
      {"dData", Specie::kData},
      {"dOra", Specie::kData},
      {"dDurata", Specie::kData},
      {"dRisposta", Specie::kData},
      {"lScatti", Specie::kIntero},
      {"iStato", Specie::kIntero},
      {"cTariffa_c", Specie::kMoneta},
      {"cCosto1_c", Specie::kMoneta},
      {"cCosto2_c", Specie::kMoneta},
      {"rDifferenzaPerc_c", Specie::kReale},
      {"sSito", Specie::kTesto, true},
      {"sTipo", Specie::kTesto, true},
      {"sDerivato", Specie::kTesto, true},
      {"sLinea", Specie::kTesto, true},
      {"sNumero", Specie::kTesto, true},
      {"sCampo1", Specie::kTesto},
      {"sCampo2", Specie::kTesto},
      {"sCampo3", Specie::kTesto},
      {"sCampo4", Specie::kTesto},
  };
}

// Keys run from 1 to `quante`; zero or less gives a table with no rows.
Tabella ChiamateDiProva(int quante) {
  Tabella t;
  t.colonne = ColonneSelezionabili();
  Sequenza s;
  for (int i = 1; i <= quante; ++i) {
    std::vector<Valore> riga;
    for (const ColonnaChiamate& c : t.colonne) {
      // lPKId takes the row number and draws nothing from the sequence.
      riga.push_back(c.nome == "lPKId" ? Valore::Long(i) : UnValore(s, c.nome));
    }
    t.righe.push_back(std::move(riga));
  }
  return t;
}

// With the 20 columns here the text is "INSERT INTO Chiamate (lPKId, …) VALUES (?, …)" with 20
// placeholders, built once and run for each row.
void ScriviChiamate(db::Connection& conn, const Tabella& t) {
  std::string sql = "INSERT INTO Chiamate (";
  std::string segnaposti;
  for (size_t i = 0; i < t.colonne.size(); ++i) {
    sql += (i > 0 ? ", " : "") + t.colonne[i].nome;
    segnaposti += i > 0 ? ", ?" : "?";
  }
  sql += ") VALUES (" + segnaposti + ")";
  db::Transaction tr(conn);
  // Deleting inside the same transaction as the inserts leaves only `t`'s rows once Commit runs.
  conn.Execute("DELETE FROM Chiamate");
  for (const std::vector<Valore>& riga : t.righe) {
    std::vector<db::Value> valori;
    for (const Valore& v : riga) valori.push_back(NelDatabase(v));
    conn.Execute(sql, valori);
  }
  tr.Commit();
}

// Midnight of the day, with no fraction.
double OggiDiProva() { return Momento(2025, 3, 1); }

}  // namespace narvos::procfront::jet

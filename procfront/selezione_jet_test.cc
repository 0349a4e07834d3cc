// The calls each form of the database selects for a call selection of
// vproc.ini, against the calls Jet selects with it: selections drawn at
// random from a grammar of Jet's SQL (procfront/testing/jet_generatore.h),
// the calls Jet selects worked out by an evaluator of Jet's meaning
// (jet_valore.h) over the rows read from the database, and the calls the
// run would cost read through the same path as the run's own selection.
// Both forms: the program folder's database file, and a copy of it on the
// test server (scripts/pg-env); the server's tests run every selection on
// the file as well, and the two forms must give the same calls (or both
// refuse) on those the evaluator does not judge too.
//
// The seed is printed with every failure; NARVOS_SELECTION_SEED sets it
// (a number, or "random" for one from the clock) and
// NARVOS_SELECTION_COUNT the number of selections a form, to reproduce a
// run or to search further; NARVOS_SELECTION_SHOW how many of the wrong
// ones to tell in full (12), the shortest first.
//
// The selection is read by the parser (platform/db/jet/), which gives
// every node Jet's meaning on both forms; the run reads it through
// ChiamateDellaSelezione (procfront/query.h), as the engine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <variant>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront/query.h"
#include "procfront/testing/jet_chiamate.h"
#include "procfront/testing/jet_generatore.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the hook

// What a selection gives the run: the keys of the calls it would cost, or
// its refusal with the message the user reads.
struct Selezionate {
  bool rifiutata = false;
  std::string messaggio;
  std::set<int64_t> chiavi;
};

// The selection as a run makes it: the SELECT built from the five values
// of vproc.ini on the day `oggi`, read by the parser and opened as the
// engine opens its Filter (engine/costing/selezione.h, the key set of the
// calls' own lPKId, each call once, a text that only reads). The one place
// these tests reach the product.
Selezionate Seleziona(db::Connection& conn, const FiltroChiamate& filtro, Date oggi) {
  Selezionate r;
  const std::variant<std::vector<int64_t>, std::string> esito =
      ChiamateDellaSelezione(conn, filtro, oggi);
  if (const std::string* messaggio = std::get_if<std::string>(&esito)) {
    r.rifiutata = true;
    r.messaggio = *messaggio;
  } else {
    for (const int64_t k : std::get<std::vector<int64_t>>(esito)) r.chiavi.insert(k);
  }
  return r;
}

// ------------------------------------------------------------ the databases

Date Oggi() { return Date(jet::OggiDiProva()); }

// Now as a day number in local time, for Now() and Date() of the selections.
double Adesso() {
  const std::time_t t = std::time(nullptr);
  std::tm locale{};
  localtime_r(&t, &locale);
  return jet::Seriale({locale.tm_year + 1900, locale.tm_mon + 1, locale.tm_mday,
                       locale.tm_hour * 3600 + locale.tm_min * 60 + locale.tm_sec});
}

uint64_t Seme() {
  const char* s = std::getenv("NARVOS_SELECTION_SEED");
  if (s == nullptr || *s == '\0') return 20250301;
  if (std::string_view(s) == "random") {
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return std::strtoull(s, nullptr, 10);
}

int Quante(const char* variabile, int normale) {
  const char* s = std::getenv(variabile);
  return s == nullptr || *s == '\0' ? normale : std::atoi(s);
}

// A program folder whose calls are the test's (jet_chiamate.h), and its
// copy on the test server, made once for every test here.
class SelezioneJet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new narvos::testing::TempDir();
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    plan.calls = 1;
    cartella_ =
        new fixtures::ProgramFolder(fixtures::BuildProgramFolder(dir_->path() / "cartella", plan));
    auto conn = db::OpenSqliteFile(cartella_->product_db.string());
    jet::ScriviChiamate(*conn, jet::ChiamateDiProva());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete cartella_;
    cartella_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // The engine's connection to the file.
  static std::unique_ptr<db::Connection> File() {
    db::OpenOptions o;
    o.wal = true;
    return db::Open(db::AccessConnectionText(cartella_->product_db.string()), o);
  }

  // A connection to the copy on the server; nullptr (the test skipped) when
  // there is no test server.
  static std::unique_ptr<db::Connection> Server() {
    const char* testo = std::getenv("NARVOS_PG_CONN");
    if (testo == nullptr || *testo == '\0') return nullptr;
    if (server_ == nullptr) {
      server_ = new sqlsetup::DatabaseServerTemporaneo(testo, "narvos_selezione_jet",
                                                       cartella_->product_db, schema::ProductSql());
    }
    db::OpenOptions o;
    o.wal = true;
    return db::Open(server_->TestoConnessione(), o);
  }

  static narvos::testing::TempDir* dir_;
  static fixtures::ProgramFolder* cartella_;
  static sqlsetup::DatabaseServerTemporaneo* server_;
};

narvos::testing::TempDir* SelezioneJet::dir_ = nullptr;
fixtures::ProgramFolder* SelezioneJet::cartella_ = nullptr;
sqlsetup::DatabaseServerTemporaneo* SelezioneJet::server_ = nullptr;

#define SERVER_OR_SKIP(conn)                                                       \
  std::unique_ptr<db::Connection> conn = Server();                                 \
  if (conn == nullptr) {                                                           \
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)"; \
    GTEST_SKIP() << "no test server (scripts/pg-env)";                             \
  }

// ------------------------------------------------------------ reports

std::string Chiavi(const std::set<int64_t>& s, size_t quante = 12) {
  std::string r;
  size_t n = 0;
  for (int64_t k : s) {
    if (n++ == quante) return r + " … (" + std::to_string(s.size()) + ")";
    r += (r.empty() ? "" : " ") + std::to_string(k);
  }
  return r.empty() ? "nessuna" : r;
}

std::string Differenza(const std::set<int64_t>& a, const std::set<int64_t>& b) {
  std::set<int64_t> d;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(d, d.end()));
  return Chiavi(d);
}

std::string Valori(const FiltroChiamate& f) {
  return "From=" + f.from + " | Until=" + f.until + " | Table=" + f.table + " | Where=" + f.where +
         " | Order=" + f.order;
}

// The selections a form got wrong, counted by what went wrong and by the
// tratti they held, and the shortest of them told in full.
class Rendiconto {
 public:
  explicit Rendiconto(std::string forma, uint64_t seme) : forma_(std::move(forma)), seme_(seme) {}

  void Giudicata() { ++giudicate_; }
  void NonGiudicata(const std::string& perche) {
    ++non_giudicate_[perche.substr(0, perche.find(" (lPKId"))];
  }
  void Sbagliata(const std::string& genere, const std::set<std::string>& tratti,
                 std::string racconto, size_t lunghezza) {
    ++sbagliate_[genere];
    for (const std::string& t : tratti) ++per_tratto_[t];
    esempi_.emplace(lunghezza, std::move(racconto));
    if (esempi_.size() > static_cast<size_t>(Quante("NARVOS_SELECTION_SHOW", 12)))
      esempi_.erase(std::prev(esempi_.end()));
  }
  // The forms differ where they may (see Diverse): not wrong, counted.
  void Scusata(const std::string& perche) { ++scusate_[perche]; }
  void Tratti(const std::set<std::string>& tratti) {
    for (const std::string& t : tratti) ++tratti_[t];
  }
  bool Pulito() const { return sbagliate_.empty(); }

  std::string Testo() const {
    std::ostringstream o;
    size_t sbagliate = 0;
    for (const auto& [g, n] : sbagliate_) sbagliate += static_cast<size_t>(n);
    size_t saltate = 0;
    for (const auto& [g, n] : non_giudicate_) saltate += static_cast<size_t>(n);
    o << forma_ << " (seed " << seme_ << ", NARVOS_SELECTION_SEED=" << seme_ << "): " << giudicate_
      << " selections judged, " << sbagliate << " wrong, " << saltate << " not judged\n";
    for (const auto& [g, n] : sbagliate_) o << "  " << n << "  " << g << "\n";
    if (!per_tratto_.empty()) {
      o << "  wrong selections holding each tratto (of those drawn):\n";
      for (const auto& [t, n] : per_tratto_) {
        o << "    " << n << "/" << tratti_.at(t) << "  " << t << "\n";
      }
    }
    if (!non_giudicate_.empty()) {
      o << "  not judged, by why:\n";
      for (const auto& [p, n] : non_giudicate_) o << "    " << n << "  " << p << "\n";
    }
    if (!scusate_.empty()) {
      o << "  the file and the server differ where they may (not wrong):\n";
      for (const auto& [p, n] : scusate_) o << "    " << n << "  " << p << "\n";
    }
    if (!esempi_.empty()) o << "  the shortest wrong selections:\n";
    for (const auto& [l, r] : esempi_) o << r << "\n";
    return o.str();
  }

 private:
  std::string forma_;
  uint64_t seme_;
  int giudicate_ = 0;
  std::map<std::string, int> sbagliate_, per_tratto_, tratti_, non_giudicate_, scusate_;
  std::multimap<size_t, std::string> esempi_;
};

// ------------------------------------------------------------ the comparisons

// Whether two forms' answers differ: other calls, or one refused and the
// other not, unless the evaluator found that whether Jet fails hangs on
// the order an operand is worked out in (an error beside a Null, or beside
// an operand that decides alone): each database may take its own order.
// Where a date worked out by day arithmetic lies less than a millisecond
// from another moment, the file holds Jet's double and the server its
// microseconds: they may tell equal apart differently.
// Such a difference is told apart from one that is wrong, and counted.
enum class Confronto { kUguali, kDiverse, kPerOrdine, kPerMicrosecondi };

Confronto Diverse(const Selezionate& a, const Selezionate& b, const jet::Attese& jet) {
  const auto incerta = [&](auto quale) {
    return jet.esito == jet::Attese::Esito::kIncerto &&
           std::any_of(jet.incerti.begin(), jet.incerti.end(), quale);
  };
  if (a.rifiutata != b.rifiutata) {
    return incerta([](const std::string& c) { return c.starts_with("errore "); })
               ? Confronto::kPerOrdine
               : Confronto::kDiverse;
  }
  if (a.rifiutata || a.chiavi == b.chiavi) return Confronto::kUguali;
  return incerta([](const std::string& c) {
    return c.starts_with("date che differiscono per meno di un millesimo") ||
           c.starts_with("operazione su date non esatta") ||
           c.starts_with("uguaglianza di un numero ricavato da una data") ||
           c.starts_with("arrotondamento di un numero ricavato da una data");
  })
             ? Confronto::kPerMicrosecondi
             : Confronto::kDiverse;
}

// Counts in the report the differences between the forms that are not
// wrong, and tells whether the one found is.
bool Sbagliata(Confronto c, Rendiconto& conto) {
  if (c == Confronto::kPerOrdine)
    conto.Scusata("an error met on one form only, where the order of work decides");
  if (c == Confronto::kPerMicrosecondi)
    conto.Scusata("other calls where a date lies less than a millisecond from another");
  return c == Confronto::kDiverse;
}

std::string Esito(const Selezionate& r) {
  return r.rifiutata ? "refused: " + r.messaggio
                     : std::to_string(r.chiavi.size()) + " calls (" + Chiavi(r.chiavi) + ")";
}

constexpr const char* kForme = "the file and the server differ";

// Random selections on one form: each gives the calls Jet selects, or is
// refused where Jet stops with an error (an overflow of CInt or CLng).
// With `file`, each selection (those not judged too) is run there as well,
// and the two forms must agree.
void SelezionaComeJet(db::Connection& conn, const std::string& forma,
                      db::Connection* file = nullptr) {
  const jet::Tabella t = jet::LeggiChiamate(conn, "Chiamate", jet::ColonneSelezionabili());
  ASSERT_EQ(t.righe.size(), jet::ChiamateDiProva().righe.size());
  const uint64_t seme = Seme();
  jet::Generatore g(t, seme, jet::OggiDiProva());
  Rendiconto conto(forma, seme);
  const double adesso = Adesso();
  const int quante = Quante("NARVOS_SELECTION_COUNT", 3000);
  for (int i = 0; i < quante; ++i) {
    const jet::Selezione s = g.Prossima();
    conto.Tratti(s.tratti);
    const jet::Attese a = jet::Atteso(s, t, adesso);
    const bool giudicata = a.esito != jet::Attese::Esito::kIncerto;
    if (giudicata) {
      conto.Giudicata();
    } else {
      conto.NonGiudicata(a.causa);
      if (file == nullptr) continue;
    }
    const Selezionate r = Seleziona(conn, s.filtro, Oggi());
    if (file != nullptr) {
      const Selezionate f = Seleziona(*file, s.filtro, Oggi());
      if (Sbagliata(Diverse(r, f, a), conto)) {
        conto.Sbagliata(kForme, s.tratti,
                        "  #" + std::to_string(i) + " " + Valori(s.filtro) + "\n    " + kForme +
                            ": file " + Esito(f) + "; server " + Esito(r),
                        s.filtro.where.size());
      }
    }
    if (!giudicata) continue;
    std::string genere;
    if (a.esito == jet::Attese::Esito::kErrore) {
      if (!r.rifiutata)
        genere = "calls selected where Jet stops with an error";
      else if (r.messaggio.empty())
        genere = "refused without a cause where Jet stops with an error";
    } else if (r.rifiutata) {
      genere = "refused where Jet selects calls";
    } else if (r.chiavi != a.chiavi) {
      genere = "another set of calls than Jet's";
    }
    if (genere.empty()) continue;
    std::string racconto =
        "  #" + std::to_string(i) + " " + Valori(s.filtro) + "\n    " + genere + ": ";
    if (a.esito == jet::Attese::Esito::kErrore) {
      racconto += "Jet: " + a.causa + "; got " + std::to_string(r.chiavi.size()) + " calls";
    } else if (r.rifiutata) {
      racconto +=
          "Jet selects " + std::to_string(a.chiavi.size()) + " calls; refused: " + r.messaggio;
    } else {
      racconto += "Jet " + std::to_string(a.chiavi.size()) + ", got " +
                  std::to_string(r.chiavi.size()) + "; missing " + Differenza(a.chiavi, r.chiavi) +
                  "; extra " + Differenza(r.chiavi, a.chiavi);
    }
    conto.Sbagliata(genere, s.tratti, std::move(racconto), s.filtro.where.size());
  }
  if (conto.Pulito()) {
    std::cout << conto.Testo();
  } else {
    ADD_FAILURE() << conto.Testo();
  }
}

// For each predicate p, the calls of p, of NOT (p) and of (p) IS NULL
// partition the calls: Null logic as Jet has it, whatever the evaluator
// says of p, which only tells the predicates Jet refuses (all three then
// refused) from those it runs.
void Partizione(db::Connection& conn, const std::string& forma, db::Connection* file = nullptr) {
  const jet::Tabella t = jet::LeggiChiamate(conn, "Chiamate", jet::ColonneSelezionabili());
  std::set<int64_t> tutte;
  for (const auto& riga : t.righe) tutte.insert(riga[0].intero);
  // Drawn from the seed after the one the selections are drawn from; the
  // report names the seed that reproduces it.
  jet::Generatore g(t, Seme() + 1, jet::OggiDiProva());
  Rendiconto conto(forma + ", partition", Seme());
  const double adesso = Adesso();
  const int quante = Quante("NARVOS_SELECTION_COUNT", 3000) / 3;
  for (int i = 0; i < quante; ++i) {
    const jet::Nodo p = g.Predicato();
    jet::Selezione s;
    s.filtro.table = "Chiamate";
    s.dove = p;
    jet::Tratti(p, s.tratti);
    conto.Tratti(s.tratti);
    // Jet's answer for each of p, NOT p and p IS NULL: where p fails, NOT p
    // may not (NOT (e OR Null) is not true whatever e gives).
    jet::Attese a[3];
    jet::Selezione altra = s;
    for (int k = 0; k < 3; ++k) {
      altra.dove =
          k == 0 ? p
                 : jet::Unario(k == 1 ? jet::Nodo::Genere::kNot : jet::Nodo::Genere::kIsNull, p);
      a[k] = jet::Atteso(altra, t, adesso);
    }
    const jet::Attese* incerta = nullptr;
    for (const jet::Attese& x : a) {
      if (incerta == nullptr && x.esito == jet::Attese::Esito::kIncerto) incerta = &x;
    }
    const bool giudicata = incerta == nullptr;
    if (giudicata) {
      conto.Giudicata();
    } else {
      conto.NonGiudicata(incerta->causa);
      if (file == nullptr) continue;
    }
    const std::string testo = jet::Scrivi(p);
    const std::string dove[3] = {testo, "NOT (" + testo + ")", "(" + testo + ") IS NULL"};
    Selezionate r[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = Seleziona(conn, {"", "", "Chiamate", dove[k], ""}, Oggi());
      if (file == nullptr) continue;
      const Selezionate f = Seleziona(*file, {"", "", "Chiamate", dove[k], ""}, Oggi());
      if (Sbagliata(Diverse(r[k], f, a[k]), conto)) {
        conto.Sbagliata(kForme, s.tratti,
                        "  #" + std::to_string(i) + " Where=" + dove[k] + "\n    " + kForme +
                            ": file " + Esito(f) + "; server " + Esito(r[k]),
                        dove[k].size());
      }
    }
    if (!giudicata) continue;
    std::string genere;
    std::string dettaglio;
    const int rifiutate = r[0].rifiutata + r[1].rifiutata + r[2].rifiutata;
    const bool errore = a[0].esito == jet::Attese::Esito::kErrore ||
                        a[1].esito == jet::Attese::Esito::kErrore ||
                        a[2].esito == jet::Attese::Esito::kErrore;
    if (errore) {
      for (int k = 0; k < 3; ++k) {
        if (a[k].esito == jet::Attese::Esito::kErrore && !r[k].rifiutata) {
          genere = "calls selected where Jet stops with an error";
          dettaglio = dove[k] + ": Jet: " + a[k].causa;
        }
      }
    } else if (rifiutate > 0) {
      genere = "refused where Jet selects calls";
      for (const Selezionate& x : r) {
        if (x.rifiutata) dettaglio = x.messaggio;
      }
    } else {
      std::multiset<int64_t> insieme;
      for (const Selezionate& x : r) insieme.insert(x.chiavi.begin(), x.chiavi.end());
      if (insieme.size() != tutte.size() ||
          std::set<int64_t>(insieme.begin(), insieme.end()) != tutte) {
        genere = "p, NOT p and p IS NULL do not partition the calls";
        dettaglio = std::to_string(r[0].chiavi.size()) + " + " +
                    std::to_string(r[1].chiavi.size()) + " + " +
                    std::to_string(r[2].chiavi.size()) + " of " + std::to_string(tutte.size());
      }
    }
    if (genere.empty()) continue;
    conto.Sbagliata(
        genere, s.tratti,
        "  #" + std::to_string(i) + " Where=" + testo + "\n    " + genere + ": " + dettaglio,
        testo.size());
  }
  if (conto.Pulito()) {
    std::cout << conto.Testo();
  } else {
    ADD_FAILURE() << conto.Testo();
  }
}

TEST_F(SelezioneJet, TheFileSelectsTheCallsJetSelects) {
  auto conn = File();
  SelezionaComeJet(*conn, "file");
}

// The server's test runs each selection on the file too: the two forms
// give the same calls, or both refuse, on every selection (those the
// evaluator does not judge too).
TEST_F(SelezioneJet, TheServerSelectsTheCallsJetSelects) {
  SERVER_OR_SKIP(conn);
  auto file = File();
  SelezionaComeJet(*conn, "server", file.get());
}

TEST_F(SelezioneJet, OnTheFileAPredicateItsNegationAndItsNullPartitionTheCalls) {
  auto conn = File();
  Partizione(*conn, "file");
}

TEST_F(SelezioneJet, OnTheServerAPredicateItsNegationAndItsNullPartitionTheCalls) {
  SERVER_OR_SKIP(conn);
  auto file = File();
  Partizione(*conn, "server", file.get());
}

// The harness itself, on selections both forms read as Jet does today: the
// calls of the fixture on each form, the hook, the evaluator's answer.
TEST_F(SelezioneJet, TheHookGivesJetsCallsForPlainSelectionsOnEachForm) {
  using jet::Nodo;
  const jet::Tabella t = jet::ChiamateDiProva();
  const auto col = [&](const char* nome) { return jet::Colonna(t.Indice(nome), nome); };
  const auto conf = [](const char* op, Nodo a, Nodo b) {
    return jet::Binario(Nodo::Genere::kConfronto, op, std::move(a), std::move(b));
  };
  Nodo nullo = jet::Unario(Nodo::Genere::kIsNull, col("sSito"));
  struct Caso {
    FiltroChiamate filtro;
    std::optional<double> dal, al;
    std::optional<Nodo> dove;
  };
  const double oggi = jet::OggiDiProva();
  const Caso casi[] = {
      {{"", "", "Chiamate", "lScatti > 3", ""},
       {},
       {},
       conf(">", col("lScatti"), jet::Costante(jet::Valore::Integer(3), "3"))},
      {{"", "", "Chiamate", "sTipo = 'O'", "dData"},
       {},
       {},
       conf("=", col("sTipo"), jet::Costante(jet::Valore::Testo("O"), "'O'"))},
      {{"", "", "Chiamate", "sSito IS NULL", ""}, {}, {}, nullo},
      {{"<billing>", "<today>", "Chiamate", "", ""}, jet::Seriale({2025, 2, 1, 0}), oggi, {}},
      {{"<yesterday>", "", "Chiamate", "", ""}, oggi - 1, {}, {}},
  };
  std::vector<std::unique_ptr<db::Connection>> forme;
  forme.push_back(File());
  if (auto server = Server()) forme.push_back(std::move(server));
  for (auto& conn : forme) {
    SCOPED_TRACE(conn->DbmsName());
    const jet::Tabella letta = jet::LeggiChiamate(*conn, "Chiamate", jet::ColonneSelezionabili());
    // The calls reached the form as the fixture holds them.
    ASSERT_EQ(letta.righe.size(), t.righe.size());
    int diverse = 0;
    for (size_t i = 0; i < t.righe.size(); ++i) {
      for (size_t j = 0; j < t.colonne.size(); ++j) {
        const std::string a = jet::Descrivi(t.righe[i][j]), b = jet::Descrivi(letta.righe[i][j]);
        if (a != b && ++diverse <= 5)
          ADD_FAILURE() << t.colonne[j].nome << " of call " << i + 1 << ": " << b << ", not " << a;
      }
    }
    EXPECT_EQ(diverse, 0);
    for (const Caso& c : casi) {
      SCOPED_TRACE(Valori(c.filtro));
      jet::Selezione s;
      s.filtro = c.filtro;
      s.dal = c.dal;
      s.al = c.al;
      s.dove = c.dove;
      const jet::Attese a = jet::Atteso(s, letta, Adesso());
      ASSERT_EQ(a.esito, jet::Attese::Esito::kChiamate) << a.causa;
      EXPECT_GT(a.chiavi.size(), 0u);
      EXPECT_LT(a.chiavi.size(), letta.righe.size());
      const Selezionate r = Seleziona(*conn, c.filtro, Oggi());
      EXPECT_FALSE(r.rifiutata) << r.messaggio;
      EXPECT_EQ(r.chiavi, a.chiavi);
    }
  }
}

}  // namespace
}  // namespace narvos::procfront

// The pricing steps on a generated installation: every call of the fixture
// gets the destination, carrier, tariff, band and cost that an independent
// reading of the fixture's model gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "engine/reference/calendario.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/lcr.h"
#include "engine/core/modulo.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/testing/motore_test_util.h"
#include "engine/reference/numero.h"
#include "engine/reference/prezzi.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

namespace fs = std::filesystem;
namespace fx = narvos::fixtures;

// Wraps a test-owned object in a shared pointer whose deleter does nothing, so the engine can hold
// the test's reference collections without owning them. The object must outlive every copy of the
// pointer, which is why the test resets the six pointers before its locals are destroyed.
template <class T>
std::shared_ptr<T> Prestito(T& t) {
  return std::shared_ptr<T>(&t, [](T*) {});
}

// True when `s` begins with `p`. An empty `p` matches every string, which is why Calcola skips
// carriers with no prefix.
bool Inizia(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// What the model says a call should get.
struct Atteso {
  // Whether the model yields a tariff at all. The other fields are filled only when it does.
  bool tariffa = false;
  std::string carrier, gruppo, fascia, destinazione;
  Currency costo;
};

// Prices a call straight from the fixture model, without the engine's collections or indices. The
// constructor keeps one list of price rows per carrier, at that carrier's index in the model. It
// also maps each "nation|area" key to the names of its groups, in order of first appearance and
// each name once.
class Oracolo {
 public:
  explicit Oracolo(const fx::FixtureModel& m) : m_(m) {
    for (size_t i = 0; i < m.carriers.size(); ++i) righe_.push_back(fx::PriceRows(m, i));
    for (const auto& r : m.group_rows) {
      auto& v = gruppi_[r.nazione + "|" + r.area];
      if (std::find(v.begin(), v.end(), r.denominazione) == v.end()) v.push_back(r.denominazione);
    }
  }

  // Date rows are searched before weekday rows, so a holiday takes its date row's type whatever
  // weekday it falls on. Only date parts are compared, so a time of day in `data` does not matter.
  // The result is -1 when the calendar has neither kind of row.
  int TipoGiorno(Date data) const {
    for (const auto& r : m_.calendar) {
      if (r.data && DatePart(*r.data) == DatePart(data)) return r.tipo;
    }
    for (const auto& r : m_.calendar) {
      if (!r.data && r.giorno == Weekday(data)) return r.tipo;
    }
    return -1;
  }

  // Mirrors cost-1 routing. It strips the first carrier prefix the number begins with, collects
  // the destinations the rest matches, then walks those destinations, their groups and the site's
  // rules for each group. Every accepted rule that finds a band row replaces the earlier answer,
  // so the last such rule wins.
  Atteso Calcola(const fx::CallRow& c) const {
    Atteso a;
    std::string numero = c.numero;
    std::string prefisso;
    for (const auto& k : m_.carriers) {
      if (!k.prefix.empty() && Inizia(numero, k.prefix)) {
        prefisso = k.prefix;
        numero = numero.substr(k.prefix.size());
        break;
      }
    }
    std::vector<const fx::Destination*> dests;
    for (const auto& d : m_.destinations) {
      // A number starting with "00" matches a destination by nation, and also by nation plus area
      // unless the area is "-". Any other number matches only home-country "39" destinations, by
      // area alone.
      bool ok = Inizia(numero, "00")
                    ? Inizia(numero, d.nazione) &&
                          (d.area == "-" || Inizia(numero, d.nazione + d.area))
                    : d.nazione == "39" && Inizia(numero, d.area);
      if (ok) dests.push_back(&d);
    }
    // Descending order puts, within one nation, a longer area before its own prefix ("0612" before
    // "06"), so the more specific destination is walked first.
    std::sort(dests.begin(), dests.end(), [](auto* x, auto* y) {
      return x->nazione != y->nazione ? x->nazione > y->nazione : x->area > y->area;
    });
    const int tipo = TipoGiorno(c.data);
    int migliore = 9999;
    int stato = 0;
    for (const auto* d : dests) {
      auto it = gruppi_.find(d->nazione + "|" + d->area);
      if (it == gruppi_.end()) continue;
      for (const auto& g : it->second) {
        for (const auto& r : m_.lcrs) {
          if (r.sito != c.sito || r.gruppo != g) continue;
          // The rule's carrier is found by name among the model's carriers, so every rule must
          // name a carrier that is in the model.
          size_t ci = 0;
          while (m_.carriers[ci].name != r.carrier) ++ci;
          // Rules A (priority 5, with a tariff), B (3, no tariff) and C (4, with a tariff): A is
          // taken while nothing has been found yet. B lowers `migliore` to 3 even though it finds
          // nothing, and C at 4 is then skipped, so A stays.
          if (!(r.priorita < migliore || stato == 0)) continue;
          // A number dialled with an interconnection prefix can go only to the carrier that owns
          // that prefix.
          if (!prefisso.empty() && m_.carriers[ci].prefix != prefisso) continue;
          if (c.ora.value > TimeSerial(23, 59, 59).value) continue;
          migliore = r.priorita;
          if (const fx::PriceRow* p = Riga(ci, g, tipo, c.ora, 0)) {
            stato = 1;
            a.tariffa = true;
            a.carrier = r.carrier;
            a.gruppo = g;
            a.fascia = p->fascia;
            // The key joins nation and area with the engine's key separator, so it can be compared
            // with the destination key the engine stores.
            a.destinazione = d->nazione + std::string(kKeySep) + d->area;
            a.costo = Costo(ci, g, tipo, c);
          }
        }
      }
    }
    return a;
  }

 private:
  // The first of the carrier's rows for this group, day type and step start whose band holds
  // `ora`, start included and end excluded. Returns nullptr when there is none.
  const fx::PriceRow* Riga(size_t ci, const std::string& g, int tipo, Date ora, int inizio) const {
    for (const auto& p : righe_[ci]) {
      if (p.gruppo == g && p.tipo_giorno == tipo && p.dalle <= ora && ora < p.alle &&
          p.durata_inizio == inizio) {
        return &p;
      }
    }
    return nullptr;
  }
  // Time charging with the price list's steps 0-60 s and 60 s on, the
  // carrier's duration rounding (up) and amount rounding (nearest).
  Currency Costo(size_t ci, const std::string& g, int tipo, const fx::CallRow& c) const {
    const fx::PriceRow* primo = Riga(ci, g, tipo, c.ora, 0);
    const fx::PriceRow* secondo = Riga(ci, g, tipo, c.ora, 60);
    const auto& k = m_.carriers[ci];
    // Rounded to the nearest second, so a day fraction that is slightly off in binary still gives
    // n seconds.
    long secondi = std::lround(c.durata.value * kSecondsPerDay);
    if (secondi <= 0) return Currency();
    // The answer charge counts only for calls whose state is 0.
    Currency costo = c.stato == 0 ? primo->costo_risposta : Currency();
    // With a 30 s step a 61 s call becomes 90 s, while an exact multiple stays as it is.
    if (k.arrot_durata > 0 && secondi % k.arrot_durata != 0) {
      secondi = (secondi / k.arrot_durata + 1) * k.arrot_durata;
    }
    const double s = static_cast<double>(secondi);
    // Each part is turned into money twice: once after multiplying by the seconds and once after
    // dividing by 60. A 90 s call pays its first 60 s at the first row's price and the other 30 s
    // at the second row's.
    auto quota = [](double sec, Currency prezzo) {
      return Currency::FromDouble(Currency::FromDouble(sec * prezzo.ToDouble()).ToDouble() / 60.0);
    };
    costo += quota(std::min(s, 60.0), primo->costo_minuto);
    if (s > 60) costo += quota(s - 60, secondo->costo_minuto);
    // Nearest multiple of the step, with halves going up, computed as floor(x / step + 0.5) ×
    // step.
    if (k.arrot_costo > 0) {
      costo = Currency::FromDouble(std::floor(costo.ToDouble() / k.arrot_costo + 0.5) *
                                   k.arrot_costo);
    }
    return costo;
  }

  const fx::FixtureModel& m_;
  std::vector<std::vector<fx::PriceRow>> righe_;
  std::map<std::string, std::vector<std::string>> gruppi_;
};

TEST(FixtureGenerata, CallsGetTheExpectedDestinationCarrierTariffBandAndCost) {
  testing::CartellaProva dir;
  fx::FixturePlan plan = fx::FixturePlan::Small();
  fx::FixtureModel model = fx::BuildModel(plan);
  fx::ProgramFolder folder = fx::BuildProgramFolder(dir.path(), model);
  auto conn = db::OpenSqliteFile(folder.product_db.string());

  // Engine globals: the home nation and international prefix match the "39" and "00" that Oracolo
  // uses. sVersioneLingua is cleared at the end so later tests do not see it.
  sNazioneLocale = "39";
  sPrefissoInternazionale = "00";
  sVersioneLingua = "1";

  clsChiamate b;
  b.UsoRiproc(true);
  auto prefissi = std::make_shared<Collezione<std::string>>();
  b.PrefissiInterconn(prefissi);
  clsCalendario calendario;
  clsDestinazioni destinazioni;
  clsSiti siti;
  clsGruppiDest gruppi;
  clsCarriers carriers;
  clsLcrs lcrs;
  b.calendario_ = Prestito(calendario);
  b.destinazioni_ = Prestito(destinazioni);
  b.siti_ = Prestito(siti);
  b.gruppi_dest_ = Prestito(gruppi);
  b.carriers_ = Prestito(carriers);
  b.lcrs_ = Prestito(lcrs);
  // All six reference collections read the same fixture database and report to the same call set.
  // The destination groups also need the destinations.
  calendario.Connection = destinazioni.Connection = siti.Connection = gruppi.Connection =
      carriers.Connection = lcrs.Connection = conn.get();
  calendario.Chiamate = destinazioni.Chiamate = siti.Chiamate = gruppi.Chiamate =
      carriers.Chiamate = lcrs.Chiamate = &b;
  gruppi.Destinazioni = &destinazioni;
  calendario.Cache(2);
  destinazioni.Cache(2);
  siti.Cache(2);
  gruppi.Cache(2);
  carriers.Cache(2);
  lcrs.Cache(2);
  // A cache that fails to load stops the test here with the engine's own error, rather than
  // showing up later as wrong prices.
  ASSERT_FALSE(b.CacheStopped()) << b.Errore();

  // One call object serves every generated row. AzzeraStati clears the states left by the previous
  // row before the band, tariff and carrier steps run again.
  auto c = std::make_shared<clsChiamata>();
  c->Chiamate(&b);
  b.ImpostaChiamata(c);
  Oracolo oracolo(model);
  int controllate = 0, con_tariffa = 0, con_prefisso = 0;
  fx::GenerateCalls(model, plan.calls, [&](const fx::CallRow& r) {
    c->dData(r.data);
    c->dOra(r.ora);
    c->dDurata(r.durata);
    c->sNumero(r.numero);
    c->sSito(r.sito);
    c->sTipo(r.tipo);
    c->sLinea(r.linea);
    c->iStato(static_cast<int16_t>(r.stato));
    c->lScatti(r.scatti);
    c->AzzeraStati();
    c->CalcFascia();
    c->CalcTariffa();
    c->CalcCarrier1();
    SCOPED_TRACE(r.numero + " at " + r.sito + " " + FormatDateTimeIt(Date(r.data.value + r.ora.value)));
    // A call that is not outgoing must get neither a band nor a carrier.
    if (r.tipo != "O") {
      EXPECT_EQ(c->sFasciaOraria_c(), "");
      EXPECT_EQ(c->sCarrier1_c(), "");
      return true;
    }
    Atteso a = oracolo.Calcola(r);
    ++controllate;
    EXPECT_EQ(c->StatoTariffa1() == stIndividuato, a.tariffa);
    // When the model finds no tariff, the engine only has to agree that it found none.
    if (!a.tariffa) return !::testing::Test::HasFailure();
    ++con_tariffa;
    if (!c->PrefissoInterconnNumero.empty()) ++con_prefisso;
    EXPECT_EQ(c->sCarrier1_c(), a.carrier);
    EXPECT_EQ(c->Tariffa1->GruppoDest->Denominazione, a.gruppo);
    EXPECT_EQ(c->sFasciaOraria_c(), a.fascia);
    EXPECT_EQ(c->Numero()->Destinazione->Key, a.destinazione);
    EXPECT_EQ(c->cTariffa_c(), c->Tariffa1->CostoMinuto.front().CostoMinuto);
    // The cost is recomputed under cost-1 rules for an identified extension with no mark-up, so it
    // can be compared directly with Oracolo's figure, which applies no mark-up.
    EsitoCosto costo = CalcolaCosto(*c->Tariffa1, {c->sTipo(), c->dDurata(), c->lScatti(), c->iStato()},
                                    true, c->Scatti1, c->CostoScatto1, true, Currency());
    EXPECT_EQ(costo.costo, a.costo) << costo.costo.ToString() << " vs " << a.costo.ToString();
    return !::testing::Test::HasFailure();
  });
  // Guards against a fixture that tests too little: over 100 outgoing calls, over 80 with a
  // tariff, and at least one with an interconnection prefix.
  EXPECT_GT(controllate, 100);
  EXPECT_GT(con_tariffa, 80);
  EXPECT_GT(con_prefisso, 0);
  sVersioneLingua.clear();
  b.calendario_.reset();
  b.destinazioni_.reset();
  b.siti_.reset();
  b.gruppi_dest_.reset();
  b.carriers_.reset();
  b.lcrs_.reset();
}

// Cost 2 of every call of a folder whose price lists round amounts by
// `tipo` to the cent, by key (0: not rounded).
std::map<int64_t, Currency> Costi2ConArrotondamento(const fs::path& dir, int tipo) {
  // Each folder is built from the same small plan, with every carrier rounding amounts to the cent
  // by `tipo`. The engine then processes the whole folder in batch, and cost 2 is read back by
  // primary key so the two folders' calls can be paired.
  fx::FixtureModel m = fx::BuildModel(fx::FixturePlan::Small());
  for (auto& c : m.carriers) {
    c.arrot_costo = 0.01;
    c.tipo_arrot_costo = tipo;
  }
  auto folder = fx::BuildProgramFolder(dir, m);
  clsChiamate b;
  auto o = testing::OpzioniProva();
  b.ImpostaOpzioniMotore(o);
  b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
  b.UsoRiproc(true);
  b.TipoDb(dbAccess);
  b.Database(folder.product_db.string());
  b.Operation(std::string(kOperationFrontEnd));
  b.TipoAggiornamento(utBatch);
  b.Cache();
  b.Process();
  std::map<int64_t, Currency> costi;
  auto conn = db::OpenSqliteFile(folder.product_db.string());
  for (auto cur = conn->Query("SELECT lPKId, cCosto2_c FROM Chiamate"); !cur->Eof(); cur->MoveNext()) {
    costi[cur->Get(0).AsInt()] = cur->Get(1).AsCurrency();
  }
  return costi;
}

// Every cost lies on the cent, and is the exact amount carried up to it.
TEST(FixtureGenerata, RoundingUpToTheCentGivesTheNextCentOfTheExactAmount) {
  testing::CartellaTemp dir;
  const auto esatti = Costi2ConArrotondamento(dir / "esatti", 0);
  const auto arrotondati = Costi2ConArrotondamento(dir / "arrotondati", 3);
  ASSERT_EQ(esatti.size(), arrotondati.size());
  int controllati = 0;
  for (const auto& [id, esatto] : esatti) {
    SCOPED_TRACE(id);
    // Money is held in ten-thousandths, so a cent is 100: 1201 (0.1201) is expected to become 1300
    // and 1200 to stay as it is. Amounts of 0 or less are skipped, because integer division would
    // carry a negative amount toward zero instead of up.
    const int64_t raw = esatto.raw();
    if (raw <= 0) continue;
    ++controllati;
    const Currency atteso = Currency::FromRaw((raw + 99) / 100 * 100);
    EXPECT_EQ(arrotondati.at(id), atteso) << esatto.ToString();
  }
  EXPECT_GT(controllati, 100);
}

}  // namespace
}  // namespace narvos::engine

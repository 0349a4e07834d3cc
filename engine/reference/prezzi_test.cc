/*
 * Checks the pricing functions against worked figures: the rounding of values and amounts, the
 * cost of a call under cost-1 and cost-2 rules with its edge cases and overflows, the distance
 * between coordinates and the removal of carrier-selection codes. The lookup tests build small
 * worlds with MondoProva (calendar, destinations, groups, carriers, tariffs, sites and routing
 * rules) and check which tariff object comes back, comparing shared pointers by identity. The last
 * tests build a random world from a fixed seed and require the indexed lookups and destination
 * search to give exactly what the plain walks give, also after the collections change.
 */
#include "engine/reference/prezzi.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/core/modulo.h"
#include "engine/testing/motore_test_util.h"

namespace narvos::engine {
namespace {

using testing::MondoProva;

// Ora builds a time of day as a Date; Secondi turns a count of seconds into the day fraction a
// Date holds (Secondi(86400) is one day); C turns a double into money.
Date Ora(int h, int m = 0, int s = 0) { return TimeSerial(h, m, s); }
Date Secondi(double s) { return Date(s / kSecondsPerDay); }
Currency C(double v) { return Currency::FromDouble(v); }

// ---------------------------------------------------------------- rounding

TEST(Arrotonda, RoundsByTypeAndStep) {
  struct Caso {
    const char* name;
    double value, step;
    int type;
    std::optional<double> want;
  };
  // Under type 2 halves go up (90 by 60 gives 120, 10.5 by 1 gives 11) and 89 by 60 falls to 60.
  // Rounding up keeps an exact multiple (120 stays 120). A step of 0 or below and type 0 both
  // leave the value, and types outside 0..3, such as 4 and -1, give no value at all.
  const Caso casi[] = {
      {"nearest 89 by 60", 89, 60, 2, 60},   {"nearest 90 by 60", 90, 60, 2, 120},
      {"nearest 10.5 by 1", 10.5, 1, 2, 11}, {"down 119 by 60", 119, 60, 1, 60},
      {"up 61 by 60", 61, 60, 3, 120},       {"up 120 by 60 unchanged", 120, 60, 3, 120},
      {"type 0", 61, 60, 0, 61},             {"step 0 leaves value", 61, 0, 3, 61},
      {"negative step", 61, -5, 2, 61},      {"unknown type", 61, 60, 4, std::nullopt},
      {"unknown type -1", 61, 60, -1, std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Arrotonda(c.value, c.step, c.type), c.want);
  }
}

// ---------------------------------------------------------------- cost

clsTariffa TariffaEsempio() {
  // The tariff of the worked example: 5 s of dialling time, a 30 s minimum duration, a 0.10 answer
  // charge, durations rounded up to 60 s, one step from 0 to 99999 s at 0.12 a minute, amounts
  // rounded to the nearest cent and a 0.15 minimum cost.
  clsTariffa t;
  t.TempoComposizione = 5;
  t.DurataMinima = 30;
  t.CostoRisposta = C(0.10);
  t.DurataRisposta = 0;
  t.ArrotDurata = 60;
  t.TipoArrotDurata = 3;
  t.CostoMinuto = {clsTariffaMinuto{99999, 0, C(0.12)}};
  t.ArrotCosto = 0.01;
  t.TipoArrotCosto = 2;
  t.CostoMinimo = C(0.15);
  return t;
}

// A 20 s call is taken up to one whole minute by the 60 s duration rounding: 0.12 for the minute
// plus the 0.10 answer charge gives 0.22, which is above the 0.15 minimum. Cost 1 then adds the
// 10% mark-up (0.242, left unrounded) and stores outcome "1"; cost 2 stays at 0.22 and leaves the
// outcome unset.
TEST(CalcolaCosto, WorkedExampleForCostOneAndTwo) {
  const clsTariffa t = TariffaEsempio();
  const DatiCosto call{"O", Secondi(20), 0, 0};
  EsitoCosto c1 = CalcolaCosto(t, call, true, false, Currency(), true, C(10));
  EXPECT_EQ(c1.costo, C(0.242));
  EXPECT_EQ(c1.esito, "1");
  EsitoCosto c2 = CalcolaCosto(t, call, false, false, Currency(), true, C(10));
  EXPECT_EQ(c2.costo, C(0.22));
  EXPECT_FALSE(c2.esito.has_value());
}

TEST(CalcolaCosto, Cases) {
  struct Caso {
    const char* name;
    std::function<void(clsTariffa&)> tariffa;
    DatiCosto call;
    bool costo1, scatti;
    double costo_scatto;
    bool identificato;
    double ricarico;
    double want;
    std::optional<std::string> esito;
  };
  auto nulla = [](clsTariffa&) {};
  // The figures follow from TariffaEsempio. A call no longer than the 5 s dialling time costs 0,
  // with outcome "0" under cost 1. Pulses are charged at 7 × 0.05 = 0.35 with no mark-up, and cost
  // 2 never charges by pulses. An answer duration of 40 s covering a 20 s call leaves only the
  // answer charge, 0.10 marked up to 0.11, and nothing at all when iStato is 1. An extension that
  // is not identified gives 0.
  const Caso casi[] = {
      {"duration equals dialling time", nulla, {"O", Secondi(5), 0, 0}, true, false, 0, true, 0, 0,
       "0"},
      {"duration equals dialling time, cost 2", nulla, {"O", Secondi(5), 0, 0}, false, false, 0,
       true, 0, 0, std::nullopt},
      {"pulses 0", nulla, {"O", Secondi(50), 0, 0}, true, true, 0.05, true, 10, 0, "0"},
      {"pulses 7, no mark-up", nulla, {"O", Secondi(50), 7, 0}, true, true, 0.05, true, 10, 0.35,
       "1"},
      {"pulses, extension unknown", nulla, {"O", Secondi(50), 7, 0}, true, true, 0.05, false, 10, 0,
       "1"},
      {"cost 2 never by pulses", nulla, {"O", Secondi(20), 7, 0}, false, true, 0.05, true, 0, 0.22,
       std::nullopt},
      {"answer duration covers the call", [](clsTariffa& t) { t.DurataRisposta = 40; },
       {"O", Secondi(20), 0, 0}, true, false, 0, true, 10, 0.11, "1"},
      {"answer duration covers the call, iStato 1", [](clsTariffa& t) { t.DurataRisposta = 40; },
       {"O", Secondi(20), 0, 1}, true, false, 0, true, 10, 0, "1"},
      {"extension not identified", nulla, {"O", Secondi(20), 0, 0}, true, false, 0, false, 10, 0,
       "1"},
      {"two steps, 90 s",
       [](clsTariffa& t) {
         // Every extra is cleared so that only the two steps count: the first 60 s at 0.20 give
         // 0.20 and the remaining 30 s at 0.10 give 0.05, for 0.25 in all.
         t.TempoComposizione = 0;
         t.DurataMinima = 0;
         t.CostoRisposta = Currency();
         t.ArrotDurata = 0;
         t.CostoMinimo = Currency();
         t.CostoMinuto = {clsTariffaMinuto{60, 0, C(0.20)}, clsTariffaMinuto{99999, 60, C(0.10)}};
       },
       {"O", Secondi(90), 0, 0}, false, false, 0, true, 0, 0.25, std::nullopt},
      {"seconds beyond the last step are free",
       [](clsTariffa& t) {
         // With a single step that ends at 60 s, a 600 s call pays only that first minute, 0.20.
         t.TempoComposizione = 0;
         t.DurataMinima = 0;
         t.CostoRisposta = Currency();
         t.ArrotDurata = 0;
         t.CostoMinimo = Currency();
         t.CostoMinuto = {clsTariffaMinuto{60, 0, C(0.20)}};
       },
       {"O", Secondi(600), 0, 0}, false, false, 0, true, 0, 0.20, std::nullopt},
      {"unknown duration rounding counts 0 s",
       [](clsTariffa& t) { t.TipoArrotDurata = 9; }, {"O", Secondi(20), 0, 0}, false, false, 0,
       true, 0, 0.15, std::nullopt},
      {"unknown amount rounding counts 0, minimum applies",
       [](clsTariffa& t) { t.TipoArrotCosto = 9; }, {"O", Secondi(20), 0, 0}, false, false, 0,
       true, 0, 0.15, std::nullopt},
  };
  // A duration-rounding type outside 0..3 charges 0 s, and an amount-rounding type outside 0..3
  // gives an amount of 0; in both cases the 0.15 minimum cost lifts the result. Each case starts
  // again from a fresh TariffaEsempio, so a change made for one case does not carry over to the
  // next.
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    clsTariffa t = TariffaEsempio();
    c.tariffa(t);
    EsitoCosto e = CalcolaCosto(t, c.call, c.costo1, c.scatti, C(c.costo_scatto), c.identificato,
                                C(c.ricarico));
    EXPECT_EQ(e.costo, C(c.want)) << e.costo.ToString();
    EXPECT_EQ(e.esito, c.esito);
  }
}

// The amount is rounded in ten-thousandths: an amount already on the step,
// or exactly half way, lands where decimal arithmetic puts it.
TEST(CalcolaCosto, AmountRoundingIsExactOnTheStep) {
  struct Caso {
    double importo, step;
    int type;
    double want;
  };
  // One minute at price `importo` costs exactly `importo`, so each case tests only the rounding.
  // An amount already on the step stays there (0.07 by 0.01 up, 3 by 1 up). An exact half goes up
  // under nearest: 0.145 gives 0.15, 0.125 by 0.05 gives 0.15 and 2.5 gives 3. Just below half,
  // 0.1449 gives 0.14.
  const Caso casi[] = {
      {0.07, 0.01, 3, 0.07},  {0.14, 0.01, 3, 0.14},  {0.071, 0.01, 3, 0.08},
      {0.15, 0.05, 3, 0.15},  {0.7, 0.1, 3, 0.7},     {3, 1, 3, 3},
      {0.29, 0.01, 1, 0.29},  {0.15, 0.05, 1, 0.15},  {0.7, 0.1, 1, 0.7},
      {3, 1, 1, 3},           {0.299, 0.01, 1, 0.29}, {0.145, 0.01, 2, 0.15},
      {0.285, 0.01, 2, 0.29}, {0.125, 0.05, 2, 0.15}, {0.35, 0.1, 2, 0.4},
      {2.5, 1, 2, 3},         {0.1449, 0.01, 2, 0.14},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(::testing::Message() << c.importo << " type " << c.type << " step " << c.step);
    clsTariffa t = TariffaEsempio();
    t.TempoComposizione = 0;
    t.DurataMinima = 0;
    t.CostoRisposta = Currency();
    t.ArrotDurata = 0;
    t.CostoMinimo = Currency();
    t.CostoMinuto = {clsTariffaMinuto{99999, 0, C(c.importo)}};
    t.ArrotCosto = c.step;
    t.TipoArrotCosto = static_cast<int16_t>(c.type);
    EsitoCosto e = CalcolaCosto(t, {"O", Secondi(60), 0, 0}, false, false, Currency(), true,
                                Currency());
    EXPECT_EQ(e.costo, C(c.want)) << e.costo.ToString();
  }
  // A step stored in single precision is the same step.
  EXPECT_EQ(ArrotondaImporto(C(0.07), static_cast<float>(0.01), 3), C(0.07));
}

// A step that starts after the charged duration, or the gap between two
// steps, adds nothing (it would otherwise subtract).
TEST(CalcolaCosto, StepsStartingAfterTheChargedDurationAddNothing) {
  clsTariffa t;
  // A single step that starts at 120 s, on a call of 60 s, gives 0. The part of that step before
  // the charged duration is never counted as a negative.
  t.CostoMinuto = {clsTariffaMinuto{999, 120, C(0.60)}};
  EXPECT_EQ(CalcolaCosto(t, {"O", Secondi(60), 0, 0}, false, false, {}, true, {}).costo, C(0));
  // On a 75 s call the first minute costs 0.60. The gap from 60 s to 90 s and the step that starts
  // at 90 s add nothing.
  t.CostoMinuto = {clsTariffaMinuto{60, 0, C(0.60)}, clsTariffaMinuto{999, 90, C(0.30)}};
  EXPECT_EQ(CalcolaCosto(t, {"O", Secondi(75), 0, 0}, false, false, {}, true, {}).costo, C(0.60));
}

// A day fraction times 86400 is rarely a whole number in binary; rounding up
// must not turn a call of exactly n seconds into n + 1.
TEST(CalcolaCosto, WholeSecondsAreNotRoundedUpByBinaryNoise) {
  clsTariffa t;
  // Durations are rounded up to the second and 0.60 a minute is one cent a second, so a call of n
  // seconds must cost exactly n cents for every n up to two hours. ASSERT stops at the first
  // second that goes wrong.
  t.ArrotDurata = 1;
  t.TipoArrotDurata = 3;
  t.CostoMinuto = {clsTariffaMinuto{999999999, 0, C(0.60)}};
  for (int secondi = 1; secondi <= 7200; ++secondi) {
    const Currency atteso = C(secondi * 0.01);
    ASSERT_EQ(CalcolaCosto(t, {"O", Secondi(secondi), 0, 0}, false, false, {}, true, {}).costo,
              atteso)
        << secondi;
  }
}

// Where VB raises an overflow (a Currency product, sum or conversion beyond
// its range) the cost is no plausible saturated figure: the walk says what
// went beyond the range, and the call is refused.
TEST(CalcolaCosto, AResultBeyondTheRangeOfMoneyIsAnOverflowNotASaturatedCost) {
  using E = EsitoCosto::Eccesso;
  // Each case describes one call and what the walk should report. `eccesso` is what went beyond
  // the range, and `want` is the expected cost, which is 0 whenever something overflows.
  struct Caso {
    const char* what;
    double costo_minuto;
    int secondi;
    E eccesso;
    double want = 0;
    double risposta = 0;  // the answer charge
    double arrot_costo = 0;
    int tipo_arrot_costo = 0;
    double ricarico = 0;  // the extension's mark-up, in percent
    int scatti = 0;       // pulse charging when above 0
    double costo_scatto = 0;
  };
  // Rounding 6e14 + 1 up to a multiple of 6e14 gives 1.2e15, which is out of range, while 1
  // rounded up by 4e14 gives 4e14. A mark-up of 1e13% on 6e5 is out of range; 1e6% on 0.6 gives
  // 0.6 × 10001 = 6000.6. A mark-up of 1e300, held at the end of the range of money, is reported
  // as kRicarico. By pulses, 1e9 × 1e6 is out of range and 1e6 × 1e6 = 1e12 fits.
  const Caso casi[] = {
      // Seconds times the price per minute is money: 9 s at 9E13 or 1E14
      // and 10 s at 9E13 fit, 10 s at 1E14 (1E15) and 33 s at either do not.
      {"9 s at 9E13", 9e13, 9, E::kNessuno, 9 * 9e13 / 60},
      {"9 s at 1E14", 1e14, 9, E::kNessuno, 9 * 1e14 / 60},
      {"10 s at 9E13", 9e13, 10, E::kNessuno, 10 * 9e13 / 60},
      {"10 s at 1E14", 1e14, 10, E::kCosto},
      {"33 s at 9E13", 9e13, 33, E::kCosto},
      {"33 s at 1E14", 1e14, 33, E::kCosto},
      {"rounded up past the range", 1, 60, E::kCosto, 0, 6e14, 6e14, 3},
      {"rounded up within it", 1, 60, E::kNessuno, 4e14, 0, 4e14, 3},
      {"a mark-up past the range", 6e5, 60, E::kCosto, 0, 0, 0, 0, 1e13},
      {"a mark-up itself beyond the range", 0.6, 60, E::kRicarico, 0, 0, 0, 0, 1e300},
      {"a mark-up of a million percent", 0.6, 60, E::kNessuno, 6000.6, 0, 0, 0, 1e6},
      {"pulses past the range", 0, 0, E::kCosto, 0, 0, 0, 0, 0, 1000000000, 1e6},
      {"pulses within it", 0, 0, E::kNessuno, 1e12, 0, 0, 0, 0, 1000000, 1e6},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.what);
    clsTariffa t;
    t.CostoMinuto = {clsTariffaMinuto{999999, 0, C(c.costo_minuto)}};
    t.CostoRisposta = C(c.risposta);
    t.ArrotCosto = c.arrot_costo;
    t.TipoArrotCosto = static_cast<int16_t>(c.tipo_arrot_costo);
    // The mark-up is read from a single-precision column as money: beyond
    // the range it is held at its end.
    const Currency ricarico = Currency::FromDouble(static_cast<double>(ToSingle(c.ricarico)));
    // Cost-1 rules with pulse charging only when the case gives pulses, so the time cases and the
    // pulse cases go through the same call.
    const EsitoCosto e =
        CalcolaCosto(t, {"O", Secondi(c.secondi), c.scatti, 0}, true, c.scatti > 0,
                     C(c.costo_scatto), true, ricarico);
    EXPECT_EQ(e.eccesso, c.eccesso);
    EXPECT_EQ(e.costo, C(c.want)) << e.costo.ToString();
  }
}

TEST(CostoNonUscente, OutcomeByDuration) {
  // A call that is not outgoing costs nothing. Its outcome is "0" only for a duration of exactly
  // 0, so one second already gives "1".
  EXPECT_EQ(CostoNonUscente({"I", Date(0), 0, 0}).esito, "0");
  EXPECT_EQ(CostoNonUscente({"I", Secondi(1), 0, 0}).esito, "1");
  EXPECT_EQ(CostoNonUscente({"I", Secondi(1), 0, 0}).costo, Currency());
}

// ---------------------------------------------------------------- distance

TEST(Distanza, GreatCircleAndPlane) {
  struct Caso {
    const char* name;
    double lat1, lon1, lat2, lon2;
    bool nazionale;
    int32_t want;
  };
  // One degree of latitude comes to 111 km on the great circle. Under the national rules the
  // distance is the plane distance in coordinate units: (3,0) to (0,4) is sqrt(9 + 16) = 5. A
  // plane distance of 2.5 rounds half to even, giving 2.
  const Caso casi[] = {
      {"one degree of latitude", 45, 9, 46, 9, false, 111},
      {"same point", 45.3, 9.2, 45.3, 9.2, false, 0},
      {"minutes written as fraction", 45.30, 9, 45.00, 9, false, 1},
      {"antipodes (cosine clamped)", 0, 0, 0, 180, false, 0},
      {"national plane distance", 3, 0, 0, 4, true, 5},
      {"national halves to even", 0, 0, 0, 2.5, true, 2},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DistanzaCoordinate(c.lat1, c.lon1, c.lat2, c.lon2, c.nazionale), c.want);
  }
}

TEST(Distanza, NeverFailsOnNearlyEqualOrOppositePoints) {
  // A fixed seed keeps the 2000 point pairs the same on every run. Points 1e-12 degrees apart must
  // come out at 0 or 1 km, and opposite points must give a distance that is not negative, without
  // the call failing.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lat(-89, 89), lon(0, 359);
  for (int i = 0; i < 2000; ++i) {
    double a = lat(rng), b = lon(rng);
    int32_t same = DistanzaCoordinate(a, b, a + 1e-12, b, false);
    EXPECT_GE(same, 0);
    EXPECT_LE(same, 1);
    int32_t opposite = DistanzaCoordinate(a, b, -a, b + 180, false);
    EXPECT_GE(opposite, 0);
  }
}

TEST(TogliCodiceSelezione, NationalCarrierSelectionCodes) {
  struct Caso {
    const char* in;
    const char* want;
  };
  // A five-character code 10x with x in 0, 1 or 9 is removed ("10906..." keeps "987654"), and so
  // is a four-character code from 1022 to 1088 ("1055..."). 1021 and 1089 lie outside that range
  // and stay. A number shorter than six characters stays as it is. "109876" still loses "10987"
  // and keeps "6".
  const Caso casi[] = {
      {"10906987654", "987654"}, {"1055069876", "069876"}, {"1022069876", "069876"},
      {"1088069876", "069876"},  {"1021069876", "1021069876"}, {"1089069876", "1089069876"},
      {"10550", "10550"},        {"109876", "6"},           {"0612345", "0612345"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TogliCodiceSelezione(c.in), c.want);
  }
}

// ---------------------------------------------------------------- cost 1

struct Scena1 {
  // One cost-1 world: the standard calendar, a home destination 39/06 with coordinates, a group
  // "Roma" holding only that destination, and site S1. `lista` is the destination list that every
  // lookup reads.
  MondoProva m;
  std::shared_ptr<clsDestinazione> d;
  std::shared_ptr<clsGruppoDest> g;
  std::shared_ptr<clsSito> sito;
  ListaDestinazioni lista;
  Scena1() {
    m.CalendarioStandard();
    d = m.Dest("39", "06", 41.5f, 12.3f);
    g = m.Gruppo("Roma", {d});
    sito = m.Sito("S1");
    lista = {d};
  }
  // Lookup data for Monday 14/12/2026 on line L1 of site S1, at 10:00 unless another time is
  // given. The list and the calendar point into the Scena1, so the scene must outlive the data.
  DatiRicerca Dati(Date ora = TimeSerial(10, 0, 0), std::string_view linea = "L1") {
    DatiRicerca r;
    r.dData = DateSerial(2026, 12, 14);
    r.dOra = ora;
    r.sLinea = linea;
    r.sito = sito.get();
    r.destinazioni = &lista;
    r.calendario = &m.calendario;
    return r;
  }
};

// The rules are walked A, B, C. A (priority 5) is taken while nothing has been found yet. B
// (priority 3) beats it but has no tariff for the day type, and it still lowers the bar to 3. C
// (priority 4) no longer beats that bar, so A's tariff stays. Both search modes must agree.
TEST(CercaTariffa1, PriorityRuleKeepsAWhenBBeatsCWithoutTariff) {
  Scena1 s;
  auto a = s.m.Carrier("A"), b = s.m.Carrier("B"), c = s.m.Carrier("C");
  auto ta = s.m.Tariffa(a, s.g);
  s.m.Tariffa(b, s.g, {.tipo_giorno = 7});  // never the day type
  s.m.Tariffa(c, s.g);
  s.m.Regola(s.sito, a, s.g, 5);
  s.m.Regola(s.sito, b, s.g, 3);
  s.m.Regola(s.sito, c, s.g, 4);
  for (auto modo : {ModoRicerca::kIndicizzata, ModoRicerca::kLineare}) {
    EsitoTariffa1 e = CercaTariffa1(s.Dati(), 0, modo);
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.tariffa, ta);
  }
}

TEST(CercaTariffa1, EqualPrioritiesKeepTheFirst) {
  Scena1 s;
  auto a = s.m.Carrier("A"), b = s.m.Carrier("B");
  auto ta = s.m.Tariffa(a, s.g);
  s.m.Tariffa(b, s.g);
  s.m.Regola(s.sito, a, s.g, 5);
  s.m.Regola(s.sito, b, s.g, 5);
  // Replacing the kept rule needs a strictly lower priority, so of two rules at 5 the first one
  // added wins.
  EXPECT_EQ(CercaTariffa1(s.Dati(), 0).tariffa, ta);
}

TEST(CercaTariffa1, BandEdgesLinesSitesAndPrefixes) {
  Scena1 s;
  auto a = s.m.Carrier("A", "1055");
  auto giorno = s.m.Tariffa(a, s.g, {.dalle_h = 8, .alle_h = 18, .fascia = "Piena"});
  auto sera = s.m.Tariffa(a, s.g, {.dalle_h = 18, .alle_h = 24, .fascia = "Ridotta"});
  // The rule holds from 8 to 18 on the all-lines word written in lower case, and it still matches
  // line L1. Carrier A owns the prefix 1055.
  s.m.Regola(s.sito, a, s.g, 5, 8, 18, "tutte");
  struct Caso {
    const char* name;
    Date ora;
    std::string_view prefisso;
    int stato;
    std::shared_ptr<clsTariffa> want;
  };
  // At 18:00 the rule still holds, since its end is included, but the day tariff ends there, since
  // a tariff's end is excluded, so the evening tariff is taken. Outside the rule's hours, or with
  // another carrier's interconnection prefix, no rule applies and the state is 2.
  const Caso casi[] = {
      {"rule start", Ora(8), "", 1, giorno},
      {"rule end included, tariff end excluded", Ora(18), "", 1, sera},
      {"after the rule", Ora(18, 0, 1), "", 2, nullptr},
      {"before the rule", Ora(7, 59, 59), "", 2, nullptr},
      {"matching interconnection prefix", Ora(9), "1055", 1, giorno},
      {"other interconnection prefix", Ora(9), "1099", 2, nullptr},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    DatiRicerca r = s.Dati(c.ora);
    r.prefisso_interconn = c.prefisso;
    EsitoTariffa1 e = CercaTariffa1(r, 0);
    EXPECT_EQ(e.stato, c.stato);
    if (c.want) {
      EXPECT_EQ(e.tariffa, c.want);
    }
  }
  // Rules are matched to the site by object identity, so a second site with no rules of its own
  // gets state 2.
  auto altro = s.m.Sito("S2");
  DatiRicerca r = s.Dati();
  r.sito = altro.get();
  EXPECT_EQ(CercaTariffa1(r, 0).stato, 2);
}

TEST(CercaTariffa1, RulesWithoutTariffLeaveStateZero) {
  Scena1 s;
  auto a = s.m.Carrier("A");
  // The only tariff becomes valid after the call date. A rule applies but gives no tariff, so the
  // state stays 0 rather than 2.
  s.m.Tariffa(a, s.g, {.valida_dal = DateSerial(2027, 1, 1)});
  s.m.Regola(s.sito, a, s.g, 5);
  EsitoTariffa1 e = CercaTariffa1(s.Dati(), 0);
  EXPECT_EQ(e.stato, 0);
  EXPECT_FALSE(e.trovata);
}

TEST(CercaTariffa1, DayTypesFromDateRowsAndWeekdayRows) {
  Scena1 s;
  auto a = s.m.Carrier("A");
  auto feriale = s.m.Tariffa(a, s.g, {.tipo_giorno = 1});
  auto festivo = s.m.Tariffa(a, s.g, {.tipo_giorno = 2});
  s.m.Regola(s.sito, a, s.g, 5);
  // A date row of type 2 for Christmas. The standard calendar gives Saturday type 1 and Sunday
  // type 2 through its weekday rows. Only the date part of dData is compared with a date row, so a
  // time of day (0.75, 18:00) still finds it.
  s.m.Festa(DateSerial(2026, 12, 25), 2);
  struct Caso {
    const char* name;
    Date data;
    std::shared_ptr<clsTariffa> want;
  };
  const Caso casi[] = {
      {"Christmas (date row)", DateSerial(2026, 12, 25), festivo},
      {"Saturday 26th (weekday row)", DateSerial(2026, 12, 26), feriale},
      {"Sunday 27th (weekday row)", DateSerial(2026, 12, 27), festivo},
      {"Christmas with a time of day", Date(DateSerial(2026, 12, 25).value + 0.75), festivo},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    DatiRicerca r = s.Dati();
    r.dData = c.data;
    EXPECT_EQ(CercaTariffa1(r, 0).tariffa, c.want);
  }
}

TEST(CercaTariffa1, DayTypeFollowsTheCalendarBetweenLookups) {
  Scena1 s;
  auto a = s.m.Carrier("A");
  auto feriale = s.m.Tariffa(a, s.g, {.tipo_giorno = 1});
  auto festivo = s.m.Tariffa(a, s.g, {.tipo_giorno = 2});
  s.m.Regola(s.sito, a, s.g, 5);
  const DatiRicerca r = s.Dati();  // Monday 14/12/2026
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, feriale);
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, feriale);
  // The day type is read again on each lookup. A date row added afterwards takes effect, and
  // removing it by its date key falls back to the weekday row.
  s.m.Festa(r.dData, 2);  // a date row added after the lookups
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, festivo);
  s.m.calendario.Giorni->Remove(clsCalendario::ChiaveData(r.dData));
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, feriale);
  // A calendar loaded again: the same date is read from the new collection.
  auto nuovi = std::make_shared<Collezione<clsGiorno>>();
  auto lunedi = std::make_shared<clsGiorno>();
  lunedi->Giorno = 2;
  lunedi->Tipo = 2;
  nuovi->Add(lunedi, "2");
  s.m.calendario.Giorni = nuovi;
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, festivo);
}

TEST(CercaTariffa1, RulesAddedOrRemovedBetweenLookupsAreSeen) {
  Scena1 s;
  auto altro = s.m.Sito("S2");
  auto a = s.m.Carrier("A"), b = s.m.Carrier("B"), c = s.m.Carrier("C");
  auto ta = s.m.Tariffa(a, s.g);
  auto tb = s.m.Tariffa(b, s.g);
  auto tc = s.m.Tariffa(c, s.g);
  s.m.Regola(s.sito, a, s.g, 5);
  // A rule of another site at priority 1 must not affect S1, whose best rule is A at 5 until B at
  // 3 is added.
  s.m.Regola(altro, c, s.g, 1);
  for (auto modo : {ModoRicerca::kIndicizzata, ModoRicerca::kLineare}) {
    EXPECT_EQ(CercaTariffa1(s.Dati(), 0, modo).tariffa, ta);
  }
  auto rb = s.m.Regola(s.sito, b, s.g, 3);
  for (auto modo : {ModoRicerca::kIndicizzata, ModoRicerca::kLineare}) {
    EXPECT_EQ(CercaTariffa1(s.Dati(), 0, modo).tariffa, tb);
  }
  DatiRicerca r = s.Dati();
  r.sito = altro.get();
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, tc);
  // Removing B's rule from the group's collection by its key brings A back in both modes.
  s.g->Lcrs->Remove(rb->Key);
  for (auto modo : {ModoRicerca::kIndicizzata, ModoRicerca::kLineare}) {
    EXPECT_EQ(CercaTariffa1(s.Dati(), 0, modo).tariffa, ta);
  }
  s.g->Lcrs = nullptr;
  // With no rule collection in the group, no rule applies and the state is 2.
  EXPECT_EQ(CercaTariffa1(s.Dati(), 0).stato, 2);
  // A new rule collection in the group's place is indexed afresh; the two
  // sites' rules, interleaved, keep their order (of two rules of equal
  // priority the first wins).
  s.m.Regola(altro, a, s.g, 2);
  s.m.Regola(s.sito, c, s.g, 4);
  s.m.Regola(altro, b, s.g, 2);
  s.m.Regola(s.sito, b, s.g, 4);
  for (auto modo : {ModoRicerca::kIndicizzata, ModoRicerca::kLineare}) {
    EXPECT_EQ(CercaTariffa1(s.Dati(), 0, modo).tariffa, tc);
    EXPECT_EQ(CercaTariffa1(r, 0, modo).tariffa, ta);
  }
}

TEST(CercaTariffa1, MissingDayTypeNamesTheDateWhenTheFirstRuleIsConsidered) {
  Scena1 s;
  // Without a Monday row the day type is unknown. Error 91, with the call date in its text, is
  // raised as soon as a rule for the call is considered.
  s.m.calendario.Giorni->Remove("2");  // no Monday row
  auto a = s.m.Carrier("A");
  s.m.Tariffa(a, s.g);
  s.m.Regola(s.sito, a, s.g, 5);
  try {
    CercaTariffa1(s.Dati(), 0);  // Monday 14/12/2026
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 91);
    EXPECT_NE(e.Description().find("14/12/2026"), std::string::npos) << e.Description();
  }
  // No rule considered: no day type is needed.
  DatiRicerca r = s.Dati(Ora(10), "L1");
  auto altro = s.m.Sito("S2");
  r.sito = altro.get();
  EXPECT_EQ(CercaTariffa1(r, 0).stato, 2);
}

TEST(CercaTariffa1, ValidityDates) {
  Scena1 s;
  auto a = s.m.Carrier("A");
  // The old tariff is valid up to 12/12 and the new one from 14/12, both bounds included, so each
  // of those dates picks exactly one tariff.
  auto vecchia = s.m.Tariffa(a, s.g, {.valida_al = DateSerial(2026, 12, 12)});
  auto nuova = s.m.Tariffa(a, s.g, {.valida_dal = DateSerial(2026, 12, 14)});
  s.m.Regola(s.sito, a, s.g, 5);
  DatiRicerca r = s.Dati();
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, nuova);
  r.dData = DateSerial(2026, 12, 12);
  EXPECT_EQ(CercaTariffa1(r, 0).tariffa, vecchia);
  r.dData = DateSerial(2026, 12, 13);  // Sunday: day type 2, no tariff
  EXPECT_EQ(CercaTariffa1(r, 0).stato, 0);
}

// ---------------------------------------------------------------- costs 2 and 3

TEST(CercaTariffa2, AreaDestinationAgainstWholeCountry) {
  // A cost 2 and 3 world: London area 0044/20 and the whole UK (area "-"), each in a group of its
  // own, with carrier "Rif" as the site's carrier. The UK tariff is added to the carrier before
  // the London one.
  MondoProva m;
  m.CalendarioStandard();
  auto area = m.Dest("0044", "20");
  auto paese = m.Dest("0044", "-");
  auto ga = m.Gruppo("Londra", {area});
  auto gp = m.Gruppo("UK", {paese});
  auto c = m.Carrier("Rif");
  auto sito = m.Sito("S1", nullptr, c);
  auto tp = m.Tariffa(c, gp);
  auto ta = m.Tariffa(c, ga);
  DatiRicerca r;
  r.dData = DateSerial(2026, 12, 14);
  r.dOra = Ora(10);
  r.sito = sito.get();
  r.calendario = &m.calendario;

  // With the area destination listed first, both costs take the London tariff.
  ListaDestinazioni area_prima = {area, paese};
  r.destinazioni = &area_prima;
  EXPECT_EQ(CercaTariffa2(r, c.get(), false, 0).tariffa, ta);
  EXPECT_EQ(CercaTariffa2(r, c.get(), true, 0).tariffa, ta);

  ListaDestinazioni paese_prima = {paese, area};
  r.destinazioni = &paese_prima;
  // Cost 2 keeps the country tariff: the area group's tariff is not the
  // first of the carrier's list. Cost 3 moves to it.
  EXPECT_EQ(CercaTariffa2(r, c.get(), false, 0).tariffa, tp);
  EsitoTariffa2 e3 = CercaTariffa2(r, c.get(), true, 0);
  EXPECT_EQ(e3.tariffa, ta);
  EXPECT_EQ(e3.destinazione, area);
  // With the area tariff first in the list, cost 2 moves as well.
  c->Tariffe->Tariffe->Remove(tp->Key);
  c->Tariffe->Tariffe->Add(tp, tp->Key);
  EXPECT_EQ(CercaTariffa2(r, c.get(), false, 0).tariffa, ta);
}

TEST(CercaTariffa2, FewerDestinationsWinsAndCostThreeIgnoresValidity) {
  MondoProva m;
  m.CalendarioStandard();
  auto d = m.Dest("39", "06");
  std::vector<std::shared_ptr<clsDestinazione>> altri;
  auto grande = m.Gruppo("Grande", {d});
  // Grande ends up with 12 destinations and Piccolo with 3. The call's destination 06 belongs to
  // both groups, and Grande is walked first.
  for (int i = 0; i < 11; ++i) m.Collega(grande, m.Dest("39", "07" + std::to_string(i)));
  auto piccolo = m.Gruppo("Piccolo", {d, m.Dest("39", "081"), m.Dest("39", "082")});
  auto c = m.Carrier("Rif");
  auto sito = m.Sito("S1", nullptr, c);
  auto tg = m.Tariffa(c, grande);
  // An expired Piccolo tariff is placed before the valid one, so the last match of Piccolo is the
  // valid tariff.
  auto tpv = m.Tariffa(c, piccolo, {.valida_al = DateSerial(2020, 1, 1)});
  auto tp = m.Tariffa(c, piccolo);
  ListaDestinazioni lista = {d};
  DatiRicerca r;
  r.dData = DateSerial(2026, 12, 14);
  r.dOra = Ora(10);
  r.sito = sito.get();
  r.calendario = &m.calendario;
  r.destinazioni = &lista;
  // Groups of d are walked Grande then Piccolo.
  EXPECT_EQ(CercaTariffa2(r, c.get(), false, 0).tariffa, tg);
  EXPECT_EQ(CercaTariffa2(r, c.get(), true, 0).tariffa, tp);  // last match of Piccolo
  // Only the expired tariff: cost 3 takes it, cost 2 does not.
  c->Tariffe->Tariffe->Remove(tp->Key);
  c->Tariffe->Tariffe->Remove(tg->Key);
  EXPECT_EQ(CercaTariffa2(r, c.get(), true, 0).tariffa, tpv);
  EXPECT_EQ(CercaTariffa2(r, c.get(), false, 0).stato, 0);
  // Without a carrier the state is 2, while a carrier with no usable tariff leaves it at 0.
  EXPECT_EQ(CercaTariffa2(r, nullptr, false, 0).stato, 2);
}

// ---------------------------------------------------------------- index against plain walks

TEST(Indici, AgreeWithThePlainWalksOnGeneratedData) {
  // Random world, fixed seed: same world each run. A holiday of type 3 adds a third day type to
  // the standard calendar.
  std::mt19937 rng(12345);
  MondoProva m;
  m.CalendarioStandard();
  m.Festa(DateSerial(2026, 12, 25), 3);
  auto cifre = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  // Destinations: home-country areas, mobile ranges, foreign countries.
  std::vector<std::shared_ptr<clsDestinazione>> dests;
  for (int i = 0; i < 300; ++i) {
    // Home areas of two to four digits. Every third one starts with "3", the rest with "0". A key
    // that already exists is skipped, so each destination key appears only once.
    std::string area = (i % 3 == 0 ? "3" : "0") + cifre(1 + static_cast<int>(rng() % 3));
    if (m.destinazioni.Destinazioni->Contiene(MondoProva::K("39", area))) continue;
    dests.push_back(m.Dest("39", area, 36.0f + static_cast<float>(rng() % 900) / 100,
                           7.0f + static_cast<float>(rng() % 1000) / 100));
  }
  for (int i = 0; i < 60; ++i) {
    // Foreign nations of the form "00" plus one or two digits. One area in three is "-", the whole
    // country. Duplicate keys are skipped here too.
    std::string naz = "00" + cifre(1 + static_cast<int>(rng() % 2));
    std::string area = rng() % 3 == 0 ? "-" : cifre(1 + static_cast<int>(rng() % 2));
    if (m.destinazioni.Destinazioni->Contiene(MondoProva::K(naz, area))) continue;
    dests.push_back(m.Dest(naz, area, static_cast<float>(rng() % 90),
                           static_cast<float>(rng() % 180)));
  }
  // Groups of random sizes; destinations may sit in several groups.
  std::vector<std::shared_ptr<clsGruppoDest>> gruppi;
  for (int i = 0; i < 40; ++i) {
    auto g = m.Gruppo("G" + std::to_string(i), {});
    int n = 1 + static_cast<int>(rng() % 20);
    // A group draws 1 to 20 destinations with replacement, so a destination can sit twice in one
    // group and in several groups at once.
    for (int k = 0; k < n; ++k) m.Collega(g, dests[rng() % dests.size()]);
    gruppi.push_back(g);
  }
  auto casa = dests[0];
  std::vector<std::shared_ptr<clsCarrier>> carriers;
  for (int i = 0; i < 4; ++i) {
    // Four carriers, of which only C3 owns the interconnection prefix 1055. Each gets 150 tariffs
    // with random day types, bands of at least one hour, km ranges and validity periods of up to
    // 400 days, spread over random groups.
    auto c = m.Carrier("C" + std::to_string(i), i == 3 ? "1055" : "");
    for (int k = 0; k < 150; ++k) {
      MondoProva::OpzTariffa o;
      o.tipo_giorno = static_cast<int16_t>(1 + rng() % 3);
      o.dalle_h = static_cast<double>(rng() % 12);
      o.alle_h = o.dalle_h + 1 + static_cast<double>(rng() % 14);
      o.dal_km = static_cast<double>(rng() % 3) * 100;
      o.al_km = o.dal_km + static_cast<double>(rng() % 2000);
      o.valida_dal = DateSerial(2026, 1 + static_cast<int>(rng() % 12), 1);
      o.valida_al = Date(o.valida_dal.value + static_cast<double>(rng() % 400));
      m.Tariffa(c, gruppi[rng() % gruppi.size()], o);
    }
    carriers.push_back(c);
  }
  // S1 sits at the first home destination and S2 has no location, so distances are tested both
  // with and without a site location.
  auto s1 = m.Sito("S1", casa, carriers[0]);
  auto s2 = m.Sito("S2", nullptr, carriers[1]);
  for (int i = 0; i < 200; ++i) {
    // 200 rules: three in four go to S1. Priorities run from 1 to 9, hours from 0–11 to 12–24, and
    // the line is "Tutte" two times in three, otherwise a random line.
    m.Regola(rng() % 4 ? s1 : s2, carriers[rng() % carriers.size()], gruppi[rng() % gruppi.size()],
             static_cast<int16_t>(1 + rng() % 9), static_cast<double>(rng() % 12),
             12 + static_cast<double>(rng() % 13), rng() % 3 ? "Tutte" : "L" + cifre(1));
  }

  // Every check runs once under each of two values of sVersioneLingua, which is cleared at the end
  // so later tests do not see it.
  for (const char* rules : {"0", "1"}) {
    sVersioneLingua = rules;
    ListaDestinazioni indicizzate, lineari;
    int trovate1 = 0, trovate2 = 0, trovate3 = 0;
    for (int i = 0; i < 3000; ++i) {
      const auto& base = dests[rng() % dests.size()];
      // One number in ten is random, so it often has no destination. The others are a
      // destination's prefix followed by six digits: a home area alone, a foreign nation with its
      // area, or just the nation when the area is "-".
      std::string numero = rng() % 10 == 0 ? cifre(8)
                                            : (base->PrefArea == "-" ? base->PrefNaz
                                                                     : (base->PrefNaz == "39"
                                                                            ? base->PrefArea
                                                                            : base->PrefNaz +
                                                                                  base->PrefArea)) +
                                                  cifre(6);
      m.destinazioni.GetDestinazioni(numero, indicizzate);
      m.destinazioni.GetDestinazioniLineare(numero, lineari);
      // The indexed destination search and the plain one must return the same list in the same
      // order, and the lookups below read that list.
      ASSERT_EQ(indicizzate, lineari) << numero;
      if (indicizzate.empty()) continue;

      DatiRicerca r;
      r.dData = Date(DateSerial(2026, 1, 1).value + static_cast<double>(rng() % 400));
      r.dOra = Date(static_cast<double>(rng() % 86400) / kSecondsPerDay);
      std::string linea = "L" + cifre(1);
      r.sLinea = linea;
      r.sito = (rng() % 4 ? s1 : s2).get();
      r.prefisso_interconn = rng() % 5 == 0 ? "1055" : "";
      r.destinazioni = &indicizzate;
      r.calendario = &m.calendario;

      // For each call the indexed and plain forms must agree on state, tariff and destination, for
      // cost 1 and for costs 2 and 3 with every carrier.
      EsitoTariffa1 a = CercaTariffa1(r, 0, ModoRicerca::kIndicizzata);
      EsitoTariffa1 b = CercaTariffa1(r, 0, ModoRicerca::kLineare);
      ASSERT_EQ(a.stato, b.stato);
      ASSERT_EQ(a.tariffa, b.tariffa);
      ASSERT_EQ(a.destinazione, b.destinazione);
      trovate1 += a.trovata;
      for (const auto& c : carriers) {
        for (bool confronto : {false, true}) {
          EsitoTariffa2 x = CercaTariffa2(r, c.get(), confronto, 0, ModoRicerca::kIndicizzata);
          EsitoTariffa2 y = CercaTariffa2(r, c.get(), confronto, 0, ModoRicerca::kLineare);
          ASSERT_EQ(x.stato, y.stato);
          ASSERT_EQ(x.tariffa, y.tariffa);
          ASSERT_EQ(x.destinazione, y.destinazione);
          (confronto ? trovate3 : trovate2) += x.stato == 1;
        }
      }
    }
    // The thresholds make sure the random data really reaches tariffs. Cost 3 must find more than
    // cost 2, since it also accepts tariffs that cost 2 rejects, such as expired ones.
    EXPECT_GT(trovate1, 50);
    EXPECT_GT(trovate2, 50);
    EXPECT_GT(trovate3, trovate2);
  }
  sVersioneLingua.clear();
}

TEST(Indici, KeepTheFirstOfTwoDestinationsWithEqualPrefixes) {
  MondoProva m;
  auto prima = m.Dest("39", "06A");
  m.Dest("39", "07");
  // The same prefixes under a key of their own, and again but for case.
  for (const char* area : {"06A", "06a"}) {
    // Copies of "06A" under new keys: one with the same area and one that differs only in case.
    // Only the first destination added, under the original key, must be returned for either
    // spelling of the number.
    auto d = std::make_shared<clsDestinazione>(*prima);
    d->PrefArea = area;
    d->Key = "altra " + std::to_string(m.destinazioni.Destinazioni->Count());
    m.destinazioni.Destinazioni->Add(d, d->Key);
  }
  for (const char* numero : {"06A123", "06a123"}) {
    ListaDestinazioni indicizzate, lineari;
    m.destinazioni.GetDestinazioni(numero, indicizzate);
    m.destinazioni.GetDestinazioniLineare(numero, lineari);
    EXPECT_EQ(indicizzate, lineari) << numero;
  }
  ListaDestinazioni out;
  m.destinazioni.GetDestinazioni("06A123", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], prima);
}

TEST(Indici, RebuiltWhenCollectionsChange) {
  MondoProva m;
  auto d06 = m.Dest("39", "06");
  ListaDestinazioni out;
  // The index follows changes to the collection. An added "0612" destination is found, and the
  // list keeps collection order, so "06" comes before the "0612" appended after it.
  m.destinazioni.GetDestinazioni("0612345", out);
  EXPECT_EQ(out.size(), 1u);
  auto d0612 = m.Dest("39", "0612");
  m.destinazioni.GetDestinazioni("0612345", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], d06);  // collection order: appended last
  // With another home nation, numbers without "00" no longer match any "39" destination, so the
  // list is empty. The home nation is then set back.
  sNazioneLocale = "41";
  m.destinazioni.GetDestinazioni("0612345", out);
  EXPECT_TRUE(out.empty());
  sNazioneLocale = "39";

  m.CalendarioStandard();
  auto g = m.Gruppo("G", {d06});
  auto c = m.Carrier("C");
  auto t1 = m.Tariffa(c, g);
  // Removing the group's only tariff from the carrier empties both the group's entry in the index
  // and the first tariff.
  EXPECT_EQ(c->Tariffe->TariffeDelGruppo(g.get()).size(), 1u);
  c->Tariffe->Tariffe->Remove(t1->Key);
  EXPECT_TRUE(c->Tariffe->TariffeDelGruppo(g.get()).empty());
  EXPECT_EQ(c->Tariffe->PrimaTariffa(), nullptr);

  // Tariffs of many groups, and of none, each in collection order.
  std::vector<std::shared_ptr<clsGruppoDest>> gruppi;
  for (int i = 0; i < 40; ++i) gruppi.push_back(m.Gruppo("G" + std::to_string(i), {d06}));
  std::map<const clsGruppoDest*, ListaTariffe> attese;
  for (int i = 0; i < 200; ++i) {
    // Since 7 and 40 share no factor, (i × 7) % 40 deals the 200 tariffs evenly over the 40
    // groups, five each, interleaved. Each group must list its own tariffs in the order they were
    // added.
    const auto& gi = gruppi[static_cast<size_t>((i * 7) % 40)];
    attese[gi.get()].push_back(m.Tariffa(c, gi));
  }
  // A tariff with no group is indexed under a null group. The earlier group "G", whose tariff was
  // removed, stays empty.
  auto senza = std::make_shared<clsTariffa>();
  senza->Key = "senza gruppo";
  c->Tariffe->Tariffe->Add(senza, senza->Key);
  for (const auto& gi : gruppi) EXPECT_EQ(c->Tariffe->TariffeDelGruppo(gi.get()), attese[gi.get()]);
  EXPECT_TRUE(c->Tariffe->TariffeDelGruppo(g.get()).empty());
  ASSERT_EQ(c->Tariffe->TariffeDelGruppo(nullptr).size(), 1u);
  EXPECT_EQ(c->Tariffe->TariffeDelGruppo(nullptr)[0], senza);
}

}  // namespace
}  // namespace narvos::engine

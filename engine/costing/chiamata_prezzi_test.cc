// The pricing steps of the single-call object, driven through a batch object
// whose reference collections are built in memory.
#include <gtest/gtest.h>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/directory/derivati.h"
#include "engine/core/modulo.h"
#include "engine/testing/motore_test_util.h"
#include "engine/reference/numero.h"

namespace narvos::engine {
namespace {

using testing::MondoProva;

// Wraps a reference in a shared_ptr whose deleter does nothing, so the batch object can hold
// collections owned by the test world without freeing them; the world must outlive every copy of
// the pointer.
template <class T>
std::shared_ptr<T> Prestito(T& t) {
  return std::shared_ptr<T>(&t, [](T*) {});
}

// A batch object that holds the world's collections and one current call.
struct Banco {
  // Owns the collections that the batch object only borrows through Prestito; it is declared
  // first, so it is destroyed after the batch object and the call.
  MondoProva m;
  clsChiamate b;
  // The single call that every step works on; the constructor links it both ways with the batch
  // object.
  std::shared_ptr<clsChiamata> c = std::make_shared<clsChiamata>();
  // Shared with the batch object, so prefixes added by Prefisso after construction are still seen;
  // the order in which they are added is kept and matters (see
  // InterconnectionPrefixesInTheirOrder).
  std::shared_ptr<Collezione<std::string>> prefissi = std::make_shared<Collezione<std::string>>();

  Banco() {
    // The batch object's pointers and the world share the same objects, so destinations, sites and
    // calendar days added later by a test are seen by the steps.
    b.calendario_ = Prestito(m.calendario);
    b.destinazioni_ = Prestito(m.destinazioni);
    b.gruppi_dest_ = Prestito(m.gruppi);
    b.siti_ = Prestito(m.siti);
    b.carriers_ = Prestito(m.carriers);
    b.lcrs_ = Prestito(m.lcrs);
    // The call is given the batch object before the batch object takes the call.
    b.PrefissiInterconn(prefissi);
    c->Chiamate(&b);
    b.ImpostaChiamata(c);
    // Filled after the calendar is lent; the batch object shares the same calendar object, so it
    // sees these days.
    m.CalendarioStandard();
  }
  // Empties the borrowed pointers before the batch object's own destructor runs. Its release then
  // finds carriers_ empty and does not touch the world's carriers.
  ~Banco() {
    b.calendario_.reset();
    b.destinazioni_.reset();
    b.gruppi_dest_.reset();
    b.siti_.reset();
    b.carriers_.reset();
    b.lcrs_.reset();
  }
  // Appends in call order; the first prefix added is the first one tried.
  void Prefisso(std::string p) { prefissi->Add(std::make_shared<std::string>(std::move(p))); }
  // Clears the call's identification states, as for a new row, so the next Individua... call
  // starts over instead of keeping an earlier success.
  void NuovaRiga() {
    c->AzzeraStati();
  }
};

// Both destinations exist, so either prefix leaves a number that can be identified. With "1055"
// listed first, 1055069876 loses 1055 and leaves 069876. With "10" first, it loses only 10 and
// leaves 55069876. The first listed prefix that matches wins, not the longest one.
TEST(IndividuaNumero, InterconnectionPrefixesInTheirOrder) {
  for (bool ordine : {true, false}) {
    SCOPED_TRACE(ordine);
    Banco t;
    t.m.Dest("39", "06");
    t.m.Dest("39", "55");
    t.Prefisso(ordine ? "1055" : "10");
    t.Prefisso(ordine ? "10" : "1055");
    t.c->sNumero("1055069876");
    t.NuovaRiga();
    t.c->IndividuaNumero(tcCosto1);
    EXPECT_EQ(t.c->Numero()->Numero, ordine ? "069876" : "55069876");
    EXPECT_EQ(t.c->PrefissoInterconnNumero, ordine ? "1055" : "10");
    EXPECT_EQ(t.c->StatoNumero(), stIndividuato);
  }
}

// An empty number is not identified. Under language version "1" a national carrier selection code
// is left alone by cost 1, which can still try again, and cost 2 strips it by its own rule.
TEST(IndividuaNumero, EmptyNumberAndNationalCarrierSelectionForCostTwo) {
  Banco t;
  t.m.Dest("39", "06");
  t.m.Dest("39", "9");
  t.c->sNumero("");
  t.NuovaRiga();
  t.c->IndividuaNumero(tcCosto1);
  EXPECT_EQ(t.c->Numero()->Status, stNonIndividuato);

  sVersioneLingua = "1";
  t.c->sNumero("10906987654");
  t.NuovaRiga();
  t.c->IndividuaNumero(tcCosto1);  // cost 1 keeps the code: no destination
  EXPECT_EQ(t.c->Numero()->Status, stNonIndividuato);
  // The number stays "to identify", so the cost 2 call below is allowed to try again.
  EXPECT_EQ(t.c->StatoNumero(), stDaIndividuare);
  t.c->IndividuaNumero(tcCosto2);  // identifies again with its own rule
  EXPECT_EQ(t.c->Numero()->Numero, "987654");
  EXPECT_EQ(t.c->Numero()->Status, stIndividuato);

  t.c->sNumero("1055069876");
  t.Prefisso("1055");
  t.NuovaRiga();
  t.c->IndividuaNumero(tcCosto1);
  // Cost 1 has already identified the number in this row, so cost 2 keeps that result.
  t.c->IndividuaNumero(tcCosto2);  // the row's first success stands
  EXPECT_EQ(t.c->Numero()->Numero, "069876");
  EXPECT_EQ(t.c->PrefissoInterconnNumero, "1055");

  sVersioneLingua = "0";  // international rules: cost 2 uses the prefixes
  t.NuovaRiga();
  t.c->IndividuaNumero(tcCosto2);
  EXPECT_EQ(t.c->Numero()->Numero, "069876");
  // Resets the global setting so the other tests see its empty default.
  sVersioneLingua.clear();
}

// Site codes match exactly: "s1" does not find "S1". A failed lookup leaves the state "to
// identify", so setting the right code and calling again succeeds without NuovaRiga. With a null
// argument, even an empty world yields an identified reference site.
TEST(IndividuaSito, ExactCodesAndTheReferenceSite) {
  Banco t;
  auto s1 = t.m.Sito("S1");
  t.c->sSito("s1");
  t.NuovaRiga();
  t.c->IndividuaSito();
  EXPECT_EQ(t.c->Sito()->Status, stNonIndividuato);
  EXPECT_EQ(t.c->StatoSito(), stDaIndividuare);
  t.c->sSito("S1");
  t.c->IndividuaSito();
  EXPECT_EQ(t.c->Sito(), s1);
  EXPECT_EQ(s1->Status, stIndividuato);
  EXPECT_EQ(t.c->StatoSito(), stIndividuato);

  Banco vuoto;
  vuoto.c->IndividuaSitoRif(nullptr);
  ASSERT_NE(vuoto.c->SitoRif, nullptr);
  EXPECT_EQ(vuoto.c->SitoRif->Status, stIndividuato);
  EXPECT_EQ(vuoto.c->StatoSito(), stIndividuato);
}

// The weekday text follows the date alone; 27 December is marked as a holiday and still reads
// "Dom". 2026-12-26 is a Saturday and 2026-12-14 a Monday.
TEST(CalcGiorno, WeekdayTextWhateverTheCalendar) {
  Banco t;
  t.m.Festa(DateSerial(2026, 12, 27), 5);
  struct Caso {
    Date data;
    const char* want;
  };
  for (const auto& k : {Caso{DateSerial(2026, 12, 27), "Dom"}, Caso{DateSerial(2026, 12, 26), "Sab"},
                        Caso{DateSerial(2026, 12, 14), "Lun"}}) {
    t.c->dData(k.data);
    t.c->CalcGiorno();
    EXPECT_EQ(t.c->sGiorno_c(), k.want);
  }
}

// One destination (39/06, "Nazionali") in one group. The LCR carrier "Veloce" has a 0.12 "Piena"
// tariff and the reference carrier "Storico" a 0.20 "Intera" tariff. Site S1 has Storico as its
// reference carrier, and a rule sends the group through Veloce. The call is an outgoing "o" call
// at 10:00 on a Monday.
struct ScenaChiamata : Banco {
  std::shared_ptr<clsDestinazione> roma;
  std::shared_ptr<clsSito> sito;
  std::shared_ptr<clsCarrier> lcr, rif;
  std::shared_ptr<clsTariffa> t_lcr, t_rif;
  ScenaChiamata() {
    roma = m.Dest("39", "06", 41.9f, 12.5f, "Nazionali");
    auto g = m.Gruppo("Nazionale", {roma});
    lcr = m.Carrier("Veloce");
    rif = m.Carrier("Storico");
    t_lcr = m.Tariffa(lcr, g, {.costo_minuto = 0.12, .fascia = "Piena"});
    t_rif = m.Tariffa(rif, g, {.costo_minuto = 0.20, .fascia = "Intera"});
    sito = m.Sito("S1", roma, rif);
    m.Regola(sito, lcr, g, 3);
    c->sSito("S1");
    c->sNumero("0612345");
    c->sTipo("o");
    c->dData(DateSerial(2026, 12, 14));
    c->dOra(TimeSerial(10, 0, 0));
    NuovaRiga();
  }
};

// The band and the tariff come from the LCR carrier's tariff ("Piena", 0.12). Carrier 1 is the
// rule's carrier and carrier 2 is the site's reference carrier. Nation and area text carry an N or
// A before their codes. Tariff 2 with false is the reference tariff. With true and a carrier, the
// result goes to Tariffa3, and the batch object's DatiTariffa reads that one.
TEST(PassiChiamata, PublishBandTariffCarriersAndDestination) {
  ScenaChiamata t;
  t.c->CalcFascia();
  t.c->CalcTariffa();
  t.c->CalcCarrier1();
  t.c->CalcCarrier2();
  t.c->CalcTipoDest();
  t.c->CalcNazione();
  t.c->CalcArea();
  EXPECT_EQ(t.c->sFasciaOraria_c(), "Piena");
  EXPECT_EQ(t.c->cTariffa_c(), Currency::FromDouble(0.12));
  EXPECT_EQ(t.c->sCarrier1_c(), "Veloce");
  EXPECT_EQ(t.c->sCarrier2_c(), "Storico");
  EXPECT_EQ(t.c->sTipoDestinazione_c(), "Nazionali");
  EXPECT_EQ(t.c->sNazione_c(), "N39");
  EXPECT_EQ(t.c->sArea_c(), "A06");
  EXPECT_EQ(t.c->Numero()->Destinazione, t.roma);

  t.c->IndividuaTariffa2(false);
  EXPECT_EQ(t.c->StatoTariffa2(), stIndividuato);
  EXPECT_EQ(t.c->Tariffa2(), t.t_rif);
  t.c->IndividuaTariffa2(true, t.lcr.get());
  EXPECT_EQ(t.c->Tariffa3(), t.t_lcr);
  EXPECT_EQ(clsDatiTariffa::Da(t.c->Tariffa3().get())->CostiMinuto, "0|999999999|0,12|");
  EXPECT_EQ(t.b.DatiTariffa()->Fascia, "Piena");
}

// An incoming "I" call gets a destination type but no band, tariff or carriers.
TEST(PassiChiamata, IncomingCallGetsDestinationButNoTariffOrCarriers) {
  ScenaChiamata t;
  t.c->sTipo("I");
  t.c->CalcFascia();
  t.c->CalcTariffa();
  t.c->CalcCarrier1();
  t.c->CalcCarrier2();
  t.c->CalcTipoDest();
  EXPECT_EQ(t.c->sFasciaOraria_c(), "");
  EXPECT_EQ(t.c->cTariffa_c(), Currency());
  EXPECT_EQ(t.c->sCarrier1_c(), "");
  EXPECT_EQ(t.c->sCarrier2_c(), "");
  EXPECT_EQ(t.c->sTipoDestinazione_c(), "Nazionali");
}

// Without the site's reference carrier, tariff 2 is not identified, yet carrier 2 still reads
// "Storico". For an unknown site S9, the band step leaves tariff 1 unidentified and the band
// empty.
TEST(PassiChiamata, UnknownSiteOrReferenceCarrier) {
  ScenaChiamata t;
  t.sito->Carrier = nullptr;  // reference carrier not cached
  t.c->IndividuaTariffa2(false);
  EXPECT_EQ(t.c->StatoTariffa2(), stNonIndividuato);
  t.c->CalcCarrier2();
  EXPECT_EQ(t.c->sCarrier2_c(), "Storico");

  t.c->sSito("S9");
  t.NuovaRiga();
  t.c->CalcFascia();
  EXPECT_EQ(t.c->StatoTariffa1(), stNonIndividuato);
  EXPECT_EQ(t.c->sFasciaOraria_c(), "");
}

// No cost-3 tariff has been identified yet, so DatiTariffa throws error 91 instead of returning.
TEST(PassiChiamata, DatiTariffaWithoutCostThreeTariffFails) {
  ScenaChiamata t;
  try {
    t.b.DatiTariffa();
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), 91);
  }
}

// The worked example of the cost, driven through the cost step: cost 1 with
// the extension's mark-up, cost 2 without it, and no cost for an extension
// that is not identified.
TEST(PassiChiamata, CostStepWithTheExtensionsMarkUp) {
  // Both tariffs get the same terms, so cost 1 and cost 2 differ only by the mark-up. The
  // 20-second call is charged as one 60-second step: 0.12 + 0.10 answer cost = 0.22, above the
  // 0.15 minimum. A mark-up of 10 on cost 1 gives 0.22 × 1.10 = 0.242.
  ScenaChiamata t;
  for (auto* tar : {t.t_lcr.get(), t.t_rif.get()}) {
    tar->TempoComposizione = 5;
    tar->DurataMinima = 30;
    tar->CostoRisposta = Currency::FromDouble(0.10);
    tar->ArrotDurata = 60;
    tar->TipoArrotDurata = 3;
    tar->CostoMinuto = {clsTariffaMinuto{99999, 0, Currency::FromDouble(0.12)}};
    tar->ArrotCosto = 0.01;
    tar->TipoArrotCosto = 2;
    tar->CostoMinimo = Currency::FromDouble(0.15);
  }
  clsDerivati derivati;
  auto d = std::make_shared<clsDerivato>();
  d->Numero = "201";
  d->Sito = "S1";
  d->Ricarico = Currency::FromInt(10);
  derivati.Derivati().Add(d, MondoProva::K("201", "S1"));
  t.b.derivati_ = Prestito(derivati);
  t.c->sDerivato("201");
  t.c->dDurata(Date(20 / kSecondsPerDay));
  t.c->sEsitoChiamata_c("-");

  int32_t tipo = tcCosto2;
  t.c->CalcCosto(tipo);
  EXPECT_EQ(t.c->cCosto2_c(), Currency::FromDouble(0.22));
  // After cost 2 alone the outcome keeps its "-".
  EXPECT_EQ(t.c->sEsitoChiamata_c(), "-");
  tipo = tcCosto1;
  t.c->CalcCosto(tipo);
  EXPECT_EQ(t.c->cCosto1_c(), Currency::FromDouble(0.242));
  EXPECT_EQ(t.c->sEsitoChiamata_c(), "1");
  EXPECT_EQ(t.c->TempoComp(), Date(5 / kSecondsPerDay));

  // Saves the global setting, to restore it at the end for the other tests.
  const bool inserimento = bInserimentoDerivati;
  bInserimentoDerivati = false;  // no automatic insertion: the extension stays unknown
  t.c->sDerivato("999");
  t.NuovaRiga();
  t.c->CalcCosto(tipo);
  // The extension 999 is neither listed nor added, so cost 1 stays zero while the outcome reads
  // "1".
  EXPECT_EQ(t.c->cCosto1_c(), Currency());
  EXPECT_EQ(t.c->sEsitoChiamata_c(), "1");

  t.c->sTipo("I");
  t.c->dDurata(Date(0));
  t.c->CalcCosto(tipo);
  EXPECT_EQ(t.c->cCosto1_c(), Currency());
  // An incoming call with zero duration costs nothing and its outcome reads "0".
  EXPECT_EQ(t.c->sEsitoChiamata_c(), "0");
  bInserimentoDerivati = inserimento;
  t.b.derivati_.reset();
}

}  // namespace
}  // namespace narvos::engine

/*
 * Checks the routing functions against tables of cases, naming each row with SCOPED_TRACE so that
 * a failure identifies itself. One test writes two small price lists to a temporary folder and
 * runs the real urban probe into InstradaAvantiCarrier. Another drives LeggiOEMScatti through a
 * test key store. Expected results are built with Esito, whose nullopt defaults stand for values
 * the page leaves alone, and PrintTo lets gtest print a failing EsitoAvanti field by field.
 */
#include "wizard/carriers/instradamento.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "shared/test_key_store.h"
#include "tools/small_price_list.h"
#include "wizard/carriers/elenco_carrier.h"

namespace narvos::wizard {

// Found by gtest through argument-dependent lookup because it sits in the same namespace as
// EsitoAvanti. "-" marks nullopt, so an unset group prints differently from an empty one.
void PrintTo(const EsitoAvanti& e, std::ostream* out) {
  *out << "{pagina " << static_cast<int>(e.pagina) << ", messaggio " << e.messaggio
       << ", bHaLocali " << (e.bHaLocali ? (*e.bHaLocali ? "True" : "False") : "-")
       << ", sGruppoLocali " << (e.sGruppoLocali ? "\"" + *e.sGruppoLocali + "\"" : "-") << "}";
}

namespace {

using P = PaginaCarrier;

// Fields in the order DecidiUrbano reads them: urban tariff found, urban group, national tariffs
// found.
const SondaUrbana kUrbana = {true, "Urbana Milano", std::nullopt};
const SondaUrbana kSoloNazionali = {false, "", true};
const SondaUrbana kNessuna = {false, "", false};
// nullopt nationals, as a probe without the national search leaves them.
const SondaUrbana kNonSondata = {false, "", std::nullopt};  // international edition

// Defaults to no message and no values set, the shape of most refusals.
EsitoAvanti Esito(P pagina, int messaggio = 0, std::optional<bool> locali = std::nullopt,
                  std::optional<std::string> gruppo = std::nullopt) {
  return {pagina, messaggio, locali, std::move(gruppo)};
}

TEST(InstradaAvantiCarrier, RoutingTable) {
  struct Case {
    const char* name;
    AvantiCarrier in;
    EsitoAvanti want;
  };
  // The refused-currency row carries kUrbana yet expects a silent stay, which shows that the
  // refusal is checked before the probe result.
  const Case cases[] = {
      {"refused currency", {1, true, "1", false, kUrbana}, Esito(P::kResta)},
      {"two, one refused", {2, true, "1", false, {}}, Esito(P::kResta)},
      {"none", {0, false, "1", false, {}}, Esito(P::kResta, kNessunCarrier)},
      {"none, international", {0, false, "2", true, {}}, Esito(P::kResta, kNessunCarrier)},
      {"three", {3, false, "1", false, {}}, Esito(P::kResta, kTroppiCarrier)},
      {"four, international", {4, false, "2", false, {}}, Esito(P::kResta, kTroppiCarrier)},
      {"two", {2, false, "1", false, {}}, Esito(P::kTemplate)},
      {"two, pulse edition", {2, false, "2", true, {}}, Esito(P::kTemplate)},
      {"urban tariff", {1, false, "1", false, kUrbana},
       Esito(P::kCarrierDescrizione, 0, true, "Urbana Milano")},
      {"urban tariff, pulse edition", {1, false, "1", true, kUrbana},
       Esito(P::kTipoTariffazione, 0, true, "Urbana Milano")},
      {"urban tariff, international", {1, false, "2", false, kUrbana},
       Esito(P::kCarrierDescrizione, 0, true, "Urbana Milano")},
      {"no urban, international", {1, false, "2", false, kNonSondata},
       Esito(P::kCarrierDescrizione, 0, false, "")},
      {"no urban, international, pulse edition", {1, false, "2", true, kNonSondata},
       Esito(P::kTipoTariffazione, 0, false, "")},
      {"national only", {1, false, "1", false, kSoloNazionali}, Esito(P::kSceltaUrbano, 0, false)},
      {"national only, pulse edition", {1, false, "1", true, kSoloNazionali},
       Esito(P::kSceltaUrbano, 0, false)},
      {"neither", {1, false, "1", false, kNessuna}, Esito(P::kResta, kSenzaTariffeUrbane, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InstradaAvantiCarrier(c.in), c.want);
  }
  // Only edition "1" with one or two carriers needs the check; 0 and 3 fall outside it.
  EXPECT_TRUE(ControlloValutaNecessario("1", 1));
  EXPECT_TRUE(ControlloValutaNecessario("1", 2));
  EXPECT_FALSE(ControlloValutaNecessario("1", 3));
  EXPECT_FALSE(ControlloValutaNecessario("1", 0));
  EXPECT_FALSE(ControlloValutaNecessario("2", 1));
  EXPECT_TRUE(SondaNazionaliCarrier("1"));
  EXPECT_FALSE(SondaNazionaliCarrier("2"));
}

// Runs the real probe on files, with the national search switched exactly as the carrier page
// switches it.
TEST(InstradaAvantiCarrier, OneCarrierFromItsPriceList) {
  const TipiDestinazione tipi = {"Distrettuali", "Locali", "Nazionali", "Adiacenti", "Regionali"};
  narvos::testing::TempDir dir;
  fixtures::WriteSmallPriceList(dir / "urbana.mdb", fixtures::PriceListWithUrbanTariff("Alfa"));
  fixtures::SmallPriceList senza = fixtures::PriceListWithUrbanTariff("Beta");
  // Leaves one price named "Nazionale", so the probe finds national tariffs but no urban one.
  senza.prezzi = {{"Nazionale"}};
  fixtures::WriteSmallPriceList(dir / "nazionale.mdb", senza);
  struct Case {
    const char* file;
    const char* edizione;
    EsitoAvanti want;
  };
  // The last row reuses the same file in edition "2". With no national search it goes to the
  // summary with an empty group instead of the group page.
  const Case cases[] = {
      {"urbana.mdb", "1", Esito(P::kCarrierDescrizione, 0, true, "Urbana Milano")},
      {"nazionale.mdb", "1", Esito(P::kSceltaUrbano, 0, false)},
      {"nazionale.mdb", "2", Esito(P::kCarrierDescrizione, 0, false, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.edizione);
    AvantiCarrier a;
    a.scelti = 1;
    a.edizione = c.edizione;
    a.sonda = SondaCarrierUrbano(dir / c.file, tipi, SondaNazionaliCarrier(c.edizione));
    EXPECT_EQ(InstradaAvantiCarrier(a), c.want);
  }
}

TEST(LeggiOEMScatti, UpperCasedNameOfThePulseEdition) {
  TestKeyStore keys;
  // With no OEM key at all, and then a key without `Name`, the read fails and gives false.
  EXPECT_FALSE(LeggiOEMScatti());
  keys.SetOem({});
  EXPECT_FALSE(LeggiOEMScatti());
  struct Case {
    std::string name;
    bool want;
  };
  // Mixed case is accepted. A trailing blank, an empty name and a name longer than the read buffer
  // are refused.
  const Case cases[] = {{"hallvanfra", true},      {"HallVanFra", true}, {"HALLVANFRA ", false},
                        {"Quillmarsh", false},     {"", false},
                        {std::string(200, 'h'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys.SetOem({{"Name", c.name}});
    EXPECT_EQ(LeggiOEMScatti(), c.want);
  }
}

// Unlike the carrier page's "neither" row, which keeps bHaLocali false, the template refusal
// expects bHaLocali reset to nullopt.
TEST(InstradaAvantiTemplate, UrbanCarrierOfTwo) {
  EXPECT_EQ(InstradaAvantiTemplate(kUrbana, false),
            Esito(P::kCarrierDescrizione, 0, true, "Urbana Milano"));
  EXPECT_EQ(InstradaAvantiTemplate(kUrbana, true),
            Esito(P::kTipoTariffazione, 0, true, "Urbana Milano"));
  EXPECT_EQ(InstradaAvantiTemplate(kSoloNazionali, true), Esito(P::kSceltaUrbano, 0, false));
  EXPECT_EQ(InstradaAvantiTemplate(kNessuna, false), Esito(P::kResta, kSenzaTariffeUrbane));
  EXPECT_EQ(AvantiSceltaUrbano(false), P::kCarrierDescrizione);
  EXPECT_EQ(AvantiSceltaUrbano(true), P::kTipoTariffazione);
  EXPECT_EQ(IndietroSceltaUrbano(1), P::kCarrier);
  EXPECT_EQ(IndietroSceltaUrbano(2), P::kTemplate);
}

TEST(IndietroRiepilogo, BackTable) {
  struct Case {
    const char* name;
    StatoIndietro s;
    P riepilogo;
    P tariffazione;
  };
  // Each row checks both Back functions. Only the pulse edition row differs: there the summary
  // goes back to the charging mode page, which in turn, for edition "1" with an urban tariff and
  // one carrier, goes back to the carrier page.
  const Case cases[] = {
      {"pulse edition", {"1", true, false, 1, true}, P::kTipoTariffazione, P::kCarrier},
      {"intl, urban groups listed", {"2", false, true, 2, true}, P::kSceltaUrbano,
       P::kSceltaUrbano},
      {"intl, two, urban tariff", {"2", false, false, 2, true}, P::kTemplate, P::kTemplate},
      {"intl, two, no urban tariff", {"2", false, false, 2, false}, P::kCarrier, P::kCarrier},
      {"intl, one", {"2", false, false, 1, true}, P::kCarrier, P::kCarrier},
      {"no urban tariff", {"1", false, false, 1, false}, P::kSceltaUrbano, P::kSceltaUrbano},
      {"two, urban tariff", {"1", false, true, 2, true}, P::kTemplate, P::kTemplate},
      {"one, urban tariff", {"1", false, false, 1, true}, P::kCarrier, P::kCarrier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndietroRiepilogo(c.s), c.riepilogo);
    EXPECT_EQ(IndietroTipoTariffazione(c.s), c.tariffazione);
  }
}

TEST(ProprietaCarrier, ChoiceOfEntryAcrossPasses) {
  struct Case {
    const char* name;
    GruppiSpeciali prima;
    TariffePrincipale t;  // regional, adjacent, national
    GruppiSpeciali dopo;
    P avanti;
  };
  // The last two rows run a second pass whose tariffs match no rule. The locked entry stays, and
  // Next then leads to the group page of the tariff the main carrier lacks.
  const Case cases[] = {
      {"national and regional", {0, false}, {true, false, true}, {2, true}, P::kCommesse},
      {"national and adjacent", {0, false}, {false, true, true}, {1, true}, P::kCommesse},
      {"adjacent and regional", {0, false}, {true, true, true}, {2, true}, P::kCommesse},
      {"no national", {0, false}, {true, true, false}, {0, true}, P::kCommesse},
      {"national only, first pass", {0, false}, {false, false, true}, {0, false}, P::kCommesse},
      {"national only after regional", {2, true}, {false, false, true}, {2, true},
       P::kSceltaRegionali},
      {"national only after adjacent", {1, true}, {false, false, true}, {1, true},
       P::kSceltaGruppoAdiacenti},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GruppiSpeciali g = AttivaProprietaCarrier(c.prima, c.t);
    EXPECT_EQ(g, c.dopo);
    EXPECT_EQ(AvantiProprietaCarrier(g.indice, c.t), c.avanti);
  }
}

TEST(IndietroCommesse, BackTable) {
  // Edition "2" routes like DopoCarrierUrbano, whatever the group index; the second row reaches
  // the charging mode page only through the pulse flag.
  EXPECT_EQ(IndietroCommesse("2", false, 1, false, false), P::kCarrierDescrizione);
  EXPECT_EQ(IndietroCommesse("2", true, 0, true, true), P::kTipoTariffazione);
  EXPECT_EQ(IndietroCommesse("1", true, 0, false, false), P::kCarrierDescrizione);
  EXPECT_EQ(IndietroCommesse("1", false, 1, false, false), P::kSceltaGruppoAdiacenti);
  EXPECT_EQ(IndietroCommesse("1", false, 1, true, false), P::kCarrierDescrizione);
  EXPECT_EQ(IndietroCommesse("1", false, 2, false, false), P::kSceltaRegionali);
  EXPECT_EQ(IndietroCommesse("1", false, 2, false, true), P::kCarrierDescrizione);
}

// The cost of one pulse: "." read as the decimal comma, a sign, blanks
// around, at most one comma; refusals by their strings.
TEST(LeggiCostoScatto, NumbersAndRefusals) {
  struct Case {
    const char* testo;
    CostoScatto esito;
  };
  // "1.000,50" has its dot read as a second comma and is refused. The rounding rows show halves
  // going to even: 0,00005 becomes 0 and is refused, while 0,00006 becomes 0.0001.
  const Case cases[] = {
      {"0.50", {0, 0.5}},
      {"0,50", {0, 0.5}},
      {" 2 ", {0, 2}},
      {"+1,25", {0, 1.25}},
      {",5", {0, 0.5}},
      {"3,", {0, 3}},
      {"", {kCostoVuoto, 0}},
      {"   ", {kCostoVuoto, 0}},
      {"0", {kCostoNonPositivo, 0}},
      {"0,00", {kCostoNonPositivo, 0}},
      {"-1", {kCostoNonPositivo, 0}},
      {"abc", {kCostoNonNumero, 0}},
      {"1.000,50", {kCostoNonNumero, 0}},
      {"1,2,3", {kCostoNonNumero, 0}},
      {",", {kCostoNonNumero, 0}},
      {"-", {kCostoNonNumero, 0}},
      {"1e3", {kCostoNonNumero, 0}},
      {"1 2", {kCostoNonNumero, 0}},
      // As money stores it: four decimals, halves to even.
      {"0,00004", {kCostoNonPositivo, 0}},
      {"0,00005", {kCostoNonPositivo, 0}},
      {"0,00006", {0, 0.0001}},
      {"1,23456", {0, 1.2346}},
      {"99999999999999999999", {kCostoNonNumero, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(LeggiCostoScatto(c.testo), c.esito);
  }
  // Zero, as TestoCostoScatto prints it, has no decimal part.
  EXPECT_EQ(TestoCostoScatto(0), "0");
  EXPECT_EQ(TestoCostoScatto(0.5), "0,5");
  EXPECT_EQ(TestoCostoScatto(12.25), "12,25");
}

}  // namespace
}  // namespace narvos::wizard

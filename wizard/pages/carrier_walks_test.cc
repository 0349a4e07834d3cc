// Walks through the carrier pages, forward to the final page and back, by
// every routing of their Avanti and Indietro: two carriers (the urban one
// with an urban tariff, with national tariffs only, with neither), one
// carrier without an urban tariff in both editions, the pulse-charging
// edition, and the special group pages on a later pass whose main carrier
// lacks the tariff that the properties step's stale entry names.
#include <gtest/gtest.h>

#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

using testing::ConUrbane;
using testing::FakeView;
using testing::PagineCarrierTest;
using testing::SenzaTariffe;
using testing::SoloNazionali;
using testing::Speciali;

class CarrierWalkTest : public PagineCarrierTest {
 protected:
  void SetUp() override {
    PagineCarrierTest::SetUp();
    Listino("u.mdb", ConUrbane("Urbano"));
    Listino("n.mdb", SoloNazionali("Nazionale"));
    Listino("x.mdb", SenzaTariffe("Nessuno"));
    Listino("r.mdb", Speciali("Regionale", true, false));
    Listino("a.mdb", Speciali("Adiacente", false, true));
  }
  // Starts the wizard and shows the carrier page with these carriers chosen.
  FakeView& Inizia(const std::vector<std::string>& scelti, const std::string& edizione = "1") {
    Avvia(edizione);
    MostraArea();
    FakeView& c = Carrier();
    Scegli(scelti);
    return c;
  }
  // Presses `pulsante` on the page `da`, which must be the one shown, and
  // checks the page shown then.
  void Premi(const std::string& da, std::string_view pulsante, const std::string& a) {
    ASSERT_EQ(PaginaVisibile(), da);
    vista(da).Click(pulsante);
    EXPECT_EQ(PaginaVisibile(), a) << da << " " << pulsante;
  }
  // Avanti from page to page along `pagine`, then Indietro back along
  // `ritorno`.
  void Cammina(const std::vector<std::string>& pagine, const std::vector<std::string>& ritorno) {
    for (size_t i = 0; i + 1 < pagine.size(); ++i) Premi(pagine[i], "cmdAvanti", pagine[i + 1]);
    for (size_t i = 0; i + 1 < ritorno.size(); ++i) {
      Premi(ritorno[i], "cmdIndietro", ritorno[i + 1]);
    }
  }
};

TEST_F(CarrierWalkTest, TwoCarriers) {
  // The urban carrier with an urban tariff.
  Inizia({"Urbano", "Nazionale"});
  Premi("frmCarrier", "cmdAvanti", "frmTemplate");
  vista("frmTemplate").Choose("lstCarrier", 0);
  Cammina({"frmTemplate", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmTemplate", "frmCarrier"});
  EXPECT_TRUE(state().bHaLocali);
  EXPECT_EQ(state().sGruppoLocali, "Urbana Milano");
  EXPECT_EQ(state().frmProprietaCarrier.cboGruppi, 0);

  // With national tariffs only: the urban tariff group page.
  Inizia({"Urbano", "Nazionale"});
  Premi("frmCarrier", "cmdAvanti", "frmTemplate");
  vista("frmTemplate").Choose("lstCarrier", 1);
  Cammina({"frmTemplate", "frmSceltaUrbano", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmSceltaUrbano", "frmTemplate", "frmCarrier"});
  EXPECT_FALSE(state().bHaLocali);
  EXPECT_EQ(state().frmSceltaUrbano, (StatoFrmGruppi{1, "Nazionale"}));
  EXPECT_EQ(state().sCarrierUrbano, "Nazionale");
  EXPECT_EQ(state().sCarrierPrincipale, "Urbano");

  // With neither: refused; the other carrier goes on.
  Inizia({"Nessuno", "Urbano"});
  Premi("frmCarrier", "cmdAvanti", "frmTemplate");
  vista("frmTemplate").Choose("lstCarrier", 0);
  Premi("frmTemplate", "cmdAvanti", "frmTemplate");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_TRUE(messaggi()[0].text.starts_with("Il carrier selezionato non può essere utilizzato"));
  vista("frmTemplate").Choose("lstCarrier", 1);
  Cammina({"frmTemplate", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmTemplate", "frmCarrier"});
  EXPECT_EQ(state().sCarrierPrincipale, "Nessuno");
  EXPECT_FALSE(state().bHaNazionali);
}

TEST_F(CarrierWalkTest, OneCarrierWithoutAnUrbanTariffInBothEditions) {
  Inizia({"Nazionale"}, "1");
  Cammina({"frmCarrier", "frmSceltaUrbano", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmSceltaUrbano", "frmCarrier"});
  EXPECT_FALSE(state().bHaLocali);

  Inizia({"Nazionale"}, "2");
  Cammina({"frmCarrier", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmCarrier"});
  EXPECT_EQ(state().sGruppoLocali, "");
  EXPECT_EQ(state().frmSceltaUrbano.ListCount, 0u);
}

TEST_F(CarrierWalkTest, PulseEdition) {
  keys_.SetOem({{"Name", "HALLVANFRA"}});
  Inizia({"Urbano"});
  vista("frmCarrier").Click("cmdAvanti");
  vista("frmTipoTariffazione").SetText("txtCostoScatto", "0,50");
  Cammina({"frmTipoTariffazione", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmCarrierDescrizione", "frmTipoTariffazione", "frmCarrier"});
  EXPECT_TRUE(state().bTariffazioneAScatti);
  EXPECT_DOUBLE_EQ(state().rCostoScatto, 0.5);

  // Two carriers, the urban one with national tariffs only, in the
  // international edition: the urban group page, then the charging mode.
  Inizia({"Urbano", "Nazionale"}, "2");
  Premi("frmCarrier", "cmdAvanti", "frmTemplate");
  vista("frmTemplate").Choose("lstCarrier", 1);
  Premi("frmTemplate", "cmdAvanti", "frmSceltaUrbano");
  Premi("frmSceltaUrbano", "cmdAvanti", "frmTipoTariffazione");
  vista("frmTipoTariffazione").Click("optTariffazioneATempo");
  Cammina({"frmTipoTariffazione", "frmCarrierDescrizione", "frmFine"},
          {"frmFine", "frmTipoTariffazione", "frmSceltaUrbano", "frmTemplate", "frmCarrier"});
  EXPECT_FALSE(state().bTariffazioneAScatti);
  EXPECT_DOUBLE_EQ(state().rCostoScatto, 0);
}

// A first pass whose main carrier has regional (adjacent) tariffs locks the
// properties step's entry; a later pass with a main carrier without them
// shows the group page, whose list is that carrier's.
TEST_F(CarrierWalkTest, SpecialGroupPagesOnALaterPass) {
  struct Case {
    const char* primo;
    const char* pagina;
    int indice;
  };
  const Case cases[] = {{"Regionale", "frmSceltaRegionali", 2},
                        {"Adiacente", "frmSceltaGruppoAdiacenti", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pagina);
    Inizia({c.primo});
    Premi("frmCarrier", "cmdAvanti", "frmSceltaUrbano");
    vista("frmSceltaUrbano").Choose("lstGruppi", 0);
    Cammina({"frmSceltaUrbano", "frmCarrierDescrizione", "frmFine"},
            {"frmFine", "frmCarrierDescrizione", "frmSceltaUrbano", "frmCarrier"});
    EXPECT_EQ(state().frmProprietaCarrier, (StatoFrmProprietaCarrier{c.indice}));
    EXPECT_FALSE(vista("frmProprietaCarrier").IsEnabled("cboGruppi"));

    FakeView& carrier = vista("frmCarrier");
    carrier.Click("cmdRimuoviTutto");
    Scegli({"Nazionale"});
    Cammina({"frmCarrier", "frmSceltaUrbano", "frmCarrierDescrizione", c.pagina, "frmFine"},
            {"frmFine", c.pagina, "frmCarrierDescrizione"});
    EXPECT_EQ(vista(c.pagina).Items("lstGruppi"), std::vector<std::string>{"Nazionale"});
    EXPECT_EQ(vista(c.pagina).Text("lblAvanti").find("Nazionale"), 30u);
    EXPECT_FALSE(state().bHaRegionali);
    EXPECT_FALSE(state().bHaAdiacenti);
    EXPECT_EQ(state().frmProprietaCarrier.cboGruppi, c.indice);
  }
  EXPECT_EQ(state().frmSceltaGruppoAdiacenti, (StatoFrmGruppi{1, "Nazionale"}));
}

}  // namespace
}  // namespace narvos::wizard

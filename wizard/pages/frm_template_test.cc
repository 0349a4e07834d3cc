// The urban carrier page and the urban tariff group page.
#include "wizard/pages/frm_template.h"

#include <gtest/gtest.h>

#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::ConUrbane;
using testing::FakeView;
using testing::PagineCarrierTest;
using testing::SenzaTariffe;
using testing::SoloNazionali;
using testing::Speciali;

using Strings = std::vector<std::string>;

class UrbanoTest : public PagineCarrierTest {
 protected:
  // The carrier page's Next with these carriers chosen, in this order.
  FakeView& DueCarrier(const Strings& nomi) {
    MostraArea();
    FakeView& c = Carrier();
    Scegli(nomi);
    c.Click("cmdAvanti");
    EXPECT_EQ(PaginaVisibile(), "frmTemplate");
    return vista("frmTemplate");
  }
};

// Next by the urban carrier's price list: an urban tariff settles the group
// (the summary page, or the charging mode page in the pulse edition);
// national tariffs alone lead to the urban tariff group page; neither keeps
// the page with 20658, the names already set.
TEST_F(UrbanoTest, NextRoutesByTheUrbanPriceList) {
  Listino("u.mdb", ConUrbane("Urbano"));
  Listino("n.mdb", SoloNazionali("Nazionale"));
  Listino("x.mdb", SenzaTariffe("Nessuno"));
  // An urban tariff, but no group holds the greatest urban area: taken as
  // a price list without one, so the national probe decides.
  fixtures::SmallPriceList senza_gruppo = ConUrbane("Spaiato");
  senza_gruppo.destinazioni.push_back({"39", "09", "Locali"});
  Listino("s.mdb", senza_gruppo);
  struct Case {
    const char* name;
    Strings scelti;
    int selezione;
    const char* oem;
    std::string pagina;
    std::string urbano, principale, file_urbano, file_principale;
    bool bHaLocali;
    std::string sGruppoLocali;
    std::string messaggio;
  };
  const Case cases[] = {
      {"urban tariff",
       {"Urbano", "Nazionale"},
       0,
       nullptr,
       "frmCarrierDescrizione",
       "Urbano",
       "Nazionale",
       "u.mdb",
       "n.mdb",
       true,
       "Urbana Milano",
       ""},
      {"urban tariff, pulse edition",
       {"Nazionale", "Urbano"},
       1,
       "HALLVANFRA",
       "frmTipoTariffazione",
       "Urbano",
       "Nazionale",
       "u.mdb",
       "n.mdb",
       true,
       "Urbana Milano",
       ""},
      {"national tariffs only",
       {"Urbano", "Nazionale"},
       1,
       nullptr,
       "frmSceltaUrbano",
       "Nazionale",
       "Urbano",
       "n.mdb",
       "u.mdb",
       false,
       "prima",
       ""},
      {"greatest urban area without a group",
       {"Spaiato", "Urbano"},
       0,
       nullptr,
       "frmSceltaUrbano",
       "Spaiato",
       "Urbano",
       "s.mdb",
       "u.mdb",
       false,
       "prima",
       ""},
      {"neither",
       {"Nessuno", "Urbano"},
       0,
       nullptr,
       "frmTemplate",
       "Nessuno",
       "Urbano",
       "x.mdb",
       "u.mdb",
       true,
       "prima",
       "Il carrier selezionato non può essere utilizzato"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys_.Clear();
    if (c.oem) keys_.SetOem({{"Name", c.oem}});
    Avvia();
    state().sGruppoLocali = "prima";
    state().bHaLocali = true;
    FakeView& t = DueCarrier(c.scelti);
    EXPECT_EQ(t.Items("lstCarrier"), c.scelti);
    EXPECT_EQ(t.ListIndex("lstCarrier"), -1);  // no urban carrier yet
    EXPECT_EQ(t.focus(), "cmdAvanti");
    t.Choose("lstCarrier", c.selezione);
    t.Click("cmdAvanti");
    EXPECT_EQ(fake().clock.waits(), std::vector<int64_t>{100});
    EXPECT_EQ(PaginaVisibile(), c.pagina);
    EXPECT_EQ(state().sCarrierUrbano, c.urbano);
    EXPECT_EQ(state().sCarrierPrincipale, c.principale);
    EXPECT_EQ(state().vFileCarrierUrbano, c.file_urbano);
    EXPECT_EQ(state().vFileCarrierPrincipale, c.file_principale);
    EXPECT_EQ(state().bHaLocali, c.bHaLocali);
    EXPECT_EQ(state().sGruppoLocali, c.sGruppoLocali);
    EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);
    if (c.messaggio.empty()) {
      EXPECT_TRUE(messaggi().empty());
    } else {
      ASSERT_EQ(messaggi().size(), 1u);
      EXPECT_EQ(messaggi()[0].text.substr(0, c.messaggio.size()), c.messaggio);
      EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
      EXPECT_EQ(messaggi()[0].title, "Attenzione");
    }
    if (c.pagina == "frmSceltaUrbano" && c.urbano == "Nazionale") {
      FakeView& u = vista("frmSceltaUrbano");
      EXPECT_EQ(u.Items("lstGruppi"), Strings{"Nazionale"});
      EXPECT_EQ(u.ListIndex("lstGruppi"), 0);  // a lone group is selected
      EXPECT_EQ(u.Text("lblAvanti"),
                "Con quale tariffa del carrier Nazionale si vuole calcolare le chiamate urbane? ");
    }
  }
}

// Without a selection Next refuses with 3004; coming back preselects the
// urban carrier's own entry, also when the other carrier shares its name,
// and each carrier keeps its own file.
TEST_F(UrbanoTest, SelectionAndSameNamedCarriers) {
  Listino("g1.mdb", ConUrbane("Gemello"));
  Listino("g2.mdb", SoloNazionali("Gemello"));
  Avvia();
  FakeView& t = DueCarrier({"Gemello", "Gemello"});
  EXPECT_EQ(state().frmCarrier.lstSelezionati,
            (std::vector<VoceCarrier>{{"Gemello", 0}, {"Gemello", 1}}));
  t.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_TRUE(messaggi()[0].text.starts_with("Non è stato selezionato il carrier utilizzato"));
  EXPECT_EQ(t.focus(), "lstCarrier");
  EXPECT_EQ(PaginaVisibile(), "frmTemplate");

  // The first entry (g1.mdb, with an urban tariff), then back from the
  // summary page: the first entry again, not the last of that name.
  t.Choose("lstCarrier", 0);
  t.Click("cmdAvanti");
  EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
  EXPECT_EQ(state().vFileCarrierUrbano, "g1.mdb");
  EXPECT_EQ(state().vFileCarrierPrincipale, "g2.mdb");
  EXPECT_EQ(vista("frmCarrierDescrizione").Text("lblCarrier"), "Gemello");
  vista("frmCarrierDescrizione").Click("cmdIndietro");
  EXPECT_EQ(PaginaVisibile(), "frmTemplate");
  EXPECT_EQ(t.ListIndex("lstCarrier"), 0);

  // The second entry (g2.mdb, national tariffs only): its own groups.
  t.Choose("lstCarrier", 1);
  t.Click("cmdAvanti");
  EXPECT_EQ(PaginaVisibile(), "frmSceltaUrbano");
  EXPECT_EQ(state().voceCarrierUrbano, (VoceCarrier{"Gemello", 1}));
  EXPECT_EQ(state().vFileCarrierUrbano, "g2.mdb");
  EXPECT_EQ(state().vFileCarrierPrincipale, "g1.mdb");
  EXPECT_FALSE(state().bHaLocali);
  EXPECT_EQ(vista("frmSceltaUrbano").Items("lstGruppi"), Strings{"Nazionale"});
  // Back: the urban carrier page (two carriers), its entry preselected;
  // Back again: the carrier page.
  vista("frmSceltaUrbano").Click("cmdIndietro");
  EXPECT_EQ(PaginaVisibile(), "frmTemplate");
  EXPECT_EQ(t.ListIndex("lstCarrier"), 1);
  t.Click("cmdIndietro");
  EXPECT_EQ(PaginaVisibile(), "frmCarrier");
}

// An urban price list that cannot be opened: the error's text, the page
// stays.
TEST_F(UrbanoTest, UrbanPriceListThatCannotBeOpenedKeepsThePage) {
  Listino("a.mdb", ConUrbane("Alfa"));
  Listino("b.mdb", ConUrbane("Beta"));
  Avvia();
  FakeView& t = DueCarrier({"Alfa", "Beta"});
  fs::remove(home_ / "b.mdb");
  t.Choose("lstCarrier", 1);
  t.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_FALSE(messaggi()[0].text.empty());
  EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(messaggi()[0].title, "Attenzione");
  EXPECT_EQ(PaginaVisibile(), "frmTemplate");
  EXPECT_FALSE(fs::exists(home_ / "b.mdb"));
}

// AggiornaForm keeps the list and its selection for the same price list,
// rebuilds it for another one (also of a carrier with the same name), and
// selects a lone group; a price list that cannot be opened lists nothing,
// counts as read, and Next refuses with 20654.
TEST_F(UrbanoTest, UrbanGroupListFollowsTheUrbanCarriersFile) {
  Listino("due.mdb", Speciali("Gemello", true, false));   // Nazionale, Regionale
  Listino("uno.mdb", Speciali("Gemello", false, false));  // Nazionale
  Avvia();
  WizardState& s = state();
  s.frmCarrier.sCartellaListini = home_.string();
  s.sCarrierUrbano = "Gemello";
  s.vFileCarrierUrbano = "due.mdb";
  FrmSceltaUrbano& pagina = navigator().Form<FrmSceltaUrbano>();
  pagina.AggiornaForm();
  FakeView& u = vista("frmSceltaUrbano");
  EXPECT_EQ(u.Items("lstGruppi"), (Strings{"Nazionale", "Regionale"}));
  EXPECT_EQ(u.ListIndex("lstGruppi"), -1);
  Entra(pagina);
  u.Choose("lstGruppi", 1);
  EXPECT_EQ(s.frmSceltaUrbano, (StatoFrmGruppi{2, "Regionale"}));
  pagina.AggiornaForm();
  EXPECT_EQ(u.ListIndex("lstGruppi"), 1);

  s.vFileCarrierUrbano = "uno.mdb";
  pagina.AggiornaForm();
  EXPECT_EQ(u.Items("lstGruppi"), Strings{"Nazionale"});
  EXPECT_EQ(s.frmSceltaUrbano, (StatoFrmGruppi{1, "Nazionale"}));

  s.vFileCarrierUrbano = "manca.mdb";
  pagina.AggiornaForm();
  EXPECT_TRUE(u.Items("lstGruppi").empty());
  EXPECT_EQ(s.frmSceltaUrbano, StatoFrmGruppi{});
  EXPECT_FALSE(fs::exists(home_ / "manca.mdb"));
  Listino("manca.mdb", Speciali("Gemello", false, false));
  pagina.AggiornaForm();  // read already: stays empty
  EXPECT_TRUE(u.Items("lstGruppi").empty());
  u.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_EQ(messaggi()[0].text,
            "Selezionare un gruppo da utilizzare per il calcolo delle chiamate urbane.");
  EXPECT_EQ(u.focus(), "lstGruppi");
  EXPECT_EQ(PaginaVisibile(), "frmSceltaUrbano");
}

// The urban tariff group page's Next and Back.
TEST_F(UrbanoTest, UrbanGroupPageNextAndBack) {
  Listino("uno.mdb", Speciali("Uno", false, false));
  struct Case {
    const char* name;
    bool oem_scatti;
    size_t scelti;
    std::string avanti, indietro;
  };
  const Case cases[] = {
      {"one carrier", false, 1, "frmCarrierDescrizione", "frmCarrier"},
      {"two carriers, pulse edition", true, 2, "frmTipoTariffazione", "frmTemplate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia();
    WizardState& s = state();
    s.frmCarrier.sCartellaListini = home_.string();
    s.frmCarrier.lstSelezionati.assign(c.scelti, VoceCarrier{"Uno", 0});
    s.asFileCarrier = {"uno.mdb"};
    s.sCarrierUrbano = "Uno";
    s.vFileCarrierUrbano = "uno.mdb";
    s.bOEMScatti = c.oem_scatti;
    navigator().Form<FrmSceltaUrbano>().AggiornaForm();
    Entra(navigator().Form<FrmSceltaUrbano>());
    FakeView& u = vista("frmSceltaUrbano");
    EXPECT_EQ(u.focus(), "cmdAvanti");
    u.Click("cmdAvanti");
    EXPECT_EQ(PaginaVisibile(), c.avanti);
    Entra(navigator().Form<FrmSceltaUrbano>());
    u.Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), c.indietro);
    EXPECT_TRUE(messaggi().empty());
  }
}

}  // namespace
}  // namespace narvos::wizard

#include "wizard/pages/frm_carrier_descrizione.h"

#include <gtest/gtest.h>

#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/frm_commesse.h"
#include "wizard/pages/frm_proprieta_carrier.h"
#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::ConUrbane;
using testing::FakeView;
using testing::PagineCarrierTest;
using testing::SenzaTariffe;
using testing::Speciali;

// The summary page and the steps after it, entered directly with prepared
// carrier values (as the urban carrier and group pages leave them).
class RiepilogoTest : public PagineCarrierTest {
 protected:
  // Makes the carriers of these files (in the program folder) the chosen
  // ones, `urbano` and `principale` their positions, and shows the summary.
  FakeView& Riepilogo(const std::vector<std::pair<std::string, std::string>>& carrier,
                      size_t urbano, size_t principale) {
    WizardState& s = state();
    s.asFileCarrier.clear();
    s.frmCarrier.sCartellaListini = home_.string();
    s.frmCarrier.lstSelezionati.clear();
    for (const auto& [nome, file] : carrier) {
      s.frmCarrier.lstSelezionati.push_back({nome, static_cast<int>(s.asFileCarrier.size())});
      s.asFileCarrier.push_back(file);
    }
    s.voceCarrierUrbano = s.frmCarrier.lstSelezionati[urbano];
    s.sCarrierUrbano = carrier[urbano].first;
    s.sCarrierPrincipale = carrier[principale].first;
    s.vFileCarrierUrbano = "non questo.mdb";
    s.vFileCarrierPrincipale = carrier[principale].second;
    Entra(navigator().Form<FrmCarrierDescrizione>());
    return vista("frmCarrierDescrizione");
  }
};

// One carrier for all calls, and two: the texts, the place of lblModifica,
// and the refresh of the urban carrier's file from its own entry, also when
// the two carriers share a name.
TEST_F(RiepilogoTest, TextsAndTheUrbanCarriersOwnFile) {
  Listino("uno.mdb", ConUrbane("Gemello"));
  Listino("due.mdb", ConUrbane("Gemello"));
  Listino("altro.mdb", ConUrbane("Altro"));
  Avvia();
  FakeView& r = Riepilogo({{"Altro", "altro.mdb"}}, 0, 0);
  EXPECT_EQ(r.Text("lblDescrizione2"),
            "Tutte le chiamate effettuate saranno calcolate in base al carrier:");
  EXPECT_EQ(r.Text("lblCarrier"), "Altro");
  EXPECT_FALSE(r.IsShown("lblCarrier2"));
  EXPECT_FALSE(r.IsShown("lblDescrizione3"));
  EXPECT_EQ(r.Place("lblModifica").top, 2085);
  EXPECT_EQ(state().vFileCarrierUrbano, "altro.mdb");
  EXPECT_EQ(r.focus(), "cmdAvanti");
  r.Click("cmdIndietro");

  // Two carriers named alike: the urban one is the second entry.
  FakeView& due = Riepilogo({{"Gemello", "uno.mdb"}, {"Gemello", "due.mdb"}}, 1, 0);
  EXPECT_EQ(state().vFileCarrierUrbano, "due.mdb");
  // Both names equal: one line of text, as the page always showed it.
  EXPECT_FALSE(due.IsShown("lblCarrier2"));
  due.Click("cmdIndietro");

  FakeView& diversi = Riepilogo({{"Altro", "altro.mdb"}, {"Gemello", "due.mdb"}}, 1, 0);
  EXPECT_EQ(diversi.Text("lblDescrizione2"),
            "Le chiamate urbane saranno calcolate in base al carrier:");
  EXPECT_EQ(diversi.Text("lblCarrier"), "Gemello");
  EXPECT_EQ(diversi.Text("lblCarrier2"), "Altro");
  EXPECT_TRUE(diversi.IsShown("lblCarrier2"));
  EXPECT_TRUE(diversi.IsShown("lblDescrizione3"));
  EXPECT_EQ(diversi.Place("lblModifica").top, 2775);
  EXPECT_EQ(state().vFileCarrierUrbano, "due.mdb");
  diversi.Click("cmdIndietro");

  // An area box reading "-" leaves the file as it is.
  state().frmArea.cboArea.Text = "-";
  Riepilogo({{"Altro", "altro.mdb"}}, 0, 0);
  EXPECT_EQ(state().vFileCarrierUrbano, "non questo.mdb");
}

// Next probes the main carrier: the flags, the carrier properties step's
// entry and where it leads, with the stale entry of a later pass.
TEST_F(RiepilogoTest, FlagsAndThePropertiesStepsEntry) {
  Listino("reg.mdb", Speciali("Regionale", true, false));
  Listino("adi.mdb", Speciali("Adiacente", false, true));
  Listino("tutte.mdb", Speciali("Tutte", true, true));
  Listino("naz.mdb", Speciali("Nazionale", false, false));
  Listino("nulla.mdb", SenzaTariffe("Nulla"));
  struct Pass {
    const char* file;
    bool regionali, adiacenti, nazionali;
    int indice;
    bool bloccato;
    std::string pagina;
  };
  struct Case {
    const char* name;
    std::vector<Pass> passi;
  };
  const Case cases[] = {
      {"regional", {{"reg.mdb", true, false, true, 2, true, "frmFine"}}},
      {"adjacent", {{"adi.mdb", false, true, true, 1, true, "frmFine"}}},
      {"both: regional wins", {{"tutte.mdb", true, true, true, 2, true, "frmFine"}}},
      {"national only", {{"naz.mdb", false, false, true, 0, false, "frmFine"}}},
      {"no national tariffs", {{"nulla.mdb", false, false, false, 0, true, "frmFine"}}},
      // Nothing resets the box: a later pass keeps the regional entry, and
      // the main carrier without regional tariffs needs their group page.
      {"stale regional entry",
       {{"reg.mdb", true, false, true, 2, true, "frmFine"},
        {"naz.mdb", false, false, true, 2, true, "frmSceltaRegionali"}}},
      {"stale adjacent entry",
       {{"adi.mdb", false, true, true, 1, true, "frmFine"},
        {"naz.mdb", false, false, true, 1, true, "frmSceltaGruppoAdiacenti"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia();
    for (const Pass& p : c.passi) {
      SCOPED_TRACE(p.file);
      FakeView& r = Riepilogo({{"Principale", p.file}}, 0, 0);
      r.Click("cmdAvanti");
      EXPECT_EQ(state().bHaRegionali, p.regionali);
      EXPECT_EQ(state().bHaAdiacenti, p.adiacenti);
      EXPECT_EQ(state().bHaNazionali, p.nazionali);
      FakeView& prop = vista("frmProprietaCarrier");
      EXPECT_EQ(prop.ListIndex("cboGruppi"), p.indice);
      EXPECT_EQ(prop.IsEnabled("cboGruppi"), !p.bloccato);
      EXPECT_EQ(prop.Text("lblQuery2"),
                "Il carrier Principale quale tariffa particolare gestisce ?");
      EXPECT_EQ(state().frmProprietaCarrier, (StatoFrmProprietaCarrier{p.indice}));
      EXPECT_EQ(PaginaVisibile(), p.pagina);
      EXPECT_FALSE(prop.IsVisible());
      if (p.pagina == "frmFine") {
        // Back from the final page: the job-code step's Back action, which
        // lands on the summary page.
        vista("frmFine").Click("cmdIndietro");
        EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
      }
    }
  }
  // A price list that cannot be opened: the error's text, the page stays.
  Avvia();
  FakeView& r = Riepilogo({{"Manca", "manca.mdb"}}, 0, 0);
  r.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
  EXPECT_FALSE(fs::exists(home_ / "manca.mdb"));
}

// Back on the summary page.
TEST_F(RiepilogoTest, BackTable) {
  Listino("a.mdb", ConUrbane("Alfa"));
  Listino("b.mdb", ConUrbane("Beta"));
  struct Case {
    const char* name;
    const char* edizione;
    bool oem_scatti, gruppi_urbani, due, bHaLocali;
    std::string pagina;
  };
  const Case cases[] = {
      {"pulse edition", "1", true, false, false, true, "frmTipoTariffazione"},
      {"international, urban groups listed", "2", false, true, true, true, "frmSceltaUrbano"},
      {"international, two carriers", "2", false, false, true, true, "frmTemplate"},
      {"international, two without urban", "2", false, false, true, false, "frmCarrier"},
      {"international, one", "2", false, false, false, true, "frmCarrier"},
      {"no urban tariff", "1", false, false, true, false, "frmSceltaUrbano"},
      {"two carriers", "1", false, true, true, true, "frmTemplate"},
      {"one carrier", "1", false, false, false, true, "frmCarrier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia(c.edizione);
    state().bOEMScatti = c.oem_scatti;
    state().bHaLocali = c.bHaLocali;
    if (c.gruppi_urbani) {
      state().frmCarrier.sCartellaListini = home_.string();
      state().vFileCarrierUrbano = "a.mdb";
      navigator().Form<FrmSceltaUrbano>().AggiornaForm();
    }
    FakeView& r = c.due ? Riepilogo({{"Alfa", "a.mdb"}, {"Beta", "b.mdb"}}, 0, 1)
                        : Riepilogo({{"Alfa", "a.mdb"}}, 0, 0);
    r.Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), c.pagina);
  }
}

// The job-code step passes on at once with no job codes; the final page's
// Back runs its Back action.
TEST_F(RiepilogoTest, JobCodeStepAndTheFinalPagesBack) {
  Listino("naz.mdb", Speciali("Nazionale", false, false));
  struct Case {
    const char* name;
    const char* edizione;
    bool oem_scatti;
    int gruppi;  // the properties step's entry, locked beforehand
    bool adiacenti;
    std::string pagina;
  };
  const Case cases[] = {
      {"international", "2", false, 2, false, "frmCarrierDescrizione"},
      {"international, pulse edition", "2", true, 0, false, "frmTipoTariffazione"},
      {"no special tariff", "1", false, 0, false, "frmCarrierDescrizione"},
      {"regional group page", "1", false, 2, false, "frmSceltaRegionali"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia(c.edizione);
    state().bOEMScatti = c.oem_scatti;
    FrmCommesse& commesse = navigator().Form<FrmCommesse>();
    Entra(commesse);
    EXPECT_EQ(PaginaVisibile(), "frmFine");
    FakeView& v = vista("frmCommesse");
    EXPECT_TRUE(v.Value("optNo"));
    EXPECT_FALSE(v.IsEnabled("txtCodice"));
    EXPECT_FALSE(v.IsEnabled("txtNumero"));
    EXPECT_FALSE(v.IsEnabled("lblCode"));
    state().frmProprietaCarrier.cboGruppi = c.gruppi;
    state().bHaAdiacenti = c.adiacenti;
    vista("frmFine").Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), c.pagina);
  }
}

}  // namespace
}  // namespace narvos::wizard

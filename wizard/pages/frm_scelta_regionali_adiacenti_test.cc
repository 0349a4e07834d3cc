#include "wizard/pages/frm_scelta_regionali_adiacenti.h"

#include <gtest/gtest.h>

#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::FakeView;
using testing::PagineCarrierTest;
using testing::SenzaTariffe;
using testing::Speciali;

using Strings = std::vector<std::string>;

class GruppiSpecialiTest : public PagineCarrierTest {
 protected:
  // Makes `file` the main carrier's price list, named `nome`, and shows the
  // page of `form`.
  FakeView& Mostra(std::string_view form, const std::string& nome, const std::string& file) {
    WizardState& s = state();
    s.frmCarrier.sCartellaListini = home_.string();
    s.sCarrierPrincipale = nome;
    s.vFileCarrierPrincipale = file;
    if (form == "frmSceltaRegionali") {
      Entra(navigator().Form<FrmSceltaRegionali>());
    } else {
      Entra(navigator().Form<FrmSceltaGruppoAdiacenti>());
    }
    return vista(form);
  }
};

// Both pages: the question names the main carrier on every activation; the
// list is read again only for another price-list file (also one whose
// carrier has the same name); a lone group is selected; Next without a
// selection shows 20660 (the adjacent wording on both pages); Next with one
// passes through the job-code step to the final page; Back lands on the
// summary page.
TEST_F(GruppiSpecialiTest, QuestionListNextAndBack) {
  Listino("due.mdb", Speciali("Gemello", true, true));    // three groups
  Listino("uno.mdb", Speciali("Gemello", false, false));  // Nazionale
  Listino("nulla.mdb", SenzaTariffe("Nulla"));            // none of the five types
  struct Case {
    const char* form;
    std::string domanda;
  };
  const Case cases[] = {
      {"frmSceltaRegionali",
       "Con quale tariffa del carrier Gemello si vuole calcolare le chiamate verso prefissi "
       "regionali?"},
      {"frmSceltaGruppoAdiacenti",
       "Con quale tariffa del carrier Gemello si vuole calcolare le chiamate verso prefissi "
       "adiacenti?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Avvia();
    FakeView& p = Mostra(c.form, "Gemello", "due.mdb");
    EXPECT_EQ(p.Text("lblAvanti"), c.domanda);
    EXPECT_EQ(p.Items("lstGruppi"), (Strings{"Nazionale", "Regionale", "Vicina"}));
    EXPECT_EQ(p.ListIndex("lstGruppi"), -1);
    EXPECT_EQ(p.focus(), "cmdAvanti");
    p.Click("cmdAvanti");
    ASSERT_EQ(messaggi().size(), 1u);
    EXPECT_EQ(messaggi()[0].text,
              "Selezionare un gruppo da utilizzare per il calcolo delle chiamate verso prefissi "
              "adiacenti.");
    EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
    EXPECT_EQ(p.focus(), "lstGruppi");
    EXPECT_EQ(PaginaVisibile(), c.form);

    p.Choose("lstGruppi", 2);
    p.Click("cmdAvanti");
    EXPECT_EQ(PaginaVisibile(), "frmFine");
    const StatoFrmGruppi scelto{3, "Vicina"};
    EXPECT_EQ(std::string(c.form) == "frmSceltaRegionali" ? state().frmSceltaRegionali
                                                          : state().frmSceltaGruppoAdiacenti,
              scelto);

    // Back from the final page (the job-code step's Back action leads here
    // when the properties step asks for this page), then Back: the summary.
    FakeView& again = Mostra(c.form, "Gemello", "due.mdb");
    EXPECT_EQ(again.ListIndex("lstGruppi"), 2);  // same file: kept
    again.Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");

    // Another file of a carrier with the same name: read again, the lone
    // group selected.
    Mostra(c.form, "Gemello", "uno.mdb");
    EXPECT_EQ(p.Items("lstGruppi"), Strings{"Nazionale"});
    EXPECT_EQ(p.ListIndex("lstGruppi"), 0);
    // No groups of the five types: an empty list.
    Mostra(c.form, "Nulla", "nulla.mdb");
    EXPECT_TRUE(p.Items("lstGruppi").empty());
    // A price list that cannot be opened: empty, the carrier remembered,
    // Next refuses.
    Mostra(c.form, "Manca", "manca.mdb");
    EXPECT_TRUE(p.Items("lstGruppi").empty());
    EXPECT_FALSE(fs::exists(home_ / "manca.mdb"));
    p.Click("cmdAvanti");
    EXPECT_EQ(messaggi().size(), 2u);
    EXPECT_EQ(PaginaVisibile(), c.form);
  }
}

}  // namespace
}  // namespace narvos::wizard

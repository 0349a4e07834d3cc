#include "wizard/pages/frm_tipo_tariffazione.h"

#include <gtest/gtest.h>

#include "wizard/pages/frm_scelta_urbano.h"
#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

using testing::FakeView;
using testing::PagineCarrierTest;
using testing::Speciali;

class TipoTariffazioneTest : public PagineCarrierTest {
 protected:
  FakeView& Tariffazione() {
    Entra(navigator().Form<FrmTipoTariffazione>());
    return vista("frmTipoTariffazione");
  }
};

// Pulse costs with a decimal point or comma are taken; an empty box, zero,
// a negative number and a text are refused with their strings and clear
// the values; time charging ignores the box.
TEST_F(TipoTariffazioneTest, PulseCostAndTimeCharging) {
  Avvia();
  struct Case {
    const char* testo;
    bool a_tempo;
    std::string messaggio;  // empty: accepted
    bool scatti;
    double costo;
  };
  const Case cases[] = {
      {"0.50", false, "", true, 0.5},
      {"0,50", false, "", true, 0.5},
      {"", false, "Inserire il costo dello scatto.", false, 0},
      {"0", false, "Il costo dello scatto deve essere maggiore di zero.", false, 0},
      {"-1", false, "Il costo dello scatto deve essere maggiore di zero.", false, 0},
      {"abc", false, "Il costo dello scatto deve essere un numero.", false, 0},
      {"abc", true, "", false, 0},
      {"", true, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.testo) + (c.a_tempo ? " a tempo" : " a scatti"));
    state().rCostoScatto = 0.25;
    state().bTariffazioneAScatti = true;
    FakeView& t = Tariffazione();
    // Each activation selects pulse charging with the current cost.
    EXPECT_TRUE(t.Value("optTariffazioneAScatti"));
    EXPECT_TRUE(t.IsEnabled("txtCostoScatto"));
    EXPECT_EQ(t.Text("txtCostoScatto"), "0,25");
    if (c.a_tempo) {
      t.Click("optTariffazioneATempo");
      EXPECT_FALSE(t.IsEnabled("txtCostoScatto"));
    }
    t.SetText("txtCostoScatto", c.testo);
    const size_t prima = messaggi().size();
    t.Click("cmdAvanti");
    EXPECT_EQ(state().bTariffazioneAScatti, c.scatti);
    EXPECT_DOUBLE_EQ(state().rCostoScatto, c.costo);
    if (c.messaggio.empty()) {
      EXPECT_EQ(messaggi().size(), prima);
      EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
    } else {
      ASSERT_EQ(messaggi().size(), prima + 1);
      EXPECT_EQ(messaggi().back().text, c.messaggio);
      EXPECT_EQ(messaggi().back().icon, MessageIcon::kExclamation);
      EXPECT_EQ(messaggi().back().title, "Attenzione");
      EXPECT_EQ(PaginaVisibile(), "frmTipoTariffazione");
    }
  }
  // After a refusal the box shows the cleared cost; Back keeps the values of
  // the last Next.
  FakeView& t = Tariffazione();
  EXPECT_EQ(t.Text("txtCostoScatto"), "0");
  t.SetText("txtCostoScatto", "1,5");
  t.Click("cmdAvanti");
  Entra(navigator().Form<FrmTipoTariffazione>());
  t.Click("cmdIndietro");
  EXPECT_TRUE(state().bTariffazioneAScatti);
  EXPECT_DOUBLE_EQ(state().rCostoScatto, 1.5);
}

// Back by the edition, the urban group list, the chosen carriers and
// bHaLocali; the close box shows the cancel dialog and the page stays.
TEST_F(TipoTariffazioneTest, BackTableAndClosing) {
  Listino("a.mdb", Speciali("Alfa", false, false));
  struct Case {
    const char* name;
    const char* edizione;
    bool gruppi_urbani;
    size_t scelti;
    bool bHaLocali;
    std::string pagina;
  };
  const Case cases[] = {
      {"international, urban groups listed", "2", true, 1, true, "frmSceltaUrbano"},
      {"international, two carriers", "2", false, 2, true, "frmTemplate"},
      {"international, otherwise", "2", false, 2, false, "frmCarrier"},
      {"no urban tariff", "1", false, 1, false, "frmSceltaUrbano"},
      {"two carriers", "1", true, 2, true, "frmTemplate"},
      {"one carrier", "1", true, 1, true, "frmCarrier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia(c.edizione);
    WizardState& s = state();
    s.bOEMScatti = true;
    s.bHaLocali = c.bHaLocali;
    s.frmCarrier.lstSelezionati.assign(c.scelti, VoceCarrier{"Alfa", 0});
    s.asFileCarrier = {"a.mdb"};
    if (c.gruppi_urbani) {
      s.frmCarrier.sCartellaListini = home_.string();
      s.vFileCarrierUrbano = "a.mdb";
      navigator().Form<FrmSceltaUrbano>().AggiornaForm();
    }
    Tariffazione().Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), c.pagina);
  }
  FakeView& t = Tariffazione();
  wizard_->views.OnModal("frmAnnulla", [](FakeView& v) { v.Click("cmdRiprende"); });
  t.RequestClose();
  EXPECT_EQ(PaginaVisibile(), "frmTipoTariffazione");
  ASSERT_NE(wizard_->views.Last("frmAnnulla"), nullptr);
  EXPECT_FALSE(wizard_->views.Last("frmAnnulla")->modal());
}

}  // namespace
}  // namespace narvos::wizard

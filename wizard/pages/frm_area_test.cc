#include "wizard/pages/frm_area.h"

#include <gtest/gtest.h>

#include "wizard/pages/frm_carrier.h"
#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::ConUrbane;
using testing::FakeView;
using testing::FotografaStato;
using testing::PagineCarrierTest;
using testing::StatoMostrato;

using FrmAreaTest = PagineCarrierTest;

// The page in both editions, for a known site and a new one: the countries
// offered, the areas read from the product database or from the country's
// own Prefissi.mdb, the saved choices preselected, and the folder Next scans.
TEST_F(FrmAreaTest, CountryAndAreaByEditionAndSite) {
  Listino("sede.mdb", ConUrbane("Sede"));
  Listino("francia.mdb", ConUrbane("Galli"), home_ / "International" / "Francia");
  struct Case {
    const char* name;
    const char* edizione;
    const char* codice;
    std::vector<std::string> nazioni;
    bool nazione_attiva;
    std::string nazione;
    std::vector<std::string> aree;
    std::string area;
    std::string prefisso, codice_nazione;
    bool nuovo;
    fs::path cartella;
    std::string carrier;
  };
  const std::vector<std::string> italia = {"-", "Milano", "Roma", "Torino"};
  // clang-format off
  const Case cases[] = {
      {"single country, known site", "1", "01", {"Italia"}, false, "Italia", italia, "Roma",
       "06", "39", false, home_, "Sede"},
      // A new site takes International.ini's country; the single-country
      // edition still reads the product database and the program folder.
      {"single country, new site", "1", "99", {"Francia"}, false, "Francia", {}, "", "", "",
       true, home_, "Sede"},
      {"international, known site", "2", "01", {"Francia", "Italia"}, true, "Italia", italia,
       "Roma", "06", "39", false, home_, "Sede"},
      // A saved country and area that are not offered: the first of each.
      {"international, saved country missing", "2", "0X", {"Francia", "Italia"}, true,
       "Francia", {"Marsiglia", "Parigi"}, "Marsiglia", "4", "33", false,
       home_ / "International" / "Francia", "Galli"},
      {"international, new site", "2", "99", {"Francia", "Italia"}, true, "Francia",
       {"Marsiglia", "Parigi"}, "Marsiglia", "4", "33", true,
       home_ / "International" / "Francia", "Galli"},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia(c.edizione, c.codice);
    FakeView& area = MostraArea();
    EXPECT_EQ(area.Items("cboNazione"), c.nazioni);
    EXPECT_EQ(area.IsEnabled("cboNazione"), c.nazione_attiva);
    EXPECT_EQ(area.Text("cboNazione"), c.nazione);
    EXPECT_EQ(area.Items("cboArea"), c.aree);
    EXPECT_EQ(area.Text("cboArea"), c.area);
    const StatoFrmArea& a = state().frmArea;
    EXPECT_EQ(a.bNuovoSito, c.nuovo);
    EXPECT_EQ(a.sPrefissoArea, c.prefisso);
    EXPECT_EQ(a.sCodiceNazione, c.codice_nazione);
    EXPECT_EQ(a.cboNazione.Text, c.nazione);
    EXPECT_EQ(a.cboArea.Text, c.area);
    EXPECT_EQ(area.focus(), "cmdAvanti");
    if (c.area.empty()) {
      area.Click("cmdAvanti");
      EXPECT_EQ(messaggi().back(),
                (Message{"Selezionare dall'elenco l'area di appartenenza per continuare.",
                         MessageIcon::kExclamation, "Attenzione"}));
      EXPECT_EQ(area.focus(), "cboArea");
      EXPECT_TRUE(area.IsVisible());
      continue;
    }
    EXPECT_EQ(a.sNazioneScelta, c.nazione);
    FakeView& carrier = Carrier();
    EXPECT_TRUE(carrier.IsVisible());
    EXPECT_FALSE(area.IsVisible());
    EXPECT_EQ(state().frmCarrier.sCartellaListini, c.cartella.string());
    EXPECT_EQ(carrier.Items("lstDisponibili"), std::vector<std::string>{c.carrier});
  }
}

// Picking another area reads its codes; an area description "-" can be
// listed but Next refuses it; picking a country refills the areas.
TEST_F(FrmAreaTest, PicksAndTheRefusedArea) {
  Avvia("2", "01");
  FakeView& area = MostraArea();
  area.Choose("cboArea", 1);  // Milano
  EXPECT_EQ(state().frmArea.sPrefissoArea, "02");
  area.Choose("cboArea", 0);  // "-"
  EXPECT_EQ(state().frmArea.sPrefissoArea, "0");
  area.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_EQ(area.focus(), "cboArea");
  EXPECT_EQ(PaginaVisibile(), "frmArea");

  // Francia is another country than the site's: its own Prefissi.mdb.
  area.Choose("cboNazione", 0);
  EXPECT_EQ(area.Items("cboArea"), (std::vector<std::string>{"Marsiglia", "Parigi"}));
  EXPECT_EQ(state().frmArea.sNazioneScelta, "Francia");
  EXPECT_EQ(state().frmArea.sCodiceNazione, "33");
  // An area whose source cannot be read leaves the codes as they were.
  fs::remove(home_ / "International" / "Francia" / "Prefissi.mdb");
  area.Choose("cboArea", 1);  // Parigi, whose source is gone now
  EXPECT_EQ(state().frmArea.sPrefissoArea, "4");
  EXPECT_EQ(state().frmArea.sNazioneScelta, "Francia");
}

// A site code holding "_" is no pattern: it does not pick up site "0X".
TEST_F(FrmAreaTest, SiteCodeWithAnUnderscoreIsNoPattern) {
  Avvia("2", "0_");
  MostraArea();
  EXPECT_TRUE(state().frmArea.bNuovoSito);
  EXPECT_EQ(state().frmArea.sNazioneSito, "Francia");  // International.ini
  EXPECT_EQ(state().frmArea.cboNazione.Text, "Francia");
}

// For the OEM partner Quillmarsh the country always counts as changed: the
// first Next and a second one after Back scan the country's own folder.
TEST_F(FrmAreaTest, QuillmarshScansTheCountryFolderOnEveryNext) {
  keys_.SetOem({{"Name", "Quillmarsh"}});
  Listino("sede.mdb", ConUrbane("Sede"));
  Listino("italia.mdb", ConUrbane("Tricolore"), home_ / "International" / "Italia");
  Avvia("2", "01");
  FakeView& area = MostraArea();
  EXPECT_EQ(state().frmArea.sNazioneSito, "Italia");
  FakeView& carrier = Carrier();
  EXPECT_EQ(state().frmArea.sNazioneSito, " ");
  EXPECT_EQ(carrier.Items("lstDisponibili"), std::vector<std::string>{"Tricolore"});
  carrier.Click("cmdIndietro");
  EXPECT_EQ(PaginaVisibile(), "frmArea");
  Carrier();
  EXPECT_EQ(state().frmCarrier.sCartellaListini, (home_ / "International" / "Italia").string());
  EXPECT_EQ(carrier.Items("lstDisponibili"), std::vector<std::string>{"Tricolore"});
  EXPECT_EQ(state().frmArea.sNazioneSito, " ");
  (void)area;
}

// Back leads to the driver page in a complete set-up and to the session page
// in a tariffs-only one; Next after Back rebuilds the carrier lists.
TEST_F(FrmAreaTest, BackBySessionAndNextStartsTheListsAfresh) {
  Listino("a.mdb", ConUrbane("Alfa"));
  for (int tipo : {kSessioneCompleta, kSessioneSoloTariffe}) {
    SCOPED_TRACE(tipo);
    Avvia("1", "01", tipo);
    FakeView& area = MostraArea();
    area.Click("cmdIndietro");
    EXPECT_EQ(PaginaVisibile(), tipo == kSessioneSoloTariffe ? "frmSceltaSessione" : "frmDriver");
  }
  Avvia("1", "01");
  MostraArea();
  FakeView& carrier = Carrier();
  Scegli({"Alfa"});
  EXPECT_EQ(state().frmCarrier.lstSelezionati.size(), 1u);
  carrier.Click("cmdIndietro");
  EXPECT_EQ(vista("frmArea").focus(), "cmdAvanti");
  Carrier();
  EXPECT_TRUE(state().frmCarrier.lstSelezionati.empty());
  EXPECT_EQ(carrier.Items("lstDisponibili"), std::vector<std::string>{"Alfa"});
}

// A saved country or area, first in its list, whose name begins a longer
// one listed after it: the page preselects the saved one itself, so that a
// walk with the defaults keeps what was saved (a tariffs-only re-save of a
// site in "Milano" with "Milano Est" listed too).
TEST_F(FrmAreaTest, TheSavedCountryAndAreaArePreselectedBeforeLongerNames) {
  {
    auto conn = db::OpenSqliteFile((home_ / "Narvos2000.mdb").string());
    conn->Execute("UPDATE Siti SET sAreaLocale = 'Milano' WHERE sCodice = '01'");
    conn->Execute("DELETE FROM Destinazioni WHERE sDescrizioneArea = '-'");
    conn->Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
        "VALUES ('39', '0299', 'Italia', 'Milano Est', 'Nazionali')");
  }
  fs::create_directories(home_ / "International" / "Francia Sud");
  struct Case {
    const char* name;
    const char* edizione;
    const char* codice;
    int tipo;
    std::string nazione, area, prefisso;
  };
  const Case cases[] = {
      {"tariffs only, known site", "1", "01", kSessioneSoloTariffe, "Italia", "Milano", "02"},
      {"international, known site", "2", "01", kSessioneSoloTariffe, "Italia", "Milano", "02"},
      // A new site takes International.ini's "Francia", not "Francia Sud".
      {"international, new site", "2", "99", kSessioneCompleta, "Francia", "Marsiglia", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avvia(c.edizione, c.codice, c.tipo);
    FakeView& area = MostraArea();
    EXPECT_EQ(area.Text("cboNazione"), c.nazione);
    EXPECT_EQ(area.Text("cboArea"), c.area);
    EXPECT_EQ(state().frmArea.sPrefissoArea, c.prefisso);
  }
}

// A walk from the area page to the final page, where the shared state holds
// what the pages set.
TEST_F(FrmAreaTest, WalkToTheFinalPage) {
  Listino("u.mdb", ConUrbane("Urbano"));
  Listino("reg.mdb", testing::Speciali("Regionale", true, false));
  Avvia("1", "01");
  FakeView& area = MostraArea();
  area.Choose("cboArea", 1);  // Milano
  FakeView& carrier = Carrier();
  Scegli({"Urbano"});
  carrier.Click("cmdAvanti");
  ASSERT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
  vista("frmCarrierDescrizione").Click("cmdAvanti");
  ASSERT_EQ(PaginaVisibile(), "frmFine");
  EXPECT_TRUE(messaggi().empty());

  StatoMostrato want;
  want.TipoSessione = kSessioneCompleta;
  want.frmArea = {.sNazioneSito = "Italia",
                  .sAreaSito = "Roma",
                  .bNuovoSito = false,
                  .sNazioneScelta = "Italia",
                  .sPrefissoArea = "02",
                  .sCodiceNazione = "39",
                  .cboNazione = {"Italia"},
                  .cboArea = {"Milano"}};
  want.frmCarrier = {home_.string(), {{"Urbano", 1}}};
  want.asFileCarrier = {"reg.mdb", "u.mdb"};
  want.sCarrierUrbano = want.sCarrierPrincipale = "Urbano";
  want.vFileCarrierUrbano = want.vFileCarrierPrincipale = "u.mdb";
  want.voceCarrierUrbano = {"Urbano", 1};
  want.sGruppoLocali = "Urbana Milano";
  want.bHaLocali = true;
  want.bHaNazionali = true;
  want.frmProprietaCarrier = {0};
  const StatoMostrato fine = FotografaStato(state());
  EXPECT_TRUE(fine == want);
  EXPECT_EQ(fine.frmArea, want.frmArea);
  EXPECT_EQ(fine.frmCarrier, want.frmCarrier);
  // The job-code step passed on with its first choice: no job codes.
  EXPECT_TRUE(vista("frmCommesse").Value("optNo"));
  EXPECT_EQ(vista("frmCommesse").Text("txtCodice"), "");
  EXPECT_EQ(vista("frmCommesse").Text("txtNumero"), "");

  // Back from the final page lands on the summary page; a second walk
  // reaches the final page again with the same state.
  vista("frmFine").Click("cmdIndietro");
  EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
  vista("frmCarrierDescrizione").Click("cmdAvanti");
  EXPECT_EQ(PaginaVisibile(), "frmFine");
  EXPECT_TRUE(FotografaStato(state()) == want);
}

}  // namespace
}  // namespace narvos::wizard

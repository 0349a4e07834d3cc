#include "wizard/pages/frm_carrier.h"

#include <gtest/gtest.h>

#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using fixtures::SmallPriceList;
using testing::ConUrbane;
using testing::FakeView;
using testing::PagineCarrierTest;
using testing::SenzaTariffe;
using testing::SoloNazionali;

using FrmCarrierTest = PagineCarrierTest;

std::vector<int64_t> Dati(const FakeView& v, std::string_view lista) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < v.Items(lista).size(); ++i)
    out.push_back(v.ItemData(lista, static_cast<int>(i)));
  return out;
}

SmallPriceList InLire(std::string nome) {
  SmallPriceList s = ConUrbane(std::move(nome));
  s.righe_opzioni = {{"Configurazione", "Valuta", std::string("Lire"), {}}};
  return s;
}

// The not-in-list dialog's stand-in, as the download adds a price list:
// the file written, the rescan asked for, the dialog closed.
void AggiungeListino(testing::FakeViewFactory& views, WizardState& state, fs::path file,
                     const SmallPriceList& s) {
  views.OnModal("frmNonElencoCarrier", [&state, file, s](FakeView& dialog) {
    fixtures::WriteSmallPriceList(file, s);
    state.bListiniCaricati = false;
    state.sFileCarrierNuovo = file.filename().string();
    dialog.RequestClose();
  });
}

// The scan of a folder with valid, incomplete, empty-Carrier, non-database
// and same-named price lists; the moves keep each entry tied to its file;
// a price list added later joins the chosen list through the rescan.
TEST_F(FrmCarrierTest, ScanMovesAndRescan) {
  Listino("alfa.mdb", ConUrbane("Alfa"));
  Listino("gemello1.mdb", ConUrbane("Gemello"));
  Listino("gemello2.mdb", ConUrbane("Gemello"));
  SmallPriceList incompleto = ConUrbane("Incompleto");
  incompleto.senza_tabelle = {"GruppoDiFasce"};
  Listino("incompleto.mdb", incompleto);
  SmallPriceList vuoto = ConUrbane("Vuoto");
  vuoto.carriers.clear();
  Listino("vuoto.mdb", vuoto);
  narvos::testing::WriteBytes(home_ / "testo.mdb", "non è un database");
  Avvia();
  MostraArea();
  FakeView& c = Carrier();

  EXPECT_EQ(state().asFileCarrier,
            (std::vector<std::string>{"alfa.mdb", "gemello1.mdb", "gemello2.mdb"}));
  EXPECT_EQ(c.Items("lstDisponibili"), (std::vector<std::string>{"Alfa", "Gemello", "Gemello"}));
  EXPECT_EQ(Dati(c, "lstDisponibili"), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(c.ListIndex("lstDisponibili"), 0);  // the first activation selects the first
  EXPECT_EQ(c.focus(), "cmdAvanti");

  c.Choose("lstDisponibili", 2);
  c.Click("cmdAggiungi");
  c.DoubleClick("lstDisponibili");  // the Gemello now selected, of gemello1.mdb
  EXPECT_EQ(Dati(c, "lstSelezionati"), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(state().frmCarrier.lstSelezionati,
            (std::vector<VoceCarrier>{{"Gemello", 2}, {"Gemello", 1}}));
  c.Choose("lstSelezionati", 0);
  c.Click("cmdRimuovi");
  EXPECT_EQ(c.Items("lstDisponibili"), (std::vector<std::string>{"Alfa", "Gemello"}));
  EXPECT_EQ(Dati(c, "lstDisponibili"), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(state().frmCarrier.lstSelezionati, (std::vector<VoceCarrier>{{"Gemello", 1}}));
  c.Click("cmdAggiungiTutto");
  EXPECT_EQ(Dati(c, "lstSelezionati"), (std::vector<int64_t>{1, 0, 2}));
  EXPECT_EQ(c.ListIndex("lstDisponibili"), -1);
  c.Click("cmdAggiungi");  // nothing selected, nothing moves
  c.Click("cmdRimuoviTutto");
  EXPECT_EQ(Dati(c, "lstDisponibili"), (std::vector<int64_t>{0, 1, 2}));
  // A double-click with nothing selected selects the list's first entry.
  c.DoubleClick("lstSelezionati");
  c.DoubleClick("lstDisponibili");
  EXPECT_TRUE(c.Items("lstSelezionati").empty());
  EXPECT_EQ(c.ListIndex("lstDisponibili"), 0);
  EXPECT_GT(c.fitted("lstSelezionati"), 0);

  // A new file joins the chosen list; a replaced one moves there.
  AggiungeListino(wizard_->views, state(), home_ / "nuovo.mdb", ConUrbane("Nuovo"));
  c.Click("cmdAvanzate");
  EXPECT_TRUE(state().bListiniCaricati);
  EXPECT_EQ(state().asFileCarrier.back(), "nuovo.mdb");
  EXPECT_EQ(state().frmCarrier.lstSelezionati, (std::vector<VoceCarrier>{{"Nuovo", 3}}));
  ASSERT_NE(wizard_->views.Last("frmNonElencoCarrier"), nullptr);
  fs::remove(home_ / "gemello1.mdb");
  AggiungeListino(wizard_->views, state(), home_ / "gemello1.mdb", ConUrbane("Gemello"));
  c.Click("cmdAvanzate");
  EXPECT_EQ(state().frmCarrier.lstSelezionati,
            (std::vector<VoceCarrier>{{"Nuovo", 3}, {"Gemello", 1}}));
  EXPECT_EQ(c.Items("lstDisponibili"), (std::vector<std::string>{"Alfa", "Gemello"}));
  EXPECT_EQ(c.focus(), "cmdAvanti");
  EXPECT_TRUE(messaggi().empty());
}

// A folder without a price list keeps one empty entry; the first price list
// added later takes index 1.
TEST_F(FrmCarrierTest, FirstPriceListAddedToAnEmptyFolderTakesIndexOne) {
  Avvia();
  MostraArea();
  FakeView& c = Carrier();
  EXPECT_EQ(state().asFileCarrier, std::vector<std::string>{""});
  EXPECT_TRUE(c.Items("lstDisponibili").empty());
  AggiungeListino(wizard_->views, state(), home_ / "Primo.mdb", ConUrbane("Primo"));
  c.Click("cmdAvanzate");
  EXPECT_EQ(state().asFileCarrier, (std::vector<std::string>{"", "Primo.mdb"}));
  EXPECT_EQ(Dati(c, "lstSelezionati"), std::vector<int64_t>{1});
  c.Click("cmdAvanti");
  EXPECT_EQ(state().vFileCarrierUrbano, "Primo.mdb");
  EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
}

// The routing of Next by the carriers chosen, what the one carrier's price
// list prices, the edition and the OEM pulse edition.
TEST_F(FrmCarrierTest, NextRoutesByCarriersTariffsEditionAndPulseEdition) {
  Listino("u.mdb", ConUrbane("Urbano"));
  Listino("n.mdb", SoloNazionali("Nazionale"));
  Listino("x.mdb", SenzaTariffe("Nessuno"));
  struct Case {
    const char* name;
    const char* edizione;
    const char* oem;  // the OEM Name; nullptr: none
    std::vector<std::string> scelti;
    std::string pagina;
    std::string messaggio;  // the start of the one message shown, or empty
    bool bHaLocali;
    std::string sGruppoLocali;
  };
  // clang-format off
  const Case cases[] = {
      {"no carrier", "1", nullptr, {}, "frmCarrier", "Non è stato selezionato", false, "prima"},
      {"three carriers", "1", nullptr, {"Urbano", "Nazionale", "Nessuno"}, "frmCarrier",
       "La wizardcfg permette", false, "prima"},
      {"two carriers", "1", nullptr, {"Urbano", "Nazionale"}, "frmTemplate", "", false, "prima"},
      {"urban tariff", "1", nullptr, {"Urbano"}, "frmCarrierDescrizione", "", true,
       "Urbana Milano"},
      {"urban tariff, pulse edition", "2", "hallvanfra", {"Urbano"}, "frmTipoTariffazione", "",
       true, "Urbana Milano"},
      {"national only", "1", nullptr, {"Nazionale"}, "frmSceltaUrbano", "", false, "prima"},
      {"neither", "1", nullptr, {"Nessuno"}, "frmCarrier", "Il carrier selezionato non può",
       false, "prima"},
      {"international, no urban tariff", "2", nullptr, {"Nazionale"}, "frmCarrierDescrizione",
       "", false, ""},
      {"international, neither", "2", "Rivenditore", {"Nessuno"}, "frmCarrierDescrizione", "",
       false, ""},
      {"international, pulse edition", "2", "HallVanFra", {"Nessuno"}, "frmTipoTariffazione", "",
       false, ""},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys_.Clear();
    if (c.oem) keys_.SetOem({{"Name", c.oem}});
    Avvia(c.edizione, "01");
    state().sGruppoLocali = "prima";
    state().bHaLocali = false;
    MostraArea();
    FakeView& carrier = Carrier();
    Scegli(c.scelti);
    carrier.Click("cmdAvanti");
    EXPECT_EQ(PaginaVisibile(), c.pagina);
    if (c.messaggio.empty()) {
      EXPECT_TRUE(messaggi().empty());
    } else {
      ASSERT_EQ(messaggi().size(), 1u);
      EXPECT_EQ(messaggi()[0].text.substr(0, c.messaggio.size()), c.messaggio);
      EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
      EXPECT_EQ(messaggi()[0].title, "Attenzione");
    }
    EXPECT_EQ(state().bOEMScatti, c.oem != nullptr && std::string_view(c.oem) != "Rivenditore");
    EXPECT_EQ(state().bHaLocali, c.bHaLocali);
    EXPECT_EQ(state().sGruppoLocali, c.sGruppoLocali);
    EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);
    if (c.scelti.size() == 1) {
      EXPECT_EQ(state().sCarrierUrbano, c.scelti[0]);
      EXPECT_EQ(state().sCarrierPrincipale, c.scelti[0]);
      EXPECT_EQ(state().vFileCarrierUrbano, state().vFileCarrierPrincipale);
      EXPECT_EQ(state().voceCarrierUrbano, state().frmCarrier.lstSelezionati[0]);
    } else {
      EXPECT_EQ(state().sCarrierUrbano, "");
    }
    if (c.pagina == "frmSceltaUrbano") {
      EXPECT_EQ(vista("frmSceltaUrbano").Items("lstGruppi"),
                (std::vector<std::string>{"Nazionale"}));
    }
  }
}

// The currency check in the single-country edition: refused price lists go
// back to the available list, from the last chosen to the first, and the
// page stays; accepted conversions let Next go on.
TEST_F(FrmCarrierTest, CurrencyCheckSendsRefusedCarriersBack) {
  Listino("l1.mdb", InLire("Lira1"));
  Listino("l2.mdb", InLire("Lira2"));
  const std::string prima = narvos::testing::ReadBytes(home_ / "l1.mdb");
  Avvia("1", "01");
  MostraArea();
  FakeView& c = Carrier();
  Scegli({"Lira1", "Lira2"});
  fake().messages.Answer(MessageAnswer::kNo);
  fake().messages.Answer(MessageAnswer::kNo);
  c.Click("cmdAvanti");
  EXPECT_EQ(messaggi().size(), 2u);
  EXPECT_EQ(PaginaVisibile(), "frmCarrier");
  EXPECT_TRUE(c.Items("lstSelezionati").empty());
  EXPECT_EQ(c.Items("lstDisponibili"), (std::vector<std::string>{"Lira1", "Lira2"}));
  EXPECT_TRUE(state().frmCarrier.lstSelezionati.empty());
  EXPECT_EQ(narvos::testing::ReadBytes(home_ / "l1.mdb"), prima);

  // Yes to the first asked (Lira2), No to Lira1: only Lira1 goes back.
  Scegli({"Lira1", "Lira2"});
  fake().messages.Answer(MessageAnswer::kYes);
  fake().messages.Answer(MessageAnswer::kNo);
  c.Click("cmdAvanti");
  EXPECT_EQ(state().frmCarrier.lstSelezionati, (std::vector<VoceCarrier>{{"Lira2", 1}}));
  EXPECT_EQ(PaginaVisibile(), "frmCarrier");
  // Converted once: the next check passes without a question.
  c.Click("cmdAvanti");
  EXPECT_EQ(messaggi().size(), 4u);
  EXPECT_EQ(PaginaVisibile(), "frmCarrierDescrizione");
  EXPECT_EQ(state().sCarrierUrbano, "Lira2");
}

// A chosen price list that cannot be opened shows the error's text; the
// page stays.
TEST_F(FrmCarrierTest, PriceListThatCannotBeProbedKeepsThePage) {
  Listino("u.mdb", ConUrbane("Urbano"));
  Avvia("2", "01");
  MostraArea();
  FakeView& c = Carrier();
  Scegli({"Urbano"});
  fs::remove(home_ / "u.mdb");
  c.Click("cmdAvanti");
  ASSERT_EQ(messaggi().size(), 1u);
  EXPECT_FALSE(messaggi()[0].text.empty());
  EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(messaggi()[0].title, "Attenzione");
  EXPECT_EQ(PaginaVisibile(), "frmCarrier");
  EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);
  EXPECT_FALSE(fs::exists(home_ / "u.mdb"));
}

}  // namespace
}  // namespace narvos::wizard

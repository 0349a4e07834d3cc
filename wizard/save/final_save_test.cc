// The final save as one sequence: the order of its steps, the launchers and
// hooks it runs, the steps that fail and go on, and the summary it ends with.
#include "wizard/save/final_save.h"

#include <gtest/gtest.h>

#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::Conta;
using testing::Installazione;
using testing::ProductDb;
using testing::Righe;
using testing::Scelte;
using Strings = std::vector<std::string>;

// The summary: 1720 alone, or 1721 and one line per failed step in the
// sequence's order, each once; the final message adds 25006 unless exactly
// one recording site was found.
TEST(RiepilogoSalvataggioTest, NamesEachFailedStepOnceInTheSequencesOrder) {
  const Texts texts;
  const std::string intestazione =
      "Il salvataggio dei dati non è terminato correttamente. Non sono riuscite le operazioni "
      "seguenti:";
  struct Case {
    const char* name;
    std::vector<Fallimento> fallimenti;
    std::string atteso;
  };
  const Case cases[] = {
      {"nothing failed", {}, "Il salvataggio dei dati è terminato correttamente."},
      {"one import",
       {{Passo::kImportazione, "Rotto.mdb", ""}},
       intestazione + "\nSalvataggio dati carrier Rotto.mdb"},
      {"every kind, as they happened",
       {{Passo::kCollegamenti, "", "x"},
        {Passo::kPulizia, "", "x"},
        {Passo::kSito, "", "x"},
        {Passo::kImportazione, "B.mdb", ""},
        {Passo::kImportazione, "A.mdb", "x"},
        {Passo::kSito, "", "x"},
        {Passo::kAssegnazioni, "", "x"},
        {Passo::kCollegamenti, "", "x"}},
       intestazione +
           "\nPulizia del database\nSalvataggio Sito in corso...\nSalvataggio dati carrier "
           "B.mdb\nSalvataggio dati carrier A.mdb\nAssegnazione dei carrier al sito\nCreazione "
           "dei collegamenti"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EsitoSalvataggio esito;
    esito.fallimenti = c.fallimenti;
    EXPECT_EQ(RiepilogoSalvataggio(esito, texts), c.atteso);
  }
  const std::string altri =
      "\nSi ricorda che per configurare gli altri centralini è necessario utilizzare il "
      "programma 'Setup di Narvo's'";
  EXPECT_EQ(MessaggioFinale("R", 1, texts), "R");
  EXPECT_EQ(MessaggioFinale("R", 0, texts), "R" + altri);
  EXPECT_EQ(MessaggioFinale("R", 2, texts), "R" + altri);
}

// A page that records the step line and the bar, and what ran when.
class PaginaPassi : public testing::PaginaProva {
 public:
  void SetOperation(std::string_view text) override { eventi.push_back(std::string(text)); }
  void SetProgress(float value) override {
    PaginaProva::SetProgress(value);
    eventi.push_back("bar " + std::to_string(static_cast<int>(value)));
  }
  Strings eventi;
};

// A save of its own: a generated installation, a product database of the
// form asked for with its reference data, the choices of a complete
// one-carrier set-up, and launchers and hooks that record when they run.
struct Prova {
  explicit Prova(const std::string& forma) : product(forma, inst.dir.path()) {
    if (product.available()) {
      testing::ScriviDatiDiRiferimento(product.conn(), inst.model, inst.folder.work_dir);
    }
    scelte = testing::SceltePerUnCarrier(inst.folder, inst.model);
    passi.collegamento_avvio = [this] { Evento("launcher start-up"); };
    passi.collegamenti_miner = [this] { Evento("launcher group"); };
  }
  Prova(const Prova&) = delete;
  Prova& operator=(const Prova&) = delete;

  void Evento(const std::string& e) { page.eventi.push_back(e); }
  EsitoSalvataggio Salva() {
    return wizard::Salva(product.conn(), scelte, passi, fake.services(), page);
  }
  Strings Bars() const {
    Strings out;
    for (const std::string& e : page.eventi) {
      if (e.starts_with("bar")) out.push_back(e);
    }
    return out;
  }

  Installazione inst{testing::ModelloPiccolo(2)};
  ProductDb product;
  Scelte scelte;
  PassiEsterni passi;
  testing::FakeServices fake;
  PaginaPassi page;
};

class SequenzaTest : public ::testing::TestWithParam<std::string> {};

// A complete set-up: the start-up launcher before anything else, the step
// line before the site row and before each import, the program-group launcher after the assignments; no country
// switch in the single-country edition.
TEST_P(SequenzaTest, CompleteSetUpRunsEveryStepInOrder) {
  Prova p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  const std::string& file = p.inst.model.carriers[0].file_name;
  const EsitoSalvataggio esito = p.Salva();
  EXPECT_TRUE(esito.fallimenti.empty());
  const Strings passi = {"launcher start-up",
                         "bar 3",
                         "bar 10",
                         "bar 15",
                         "Salvataggio Sito in corso...",
                         "Salvataggio dati carrier " + file,
                         "bar 30",
                         "bar 45",
                         "bar 70",
                         "bar 85",
                         "bar 95",
                         "launcher group",
                         "bar 100"};
  EXPECT_EQ(p.page.eventi, passi);
  EXPECT_EQ(RiepilogoSalvataggio(esito, p.fake.texts),
            "Il salvataggio dei dati è terminato correttamente.");
  EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM CarrierSiti"),
            static_cast<int64_t>(p.inst.model.groups.size()));
}

// A tariffs-only session: no launcher; the site row stays and takes the
// area; the rules are the site's.
TEST_P(SequenzaTest, TariffsOnlyKeepsTheSiteAndCreatesNoLauncher) {
  Prova p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  p.Salva();
  p.page.eventi.clear();
  p.scelte.tipo_sessione = p.scelte.sito.tipo_sessione = p.scelte.assegnazioni.tipo_sessione =
      kSessioneSoloTariffe;
  p.scelte.sito.area = "Altrove";
  const EsitoSalvataggio esito = p.Salva();
  EXPECT_TRUE(esito.fallimenti.empty());
  EXPECT_EQ(std::count_if(p.page.eventi.begin(), p.page.eventi.end(),
                          [](const std::string& e) { return e.starts_with("launcher"); }),
            0);
  EXPECT_EQ(p.Bars().back(), "bar 100");
  EXPECT_EQ(Righe(p.product.conn(), "SELECT sCodice, sAreaLocale, sMarca FROM Siti"),
            Strings{"MI|Altrove|Astra"});
  EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM CarrierSiti WHERE sSito_e = 'MI'"),
            static_cast<int64_t>(p.inst.model.groups.size()));
}

// Failing steps are abandoned and the save goes on; each is in the result
// for the summary, and what the other steps write is there.
TEST_P(SequenzaTest, FailedStepsAreKeptAndTheSaveGoesOn) {
  struct Case {
    const char* name;
    std::function<void(Prova&)> prepara;
    std::vector<Passo> falliti;
    bool assegnazioni;  // the site's rules are written
  };
  const Case cases[] = {
      {"the launchers fail",
       [](Prova& p) {
         p.passi.collegamento_avvio =
             p.passi.collegamenti_miner = [] { throw std::runtime_error("no folder"); };
       },
       {Passo::kCollegamenti, Passo::kCollegamenti},
       true},
      {"the cleaning cannot read the chosen price list",
       [](Prova& p) { p.scelte.cartella_listini = p.inst.dir.path() / "nowhere"; },
       {Passo::kPulizia},
       true},
      {"the price list has no Listino: the import and the assignments fail",
       [](Prova& p) {
         auto conn = OpenPriceList(p.inst.folder.root / p.inst.model.carriers[0].file_name);
         conn->Execute("DROP TABLE Listino");
       },
       {Passo::kImportazione, Passo::kAssegnazioni},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    c.prepara(p);
    const EsitoSalvataggio esito = p.Salva();
    std::vector<Passo> falliti;
    for (const Fallimento& f : esito.fallimenti) falliti.push_back(f.passo);
    EXPECT_EQ(falliti, c.falliti);
    EXPECT_EQ(p.Bars().back(), "bar 100");
    EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM Siti"), 1);
    EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM CarrierSiti") > 0, c.assegnazioni);
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, SequenzaTest, ::testing::ValuesIn(testing::Forme()));

}  // namespace
}  // namespace narvos::wizard

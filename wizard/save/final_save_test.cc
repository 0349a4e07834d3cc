// The final save as one sequence: the order of its steps, the launchers and
// hooks it runs, the steps that fail and go on, and the summary it ends with.
#include "wizard/save/final_save.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/test_support.h"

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
// sequence's order, each once, with each distinct cause under it on one
// line; the final message adds 25006 unless exactly one recording site was
// found.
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
      {"one import that reported its own message",
       {{Passo::kImportazione, "Rotto.mdb", ""}},
       intestazione + "\nSalvataggio dati carrier Rotto.mdb"},
      {"every kind, as they happened",
       {{Passo::kCollegamenti, "", "no folder"},
        {Passo::kPulizia, "", "file is not a database"},
        {Passo::kSito, "", "database is locked"},
        {Passo::kImportazione, "B.mdb", ""},
        {Passo::kImportazione, "A.mdb", "disk I/O error:\r\nno space left"},
        {Passo::kSito, "", "database is locked"},
        {Passo::kAssegnazioni, "", "no such table: CarrierSiti"},
        {Passo::kCollegamenti, "", "read-only file system"}},
       intestazione +
           "\nPulizia del database\n    file is not a database"
           "\nSalvataggio del sito\n    database is locked"
           "\nSalvataggio dati carrier B.mdb"
           "\nSalvataggio dati carrier A.mdb\n    disk I/O error:  no space left"
           "\nAssegnazione dei carrier al sito\n    no such table: CarrierSiti"
           "\nCreazione dei collegamenti\n    no folder\n    read-only file system"},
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
    // Each failure is in the log with its cause.
    std::string log;
    ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
    for (const Fallimento& f : esito.fallimenti) {
      std::string riga = TestoPasso(f, p.fake.texts);
      if (!f.errore.empty()) riga += ": " + CausaSuUnaRiga(f.errore);
      EXPECT_NE(log.find(riga + "\r\n"), std::string::npos) << riga << "\n" << log;
    }
    EXPECT_EQ(p.Bars().back(), "bar 100");
    EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM Siti"), 1);
    EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM CarrierSiti") > 0, c.assegnazioni);
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, SequenzaTest, ::testing::ValuesIn(testing::Forme()));

// Before anything is written, every chosen price list is read as the save
// reads it: a file that cannot be read gives message 20539 with its path and
// the cause; one whose tables lack their keys passes. With a country switch
// only the folder the carrier page listed is read (the switch copies its
// files into the program folder); without one the program folder's copy too.
TEST(VerificaListiniSceltiTest, RefusesAPriceListTheSaveCouldNotRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& listino)> guasto;
    bool nel_programma;  // the damaged file is the program folder's (else the listed folder's)
    bool cambio_nazione;
    const char* causa;  // part of the cause shown; nullptr: accepted
  };
  const Case cases[] = {
      {"readable", nullptr, false, false, nullptr},
      {"overwritten with text",
       [](const fs::path& l) { narvos::testing::WriteBytes(l, "testo\r\n"); }, false, false,
       "not a database"},
      {"no Destinazioni",
       [](const fs::path& l) { OpenPriceList(l)->Execute("DROP TABLE Destinazioni"); }, false,
       false, "Destinazioni"},
      {"no FasceOrarie",
       [](const fs::path& l) { OpenPriceList(l)->Execute("DROP TABLE FasceOrarie"); }, false,
       false, "FasceOrarie"},
      {"no carrier", [](const fs::path& l) { OpenPriceList(l)->Execute("DELETE FROM Carrier"); },
       false, false, "Carrier"},
      {"destination groups without keys",
       [](const fs::path& l) { testing::TogliChiave(*OpenPriceList(l), "GruppoDiDestinazioni"); },
       false, false, nullptr},
      {"the program folder's copy damaged",
       [](const fs::path& l) { narvos::testing::WriteBytes(l, "testo"); }, true, false,
       "not a database"},
      {"the program folder's copy damaged, replaced by the country switch",
       [](const fs::path& l) { narvos::testing::WriteBytes(l, "testo"); }, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installazione inst(testing::ModelloPiccolo(2));
    Scelte scelte = testing::SceltePerUnCarrier(inst.folder, inst.model);
    const fs::path elencati = inst.dir.path() / "Elencati";
    fs::create_directories(elencati);
    for (const auto& c2 : inst.model.carriers) {
      fs::copy_file(inst.folder.root / c2.file_name, elencati / c2.file_name);
    }
    scelte.cartella_listini = elencati;
    scelte.cambio_nazione = c.cambio_nazione;
    scelte.file_scelti = {inst.model.carriers[1].file_name, inst.model.carriers[0].file_name};
    const fs::path guasto =
        (c.nel_programma ? inst.folder.root : elencati) / inst.model.carriers[0].file_name;
    if (c.guasto) c.guasto(guasto);
    const std::string prima = narvos::testing::ReadBytes(guasto);
    const Texts texts;
    const std::optional<std::string> esito = VerificaListiniScelti(scelte, texts);
    EXPECT_EQ(narvos::testing::ReadBytes(guasto), prima);
    if (c.causa == nullptr) {
      EXPECT_EQ(esito, std::nullopt);
      continue;
    }
    ASSERT_TRUE(esito.has_value());
    const std::string inizio =
        "Impossibile salvare la configurazione: il listino " + guasto.string() +
        " non può essere letto (";
    EXPECT_TRUE(esito->starts_with(inizio)) << *esito;
    EXPECT_TRUE(esito->ends_with("). La configurazione non è stata salvata.")) << *esito;
    EXPECT_NE(esito->find(c.causa), std::string::npos) << *esito;
    EXPECT_EQ(esito->find('\n'), std::string::npos) << *esito;
  }
}

}  // namespace
}  // namespace narvos::wizard

// The final save as one sequence: the order of its steps, the launchers and
// hooks it runs, the steps that fail and go on, and the summary it ends with.
#include "wizard/save/final_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include "platform/db/values.h"
#include "platform/paths.h"
#include "platform/test_own_process.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "schema/schema.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_test_support.h"
#include "wizard/testing/file_faults.h"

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
    passi.collegamento_avvio = [this] {
      Evento("launcher start-up");
      return std::optional<Collegamento>();
    };
    passi.collegamenti_miner = [this](db::Connection&) {
      Evento("launcher group");
      return std::optional<Collegamento>();
    };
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

// A launcher that fails is named and the save goes on: the configuration is
// saved all the same.
TEST_P(SequenzaTest, AFailedLauncherKeepsTheSave) {
  Prova p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  p.passi.collegamento_avvio = []() -> std::optional<Collegamento> {
    throw std::runtime_error("no folder");
  };
  p.passi.collegamenti_miner = [](db::Connection&) -> std::optional<Collegamento> {
    throw std::runtime_error("no folder");
  };
  const EsitoSalvataggio esito = p.Salva();
  std::vector<Passo> falliti;
  for (const Fallimento& f : esito.fallimenti) falliti.push_back(f.passo);
  EXPECT_EQ(falliti, (std::vector<Passo>{Passo::kCollegamenti, Passo::kCollegamenti}));
  EXPECT_FALSE(esito.annullato);
  EXPECT_EQ(p.Bars().back(), "bar 100");
  EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM Siti"), 1);
  EXPECT_EQ(Conta(p.product.conn(), "SELECT count(*) FROM CarrierSiti"),
            static_cast<int64_t>(p.inst.model.groups.size()));
}

// What a configuration is made of: the product database's rows the save
// writes, and the files of the work folder's Carrier and backcarr.
struct Configurazione {
  Strings carrier, regole, gruppi, siti, tipi, copie, backcarr;
  bool operator==(const Configurazione&) const = default;
};

Strings FileDi(const fs::path& cartella) {
  Strings out;
  for (const paths::DirEntry& e : paths::ListDirNoCase(cartella)) {
    if (e.is_regular) out.push_back(e.name + " " + narvos::testing::ReadBytes(cartella / e.name));
  }
  return out;
}

Configurazione Fotografia(Prova& p) {
  db::Connection& c = p.product.conn();
  Configurazione f;
  f.carrier = Righe(c,
                    "SELECT sNomeCarrier, sPrefissoInterconn, sDbTariffe FROM Carrier "
                    "ORDER BY sNomeCarrier");
  f.regole = Righe(c,
                   "SELECT sSito_e, sCarrier_e, sGruppoDestinazioni, iPriorita FROM CarrierSiti "
                   "ORDER BY sCarrier_e, sGruppoDestinazioni");
  f.gruppi = Righe(c,
                   "SELECT sDenominazione, sNazione, sArea FROM GruppoDiDestinazioni "
                   "ORDER BY sDenominazione, sNazione, sArea");
  f.siti = Righe(c, "SELECT sCodice, sNome, sAreaLocale, sMarca, sModello FROM Siti");
  f.tipi = Righe(c, "SELECT sNazione, sArea, sTipo FROM Destinazioni ORDER BY sNazione, sArea");
  f.copie = FileDi(p.inst.folder.work_dir / "Carrier");
  f.backcarr = FileDi(p.inst.folder.work_dir / "backcarr");
  return f;
}

// A set-up saved with the first carrier; then a save of the second whose
// step fails (a full disk at a chosen statement, a price list that cannot be
// read or imported, a working copy that cannot be written): the first step
// that fails ends the configuration, which is put back as it was, rows,
// working copies and backups alike, so that the engine costs a call as
// before; the summary and the log name the step with its cause and say that
// the previous configuration stands. After a failed cleaning nothing is
// moved; otherwise the working copy went to backcarr and back, and the
// older backup of its name there, which it replaced, is back too.
TEST_P(SequenzaTest, AFailedStepLeavesTheConfigurationAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Prova&)> prepara;
    Passo fallito;
    std::string causa;  // part of the cause
  };
  const std::string pieno = "spazio esaurito per il database — testo originale: database or disk is full";
  auto disco = [](const char* inizio) {
    return [inizio](Prova& p) { p.product.Avvolgi<testing::DiscoPieno>(inizio); };
  };
  const Case cases[] = {
      {"the cleaning cannot read the chosen price list",
       [](Prova& p) { p.scelte.cartella_listini = p.inst.dir.path() / "nowhere"; }, Passo::kPulizia,
       "file inesistente ("},
      {"a full disk in the cleaning", disco("DELETE FROM GruppoDiDestinazioni"), Passo::kPulizia,
       pieno},
      {"a full disk at the site row", disco("INSERT INTO Siti"), Passo::kSito, pieno},
      {"a full disk in the group merge", disco("INSERT INTO GruppoDiDestinazioni"),
       Passo::kImportazione, pieno},
      {"a price list without Listino",
       [](Prova& p) {
         OpenPriceList(p.inst.folder.root / p.inst.model.carriers[1].file_name)
             ->Execute("DROP TABLE Listino");
       },
       Passo::kImportazione, ""},
      {"a working copy that cannot be written",
       [](Prova& p) {
         fs::create_directories(p.inst.folder.work_dir / "Carrier" /
                                p.inst.model.carriers[1].file_name);
       },
       Passo::kImportazione, "impossibile scrivere la copia di lavoro "},
      {"a full disk in the assignments", disco("INSERT INTO CarrierSiti"), Passo::kAssegnazioni,
       pieno},
      {"a full disk at the commit", disco("COMMIT"), Passo::kConferma, pieno},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const bool file = !p.product.server();
    const testing::Costo prima =
        file ? testing::CostaChiamataNazionale(p.product.file(), p.inst.model) : testing::Costo{};
    // An older backup of the working copy's name, which the move replaces.
    fs::create_directories(p.inst.folder.work_dir / "backcarr");
    narvos::testing::WriteBytes(
        p.inst.folder.work_dir / "backcarr" / p.inst.model.carriers[0].file_name, "più vecchia");
    const Configurazione salvata = Fotografia(p);
    ASSERT_EQ(salvata.copie.size(), 1u);
    ASSERT_NE(std::find(salvata.backcarr.begin(), salvata.backcarr.end(),
                        p.inst.model.carriers[0].file_name + " più vecchia"),
              salvata.backcarr.end());

    const fixtures::Carrier& altro = p.inst.model.carriers[1];
    p.scelte.file_scelti = {altro.file_name};
    p.scelte.file_principale = p.scelte.file_urbano = altro.file_name;
    p.scelte.carrier_principale = p.scelte.carrier_urbano = altro.name;
    p.page.eventi.clear();
    c.prepara(p);
    const EsitoSalvataggio esito = p.Salva();

    ASSERT_EQ(esito.fallimenti.size(), 1u);
    const Fallimento& f = esito.fallimenti[0];
    EXPECT_EQ(f.passo, c.fallito);
    EXPECT_NE(f.errore.find(c.causa), std::string::npos) << f.errore;
    EXPECT_TRUE(esito.annullato);
    EXPECT_EQ(esito.ripristino, Strings{});
    if (c.fallito == Passo::kPulizia) {
      EXPECT_TRUE(esito.spostamento.spostati.empty());
    }
    const std::string riepilogo = RiepilogoSalvataggio(esito, p.fake.texts);
    EXPECT_TRUE(riepilogo.ends_with(
        "\nLe modifiche sono state annullate: è stata ripristinata la configurazione precedente "
        "al salvataggio."))
        << riepilogo;
    std::string log;
    ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
    std::string riga = TestoPasso(f, p.fake.texts);
    if (!f.errore.empty()) riga += ": " + CausaSuUnaRiga(f.errore);
    EXPECT_NE(log.find(riga + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Le modifiche sono state annullate"), std::string::npos) << log;
    EXPECT_EQ(p.Bars().back(), "bar 100");
    EXPECT_FALSE(p.product.conn().InTransaction());

    const Configurazione dopo = Fotografia(p);
    EXPECT_EQ(dopo.carrier, salvata.carrier);
    EXPECT_EQ(dopo.regole, salvata.regole);
    EXPECT_EQ(dopo.gruppi, salvata.gruppi);
    EXPECT_EQ(dopo.siti, salvata.siti);
    EXPECT_EQ(dopo.tipi, salvata.tipi);
    EXPECT_EQ(dopo.copie, salvata.copie);
    // The working copy went into backcarr and came back, and the older
    // backup of its name there is back too.
    EXPECT_EQ(dopo.backcarr, salvata.backcarr);
    if (file) {
      const testing::Costo costo = testing::CostaChiamataNazionale(p.product.file(), p.inst.model);
      EXPECT_EQ(costo.errore, "");
      EXPECT_EQ(costo.carrier, prima.carrier);
      EXPECT_DOUBLE_EQ(costo.costo, prima.costo);
    }
  }
}

// A save refused before its first step: two working copies whose names
// differ only by letter case and would take one name in backcarr (named
// both), a record of an earlier save that cannot be read (named), its own
// record that cannot be written (a full disk). Nothing is written or moved,
// no launcher made, the bar never moves; the refusal goes to Wizard.log.
TEST_P(SequenzaTest, ASaveIsRefusedBeforeItsFirstStep) {
  using narvos::testing::ChiamataFile;
  struct Case {
    const char* name;
    std::function<void(Prova&, std::vector<narvos::testing::GuastoFile>&)> prepara;
    std::function<std::string(Prova&)> inizio;  // how the refusal begins
  };
  const auto registro = [](Prova& p) { return FileRegistro(p.inst.folder.work_dir); };
  const Case cases[] = {
      {"two working copies named alike but for letter case",
       [](Prova& p, auto&) {
         const fs::path carrier = p.inst.folder.work_dir / "Carrier";
         const std::string nome = p.inst.model.carriers[0].file_name;
         fs::copy_file(carrier / nome, carrier / FoldCase(nome));
         narvos::testing::WriteBytes(p.inst.folder.work_dir / "backcarr" / nome, "più vecchia");
       },
       [](Prova& p) {
         const fs::path carrier = p.inst.folder.work_dir / "Carrier";
         const std::string nome = p.inst.model.carriers[0].file_name;
         return "Impossibile salvare la configurazione: le copie di lavoro " +
                (carrier / nome).string() + " e " + (carrier / FoldCase(nome)).string() +
                " hanno nomi che differiscono solo per maiuscole e minuscole";
       }},
      {"a record that cannot be read",
       [&](Prova& p, auto&) { narvos::testing::WriteBytes(registro(p), "non è un registro\n"); },
       [&](Prova& p) {
         return "Il registro del salvataggio " + registro(p).string() + " non può essere letto (";
       }},
      {"its own record on a full disk",
       [](Prova&, std::vector<narvos::testing::GuastoFile>& guasti) {
         guasti.push_back({ChiamataFile::kApri,
                           [](const fs::path& da, const fs::path&) {
                             return da.filename() == std::string(kFileRegistro) + ".nuovo";
                           },
                           ENOSPC, true});
       },
       [&](Prova& p) {
         return "Impossibile salvare la configurazione: il registro del salvataggio " +
                registro(p).string() + " non può essere scritto (spazio esaurito";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    fs::create_directories(p.inst.folder.work_dir / "backcarr");
    std::vector<narvos::testing::GuastoFile> regole;
    c.prepara(p, regole);
    const Configurazione prima = Fotografia(p);
    const std::string registro_prima =
        fs::exists(registro(p)) ? narvos::testing::ReadBytes(registro(p)) : "";
    p.page.eventi.clear();
    std::optional<narvos::testing::GuastiFile> guasti;
    guasti.emplace(std::move(regole));
    const EsitoSalvataggio esito = p.Salva();
    guasti.reset();
    ASSERT_TRUE(esito.rifiuto.has_value());
    EXPECT_TRUE(esito.rifiuto->starts_with(c.inizio(p))) << *esito.rifiuto;
    EXPECT_TRUE(esito.fallimenti.empty());
    EXPECT_EQ(p.page.eventi, Strings{});
    EXPECT_TRUE(Fotografia(p) == prima);
    EXPECT_EQ(fs::exists(registro(p)) ? narvos::testing::ReadBytes(registro(p)) : "",
              registro_prima);
    std::string log;
    ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
    EXPECT_NE(log.find(*esito.rifiuto), std::string::npos) << log;
  }
}

// The save's record that cannot be written part way (a full disk after a
// few writes): the step it stopped fails naming the record, and the save is
// undone from what it holds in memory, the configuration and the folders as
// before, the record gone.
TEST_P(SequenzaTest, ARecordThatCannotBeWrittenPartWayUndoesTheSave) {
  for (const int scritture : {1, 3, 6}) {
    SCOPED_TRACE(scritture);
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    narvos::testing::WriteBytes(
        p.inst.folder.work_dir / "backcarr" / p.inst.model.carriers[0].file_name, "più vecchia");
    const Configurazione prima = Fotografia(p);
    int fatte = 0;
    narvos::testing::GuastiFile guasti(
        {{narvos::testing::ChiamataFile::kApri,
          [&](const fs::path& da, const fs::path&) {
            return da.filename() == std::string(kFileRegistro) + ".nuovo" && ++fatte > scritture;
          },
          ENOSPC, true}});
    const EsitoSalvataggio esito = p.Salva();
    EXPECT_TRUE(esito.annullato);
    EXPECT_EQ(esito.ripristino, Strings{});
    EXPECT_EQ(esito.non_ripristinati, Strings{});
    ASSERT_FALSE(esito.fallimenti.empty());
    EXPECT_NE(esito.fallimenti[0].errore.find("registro del salvataggio"), std::string::npos)
        << esito.fallimenti[0].errore;
    EXPECT_TRUE(Fotografia(p) == prima);
    EXPECT_FALSE(fs::exists(FileRegistro(p.inst.folder.work_dir)));
  }
}

// The record that cannot be written at a launcher's step (the start-up
// launcher written at once, the group's announced for after the commit):
// the save is undone, and the step fails naming the record, once in the
// summary and once in Wizard.log, not as a launcher that could not be made.
TEST_P(SequenzaTest, ARecordThatBreaksAtALauncherIsNamedOnce) {
  for (const bool avvio : {true, false}) {
    SCOPED_TRACE(avvio ? "start-up launcher" : "group launcher");
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    bool armato = false;
    const Collegamento collegamento{"Narvo's Miner",
                                    p.inst.dir.path() / "avvio" / "Narvo's Miner.desktop", "testo"};
    p.passi.collegamento_avvio = [&]() -> std::optional<Collegamento> {
      if (!avvio) return std::nullopt;
      armato = true;
      return collegamento;
    };
    p.passi.collegamenti_miner = [&](db::Connection&) -> std::optional<Collegamento> {
      if (avvio) return std::nullopt;
      armato = true;
      return collegamento;
    };
    narvos::testing::GuastiFile guasti(
        {{narvos::testing::ChiamataFile::kApri,
          [&](const fs::path& da, const fs::path&) {
            return armato && da.filename() == std::string(kFileRegistro) + ".nuovo";
          },
          ENOSPC, true}});
    const EsitoSalvataggio esito = p.Salva();
    EXPECT_TRUE(esito.annullato);
    ASSERT_EQ(esito.fallimenti.size(), 1u);
    EXPECT_EQ(esito.fallimenti[0].passo, Passo::kCollegamenti);
    EXPECT_TRUE(esito.fallimenti[0].errore.starts_with("il registro del salvataggio "))
        << esito.fallimenti[0].errore;
    std::string log;
    ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
    const std::string riga =
        TestoPasso({Passo::kCollegamenti, "", ""}, p.fake.texts) + ": " + esito.fallimenti[0].errore;
    const size_t prima = log.find(riga);
    EXPECT_NE(prima, std::string::npos) << log;
    EXPECT_EQ(log.find(riga, prima + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Impossibile creare il collegamento"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(collegamento.file));
  }
}

// A file an earlier version of the wizard kept aside and left (".<name>.
// ripristino" in backcarr) is named by no record: the save leaves it as it
// is, and Wizard.log names it once, however many saves follow.
TEST_P(SequenzaTest, AFileAnEarlierVersionKeptAsideStaysAndIsNamedOnce) {
  Prova p(GetParam());
  NARVOS_REQUIRE_DB(p.product);
  const fs::path lasciato = p.inst.folder.work_dir / "backcarr" /
                            ("." + p.inst.model.carriers[0].file_name + ".ripristino");
  fs::create_directories(lasciato.parent_path());
  narvos::testing::WriteBytes(lasciato, "di una versione precedente");
  // One this version keeps aside, left by an undo that could not put it
  // back, is none of an earlier version's.
  const fs::path proprio = p.inst.folder.work_dir / "backcarr" /
                           ("." + p.inst.model.carriers[1].file_name + ".0123abcd-4.ripristino");
  narvos::testing::WriteBytes(proprio, "di questa versione");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    EXPECT_EQ(narvos::testing::ReadBytes(lasciato), "di una versione precedente");
    EXPECT_EQ(narvos::testing::ReadBytes(proprio), "di questa versione");
  }
  std::string log;
  ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
  const std::string riga =
      "File messo da parte da una versione precedente della wizardcfg, lasciato al suo posto: " +
      lasciato.string() + "\r\n";
  const size_t prima = log.find(riga);
  EXPECT_NE(prima, std::string::npos) << log;
  EXPECT_EQ(log.find(riga, prima + 1), std::string::npos) << log;
  EXPECT_EQ(log.find(proprio.string()), std::string::npos) << log;
}

// A connection whose outermost commit gets no answer: the server commits it
// (`fatto`) or rolls it back, and the connection is lost.
class CommitPerso : public db::ForwardingConnection {
 public:
  CommitPerso(std::unique_ptr<db::Connection> inner, bool fatto)
      : ForwardingConnection(std::move(inner)), fatto_(fatto) {}
  void Begin() override {
    ForwardingConnection::Begin();
    ++livelli_;
  }
  void Commit() override {
    if (livelli_-- != 1) return ForwardingConnection::Commit();
    if (fatto_) {
      ForwardingConnection::Commit();
    } else {
      ForwardingConnection::Rollback();
    }
    throw db::DbError(db::ErrorCode::kLostConnection, "server closed the connection unexpectedly",
                      0, "08006");
  }
  void Rollback() override {
    ForwardingConnection::Rollback();
    livelli_ = inner().InTransaction() ? livelli_ - 1 : 0;
  }

 private:
  bool fatto_;
  int livelli_ = 0;
};

// The commit's answer lost: the save looks for its mark on a new
// connection. Made, the save stands (no failure, what it kept aside dropped,
// the mark gone); not made, it is undone (1727 and 1728). Not to be told (no
// connection can be opened), nothing is undone or confirmed and the record
// stays (1730); the next start finishes the save from it by the mark.
TEST_P(SequenzaTest, ACommitWhoseAnswerIsLostIsToldByTheMark) {
  enum class Caso { kFatto, kNonFatto, kIncerto };
  for (const Caso caso : {Caso::kFatto, Caso::kNonFatto, Caso::kIncerto}) {
    SCOPED_TRACE(static_cast<int>(caso));
    Prova p(GetParam());
    NARVOS_REQUIRE_DB(p.product);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    // A second save of the same choices leaves the folders and rows as the
    // first left them (a working copy is imported byte for byte alike), so
    // that before and after a completed save look the same.
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const Configurazione prima = Fotografia(p);
    const Configurazione& completata = prima;
    const fs::path work = p.inst.folder.work_dir;
    p.scelte.nuova_connessione = [&p, caso]() -> std::unique_ptr<db::Connection> {
      if (caso == Caso::kIncerto) throw std::runtime_error("server irraggiungibile");
      return p.product.AltraConnessione();
    };
    p.product.Avvolgi<CommitPerso>(caso != Caso::kNonFatto);
    const EsitoSalvataggio esito = p.Salva();
    const std::string riepilogo = RiepilogoSalvataggio(esito, p.fake.texts);
    auto conn = p.product.AltraConnessione();
    EXPECT_EQ(Conta(*conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'wizardcfg'"),
              caso == Caso::kIncerto ? 1 : 0);
    switch (caso) {
      case Caso::kFatto:
        EXPECT_TRUE(esito.fallimenti.empty()) << riepilogo;
        EXPECT_TRUE(Fotografia(p) == completata);
        break;
      case Caso::kNonFatto:
        EXPECT_TRUE(esito.annullato) << riepilogo;
        EXPECT_TRUE(riepilogo.ends_with("precedente al salvataggio.")) << riepilogo;
        EXPECT_TRUE(Fotografia(p) == prima);
        break;
      case Caso::kIncerto: {
        EXPECT_TRUE(esito.incerto);
        EXPECT_FALSE(esito.annullato);
        EXPECT_TRUE(riepilogo.ends_with(p.fake.texts.Load(kTestoEsitoIncerto))) << riepilogo;
        EXPECT_TRUE(fs::exists(FileRegistro(work)));
        const EsitoRecupero recupero =
            RecuperaSalvataggio(work, [&]() -> db::Connection* { return conn.get(); });
        EXPECT_EQ(recupero.stato, EsitoRecupero::Stato::kCompletato);
        EXPECT_TRUE(Fotografia(p) == completata);
        EXPECT_EQ(Conta(*conn, "SELECT count(*) FROM Opzioni WHERE sSection = 'wizardcfg'"), 0);
        break;
      }
    }
    EXPECT_FALSE(fs::exists(FileRegistro(work)));
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, SequenzaTest, ::testing::ValuesIn(testing::Forme()));

// ------------------------------------------------ working copies kept safe

using narvos::testing::ChiamataFile;
using narvos::testing::GuastiFile;
using narvos::testing::GuastoFile;

// Marks the working copy at `path`, so that its content can be told apart
// from any other copy of the same price list.
void Segna(const fs::path& path) {
  auto c = db::OpenSqliteFile(path.string());
  c->Execute("CREATE TABLE Segno (x INTEGER)");
  c->Close();
}

// Whether `path` is the working copy that Segna marked.
bool Segnata(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  try {
    db::OpenOptions lettura;
    lettura.read_only = true;
    auto c = db::OpenSqliteFile(path.string(), lettura);
    const bool segnata = c->TableExists("Segno");
    c->Close();
    return segnata;
  } catch (const std::exception&) {
    return false;
  }
}

// `path` names `file` (its name and its folder's name): the faults look at
// paths as the code gives them, whole or not.
bool Stesso(const fs::path& path, const fs::path& file) {
  return path.filename() == file.filename() &&
         path.parent_path().filename() == file.parent_path().filename();
}

// The kernel refuses a link to another user's file that this user may not
// read and write.
bool LinkProtetti() {
  std::ifstream in("/proc/sys/fs/protected_hardlinks");
  int valore = 0;
  return static_cast<bool>(in >> valore) && valore == 1;
}

// `file` as another user's file of mode 0600 is to this one: it can be
// neither linked nor read.
std::vector<GuastoFile> NonCollegabileNeLeggibile(const fs::path& file) {
  auto colpisce = [file](const fs::path& da, const fs::path&) { return Stesso(da, file); };
  return {{ChiamataFile::kCollega, colpisce, EPERM}, {ChiamataFile::kApri, colpisce, EACCES}};
}

// `backcarr` on another file system than `Carrier`: a rename between the two
// folders of `work` fails as between two mounts.
GuastoFile AltroFileSystem(const fs::path& work) {
  return {ChiamataFile::kRinomina,
          [work](const fs::path& da, const fs::path& a) {
            const auto cartella = [](const fs::path& p) {
              return p.parent_path().filename().string();
            };
            return !a.empty() && cartella(da) != cartella(a) &&
                   (cartella(da) == "backcarr" || cartella(a) == "backcarr");
          },
          EXDEV};
}

// The disk fills as a file is being written into backcarr: from the moment
// its temporary file is made there, no file may grow past 16 KiB (as
// `ulimit -f` limits a program), far less than a price list.
GuastoFile DiscoPienoInBackcarr() {
  return {ChiamataFile::kApri,
          [](const fs::path& da, const fs::path&) {
            if (da.parent_path().filename() == "backcarr" &&
                da.filename().string().find(".tmp") != std::string::npos) {
              std::signal(SIGXFSZ, SIG_IGN);
              const rlimit limite{16384, RLIM_INFINITY};
              setrlimit(RLIMIT_FSIZE, &limite);
            }
            return false;
          },
          0};
}

void SenzaLimiteDiFile() {
  const rlimit nessuno{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &nessuno);
}

// The working copy of an earlier save, marked, stays safe whatever keeps it
// from going into backcarr as the save goes: an older backup there that
// this user may neither link nor read (left by a run as root, mode 0600),
// a backcarr this user may not write, a disk that fills while the copy
// is written (backcarr on another file system). Run as an ordinary user.
// The older backup is renamed aside for the working copy: a confirmed save
// leaves the working copy in backcarr, an undone one in Carrier with the
// older backup back in backcarr, byte for byte and its owner's, and the
// configuration put back (1728) with nothing named. A working copy that
// could not go into backcarr is never written over: the save is undone
// before the import, with the cause, in the summary and in Wizard.log.
TEST(CopieDiLavoroTest, AWorkingCopyIsNeverWrittenOverBeforeItIsSafe) {
  enum class Guasto { kBackupAltrui, kBackcarrChiusa, kDiscoPieno };
  struct Case {
    const char* name;
    Guasto guasto;
    bool annulla;  // a later step fails
  };
  const Case cases[] = {
      {"an older backup neither linked nor read, the save confirmed", Guasto::kBackupAltrui, false},
      {"an older backup neither linked nor read, the save undone", Guasto::kBackupAltrui, true},
      {"a backcarr this user may not write", Guasto::kBackcarrChiusa, false},
      {"a disk that fills during the copy", Guasto::kDiscoPieno, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prova p(testing::kSqlite);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const fs::path work = p.inst.folder.work_dir;
    const std::string nome = p.inst.model.carriers[0].file_name;
    const fs::path carrier = paths::ResolveNoCase(work / "Carrier", nome);
    const fs::path backcarr = work / "backcarr";
    const fs::path vecchia = backcarr / nome;
    Segna(carrier);
    fs::create_directories(backcarr);
    narvos::testing::WriteBytes(vecchia, "più vecchia");
    narvos::testing::GiveToUnprivilegedUser(p.inst.dir.path());
    // Root's own file, as an earlier run as root leaves it: the kernel
    // refuses this user a link to it only where links are protected.
    const bool vero = narvos::testing::RunningAsRoot() && LinkProtetti();
    if (c.guasto == Guasto::kBackupAltrui) {
      if (narvos::testing::RunningAsRoot()) {
        ASSERT_EQ(chown(vecchia.c_str(), 0, 0), 0);
      }
      ASSERT_EQ(chmod(vecchia.c_str(), 0600), 0);
    }
    if (c.guasto == Guasto::kBackcarrChiusa) {
      ASSERT_EQ(chmod(backcarr.c_str(), 0555), 0);
    }
    if (c.annulla) p.product.Avvolgi<testing::DiscoPieno>("INSERT INTO CarrierSiti");

    narvos::testing::AsUnprivilegedUser([&] {
      std::vector<GuastoFile> regole;
      if (c.guasto == Guasto::kBackupAltrui && !vero) regole = NonCollegabileNeLeggibile(vecchia);
      if (c.guasto == Guasto::kDiscoPieno) {
        regole = {AltroFileSystem(work), DiscoPienoInBackcarr()};
      }
      std::optional<GuastiFile> guasti;
      guasti.emplace(std::move(regole));
      const EsitoSalvataggio esito = p.Salva();
      guasti.reset();
      SenzaLimiteDiFile();

      const std::string riepilogo = RiepilogoSalvataggio(esito, p.fake.texts);
      if (c.guasto == Guasto::kBackupAltrui && !c.annulla) {
        EXPECT_TRUE(esito.fallimenti.empty()) << riepilogo;
        EXPECT_TRUE(Segnata(vecchia)) << "the working copy is in backcarr";
        EXPECT_FALSE(Segnata(carrier));
        return;
      }
      std::string log;
      ASSERT_TRUE(paths::ReadFile(p.inst.folder.root / "Wizard.log", &log));
      EXPECT_TRUE(esito.annullato);
      EXPECT_TRUE(Segnata(carrier)) << "the working copy is back in Carrier";
      if (c.guasto == Guasto::kBackupAltrui) {
        // The older backup, renamed aside, is back with the rest: the
        // configuration is back (1728) and nothing is named.
        EXPECT_EQ(esito.ripristino, Strings{});
        EXPECT_EQ(esito.non_ripristinati, Strings{}) << riepilogo;
        EXPECT_TRUE(riepilogo.ends_with(
            "\nLe modifiche sono state annullate: è stata ripristinata la configurazione "
            "precedente al salvataggio."))
            << riepilogo;
        EXPECT_NE(log.find("ripristinata la configurazione precedente al salvataggio.\r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(testing::Nascosti(work), Strings{});
        // The installation costs calls as before.
        const testing::Costo costo =
            testing::CostaChiamataNazionale(p.product.file(), p.inst.model);
        EXPECT_EQ(costo.errore, "");
        return;
      }
      // Undone before the import wrote anything.
      ASSERT_EQ(esito.fallimenti.size(), 1u) << riepilogo;
      EXPECT_EQ(esito.fallimenti[0].passo, Passo::kImportazione);
      EXPECT_NE(esito.fallimenti[0].errore.find("non è stata salvata in backcarr"),
                std::string::npos)
          << esito.fallimenti[0].errore;
      EXPECT_NE(esito.fallimenti[0].errore.find(carrier.string()), std::string::npos)
          << esito.fallimenti[0].errore;
      EXPECT_EQ(esito.ripristino, Strings{});
      EXPECT_NE(riepilogo.find(CausaSuUnaRiga(esito.fallimenti[0].errore)), std::string::npos)
          << riepilogo;
      EXPECT_NE(log.find(CausaSuUnaRiga(esito.fallimenti[0].errore)), std::string::npos) << log;
      EXPECT_EQ(narvos::testing::ReadBytes(vecchia), "più vecchia");
      EXPECT_EQ(testing::Nascosti(work), Strings{});
      // The installation costs calls with it as before.
      const testing::Costo costo = testing::CostaChiamataNazionale(p.product.file(), p.inst.model);
      EXPECT_EQ(costo.errore, "");
    });
    if (c.guasto == Guasto::kBackupAltrui && c.annulla) {
      // Back byte for byte, with its mode and owner (read here, by the user
      // the test runs as, whose own it is).
      struct stat st {};
      ASSERT_EQ(stat(vecchia.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(narvos::testing::ReadBytes(vecchia), "più vecchia");
    }
  }
}

mode_t Modo(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::pair<uid_t, gid_t> Proprietario(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_uid, st.st_gid};
}

// Mounts a small tmpfs of this process's own on `cartella`, in a mount
// namespace of its own; false where the system does not allow it (not
// root).
bool TmpfsSu(const fs::path& cartella) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", cartella.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
}

// With backcarr on another file system (a tmpfs mounted there where the
// system allows it, else renames between the two folders refused with
// EXDEV) the move and the putting back copy the files; each copy keeps the
// mode of the file it stands for, and its owner and group where this user
// may set them (root may): a working copy of mode 0640 after the move and
// after an undo, and an older backup of another user, kept aside by
// copying, after an undo.
TEST(CopieDiLavoroTest, CopiesAcrossFileSystemsKeepModesAndOwners) {
  const bool root = narvos::testing::RunningAsRoot();
  const std::pair<uid_t, gid_t> altro{narvos::testing::kUnprivilegedUid,
                                      narvos::testing::kUnprivilegedGid};
  for (const bool annulla : {false, true}) {
    SCOPED_TRACE(annulla ? "undone" : "confirmed");
    Prova p(testing::kSqlite);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const fs::path work = p.inst.folder.work_dir;
    const std::string nome = p.inst.model.carriers[0].file_name;
    const fs::path carrier = paths::ResolveNoCase(work / "Carrier", nome);
    const fs::path vecchia = work / "backcarr" / nome;
    Segna(carrier);
    ASSERT_EQ(chmod(carrier.c_str(), 0640), 0);
    fs::create_directories(vecchia.parent_path());
    if (root) {
      ASSERT_EQ(chown(carrier.c_str(), altro.first, altro.second), 0);
    }
    if (annulla) p.product.Avvolgi<testing::DiscoPieno>("INSERT INTO CarrierSiti");
    // The mount is the scenario's own, in a process of its own.
    narvos::testing::InOwnProcess([&] {
      std::vector<GuastoFile> regole;
      if (!TmpfsSu(vecchia.parent_path())) regole.push_back(AltroFileSystem(work));
      narvos::testing::WriteBytes(vecchia, "più vecchia");
      ASSERT_EQ(chmod(vecchia.c_str(), 0604), 0);
      if (root) {
        ASSERT_EQ(chown(vecchia.c_str(), altro.first, altro.second), 0);
      }
      // The older backup is kept aside by copying, as for a user the kernel
      // refuses a link to another's file.
      regole.push_back({ChiamataFile::kCollega,
                        [&](const fs::path& da, const fs::path&) { return Stesso(da, vecchia); },
                        EPERM});
      std::optional<GuastiFile> guasti;
      guasti.emplace(std::move(regole));
      const EsitoSalvataggio esito = p.Salva();
      guasti.reset();
      ASSERT_EQ(esito.annullato, annulla) << RiepilogoSalvataggio(esito, p.fake.texts);
      EXPECT_EQ(esito.ripristino, Strings{});
      if (!annulla) {
        EXPECT_TRUE(Segnata(vecchia));
        EXPECT_EQ(Modo(vecchia), 0640u);
        if (root) {
          EXPECT_EQ(Proprietario(vecchia), altro);
        }
        return;
      }
      EXPECT_TRUE(Segnata(carrier));
      EXPECT_EQ(Modo(carrier), 0640u);
      EXPECT_EQ(narvos::testing::ReadBytes(vecchia), "più vecchia");
      EXPECT_EQ(Modo(vecchia), 0604u);
      if (root) {
        EXPECT_EQ(Proprietario(carrier), altro);
        EXPECT_EQ(Proprietario(vecchia), altro);
      }
    });
  }
}

// backcarr a link to a folder on another file system (a tmpfs of this
// process's own where it may mount one, else renames between the folders
// refused with EXDEV), and the older backup there a symbolic link to a file
// of the user elsewhere; the working copy set-user-ID (04750) with a
// modification time of its own. Confirmed, the save has replaced the link
// with the working copy (mode 0750, its time kept); undone, the link leads
// where it led and the working copy is back as it was. The user's file is
// never written.
TEST(CopieDiLavoroTest, ACopyAcrossFileSystemsNeverWritesThroughALink) {
  for (const bool annulla : {false, true}) {
    SCOPED_TRACE(annulla ? "undone" : "confirmed");
    Prova p(testing::kSqlite);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const fs::path work = p.inst.folder.work_dir;
    const std::string nome = p.inst.model.carriers[0].file_name;
    const fs::path carrier = paths::ResolveNoCase(work / "Carrier", nome);
    const fs::path altrove = p.inst.dir.path() / "altrove";
    const fs::path utente = p.inst.dir.path() / "utente.mdb";
    narvos::testing::WriteBytes(utente, "file dell'utente");
    fs::create_directories(altrove);
    fs::remove_all(work / "backcarr");
    fs::create_symlink(altrove, work / "backcarr");
    Segna(carrier);
    ASSERT_EQ(chmod(carrier.c_str(), 04750), 0);
    const struct timespec tempi[2] = {{1100000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, carrier.c_str(), tempi, 0), 0);
    if (annulla) p.product.Avvolgi<testing::DiscoPieno>("INSERT INTO CarrierSiti");
    narvos::testing::InOwnProcess([&] {
      std::vector<GuastoFile> regole;
      if (!TmpfsSu(altrove)) regole.push_back(AltroFileSystem(work));
      const fs::path vecchia = altrove / nome;
      fs::create_symlink(utente, vecchia);
      std::optional<GuastiFile> guasti;
      guasti.emplace(std::move(regole));
      const EsitoSalvataggio esito = p.Salva();
      guasti.reset();
      ASSERT_EQ(esito.annullato, annulla) << RiepilogoSalvataggio(esito, p.fake.texts);
      EXPECT_EQ(esito.ripristino, Strings{});
      EXPECT_EQ(esito.non_ripristinati, Strings{});
      EXPECT_EQ(narvos::testing::ReadBytes(utente), "file dell'utente");
      const fs::path copia = annulla ? carrier : vecchia;
      EXPECT_EQ(fs::is_symlink(vecchia), annulla);
      EXPECT_TRUE(Segnata(copia));
      EXPECT_EQ(Modo(copia), annulla ? 04750u : 0750u);
      struct stat st {};
      ASSERT_EQ(stat(copia.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
      if (annulla) {
        EXPECT_EQ(fs::read_symlink(vecchia), utente);
      } else {
        EXPECT_FALSE(Segnata(carrier));
      }
      for (const fs::path& cartella : {altrove, work / "Carrier"}) {
        for (const std::string& voce : narvos::testing::Tree(cartella)) {
          EXPECT_FALSE(voce.starts_with(".")) << "left: " << voce.substr(0, voce.find('='));
        }
      }
    });
  }
}

// A page that ends the program at a step line, as `kill -9` would.
class PaginaUccisa : public testing::PaginaProva {
 public:
  explicit PaginaUccisa(std::string passo) : passo_(std::move(passo)) {}
  void SetOperation(std::string_view text) override {
    if (!passo_.empty() && text == passo_) kill(getpid(), SIGKILL);
  }

 private:
  std::string passo_;
};

// A save killed part way (at each step: at the move, after the move, during
// the import, during an undo), then the next start-up's recovery from the
// save's record: the save is undone, no file kept aside is left, the working
// copy and the older backup are each where they were, and the next save
// completes.
TEST(CopieDiLavoroTest, ASaveKilledPartWayLosesNothingAndTheNextOneCompletes) {
  enum class Punto { kMessaDaParte, kSpostamento, kImportazione, kAnnullamento };
  struct Case {
    const char* name;
    Punto punto;
  };
  const Case cases[] = {
      {"at the move", Punto::kMessaDaParte},
      {"after the move", Punto::kSpostamento},
      {"during the import", Punto::kImportazione},
      {"during an undo", Punto::kAnnullamento},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prova p(testing::kSqlite);
    ASSERT_TRUE(p.Salva().fallimenti.empty());
    const fs::path work = p.inst.folder.work_dir;
    const std::string nome = p.inst.model.carriers[0].file_name;
    const fs::path carrier = paths::ResolveNoCase(work / "Carrier", nome);
    const fs::path vecchia = work / "backcarr" / nome;
    Segna(carrier);
    fs::create_directories(vecchia.parent_path());
    narvos::testing::WriteBytes(vecchia, "più vecchia");
    // The save runs in a process of its own, on a connection of its own.
    p.product.conn().Close();

    std::vector<GuastoFile> regole;
    std::string passo;
    switch (c.punto) {
      case Punto::kMessaDaParte:
        regole = {{ChiamataFile::kRinomina,
                   [&](const fs::path& da, const fs::path& a) {
                     return Stesso(da, carrier) && Stesso(a, vecchia);
                   },
                   0}};
        break;
      case Punto::kSpostamento:
        passo = p.fake.texts.Load(kTestoSalvataggioSito);
        break;
      case Punto::kImportazione:
        // The new working copy is in place and being opened, the earlier
        // one in backcarr.
        regole = {{ChiamataFile::kApri,
                   [&](const fs::path& da, const fs::path&) {
                     return Stesso(da, carrier) && Segnata(vecchia);
                   },
                   0}};
        break;
      case Punto::kAnnullamento:
        // The working copy is back; the older backup is being put back.
        regole = {{ChiamataFile::kRinomina,
                   [&](const fs::path& da, const fs::path& a) {
                     const std::string messo = da.filename().string();
                     return messo.starts_with("." + nome + ".") && messo.ends_with(".ripristino") &&
                            Stesso(a, vecchia);
                   },
                   0}};
        break;
    }
    std::fflush(nullptr);
    const pid_t figlio = fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
      db::OpenOptions wal;
      wal.wal = true;
      std::unique_ptr<db::Connection> conn = db::OpenSqliteFile(p.product.file().string(), wal);
      if (c.punto == Punto::kAnnullamento) {
        conn = std::make_unique<testing::DiscoPieno>(std::move(conn), "INSERT INTO CarrierSiti");
      }
      PaginaUccisa page(passo);
      GuastiFile guasti(std::move(regole));
      (void)wizard::Salva(*conn, p.scelte, p.passi, p.fake.services(), page);
      std::_Exit(3);  // not killed
    }
    int stato = 0;
    ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == SIGKILL) << stato;

    // What the next start-up does.
    db::OpenOptions wal;
    wal.wal = true;
    auto conn = db::OpenSqliteFile(p.product.file().string(), wal);
    const EsitoRecupero recupero =
        RecuperaSalvataggio(work, [&]() -> db::Connection* { return conn.get(); });
    EXPECT_EQ(recupero.stato, EsitoRecupero::Stato::kAnnullato);
    EXPECT_TRUE(recupero.non_ripristinati.configurazione.empty());
    EXPECT_TRUE(recupero.non_ripristinati.riserva.empty());
    for (const std::string& voce : narvos::testing::Tree(work)) {
      EXPECT_EQ(voce.find(".ripristino"), std::string::npos)
          << "left aside: " << voce.substr(0, voce.find('='));
    }
    EXPECT_TRUE(Segnata(carrier) || Segnata(vecchia)) << "the working copy is lost";
    if (c.punto == Punto::kMessaDaParte || c.punto == Punto::kAnnullamento) {
      // The older backup was not replaced, or is back.
      EXPECT_TRUE(Segnata(carrier));
      EXPECT_EQ(narvos::testing::ReadBytes(vecchia), "più vecchia");
    }

    // The next Fine completes the save.
    testing::PaginaProva page;
    const EsitoSalvataggio esito = wizard::Salva(*conn, p.scelte, p.passi, p.fake.services(), page);
    EXPECT_TRUE(esito.fallimenti.empty()) << RiepilogoSalvataggio(esito, p.fake.texts);
    conn->Close();
    const testing::Costo costo = testing::CostaChiamataNazionale(p.product.file(), p.inst.model);
    EXPECT_EQ(costo.errore, "");
  }
}

class AttesaDatabaseTest : public ::testing::TestWithParam<std::string> {};

// Whether the save could write the product database, on both forms: free;
// held by another program to the end of a round (on the file its write
// lock; on the server a lock on the table the try writes), each failed
// attempt told and the caller asked between tries; refused by the database
// itself, at the first try (a file opened only for reading; a server session
// that may only read); the wait ended by the caller. The connection's
// statement time-out is as it was.
TEST_P(AttesaDatabaseTest, TellsAWritableDatabaseFromAHeldOrARefusingOne) {
  enum class Atteso { kScrivibile, kOccupato, kRifiutato, kAnnullato };
  struct Case {
    const char* name;
    Atteso atteso;
    bool continua = true;  // what the caller answers
  };
  const Case cases[] = {
      {"free", Atteso::kScrivibile},
      {"held by another program", Atteso::kOccupato},
      {"open only for reading", Atteso::kRifiutato},
      {"the wait ended by the caller", Atteso::kAnnullato, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    narvos::testing::TempDir dir;
    ProductDb product(GetParam(), dir.path());
    if (!product.available()) return;
    std::unique_ptr<db::Connection> altra;
    std::unique_ptr<db::Connection> sola_lettura;
    db::Connection* conn = &product.conn();
    if (c.atteso == Atteso::kOccupato || c.atteso == Atteso::kAnnullato) {
      db::OpenOptions wal;
      wal.wal = true;
      altra = product.AltraConnessione(wal);
      altra->Begin();
      if (product.server()) altra->Execute("LOCK TABLE Siti IN EXCLUSIVE MODE");
    } else if (c.atteso == Atteso::kRifiutato) {
      if (product.server()) {
        conn->Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
      } else {
        db::OpenOptions lettura;
        lettura.read_only = true;
        sola_lettura = product.AltraConnessione(lettura);
        conn = sola_lettura.get();
      }
    }
    conn->SetQueryTimeout(7);
    testing::ManualClock clock;
    Strings eventi;
    AttesaDatabase attesa;
    attesa.tentativo_fallito = [&](int n) { eventi.push_back("tentativo " + std::to_string(n)); };
    attesa.continua = [&] {
      if (eventi.empty() || eventi.back() != "continua") eventi.push_back("continua");
      return c.continua;
    };
    const std::optional<DatabaseNonScrivibile> esito =
        AttendiDatabaseScrivibile(*conn, clock, attesa, 2);
    EXPECT_EQ(conn->QueryTimeout(), 7);
    switch (c.atteso) {
      case Atteso::kScrivibile:
        EXPECT_EQ(esito, std::nullopt);
        EXPECT_EQ(eventi, Strings{});
        break;
      case Atteso::kOccupato:
        ASSERT_TRUE(esito.has_value());
        EXPECT_TRUE(esito->occupato);
        EXPECT_FALSE(esito->annullata);
        EXPECT_FALSE(esito->causa.empty());
        // Asked between the tries of each attempt and during the pause.
        EXPECT_EQ(eventi, (Strings{"continua", "tentativo 1", "continua"}));
        EXPECT_EQ(clock.waits(), std::vector<int64_t>(kPausaTentativoDatabaseMs / kFettaPausaMs,
                                                      kFettaPausaMs));
        break;
      case Atteso::kRifiutato:
        ASSERT_TRUE(esito.has_value());
        EXPECT_FALSE(esito->occupato);
        EXPECT_FALSE(esito->causa.empty());
        EXPECT_EQ(eventi, Strings{});
        break;
      case Atteso::kAnnullato:
        ASSERT_TRUE(esito.has_value());
        EXPECT_TRUE(esito->annullata);
        EXPECT_EQ(eventi, Strings{"continua"});
        break;
    }
    if (altra) altra->Rollback();
    if (product.server()) conn->Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE");
    // Free again, the database is writable.
    EXPECT_EQ(AttendiDatabaseScrivibile(product.conn(), clock, attesa, 2), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Forme, AttesaDatabaseTest, ::testing::ValuesIn(testing::Forme()));

// A product database file its user may not write, as SQLite opens it for
// writing (read-only, without a word, so that the write lock is granted all
// the same), is refused at the first try; the test gives up root's rights,
// which would let it write.
TEST(AttesaDatabaseFileTest, AFileItsUserMayNotWriteIsRefusedAtTheFirstTry) {
  narvos::testing::TempDir dir;
  const fs::path file = dir.path() / "Narvos2000.mdb";
  db::OpenOptions wal;
  wal.wal = true;
  schema::CreateProductDatabase(file, wal)->Close();
  narvos::testing::GiveToUnprivilegedUser(dir.path());
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  narvos::testing::AsUnprivilegedUser([&] {
    auto conn = db::OpenSqliteFile(file.string(), wal);
    testing::ManualClock clock;
    int fallimenti = 0;
    AttesaDatabase attesa;
    attesa.tentativo_fallito = [&](int) { ++fallimenti; };
    const std::optional<DatabaseNonScrivibile> esito =
        AttendiDatabaseScrivibile(*conn, clock, attesa, 2);
    ASSERT_TRUE(esito.has_value());
    EXPECT_FALSE(esito->occupato);
    EXPECT_FALSE(esito->causa.empty());
    EXPECT_EQ(fallimenti, 0);
  });
}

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
       "(il file non è un database ("},
      {"missing", [](const fs::path& l) { fs::remove(l); }, false, false, "(file inesistente ("},
      {"no Destinazioni",
       [](const fs::path& l) { OpenPriceList(l)->Execute("DROP TABLE Destinazioni"); }, false,
       false, "Destinazioni"},
      {"no FasceOrarie",
       [](const fs::path& l) { OpenPriceList(l)->Execute("DROP TABLE FasceOrarie"); }, false, false,
       "FasceOrarie"},
      {"no carrier", [](const fs::path& l) { OpenPriceList(l)->Execute("DELETE FROM Carrier"); },
       false, false, "(la tabella Carrier non indica nessun carrier)"},
      {"destination groups without keys",
       [](const fs::path& l) { testing::TogliChiave(*OpenPriceList(l), "GruppoDiDestinazioni"); },
       false, false, nullptr},
      {"the program folder's copy damaged",
       [](const fs::path& l) { narvos::testing::WriteBytes(l, "testo"); }, true, false,
       "(il file non è un database ("},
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
    const bool c_era = fs::exists(guasto);
    const std::string prima = c_era ? narvos::testing::ReadBytes(guasto) : "";
    const Texts texts;
    const std::optional<ListinoIllegibile> esito = VerificaListiniScelti(scelte, texts);
    EXPECT_EQ(fs::exists(guasto), c_era);
    if (c_era) {
      EXPECT_EQ(narvos::testing::ReadBytes(guasto), prima);
    }
    if (c.causa == nullptr) {
      EXPECT_FALSE(esito.has_value()) << esito->messaggio;
      continue;
    }
    ASSERT_TRUE(esito.has_value());
    EXPECT_FALSE(esito->annullata);
    const std::string& testo = esito->messaggio;
    const std::string inizio =
        "Impossibile salvare la configurazione: il listino " + guasto.string() +
        " non può essere letto (";
    EXPECT_TRUE(testo.starts_with(inizio)) << testo;
    EXPECT_TRUE(testo.ends_with("). La configurazione non è stata salvata.")) << testo;
    EXPECT_NE(testo.find(c.causa), std::string::npos) << testo;
    EXPECT_EQ(testo.find('\n'), std::string::npos) << testo;
  }
}

}  // namespace
}  // namespace narvos::wizard

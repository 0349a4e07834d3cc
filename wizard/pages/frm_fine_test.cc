// The final page on the generated installation before the wizard: started
// and walked through the driver and carrier pages to the final page with a
// one-carrier set-up. Fine saves, reports, restarts the
// stand-in import program by the rule and ends the wizard.
#include "wizard/pages/frm_fine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/launcher_test_support.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "shared/registry_lib.h"
#include "tools/small_price_list.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_record.h"
#include "wizard/save/save_test_support.h"
#include "wizard/testing/db_lock_holder.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/installation.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using testing::FakeView;
using testing::FakeWizard;
using Strings = std::vector<std::string>;

constexpr const char* kTerminato = "Il salvataggio dei dati è terminato correttamente.";

class FrmFineTest : public ::testing::Test {
 protected:
  FrmFineTest()
      : inst_(testing::BuildTestInstallation(dir_.path() / "Narvos")),
        model_(fixtures::BuildModel(fixtures::FixturePlan::Small())) {}
  void TearDown() override { testing::KillInstances(inst_.root / "Vminer"); }

  // Starts the wizard and walks the pages to the final page: the session
  // page passes on to the driver page (no site yet: a complete session),
  // whose detection finds the first delivered driver and goes on by itself;
  // the end of the driver part leads to the area page, where the model's
  // first site's area is picked; the carrier page takes the model's first
  // carrier alone, and the summary's Avanti runs the carrier properties and
  // job-code steps into the final page.
  void EntraNellaPaginaFinale(bool collegamenti_veri = false) {
    FakeView& carrier = FinoAlCarrier();
    carrier.Choose("lstDisponibili",
                   Posizione(carrier.Items("lstDisponibili"), model_.carriers[0].name));
    carrier.Click("cmdAggiungi");
    carrier.Click("cmdAvanti");
    ASSERT_TRUE(Vista("frmCarrierDescrizione").IsVisible());
    Vista("frmCarrierDescrizione").Click("cmdAvanti");
    ASSERT_TRUE(view().IsVisible());
    ASSERT_TRUE(fake().messages.shown().empty()) << fake().messages.shown()[0].text;
    PaginaFinale(collegamenti_veri);
  }
  // The first half of that walk: up to the carrier page, shown.
  FakeView& FinoAlCarrier() {
    wizard_.emplace(inst_.root);
    EXPECT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
    Navigator& nav = wizard_->navigator();
    const fs::path driver = inst_.driver_dir / fixtures::DeliveredDrivers()[0].file;
    nav.Form<FrmDriver>().ImpostaRilevamento(
        [driver](std::string_view, FinestraRicerca&, BarraProgresso*) { return driver.string(); });

    Vista("frmInizio").Click("cmdAvanti");
    EXPECT_EQ(state().TipoSessione, kSessioneCompleta);
    EXPECT_TRUE(Vista("frmEndDriver").IsVisible());
    Vista("frmEndDriver").Click("cmdAvanti");
    FakeView& area = Vista("frmArea");
    EXPECT_TRUE(area.IsVisible());
    area.Choose("cboArea", Posizione(area.Items("cboArea"), model_.sites[0].area_name));
    area.Click("cmdAvanti");
    FakeView& carrier = Vista("frmCarrier");
    EXPECT_TRUE(carrier.IsVisible());
    return carrier;
  }
  // The final page, shown, with its launchers replaced unless
  // `collegamenti_veri`.
  void PaginaFinale(bool collegamenti_veri = false) {
    fine_ = &wizard_->navigator().Form<FrmFine>();
    if (!collegamenti_veri) {
      fine_->passi().collegamento_avvio = [this] {
        collegamenti_.push_back("avvio");
        return std::optional<Collegamento>();
      };
      fine_->passi().collegamenti_miner = [this](db::Connection&) {
        collegamenti_.push_back("programmi");
        return std::optional<Collegamento>();
      };
    }
  }
  static int Posizione(const Strings& voci, const std::string& voce) {
    const auto it = std::find(voci.begin(), voci.end(), voce);
    EXPECT_NE(it, voci.end()) << voce;
    return static_cast<int>(it - voci.begin());
  }
  // A complete set-up saved with the model's first carrier, then a second
  // run of the wizard, a tariffs-only session walked to the final page with
  // `carrier` alone.
  void SalvaPoiSoloTariffe(const std::string& carrier_scelto) {
    ASSERT_NO_FATAL_FAILURE(SalvaIlPrimo());
    ASSERT_NO_FATAL_FAILURE(SoloTariffe(carrier_scelto));
  }
  // The first half of that: the complete set-up saved, the wizard ended.
  void SalvaIlPrimo() {
    EntraNellaPaginaFinale();
    view().Click("cmdAvanti");
    ASSERT_EQ(fake().messages.shown().size(), 1u);
    ASSERT_EQ(fake().messages.shown()[0].text, kTerminato);
    state().cnPrincipale.reset();
    testing::KillInstances(inst_.root / "Vminer");
    collegamenti_.clear();
  }
  // The second half: a new run of the wizard walked to the final page
  // (`edizione`: the edition code it runs with).
  void SoloTariffe(const std::string& carrier_scelto, const std::string& edizione = "") {
    wizard_.emplace(inst_.root);
    if (!edizione.empty()) fake().texts.Override(kTestoEdizione, edizione);
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
    Vista("frmInizio").Click("cmdAvanti");
    FakeView& sessione = Vista("frmSceltaSessione");
    ASSERT_TRUE(sessione.IsVisible());
    EXPECT_TRUE(sessione.Value("optTariffe"));
    sessione.Click("cmdAvanti");
    FakeView& area = Vista("frmArea");
    ASSERT_TRUE(area.IsVisible());
    area.Click("cmdAvanti");
    FakeView& carrier = Vista("frmCarrier");
    ASSERT_TRUE(carrier.IsVisible());
    carrier.Choose("lstDisponibili", Posizione(carrier.Items("lstDisponibili"), carrier_scelto));
    carrier.Click("cmdAggiungi");
    carrier.Click("cmdAvanti");
    Vista("frmCarrierDescrizione").Click("cmdAvanti");
    ASSERT_TRUE(view().IsVisible());
    PaginaFinale();
    ASSERT_TRUE(fake().messages.shown().empty()) << fake().messages.shown()[0].text;
  }
  // The folder's names, sorted.
  static Strings Cartella(const fs::path& p) {
    Strings nomi;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p, ec)) nomi.push_back(e.path().filename());
    std::sort(nomi.begin(), nomi.end());
    return nomi;
  }
  // The rows of the configuration's tables, counted.
  std::vector<int64_t> ConteggioRighe() {
    std::vector<int64_t> n;
    for (const char* t : {"Carrier", "CarrierSiti", "GruppoDiDestinazioni", "Siti"}) {
      n.push_back(testing::Conta(*state().cnPrincipale, std::string("SELECT count(*) FROM ") + t));
    }
    return n;
  }
  // The page waiting for Fine, nothing of the save shown, every button
  // enabled.
  void InAttesa() {
    FakeView& v = view();
    EXPECT_FALSE(fake().application.Ended());
    EXPECT_TRUE(v.IsShown("lblFunzione"));
    for (const char* c : {"lblSalvataggio", "lblOperazione", "lblCorso", "pgbFine"}) {
      EXPECT_FALSE(v.IsShown(c)) << c;
    }
    for (const char* c : {"cmdAvanti", "cmdIndietro", "cmdAnnulla"}) EXPECT_TRUE(v.IsEnabled(c));
    EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);
  }
  // What Fine could write or move: the working copies, their backups and
  // the rows of the configuration's tables.
  struct Istantanea {
    Strings copie, backup;
    std::vector<int64_t> righe;
  };
  Istantanea Scatta() {
    return {Cartella(inst_.root / "Carrier"), Cartella(inst_.root / "backcarr"), ConteggioRighe()};
  }
  // The page waiting as before Fine, with nothing written or moved since
  // `prima` and no launcher made.
  void InAttesaSenzaModifiche(const Istantanea& prima) {
    InAttesa();
    EXPECT_TRUE(collegamenti_.empty());
    EXPECT_EQ(Cartella(inst_.root / "Carrier"), prima.copie);
    EXPECT_EQ(Cartella(inst_.root / "backcarr"), prima.backup);
    EXPECT_EQ(ConteggioRighe(), prima.righe);
  }
  // Every file and folder beneath `cartella` (narvos::testing::Tree), each
  // file's bytes given by their size and hash, so that a difference reads.
  static Strings Albero(const fs::path& cartella) {
    Strings albero;
    for (std::string& voce : narvos::testing::Tree(cartella)) {
      const size_t uguale = voce.find('=');
      if (uguale != std::string::npos) {
        const std::string byte = voce.substr(uguale + 1);
        voce = voce.substr(0, uguale + 1) + std::to_string(byte.size()) + " byte #" +
               std::to_string(std::hash<std::string>{}(byte));
      }
      albero.push_back(std::move(voce));
    }
    return albero;
  }
  // The program folder as a save could change it: every file and folder but
  // the product database's files, which a rolled back save leaves changed
  // on disk all the same, and Wizard.log.
  Strings CartellaDelProgramma() {
    Strings albero;
    const std::string db = inst_.product_db.filename().string();
    for (std::string& voce : Albero(inst_.root)) {
      if (voce.starts_with(db) || voce.starts_with("Wizard.log=")) continue;
      albero.push_back(std::move(voce));
    }
    return albero;
  }
  FakeView& Vista(std::string_view form) { return *wizard_->views.Last(form); }
  // The last line Wizard.log received; empty without a log.
  std::string UltimaRigaDelLog() {
    std::string log;
    if (!paths::ReadFile(inst_.root / "Wizard.log", &log) || !log.ends_with("\r\n\r\n")) return "";
    log.resize(log.size() - 4);
    const size_t inizio = log.rfind("\r\n\r\n");
    return inizio == std::string::npos ? log : log.substr(inizio + 4);
  }
  // The file of the chosen price list.
  const std::string& Scelto() {
    return state().asFileCarrier.at(
        static_cast<size_t>(state().frmCarrier.lstSelezionati.at(0).indice));
  }

  WizardState& state() { return wizard_->state(); }
  FakeView& view() { return *wizard_->views.Last("frmFine"); }
  testing::FakeServices& fake() { return wizard_->fake; }
  // Opens the product database again, after the wizard ended.
  std::unique_ptr<db::Connection> Prodotto() {
    state().cnPrincipale.reset();
    return db::OpenSqliteFile(inst_.product_db.string());
  }
  std::vector<testing::VminerLogLine> Avvii() { return testing::VminerLogEvents(log_, "start"); }

  TempDir dir_;
  fs::path log_ = dir_.path() / "vminer.log";
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv vminer_log_{testing::kVminerLogVariable, log_.string()};
  ScopedEnv slots_{"NARVOS_MAILSLOTS", (dir_.path() / "slots").string()};
  fixtures::InstallationBeforeWizard inst_;
  fixtures::FixtureModel model_;
  std::optional<FakeWizard> wizard_;
  FrmFine* fine_ = nullptr;
  Strings collegamenti_;
};

// Waiting: the page says the configuration is complete; the save's controls
// are hidden, Avanti reads "&Fine" and has the focus at every activation.
TEST_F(FrmFineTest, WaitsWithFineFocused) {
  EntraNellaPaginaFinale();
  FakeView& v = view();
  EXPECT_EQ(v.Caption(), "wizardcfg di Narvo’s - Sede (01)");
  EXPECT_EQ(v.Text("lblFine"), "Fine della wizardcfg");
  EXPECT_EQ(v.Text("lblBenvenuti"), "La wizardcfg di Narvo’s è stata completata.");
  EXPECT_EQ(v.Text("lblFunzione"), "Fare clic su Fine per terminare l'installazione.");
  EXPECT_EQ(v.Text("lblConsiglio"), "Suggerimento Non presente");
  EXPECT_EQ(v.Text("cmdAvanti"), "&Fine");
  EXPECT_FALSE(v.IsShown("cmdFine"));
  for (const char* c : {"lblSalvataggio", "lblOperazione", "lblCorso", "pgbFine"}) {
    EXPECT_FALSE(v.IsShown(c)) << c;
  }
  EXPECT_EQ(v.focus(), "cmdAvanti");
  for (const char* c : {"cmdAvanti", "cmdIndietro", "cmdAnnulla"}) EXPECT_TRUE(v.IsEnabled(c));

  // The close box: the page stays and the cancel dialog opens without a
  // modal state.
  v.RequestClose();
  EXPECT_TRUE(v.IsVisible());
  FakeView* annulla = wizard_->views.Last("frmAnnulla");
  ASSERT_NE(annulla, nullptr);
  EXPECT_TRUE(annulla->IsVisible());
  EXPECT_FALSE(annulla->modal());
  annulla->Click("cmdRiprende");

  // Back runs the job-code step's Back: the summary page (one carrier, no
  // special tariff); the final page stays loaded and hidden, and shown again
  // it has the focus.
  v.SetFocus("cmdAnnulla");
  v.Click("cmdIndietro");
  EXPECT_FALSE(v.IsVisible());
  EXPECT_FALSE(Vista("frmCommesse").IsVisible());
  ASSERT_TRUE(Vista("frmCarrierDescrizione").IsVisible());
  Vista("frmCarrierDescrizione").Click("cmdAvanti");
  EXPECT_TRUE(v.IsVisible());
  EXPECT_EQ(&view(), &v);
  EXPECT_EQ(v.focus(), "cmdAvanti");
  EXPECT_TRUE(collegamenti_.empty());
  EXPECT_FALSE(fake().application.Ended());
}

// A complete one-carrier set-up saved from the final page: the busy layout
// while it runs, the rows the Parts give, the working copies moved to
// backcarr, both launchers, the final message, the import program started
// again (the installation had no site) and the end of the wizard. The engine
// then costs a national call with the carrier's tariff.
TEST_F(FrmFineTest, CompleteSetUpIsSavedAndTheEngineCostsWithIt) {
  const fs::path carrier = inst_.root / "Carrier";
  fs::create_directories(carrier);
  fs::copy_file(inst_.price_lists[1], carrier / "Vecchio.mdb");
  EntraNellaPaginaFinale(/*collegamenti_veri=*/true);
  FakeView& v = view();

  Strings righe;  // the step line at each repaint while the save runs
  int repaints = v.repaints();
  fake().application.on_pending_events = [&] {
    EXPECT_FALSE(v.IsEnabled("cmdAvanti"));
    EXPECT_FALSE(v.IsEnabled("cmdIndietro"));
    EXPECT_FALSE(v.IsEnabled("cmdAnnulla"));
    EXPECT_FALSE(v.IsShown("lblFunzione"));
    EXPECT_TRUE(v.IsShown("pgbFine"));
    EXPECT_EQ(fake().application.pointer(), PointerShape::kHourglass);
    if (v.repaints() != repaints) {
      repaints = v.repaints();
      righe.push_back(v.Text("lblCorso"));
    }
    // The close box does nothing while the save runs.
    v.RequestClose();
    EXPECT_EQ(wizard_->views.Last("frmAnnulla"), nullptr);
  };
  fake().messages.on_show = [&](const Message&) {
    EXPECT_EQ(v.progress("pgbFine"), std::make_pair(100, 100));
    EXPECT_FALSE(v.IsShown("lblCorso"));
    EXPECT_FALSE(v.IsShown("lblOperazione"));
    EXPECT_EQ(v.Text("lblSalvataggio"), kTerminato);
    EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);
    EXPECT_TRUE(Avvii().empty()) << "the import program starts after the message";
  };
  v.Click("cmdAvanti");

  EXPECT_EQ(righe, (Strings{"Preparazione al salvataggio dei dati...",
                            "Salvataggio dati carrier " + Scelto()}));
  EXPECT_EQ(fake().messages.shown(),
            (std::vector<Message>{{kTerminato, MessageIcon::kInformation, "wizardcfg di Narvo’s",
                                   MessageButtons::kOk}}));
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
  // The launchers: "Narvo's Miner" at log-on, "Verifica Driver" on the site's
  // data file and driver.
  const fs::path vminer = inst_.root / "Vminer";
  const fs::path avvio = dir_.path() / "config" / "autostart" / "Narvo's Miner.desktop";
  ASSERT_TRUE(fs::exists(avvio));
  EXPECT_EQ(launcher::testing::ExecArguments(narvos::testing::ReadBytes(avvio)),
            Strings{vminer.string()});
  const fs::path verifica = dir_.path() / "data" / "applications" / "Ombrik Narvo's 2002" /
                            "Strumenti avanzati" / "Verifica Driver.desktop";
  ASSERT_TRUE(fs::exists(verifica));
  EXPECT_EQ(launcher::testing::ExecArguments(narvos::testing::ReadBytes(verifica)),
            (Strings{vminer.string(), "/I3", "/F" + inst_.data_file.string(),
                     "/D" + (inst_.driver_dir / fixtures::DeliveredDrivers()[0].file).string()}));
  EXPECT_TRUE(fs::exists(inst_.root / "backcarr" / "Vecchio.mdb"));
  EXPECT_FALSE(fs::exists(carrier / "Vecchio.mdb"));
  ASSERT_TRUE(WaitUntil([&] { return Avvii().size() == 1; }));
  EXPECT_TRUE(Avvii()[0].fields.empty());

  auto conn = Prodotto();
  using testing::Righe;
  const std::string& nome = model_.carriers[0].name;
  const fs::path copia = carrier / Scelto();
  EXPECT_EQ(Righe(*conn,
                  "SELECT sCodice, sNome, sMarca, sModello, sCountryId, sAreaLocale, "
                  "bAbilitataImportaz, sFileDati, sImportazione, dImpAlle, dImpOgni, "
                  "lDimensione, iGiorni, bAbilitaConfronto, iCommessa FROM Siti"),
            Strings{"01|Sede|" + std::string(fixtures::DeliveredDrivers()[0].marca) + "|" +
                    fixtures::DeliveredDrivers()[0].modello + "|Italia|" +
                    model_.sites[0].area_name + "|-1|" + inst_.data_file.string() +
                    "|Oraria|1899-12-30 00:00:00|1899-12-30 00:00:01|99999|1|0|0"});
  EXPECT_EQ(Righe(*conn,
                  "SELECT sValue, sDefault FROM Opzioni WHERE sSection = 'Process' AND "
                  "sEntry = 'Nazione'"),
            Strings{"39|39"});
  EXPECT_EQ(Righe(*conn, "SELECT sNomeCarrier, sDbTariffe FROM Carrier"),
            Strings{nome + "|" + copia.string()});
  EXPECT_TRUE(fs::exists(copia));
  EXPECT_EQ(
      testing::Conta(*conn, "SELECT count(DISTINCT sDenominazione) FROM GruppoDiDestinazioni"),
      static_cast<int64_t>(model_.groups.size()));
  // The urban group at 3; the other cities' urban groups at 6, so that they
  // never win a tie with the national group; the rest at 5.
  const size_t altre_urbane = model_.sites.size() - 1;
  EXPECT_EQ(Righe(*conn,
                  "SELECT iPriorita, count(*) FROM CarrierSiti GROUP BY iPriorita ORDER BY "
                  "iPriorita"),
            (Strings{"3|1", "5|" + std::to_string(model_.groups.size() - 1 - altre_urbane),
                     "6|" + std::to_string(altre_urbane)}));
  for (const std::string& gruppo :
       Righe(*conn, "SELECT sGruppoDestinazioni FROM CarrierSiti WHERE iPriorita = 6")) {
    EXPECT_TRUE(gruppo.starts_with("Urbana ")) << gruppo;
  }
  for (const std::string& row :
       Righe(*conn, "SELECT sSito_e, sCarrier_e, sLinea, dDalle, dAlle FROM CarrierSiti")) {
    EXPECT_EQ(row, "01|" + nome + "|Tutte|1899-12-30 00:00:00|1899-12-30 23:59:59");
  }
  // The urban group is the one the carrier page's probe took.
  ASSERT_FALSE(state().sGruppoLocali.empty());
  EXPECT_EQ(Righe(*conn, "SELECT sGruppoDestinazioni FROM CarrierSiti WHERE iPriorita = 3"),
            Strings{state().sGruppoLocali});
  conn->Close();

  const testing::Costo costo = testing::CostaChiamataNazionale(inst_.product_db, model_, "01");
  EXPECT_EQ(costo.errore, "");
  EXPECT_EQ(costo.carrier, nome);
  EXPECT_GT(costo.costo, 0);
}

// A step that ends with an error during the save is named in the final
// message, a warning, with its cause under it (line breaks of a cause made
// blanks), and
// written with its cause to Wizard.log. It ends the configuration, which is
// undone, as both say. Here the product database refuses the site's row (and
// would refuse its rules, which are never reached).
TEST_F(FrmFineTest, FailedStepsAreNamedWithTheirCauses) {
  EntraNellaPaginaFinale();
  state().cnPrincipale->Execute(
      "CREATE TRIGGER rifiuta_sito BEFORE INSERT ON Siti BEGIN "
      "SELECT RAISE(ABORT, 'sito rifiutato\r\ndal test'); END");
  state().cnPrincipale->Execute(
      "CREATE TRIGGER rifiuta_regole BEFORE INSERT ON CarrierSiti BEGIN "
      "SELECT RAISE(ABORT, 'regole bloccate'); END");
  state().vMinerAperto = false;
  state().vSenzaSiti = false;
  view().Click("cmdAvanti");

  // The database names itself after the cause.
  const std::string file = " (" + inst_.product_db.string() + ")";
  const std::string annullate =
      "Le modifiche sono state annullate: è stata ripristinata la configurazione precedente al "
      "salvataggio.";
  const std::string riepilogo =
      "Il salvataggio dei dati non è terminato correttamente. Non sono riuscite le operazioni "
      "seguenti:\nSalvataggio del sito\n    vincolo della tabella violato" +
      file + " — testo originale: sito rifiutato  dal test\n" + annullate;
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  EXPECT_EQ(fake().messages.shown()[0].text, riepilogo);
  EXPECT_EQ(fake().messages.shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(fake().messages.shown()[0].title, "wizardcfg di Narvo’s");
  EXPECT_EQ(view().Text("lblSalvataggio"), riepilogo);
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
  std::string log;
  ASSERT_TRUE(paths::ReadFile(inst_.root / "Wizard.log", &log));
  EXPECT_EQ(log, "Salvataggio del sito: vincolo della tabella violato" + file +
                     " — testo originale: sito rifiutato  dal test\r\n\r\n" + annullate +
                     "\r\n\r\n");
  EXPECT_TRUE(collegamenti_ == Strings{"avvio"}) << "no program-group launcher for a site undone";
  auto conn = Prodotto();
  for (const char* tabella : {"Siti", "Carrier", "CarrierSiti"}) {
    EXPECT_EQ(testing::Conta(*conn, std::string("SELECT count(*) FROM ") + tabella), 0) << tabella;
  }
}

// A set-up saved with one carrier, then a tariffs-only session that chooses
// another whose price list is damaged after the carrier page read it: Fine
// refuses with 20539 naming the file and the cause before anything is
// written or moved, the page goes on waiting, and Indietro leads back to
// change the choice. The first set-up's working copy, carrier and rules stay
// as they were.
TEST_F(FrmFineTest, ADamagedPriceListRefusesTheSaveWithNothingMoved) {
  ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));

  const fs::path danneggiato = inst_.root / Scelto();
  narvos::testing::WriteBytes(danneggiato, "non è un listino\r\n");
  const Istantanea prima = Scatta();
  ASSERT_EQ(prima.copie, Strings{model_.carriers[0].file_name});
  ASSERT_GT(prima.righe[1], 0);

  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  const Message& m = fake().messages.shown()[0];
  EXPECT_TRUE(m.text.starts_with("Impossibile salvare la configurazione: il listino " +
                                 danneggiato.string() + " non può essere letto ("))
      << m.text;
  EXPECT_TRUE(m.text.ends_with("). La configurazione non è stata salvata.")) << m.text;
  EXPECT_NE(m.text.find("(il file non è un database (" + danneggiato.string() +
                        ") — testo originale: file is not a database)"),
            std::string::npos)
      << m.text;
  EXPECT_EQ(m.icon, MessageIcon::kCritical);
  EXPECT_EQ(m.title, "Attenzione");

  // Still waiting: nothing of the save shown, every button enabled.
  InAttesaSenzaModifiche(prima);

  view().Click("cmdIndietro");
  EXPECT_TRUE(Vista("frmCarrierDescrizione").IsVisible());
  auto conn = Prodotto();
  const Strings registrati = testing::Righe(*conn, "SELECT sDbTariffe FROM Carrier");
  ASSERT_EQ(registrati.size(), 1u);
  EXPECT_TRUE(fs::exists(registrati[0]));
}

// A set-up saved with one carrier, then a tariffs-only session choosing
// another while a program of the suite holds the product database's write
// lock. Fine waits for it, counting the attempts on the step line with the
// other buttons disabled; at the end of a round it asks 20540 whether to
// wait again: Yes waits another round, No leaves the page waiting with
// nothing written or moved. Once the lock is released the save goes on;
// a lock released during the wait lets the save go on by itself.
TEST_F(FrmFineTest, ABusyProductDatabaseIsWaitedForBeforeAnythingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
  const Istantanea prima = Scatta();
  fine_->ImpostaTentativiDatabase(2);

  std::optional<testing::BloccoDatabase> blocco;
  blocco.emplace(inst_.product_db, dir_.path() / "bloccato", 60000);
  Strings attese;  // the step line at each repaint while it waits
  FakeView& v = view();
  int repaints = v.repaints();
  fake().application.on_pending_events = [&] {
    if (v.IsShown("pgbFine")) return;  // the save runs
    // The window answers while it waits: Annulla would end the wait.
    EXPECT_FALSE(v.IsEnabled("cmdAvanti"));
    EXPECT_FALSE(v.IsEnabled("cmdIndietro"));
    EXPECT_TRUE(v.IsEnabled("cmdAnnulla"));
    EXPECT_EQ(fake().application.pointer(), PointerShape::kArrowHourglass);
    if (v.repaints() == repaints) return;
    repaints = v.repaints();
    attese.push_back(v.Text("lblCorso"));
    EXPECT_TRUE(v.IsShown("lblOperazione"));
    EXPECT_TRUE(v.IsShown("lblCorso"));
  };
  fake().messages.Answer(MessageAnswer::kYes);
  fake().messages.Answer(MessageAnswer::kNo);
  v.Click("cmdAvanti");

  const std::string tentativo = "Attesa del database in uso: tentativo n° ";
  EXPECT_EQ(attese, (Strings{tentativo + "1", tentativo + "1"}));
  ASSERT_EQ(fake().messages.shown().size(), 2u);
  for (const Message& m : fake().messages.shown()) {
    EXPECT_TRUE(
        m.text.starts_with("Il database è in uso da un altro programma (database bloccato da un "
                           "altro programma (" + inst_.product_db.string() +
                           ") — testo originale: database is locked"))
        << m.text;
    EXPECT_TRUE(
        m.text.ends_with("). Riprovare? Rispondendo No la configurazione non viene "
                         "salvata."))
        << m.text;
    EXPECT_EQ(m.icon, MessageIcon::kQuestion);
    EXPECT_EQ(m.title, "Attenzione");
    EXPECT_EQ(m.buttons, MessageButtons::kYesNo);
  }
  InAttesaSenzaModifiche(prima);

  // Held for two seconds from now: the default round outlasts it.
  blocco.reset();
  fine_->ImpostaTentativiDatabase(kTentativiDatabase);
  blocco.emplace(inst_.product_db, dir_.path() / "bloccato di nuovo", 2000);
  attese.clear();
  v.Click("cmdAvanti");
  EXPECT_TRUE(blocco->Fine());
  EXPECT_FALSE(attese.empty());
  ASSERT_EQ(fake().messages.shown().size(), 3u);
  EXPECT_EQ(fake().messages.shown()[2].text, kTerminato);
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
  auto conn = Prodotto();
  EXPECT_EQ(testing::Righe(*conn, "SELECT DISTINCT sCarrier_e FROM CarrierSiti"),
            Strings{model_.carriers[1].name});
}

// Fine checks that the product database can be written before anything is
// written or moved, in a tariffs-only session after a first set-up. Free,
// the save goes on. Held by another program to the end of a round, 20540
// asks whether to wait again, and No leaves the page waiting, as Wizard.log
// says with the cause. A connection open only for reading on a file that
// can be written is opened anew, and the save goes on. Each box gives the
// cause in Italian, then the database, then SQLite's own text.
TEST_F(FrmFineTest, TheProductDatabaseIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> prepara;  // on the final page, before Fine
    std::string testo;              // the box's text; empty: no box
    MessageIcon icon;
    MessageButtons buttons;
    std::function<void()> ripara;  // the cause taken away, for Fine again
  };
  std::optional<testing::BloccoDatabase> blocco;
  auto sola_lettura = [this] {
    db::OpenOptions opzioni;
    opzioni.read_only = true;
    state().cnPrincipale = db::OpenSqliteFile(inst_.product_db.string(), opzioni);
  };
  // The cause in Italian, the database named, SQLite's own text after it.
  const std::string database = " (" + inst_.product_db.string() + ") — testo originale: ";
  const Case cases[] = {
      {"free", nullptr, "", MessageIcon::kNone, MessageButtons::kOk, nullptr},
      {"held by another program",
       [&] {
         fine_->ImpostaTentativiDatabase(1);
         blocco.emplace(inst_.product_db, dir_.path() / "bloccato", 60000);
         fake().messages.Answer(MessageAnswer::kNo);
       },
       "Il database è in uso da un altro programma (database bloccato da un altro programma" +
           database +
           "database is locked). Riprovare? Rispondendo No la configurazione non viene salvata.",
       MessageIcon::kQuestion,
       MessageButtons::kYesNo,
       [&] { blocco.reset(); }},
      {"open only for reading", sola_lettura, "", MessageIcon::kNone, MessageButtons::kOk,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
    const Istantanea prima = Scatta();
    if (c.prepara) c.prepara();
    view().Click("cmdAvanti");
    if (!c.testo.empty()) {
      EXPECT_EQ(fake().messages.shown(),
                (std::vector<Message>{{c.testo, c.icon, "Attenzione", c.buttons}}));
      // The page waits, nothing written or moved, as the log says.
      InAttesaSenzaModifiche(prima);
      EXPECT_EQ(UltimaRigaDelLog(),
                "Il database è in uso da un altro programma (database bloccato da un altro "
                "programma" +
                    database + "database is locked). La configurazione non è stata salvata.");
      c.ripara();
      view().Click("cmdAvanti");
    }
    ASSERT_FALSE(fake().messages.shown().empty());
    EXPECT_EQ(fake().messages.shown().back(),
              (Message{kTerminato, MessageIcon::kInformation, "wizardcfg di Narvo’s",
                       MessageButtons::kOk}));
    auto conn = Prodotto();
    EXPECT_EQ(testing::Righe(*conn, "SELECT DISTINCT sCarrier_e FROM CarrierSiti"),
              Strings{model_.carriers[1].name});
    conn->Close();
    testing::KillInstances(inst_.root / "Vminer");
    fs::remove_all(inst_.root / "Carrier");
    db::OpenSqliteFile(inst_.product_db.string())->Execute("DELETE FROM Siti");
    wizard_.reset();
  }
}

// While Fine waits for the product database the window answers, from the
// first attempt on, and Annulla ends the wait: no cancel dialog, no box,
// the page waiting with nothing written or moved, as after a No to 20540.
TEST_F(FrmFineTest, AnnullaEndsTheWaitForTheProductDatabase) {
  ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
  const Istantanea prima = Scatta();
  testing::BloccoDatabase blocco(inst_.product_db, dir_.path() / "bloccato", 60000);
  FakeView& v = view();
  int prima_del_conto = 0;  // event runs before the step line counted an attempt
  fake().application.on_pending_events = [&] {
    if (!v.IsShown("lblCorso")) {
      ++prima_del_conto;
      return;
    }
    if (v.Text("lblCorso") == "Attesa del database in uso: tentativo n° 2") {
      v.Click("cmdAnnulla");
    }
  };
  v.Click("cmdAvanti");

  EXPECT_GT(prima_del_conto, 0);
  EXPECT_TRUE(fake().messages.shown().empty());
  EXPECT_EQ(wizard_->views.Last("frmAnnulla"), nullptr);
  InAttesaSenzaModifiche(prima);
  // Outside the wait Annulla opens the cancel dialog, modal.
  fake().application.on_pending_events = nullptr;
  bool modale = false;
  wizard_->views.OnModal("frmAnnulla", [&](FakeView& annulla) {
    modale = annulla.modal();
    annulla.Click("cmdRiprende");
  });
  v.Click("cmdAnnulla");
  EXPECT_TRUE(modale);
  InAttesa();
}

// The product database made read-only by its permission bits, the wizard
// run by an ordinary user who owns the folder (root may write any file):
// SQLite opens the file read-only at start-up, and Fine refuses with 20541,
// the cause in Italian with the database named and SQLite's own text after
// it, which Wizard.log receives too; the page waits with nothing written or
// moved. Once the administrator has made the file writable again, the same
// session's second Fine saves.
TEST_F(FrmFineTest, ADatabaseReadOnlyByItsPermissionsIsSavedOnceWritableAgain) {
  ASSERT_NO_FATAL_FAILURE(SalvaIlPrimo());
  wizard_.reset();
  narvos::testing::GiveToUnprivilegedUser(dir_.path());
  ASSERT_EQ(chmod(inst_.product_db.c_str(), 0444), 0);
  narvos::testing::AsUnprivilegedUser([&] {
    // The scenario's process ends without its fixture's clean-up: what it
    // made goes with it.
    struct Pulizia {
      std::optional<FakeWizard>& wizard;
      fs::path dir;
      ~Pulizia() {
        wizard.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } pulizia{wizard_, dir_.path()};
    ASSERT_NO_FATAL_FAILURE(SoloTariffe(model_.carriers[1].name));
    const Istantanea prima = Scatta();
    view().Click("cmdAvanti");
    const std::string testo =
        "Impossibile salvare la configurazione: il database non può essere scritto (database in "
        "sola lettura: non si può scrivere (" +
        inst_.product_db.string() +
        ") — testo originale: attempt to write a readonly database). La configurazione non è "
        "stata salvata.";
    EXPECT_EQ(fake().messages.shown(), (std::vector<Message>{{testo, MessageIcon::kCritical,
                                                               "Attenzione", MessageButtons::kOk}}));
    InAttesaSenzaModifiche(prima);
    EXPECT_EQ(UltimaRigaDelLog(), testo);

    ASSERT_EQ(chmod(inst_.product_db.c_str(), 0644), 0);
    view().Click("cmdAvanti");
    ASSERT_EQ(fake().messages.shown().size(), 2u);
    EXPECT_EQ(fake().messages.shown()[1].text, kTerminato);
    auto conn = Prodotto();
    EXPECT_EQ(testing::Righe(*conn, "SELECT DISTINCT sCarrier_e FROM CarrierSiti"),
              Strings{model_.carriers[1].name});
  });
}

// Fine waits for the product database that another program holds, and the
// administrator closes the window meanwhile: the cancel dialog opens without
// a modal state, as it may while the page waits. The lock released, the
// save starts, and the dialog closes as by Riprende; while the save runs the
// close box and Escape open nothing, and the summary shows.
TEST_F(FrmFineTest, TheCancelDialogClosesWhenTheSaveStarts) {
  ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
  testing::BloccoDatabase blocco(inst_.product_db, dir_.path() / "bloccato", 1500);
  FakeView& v = view();
  FakeView* annulla = nullptr;
  int nel_salvataggio = 0;
  fake().application.on_pending_events = [&] {
    if (!v.IsShown("pgbFine")) {
      if (annulla == nullptr) {
        v.RequestClose();
        annulla = wizard_->views.Last("frmAnnulla");
        ASSERT_NE(annulla, nullptr);
        EXPECT_TRUE(annulla->IsVisible());
        EXPECT_FALSE(annulla->modal());
      }
      return;
    }
    ++nel_salvataggio;
    EXPECT_TRUE(annulla->closed());
    v.RequestClose();
    v.PressEscape();
    EXPECT_EQ(wizard_->views.All("frmAnnulla").size(), 1u);
    EXPECT_FALSE(annulla->IsVisible());
  };
  v.Click("cmdAvanti");
  EXPECT_TRUE(blocco.Fine());
  ASSERT_NE(annulla, nullptr);
  EXPECT_GT(nel_salvataggio, 0);
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  EXPECT_EQ(fake().messages.shown()[0].text, kTerminato);
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
}

// A chosen price list that another program holds when Fine is pressed: the
// page waits for it with its window answering, Fine and Indietro disabled
// and Annulla ending the wait. Annulla: no box, the page waiting with
// nothing written or moved. Held past the wait: 20539 names the file and
// the cause. Released during the wait: the save goes on.
TEST_F(FrmFineTest, AHeldPriceListIsWaitedForWithTheWindowAnswering) {
  ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
  const Istantanea prima = Scatta();
  const fs::path listino =
      paths::ResolvePathNoCase(fs::path(state().frmCarrier.sCartellaListini) / Scelto());
  FakeView& v = view();
  int eventi = 0;
  bool annulla = false;
  fake().application.on_pending_events = [&] {
    if (v.IsShown("pgbFine")) return;  // the save runs
    ++eventi;
    EXPECT_FALSE(v.IsEnabled("cmdAvanti"));
    EXPECT_FALSE(v.IsEnabled("cmdIndietro"));
    EXPECT_TRUE(v.IsEnabled("cmdAnnulla"));
    EXPECT_EQ(fake().application.pointer(), PointerShape::kArrowHourglass);
    if (annulla) v.Click("cmdAnnulla");
  };

  {
    SCOPED_TRACE("Annulla");
    testing::BloccoDatabase blocco(listino, dir_.path() / "bloccato", 60000);
    annulla = true;
    v.Click("cmdAvanti");
    EXPECT_EQ(eventi, 1);
    EXPECT_TRUE(fake().messages.shown().empty());
    InAttesaSenzaModifiche(prima);
  }
  {
    SCOPED_TRACE("held past the wait");
    testing::BloccoDatabase blocco(listino, dir_.path() / "bloccato di nuovo", 60000);
    annulla = false;
    eventi = 0;
    v.Click("cmdAvanti");
    EXPECT_GT(eventi, 1);
    ASSERT_EQ(fake().messages.shown().size(), 1u);
    const Message& m = fake().messages.shown()[0];
    EXPECT_TRUE(m.text.starts_with("Impossibile salvare la configurazione: il listino " +
                                   listino.string() +
                                   " non può essere letto (database bloccato da un altro "
                                   "programma ("))
        << m.text;
    EXPECT_EQ(m.icon, MessageIcon::kCritical);
    InAttesaSenzaModifiche(prima);
  }
  {
    SCOPED_TRACE("released during the wait");
    testing::BloccoDatabase blocco(listino, dir_.path() / "bloccato per poco", 1000);
    eventi = 0;
    v.Click("cmdAvanti");
    EXPECT_TRUE(blocco.Fine());
    EXPECT_GT(eventi, 1);
    ASSERT_EQ(fake().messages.shown().size(), 2u);
    EXPECT_EQ(fake().messages.shown()[1].text, kTerminato);
  }
}

// A set-up saved with one carrier, then a tariffs-only session choosing
// another whose save fails after the previous working copy went into
// backcarr, replacing an older backup of its name there: on a disk that
// fills (SQLite's own "database or disk is full", the product database let
// grow by no page), or with a working copy that cannot be replaced (another
// thing in its place). The summary names the failed step with the cause and
// says that the previous configuration stands, as Wizard.log does; the
// program folder, Carrier and backcarr with it, is byte for byte as before
// Fine (the older backup back in backcarr), and the engine costs a call as
// before the save.
TEST_F(FrmFineTest, AnUndoneSaveLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> guasto;  // on the final page, before Fine
    std::string causa;             // in the summary and the log
  };
  const std::string listino = model_.carriers[1].file_name;
  const Case cases[] = {
      {"a full disk",
       [this] {
         db::Connection& cn = *state().cnPrincipale;
         cn.Execute("PRAGMA max_page_count = " +
                    std::to_string(cn.QueryScalar("PRAGMA page_count")->AsInt()));
       },
       "spazio esaurito per il database (" + inst_.product_db.string() +
           ") — testo originale: database or disk is full"},
      {"a working copy that cannot be replaced",
       [this, &listino] { fs::create_directories(inst_.root / "Carrier" / listino / "altro"); },
       "impossibile scrivere la copia di lavoro " + (inst_.root / "Carrier" / listino).string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SalvaPoiSoloTariffe(model_.carriers[1].name));
    const testing::Costo prima = testing::CostaChiamataNazionale(inst_.product_db, model_, "01");
    ASSERT_EQ(prima.errore, "");
    narvos::testing::WriteBytes(inst_.root / "backcarr" / model_.carriers[0].file_name,
                                "copia più vecchia");
    c.guasto();
    const Strings cartella = CartellaDelProgramma();
    const std::vector<int64_t> righe = ConteggioRighe();
    view().Click("cmdAvanti");

    // The summary last (an import that fails warns of it first).
    ASSERT_FALSE(fake().messages.shown().empty());
    EXPECT_EQ(fake().messages.shown().back().icon, MessageIcon::kExclamation);
    const std::string& riepilogo = fake().messages.shown().back().text;
    EXPECT_TRUE(
        riepilogo.starts_with("Il salvataggio dei dati non è terminato correttamente. Non "
                              "sono riuscite le operazioni seguenti:\n"))
        << riepilogo;
    EXPECT_NE(riepilogo.find("\n    " + c.causa), std::string::npos) << riepilogo;
    const std::string ripristinata =
        "Le modifiche sono state annullate: è stata ripristinata la configurazione precedente al "
        "salvataggio.";
    EXPECT_TRUE(riepilogo.ends_with("\n" + ripristinata)) << riepilogo;
    EXPECT_EQ(fake().application.status(), std::optional<int>(0));
    std::string log;
    ASSERT_TRUE(paths::ReadFile(inst_.root / "Wizard.log", &log));
    EXPECT_NE(log.find(c.causa), std::string::npos) << log;
    EXPECT_NE(log.find(ripristinata + "\r\n"), std::string::npos) << log;
    EXPECT_TRUE(collegamenti_.empty());
    EXPECT_EQ(CartellaDelProgramma(), cartella);
    EXPECT_EQ(ConteggioRighe(), righe);

    state().cnPrincipale.reset();
    const testing::Costo dopo = testing::CostaChiamataNazionale(inst_.product_db, model_, "01");
    EXPECT_EQ(dopo.errore, "");
    EXPECT_EQ(dopo.carrier, prima.carrier);
    EXPECT_DOUBLE_EQ(dopo.costo, prima.costo);

    // The installation before the wizard again.
    testing::KillInstances(inst_.root / "Vminer");
    wizard_.reset();
    fs::remove_all(inst_.root / "Carrier");
    fs::remove_all(inst_.root / "backcarr");
    fs::remove(inst_.root / "Wizard.log");
    auto conn = db::OpenSqliteFile(inst_.product_db.string());
    for (const char* tabella : {"Siti", "CarrierSiti", "Carrier"}) {
      conn->Execute(std::string("DELETE FROM ") + tabella);
    }
  }
}

// A complete set-up whose save is undone (a full disk when the carrier
// assignments are written): the start-up launcher written at the save's
// start is removed, or put back as it was when one was there (through a
// symbolic link, the file it leads to, which the launcher's writer
// replaced), or left as it was when it could not be written (a link that
// leads round in a loop), and no "Verifica Driver" is made; the launchers'
// folders, the folder a link leads to and the program folder are byte for
// byte as before Fine.
TEST_F(FrmFineTest, AnUndoneSetUpLeavesTheLaunchersAsTheyWere) {
  const fs::path avvio = dir_.path() / "config" / "autostart" / "Narvo's Miner.desktop";
  const fs::path altrove = dir_.path() / "altrove" / "avvio.desktop";
  struct Case {
    const char* name;
    std::function<void()> prima;  // what stands where the launcher goes
  };
  const Case cases[] = {
      {"no start-up launcher before", nullptr},
      {"a start-up launcher before",
       [&] { narvos::testing::WriteBytes(avvio, "[Desktop Entry]\nName=di prima\n"); }},
      {"a link to a start-up launcher elsewhere",
       [&] {
         fs::create_directories(altrove.parent_path());
         narvos::testing::WriteBytes(altrove, "[Desktop Entry]\nName=altrove\n");
         fs::create_symlink(altrove, avvio);
       }},
      {"a launcher that cannot be written", [&] { fs::create_symlink(avvio.filename(), avvio); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(avvio, ec);
    if (c.prima) {
      fs::create_directories(avvio.parent_path());
      c.prima();
    }
    ASSERT_NO_FATAL_FAILURE(EntraNellaPaginaFinale(/*collegamenti_veri=*/true));
    const Strings cartella = CartellaDelProgramma();
    const Strings config = Albero(dir_.path() / "config");
    const Strings data = Albero(dir_.path() / "data");
    const Strings link = Albero(altrove.parent_path());
    state().cnPrincipale = std::make_unique<testing::DiscoPieno>(std::move(state().cnPrincipale),
                                                                 "INSERT INTO CarrierSiti");
    view().Click("cmdAvanti");

    ASSERT_EQ(fake().messages.shown().size(), 1u);
    const std::string& riepilogo = fake().messages.shown()[0].text;
    EXPECT_NE(riepilogo.find("Assegnazione dei carrier al sito\n    spazio esaurito per il "
                             "database"),
              std::string::npos)
        << riepilogo;
    EXPECT_TRUE(riepilogo.ends_with("\nLe modifiche sono state annullate: è stata ripristinata la "
                                    "configurazione precedente al salvataggio."))
        << riepilogo;
    EXPECT_EQ(Albero(dir_.path() / "config"), config);
    EXPECT_EQ(Albero(dir_.path() / "data"), data);
    EXPECT_EQ(Albero(altrove.parent_path()), link);
    EXPECT_EQ(CartellaDelProgramma(), cartella);
    testing::KillInstances(inst_.root / "Vminer");
    wizard_.reset();
  }
}

// A record of an earlier save that cannot be read refuses the save before
// its first step: 20545 naming the record (critical icon, title 51),
// nothing written or moved, no launcher, and the page waits with its
// buttons back; once the record is dealt with, Fine saves.
TEST_F(FrmFineTest, ASaveRefusedBeforeItsFirstStepLeavesThePageWaiting) {
  EntraNellaPaginaFinale();
  const fs::path registro = FileRegistro(inst_.root);
  narvos::testing::WriteBytes(registro, "non è un registro\n");
  const Strings cartella = CartellaDelProgramma();
  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  const Message& m = fake().messages.shown()[0];
  EXPECT_TRUE(m.text.starts_with("Il registro del salvataggio " + registro.string() +
                                 " non può essere letto ("))
      << m.text;
  EXPECT_EQ(m.icon, MessageIcon::kCritical);
  EXPECT_EQ(m.title, "Attenzione");
  EXPECT_FALSE(fake().application.Ended());
  for (const char* c : {"cmdAvanti", "cmdIndietro", "cmdAnnulla"}) EXPECT_TRUE(view().IsEnabled(c));
  EXPECT_FALSE(view().IsShown("pgbFine"));
  EXPECT_TRUE(view().IsShown("lblFunzione"));
  EXPECT_TRUE(collegamenti_.empty());
  EXPECT_EQ(CartellaDelProgramma(), cartella);
  EXPECT_EQ(testing::Conta(*state().cnPrincipale, "SELECT count(*) FROM Siti"), 0);

  fs::remove(registro);
  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 2u);
  EXPECT_EQ(fake().messages.shown()[1].text, kTerminato);
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
}

// The international edition with a country whose folder holds no valid
// prefix database: message 20538 instead of the summary, nothing written,
// and the wizard ends restarting the import program by the rule.
TEST_F(FrmFineTest, ARefusedCountryFolderSavesNothing) {
  EntraNellaPaginaFinale();
  fake().texts.Override(kTestoEdizione, "2");
  state().frmArea.cboNazione.Text = "Svizzera";
  fs::create_directories(inst_.root / "International" / "Svizzera");
  const char* conta =
      "SELECT (SELECT count(*) FROM Siti) + (SELECT count(*) FROM Destinazioni) + "
      "(SELECT count(*) FROM Carrier) + (SELECT count(*) FROM Opzioni)";
  const int64_t righe = testing::Conta(*state().cnPrincipale, conta);
  view().Click("cmdAvanti");

  const std::string testo = "Impossibile cambiare la nazione: la cartella " +
                            (inst_.root / "International" / "Svizzera").string() +
                            " non contiene un archivio dei prefissi valido. La configurazione "
                            "non è stata salvata.";
  EXPECT_EQ(
      fake().messages.shown(),
      (std::vector<Message>{{testo, MessageIcon::kCritical, "Attenzione", MessageButtons::kOk}}));
  EXPECT_EQ(view().Text("lblSalvataggio"), testo);
  EXPECT_TRUE(collegamenti_.empty());
  EXPECT_EQ(fake().application.status(), std::optional<int>(0));
  ASSERT_TRUE(state().SenzaSiti());
  ASSERT_TRUE(WaitUntil([&] { return Avvii().size() == 1; }));
  auto conn = Prodotto();
  EXPECT_EQ(testing::Conta(*conn, conta), righe);
  EXPECT_TRUE(fs::exists(inst_.root / "Prefissi.mdb"));
}

// The international edition, a site saved as "ITALIA": the area page
// preselects "Italia", and a tariffs-only re-save with the defaults keeps the
// country (letter case does not count): no switch, so the destinations added
// by hand stay, the price lists come from the program folder, and the
// country's folder (which holds the same prefix database and price lists) is
// not copied over it.
TEST_F(FrmFineTest, ACountrySavedInOtherCapitalsIsNotSwitched) {
  ASSERT_NO_FATAL_FAILURE(SalvaIlPrimo());
  const fs::path italia = inst_.root / "International" / "Italia";
  fs::create_directories(italia);
  fs::copy_file(inst_.root / "Prefissi.mdb", italia / "Prefissi.mdb");
  for (const fs::path& listino : inst_.price_lists) {
    fs::copy_file(listino, italia / listino.filename());
  }
  const char* destinazioni = "SELECT sNazione, sArea, sDescrizioneArea FROM Destinazioni";
  Strings prima;
  {
    auto conn = db::OpenSqliteFile(inst_.product_db.string());
    conn->Execute("UPDATE Siti SET sCountryId = 'ITALIA'");
    conn->Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, sTipo) "
        "VALUES ('39', '0999', 'Italia', 'Aggiunta a mano', 'Nazionali')");
    prima = testing::Righe(*conn, destinazioni);
  }
  const Strings cartella = Albero(italia);
  ASSERT_NO_FATAL_FAILURE(SoloTariffe(model_.carriers[0].name, "2"));
  EXPECT_EQ(state().frmArea.sNazioneSito, "ITALIA");
  EXPECT_EQ(state().frmArea.cboNazione.Text, "Italia");
  EXPECT_EQ(state().frmCarrier.sCartellaListini, inst_.root.string());
  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  EXPECT_EQ(fake().messages.shown()[0].text, kTerminato);
  auto conn = Prodotto();
  Strings dopo = testing::Righe(*conn, destinazioni);
  std::sort(prima.begin(), prima.end());
  std::sort(dopo.begin(), dopo.end());
  EXPECT_EQ(dopo, prima);
  EXPECT_EQ(Albero(italia), cartella);
  EXPECT_FALSE(fs::exists(inst_.root / "backcarr" / inst_.price_lists[1].filename()))
      << "the price lists of the program folder were put aside as by a switch";
}

// A launcher that cannot be written while its folder is named (here a file
// stands where the log-on folder should be) is a failed step; the save goes
// on and the final message names it.
TEST_F(FrmFineTest, ALauncherThatCannotBeWrittenIsNamed) {
  fs::create_directories(dir_.path() / "config");
  narvos::testing::WriteBytes(dir_.path() / "config" / "autostart", "not a folder");
  EntraNellaPaginaFinale(/*collegamenti_veri=*/true);
  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  EXPECT_TRUE(fake().messages.shown()[0].text.starts_with(
      "Il salvataggio dei dati non è terminato correttamente. Non sono riuscite le "
      "operazioni seguenti:\nCreazione dei collegamenti\n    Impossibile creare il collegamento "
      "Narvo's Miner: "))
      << fake().messages.shown()[0].text;
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "applications" / "Ombrik Narvo's 2002" /
                         "Strumenti avanzati" / "Verifica Driver.desktop"));
  auto conn = Prodotto();
  EXPECT_EQ(testing::Conta(*conn, "SELECT count(*) FROM CarrierSiti"),
            static_cast<int64_t>(model_.groups.size()));
}

// A "Verifica Driver" launcher that is a symbolic link to a file elsewhere:
// the save writes the file the link leads to and the link stays, as the
// launcher's writer does outside the save.
TEST_F(FrmFineTest, ALauncherThatIsALinkIsWrittenWhereTheLinkLeads) {
  const fs::path verifica = dir_.path() / "data" / "applications" / "Ombrik Narvo's 2002" /
                            "Strumenti avanzati" / "Verifica Driver.desktop";
  const fs::path altrove = dir_.path() / "altrove" / "verifica.desktop";
  fs::create_directories(verifica.parent_path());
  fs::create_directories(altrove.parent_path());
  narvos::testing::WriteBytes(altrove, "[Desktop Entry]\nName=di prima\n");
  fs::create_symlink(altrove, verifica);
  EntraNellaPaginaFinale(/*collegamenti_veri=*/true);
  view().Click("cmdAvanti");
  ASSERT_EQ(fake().messages.shown().size(), 1u);
  EXPECT_EQ(fake().messages.shown()[0].text, kTerminato);
  ASSERT_TRUE(fs::is_symlink(verifica));
  EXPECT_EQ(fs::read_symlink(verifica), altrove);
  EXPECT_EQ(launcher::testing::ExecArguments(narvos::testing::ReadBytes(altrove)),
            (Strings{(inst_.root / "Vminer").string(), "/I3", "/F" + inst_.data_file.string(),
                     "/D" + (inst_.driver_dir / fixtures::DeliveredDrivers()[0].file).string()}));
}

// The import program is started again when start-up closed it or the
// installation had no site; with several recording sites the final message
// adds 25006. A tariffs-only session creates no launcher.
TEST_F(FrmFineTest, TheImportProgramIsStartedByTheRule) {
  struct Case {
    const char* name;
    bool aperto;
    bool senza_siti;
    int sessione;
    size_t siti;
  };
  const Case cases[] = {
      {"no site at start", false, true, kSessioneCompleta, 1},
      {"neither", false, false, kSessioneSoloTariffe, 1},
      {"closed at start", true, false, kSessioneSoloTariffe, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collegamenti_.clear();
    // The site row of the case before goes, so that the walk is the same.
    db::OpenSqliteFile(inst_.product_db.string())->Execute("DELETE FROM Siti");
    ASSERT_NO_FATAL_FAILURE(EntraNellaPaginaFinale());
    state().vMinerAperto = c.aperto;
    state().vSenzaSiti = c.senza_siti;
    state().TipoSessione = c.sessione;
    state().colSiti.resize(c.siti, state().colSiti[0]);
    view().Click("cmdAvanti");
    const bool avviato = c.aperto || c.senza_siti;
    if (avviato) {
      ASSERT_TRUE(WaitUntil([&] { return Avvii().size() == 1; }));
    }
    EXPECT_EQ(Avvii().size(), avviato ? 1u : 0u);
    const std::string testo = fake().messages.shown().back().text;
    EXPECT_EQ(testo.find("Si ricorda") != std::string::npos, c.siti != 1) << testo;
    EXPECT_EQ(collegamenti_.empty(), c.sessione == kSessioneSoloTariffe);
    testing::KillInstances(inst_.root / "Vminer");
    fs::remove(log_);
    wizard_.reset();
  }
}

// ---------------------------------------------------------------- set-ups
// the carrier pages leave, as the save writes them

class ImpostazioniSalvateTest : public FrmFineTest {
 protected:
  // Moves the available carrier entries at these positions (of the list as
  // it is at each move) to the chosen list.
  void Scegli(FakeView& carrier, const Strings& nomi) {
    for (const std::string& nome : nomi) {
      carrier.Choose("lstDisponibili", Posizione(carrier.Items("lstDisponibili"), nome));
      carrier.Click("cmdAggiungi");
    }
  }
  // Presses Avanti on `da`, which must be shown, and checks where it leads.
  void Avanti(std::string_view da, std::string_view a) {
    ASSERT_TRUE(Vista(da).IsVisible()) << da;
    Vista(da).Click("cmdAvanti");
    ASSERT_TRUE(Vista(a).IsVisible()) << da << " -> " << a;
  }
  void Salva() {
    PaginaFinale();
    view().Click("cmdAvanti");
    ASSERT_EQ(fake().messages.shown().size(), 1u);
    ASSERT_EQ(fake().messages.shown()[0].text, kTerminato);
  }
  // The site's assignments as "carrier|group|priority", sorted.
  Strings Assegnazioni(db::Connection& conn) {
    Strings righe =
        testing::Righe(conn, "SELECT sCarrier_e, sGruppoDestinazioni, iPriorita FROM CarrierSiti");
    std::sort(righe.begin(), righe.end());
    return righe;
  }
  // Two carriers chosen, the urban one second, saved and checked (see the
  // tests below).
  void DueCarrier(bool gemelli) {
    const std::string& urbano = model_.carriers[0].name;
    const std::string& principale = model_.carriers[1].name;
    const std::string nome_principale = gemelli ? urbano : principale;
    const std::string nome_urbano = gemelli ? urbano + "~1" : urbano;
    if (gemelli) {
      // A second price list of the first carrier, with another file name.
      fs::copy_file(inst_.price_lists[0], inst_.root / "zz_gemello.mdb");
    }
    FakeView& carrier = FinoAlCarrier();
    // The main carrier first, then the urban one (the copy, when twins).
    Scegli(carrier, {nome_principale, urbano});
    Avanti("frmCarrier", "frmTemplate");
    Vista("frmTemplate").Choose("lstCarrier", 1);
    Avanti("frmTemplate", "frmCarrierDescrizione");
    Avanti("frmCarrierDescrizione", "frmFine");
    const std::string file_urbano = state().vFileCarrierUrbano;
    EXPECT_NE(file_urbano, state().vFileCarrierPrincipale);
    if (gemelli) {
      EXPECT_EQ(file_urbano, "zz_gemello.mdb");
    }
    Salva();

    auto conn = Prodotto();
    EXPECT_EQ(testing::Righe(*conn, "SELECT bAbilitaConfronto, sCarrierDiRifer FROM Siti"),
              Strings{"-1|" + nome_urbano});
    // The urban group at 3, as the urban carrier's import stored it (with
    // "~" and a counter when the main carrier brought a group of its name
    // first); in the working copy it holds the site's area.
    const Strings urbane = Gruppi(*conn, nome_urbano, 3);
    ASSERT_EQ(urbane.size(), 1u);
    EXPECT_TRUE(urbane[0].starts_with(state().sGruppoLocali)) << urbane[0];
    {
      auto copia = OpenPriceList(inst_.root / "Carrier" / file_urbano);
      const db::Value p[] = {urbane[0]};
      EXPECT_EQ(copia
                    ->QueryScalar("SELECT count(*) FROM GruppoDiDestinazioni WHERE "
                                  "sDenominazione = ? AND sArea = '02'",
                                  p)
                    ->AsInt(),
                1);
    }
    EXPECT_FALSE(Gruppi(*conn, nome_urbano, 9).empty());
    EXPECT_FALSE(Gruppi(*conn, nome_principale, 5).empty());
    for (const std::string& riga : Assegnazioni(*conn)) {
      if (riga.starts_with(nome_urbano + "|")) {
        EXPECT_TRUE(riga.ends_with("|9") || riga == nome_urbano + "|" + urbane[0] + "|3") << riga;
      } else {
        // The main carrier's urban groups at 6, the rest at 5.
        EXPECT_TRUE(riga.starts_with(nome_principale + "|")) << riga;
        EXPECT_TRUE(riga.starts_with(nome_principale + "|Urbana ") ? riga.ends_with("|6")
                                                                   : riga.ends_with("|5"))
            << riga;
      }
    }
  }
  // The groups of a carrier's working copy, as the assignments list them.
  Strings Gruppi(db::Connection& conn, const std::string& carrier, int priorita) {
    Strings righe =
        testing::Righe(conn, "SELECT sGruppoDestinazioni FROM CarrierSiti WHERE sCarrier_e = '" +
                                 carrier + "' AND iPriorita = " + std::to_string(priorita));
    std::sort(righe.begin(), righe.end());
    return righe;
  }
};

// Two carriers: the urban one's groups at 9 and its urban group at 3, the
// main one's at 5 (its cities' urban groups at 6); the site compares with the
// urban carrier. Two price lists whose carriers share a name are two carriers
// too: the urban one is registered under its own name and the site names it.
TEST_F(ImpostazioniSalvateTest, TwoCarriers) { DueCarrier(false); }

TEST_F(ImpostazioniSalvateTest, TwoCarriersThatShareAName) { DueCarrier(true); }

// The pulse-charging edition: the cost typed on the charging mode page, in
// every assignment of the site.
TEST_F(ImpostazioniSalvateTest, PulseValuesInTheAssignments) {
  ASSERT_EQ(reg::KeyStore(dir_.path() / "registry.txt").SetString(kChiaveOEM, "Name", "HallVanFra"),
            reg::Status::kOk);
  FakeView& carrier = FinoAlCarrier();
  Scegli(carrier, {model_.carriers[0].name});
  Avanti("frmCarrier", "frmTipoTariffazione");
  Vista("frmTipoTariffazione").SetText("txtCostoScatto", "0.25");
  Avanti("frmTipoTariffazione", "frmCarrierDescrizione");
  Avanti("frmCarrierDescrizione", "frmFine");
  Salva();
  auto conn = Prodotto();
  EXPECT_EQ(
      testing::Righe(*conn, "SELECT DISTINCT bTassazioneScatti, cCostoScatto FROM CarrierSiti"),
      Strings{"-1|0.25"});
}

// A later pass whose main carrier lacks the regional tariff that the first
// pass's main carrier had: the regional group page's choice at 7.
TEST_F(ImpostazioniSalvateTest, SpecialGroupChosenOnALaterPassAtSeven) {
  fixtures::SmallPriceList regionale;
  regionale.carriers = {std::string("Regionale")};
  regionale.destinazioni = {{"39", "06", "Nazionali"}, {"39", "035", "Regionali"}};
  // Group names the generated carrier does not use: the urban group page
  // keeps this pass's selection, which the save compares with every group
  // of a one-carrier set-up.
  regionale.gruppi = {{"Solo Nazionale", "39", "06"}, {"Solo Regionale", "39", "035"}};
  regionale.prezzi = {{"Solo Nazionale"}, {"Solo Regionale"}};
  fixtures::WriteSmallPriceList(inst_.root / "regionale.mdb", regionale);

  FakeView& carrier = FinoAlCarrier();
  Scegli(carrier, {"Regionale"});
  Avanti("frmCarrier", "frmSceltaUrbano");
  Vista("frmSceltaUrbano").Choose("lstGruppi", 0);
  Avanti("frmSceltaUrbano", "frmCarrierDescrizione");
  Avanti("frmCarrierDescrizione", "frmFine");
  EXPECT_EQ(state().frmProprietaCarrier.cboGruppi, 2);
  Vista("frmFine").Click("cmdIndietro");
  Vista("frmCarrierDescrizione").Click("cmdIndietro");
  Vista("frmSceltaUrbano").Click("cmdIndietro");
  ASSERT_TRUE(carrier.IsVisible());
  carrier.Click("cmdRimuoviTutto");
  Scegli(carrier, {model_.carriers[0].name});
  Avanti("frmCarrier", "frmCarrierDescrizione");
  Avanti("frmCarrierDescrizione", "frmSceltaRegionali");
  FakeView& regionali = Vista("frmSceltaRegionali");
  const Strings gruppi = regionali.Items("lstGruppi");
  ASSERT_GE(gruppi.size(), 2u);
  regionali.Choose("lstGruppi", 1);
  Avanti("frmSceltaRegionali", "frmFine");
  Salva();
  auto conn = Prodotto();
  const std::string& nome = model_.carriers[0].name;
  EXPECT_EQ(Gruppi(*conn, nome, 7), Strings{gruppi[1]});
  EXPECT_EQ(Gruppi(*conn, nome, 3), Strings{state().sGruppoLocali});
  EXPECT_EQ(
      testing::Conta(*conn, "SELECT count(*) FROM CarrierSiti WHERE iPriorita NOT IN (3, 5, 6, 7)"),
      0);
  for (const std::string& gruppo : Gruppi(*conn, nome, 6)) {
    EXPECT_TRUE(gruppo.starts_with("Urbana ")) << gruppo;
  }
}

}  // namespace
}  // namespace narvos::wizard

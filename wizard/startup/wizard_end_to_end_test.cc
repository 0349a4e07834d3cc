// The wizard with its real Qt windows (offscreen) on the generated
// installation before the wizard, on both forms of the product database:
// start-up reaches the first page, Avanti passes through the session page to
// the driver page; a complete set-up walked from the first page through the
// driver and carrier pages to the final page, which saves it; and a
// driver-only session on the installation with one site, its driver
// detected by the import program's stand-in; and set-ups of the site in
// Milano and in Roma with one carrier and with two, walked through the real
// pages and saved by Fine, after which the costing engine prices and types
// local calls at the urban carrier's urban rate and national calls at the
// main carrier's national rate.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>

#include "platform/ini.h"
#include "platform/launcher_test_support.h"
#include "platform/process.h"
#include "wizard/frame/qt_view.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_fine.h"
#include "wizard/startup/program.h"
#include "wizard/testing/costing.h"
#include "wizard/testing/fake_services.h"
#include "wizard/testing/installation.h"
#include "wizard/testing/odbc.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;

using testing::Press;
using testing::Window;

class EndToEnd : public ::testing::Test {
 protected:
  // Fine starts the import program again (there was no site): its stand-in
  // is ended with the test.
  void TearDown() override { testing::KillInstances(installation_.root / "Vminer"); }

  // Starts the wizard on the installation and walks through the session page
  // to the driver page (no site yet: a complete session) and back, closing
  // the first page once on the way.
  void WalkToTheSessionPage() {
    testing::FakeServices fake;
    QtViewFactory views(fake.texts);
    Program program(fake.services(), views, installation_.root);
    ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto)
        << (fake.messages.shown().empty() ? "" : fake.messages.shown()[0].text);
    EXPECT_TRUE(fake.messages.shown().empty());
    program.navigator().Form<FrmDriver>().ImpostaRilevamento(
        [](std::string_view, FinestraRicerca&, BarraProgresso*) { return std::string(); });
    WizardState& state = program.state();
    EXPECT_EQ(state.sValuta, "Euro");
    EXPECT_EQ(state.vSenzaSiti, std::optional<bool>(true));
    EXPECT_EQ(state.sWorkDir, installation_.root.string());

    QtView* inizio = Window("frmInizio");
    ASSERT_NE(inizio, nullptr);
    EXPECT_TRUE(inizio->IsVisible());
    EXPECT_EQ(inizio->Caption(), "wizardcfg di Narvo’s");
    EXPECT_EQ(inizio->Text("cmdAvanti"), "&Avanti  >");

    // The close box is refused; the cancel dialog comes up without a modal
    // state, and Riprende leaves the page as it was.
    inizio->close();
    EXPECT_TRUE(inizio->IsVisible());
    QtView* annulla = Window("frmAnnulla");
    ASSERT_NE(annulla, nullptr);
    EXPECT_TRUE(annulla->IsVisible());
    EXPECT_FALSE(annulla->isModal());
    Press(*annulla, "cmdRiprende");
    EXPECT_FALSE(annulla->IsVisible());
    EXPECT_TRUE(inizio->IsVisible());

    Press(*inizio, "cmdAvanti");
    QtView* sessione = Window("frmSceltaSessione");
    ASSERT_NE(sessione, nullptr);
    EXPECT_FALSE(sessione->IsVisible());
    EXPECT_EQ(state.TipoSessione, kSessioneCompleta);
    QtView* driver = Window("frmDriver");
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->IsVisible());
    EXPECT_FALSE(inizio->IsVisible());
    EXPECT_EQ(sessione->Caption(), "wizardcfg di Narvo’s - Sede (01)");
    EXPECT_EQ(state.sFileDatiSito, installation_.data_file.string());
    EXPECT_EQ(driver->Text("lblAreaAppartenenza"), "Driver del centralino non trovato");

    Press(*driver, "cmdIndietro");
    EXPECT_TRUE(inizio->IsVisible());
    EXPECT_FALSE(driver->IsVisible());
    EXPECT_FALSE(sessione->IsVisible());
    EXPECT_FALSE(fake.application.Ended());
  }

  // Walks a complete one-carrier set-up through the real windows: the first
  // page, the session page (passing on by itself: no site yet), the driver
  // page (its detection finds the first delivered driver and goes on by
  // itself), the end of the driver part, the area page (the model's first
  // site's area), the carrier page (the model's first carrier alone), the
  // summary, the carrier properties and job-code steps (which never wait)
  // and the final page, whose Fine saves: the final message reports it, the
  // wizard ends, and the site's row and rules are in the product database.
  void SaveFromTheFinalPage() {
    testing::FakeServices fake;
    QtViewFactory views(fake.texts);
    Program program(fake.services(), views, installation_.root);
    ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
    const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
    const fixtures::DeliveredDriver& pbx = fixtures::DeliveredDrivers()[0];
    const fs::path driver_file = installation_.driver_dir / pbx.file;
    Navigator& nav = program.navigator();
    nav.Form<FrmDriver>().ImpostaRilevamento(
        [&](std::string_view, FinestraRicerca&, BarraProgresso*) { return driver_file.string(); });
    WizardState& state = program.state();

    Press(*Window("frmInizio"), "cmdAvanti");
    EXPECT_EQ(state.TipoSessione, kSessioneCompleta);
    QtView* end_driver = Window("frmEndDriver");
    ASSERT_TRUE(end_driver != nullptr && end_driver->IsVisible());
    EXPECT_FALSE(Window("frmDriver")->IsVisible());
    EXPECT_EQ(state.sMarcaSelezionata, pbx.marca);
    EXPECT_EQ(state.sModelloSelezionato, pbx.modello);
    Press(*end_driver, "cmdAvanti");

    ASSERT_NO_FATAL_FAILURE(
        CarrierPages(model.sites[0].area_name, {model.carriers[0].name}, "", fake));
    QtView* riepilogo = Window("frmCarrierDescrizione");
    ASSERT_TRUE(riepilogo != nullptr && riepilogo->IsVisible());
    EXPECT_EQ(riepilogo->Text("lblCarrier"), model.carriers[0].name);
    Press(*riepilogo, "cmdAvanti");

    QtView* fine = Window("frmFine");
    ASSERT_TRUE(fine != nullptr && fine->IsVisible());
    EXPECT_FALSE(riepilogo->IsVisible());
    EXPECT_EQ(fine->Caption(), "wizardcfg di Narvo’s - Sede (01)");
    FrmFine& pagina = nav.Form<FrmFine>();
    int collegamenti = 0;
    pagina.passi().collegamento_avvio = [&]() -> std::optional<Collegamento> {
      ++collegamenti;
      return std::nullopt;
    };
    pagina.passi().collegamenti_miner = [&](db::Connection&) -> std::optional<Collegamento> {
      ++collegamenti;
      return std::nullopt;
    };
    EXPECT_EQ(fine->Text("cmdAvanti"), "&Fine");
    EXPECT_TRUE(fine->Widget("lblFine")->font().bold());
    EXPECT_FALSE(fine->Widget("pgbFine")->isVisible());

    Press(*fine, "cmdAvanti");
    ASSERT_EQ(fake.messages.shown().size(), 1u);
    EXPECT_EQ(fake.messages.shown()[0].text, "Il salvataggio dei dati è terminato correttamente.");
    EXPECT_EQ(fake.application.status(), std::optional<int>(0));
    EXPECT_EQ(collegamenti, 2);
    EXPECT_EQ(static_cast<QProgressBar*>(fine->Widget("pgbFine"))->value(), 100);
    EXPECT_FALSE(fine->Widget("cmdAvanti")->isEnabled());
    db::Connection& conn = *state.cnPrincipale;
    auto sito = conn.Query("SELECT sMarca, sModello, sAreaLocale FROM Siti WHERE sCodice = '01'");
    ASSERT_FALSE(sito->Eof());
    EXPECT_EQ(sito->Get(0).AsText(), pbx.marca);
    EXPECT_EQ(sito->Get(1).AsText(), pbx.modello);
    EXPECT_EQ(sito->Get(2).AsText(), model.sites[0].area_name);
    sito.reset();
    EXPECT_EQ(conn.QueryScalar("SELECT count(*) FROM CarrierSiti WHERE sSito_e = '01'")->AsInt(),
              static_cast<int64_t>(model.groups.size()));
    EXPECT_EQ(conn.QueryScalar("SELECT sCarrier_e FROM CarrierSiti WHERE iPriorita = 3")->AsText(),
              model.carriers[0].name);
    testing::KillInstances(installation_.root / "Vminer");
  }

  // The carrier pages on their widgets, from the area page (shown) to the
  // summary page: the area named `area_name` (empty: the page's default), the carriers `scelti` in
  // that order and, with two, `urbano` for urban calls on the urban carrier page. No message may
  // come up on the way.
  void CarrierPages(const std::string& area_name, const std::vector<std::string>& scelti,
                    const std::string& urbano, testing::FakeServices& fake) {
    auto scegli = [](QListWidget* lista, const std::string& voce) {
      const QList<QListWidgetItem*> trovati =
          lista->findItems(QString::fromStdString(voce), Qt::MatchExactly);
      ASSERT_EQ(trovati.size(), 1) << voce;
      lista->setCurrentItem(trovati[0]);
    };
    QtView* area = Window("frmArea");
    ASSERT_TRUE(area != nullptr && area->IsVisible());
    if (!area_name.empty()) {
      auto* aree = static_cast<QComboBox*>(area->Widget("cboArea"));
      const int indice_area = aree->findText(QString::fromStdString(area_name));
      ASSERT_GE(indice_area, 0);
      aree->setCurrentIndex(indice_area);
    }
    Press(*area, "cmdAvanti");

    QtView* carrier = Window("frmCarrier");
    ASSERT_TRUE(carrier != nullptr && carrier->IsVisible());
    for (const std::string& nome : scelti) {
      ASSERT_NO_FATAL_FAILURE(
          scegli(static_cast<QListWidget*>(carrier->Widget("lstDisponibili")), nome));
      Press(*carrier, "cmdAggiungi");
    }
    Press(*carrier, "cmdAvanti");
    ASSERT_TRUE(fake.messages.shown().empty()) << fake.messages.shown()[0].text;
    if (scelti.size() == 2) {
      QtView* templ = Window("frmTemplate");
      ASSERT_TRUE(templ != nullptr && templ->IsVisible());
      ASSERT_NO_FATAL_FAILURE(
          scegli(static_cast<QListWidget*>(templ->Widget("lstCarrier")), urbano));
      Press(*templ, "cmdAvanti");
    }
  }

  // A complete set-up of the site walked through the real pages in the
  // area named `area_name` (empty: the area page's default) with the
  // carriers `scelti` (with two, `urbano` prices urban calls) and saved by
  // Fine; then the engine costs, on the saved product database, a table of
  // the site's calls, one or more of each kind, each of which must cost what
  // the right carrier's own group charges for it: urban calls (the local area
  // and a code that begins with it) the urban rate of `urbano`, every other
  // city national at the other carrier's national rate (those of the cities
  // whose urban groups the price lists hold too), mobiles at its mobile rate.
  // The urban group is taken by the tie rule of the urban tariff probe (the
  // greatest urban area, Roma's, is held by the national group too).
  void SaveAndPrice(const std::string& area_name, const std::vector<std::string>& scelti,
                    const std::string& urbano) {
    const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
    const std::string principale = scelti.size() == 2 && scelti[0] == urbano ? scelti[1] : scelti[0];
    std::string area;  // the site's local area code, as the area page took it
    {
      testing::FakeServices fake;
      QtViewFactory views(fake.texts);
      Program program(fake.services(), views, installation_.root);
      ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
      Navigator& nav = program.navigator();
      const fs::path driver_file = installation_.driver_dir / fixtures::DeliveredDrivers()[0].file;
      nav.Form<FrmDriver>().ImpostaRilevamento(
          [&](std::string_view, FinestraRicerca&, BarraProgresso*) { return driver_file.string(); });
      Press(*Window("frmInizio"), "cmdAvanti");
      Press(*Window("frmEndDriver"), "cmdAvanti");

      ASSERT_NO_FATAL_FAILURE(CarrierPages(area_name, scelti, urbano, fake));
      QtView* riepilogo = Window("frmCarrierDescrizione");
      ASSERT_TRUE(riepilogo != nullptr && riepilogo->IsVisible());
      Press(*riepilogo, "cmdAvanti");
      QtView* fine = Window("frmFine");
      ASSERT_TRUE(fine != nullptr && fine->IsVisible());
      FrmFine& pagina = nav.Form<FrmFine>();
      pagina.passi().collegamento_avvio = [] { return std::optional<Collegamento>(); };
      pagina.passi().collegamenti_miner = [](db::Connection&) {
        return std::optional<Collegamento>();
      };
      const WizardState& state = program.state();
      EXPECT_TRUE(state.bHaLocali);
      EXPECT_EQ(state.sGruppoLocali, "Urbana Roma");
      area = state.frmArea.sPrefissoArea;
      Press(*fine, "cmdAvanti");
      ASSERT_EQ(fake.messages.shown().size(), 1u);
      EXPECT_EQ(fake.messages.shown()[0].text, "Il salvataggio dei dati è terminato correttamente.");
      EXPECT_EQ(state.sCarrierUrbano, urbano);
      EXPECT_EQ(state.sCarrierPrincipale, principale);
    }
    ASSERT_FALSE(area.empty());
    if (!area_name.empty()) {
      EXPECT_EQ(area, [&] {
        for (const fixtures::Destination& d : model.destinations) {
          if (d.descr_area == area_name) return d.area;
        }
        return std::string();
      }());
    }

    // A number of a code: the code, then digits up to ten in all.
    auto numero = [](const std::string& codice) {
      const std::string cifre = "2345678901";
      return codice + cifre.substr(0, codice.size() < 10 ? 10 - codice.size() : 0);
    };
    enum class Tariffa { kUrbana, kNazionale, kMobile };
    struct Chiamata {
      std::string tipo_chiamata;  // what the row stands for
      std::string numero;
      Tariffa tariffa;
      std::string tipo;  // sTipoDestinazione_c
    };
    std::vector<Chiamata> chiamate = {{"local", numero(area), Tariffa::kUrbana, "Locali"}};
    for (const fixtures::Destination& d : model.destinations) {
      if (d.nazione == "39" && d.area.size() > area.size() && d.area.starts_with(area)) {
        chiamate.push_back(
            {"local sub-area " + d.area, numero(d.area), Tariffa::kUrbana, "Locali"});
        break;
      }
    }
    for (const fixtures::Site& s : model.sites) {
      if (s.area == area) continue;
      chiamate.push_back({"another city with an urban group: " + s.area_name, numero(s.area),
                          Tariffa::kNazionale, "Nazionali"});
      // A code of that city that its urban group holds as well.
      for (const fixtures::GroupRow& r : model.group_rows) {
        if (r.denominazione == s.urban_group && r.area != s.area) {
          chiamate.push_back({"a code of " + s.area_name + ": " + r.area, numero(r.area),
                              Tariffa::kNazionale, "Nazionali"});
          break;
        }
      }
    }
    for (size_t i = 0; i < 2 && i < model.national_numbers.size(); ++i) {
      chiamate.push_back(
          {"a plain national number", model.national_numbers[i], Tariffa::kNazionale, "Nazionali"});
    }
    chiamate.push_back({"a mobile", "3471234567", Tariffa::kMobile, "Cellulari"});

    // What each carrier's own group charges for such a call, from the
    // generated installation with one rule: the urban rate from a Milano
    // call (every urban group has the same tariff).
    testing::InstallazioneDiRiferimento riferimento(dir_.path() / "riferimento", model);
    auto atteso = [&](const Chiamata& c) {
      switch (c.tariffa) {
        case Tariffa::kUrbana:
          return riferimento.CostoDelGruppo(urbano, "Urbana Milano", "0201234567");
        case Tariffa::kNazionale:
          return riferimento.CostoDelGruppo(principale, "Nazionale", c.numero);
        case Tariffa::kMobile:
          return riferimento.CostoDelGruppo(principale, "Cellulari B", c.numero);
      }
      return testing::Costo{};
    };
    ASSERT_GE(chiamate.size(), 7u);
    for (const Chiamata& c : chiamate) {
      SCOPED_TRACE(c.tipo_chiamata + " " + c.numero);
      const testing::Costo dovuto = atteso(c);
      ASSERT_EQ(dovuto.errore, "");
      ASSERT_GT(dovuto.costo, 0);
      const testing::Costo costo =
          testing::CostaChiamata(installation_.product_db, fixtures::kRecordingSiteCode, "200",
                                 c.numero);
      EXPECT_EQ(costo.errore, "");
      EXPECT_EQ(costo.carrier, dovuto.carrier);
      EXPECT_EQ(costo.tipo, c.tipo);
      EXPECT_DOUBLE_EQ(costo.costo, dovuto.costo);
    }
    // The urban and the national rate differ, so the table tells them apart.
    EXPECT_NE(atteso(chiamate[0]).costo, atteso(chiamate.back()).costo);
    EXPECT_NE(riferimento.CostoDelGruppo(urbano, "Urbana Milano", "0201234567").costo,
              riferimento.CostoDelGruppo(principale, "Nazionale", "0201234567").costo);
  }

  // The installation on the server form: a PostgreSQL product database of
  // the test's own behind a data source of the same name, named in
  // Narvos2000.ini (unixODBC keeps a data source's attributes it read for a
  // while, so two tests of one process never share a name). False when the server is not configured (the test then
  // skips, or fails in CI).
  bool ServerForm(std::optional<testing::OdbcFolder>& odbc,
                  std::optional<testing::PgProductDatabase>& pg) {
    if (!testing::PostgresConfigured()) {
      if (testing::InCi())
        ADD_FAILURE() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
      return false;
    }
    odbc.emplace();
    pg.emplace(*odbc);
    {
      auto conn = db::Open(pg->ConnectionText());
      db::Transaction tx(*conn);
      fixtures::WriteReferenceDataBeforeWizard(
          *conn, fixtures::BuildModel(fixtures::FixturePlan::Small()));
      tx.Commit();
    }
    const std::string& dsn = pg->name();
    pg->AddDataSource(*odbc, dsn);
    const ini::IniFile settings(installation_.ini);
    EXPECT_TRUE(settings.Write("Configurazione", "VersioneDB", "SQLSERVER"));
    EXPECT_TRUE(settings.Write("Configurazione", "DSNNarvos", dsn));
    EXPECT_TRUE(settings.Write("Configurazione", "DbForImp", dsn));
    EXPECT_TRUE(settings.Write("Configurazione", "LoginID", pg->login()));
    EXPECT_TRUE(settings.Write("Configurazione", "PwdID", pg->password()));
    return true;
  }

  QApplication& app_ = testing::App();
  TempDir dir_;
  fixtures::InstallationBeforeWizard installation_ =
      testing::BuildTestInstallation(dir_.path() / "prog");
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  ScopedEnv vminer_log_{testing::kVminerLogVariable, (dir_.path() / "vminer.log").string()};
};

TEST_F(EndToEnd, AccessFormReachesTheSessionPage) { WalkToTheSessionPage(); }

TEST_F(EndToEnd, ServerFormReachesTheSessionPage) {
  std::optional<testing::OdbcFolder> odbc;
  std::optional<testing::PgProductDatabase> pg;
  if (!ServerForm(odbc, pg)) GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  WalkToTheSessionPage();
}

TEST_F(EndToEnd, AccessFormSavesFromTheFinalPage) { SaveFromTheFinalPage(); }

TEST_F(EndToEnd, ServerFormSavesFromTheFinalPage) {
  std::optional<testing::OdbcFolder> odbc;
  std::optional<testing::PgProductDatabase> pg;
  if (!ServerForm(odbc, pg)) GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  SaveFromTheFinalPage();
}

// The table of calls per kind from a site in each city: Milano, whose own
// city's urban group the urban adjustment replaces with the probe's, and
// Roma, whose urban group is the probe's and is kept whole with the local
// area's sub-areas, which are then typed local as well as priced urban.
class SiteEndToEnd : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(SiteEndToEnd, OneCarrierPricesLocalCallsAtItsUrbanRate) {
  SaveAndPrice(GetParam(), {"Linea Azzurra"}, "Linea Azzurra");
}

TEST_P(SiteEndToEnd, TwoCarriersPriceLocalCallsWithTheUrbanOneAndTheRestWithTheOther) {
  SaveAndPrice(GetParam(), {"Linea Azzurra", "Voxitalia"}, "Voxitalia");
}

INSTANTIATE_TEST_SUITE_P(Sede, SiteEndToEnd, ::testing::Values("Milano", "Roma"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(EndToEnd, TheDefaultAreaPricesOnlyItsOwnCallsAsUrban) {
  SaveAndPrice("", {"Linea Azzurra"}, "Linea Azzurra");
}

// A driver-only session on the installation with one site, whose data file
// lies in a folder with a blank and an apostrophe: the stand-in detects the
// driver, Fine saves the pair, writes "Verifica Driver" and ends; the import
// program is started again only when it ran at start.
class DriverOnlySession : public EndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  ScopedEnv slots_{"NARVOS_MAILSLOTS", (dir_.path() / "slots").string()};
  ScopedEnv script_{testing::kVminerScriptVariable, (dir_.path() / "script.txt").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
};

TEST_P(DriverOnlySession, SavesThePairWritesTheLauncherAndEnds) {
  const bool running_at_start = GetParam();
  const fs::path vminer = installation_.root / "Vminer";
  const fs::path log = dir_.path() / "vminer.log";
  const fs::path dati = dir_.path() / "Sede d'Alba" / "dati chiamate.txt";
  fs::create_directories(dati.parent_path());
  fs::copy_file(installation_.data_file, dati);
  ASSERT_TRUE(ini::IniFile(installation_.recorder_ini).Write("01", "Dati", dati.string()));
  {
    auto product = db::OpenSqliteFile(installation_.product_db.string());
    const db::Value p[] = {dati.string()};
    product->Execute("INSERT INTO Siti (sCodice, sNome, sFileDati) VALUES ('01', 'Sede', ?)", p);
  }
  narvos::testing::WriteBytes(dir_.path() / "script.txt",
                              "dalba_dx.drv\treport\t40;2;1;\n*\treport\t3;0;0;\n");
  if (running_at_start) {
    ASSERT_FALSE(process::StartDetached(vminer, {}));
    ASSERT_TRUE(narvos::testing::WaitUntil(
        [&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
  }

  testing::FakeServices fake;
  testing::ScaledClock clock(10);
  const Services services{fake.messages, fake.processes,   clock,
                          fake.texts,    fake.application, fake.files};
  QtViewFactory views(fake.texts);
  Program program(services, views, installation_.root);
  ASSERT_EQ(program.Start({}), EsitoAvvio::kPronto);
  EXPECT_EQ(program.state().vMinerAperto, running_at_start);

  Press(*Window("frmInizio"), "cmdAvanti");
  QtView* sessione = Window("frmSceltaSessione");
  ASSERT_TRUE(sessione != nullptr && sessione->IsVisible());
  EXPECT_TRUE(sessione->Value("optTariffe"));
  Press(*sessione, "optDriver");
  Press(*sessione, "cmdAvanti");

  // Not set yet and detected: the driver page went on by itself.
  QtView* fine = Window("frmEndDriver");
  ASSERT_NE(fine, nullptr);
  EXPECT_TRUE(fine->IsVisible());
  EXPECT_FALSE(Window("frmDriver")->IsVisible());
  EXPECT_EQ(fine->Text("lblDaFare"),
            "Per questo centralino è stato individuato il driver D'Alba DX.");
  EXPECT_EQ(fine->Text("cmdAvanti"), "&Fine");
  Press(*fine, "cmdAvanti");
  EXPECT_EQ(fake.application.status(), std::optional<int>(0));
  EXPECT_TRUE(fake.messages.shown().empty())
      << (fake.messages.shown().empty() ? "" : fake.messages.shown()[0].text);

  auto product = db::OpenSqliteFile(installation_.product_db.string());
  auto site = product->Query("SELECT sMarca, sModello FROM Siti");
  EXPECT_EQ(site->Get(0).AsText(), "D'Alba");
  EXPECT_EQ(site->Get(1).AsText(), "DX");

  const fs::path launcher = dir_.path() /
                            "data/applications/Ombrik Narvo's 2002/"
                            "Strumenti avanzati/Verifica Driver.desktop";
  EXPECT_EQ(
      launcher::testing::ExecArguments(narvos::testing::ReadBytes(launcher)),
      (std::vector<std::string>{vminer.string(), "/I3", "/F" + dati.string(),
                                "/D" + installation_.root.string() + "/driver/dalba_dx.drv"}));

  // The detection run, then the restart when the import program ran at start.
  std::vector<std::vector<std::string>> plain;
  ASSERT_TRUE(narvos::testing::WaitUntil([&] {
    plain.clear();
    for (const auto& line : testing::VminerLogEvents(log, "start")) {
      if (line.fields.empty() || line.fields.back() != "/N") plain.push_back(line.fields);
    }
    return plain.size() == (running_at_start ? 2u : 0u);
  }));
  EXPECT_EQ(testing::VminerLogEvents(log, "start").size() - plain.size(), 1u) << "one detection";
  for (const auto& args : plain) EXPECT_TRUE(args.empty());
}

INSTANTIATE_TEST_SUITE_P(ImportProgram, DriverOnlySession, ::testing::Bool(), [](const auto& info) {
  return info.param ? "RunningAtStart" : "NotRunning";
});

}  // namespace
}  // namespace narvos::wizard

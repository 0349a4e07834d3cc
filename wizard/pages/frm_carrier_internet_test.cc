/*
 * Tests the page that lists drivers or carrier price lists on a download site and installs the one
 * picked. The fixture builds a program folder with an Access product database and serves a site
 * folder through a local HTTP server, whose address goes into the OEM registry value UrlCarrier.
 * It then starts a fake wizard over them. Each test fills the site and calls Apri, which opens the
 * page over a fresh caller dialog with a script that drives it while it is modal. The test then
 * checks the messages shown, the files left in the driver or price-list folder, the Pabx rows and
 * the wizard state.
 */
#include "wizard/pages/frm_carrier_internet.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/download/test_http_server.h"
#include "platform/download/test_zip.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "schema/schema.h"
#include "shared/registry_lib.h"
#include "wizard/frame/navigator.h"
#include "wizard/testing/fake_wizard.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using download::testing::TestHttpServer;
using download::testing::WriteZip;
using download::testing::ZipEntry;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;

// The form name under which the fake view factory records this page and runs the scripts given for
// it.
constexpr std::string_view kPagina = "frmCarrierInternet";
// Default site folders, relative to site_; the server sees requests for them as
// "/Download/Narvos/Driver/" and "/Download/Narvos/Carrier/Italy/".
constexpr std::string_view kDriverRemoti = "Download/Narvos/Driver";
constexpr std::string_view kListiniRemoti = "Download/Narvos/Carrier/Italy";

// A dialog standing for the one that opens the download page.
class Chiamante : public Dialog {
 public:
  // An empty dialog design; tests read its closed() to learn whether the page closed its opener.
  explicit Chiamante(Context& w)
      : Dialog(w, FormDesign{
                      .name = "frmChiamante", .width = 3000, .height = 2000, .is_dialog = true}) {}
};

// A started wizard (Access form) over a download site served by a local
// test server, which the OEM value `UrlCarrier` names.
class FrmCarrierInternetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    // The INI names Narvos2000.mdb as DbForImp with VersioneDB ACCESS, matching the database
    // created two lines below.
    WriteBytes(home_ / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
    schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
    WriteBytes(home_ / "Prefissi.mdb", "prefissi");
    fs::create_directories(site_ / kDriverRemoti);
    fs::create_directories(site_ / kListiniRemoti);
    fs::create_directories(listini_);
    // Points the site at the local server; a test that deletes this value sees the address fall
    // back to the text table.
    Oem("UrlCarrier", server_.Address());
    // wizard_ is an optional so that it is built only here, after the program folder and the
    // registry value exist.
    wizard_.emplace(home_);
    // A fatal failure in SetUp keeps gtest from running the test body.
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
    // Price lists go into listini_, apart from home_, so a test can list that folder alone.
    state().frmCarrier.sCartellaListini = listini_.string();
  }

  void Oem(const std::string& name, const std::string& value) {
    // Writes registry_file_, the file that NARVOS_REGISTRY names through registry_; on failure the
    // ASSERT ends only this helper.
    ASSERT_EQ(reg::KeyStore(registry_file_).SetString(kChiaveOEM, name, value), reg::Status::kOk);
  }
  // A file of the download site.
  void Remoto(std::string_view folder, const std::string& name, std::string_view bytes = "x") {
    // The folder must already exist: SetUp creates the two default ones, and tests create any
    // other first.
    WriteBytes(site_ / folder / name, bytes);
  }
  void ZipRemoto(std::string_view folder, const std::string& name,
                 const std::vector<ZipEntry>& entries) {
    WriteZip(site_ / folder / name, entries);
  }
  // Builds a driver file: a [Centralino] section with CRLF lines, e.g. Drv("D'Alba", "X1") gives
  // "[Centralino]\r\nMarca=D'Alba\r\nModello=X1\r\n".
  static std::string Drv(std::string_view marca, std::string_view modello) {
    return "[Centralino]\r\nMarca=" + std::string(marca) + "\r\nModello=" + std::string(modello) +
           "\r\n";
  }

  // Opens the page in the given mode over a caller dialog; `script` runs
  // while it is up (after its listing), and must leave it closed.
  void Apri(bool driver, std::function<void(FakeView&)> script = nullptr) {
    // Chooses drivers (true) or price lists (false); it must be set before the page is shown.
    state().bScaricaDriver = driver;
    // Each call makes a new caller, so chiamante_ names the latest one, and a check on it says
    // nothing about earlier pages.
    chiamante_ = &wizard_->navigator().NewDialog<Chiamante>();
    wizard_->navigator().ShowModeless(*chiamante_);
    // Registered before the page is shown, so the script is in place when the page goes modal;
    // with no script the page must close by itself.
    if (script) wizard_->views.OnModal(kPagina, std::move(script));
    AperturaScaricamento apertura{.chiamante = chiamante_};
    // Records each registered driver as "marca|modello"; price-list downloads leave registrati_
    // untouched.
    apertura.driver_registrato = [this](const std::string& marca, const std::string& modello) {
      registrati_.emplace_back(marca + "|" + modello);
    };
    // False means the page was not shown at all, as when the download library cannot be set up.
    ASSERT_TRUE(MostraFrmCarrierInternet(wizard_->context(), std::move(apertura)));
  }
  // Picks `name` in the list and presses Scarica.
  static void Scarica(FakeView& v, std::string_view name) {
    // Matches by exact text; if the name is missing, the ASSERT ends only this helper and the
    // calling script goes on without a click.
    const std::vector<std::string> items = v.Items("lstListaCarrier");
    const auto it = std::find(items.begin(), items.end(), name);
    ASSERT_NE(it, items.end()) << name;
    v.Choose("lstListaCarrier", static_cast<int>(it - items.begin()));
    v.Click("cmdScarica");
  }
  // Closes the page when it is still open.
  static void Chiudi(FakeView& v) {
    // A successful download closes the page by itself, so Annulla is pressed only when the page is
    // still up.
    if (!v.closed()) v.Click("cmdAnnulla");
  }

  std::vector<std::string> Pabx() {
    std::vector<std::string> rows;
    // Ordering by lPKId lists rows in insertion order, so a row updated in place keeps its
    // position; in the case-only test the Astra row stays before Borealis.
    auto c = state().cnPrincipale->Query(
        "SELECT sMarca, sModello, sNomeDriver FROM Pabx ORDER BY lPKId");
    for (; !c->Eof(); c->MoveNext()) {
      // Joins brand, model and file with "|"; a driver without Modello gives "Solo||Solo.drv".
      rows.push_back(c->Get(0).AsText() + "|" + c->Get(1).AsText() + "|" + c->Get(2).AsText());
    }
    return rows;
  }
  // The names in `folder`, sorted.
  static std::vector<std::string> Nomi(const fs::path& folder) {
    std::vector<std::string> names;
    // Sorting compares bytes, so capitals come first: "MINUSCOLO.DRV" sorts before "Minuscolo.zip"
    // because 'I' is below 'i'.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  WizardState& state() { return wizard_->state(); }
  // The last view created under kPagina, i.e. the page of the latest Apri.
  FakeView& pagina() { return *wizard_->views.Last(kPagina); }
  // Messages pile up over the whole test, so later checks count from an earlier size.
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  Message Avviso(std::string text) {
    // The warning used by most failures: exclamation icon, title "Attenzione", OK only.
    return {std::move(text), MessageIcon::kExclamation, "Attenzione", MessageButtons::kOk};
  }
  // Request paths in order, also kept for the whole test.
  std::vector<std::string> Richieste() { return server_.Requests(); }

  // dir_ is declared first because the paths below are built from it, and members are initialized
  // in declaration order.
  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path site_ = dir_.path() / "site";
  fs::path listini_ = dir_.path() / "listini";
  fs::path driver_ = home_ / "driver";
  fs::path registry_file_ = dir_.path() / "registry.txt";
  // Both variables are set before server_ and wizard_ are built, so the wizard reads
  // registry_file_ and keeps its configuration under dir_.
  ScopedEnv registry_{"NARVOS_REGISTRY", registry_file_.string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  TestHttpServer server_{site_};
  std::optional<FakeWizard> wizard_;
  Dialog* chiamante_ = nullptr;
  std::vector<std::string> registrati_;
};

TEST_F(FrmCarrierInternetTest, TheListingOffersBareNamesThatPassTheFilters) {
  Remoto(kDriverRemoti, "list.asp");
  Remoto(kDriverRemoti, "Alfa.zip");
  Remoto(kDriverRemoti, "Beta.drv");
  Remoto(kListiniRemoti, "list.asp");
  Remoto(kListiniRemoti, "Alfa.zip");
  Remoto(kListiniRemoti, "Beta.drv");
  // Extra names added to each listing beside the real files: "../x.zip", "a/b.zip", "a\\b.zip" and
  // ".." never reach the list, while "LIST.ASP" does, although the real "list.asp" is left out.
  for (const std::string folder : {"/Download/Narvos/Driver/", "/Download/Narvos/Carrier/Italy/"}) {
    for (const char* name : {"../x.zip", "a/b.zip", "a\\b.zip", "..", "LIST.ASP"}) {
      server_.AddListingName(folder, name);
    }
  }
  struct Case {
    const char* name;
    bool driver;
    const char* filter;  // DrvFilter; null: no such value
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"drivers without DrvFilter", true, nullptr, {"Alfa.zip", "Beta.drv", "LIST.ASP"}},
      {"drivers with DrvFilter ALF", true, "ALF", {"Alfa.zip"}},
      {"drivers with an empty DrvFilter", true, "", {"Alfa.zip", "Beta.drv", "LIST.ASP"}},
      {"price lists ignore DrvFilter", false, "ALF", {"Alfa.zip", "Beta.drv", "LIST.ASP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleted first, so each case starts without the filter whatever the previous case set.
    reg::KeyStore(registry_file_).DeleteValue(kChiaveOEM, "DrvFilter");
    if (c.filter != nullptr) Oem("DrvFilter", c.filter);
    Apri(c.driver, [&](FakeView& v) {
      // With "ALF" only "Alfa.zip" stays, so the filter ignores letter case; an empty filter keeps
      // every name, as no filter does.
      EXPECT_EQ(v.Items("lstListaCarrier"), c.want);
      EXPECT_EQ(v.Text("txtData"), "Operazione completata");
      EXPECT_TRUE(v.IsEnabled("cmdScarica"));
      EXPECT_TRUE(v.IsEnabled("cmdAnnulla"));
      EXPECT_FALSE(v.IsEnabled("cmdInterrompi"));
      EXPECT_EQ(v.Caption(), c.driver ? "Connessione internet - Sezione driver"
                                      : "Connessione internet - Sezione carrier");
      EXPECT_EQ(v.Text("lblDescrizione").substr(0, 14),
                c.driver ? "I driver dispo" : "I carrier disp");
      EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
      v.Click("cmdAnnulla");
    });
    EXPECT_TRUE(pagina().closed());
    EXPECT_FALSE(chiamante_->closed()) << "Annulla closes only the page";
  }
  // Each case cancels, so only listings are requested: three times the driver folder, once the
  // Italy folder.
  EXPECT_EQ(Richieste(), (std::vector<std::string>{
                             "/Download/Narvos/Driver/", "/Download/Narvos/Driver/",
                             "/Download/Narvos/Driver/", "/Download/Narvos/Carrier/Italy/"}));
  EXPECT_TRUE(shown().empty());
  // The listing ran under the arrow-and-hourglass pointer, titled string 100.
  const std::vector<PointerShape>& pointers = wizard_->fake.application.pointers();
  // The pointer is default again inside the script, so this history shows it changed while the
  // listing ran.
  EXPECT_NE(std::find(pointers.begin(), pointers.end(), PointerShape::kArrowHourglass),
            pointers.end());
  ASSERT_FALSE(wizard_->fake.downloads.titles().empty());
  EXPECT_EQ(wizard_->fake.downloads.titles().front(), "wizardcfg di Narvo’s");
}

TEST_F(FrmCarrierInternetTest, FoldersAndAddressComeFromTheOemKeyAndTheEdition) {
  fs::create_directories(site_ / "Partner/Drv");
  fs::create_directories(site_ / kListiniRemoti / "Germania");
  Remoto("Partner/Drv", "P.zip");
  Remoto(std::string(kListiniRemoti) + "/Germania", "De.zip");
  Oem("DirDriver", "Partner/Drv");
  // DirDriver replaces the default driver folder, so the server sees "/Partner/Drv/".
  Apri(true, [](FakeView& v) {
    EXPECT_EQ(v.Items("lstListaCarrier"), std::vector<std::string>{"P.zip"});
    v.Click("cmdAnnulla");
  });
  // With text 56 set to "2" and a chosen country, the price-list path gains the country as a
  // subfolder: ".../Italy/Germania/".
  wizard_->fake.texts.Override(56, "2");
  state().frmArea.sNazioneScelta = "Germania";
  Apri(false, [](FakeView& v) {
    EXPECT_EQ(v.Items("lstListaCarrier"), std::vector<std::string>{"De.zip"});
    v.Click("cmdAnnulla");
  });
  EXPECT_EQ(Richieste(), (std::vector<std::string>{"/Partner/Drv/",
                                                   "/Download/Narvos/Carrier/Italy/Germania/"}));

  // Without UrlCarrier the address is string 5037; a Wizard/Path option
  // passes it through the OEM renaming.
  const Texts& texts = wizard_->fake.texts;
  db::Connection& cn = *state().cnPrincipale;
  reg::KeyStore(registry_file_).DeleteValue(kChiaveOEM, "UrlCarrier");
  EXPECT_EQ(IndirizzoSito(texts, &cn), "https://download.ombrik.invalid");
  Oem("OriginalNames", "ombrik");
  Oem("ChangedNames", "partner");
  // The renaming pair alone leaves the address unchanged.
  EXPECT_EQ(IndirizzoSito(texts, &cn), "https://download.ombrik.invalid");
  cn.Execute("INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Wizard', 'Path', 'x')");
  EXPECT_EQ(IndirizzoSito(texts, &cn), "https://download.partner.invalid");
  // Without a connection no Opzioni row can be read, so no renaming applies.
  EXPECT_EQ(IndirizzoSito(texts, nullptr), "https://download.ombrik.invalid");
}

TEST_F(FrmCarrierInternetTest, ADownloadedDriverIsUnpackedRegisteredAndUpdatedOnTheSecond) {
  ZipRemoto(kDriverRemoti, "Abc.zip", {{"Abc.drv", Drv("D'Alba", "X1")}});
  Apri(true, [](FakeView& v) { Scarica(v, "Abc.zip"); });

  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(pagina().closed());
  EXPECT_TRUE(chiamante_->closed()) << "the page closes its opener after a download";
  // Both the archive and the unpacked driver stay in the driver folder.
  EXPECT_EQ(Nomi(driver_), (std::vector<std::string>{"Abc.drv", "Abc.zip"}));
  EXPECT_EQ(ReadBytes(driver_ / "Abc.drv"), Drv("D'Alba", "X1"));
  EXPECT_EQ(Pabx(), std::vector<std::string>{"D'Alba|X1|Abc.drv"});
  EXPECT_EQ(state().sFileCarrierNuovo, "Abc.drv");
  EXPECT_TRUE(state().bAggiornaDriver);
  EXPECT_EQ(registrati_, std::vector<std::string>{"D'Alba|X1"});
  // The archive was requested by its path under the driver folder after the listing.
  EXPECT_EQ(Richieste().back(), "/Download/Narvos/Driver/Abc.zip");

  // A second download of the same pair under another archive name asks
  // nothing and moves the pair's row to the new file; the same archive again
  // asks before it replaces anything.
  ZipRemoto(kDriverRemoti, "Abc2.zip", {{"Abc2.drv", Drv("D'Alba", "X1")}});
  // Cleared so the check below shows that the second download sets it again.
  state().bAggiornaDriver = false;
  Apri(true, [](FakeView& v) { Scarica(v, "Abc2.zip"); });
  EXPECT_EQ(Pabx(), std::vector<std::string>{"D'Alba|X1|Abc2.drv"});
  EXPECT_TRUE(state().bAggiornaDriver);

  // Same archive name with new content, so the replaced file can be told from the old one.
  ZipRemoto(kDriverRemoti, "Abc.zip", {{"Abc.drv", Drv("D'Alba", "X1") + "; new\r\n"}});
  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  Apri(true, [](FakeView& v) { Scarica(v, "Abc.zip"); });
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{"Nella directory di lavoro esiste già il file " +
                                     (driver_ / "Abc.zip").string() + ". Si desidera sostituirlo?",
                                 MessageIcon::kInformation, "Attenzione", MessageButtons::kYesNo}));
  // The pair's one row names Abc.drv again: each download moves the existing row to the newest
  // file and adds none.
  EXPECT_EQ(Pabx(), std::vector<std::string>{"D'Alba|X1|Abc.drv"});
  EXPECT_EQ(ReadBytes(driver_ / "Abc.drv"), Drv("D'Alba", "X1") + "; new\r\n");
  // Yes replaced the archive kept locally with the one just served.
  EXPECT_EQ(ReadBytes(driver_ / "Abc.zip"), ReadBytes(site_ / kDriverRemoti / "Abc.zip"));
}

TEST_F(FrmCarrierInternetTest, ADriverFileIsTakenAsItIsAndMissingKeysRegisterAsEmpty) {
  Remoto(kDriverRemoti, "Solo.drv", "[Centralino]\r\nMarca=Solo\r\n");
  // A .drv served directly is stored as it is, with no archive beside it.
  Apri(true, [](FakeView& v) { Scarica(v, "Solo.drv"); });
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(Nomi(driver_), std::vector<std::string>{"Solo.drv"});
  EXPECT_EQ(Pabx(), std::vector<std::string>{"Solo||Solo.drv"});
  EXPECT_EQ(registrati_, std::vector<std::string>{"Solo|"});
}

TEST_F(FrmCarrierInternetTest, APriceListOverAnExistingOneAsksAndYesReplacesIt) {
  ZipRemoto(kListiniRemoti, "Tele.zip", {{"Tele.mdb", "nuovo"}});
  WriteBytes(listini_ / "Tele.mdb", "vecchio");
  state().bListiniCaricati = true;
  const std::string domanda = "Nella directory di lavoro esiste già il file " +
                              (listini_ / "Tele.mdb").string() + ". Si desidera sostituirlo?";

  // No keeps the page open and leaves the old file, and no archive is stored.
  wizard_->fake.messages.Answer(MessageAnswer::kNo);
  Apri(false, [](FakeView& v) {
    Scarica(v, "Tele.zip");
    EXPECT_FALSE(v.closed());
    Chiudi(v);
  });
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0],
            (Message{domanda, MessageIcon::kInformation, "Attenzione", MessageButtons::kYesNo}));
  EXPECT_EQ(ReadBytes(listini_ / "Tele.mdb"), "vecchio");
  EXPECT_FALSE(fs::exists(listini_ / "Tele.zip"));
  EXPECT_TRUE(state().bListiniCaricati);
  // Only the listing was requested, so the question comes before any request for Tele.zip.
  EXPECT_EQ(Richieste(), std::vector<std::string>{"/Download/Narvos/Carrier/Italy/"});

  wizard_->fake.messages.Answer(MessageAnswer::kYes);
  Apri(false, [](FakeView& v) { Scarica(v, "Tele.zip"); });
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].text, domanda);
  EXPECT_TRUE(pagina().closed());
  EXPECT_TRUE(chiamante_->closed());
  EXPECT_EQ(ReadBytes(listini_ / "Tele.mdb"), "nuovo");
  EXPECT_TRUE(fs::exists(listini_ / "Tele.zip"));
  EXPECT_EQ(state().sFileCarrierNuovo, "Tele.mdb");
  // Cleared, the flag the carrier page reads to rescan the price-list folder.
  EXPECT_FALSE(state().bListiniCaricati);
  // Price lists register no driver through the callback.
  EXPECT_TRUE(registrati_.empty());
}

TEST_F(FrmCarrierInternetTest, NoSelectionNamesWhatIsMissing) {
  Remoto(kDriverRemoti, "Alfa.zip");
  Remoto(kListiniRemoti, "Tele.zip");
  // Both modes, so the warning wording differs between driver and carrier.
  for (const bool driver : {true, false}) {
    Apri(driver, [](FakeView& v) {
      v.Click("cmdScarica");
      EXPECT_FALSE(v.closed());
      Chiudi(v);
    });
  }
  EXPECT_EQ(shown(),
            (std::vector<Message>{
                Avviso("Non è stato selezionato nessun driver. Selezionare dalla lista il driver "
                       "che si vuole scaricare da internet."),
                Avviso("Non è stato selezionato nessun carrier. Selezionare dalla lista il "
                       "carrier che si vuole scaricare da internet.")}));
}

TEST_F(FrmCarrierInternetTest, AFailedOrInterruptedListingUnloadsThePage) {
  server_.Answer404("/Download/Narvos/Driver/");
  // Without a script the test relies on the failed listing to close the page before Apri returns.
  Apri(true);  // no script: the page closes while it comes up
  EXPECT_TRUE(pagina().closed());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown()[0].title, "Attenzione");
  // The failure message carries the server address and the HTTP status.
  EXPECT_NE(shown()[0].text.find(server_.Address()), std::string::npos) << shown()[0].text;
  EXPECT_NE(shown()[0].text.find("404"), std::string::npos) << shown()[0].text;
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);

  Remoto(kListiniRemoti, "Tele.zip");
  // Setting interrompi makes the next transfer end as interrupted; the message then is fixed text
  // rather than the address and status.
  wizard_->fake.downloads.interrompi = true;
  Apri(false);
  EXPECT_TRUE(pagina().closed());
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1], Avviso("E' stato scelto di interrompere l'operazione. Non sarà possibile "
                               "scaricare file dal sito download.ombrik.invalid"));
  EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
  // An interrupted listing closes only the page, not its caller.
  EXPECT_FALSE(chiamante_->closed());
}

TEST_F(FrmCarrierInternetTest, AFailedOrInterruptedDownloadKeepsThePageOpen) {
  Remoto(kDriverRemoti, "Alfa.zip");
  server_.Answer404("/Download/Narvos/Driver/Alfa.zip");
  Apri(true, [this](FakeView& v) {
    Scarica(v, "Alfa.zip");
    EXPECT_FALSE(v.closed());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_NE(shown()[0].text.find("Alfa.zip"), std::string::npos) << shown()[0].text;
    EXPECT_EQ(v.Items("lstListaCarrier"), std::vector<std::string>{"Alfa.zip"});

    // A second try at the same file, now interrupted: the page stays and nothing new is shown.
    wizard_->fake.downloads.interrompi = true;
    Scarica(v, "Alfa.zip");
    EXPECT_FALSE(v.closed());
    EXPECT_EQ(shown().size(), 1u) << "an interrupted download shows nothing";
    Chiudi(v);
  });
  // The driver folder is either absent or empty after both tries.
  EXPECT_FALSE(fs::exists(driver_) && !fs::is_empty(driver_));
  EXPECT_TRUE(Pabx().empty());
  // No driver was registered and flagged for update together.
  EXPECT_FALSE(state().bAggiornaDriver && !registrati_.empty());
}

TEST_F(FrmCarrierInternetTest, ABadDownloadLeavesTheOldPriceListInPlace) {
  ZipRemoto(kListiniRemoti, "Tele.zip", {{"Tele.mdb", std::string(64 * 1024, 'n')}});
  // listini_ is dir_/listini, so an entry "../Tele.mdb" would land at dir_/Tele.mdb, the path
  // checked at the end of each case.
  ZipRemoto(kListiniRemoti, "Fuori.zip", {{"../Tele.mdb", "fuori"}});
  server_.CutShort("/Download/Narvos/Carrier/Italy/Tele.zip");
  WriteBytes(listini_ / "Tele.mdb", "vecchio");
  // Fuori.mdb already exists, so the Fuori case also asks before replacing and yields two messages
  // like the others.
  WriteBytes(listini_ / "Fuori.mdb", "vecchio");
  state().bListiniCaricati = true;
  const std::vector<std::string> prima = Nomi(listini_);
  struct Case {
    const char* name;
    const char* file;
    bool archivio_non_valido;
  };
  const Case cases[] = {
      {"cut short", "Tele.zip", false},
      {"stalled", "Tele.zip", false},
      {"an entry outside the folder", "Fuori.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stall stays set for later cases; the third case requests Fuori.zip, a different path.
    if (std::string_view(c.name) == "stalled") {
      server_.Stall("/Download/Narvos/Carrier/Italy/Tele.zip");
    }
    const size_t before = shown().size();
    wizard_->fake.messages.Answer(MessageAnswer::kYes);
    Apri(false, [&](FakeView& v) {
      Scarica(v, c.file);
      EXPECT_FALSE(v.closed());
      Chiudi(v);
    });
    // Yes is answered before each case, so each adds the replace question and then one failure
    // message.
    ASSERT_EQ(shown().size(), before + 2) << "the question, then the failure";
    if (c.archivio_non_valido) {
      EXPECT_EQ(shown().back(),
                Avviso("L'archivio scaricato non è valido e non è stato installato."));
    } else {
      EXPECT_EQ(shown().back().icon, MessageIcon::kExclamation);
    }
    EXPECT_EQ(ReadBytes(listini_ / "Tele.mdb"), "vecchio");
    EXPECT_EQ(ReadBytes(listini_ / "Fuori.mdb"), "vecchio");
    // The folder holds exactly the names it had before the cases: neither the archive nor any
    // temporary file remains.
    EXPECT_EQ(Nomi(listini_), prima) << "no archive, no temporary file left";
    EXPECT_FALSE(fs::exists(dir_.path() / "Tele.mdb"));
    EXPECT_TRUE(state().bListiniCaricati);
    EXPECT_FALSE(chiamante_->closed());
  }
}

// A driver archive that installs no driver registers nothing and keeps the
// driver folder as it was (message 20704, the cause in the wizard's log):
// one that does not unpack, and one that unpacks whole but does not hold the
// driver file of its name. That file is looked for without regard to letter
// case, and registered under the name the archive gives it.
TEST_F(FrmCarrierInternetTest, AnArchiveThatInstallsNoDriverRegistersNothing) {
  struct Case {
    const char* archivio;
    std::function<void()> remoto;
    const char* vecchio;  // the driver file already in the folder
  };
  const Case cases[] = {
      {"Rotto.zip",
       [this] { Remoto(kDriverRemoti, "Rotto.zip", "PK\x03\x04 not really an archive"); },
       "Rotto.drv"},
      {"Other.zip",
       [this] { ZipRemoto(kDriverRemoti, "Other.zip", {{"Something.drv", Drv("Altro", "A1")}}); },
       "Something.drv"},
  };
  // Created up front so each case can put its old driver file there first.
  fs::create_directories(driver_);
  std::vector<std::string> vecchi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archivio);
    c.remoto();
    // An older driver named as the archive would install it, so the test can see it untouched
    // after the failure.
    WriteBytes(driver_ / c.vecchio, Drv("Vecchio", c.vecchio));
    vecchi.push_back(c.vecchio);
    const size_t mostrati = shown().size();
    Apri(true, [&](FakeView& v) {
      Scarica(v, c.archivio);
      EXPECT_FALSE(v.closed());
      // Only the messages shown since this case began: one warning, with no replace question.
      EXPECT_EQ(std::vector<Message>(shown().begin() + static_cast<std::ptrdiff_t>(mostrati),
                                     shown().end()),
                std::vector<Message>{
                    Avviso("L'archivio scaricato non è valido e non è stato installato.")});
      Chiudi(v);
    });
    EXPECT_TRUE(Pabx().empty());
    EXPECT_FALSE(state().bAggiornaDriver);
    EXPECT_TRUE(registrati_.empty());
    EXPECT_FALSE(chiamante_->closed());
    // vecchi grows by one name per case, so after each case the folder holds just the old files,
    // none from the failed archive.
    EXPECT_EQ(Nomi(driver_), vecchi);
    EXPECT_EQ(ReadBytes(driver_ / c.vecchio), Drv("Vecchio", c.vecchio));
    // The log names the archive whose installation failed.
    EXPECT_NE(ReadBytes(home_ / "Wizard.log").find(c.archivio), std::string::npos);
  }
  // The cause of the archive without its driver, in Italian.
  EXPECT_NE(ReadBytes(home_ / "Wizard.log").find("Other.zip: l'archivio non contiene Other.drv"),
            std::string::npos);

  // The archive holds its driver under an upper-case name; it is still found and kept under that
  // spelling.
  ZipRemoto(kDriverRemoti, "Minuscolo.zip", {{"MINUSCOLO.DRV", Drv("Maiuscolo", "M1")}});
  const size_t mostrati = shown().size();
  Apri(true, [](FakeView& v) { Scarica(v, "Minuscolo.zip"); });
  EXPECT_EQ(shown().size(), mostrati);
  // Failed archives left nothing, while this one left its archive and driver beside the two old
  // files.
  EXPECT_EQ(Nomi(driver_), (std::vector<std::string>{"MINUSCOLO.DRV", "Minuscolo.zip", "Rotto.drv",
                                                     "Something.drv"}));
  EXPECT_EQ(Pabx(), std::vector<std::string>{"Maiuscolo|M1|MINUSCOLO.DRV"});
  EXPECT_EQ(state().sFileCarrierNuovo, "MINUSCOLO.DRV");
}

// A downloaded driver whose name differs from a driver file already in the
// folder only in letter case takes its place, as on a file system that
// ignores case: one file stays, under the name the archive gives it, and the
// index row that named the old file takes the new brand, model and name
// rather than a second row being added.
TEST_F(FrmCarrierInternetTest, ADriverDifferingOnlyInCaseReplacesTheFileAndItsRow) {
  fs::create_directories(driver_);
  WriteBytes(driver_ / "astra_ax100.drv", Drv("Astra", "AX 100"));
  WriteBytes(driver_ / "borealis_b20.drv", Drv("Borealis", "B 20"));
  // Two index rows naming the lower-case files already in the folder.
  state().cnPrincipale->Execute(
      "INSERT INTO Pabx (sMarca, sModello, sNomeDriver) VALUES ('Astra', 'AX 100', "
      "'astra_ax100.drv'), ('Borealis', 'B 20', 'borealis_b20.drv')");
  ZipRemoto(kDriverRemoti, "ASTRA_AX100.zip", {{"ASTRA_AX100.drv", Drv("Astra", "AX 100 nuovo")}});
  Apri(true, [](FakeView& v) { Scarica(v, "ASTRA_AX100.zip"); });

  EXPECT_TRUE(shown().empty());
  // Only the upper-case driver remains; the lower-case file it matched is gone.
  EXPECT_EQ(Nomi(driver_),
            (std::vector<std::string>{"ASTRA_AX100.drv", "ASTRA_AX100.zip", "borealis_b20.drv"}));
  EXPECT_EQ(ReadBytes(driver_ / "ASTRA_AX100.drv"), Drv("Astra", "AX 100 nuovo"));
  // Still two rows: the Astra row took the new model and file name in place.
  EXPECT_EQ(Pabx(), (std::vector<std::string>{"Astra|AX 100 nuovo|ASTRA_AX100.drv",
                                              "Borealis|B 20|borealis_b20.drv"}));
  EXPECT_EQ(state().sFileCarrierNuovo, "ASTRA_AX100.drv");
  EXPECT_EQ(registrati_, std::vector<std::string>{"Astra|AX 100 nuovo"});
  EXPECT_TRUE(state().bAggiornaDriver);
}

TEST_F(FrmCarrierInternetTest, APageThatCannotBeSetUpIsNotShown) {
  // A failure text makes setting up the downloader fail before the page is built.
  wizard_->fake.downloads.failure = "libcurl could not be set up";
  state().bScaricaDriver = true;
  // Called with an empty AperturaScaricamento, so no caller dialog is involved.
  EXPECT_FALSE(MostraFrmCarrierInternet(wizard_->context(), {}));
  EXPECT_EQ(wizard_->views.Last(kPagina), nullptr);
  EXPECT_TRUE(shown().empty());
  // The cause of the failure goes only to the wizard's log, with no message shown.
  EXPECT_NE(ReadBytes(home_ / "Wizard.log").find("libcurl could not be set up"), std::string::npos);
}

}  // namespace
}  // namespace narvos::wizard

#include "wizard/pages/frm_non_elenco_carrier.h"

#include <gtest/gtest.h>

#include "platform/download/test_http_server.h"
#include "platform/download/test_zip.h"
#include "wizard/pages/pagine_carrier_test_support.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::ConUrbane;
using testing::FakeView;
using testing::PagineCarrierTest;

using Strings = std::vector<std::string>;

class NonElencoCarrierTest : public PagineCarrierTest {
 protected:
  // The next opening of the not-in-list dialog: `script` runs on it, then
  // the dialog must have been closed (a left-open one is cancelled).
  void NonElenco(std::function<void(FakeView&)> script) {
    wizard_->views.OnModal("frmNonElencoCarrier", [script](FakeView& d) {
      script(d);
      if (!d.closed()) d.Click("cmdAnnulla");
    });
  }
  // The disk choice with `script` run on the add dialog.
  void DaDisco(std::function<void(FakeView&)> script) {
    wizard_->views.OnModal("frmAggiuntaCarrier", std::move(script));
    NonElenco([](FakeView& d) {
      d.Click("optDisco");
      d.Click("cmdOk");
    });
  }
  std::string Altrove(const std::string& file, const std::string& nome) {
    Listino(file, ConUrbane(nome), dir_.path() / "altrove");
    return (dir_.path() / "altrove" / file).string();
  }
};

// The option chosen before Annulla is there at the next opening; a success
// or the close box forgets it. OK without an option does nothing.
TEST_F(NonElencoCarrierTest, OptionKeptAfterCancelAndOkWithoutOption) {
  Avvia();
  MostraArea();
  FakeView& c = Carrier();
  NonElenco([](FakeView& d) {
    EXPECT_EQ(d.Caption(), "Carrier non in elenco");
    EXPECT_EQ(d.Text("lblQuery"), "Il carrier utilizzato non è presente nella lista.");
    EXPECT_FALSE(d.Value("optDisco"));
    EXPECT_FALSE(d.Value("optInternet"));
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    d.Click("optDisco");
    d.Click("cmdAnnulla");
  });
  c.Click("cmdAvanzate");
  NonElenco([](FakeView& d) {
    EXPECT_TRUE(d.Value("optDisco"));
    d.RequestClose();
  });
  c.Click("cmdAvanzate");
  NonElenco([](FakeView& d) { EXPECT_FALSE(d.Value("optDisco")); });
  c.Click("cmdAvanzate");
  EXPECT_TRUE(messaggi().empty());
  EXPECT_EQ(PaginaVisibile(), "frmCarrier");
  EXPECT_EQ(c.focus(), "cmdAvanti");
}

// The add dialog: a path of 3 characters or fewer does nothing; a path that
// names no file shows 4004; a typed path and a browsed one are copied into
// the program folder under their own names and join the chosen list; a
// replaced file is asked about first and moves to the chosen list.
TEST_F(NonElencoCarrierTest, PriceListsAddedFromDisk) {
  Listino("alfa.mdb", ConUrbane("Alfa"));
  Listino("beta.mdb", ConUrbane("Beta"));
  Avvia();
  MostraArea();
  FakeView& c = Carrier();
  const std::string digitato = Altrove("Digitato.mdb", "Digitato");
  const std::string sfogliato = Altrove("sfogliato.mdb", "Sfogliato");
  const std::string sostituto = Altrove("beta.mdb", "Beta nuova");

  // Typed, after the refusals.
  DaDisco([&](FakeView& a) {
    EXPECT_EQ(a.Caption(), "Aggiunta Carrier");
    EXPECT_EQ(a.Text("lblMessaggio"), "Selezionare il carrier da caricare e premere OK.");
    EXPECT_EQ(a.Text("lblPercorso"), "&Copiare il carrier da:");
    EXPECT_EQ(a.Text("cboDisco"), "");
    a.SetText("cboDisco", "/tm");
    a.Click("cmdOk");
    EXPECT_FALSE(a.closed());
    a.SetText("cboDisco", (dir_.path() / "manca.mdb").string());
    a.Click("cmdOk");
    EXPECT_FALSE(a.closed());
    ASSERT_EQ(messaggi().size(), 1u);
    EXPECT_EQ(messaggi()[0].text, "Il file selezionato non esiste");
    EXPECT_EQ(messaggi()[0].icon, MessageIcon::kExclamation);
    EXPECT_EQ(a.focus(), "cboDisco");
    a.SetText("cboDisco", digitato);
    a.Click("cmdOk");
    EXPECT_TRUE(a.closed());
  });
  c.Click("cmdAvanzate");
  EXPECT_TRUE(fs::exists(home_ / "Digitato.mdb"));
  EXPECT_EQ(state().sFileCarrierNuovo, "Digitato.mdb");
  EXPECT_EQ(c.Items("lstSelezionati"), Strings{"Digitato"});
  EXPECT_EQ(fake().application.pointer(), PointerShape::kDefault);

  // Browsed: the file dialog for price lists in the work folder.
  fake().files.Answer(sfogliato);
  DaDisco([](FakeView& a) {
    a.Click("cmdSfoglia");
    EXPECT_EQ(a.focus(), "cboDisco");
    a.Click("cmdOk");
  });
  c.Click("cmdAvanzate");
  ASSERT_EQ(fake().files.requests().size(), 1u);
  const FileDialogRequest& r = fake().files.requests()[0];
  EXPECT_EQ(r.filter, "Database del carrier (*.mdb)|*.mdb");
  EXPECT_EQ(r.default_extension, "mdb");
  EXPECT_EQ(r.initial_folder, state().sWorkDir);
  EXPECT_EQ(c.Items("lstSelezionati"), (Strings{"Digitato", "Sfogliato"}));

  // Replacing beta.mdb: No keeps the old file, Yes replaces it; either way
  // the carrier of that file moves to the chosen list.
  fake().messages.Answer(MessageAnswer::kNo);
  DaDisco([&](FakeView& a) {
    a.SetText("cboDisco", sostituto);
    a.Click("cmdOk");
  });
  c.Click("cmdAvanzate");
  EXPECT_EQ(messaggi().back().text,
            "Nella directory di lavoro esiste già il file beta.mdb. Si desidera sostituirlo?");
  EXPECT_EQ(c.Items("lstSelezionati"), (Strings{"Digitato", "Sfogliato", "Beta"}));
  c.Choose("lstSelezionati", 2);
  c.Click("cmdRimuovi");
  fake().messages.Answer(MessageAnswer::kYes);
  DaDisco([&](FakeView& a) {
    a.SetText("cboDisco", sostituto);
    a.Click("cmdOk");
  });
  c.Click("cmdAvanzate");
  EXPECT_EQ(narvos::testing::ReadBytes(home_ / "beta.mdb"), narvos::testing::ReadBytes(sostituto));
  EXPECT_EQ(c.Items("lstSelezionati"), (Strings{"Digitato", "Sfogliato", "Beta"}));
  EXPECT_EQ(state().asFileCarrier,
            (Strings{"alfa.mdb", "beta.mdb", "Digitato.mdb", "sfogliato.mdb"}));
  EXPECT_EQ(fake().messages.unanswered(), 0u);
}

// International edition with a country of its own folder: the copy lands in
// the program folder, which that scan never looks at; the lists stay.
TEST_F(NonElencoCarrierTest, NewCountryScanDoesNotSeeTheCopy) {
  Listino("galli.mdb", ConUrbane("Galli"), home_ / "International" / "Francia");
  Avvia("2", "99");
  MostraArea();
  FakeView& c = Carrier();
  ASSERT_EQ(state().frmCarrier.sCartellaListini, (home_ / "International" / "Francia").string());
  const std::string nuovo = Altrove("nuovo.mdb", "Nuovo");
  DaDisco([&](FakeView& a) {
    a.SetText("cboDisco", nuovo);
    a.Click("cmdOk");
  });
  c.Click("cmdAvanzate");
  EXPECT_TRUE(fs::exists(home_ / "nuovo.mdb"));
  EXPECT_FALSE(fs::exists(home_ / "International" / "Francia" / "nuovo.mdb"));
  EXPECT_EQ(c.Items("lstDisponibili"), Strings{"Galli"});
  EXPECT_TRUE(c.Items("lstSelezionati").empty());
  EXPECT_EQ(state().asFileCarrier, Strings{"galli.mdb"});
}

// The internet choice: the download page in price-list mode lists the
// site's price lists; a downloaded one is unpacked into the carrier page's
// folder, closes both dialogs and joins the chosen list through the rescan.
// A download component that cannot be set up shows 2307 and the dialog
// stays.
TEST_F(NonElencoCarrierTest, PriceListDownloadedFromTheSite) {
  const fs::path sito = dir_.path() / "site";
  const fs::path remoti = sito / "Download/Narvos/Carrier/Italy";
  fs::create_directories(remoti);
  const std::string scaricato = Altrove("Scaricato.mdb", "Scaricato");
  download::testing::WriteZip(remoti / "Scaricato.zip",
                              {{"Scaricato.mdb", narvos::testing::ReadBytes(scaricato)}});
  download::testing::TestHttpServer server(sito);
  keys_.SetOem({{"UrlCarrier", server.Address()}});
  Listino("alfa.mdb", ConUrbane("Alfa"));
  Avvia();
  MostraArea();
  FakeView& c = Carrier();

  fake().downloads.failure = "nessun componente";
  NonElenco([this](FakeView& d) {
    d.Click("optInternet");
    d.Click("cmdOk");
    EXPECT_FALSE(d.closed());
    ASSERT_EQ(messaggi().size(), 1u);
    EXPECT_EQ(messaggi()[0].text.substr(0, 20), "Non è stata rilevat");
    EXPECT_EQ(messaggi()[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(messaggi()[0].title, "wizardcfg di Narvo’s");
  });
  c.Click("cmdAvanzate");
  fake().downloads.failure.reset();

  state().bScaricaDriver = true;
  wizard_->views.OnModal("frmCarrierInternet", [](FakeView& p) {
    const std::vector<std::string> voci = p.Items("lstListaCarrier");
    ASSERT_EQ(voci, Strings{"Scaricato.zip"});
    p.Choose("lstListaCarrier", 0);
    p.Click("cmdScarica");
  });
  NonElenco([this](FakeView& d) {
    EXPECT_TRUE(d.Value("optInternet"));  // kept from the Annulla before
    d.Click("cmdOk");
    EXPECT_TRUE(d.closed());
    EXPECT_FALSE(state().bScaricaDriver);
  });
  c.Click("cmdAvanzate");
  EXPECT_EQ(messaggi().size(), 1u);
  EXPECT_TRUE(fs::exists(home_ / "Scaricato.mdb"));
  EXPECT_EQ(state().sFileCarrierNuovo, "Scaricato.mdb");
  EXPECT_TRUE(state().bListiniCaricati);
  EXPECT_EQ(c.Items("lstSelezionati"), Strings{"Scaricato"});
  EXPECT_EQ(state().asFileCarrier, (Strings{"alfa.mdb", "Scaricato.mdb"}));
}

}  // namespace
}  // namespace narvos::wizard

/*
 * Tests the recorder pages (frmRecorder, frmRecPc, frmParametri, frmRecRemoto, frmEndRecorder) on
 * fake views, without Qt. Each test first writes the registry file of serial ports with Porte, may
 * write a local settings file with Impostazioni, then starts the wizard and shows frmRecorder with
 * Entra, and drives the pages by clicking their buttons. Porte and Impostazioni must run before
 * Entra, because the ports are listed and the settings read back when frmRecorder's Avanti is
 * pressed. The tests cover which ports are listed, how stored settings are read back, the remote
 * page's path checks, and what the last page does for each session kind.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/launcher.h"
#include "platform/port_holder.h"
#include "platform/pty_pair.h"
#include "platform/serial.h"
#include "platform/test_support.h"
#include "wizard/frame/navigator.h"
#include "wizard/pages/frm_driver.h"
#include "wizard/pages/frm_end_recorder.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/pages/frm_parametri.h"
#include "wizard/pages/frm_rec_pc.h"
#include "wizard/pages/frm_rec_remoto.h"
#include "wizard/pages/frm_recorder.h"
#include "wizard/pages/frm_scelta_sessione.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/installation.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::PtyPair;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;

using Voci = std::vector<std::string>;
// The eight high speeds are offered when Narvo's Buffer (device index 5) is chosen. The seven
// ordinary speeds are offered for every other device. Choosing speed index 7 in the high list
// gives 1200.
const Voci kVelocitaAlte = {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"};
const Voci kVelocita = {"19200", "9600", "4800", "2400", "1200", "600", "300"};

// A started wizard on a small installation (the Access form, the delivered
// recorder copies), serial ports of the test's own and a programs folder for
// the launchers; the test enters the recorder pages through frmRecorder.
class RecorderPages : public ::testing::Test {
 protected:
  // The starting installation plus the four delivered recorder files, each holding a short
  // placeholder. NarvosRec.in_ holds only a [General] header.
  void SetUp() override {
    testing::BuildStartingInstallation(home_);
    WriteBytes(home_ / "VRec2000.ex_", "recorder");
    WriteBytes(home_ / "recordercfg.ex_", "configurazione");
    WriteBytes(home_ / "NarvosRec.in_", "[General]\r\n");
    WriteBytes(home_ / "modem.dat", "modem");
  }

  // Ports 1 to 100: those of `ptys` on their pair's slave side, every other
  // one on a device that does not exist. Written whole, with the programs
  // folder of the launchers.
  void Porte(const std::map<int, const PtyPair*>& ptys) {
    // Registry text with one section per bracketed key and one line "COMn=sz:device" per port. The
    // file is written whole, so each call replaces every port written by an earlier call.
    std::string store = "[Software]\n[Software\\Narvos]\n[Software\\Narvos\\SerialPorts]\n";
    // For example, with ptys {1, 3} the lines for COM1 and COM3 point at the pairs' slave sides,
    // and the other 98 lines point at dir_/nessuna.
    for (int i = 1; i <= 100; ++i) {
      const auto it = ptys.find(i);
      const std::string device =
          it != ptys.end() ? it->second->slave_path() : (dir_.path() / "nessuna").string();
      store += serial::PortName(i) + "=sz:" + device + "\n";
    }
    // The file is written before the shell-folders key is set, because writing it afterwards would
    // overwrite that key.
    WriteBytes(registry_path_, store);
    ASSERT_EQ(Store().SetString(launcher::kShellFoldersKey, "Common Programs", menu_.string()),
              reg::Status::kOk);
  }
  // Builds a new key store over the same file on each call, so it always sees what Porte last
  // wrote.
  reg::KeyStore Store() const { return reg::KeyStore(registry_path_); }

  // Writes the local recorder's settings file.
  void Impostazioni(std::string_view testo) {
    // The local recorder folder is home_/NarvosRec1, and it must exist before the settings file
    // can be written into it.
    fs::create_directories(rec_);
    WriteBytes(rec_ / "Narvosrec.ini", testo);
  }

  // Starts the wizard and shows frmRecorder for session kind `tipo`.
  void Entra(int tipo = kSessioneCompleta) {
    // emplace replaces any earlier wizard, so a test can call Entra once per loop case and start
    // fresh each time.
    wizard_.emplace(home_);
    ASSERT_EQ(wizard_->program.Start({}), EsitoAvvio::kPronto);
    // The session kind is set after Start and before the page is shown, so frmRecorder and the
    // pages after it see it from the start.
    state().TipoSessione = tipo;
    Navigator& nav = wizard_->navigator();
    nav.ShowNext(nav.Form<FrmInizio>(), nav.Form<FrmRecorder>());
  }
  // Through the local pages to frmEndRecorder, choosing port `porta` and
  // device `dispositivo`.
  void FinoAllaFine(int porta = 0, int dispositivo = 0) {
    Pagina("frmRecorder").Click("cmdAvanti");
    Pagina("frmRecPc").Choose("cboSeriale", porta);
    Pagina("frmRecPc").Choose("cboDispositivo", dispositivo);
    Pagina("frmRecPc").Click("cmdAvanti");
    Pagina("frmParametri").Click("cmdAvanti");
    ASSERT_TRUE(Pagina("frmEndRecorder").IsVisible());
  }

  // Returns the last view loaded for `form`. It throws when the form never loaded, so use Caricata
  // to test whether a form loaded without failing.
  FakeView& Pagina(std::string_view form) {
    FakeView* v = wizard_->views.Last(form);
    if (v == nullptr) throw std::logic_error(std::string(form) + " not loaded");
    return *v;
  }
  bool Caricata(std::string_view form) { return wizard_->views.Last(form) != nullptr; }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  std::string Testo(int id) { return wizard_->fake.texts.Load(id); }
  // The speed, data bits, parity, stop bits and flow control shown.
  Voci Linea() {
    FakeView& p = Pagina("frmParametri");
    return {p.Text("cboVelocita"), p.Text("cboBitDati"), p.Text("cboParita"), p.Text("cboBitStop"),
            p.Text("cboHandshake")};
  }

  // Members are built in declaration order: dir_ comes first, so every path is ready before the
  // two ScopedEnv members use it.
  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path rec_ = home_ / "NarvosRec1";
  fs::path menu_ = dir_.path() / "menu";
  fs::path registry_path_ = dir_.path() / "registry.txt";
  ScopedEnv registry_{"NARVOS_REGISTRY", registry_path_.string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  std::optional<FakeWizard> wizard_;
};

// ---------------------------------------------------------------- ports

TEST_F(RecorderPages, ThePortsThatOpenAreListedInOrderAndTheFirstIsSelected) {
  // Only ports 1 and 3 open. Ports 2 and 4 to 100 point at a device that does not exist.
  PtyPair com1, com3;
  ASSERT_TRUE(com1.ok() && com3.ok());
  Porte({{1, &com1}, {3, &com3}});
  Entra();
  // Pending events are counted before Avanti, so the difference below counts only the port
  // attempts.
  const int eventi = wizard_->fake.application.pending_events();
  Pagina("frmRecorder").Click("cmdAvanti");
  FakeView& pc = Pagina("frmRecPc");
  EXPECT_TRUE(pc.IsVisible());
  EXPECT_FALSE(Pagina("frmRecorder").IsVisible());
  // The ports that opened are listed in number order, and the first one is selected.
  EXPECT_EQ(pc.Items("cboSeriale"), (Voci{"COM1", "COM3"}));
  EXPECT_EQ(pc.Text("cboSeriale"), "COM1");
  EXPECT_EQ(pc.Text("cboDispositivo"), "Pabx");
  EXPECT_EQ(pc.Items("cboDispositivo"),
            (Voci{"Pabx", "Buffer", "HardNarvo's 1.1", "HardNarvo's 2.0", "HardNarvo's 3.0",
                  "Narvo's Buffer"}));
  // Window events ran after each of the hundred attempts.
  EXPECT_EQ(wizard_->fake.application.pending_events() - eventi, 100);
  EXPECT_EQ(pc.focus(), "cmdAvanti");
}

TEST_F(RecorderPages, APortThatAnotherProgramHoldsIsNotListed) {
  PtyPair com1, com3;
  ASSERT_TRUE(com1.ok() && com3.ok());
  Porte({{1, &com1}, {3, &com3}});
  // PortHolder keeps COM1 open, so the page's attempt to open it fails and COM1 is left out of the
  // list.
  narvos::testing::PortHolder holder(Store(), 1);
  ASSERT_TRUE(holder.holding());
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmRecPc").Items("cboSeriale"), (Voci{"COM3"}));
  EXPECT_EQ(Pagina("frmRecPc").Text("cboSeriale"), "COM3");
}

TEST_F(RecorderPages, WithoutAPortAvantiShows2705AndStays) {
  // With no pty, every one of the 100 ports points at a missing device, so the list comes up
  // empty.
  Porte({});
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  FakeView& pc = Pagina("frmRecPc");
  EXPECT_TRUE(pc.Items("cboSeriale").empty());
  pc.Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{Testo(2705), MessageIcon::kExclamation, "Attenzione"}));
  EXPECT_TRUE(pc.IsVisible());
  // The warning 2705 stops the move, so frmParametri never loads.
  EXPECT_FALSE(Caricata("frmParametri"));
}

// ---------------------------------------------------------------- read-back

TEST_F(RecorderPages, WithoutASettingsFileThePagesShowTheirDefaults) {
  PtyPair com2;
  Porte({{2, &com2}});
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  // optSi is the default, so the local branch is taken.
  EXPECT_FALSE(state().bPercorsoRemoto);
  // With no settings file, frmParametri loads only on frmRecPc's Avanti, unlike the read-back case
  // below.
  EXPECT_FALSE(Caricata("frmParametri"));
  EXPECT_EQ(Pagina("frmRecPc").Text("cboDispositivo"), "Pabx");
  EXPECT_EQ(Pagina("frmRecPc").Text("cboSeriale"), "COM2");
  Pagina("frmRecPc").Click("cmdAvanti");
  EXPECT_TRUE(Pagina("frmParametri").IsVisible());
  EXPECT_EQ(Linea(), (Voci{"9600", "8", "Nessuna", "1", "Hardware"}));
  EXPECT_EQ(Pagina("frmParametri").Items("cboVelocita"), kVelocita);
  EXPECT_EQ(Pagina("frmParametri").Items("cboParita"), (Voci{"Nessuna", "Pari", "Dispari"}));
  EXPECT_EQ(Pagina("frmParametri").Items("cboHandshake"),
            (Voci{"Nessuno", "XOn - XOff", "Hardware"}));
  EXPECT_TRUE(Pagina("frmParametri").IsEnabled("cboHandshake"));
}

// The stored values are mapped as follows. Lower-case hdn40 selects Narvo's Buffer, XON gives XOn
// - XOff, and E gives Pari. Baud 38400 is shown from the high list. Avanti then forces the speed
// to 9600 and disables flow control, while data bits, parity and stop bits are kept.
TEST_F(RecorderPages, TheCallBufferIsReadBackWithItsSpeedsThenForcedTo9600) {
  PtyPair com1;
  Porte({{1, &com1}});
  Impostazioni(
      "[General]\r\nCom=COM1\r\n[Siti]\r\nAB12=ab12x\r\n[AB12]\r\nDispositivo=hdn40\r\n"
      "Handshake=XON\r\nBaud=38400\r\nBitDati=7\r\nParita=E\r\nStop=2\r\n");
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmRecPc").Text("cboDispositivo"), "Narvo's Buffer");
  // frmParametri loaded with what was read, and is not shown yet.
  EXPECT_FALSE(Pagina("frmParametri").IsVisible());
  EXPECT_EQ(Pagina("frmParametri").Items("cboVelocita"), kVelocitaAlte);
  EXPECT_EQ(Linea(), (Voci{"38400", "7", "Pari", "2", "XOn - XOff"}));

  Pagina("frmRecPc").Click("cmdAvanti");
  EXPECT_EQ(Linea(), (Voci{"9600", "7", "Pari", "2", "XOn - XOff"}));
  EXPECT_FALSE(Pagina("frmParametri").IsEnabled("cboHandshake"));
  EXPECT_FALSE(Pagina("frmParametri").IsEnabled("lblHandshake"));
}

// HDN99, RTS, Baud 7 and Parita X match no list entry, and BitDati and Stop are absent, so every
// field keeps its default.
TEST_F(RecorderPages, ValuesNoListHoldsKeepTheDefaults) {
  PtyPair com1;
  Porte({{1, &com1}});
  Impostazioni(
      "[Siti]\r\n01=Sede\r\n[01]\r\nDispositivo=HDN99\r\nHandshake=RTS\r\nBaud=7\r\n"
      "Parita=X\r\n");
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmRecPc").Text("cboDispositivo"), "Pabx");
  EXPECT_EQ(Linea(), (Voci{"9600", "8", "Nessuna", "1", "Hardware"}));
}

// Two sites in [Siti] keep the page on frmRecorder. No message is shown and frmRecPc never loads.
TEST_F(RecorderPages, TwoSitesInTheSettingsFileKeepThePage) {
  Porte({});
  Impostazioni("[Siti]\r\n01=Sede\r\n02=Filiale\r\n[01]\r\nDispositivo=HDN40\r\n");
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  EXPECT_TRUE(Pagina("frmRecorder").IsVisible());
  EXPECT_FALSE(Caricata("frmRecPc"));
  EXPECT_TRUE(shown().empty());
}

// The stored port selects the first listed port whose name begins with it, ignoring case. If none
// does, the first listed port is selected. For example, "COM1" with {3, 12} would give COM12, and
// "COM5" with {3, 12} falls back to COM3.
TEST_F(RecorderPages, AStoredPortSelectsTheFirstListedPortThatBeginsWithIt) {
  struct Case {
    const char* com;
    std::vector<int> porte;
    const char* scelta;
  };
  const Case cases[] = {
      {"COM1", {12}, "COM12"},
      {"com1", {3, 12}, "COM12"},
      {"COM1", {1, 12}, "COM1"},
      {"COM5", {3, 12}, "COM3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com);
    // Each pair lives on the heap, so the pointers in mappa stay valid while the vector grows, and
    // all pairs live until the case ends.
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::map<int, const PtyPair*> mappa;
    for (const int n : c.porte) {
      ptys.push_back(std::make_unique<PtyPair>());
      mappa[n] = ptys.back().get();
    }
    // Each case rewrites the registry file and the settings file whole and restarts the wizard, so
    // no case sees an earlier case's ports.
    Porte(mappa);
    Impostazioni("[General]\r\nCom=" + std::string(c.com) + "\r\n[Siti]\r\n01=Sede\r\n");
    Entra();
    Pagina("frmRecorder").Click("cmdAvanti");
    EXPECT_EQ(Pagina("frmRecPc").Text("cboSeriale"), c.scelta);
  }
}

TEST_F(RecorderPages, TheSpeedsFollowTheDeviceChosen) {
  PtyPair com1;
  Porte({{1, &com1}});
  Entra();
  Pagina("frmRecorder").Click("cmdAvanti");
  // Device index 5 is Narvo's Buffer.
  Pagina("frmRecPc").Choose("cboDispositivo", 5);
  Pagina("frmRecPc").Click("cmdAvanti");
  FakeView& p = Pagina("frmParametri");
  EXPECT_EQ(p.Items("cboVelocita"), kVelocitaAlte);
  EXPECT_EQ(p.Text("cboVelocita"), "9600");
  EXPECT_FALSE(p.IsEnabled("cboHandshake"));

  // Another device: the ordinary speeds, the one chosen kept, the flow
  // control free again.
  p.Choose("cboVelocita", 7);  // 1200
  // Goes back through frmRecPc to frmRecorder, changing the device to index 2 on the way. Going
  // forward again makes frmParametri rebuild its lists. The test keeps using p, the view first
  // loaded.
  p.Click("cmdIndietro");
  Pagina("frmRecPc").Choose("cboDispositivo", 2);
  Pagina("frmRecPc").Click("cmdIndietro");
  EXPECT_TRUE(Pagina("frmRecorder").IsVisible());
  Pagina("frmRecorder").Click("cmdAvanti");
  Pagina("frmRecPc").Click("cmdAvanti");
  // 1200 is in both speed lists, so the chosen speed survives the switch back to the ordinary
  // list.
  EXPECT_EQ(p.Items("cboVelocita"), kVelocita);
  EXPECT_EQ(p.Text("cboVelocita"), "1200");
  EXPECT_TRUE(p.IsEnabled("cboHandshake"));
  EXPECT_TRUE(p.IsEnabled("lblHandshake"));
}

// ---------------------------------------------------------------- the remote page

TEST_F(RecorderPages, TheRemotePageChecksItsPathsBeforeGoingOn) {
  Porte({});
  // The share holds the text file and a settings file with two sites.
  const fs::path remoto = dir_.path() / "share";
  fs::create_directories(remoto);
  WriteBytes(remoto / "NarvosRec.txt", "");
  WriteBytes(remoto / "Narvosrec.ini", "[Siti]\r\n01=Sede\r\n02=Filiale\r\n");
  Entra();
  // optNo takes the remote branch, so frmRecRemoto is shown instead of frmRecPc.
  Pagina("frmRecorder").Click("optNo");
  Pagina("frmRecorder").Click("cmdAvanti");
  EXPECT_TRUE(state().bPercorsoRemoto);
  FakeView& r = Pagina("frmRecRemoto");
  EXPECT_TRUE(r.IsVisible());
  EXPECT_FALSE(Caricata("frmRecPc"));

  // Avanti is pressed three times and each is refused for a different reason. With both boxes
  // empty it shows 2808. With a text file that does not exist it shows 20602 plus that path. With
  // the right text file, the two sites of the settings file give 2807 and focus goes to
  // txtPathTesto.
  r.Click("cmdAvanti");
  r.SetText("txtPath", (remoto / "narvosrec.ini").string());
  r.SetText("txtPathTesto", (remoto / "dati.txt").string());
  r.Click("cmdAvanti");
  r.SetText("txtPathTesto", (remoto / "NarvosRec.txt").string());
  r.Click("cmdAvanti");
  ASSERT_EQ(shown().size(), 3u);
  EXPECT_EQ(shown()[0], (Message{Testo(2808), MessageIcon::kExclamation, "Attenzione"}));
  EXPECT_EQ(shown()[1].text, Testo(20602) + " - " + (remoto / "dati.txt").string());
  EXPECT_EQ(shown()[2].text, Testo(2807));
  EXPECT_EQ(r.focus(), "txtPathTesto");
  EXPECT_TRUE(r.IsVisible());

  // With a single site Avanti goes on, even though the box names narvosrec.ini while the file on
  // disk is Narvosrec.ini.
  WriteBytes(remoto / "Narvosrec.ini", "[Siti]\r\n01=Sede\r\n");
  r.Click("cmdAvanti");
  EXPECT_TRUE(Pagina("frmEndRecorder").IsVisible());
  Pagina("frmEndRecorder").Click("cmdIndietro");
  EXPECT_TRUE(r.IsVisible());
  // Going back keeps what was typed in txtPath.
  EXPECT_EQ(r.Text("txtPath"), (remoto / "narvosrec.ini").string());
  r.Click("cmdIndietro");
  EXPECT_TRUE(Pagina("frmRecorder").IsVisible());
}

TEST_F(RecorderPages, BrowsingPutsTheChosenPathInItsBoxAsItIs) {
  Porte({});
  const fs::path remoto = dir_.path() / "Share";
  fs::create_directories(remoto);
  WriteBytes(remoto / "NarvosRec.txt", "");
  Entra();
  Pagina("frmRecorder").Click("optNo");
  Pagina("frmRecorder").Click("cmdAvanti");
  FakeView& r = Pagina("frmRecRemoto");
  auto& files = wizard_->fake.files;

  // Answer sets the file dialog's next reply. nullopt stands for a cancelled dialog, and the box
  // then keeps its text.
  files.Answer((remoto / "Dati" / "narvosrec.ini").string());
  r.Click("cmdSfoglia");
  EXPECT_EQ(r.Text("txtPath"), (remoto / "Dati" / "narvosrec.ini").string());
  files.Answer(std::nullopt);
  r.Click("cmdSfoglia");
  EXPECT_EQ(r.Text("txtPath"), (remoto / "Dati" / "narvosrec.ini").string());

  r.SetText("txtPathTesto", remoto.string() + "/");
  files.Answer(std::nullopt);
  r.Click("cmdSfogliaTesto");
  EXPECT_EQ(r.Text("txtPathTesto"), remoto.string() + "/");

  const auto& richieste = files.requests();
  ASSERT_EQ(richieste.size(), 3u);
  EXPECT_EQ(richieste[0].filter, "INI  (*.ini)|*.ini|Tutti i file (*.*)|*.*");
  // With txtPath empty, the first dialog opens in the program folder.
  EXPECT_EQ(richieste[0].initial_folder, home_.string());
  // The folder typed before holds no file.
  EXPECT_EQ(richieste[1].initial_folder, home_.string());
  EXPECT_EQ(richieste[2].filter, "TXT  (*.txt)|*.txt|Tutti i file (*.*)|*.*");
  // The text box's own contents, trailing slash included, become the dialog's starting folder.
  EXPECT_EQ(richieste[2].initial_folder, remoto.string() + "/");
}

// ---------------------------------------------------------------- the last page

TEST_F(RecorderPages, ACompleteSessionWithoutChkFineWritesNothingAndGoesOn) {
  PtyPair com1;
  Porte({{1, &com1}});
  Entra(kSessioneCompleta);
  FinoAllaFine();
  FakeView& fine = Pagina("frmEndRecorder");
  EXPECT_TRUE(fine.IsShown("chkFine"));
  EXPECT_TRUE(fine.IsShown("lblSessione2"));
  EXPECT_FALSE(fine.IsShown("lblDaFare"));
  EXPECT_EQ(fine.Text("lblSelezione"), Testo(1603));
  // Texts 9 and 10 are the Avanti and Fine captions. Ticking chkFine switches Avanti between them.
  EXPECT_EQ(fine.Text("cmdAvanti"), Testo(9));
  fine.Click("chkFine");
  EXPECT_EQ(fine.Text("cmdAvanti"), Testo(10));
  fine.Click("chkFine");
  EXPECT_EQ(fine.Text("cmdAvanti"), Testo(9));

  std::vector<std::string> rilevati;
  // This stub stands in for driver detection and finds nothing, so showing frmDriver starts no
  // import program.
  wizard_->navigator().Form<FrmDriver>().ImpostaRilevamento(
      [&](std::string_view file_dati, FinestraRicerca&, BarraProgresso*) {
        rilevati.emplace_back(file_dati);
        return std::string();
      });
  fine.Click("cmdAvanti");
  // Without chkFine, Avanti goes on to frmDriver. It writes neither the recorder folder nor the
  // menu, and the wizard does not end.
  EXPECT_FALSE(fs::exists(rec_));
  EXPECT_FALSE(fs::exists(menu_));
  EXPECT_FALSE(wizard_->fake.application.Ended());
  EXPECT_FALSE(fine.IsVisible());
  EXPECT_TRUE(Pagina("frmDriver").IsVisible());
}

TEST_F(RecorderPages, FineInstallsTheLocalRecorderAndEndsTheWizard) {
  PtyPair com1, com3;
  Porte({{1, &com1}, {3, &com3}});
  Entra(kSessioneCompleta);
  // The site code ab12x is written to [Siti] under the key AB12, with ab12x as the value.
  state().sCodiceSito = "ab12x";
  // Port index 1 of {COM1, COM3} is COM3. Device index 5 is written as HDN40, with speed 9600 and
  // hardware handshake.
  FinoAllaFine(/*porta=*/1, /*dispositivo=*/5);
  FakeView& fine = Pagina("frmEndRecorder");
  fine.Click("chkFine");
  fine.Click("cmdAvanti");
  EXPECT_EQ(wizard_->fake.application.status(), 0);
  EXPECT_TRUE(shown().empty());

  const recini::RecorderIni ini(rec_ / "Narvosrec.ini");
  EXPECT_EQ(ini.Read("General", "Com", ini::kNoLimit), "COM3");
  EXPECT_EQ(ini.Read("Siti", "AB12", ini::kNoLimit), "ab12x");
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kDispositivo), "HDN40");
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kEliminaNull), "0");
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kBaud), "9600");
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kHandshake), "HDW");
  EXPECT_EQ(ini.ReadSite("AB12", recini::SiteKey::kParita), "N");
  const fs::path gruppo = menu_ / "Ombrik Narvo's Recorder";
  EXPECT_NE(
      ReadBytes(gruppo / "Narvo's Recorder COM3.desktop").find("Name=Narvo's Recorder COM3\n"),
      std::string::npos);
  EXPECT_NE(ReadBytes(gruppo / "Configurazione COM3.desktop").find("Name=Configurazione COM3\n"),
            std::string::npos);
  // The recorder set-up asks for no start-up launcher of the import program.
  EXPECT_FALSE(fs::exists(dir_.path() / "config" / "autostart"));
}

TEST_F(RecorderPages, ARecorderOnlySessionEndsOnFineAndInstallsOnlyALocalRecorder) {
  PtyPair com1;
  Porte({{1, &com1}});
  Entra(kSessioneRecorder);
  FinoAllaFine();
  FakeView& fine = Pagina("frmEndRecorder");
  // In a recorder-only session chkFine is hidden and Avanti already reads Fine (text 10).
  EXPECT_FALSE(fine.IsShown("chkFine"));
  EXPECT_FALSE(fine.IsShown("lblSessione2"));
  EXPECT_TRUE(fine.IsShown("lblDaFare"));
  EXPECT_EQ(fine.Text("lblSelezione"), Testo(1606));
  EXPECT_EQ(fine.Text("cmdAvanti"), Testo(10));
  // Back to the parameters (the local branch) and on again.
  fine.Click("cmdIndietro");
  EXPECT_TRUE(Pagina("frmParametri").IsVisible());
  Pagina("frmParametri").Click("cmdAvanti");
  fine.Click("cmdAvanti");
  EXPECT_EQ(wizard_->fake.application.status(), 0);
  // The install produces VRec2000 in the local recorder folder, alongside the COM1 launcher.
  EXPECT_TRUE(fs::exists(rec_ / "VRec2000"));
  EXPECT_TRUE(fs::exists(menu_ / "Ombrik Narvo's Recorder" / "Narvo's Recorder COM1.desktop"));
}

TEST_F(RecorderPages, ARemoteRecorderEndsARecorderOnlySessionWithoutInstalling) {
  Porte({});
  const fs::path remoto = dir_.path() / "share";
  fs::create_directories(remoto);
  WriteBytes(remoto / "NarvosRec.txt", "");
  // In a recorder-only session the remote branch ends the wizard on Avanti. It installs nothing
  // and never loads frmRecPc.
  Entra(kSessioneRecorder);
  // What the final save would read stays as designed.
  Pagina("frmRecorder").Click("optNo");
  Pagina("frmRecorder").Click("cmdAvanti");
  Pagina("frmRecRemoto").SetText("txtPath", (remoto / "Narvosrec.ini").string());
  Pagina("frmRecRemoto").SetText("txtPathTesto", (remoto / "NarvosRec.txt").string());
  Pagina("frmRecRemoto").Click("cmdAvanti");
  Pagina("frmEndRecorder").Click("cmdAvanti");
  EXPECT_EQ(wizard_->fake.application.status(), 0);
  EXPECT_FALSE(fs::exists(rec_));
  EXPECT_FALSE(Caricata("frmRecPc"));
}

TEST_F(RecorderPages, OtherSessionKindsLeaveTheLastPageAsDesigned) {
  PtyPair com1;
  Porte({{1, &com1}});
  // In a driver-only session, Avanti on the last page neither moves nor ends the wizard, and
  // writes nothing.
  Entra(kSessioneSoloDriver);
  FinoAllaFine();
  FakeView& fine = Pagina("frmEndRecorder");
  EXPECT_EQ(fine.Text("lblSelezione"), Testo(1603));
  fine.Click("cmdAvanti");
  EXPECT_TRUE(fine.IsVisible());
  EXPECT_FALSE(wizard_->fake.application.Ended());
  EXPECT_FALSE(fs::exists(rec_));
}

TEST_F(RecorderPages, BackFromTheFirstRecorderPageFollowsTheCommandLine) {
  Porte({});
  // Entra restarts the wizard for each case. When bArgomentoUno is true, Back returns to
  // frmInizio; otherwise the session page is shown.
  for (const bool argomento_uno : {false, true}) {
    SCOPED_TRACE(argomento_uno);
    Entra();
    state().bArgomentoUno = argomento_uno;
    Pagina("frmRecorder").Click("cmdIndietro");
    EXPECT_FALSE(Pagina("frmRecorder").IsVisible());
    EXPECT_EQ(Pagina("frmInizio").IsVisible(), argomento_uno);
    // The session page was shown (in a complete session it passes on by
    // itself).
    EXPECT_EQ(Caricata("frmSceltaSessione") && Pagina("frmSceltaSessione").shows() > 0,
              !argomento_uno);
  }
}

TEST_F(RecorderPages, ThePagesWearTheirTexts) {
  PtyPair com1;
  Porte({{1, &com1}});
  Entra();
  FakeView& r = Pagina("frmRecorder");
  EXPECT_TRUE(r.Value("optSi"));
  EXPECT_EQ(r.Text("lblDomanda"), Testo(2602));
  EXPECT_EQ(r.Text("lblTipoConfigurazione"), "Narvo’s Recorder");
  // This fixture's installation has no current site, so the caption carries no site part.
  EXPECT_EQ(r.Caption(), "wizardcfg di Narvo’s");
  EXPECT_EQ(r.focus(), "cmdAvanti");
  r.Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmRecPc").Text("lblConsiglio"), "Nessuno");
  EXPECT_EQ(Pagina("frmRecPc").Text("lblAiuto"), Testo(2704));
  Pagina("frmRecPc").Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmParametri").Text("lblParità"), "&Parità:");
  Pagina("frmParametri").Click("cmdAvanti");
  EXPECT_EQ(Pagina("frmEndRecorder").Text("chkFine"), Testo(1607));
  EXPECT_FALSE(Pagina("frmEndRecorder").Value("chkFine"));
}

}  // namespace
}  // namespace narvos::wizard

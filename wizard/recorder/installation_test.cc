/*
 * Tests SalvaRecorder and CopiaSeMancante against a temporary program folder holding the four
 * delivered copies and a key store file, chosen through NARVOS_REGISTRY, that names the programs
 * folder where the launchers land. The fixture runs the installation through a fake wizard that
 * records messages, pointer shapes and the clock, then checks the recorder folder's files, their
 * modes, the settings file's text and the launcher files. Failure cases check that message 20001
 * is shown alone and that the programs folder was never created.
 */
#include "wizard/recorder/installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/launcher.h"
#include "platform/test_support.h"
#include "wizard/startup/startup.h"
#include "wizard/testing/fake_wizard.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using testing::FakeWizard;

// The delivered template; when a run fails after the copies, Narvosrec.ini must hold exactly these
// bytes.
constexpr std::string_view kModello = "; modello\r\n[General]\r\n";

// A program folder with the delivered copies, a programs folder named in the
// key store, and a wizard whose current site is ab12x.
class InstallazioneRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    WriteBytes(home_ / "VRec2000.ex_", "recorder");
    WriteBytes(home_ / "recordercfg.ex_", "configurazione");
    WriteBytes(home_ / "NarvosRec.in_", kModello);
    WriteBytes(home_ / "modem.dat", "modem");
    // registry_ is a member, so it has already pointed NARVOS_REGISTRY at the temporary file
    // before SetUp writes the programs folder's entry.
    ASSERT_EQ(reg::KeyStore::FromEnvironment().SetString(launcher::kShellFoldersKey,
                                                         "Common Programs", programmi_.string()),
              reg::Status::kOk);
    // Built only once the folders and key store are ready; CaricaParoleFisse fills the fixed words
    // the folder, file and launcher names come from.
    wizard_.emplace(home_);
    CaricaParoleFisse(wizard_->state().parole, wizard_->fake.texts);
    // The expected settings text files this code under section AB12.
    wizard_->state().sCodiceSito = "ab12x";
  }

  bool Salva(std::string porta = "COM3") {
    ImpostazioniRecorder v{.porta = std::move(porta),
                           .dispositivo = "HDN40",
                           .handshake = "HDW",
                           .baud = "9600",
                           .bit_dati = "8",
                           .parita = "N",
                           .stop = "1"};
    return SalvaRecorder(wizard_->context(), v);
  }
  fs::path Launcher(std::string_view nome) {
    return programmi_ / kGruppoRecorder / (std::string(nome) + ".desktop");
  }
  std::string Ini() { return ReadBytes(rec_ / "Narvosrec.ini"); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  // Message 20001 alone, with the pointer back to its default.
  void Atteso20001() {
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0], (Message{wizard_->fake.texts.Load(20001), MessageIcon::kCritical,
                                   "Attenzione", MessageButtons::kOk}));
    EXPECT_EQ(wizard_->fake.application.pointer(), PointerShape::kDefault);
    // A programs folder that does not exist at all proves the launcher step never ran.
    EXPECT_FALSE(fs::exists(programmi_));
  }

  TempDir dir_;
  fs::path home_ = dir_.path() / "prog";
  fs::path rec_ = home_ / "NarvosRec1";
  fs::path programmi_ = dir_.path() / "menu";
  ScopedEnv registry_{"NARVOS_REGISTRY", (dir_.path() / "registry.txt").string()};
  // Optional so the wizard is constructed in SetUp, after the program folder exists.
  std::optional<FakeWizard> wizard_;
};

TEST_F(InstallazioneRecorder, PlacesTheCopiesWritesTheSiteAndMakesTheLaunchers) {
  ASSERT_TRUE(Salva());
  EXPECT_TRUE(shown().empty());
  // Exactly two pointer changes: the hourglass on entry and the default at the end.
  EXPECT_EQ(wizard_->fake.application.pointers(),
            (std::vector<PointerShape>{PointerShape::kHourglass, PointerShape::kDefault}));

  EXPECT_EQ(ReadBytes(rec_ / "VRec2000"), "recorder");
  EXPECT_EQ(ReadBytes(rec_ / "recordercfg"), "configurazione");
  EXPECT_EQ(ReadBytes(rec_ / "modem.dat"), "modem");
  // Masked with perms::all so only the permission bits are compared.
  EXPECT_EQ(fs::status(rec_ / "VRec2000").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(rec_ / "recordercfg").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));

  // The template's lines stay first; the keys follow in the table's order.
  const std::string ini = Ini();
  EXPECT_TRUE(
      ini.starts_with("; modello\r\n[General]\r\nCom=COM3\r\nLog=Narvosrec.log\r\n"
                      "\r\n[Siti]\r\nAB12=ab12x\r\n\r\n[AB12]\r\nSitoAbilitato=1\r\n"))
      << ini;
  const recini::RecorderIni file(rec_ / "Narvosrec.ini");
  EXPECT_EQ(file.Keys("AB12", ini::kNoLimit).size(), 30u);
  EXPECT_EQ(file.ReadSite("AB12", recini::SiteKey::kEliminaNull), "0");
  // The date is the fake clock's today; the next test moves the clock and expects only this part
  // to change.
  EXPECT_EQ(file.ReadSite("AB12", recini::SiteKey::kOra), "12.00 14/12/2026");
  EXPECT_EQ(file.ReadSite("AB12", recini::SiteKey::kDati), (rec_ / "NarvosRec.txt").string());

  struct Voce {
    const char* nome;
    const char* programma;
  };
  for (const Voce& v :
       {Voce{"Narvo's Recorder COM3", "VRec2000"}, Voce{"Configurazione COM3", "recordercfg"}}) {
    SCOPED_TRACE(v.nome);
    std::string atteso;
    // The expected launcher text is rendered by the same function from the resolved program path,
    // so only the entry's fields are under test, not the file format.
    ASSERT_FALSE(launcher::RenderDesktopEntry(
        {.name = v.nome, .command = {(rec_ / v.programma).string()}, .working_folder = rec_},
        &atteso));
    EXPECT_EQ(ReadBytes(Launcher(v.nome)), atteso);
  }
}

TEST_F(InstallazioneRecorder, ASecondInstallationCopiesNothingAndRewritesTheKeys) {
  ASSERT_TRUE(Salva());
  // Local edits to an installed program and to the modem list must survive the second run, since
  // existing targets are never copied over.
  WriteBytes(rec_ / "VRec2000", "installato");
  WriteBytes(rec_ / "modem.dat", "elenco locale");
  const recini::RecorderIni file(rec_ / "Narvosrec.ini");
  ASSERT_TRUE(file.WriteSite("AB12", recini::SiteKey::kBaud, "1200"));
  ASSERT_TRUE(file.Write("General", "Com", "COM9"));
  const std::string prima = Ini();

  wizard_->fake.clock.SetToday(DateSerial(2027, 1, 2));
  ASSERT_TRUE(Salva("COM4"));
  EXPECT_EQ(ReadBytes(rec_ / "VRec2000"), "installato");
  EXPECT_EQ(ReadBytes(rec_ / "modem.dat"), "elenco locale");
  // Every key keeps its place; the values are the wizard's again.
  std::string atteso = prima;
  // Each pair is replaced at its first occurrence only; the rest must match byte for byte, which
  // proves every key kept its position.
  for (const auto& [vecchio, nuovo] :
       {std::pair<std::string, std::string>{"Baud=1200", "Baud=9600"},
        {"Com=COM9", "Com=COM4"},
        {"14/12/2026", "02/01/2027"}}) {
    atteso.replace(atteso.find(vecchio), vecchio.size(), nuovo);
  }
  EXPECT_EQ(Ini(), atteso);
  // The new port gives new launcher names; whether the COM3 ones remain is not checked.
  EXPECT_TRUE(fs::exists(Launcher("Narvo's Recorder COM4")));
  EXPECT_TRUE(fs::exists(Launcher("Configurazione COM4")));
}

TEST_F(InstallazioneRecorder, AMissingRecorderCopyStopsBeforeTheSettingsFile) {
  fs::remove(home_ / "VRec2000.ex_");
  EXPECT_FALSE(Salva());
  Atteso20001();
  // Only the missing source's target is absent: the other copies are still attempted and placed
  // although the run fails.
  EXPECT_FALSE(fs::exists(rec_ / "VRec2000"));
  EXPECT_EQ(ReadBytes(rec_ / "recordercfg"), "configurazione");
  EXPECT_EQ(ReadBytes(rec_ / "modem.dat"), "modem");
  // The settings file is the template copied unchanged, because the run stopped before writing the
  // keys.
  EXPECT_EQ(Ini(), kModello);
}

TEST_F(InstallazioneRecorder, AMissingModemListIsNoFailure) {
  fs::remove(home_ / "modem.dat");
  EXPECT_TRUE(Salva());
  EXPECT_TRUE(shown().empty());
  // The run succeeds and the launchers are made even though no modem.dat was placed.
  EXPECT_FALSE(fs::exists(rec_ / "modem.dat"));
  EXPECT_TRUE(fs::exists(Launcher("Narvo's Recorder COM3")));
}

TEST_F(InstallazioneRecorder, ASettingsFileThatCannotBeWrittenShows20001AndMakesNoLauncher) {
  fs::create_directories(rec_);
  // The lower-case name is still found, so the template copy is skipped, and the read-only mode
  // makes the settings write fail.
  WriteBytes(rec_ / "narvosrec.ini", "[General]\r\n");
  chmod((rec_ / "narvosrec.ini").c_str(), 0444);
  EXPECT_FALSE(Salva());
  Atteso20001();
  EXPECT_EQ(ReadBytes(rec_ / "narvosrec.ini"), "[General]\r\n");
  // The copies that were missing are in place.
  EXPECT_EQ(ReadBytes(rec_ / "VRec2000"), "recorder");
}

TEST_F(InstallazioneRecorder, ARecorderFolderThatCannotBeCreatedShows20001) {
  // A regular file occupies the recorder folder's path, and it must be left as it was.
  WriteBytes(rec_, "un file");
  EXPECT_FALSE(Salva());
  Atteso20001();
  EXPECT_EQ(ReadBytes(rec_), "un file");
}

TEST_F(InstallazioneRecorder, AnEmptySiteCodeWritesUnderAnEmptySection) {
  wizard_->state().sCodiceSito = "";
  ASSERT_TRUE(Salva());
  const std::string ini = Ini();
  // An empty code is not refused: the [Siti] entry becomes "=" and the site section's name is
  // empty.
  EXPECT_NE(ini.find("\r\n[Siti]\r\n=\r\n\r\n[]\r\nSitoAbilitato=1\r\n"), std::string::npos) << ini;
  EXPECT_TRUE(ini.ends_with("\r\nCharToDel=00\r\n")) << ini;
  EXPECT_TRUE(fs::exists(Launcher("Narvo's Recorder COM3")));
}

TEST(CopiaSeMancante, AnExistingTargetInAnyCaseIsKept) {
  TempDir dir;
  WriteBytes(dir.path() / "sorgente", "nuovo");
  WriteBytes(dir.path() / "VREC2000", "vecchio");
  EXPECT_TRUE(CopiaSeMancante(dir.path() / "sorgente", dir.path().string(), "VRec2000"));
  EXPECT_EQ(ReadBytes(dir.path() / "VREC2000"), "vecchio");
  // No second file with the other casing is created beside the existing one.
  EXPECT_FALSE(fs::exists(dir.path() / "VRec2000"));
  // A missing source fails, but for the modem list.
  EXPECT_FALSE(CopiaSeMancante(dir.path() / "manca", dir.path().string(), "recordercfg"));
  EXPECT_TRUE(CopiaSeMancante(dir.path() / "manca", dir.path().string(), "modem.dat"));
  // True for modem.dat, yet no file is created from the missing source.
  EXPECT_FALSE(fs::exists(dir.path() / "modem.dat"));
}

}  // namespace
}  // namespace narvos::wizard

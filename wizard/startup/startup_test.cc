#include "wizard/startup/startup.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "engine/costing/blocco_costo.h"
#include "platform/causes.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_own_process.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "schema/schema.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/save/file_transaction.h"
#include "wizard/save/final_save.h"
#include "wizard/save/save_record.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/file_faults.h"
#include "wizard/testing/odbc.h"
#include "wizard/testing/vminer_standin.h"
#include "wizard/util/instance_lock.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WaitUntil;
using narvos::testing::WriteBytes;
using testing::FakeView;
using testing::FakeWizard;

constexpr const char* kAccess =
    "[Configurazione]\r\nClient=NO\r\nVersioneDB=ACCESS\r\n"
    "DbForImp=Narvos2000.mdb\r\n";

// A program folder of the test's own for each start-up, and the ODBC folder
// of the whole test (set before anything touches ODBC).
class StartupTest : public ::testing::Test {
 public:
  // A new, empty program folder.
  fs::path NewHome(std::string_view name = "prog") {
    home_ = dir_.path() / std::string(name);
    fs::create_directories(home_);
    return home_;
  }
  void Settings(std::string_view text) { WriteBytes(home_ / "Narvos2000.ini", text); }
  std::unique_ptr<db::Connection> ProductDatabase() {
    return schema::CreateProductDatabase(home_ / "Narvos2000.mdb");
  }
  void Prefissi() { WriteBytes(home_ / "Prefissi.mdb", "prefissi"); }
  // An installation that starts: the Access form, an empty product
  // database and the prefix database.
  void Installation(std::string_view settings = kAccess) {
    Settings(settings);
    ProductDatabase();
    Prefissi();
  }

  EsitoAvvio Start(std::vector<std::string> arguments = {}) {
    wizard_.reset();
    wizard_.emplace(home_);
    return wizard_->program.Start(arguments);
  }
  FakeWizard& wizard() { return *wizard_; }
  WizardState& state() { return wizard_->state(); }
  const std::vector<Message>& shown() { return wizard_->fake.messages.shown(); }
  FakeView& inizio() { return *wizard_->views.Last("frmInizio"); }
  std::string Load(int id) { return wizard_->fake.texts.Load(id); }

  TempDir dir_;
  testing::OdbcFolder odbc_;
  fs::path home_;
  std::optional<FakeWizard> wizard_;
};

// ------------------------------------------------------------ refusals

struct Refusal {
  const char* name;
  std::function<void(StartupTest&)> prepare;
  int message;          // its first string; the text may go on
  std::string follows;  // what follows it in the text, when it must be exact
  MessageIcon icon;
  int title;  // 0: no title of its own
  bool exact = true;
};

class Refusals : public StartupTest {
 protected:
  void SetUp() override { odbc_.AddDataSource("NarvosRotto", "Nessun driver"); }
};

TEST_F(Refusals, EachShowsItsMessageAndEndsWithStatusOneLeavingTheImportProgramClosed) {
  // Case n's program folder.
  const auto caso = [&](int n) { return dir_.path() / ("caso" + std::to_string(n)); };
  const Refusal cases[] = {
      {"settings file missing",
       [](StartupTest& t) {
         t.ProductDatabase();
         t.Prefissi();
       },
       20501, "", MessageIcon::kCritical, 51},
      {"Client X", [](StartupTest& t) { t.Installation("[Configurazione]\nClient=X\n"); }, 20502,
       "", MessageIcon::kInformation, 51},
      {"Client empty",
       [](StartupTest& t) { t.Installation("[Configurazione]\nClient=\nVersioneDB=ACCESS\n"); },
       20502, "", MessageIcon::kInformation, 51},
      {"Access file missing",
       [](StartupTest& t) {
         t.Installation("[Configurazione]\nVersioneDB=ACCESS\nDbForImp=Dati/Manca.mdb\n");
       },
       20503,
       "Dati/Manca.mdb'. Reinstallare il prodotto.\nfile inesistente (" +
           (caso(4) / "Dati" / "Manca.mdb").string() +
           ")\nIl database \xC3\xA8 indicato dalla chiave DbForImp della sezione Configurazione "
           "del file " +
           (caso(4) / "Narvos2000.ini").string() + ".",
       MessageIcon::kCritical, 0},
      {"listed data source that does not open",
       [](StartupTest& t) {
         t.Installation(
             "[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=NarvosRotto\n"
             "LoginID=sa\nPwdID=segreto\n");
       },
       20504, "\nimpossibile caricare il driver dell'origine dati (NarvosRotto)",
       MessageIcon::kCritical, 0, /*exact=*/false},
      {"VersioneDB missing",
       [](StartupTest& t) { t.Installation("[Configurazione]\nDbForImp=Narvos2000.mdb\n"); }, 20504,
       "\nLa chiave VersioneDB della sezione Configurazione del file " +
           (caso(6) / "Narvos2000.ini").string() +
           " manca o non vale n\xC3\xA9 ACCESS n\xC3\xA9 SQLSERVER.",
       MessageIcon::kCritical, 0},
      {"not a database",
       [](StartupTest& t) {
         t.Installation();
         WriteBytes(t.home_ / "Narvos2000.mdb", std::string(4096, 'x'));
       },
       20505, "", MessageIcon::kExclamation, 51, /*exact=*/false},
      {"two sites",
       [](StartupTest& t) {
         t.Installation();
         auto db = db::OpenSqliteFile((t.home_ / "Narvos2000.mdb").string());
         db->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('01', 'Sede')");
         db->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('02', 'Filiale')");
       },
       20535, "", MessageIcon::kCritical, 0},
      {"the count of sites fails",
       [](StartupTest& t) {
         t.Installation();
         db::OpenSqliteFile((t.home_ / "Narvos2000.mdb").string())->Execute("DROP TABLE Siti");
       },
       20535, "", MessageIcon::kCritical, 0},
      {"Prefissi.mdb missing",
       [](StartupTest& t) {
         t.Settings(kAccess);
         t.ProductDatabase();
       },
       20536, "", MessageIcon::kCritical, 0},
      {"settings file past a settings file's size",
       [](StartupTest& t) {
         t.Installation(std::string(kAccess) + std::string(2 << 20, ' '));
       },
       0,
       "Impossibile leggere il file delle impostazioni: troppo grande per un file di "
       "impostazioni: 2.097.225 byte, al massimo 1.048.576 (" +
           (caso(11) / "Narvos2000.ini").string() + ")",
       MessageIcon::kCritical, 51},
  };
  int n = 0;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = NewHome("caso" + std::to_string(++n));
    const fs::path log = home / "vminer.log";
    ScopedEnv env(testing::kVminerLogVariable, log.string());
    const fs::path miner = testing::InstallVminer(home);
    ASSERT_FALSE(process::StartDetached(miner, {}));
    ASSERT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
    c.prepare(*this);

    bool buttons_disabled = false;
    wizard_.reset();
    wizard_.emplace(home_);
    wizard().fake.messages.on_show = [&](const Message&) {
      buttons_disabled = !inizio().IsEnabled("cmdAvanti") && !inizio().IsEnabled("cmdAnnulla");
    };
    EXPECT_EQ(wizard().program.Start({}), EsitoAvvio::kTerminato);

    EXPECT_EQ(wizard().fake.application.status(), 1);
    ASSERT_EQ(shown().size(), 1u);
    const Message& m = shown()[0];
    const std::string want = (c.message != 0 ? Load(c.message) : "") + c.follows;
    if (c.exact) {
      EXPECT_EQ(m.text, want);
    } else {
      EXPECT_TRUE(m.text.starts_with(want)) << m.text;
      EXPECT_GT(m.text.size(), want.size()) << "the error's own text follows";
    }
    EXPECT_EQ(m.icon, c.icon);
    EXPECT_EQ(m.title, c.title == 0 ? "" : Load(c.title));
    EXPECT_TRUE(buttons_disabled);
    // A failed opening drops the connection; later refusals end with it open.
    if (c.message <= 20505) {
      EXPECT_EQ(state().cnPrincipale, nullptr);
    }
    EXPECT_TRUE(state().vMinerAperto);
    // Start-up closed the import program and nothing started it again.
    EXPECT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "signal").size() == 1; }));
    EXPECT_EQ(testing::VminerLogEvents(log, "start").size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return process::FindByExecutable(miner).empty(); }));
    testing::KillInstances(miner);
  }
}

TEST_F(StartupTest, ACountThatFailsLeavesTheSitesUncounted) {
  NewHome();
  Installation();
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())->Execute("DROP TABLE Siti");
  Start();
  EXPECT_FALSE(state().vSenzaSiti.has_value());
  EXPECT_FALSE(state().SenzaSiti());
}

TEST_F(StartupTest, AnUnlistedDataSourceLeavesOnlyAnnullaEnabled) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=NessunaFonte\n");
  EXPECT_EQ(Start(), EsitoAvvio::kSenzaDatabase);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (Message{Load(20504) +
                                      "\norigine dati non trovata e nessun driver predefinito "
                                      "(NessunaFonte)",
                                  MessageIcon::kCritical, "Attenzione"}));
  EXPECT_FALSE(wizard().fake.application.Ended());
  EXPECT_EQ(state().cnPrincipale, nullptr);
  EXPECT_TRUE(inizio().IsVisible());
  EXPECT_TRUE(inizio().IsEnabled("cmdAnnulla"));
  EXPECT_FALSE(inizio().IsEnabled("cmdAvanti"));
  EXPECT_EQ(wizard().fake.application.pointer(), PointerShape::kDefault);

  // The administrator can only leave.
  wizard().views.OnModal("frmAnnulla", [](FakeView& v) { v.Click("cmdUscita"); });
  inizio().Click("cmdAnnulla");
  EXPECT_EQ(wizard().fake.application.status(), 0);
}

TEST_F(StartupTest, AnEmptyDataSourceNameIsNotLooked) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=\n");
  EXPECT_EQ(Start(), EsitoAvvio::kSenzaDatabase);
  EXPECT_FALSE(TrovaFonteDati(""));
}

// Makes `dir` a read-only file system for this process: a read-only bind
// mount of its own in a mount namespace of the process's own where the
// system allows it (root), else every opening for writing beneath it
// refused with EROFS, as on such a mount (`guasti`, which must live while
// it holds).
void SolaLettura(const fs::path& dir, std::optional<narvos::testing::GuastiFile>& guasti) {
  if (unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
    return;
  }
  const std::string base = dir.string() + "/";
  guasti.emplace(std::vector<narvos::testing::GuastoFile>{
      {narvos::testing::ChiamataFile::kApri,
       [base](const fs::path& da, const fs::path&) { return da.string().starts_with(base); }, EROFS,
       /*solo_scrittura=*/true}});
}

// The product database's folder read-only, by its mode (for an ordinary
// user) or as a read-only file system: the file is there, so start-up
// refuses with 20505, a space, and the read-only cause, the same both ways,
// and never says that the database is missing.
TEST_F(StartupTest, AReadOnlyFolderOrFileSystemGivesTheReadOnlyCause) {
  int n = 0;
  for (const bool montaggio : {false, true}) {
    SCOPED_TRACE(montaggio ? "a read-only file system" : "a folder read-only by its mode");
    NewHome("caso" + std::to_string(++n));
    // The database in a folder of its own, which alone is read-only: the
    // program folder, where the wizard takes its lock, is not.
    const fs::path dati = home_ / "Dati";
    fs::create_directories(dati);
    Settings(
        "[Configurazione]\r\nClient=NO\r\nVersioneDB=ACCESS\r\nDbForImp=Dati/Narvos2000.mdb\r\n");
    Prefissi();
    {
      // Opened once as start-up opens it: the file is in WAL mode.
      db::OpenOptions wal;
      wal.wal = true;
      schema::CreateProductDatabase(dati / "Narvos2000.mdb", wal)->Close();
    }
    narvos::testing::GiveToUnprivilegedUser(dir_.path());
    if (!montaggio) {
      ASSERT_EQ(chmod(dati.c_str(), 0555), 0);
    }
    narvos::testing::InOwnProcess([&] {
      // The mount needs root's rights, which the scenario then gives up.
      std::optional<narvos::testing::GuastiFile> guasti;
      if (montaggio) SolaLettura(dati, guasti);
      if (narvos::testing::RunningAsRoot()) {
        ASSERT_EQ(setgroups(0, nullptr), 0);
        ASSERT_EQ(setgid(narvos::testing::kUnprivilegedGid), 0);
        ASSERT_EQ(setuid(narvos::testing::kUnprivilegedUid), 0);
      }
      EXPECT_EQ(Start(), EsitoAvvio::kTerminato);
      ASSERT_EQ(shown().size(), 1u);
      const std::string& testo = shown()[0].text;
      EXPECT_TRUE(testo.starts_with(Load(20505) +
                                    " la cartella del database non consente di scrivere i file "
                                    "accanto a esso (" +
                                    (home_ / "Dati" / "Narvos2000.mdb").string() +
                                    ") — testo originale: "))
          << testo;
      EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
      EXPECT_EQ(wizard().fake.application.status(), 1);
    });
  }
}

// ------------------------------------------------------------ start-up goes on

// Files an earlier version of the wizard kept aside (".<name>.ripristino")
// and left, with no record of a save: start-up touches none of them, nor
// anything else of backcarr and the log-on folder.
TEST_F(StartupTest, TouchesNoFileNoRecordNames) {
  NewHome();
  Installation();
  ScopedEnv home("HOME", (dir_.path() / "utente").string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const fs::path autostart = dir_.path() / "utente" / ".config" / "autostart";
  fs::create_directories(autostart);
  WriteBytes(autostart / "Narvo's Miner.desktop", "nuovo");
  WriteBytes(autostart / ".Narvo's Miner.desktop.ripristino", "vecchio");
  const fs::path backcarr = home_ / "BackCarr";
  fs::create_directories(backcarr);
  WriteBytes(backcarr / ".A.mdb.ripristino", "vecchia A");
  WriteBytes(backcarr / "B.mdb", "nuova B");
  WriteBytes(backcarr / ".B.mdb.ripristino", "vecchia B");
  WriteBytes(backcarr / ".C.mdb.tmp123", "di un altro");
  const std::vector<std::string> prima_backcarr = narvos::testing::Tree(backcarr);
  const std::vector<std::string> prima_autostart = narvos::testing::Tree(autostart);
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(narvos::testing::Tree(backcarr), prima_backcarr);
  EXPECT_EQ(narvos::testing::Tree(autostart), prima_autostart);
}

// A record of a save that cannot be read (changed since it was written, or
// not a record at all): start-up names it with 20545 and goes on, touching
// nothing, the record included; a save then is refused until it is dealt
// with (final_save_test.cc).
TEST_F(StartupTest, ARecordThatCannotBeReadIsNamedAndNothingIsTouched) {
  Registro registro;
  registro.id = NuovaIdentita();
  Voce voce;
  voce.tipo = Voce::Tipo::kSposta;
  voce.stato = Voce::Stato::kFatta;
  voce.a = "/altrove/A.mdb";
  voce.b = "/altrove/backcarr/A.mdb";
  registro.voci.push_back(voce);
  std::string cambiato = Serializza(registro);
  cambiato[cambiato.find("A.mdb")] = 'X';
  const std::string cases[] = {cambiato, "testo qualsiasi\n"};
  int n = 0;
  for (const std::string& testo : cases) {
    SCOPED_TRACE(testo.substr(0, 20));
    NewHome("caso" + std::to_string(++n));
    Installation();
    const fs::path file = home_ / std::string(kFileRegistro);
    WriteBytes(file, testo);
    fs::create_directories(home_ / "backcarr");
    WriteBytes(home_ / "backcarr" / ".A.mdb.00000000-1.ripristino", "da parte");
    const std::vector<std::string> prima = narvos::testing::Tree(home_ / "backcarr");
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown()[0].text.starts_with("Il registro del salvataggio " + file.string() +
                                            " non può essere letto ("))
        << shown()[0].text;
    EXPECT_EQ(shown()[0].icon, MessageIcon::kExclamation);
    EXPECT_EQ(narvos::testing::ReadBytes(file), testo);
    EXPECT_EQ(narvos::testing::Tree(home_ / "backcarr"), prima);
    EXPECT_TRUE(inizio().IsEnabled("cmdAvanti"));
  }
}

// A second wizard on the same program folder, or on a copy of it made with
// `cp -a` that shares its work folder, ends before it reads or changes
// anything: 20549 naming the folder, status 1, the running import program
// left alone. The first wizard's end (a kill included) frees the folders.
// A folder the lock cannot be taken in for another reason (read-only) is
// named with that cause (20550), not as another wizard's.
TEST_F(StartupTest, OneWizardAtATimePerFolder) {
  NewHome();
  const fs::path lavoro = dir_.path() / "lavoro";
  fs::create_directories(lavoro);
  Installation(std::string(kAccess) + "WorkDir=" + lavoro.string() + "\r\n");
  const fs::path copia = dir_.path() / "copia";
  fs::copy(home_, copia, fs::copy_options::recursive);
  const fs::path log = dir_.path() / "vminer.log";
  ScopedEnv env(testing::kVminerLogVariable, log.string());
  ASSERT_EQ(Start(), EsitoAvvio::kPronto);

  for (const fs::path& cartella : {home_, copia}) {
    SCOPED_TRACE(cartella.filename().string());
    const fs::path miner = testing::InstallVminer(cartella);
    ASSERT_FALSE(process::StartDetached(miner, {}));
    ASSERT_TRUE(WaitUntil([&] { return process::FindByExecutable(miner).size() == 1; }));
    // What the wizards hold: all but the empty file each locks.
    const auto albero = [&] {
      std::vector<std::string> voci = narvos::testing::Tree(cartella);
      std::erase(voci, std::string(kFileBlocco) + "=");
      return voci;
    };
    const std::vector<std::string> prima = albero();
    FakeWizard seconda(cartella);
    EXPECT_EQ(seconda.program.Start({}), EsitoAvvio::kTerminato);
    ASSERT_EQ(seconda.fake.messages.shown().size(), 1u);
    const fs::path occupata = cartella == home_ ? home_ : lavoro;
    EXPECT_EQ(seconda.fake.messages.shown()[0].text,
              "Un'altra wizardcfg è in esecuzione sulla cartella " + occupata.string() +
                  ". Chiuderla prima di avviarne una nuova.");
    EXPECT_EQ(seconda.fake.messages.shown()[0].icon, MessageIcon::kCritical);
    EXPECT_EQ(seconda.fake.application.status(), 1);
    EXPECT_EQ(seconda.state().cnPrincipale, nullptr);
    EXPECT_EQ(albero(), prima);
    EXPECT_EQ(process::FindByExecutable(miner).size(), 1u) << "the import program was closed";
    testing::KillInstances(miner);
  }

  // The first wizard ended by a kill: its locks go with it.
  wizard_.reset();
  pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) {
    FakeWizard prima(home_);
    if (prima.program.Start({}) != EsitoAvvio::kPronto) std::_Exit(2);
    kill(getpid(), SIGKILL);
  }
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  ASSERT_TRUE(WIFSIGNALED(stato)) << stato;
  EXPECT_EQ(Start(), EsitoAvvio::kPronto) << (shown().empty() ? "" : shown()[0].text);
  wizard_.reset();

  // A read-only program folder: the lock's own cause.
  narvos::testing::GiveToUnprivilegedUser(dir_.path());
  ASSERT_EQ(chmod(home_.c_str(), 0555), 0);
  ASSERT_EQ(unlink((home_ / std::string(kFileBlocco)).c_str()), 0);
  narvos::testing::AsUnprivilegedUser([&] {
    EXPECT_EQ(Start(), EsitoAvvio::kTerminato);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown()[0].text.starts_with(
        "Impossibile avviare la wizardcfg: la cartella " + home_.string() +
        " non può essere riservata a una sola wizardcfg (" + ErrnoCause(EACCES)))
        << shown()[0].text;
  });
}

// A program folder that is not there, or is no folder, is said to be so,
// with its full path and the cause, before anything else is read.
TEST_F(StartupTest, AProgramFolderThatCannotBeUsedIsNamedWithTheCause) {
  WriteBytes(dir_.path() / "un file", "");
  struct Case {
    const char* name;
    fs::path home;
    std::string cause;
  };
  const Case cases[] = {
      {"not there", dir_.path() / "manca",
       "file o cartella inesistente (" + (dir_.path() / "manca").string() +
           ") \xE2\x80\x94 testo originale: No such file or directory"},
      {"a file", dir_.path() / "un file",
       "una parte del percorso non \xC3\xA8 una cartella (" + (dir_.path() / "un file").string() +
           ") \xE2\x80\x94 testo originale: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = c.home;
    EXPECT_EQ(Start(), EsitoAvvio::kTerminato);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Impossibile avviare la wizardcfg: la cartella " + c.home.string() +
                                   " non si pu\xC3\xB2 usare: " + c.cause);
    EXPECT_EQ(wizard().fake.application.status(), 1);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "manca"));
}

// A record of a save whose commit was under way when it was killed needs
// the product database to tell whether the commit was made: when the
// database cannot be opened, start-up keeps the record untouched, says so
// (20546, naming it) and then refuses as it would without it.
TEST_F(StartupTest, ARecordTheDatabaseMustSettleIsKeptWhenTheDatabaseIsOutOfReach) {
  NewHome();
  Installation("[Configurazione]\r\nClient=NO\r\nVersioneDB=ACCESS\r\nDbForImp=Manca.mdb\r\n");
  Registro registro;
  registro.id = NuovaIdentita();
  Voce commit;
  commit.tipo = Voce::Tipo::kCommit;
  registro.voci.push_back(commit);
  const fs::path file = home_ / std::string(kFileRegistro);
  ASSERT_FALSE(ScriviRegistro(file, registro));
  const std::string testo = narvos::testing::ReadBytes(file);
  EXPECT_EQ(Start(), EsitoAvvio::kTerminato);
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_TRUE(shown()[0].text.starts_with("Il salvataggio interrotto descritto nel registro " +
                                          file.string() +
                                          " non è stato né completato né "
                                          "annullato"))
      << shown()[0].text;
  EXPECT_TRUE(shown()[1].text.starts_with(Load(20503) + "Manca.mdb'. " + Load(20511) + "\n"))
      << shown()[1].text;
  EXPECT_EQ(narvos::testing::ReadBytes(file), testo);
}

// A save finished or undone whole from its record is told with 20547 or
// 20548 as information; one that left something not done or not put back
// (each named under the text) is told as a warning: a kept file only (an
// older backup, a launcher) under 20548, a file of the configuration itself
// with 20552 and 1729, never saying that the configuration was put back.
TEST_F(StartupTest, ARecoveryThatLeftSomethingIsAWarning) {
  struct Case {
    const char* name;
    // The record's steps, in the program folder `home`.
    std::function<std::vector<Voce>(const fs::path& home)> voci;
    std::vector<int> testo;  // its lines
    bool cause;
    MessageIcon icon;
  };
  const auto commit = [] {
    Voce v;
    v.tipo = Voce::Tipo::kCommit;
    v.stato = Voce::Stato::kFatta;
    return v;
  };
  const auto dopo = [](const fs::path& file) {
    Voce v;
    v.tipo = Voce::Tipo::kScriviDopo;
    v.categoria = Voce::Categoria::kRiserva;
    v.a = file;
    v.b = file.parent_path() / ("." + file.filename().string() + ".00000000-1.tmp");
    v.contenuto = "nuovo";
    v.modo = 0644;
    return v;
  };
  const auto non_messo_da_parte = [](const fs::path& home, Voce::Categoria categoria) {
    // Not kept aside, and replaced since.
    WriteBytes(home / "A.mdb", "un altro");
    Voce v;
    v.tipo = Voce::Tipo::kDaParte;
    v.stato = Voce::Stato::kFallita;
    v.categoria = categoria;
    v.a = home / "A.mdb";
    v.b = home / ".A.mdb.00000000-0.ripristino";
    v.causa = "spazio esaurito";
    return std::vector<Voce>{v};
  };
  const Case cases[] = {
      {"completed whole",
       [&](const fs::path& home) {
         return std::vector<Voce>{dopo(home / "avvio" / "Miner.desktop"), commit()};
       },
       {kTestoRecuperoCompletato}, false, MessageIcon::kInformation},
      {"completed, a file not written",
       [&](const fs::path& home) {
         WriteBytes(home / "avvio", "non una cartella");
         return std::vector<Voce>{dopo(home / "avvio" / "Miner.desktop"), commit()};
       },
       {kTestoRecuperoCompletato}, true, MessageIcon::kExclamation},
      {"undone whole", [](const fs::path&) { return std::vector<Voce>{}; },
       {kTestoRecuperoAnnullato}, false, MessageIcon::kInformation},
      {"undone, a kept file not put back",
       [&](const fs::path& home) { return non_messo_da_parte(home, Voce::Categoria::kRiserva); },
       {kTestoRecuperoAnnullato}, true, MessageIcon::kExclamation},
      {"undone, a file of the configuration not put back",
       [&](const fs::path& home) {
         return non_messo_da_parte(home, Voce::Categoria::kConfigurazione);
       },
       {kTestoRecuperoNonRipristinato, kTestoNonRipristinata}, true, MessageIcon::kExclamation},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHome("caso" + std::to_string(++n));
    Installation();
    Registro registro;
    registro.id = NuovaIdentita();
    registro.voci = c.voci(home_);
    ASSERT_FALSE(ScriviRegistro(home_ / std::string(kFileRegistro), registro));
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    ASSERT_EQ(shown().size(), 1u);
    std::string testo;
    for (const int riga : c.testo) testo += (testo.empty() ? "" : "\n") + Load(riga);
    if (c.cause) {
      EXPECT_TRUE(shown()[0].text.starts_with(testo + "\n    ")) << shown()[0].text;
    } else {
      EXPECT_EQ(shown()[0].text, testo);
    }
    EXPECT_EQ(shown()[0].icon, c.icon);
    EXPECT_FALSE(fs::exists(home_ / std::string(kFileRegistro)));
  }
}

// A save whose work folder is not the program folder, killed while the
// settings file was kept aside (an undo killed after it removed the new
// one): the start-up reads the work folder from the kept copy, puts the
// settings file back from that folder's record and undoes the save there.
// A kept copy that no record names is left alone.
TEST_F(StartupTest, TheSettingsFileKeptAsideIsPutBackFromTheRecordOfItsWorkFolder) {
  NewHome();
  const fs::path lavoro = dir_.path() / "lavoro";
  fs::create_directories(lavoro);
  const std::string impostazioni = std::string(kAccess) + "WorkDir=" + lavoro.string() + "\r\n";
  Installation(impostazioni);
  const fs::path ini = home_ / "Narvos2000.ini";
  const fs::path estranea = home_ / ".Narvos2000.ini.0123abcd-4.ripristino";
  WriteBytes(estranea, "[Configurazione]\r\nWorkDir=" + home_.string() + "\r\n");
  {
    TransazioneFile t(FileRegistro(lavoro));
    ASSERT_FALSE(t.Inizia());
    ASSERT_FALSE(t.Scrivi(
        ini,
        [](const fs::path& nuovo) {
          return paths::AtomicWriteFile(nuovo, "[Configurazione]\r\nNazione=Svizzera\r\n", 0644,
                                        paths::Existing::kCreateNew);
        },
        false));
  }
  fs::remove(ini);

  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_EQ(narvos::testing::ReadBytes(ini), impostazioni);
  EXPECT_EQ(state().sWorkDir, lavoro.string());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].text, Load(kTestoRecuperoAnnullato));
  EXPECT_FALSE(fs::exists(FileRegistro(lavoro)));
  EXPECT_TRUE(fs::exists(estranea));
}

TEST_F(StartupTest, ClientValuesThatGoOn) {
  const char* cases[] = {
      "", "Client=NO\n", "Client=si\n", "Client=Si\n", "Client=NOT\n", "Client=SIcuro\n"};
  int n = 0;
  for (const char* client : cases) {
    SCOPED_TRACE(client);
    NewHome("caso" + std::to_string(++n));
    Installation(std::string("[Configurazione]\n") + client +
                 "VersioneDB=Access\nDbForImp=Narvos2000.mdb\n");
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    EXPECT_TRUE(shown().empty());
  }
  EXPECT_TRUE(ClientAmmesso(kNonTrovato));
  EXPECT_FALSE(ClientAmmesso("N"));
  EXPECT_FALSE(ClientAmmesso("S I"));
}

TEST_F(StartupTest, ReadsTheSettingsAndOpensTheProductDatabase) {
  NewHome();
  Installation(
      "[configurazione]\r\nclient=no\r\nversionedb=access\r\nDBFORIMP=NARVOS2000.MDB\r\n"
      "WorkDir=/srv/lavoro\r\n");
  narvos::testing::FolderOpens opens(home_);
  ASSERT_TRUE(opens.watching());
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  // The settings file is read twice: for the work folder the wizard locks,
  // then once under that lock for every other key.
  EXPECT_EQ(opens.Opens("Narvos2000.ini"), 2);
  EXPECT_EQ(state().sIniPrincipale, (home_ / "Narvos2000.ini").string());
  EXPECT_EQ(state().iVersioneDB, kDatabaseAccess);
  EXPECT_EQ(state().sWorkDir, "/srv/lavoro");
  ASSERT_NE(state().cnPrincipale, nullptr);
  // One connection for reading and writing.
  state().cnPrincipale->Execute("INSERT INTO Pabx (sMarca) VALUES ('Prova')");
  EXPECT_EQ(state().cnPrincipale->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");
  EXPECT_EQ(state().cnPrincipale->QueryTimeout(), 0);
  EXPECT_EQ(state().parole.sIniRecorder, "Narvosrec.ini");
  EXPECT_EQ(state().parole.sImportazioneOraria, "Oraria");
  EXPECT_FALSE(state().bSoloRecorder);
}

// A costing run's lock on the product database is the engine's alone: the
// wizard starts beside it and writes as ever.
TEST_F(StartupTest, StartsBesideADatabaseHeldForCosting) {
  NewHome();
  Installation();
  std::string rifiuto;
  auto blocco = engine::BloccoCosto::SuFile((home_ / "Narvos2000.mdb").string(), rifiuto);
  ASSERT_NE(blocco, nullptr) << rifiuto;
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  ASSERT_NE(state().cnPrincipale, nullptr);
  state().cnPrincipale->Execute("INSERT INTO Pabx (sMarca) VALUES ('Prova')");
  EXPECT_EQ(state().cnPrincipale->QueryScalar("SELECT count(*) FROM Pabx")->AsInt(), 1);
}

TEST_F(StartupTest, WorkDirFallsBackToTheProgramFolder) {
  NewHome("senza");
  Installation();
  Start();
  EXPECT_EQ(state().sWorkDir, home_.string());
  NewHome("vuota");
  Installation(std::string(kAccess) + "WorkDir=\r\n");
  Start();
  EXPECT_EQ(state().sWorkDir, "");
}

TEST_F(StartupTest, TheCurrencyComesFromTheSettingsTable) {
  struct Case {
    const char* name;
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"no row", nullptr, "Lire"},
      {"Euro",
       "INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) "
       "VALUES ('Configurazione', 'Valuta', 'Euro', 'Lire')",
       "Euro"},
      {"Null value",
       "INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) "
       "VALUES ('Configurazione', 'Valuta', NULL, 'Euro')",
       ""},
      {"no table", "DROP TABLE Opzioni", "Lire"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewHome("caso" + std::to_string(++n));
    Settings(kAccess);
    if (c.sql != nullptr)
      ProductDatabase()->Execute(c.sql);
    else
      ProductDatabase();
    Prefissi();
    EXPECT_EQ(Start(), EsitoAvvio::kPronto);
    EXPECT_EQ(state().sValuta, c.want);
  }
}

TEST_F(StartupTest, CountsTheSites) {
  NewHome("nessuno");
  Installation();
  Start();
  EXPECT_EQ(state().vSenzaSiti, std::optional<bool>(true));
  NewHome("uno");
  Installation();
  db::OpenSqliteFile((home_ / "Narvos2000.mdb").string())
      ->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('01', 'Sede')");
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_EQ(state().vSenzaSiti, std::optional<bool>(false));
}

TEST_F(StartupTest, TheFirstArgumentBeginningWithOneSetsBArgomentoUno) {
  NewHome();
  Installation();
  struct Case {
    std::vector<std::string> arguments;
    bool want;
  };
  const Case cases[] = {
      {{"1abc"}, true}, {{"1"}, true}, {{"21"}, false}, {{}, false}, {{"", "1"}, false}};
  for (const Case& c : cases) {
    Start(c.arguments);
    EXPECT_EQ(state().bArgomentoUno, c.want) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST_F(StartupTest, TheButtonsStayDisabledUntilStartUpEnds) {
  NewHome();
  Installation();
  wizard_.emplace(home_);
  bool disabled_meanwhile = false;
  PointerShape pointer_meanwhile = PointerShape::kDefault;
  wizard().fake.application.on_pending_events = [&] {
    disabled_meanwhile = inizio().IsVisible() && !inizio().IsEnabled("cmdAvanti") &&
                         !inizio().IsEnabled("cmdAnnulla");
    pointer_meanwhile = wizard().fake.application.pointer();
  };
  EXPECT_EQ(wizard().program.Start({}), EsitoAvvio::kPronto);
  EXPECT_EQ(wizard().fake.application.pending_events(), 1);
  EXPECT_TRUE(disabled_meanwhile);
  EXPECT_EQ(pointer_meanwhile, PointerShape::kHourglass);
  EXPECT_TRUE(inizio().IsEnabled("cmdAvanti"));
  EXPECT_TRUE(inizio().IsEnabled("cmdAnnulla"));
  EXPECT_FALSE(inizio().IsEnabled("cmdIndietro"));
  EXPECT_EQ(wizard().fake.application.pointer(), PointerShape::kDefault);
  // The first page, framed while it loaded, is no longer in colForm.
  ASSERT_TRUE(state().colForm.has_value());
  EXPECT_TRUE(state().colForm->empty());
  EXPECT_EQ(state().TipoSessione, kSessioneNessuna);
}

TEST_F(StartupTest, ClosesARunningImportProgram) {
  NewHome();
  Installation();
  const fs::path log = home_ / "vminer.log";
  ScopedEnv env(testing::kVminerLogVariable, log.string());
  const fs::path miner = testing::InstallVminer(home_);
  Start();
  EXPECT_FALSE(state().vMinerAperto);

  ASSERT_FALSE(process::StartDetached(miner, {}));
  ASSERT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "start").size() == 1; }));
  EXPECT_EQ(Start(), EsitoAvvio::kPronto);
  EXPECT_TRUE(state().vMinerAperto);
  EXPECT_TRUE(WaitUntil([&] { return testing::VminerLogEvents(log, "signal").size() == 1; }));
  testing::KillInstances(miner);
}

TEST_F(StartupTest, ADataSourceListedInAnotherLetterCaseIsFound) {
  NewHome();
  Installation("[Configurazione]\nVersioneDB=SqlServer\nDSNNarvos=NARVOSPROVA\n");
  odbc_.AddDataSource("NarvosProva", "SQLite3",
                      "Database=" + (home_ / "Narvos2000.mdb").string() + "\n");
  EXPECT_TRUE(TrovaFonteDati("narvosprova"));
  EXPECT_FALSE(TrovaFonteDati("NarvosProv"));
  EXPECT_EQ(Start(), EsitoAvvio::kPronto) << (shown().empty() ? "" : shown()[0].text);
  EXPECT_EQ(state().iVersioneDB, kDatabaseSqlServer);
  ASSERT_NE(state().cnPrincipale, nullptr);
  EXPECT_EQ(state().cnPrincipale->backend(), db::Backend::kOdbc);
}

}  // namespace
}  // namespace narvos::wizard

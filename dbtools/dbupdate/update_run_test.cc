#include "dbtools/dbupdate/update_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "dbtools/dbupdate/dbupdate_test_support.h"
#include "dbtools/dbupdate/update_error.h"
#include "platform/test_unprivileged.h"

namespace narvos::dbupdate {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::Dated;
using testing::Dump;
using testing::Rows;

std::string SetupValue(const fs::path& folder) {
  auto conn = testing::OpenFile(folder / "setup.mdb");
  return conn
      ->QueryScalar(
          "SELECT sValue FROM Opzioni WHERE sSection = 'swing' AND "
          "sEntry = 'abilita'")
      ->AsText();
}

class Run : public testing::OlderFolder {
 protected:
  void Start(std::string marker = "0", ProductUpgrades upgrades = ProductUpgrades::Standard()) {
    run_ = std::make_unique<UpdateRun>(bench_.view, bench_.clock, testing::ProgramTexts(marker),
                                       bench_.folder, std::move(upgrades), 50);
    run_->Form_Load();
    run_->Form_Activate();
  }
  void Setting(const char* key, std::optional<const char*> value) {
    ini::IniFile ini(bench_.folder / "Narvos2000.ini");
    if (value) {
      ini.Write("Configurazione", key, *value);
    } else {
      ini.DeleteKey("Configurazione", key);
    }
  }
  std::vector<std::string> Local(size_t i) { return Dump(LocalLists()[i]); }
  std::vector<std::string> Everything() {
    std::vector<std::string> all = Dump(product_);
    std::vector<fs::path> files = in_use_;
    for (const auto& p : LocalLists()) files.push_back(p);
    files.push_back(bench_.folder / "setup.mdb");
    for (const auto& p : files) {
      for (auto& line : Dump(p)) all.push_back(std::move(line));
    }
    return all;
  }
  std::unique_ptr<UpdateRun> run_;
};

TEST_F(Run, OlderInstallationIsUpgradedAndLoggedAndASecondRunChangesNothing) {
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCompleted);
  EXPECT_EQ(bench_.view.centred, 1);
  EXPECT_EQ(bench_.view.messages.front(), "Update di Narvo's 2002...");
  EXPECT_EQ(bench_.view.messages[1], "Aggiornamento dei dati della rubrica in corso...");
  EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento terminato");
  EXPECT_TRUE(bench_.view.questions.empty());
  EXPECT_EQ(bench_.clock.pauses, (std::vector<int>{500, 1500}));
  EXPECT_EQ(SetupValue(bench_.folder), "1");

  std::vector<std::string> want = {
      "", Dated("INIZIO AGGIORNAMENTO"), Dated("Listino LineaAzzurra.mdb....OK"),
      Dated("Listino Teleconnessa.mdb....OK"), Dated("Listino Voxitalia.mdb....OK")};
  for (const auto& p : in_use_) want.push_back(Dated("Listino " + p.string() + "....OK"));
  const auto log = bench_.Log();
  ASSERT_GT(log.size(), want.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + want.size()), want);
  EXPECT_EQ(log[log.size() - 2], Dated("DB Narvos2000 (Access)....AGGIORNATO"));
  EXPECT_EQ(log.back(), Dated("AGGIORNAMENTO TERMINATO CON SUCCESSO"));
  for (const auto& p : LocalLists()) {
    EXPECT_EQ(Rows(*testing::OpenFile(p), "SELECT sValue FROM Opzioni"),
              (std::vector<std::string>{"Euro"}));
  }
  EXPECT_EQ(Count(*testing::OpenFile(product_), "SELECT count(*) FROM Eventi"), 0);

  // Closing the window is refused; a later activation only ends the program.
  EXPECT_TRUE(run_->Form_QueryUnload());
  run_->Form_Activate();
  EXPECT_EQ(bench_.Log().size(), log.size());

  const auto after = Everything();
  bench_.view = {};
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCompleted);
  EXPECT_EQ(Everything(), after);
  const auto second = bench_.Log();
  ASSERT_GT(second.size(), log.size() + 1);
  EXPECT_EQ(second[log.size()], "");  // each run starts with an empty line
  EXPECT_EQ(second[log.size() + 1], Dated("INIZIO AGGIORNAMENTO"));
  EXPECT_EQ(second.back(), Dated("AGGIORNAMENTO TERMINATO CON SUCCESSO"));
}

TEST_F(Run, ThirdPriceListFailingUndoesTheFirstTwo) {
  fs::remove(bench_.folder / "Voxitalia.mdb");
  const fs::path failing = bench_.folder / "Zeta.mdb";
  fixtures::WriteOlderPriceList(failing, Model(), 1);
  testing::OpenFile(failing)->Execute("ALTER TABLE Listino DROP COLUMN cCostoRisposta");
  const fs::path linea = bench_.folder / "LineaAzzurra.mdb",
                 tele = bench_.folder / "Teleconnessa.mdb";
  const auto first = Dump(linea), second = Dump(tele), product = Dump(product_);
  bench_.view.Then(Answer::kOk);

  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
  ASSERT_EQ(bench_.view.questions.size(), 1u);
  EXPECT_EQ(bench_.view.questions[0].title, "Narvo's 2002 - Aggiornamento");
  EXPECT_EQ(bench_.view.questions[0].buttons, Buttons::kOk);
  // The message and the log say what stands (nothing) and what was undone.
  const std::string esito =
      "Restano aggiornati: nessuno\r\nRimasti come erano: " + failing.string() + "; " +
      (bench_.folder / "setup.mdb").string() + "; " + linea.string() + "; " + tele.string();
  EXPECT_EQ(bench_.view.questions[0].text,
            bench_.ctx.Text(109) + "\r\nZeta.mdb\r\n" + bench_.ctx.Text(110) + "\r\n\r\n" + esito);
  EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento annullato");
  EXPECT_EQ(bench_.clock.pauses, (std::vector<int>{500, 500}));

  const auto log = bench_.Log();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[2], Dated("Listino LineaAzzurra.mdb....OK"));
  EXPECT_EQ(log[3], Dated("Listino Teleconnessa.mdb....OK"));
  EXPECT_EQ(log[4], Dated("Listino " + failing.string() + "....ERRORE"));
  EXPECT_EQ(log[5], "Descrizione:");
  EXPECT_EQ(log[6].rfind("Errore 0 - colonna inesistente (" + failing.string() +
                            ") — testo originale: no such column: cCostoRisposta",
                            0), 0u) << log[6];
  EXPECT_EQ(log[7] + "\r\n" + log[8], esito);
  EXPECT_EQ(log[9], Dated("AGGIORNAMENTO ANNULLATO"));
  EXPECT_EQ(Dump(linea), first);
  EXPECT_EQ(Dump(tele), second);
  EXPECT_EQ(Dump(product_), product);
  EXPECT_EQ(SetupValue(bench_.folder), "0");
}

TEST_F(Run, ClientVersioneDbAndTheMarkerChooseWhatIsUpgraded) {
  struct Case {
    const char* name;
    std::optional<const char*> client, versione;
    const char* marker;
    const char* want;  // "access", "sql" or "" (none)
  };
  const Case kCases[] = {
      {"client no, Access", "NO", "ACCESS", "0", "access"},
      {"lower case", "no", "access", "0", "access"},
      {"version missing", "NO", std::nullopt, "0", "sql"},
      {"server", "No", "SQLSERVER", "0", "sql"},
      {"client", "SI", "ACCESS", "0", ""},
      {"client empty", "", "ACCESS", "0", ""},
      {"client missing", std::nullopt, "ACCESS", "0", ""},
      {"marker 1", "NO", "ACCESS", "1", "access"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh copy of the folder
    bench_.view = {};
    Setting("Client", c.client);
    Setting("VersioneDB", c.versione);
    std::string chosen, name;
    ProductUpgrades upgrades{
        [&](UpdateContext&, const std::string& n) { chosen = "access", name = n; },
        [&](UpdateContext&, const std::string& n) { chosen = "sql", name = n; }};
    Start(c.marker, upgrades);
    EXPECT_EQ(chosen, c.want);
    if (!chosen.empty()) {
      EXPECT_EQ(name, product_.string());
    }
    EXPECT_EQ(bench_.view.ended, ExitStatus::kCompleted);
    // Only marker 0 sets the option of setup.mdb and upgrades the local price lists.
    const bool zero = std::string(c.marker) == "0";
    EXPECT_EQ(SetupValue(bench_.folder), zero ? "1" : "0");
    EXPECT_EQ(testing::OpenFile(LocalLists()[0])->TableExists("Opzioni"), zero);
  }
}

TEST_F(Run, MissingDbForImpPassesAnEmptyName) {
  Setting("DbForImp", std::nullopt);
  std::optional<std::string> name;
  Start("1", {[&](UpdateContext&, const std::string& n) { name = n; }, {}});
  EXPECT_EQ(name, "");
}

TEST_F(Run, HeldProductDatabaseCancelledEndsTheRunWithoutAMessage) {
  const auto local = Local(0);
  auto holder = testing::Hold(product_);
  bench_.view.Then(Answer::kCancel);
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
  ASSERT_EQ(bench_.view.questions.size(), 1u);  // the retry question, no message after it
  EXPECT_EQ(bench_.view.questions[0].buttons, Buttons::kRetryCancel);
  EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento annullato");
  const auto log = bench_.Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 5], Dated("DB Narvos2000 (Access)....ERRORE IN FASE DI APERTURA"));
  EXPECT_EQ(log[log.size() - 4].rfind("Descrizione errore: ", 0), 0u);
  EXPECT_EQ(log[log.size() - 3], "Restano aggiornati: nessuno");
  EXPECT_EQ(log[log.size() - 2].rfind("Rimasti come erano: ", 0), 0u);
  EXPECT_EQ(log.back(), Dated("AGGIORNAMENTO ANNULLATO"));
  holder->Rollback();
  EXPECT_EQ(Local(0), local);  // the default workspace rolled back too
  EXPECT_EQ(SetupValue(bench_.folder), "0");
}

TEST_F(Run, PriceListInUseThatIsALocalOneIsUpgradedOnceWithoutAQuestion) {
  const fs::path local = LocalLists()[0];
  {
    auto db = testing::OpenFile(product_);
    const db::Value p[] = {local.string()};
    db->Execute("UPDATE Carrier SET sDbTariffe = ? WHERE lPKId = (SELECT min(lPKId) FROM Carrier)",
                p);
  }
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCompleted);
  EXPECT_TRUE(bench_.view.questions.empty());
  const auto log = bench_.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), Dated("Listino " + local.string() + "....OK")),
            log.end());
  auto conn = testing::OpenFile(local);
  EXPECT_EQ(Rows(*conn, "SELECT sValue FROM Opzioni"), (std::vector<std::string>{"Euro"}));
  // Divided once: the first tariff row holds the euro amount again.
  const auto euro = fixtures::PriceRows(Model(), 0);
  EXPECT_NEAR(conn->QueryScalar("SELECT cCostoMinuto FROM Listino ORDER BY PKID")->AsDouble(),
              euro[0].costo_minuto.ToDouble(), 0.0005);
}

TEST_F(Run, LogThatCannotBeWrittenEndsTheRunBeforeAnyDatabaseIsOpened) {
  fs::create_directory(bench_.folder / "dbupdateLog.txt");
  const auto before = Everything();
  bench_.view.Then(Answer::kOk);
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
  ASSERT_EQ(bench_.view.questions.size(), 1u);
  EXPECT_NE(bench_.view.questions[0].text.find("dbupdateLog.txt"), std::string::npos);
  EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento annullato");
  EXPECT_EQ(Everything(), before);
}

// A settings file that exists but cannot be read (its mode lets only its
// owner read it, as gendata writes it, and another user runs the program;
// a folder of that name) would read as one without keys: a client
// workstation, the product database left alone and the run reported as
// successful. It ends the run as undone instead, naming the file and the
// cause, and every database stays as it was.
TEST_F(Run, ASettingsFileThatCannotBeReadUndoesTheRunNamingItAndTheCause) {
  struct Case {
    const char* name;
    bool folder;  // a folder where the file goes; else a file it may not read
    const char* cause;
  };
  const Case cases[] = {
      {"a file its user may not read", false, "permesso negato (%) — testo originale: Permission denied"},
      {"a folder of that name", true, "è una cartella (%) — testo originale: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh copy of the folder
    bench_.view = {};
    const fs::path ini = bench_.folder / "Narvos2000.ini";
    if (c.folder) {
      fs::remove(ini);
      fs::create_directory(ini);
    } else {
      fs::permissions(bench_.dir.path(), fs::perms::owner_all | fs::perms::others_exec);
      narvos::testing::GiveToUnprivilegedUser(bench_.folder);
      fs::permissions(ini, fs::perms::none);
    }
    const auto before = Everything();
    std::string line = "Impossibile leggere il file delle impostazioni: " + std::string(c.cause);
    line.replace(line.find('%'), 1, ini.string());
    auto scenario = [&] {
      bench_.view.Then(Answer::kOk);
      Start();
      EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
      ASSERT_EQ(bench_.view.questions.size(), 1u);
      const std::string esito = "Restano aggiornati: nessuno\r\nRimasti come erano: " +
                                (bench_.folder / "setup.mdb").string();
      EXPECT_EQ(bench_.view.questions[0].text, line + "\r\n\r\n" + esito);
      EXPECT_EQ(bench_.view.questions[0].title, "Narvo's 2002 - Aggiornamento");
      EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento annullato");
      const auto log = bench_.Log();
      ASSERT_GE(log.size(), 5u);
      EXPECT_EQ(log[log.size() - 4], line);
      EXPECT_EQ(log[log.size() - 3] + "\r\n" + log[log.size() - 2], esito);
      EXPECT_EQ(log.back(), Dated("AGGIORNAMENTO ANNULLATO"));
    };
    if (c.folder) {
      scenario();
    } else {
      narvos::testing::AsUnprivilegedUser(scenario);
    }
    EXPECT_EQ(Everything(), before);
  }
}

// The log is appended to while the databases are open: a log that is one of
// them (a link to the product database or to a price list, of the folder or
// in use, a link to a file a database keeps beside it) is never written,
// nothing is appended to it, and the run ends as undone before it opens any
// of them. A product database that `DbForImp`
// names through a link keeps its log and shared memory beside its target,
// where another program holds a committed change in the log meanwhile: a
// log reaching any of those is refused the same.
TEST_F(Run, ALogThatIsADatabaseIsNeverWritten) {
  struct Case {
    const char* name;
    bool linked;  // Narvos2000.mdb a link to dati/db.mdb
    std::function<void(const fs::path& log, const fs::path& database)> make;
    // The log reaches a price list (rollback journal: no reader writes it),
    // whose bytes are compared, or a journal, which stays absent.
    bool price_list = false;
  };
  const auto link_to = [](std::string suffix) {
    return [suffix](const fs::path& log, const fs::path& database) {
      fs::create_symlink(database.string() + suffix, log);
    };
  };
  const Case cases[] = {
      {"a link to the product database", false, link_to("")},
      {"a hard link to a price list of the folder", false,
       [&](const fs::path& log, const fs::path&) { fs::create_hard_link(LocalLists()[0], log); },
       true},
      {"a link to the product database's log, not there yet", false, link_to("-wal")},
      {"a link to the linked database's target", true, link_to("")},
      {"a link to the target's log", true, link_to("-wal")},
      {"a link to the target's shared memory", true, link_to("-shm")},
      {"a link to a price list in use's journal, not there", false,
       [&](const fs::path& log, const fs::path&) {
         fs::create_symlink(in_use_.back().string() + "-journal", log);
       },
       true},
      {"a link to a price list in use", false,
       [&](const fs::path& log, const fs::path&) { fs::create_symlink(in_use_[0], log); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bench_.view = {};
    fs::path database = product_;
    std::unique_ptr<db::Connection> holder;
    if (c.linked) {
      database = bench_.folder / "dati" / "db.mdb";
      fs::create_directories(database.parent_path());
      fs::rename(product_, database);
      fs::create_symlink("dati/db.mdb", product_);
      db::OpenOptions wal;
      wal.wal = true;
      holder = db::OpenSqliteFile(product_.string(), wal);
      holder->Query("PRAGMA wal_autocheckpoint=0");
      holder->Execute("DELETE FROM Chiamate");
      ASSERT_TRUE(fs::exists(database.string() + "-wal"));
    }
    const fs::path log = bench_.folder / "dbupdateLog.txt";
    c.make(log, database);
    const bool reached = fs::exists(log);
    const std::string reached_bytes = reached ? narvos::testing::ReadBytes(log) : "";
    const auto before = Everything();
    const std::string wal = narvos::testing::ReadBytes(database.string() + "-wal");
    bench_.view.Then(Answer::kOk);
    Start();
    EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
    ASSERT_EQ(bench_.view.questions.size(), 1u);
    EXPECT_EQ(bench_.view.questions[0].text.rfind("Impossibile scrivere il file " + log.string() +
                                                      ": \xC3\xA8 il database ",
                                                  0),
              0u)
        << bench_.view.questions[0].text;
    EXPECT_EQ(bench_.view.messages.back(), "Aggiornamento annullato");
    EXPECT_EQ(Everything(), before);
    if (c.price_list) {
      EXPECT_EQ(fs::exists(log), reached);
      EXPECT_TRUE(narvos::testing::ReadBytes(log) == reached_bytes) << "appended to";
    }
    EXPECT_EQ(narvos::testing::ReadBytes(database.string() + "-wal"), wal);
    if (holder) {
      EXPECT_EQ(Count(*holder, "SELECT count(*) FROM Chiamate"), 0);
    }
  }
}

TEST_F(Run, CommitFailingMidwayNamesTheCommittedFiles) {
  Setting("Client", "SI");
  // setup.mdb is opened first and so committed last; a reader keeps it.
  db::OpenOptions read_only;
  read_only.read_only = true;
  auto reader = db::OpenSqliteFile((bench_.folder / "setup.mdb").string(), read_only);
  reader->Begin();
  bench_.view.script.push_back([&](const testing::Question&) { return Answer::kOk; });
  run_ = std::make_unique<UpdateRun>(bench_.view, bench_.clock, testing::ProgramTexts("0"),
                                     bench_.folder, ProductUpgrades::Standard(), 50);
  run_->Form_Load();
  // From its first read on, the reader holds a shared lock on the file.
  reader->QueryScalar("SELECT count(*) FROM sqlite_master");
  run_->Form_Activate();
  reader->Rollback();

  EXPECT_EQ(bench_.view.ended, ExitStatus::kCancelled);
  const auto log = bench_.Log();
  ASSERT_GE(log.size(), 6u);
  const std::string vox = (bench_.folder / "Voxitalia.mdb").string(),
                    tele = (bench_.folder / "Teleconnessa.mdb").string(),
                    linea = (bench_.folder / "LineaAzzurra.mdb").string();
  EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
            (std::vector<std::string>{
                "Aggiornamento già confermato: " + vox, "Aggiornamento già confermato: " + tele,
                "Aggiornamento già confermato: " + linea,
                "Restano aggiornati: " + vox + "; " + tele + "; " + linea,
                "Rimasti come erano: " + (bench_.folder / "setup.mdb").string(),
                Dated("AGGIORNAMENTO ANNULLATO")}));
  EXPECT_EQ(SetupValue(bench_.folder), "0");
  EXPECT_EQ(Rows(*testing::OpenFile(LocalLists()[0]), "SELECT sValue FROM Opzioni"),
            (std::vector<std::string>{"Euro"}));
}

// A disk that fills while the run converts the price lists: the program
// folder's Voxitalia.mdb, the largest file, cannot grow (the size of a file
// the run may write is bounded, as a full disk bounds it), so its commit,
// the default workspace's, fails after the product database and its price
// lists in use committed. The run ends as undone, as before, and the
// message and the log say what stands (the product database, converted)
// and what was undone (the program folder's files). A second run completes
// the upgrade.
TEST_F(Run, ADiskThatFillsDuringTheConversionSaysWhatStands) {
  const fs::path vox = bench_.folder / "Voxitalia.mdb";
  {
    auto conn = testing::OpenFile(vox);
    conn->Execute("CREATE TABLE Riempitivo (x BLOB)");
    for (int i = 0; i < 4; ++i) conn->Execute("INSERT INTO Riempitivo VALUES (zeroblob(60000))");
  }
  const auto vox_before = Dump(vox);
  const rlim_t limit = static_cast<rlim_t>(fs::file_size(vox) + 4096);
  ASSERT_GT(limit, 200000u);
  const fs::path question = bench_.dir / "domanda.txt";
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    bench_.view.script.push_back([&](const testing::Question& q) {
      narvos::testing::WriteBytes(question, q.text);
      return Answer::kOk;
    });
    Start();
    std::_Exit(bench_.view.ended == ExitStatus::kCancelled ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // undone

  // The product database stands converted, with its price lists in use;
  // the program folder's files are as they were.
  EXPECT_EQ(testing::Valuta(*testing::OpenFile(product_)), "Euro");
  for (const auto& p : in_use_) EXPECT_EQ(testing::Valuta(*testing::OpenFile(p)), "Euro") << p;
  EXPECT_EQ(Dump(vox), vox_before);
  EXPECT_EQ(SetupValue(bench_.folder), "0");
  std::string stanno;
  for (auto p = in_use_.rbegin(); p != in_use_.rend(); ++p) stanno += p->string() + "; ";
  stanno += product_.string();
  // The program folder's files in the order the run opened them: setup.mdb,
  // then the price lists by name.
  std::vector<fs::path> locali = LocalLists();
  std::sort(locali.begin(), locali.end());
  std::string annullati = (bench_.folder / "setup.mdb").string();
  for (const auto& p : locali) annullati += "; " + p.string();
  const std::string esito =
      "Restano aggiornati: " + stanno + "\r\nRimasti come erano: " + annullati;
  const std::string testo = narvos::testing::ReadBytes(question);
  EXPECT_NE(testo.find("(" + vox.string() + ")"), std::string::npos) << testo;
  EXPECT_TRUE(testo.ends_with("\r\n\r\n" + esito)) << testo;
  const auto log = bench_.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{
                Dated("DB Narvos2000 (Access)....AGGIORNATO"), "Restano aggiornati: " + stanno,
                "Rimasti come erano: " + annullati, Dated("AGGIORNAMENTO ANNULLATO")}));

  // With room on the disk, the next run completes what this one left.
  bench_.view = {};
  Start();
  EXPECT_EQ(bench_.view.ended, ExitStatus::kCompleted);
  for (const auto& p : LocalLists()) EXPECT_EQ(testing::Valuta(*testing::OpenFile(p)), "Euro") << p;
  EXPECT_EQ(SetupValue(bench_.folder), "1");
}

}  // namespace
}  // namespace narvos::dbupdate

// The program itself, run as a process on a generated program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbtools/sqlsetup/database_server.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "platform/db/values.h"
#include "procfront_test_dir.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

using testing::TempDir;

using Result = narvos::testing::ProgramRun;

Result RunCallproc(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                   const std::filesystem::path& err_file) {
  return narvos::testing::RunProgram(CALLPROC_PATH, args, extra, err_file);
}

// `callproc /U` on `folder` without root's rights.
Result RunUnprivileged(const std::filesystem::path& folder, const std::filesystem::path& err_file) {
  std::vector<std::string> command = narvos::testing::UnprivilegedCommand(CALLPROC_PATH, {"/U"});
  const std::string program = command.front();
  command.erase(command.begin());
  return narvos::testing::RunProgram(program, command, {"NARVOS_HOME=" + folder.string()},
                                     err_file);
}

// Replaces the value of `key` in an INI file written by the fixtures (lines
// end with CR LF; the value may hold a CR of its own).
void SetKey(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  std::string text = narvos::testing::ReadBytes(file);
  const size_t at = text.find("\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key;
  const size_t start = at + key.size() + 2;
  text.replace(start, text.find("\r\n", start) - start, value);
  narvos::testing::WriteBytes(file, text);
}

int64_t Count(const std::filesystem::path& db_file, const std::string& where) {
  auto c = db::OpenSqliteFile(db_file.string());
  return c->QueryScalar("SELECT count(*) FROM Chiamate WHERE " + where)->AsInt();
}

class CallprocProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    folder = fixtures::BuildProgramFolder(dir.path() / "prog", plan);
  }
  TempDir dir;
  fixtures::ProgramFolder folder;
};

TEST_F(CallprocProcessTest, UnattendedRunWithoutADisplayCostsEverySelectedCall) {
  int64_t calls = Count(folder.product_db, "1=1");
  ASSERT_GT(calls, 0);
  ASSERT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
  EXPECT_NE(r.err.find("Chiamate processate: " + std::to_string(calls)), std::string::npos)
      << r.err;
}

// gendata's complete folder as `callproc /U` costs it: from each site, a
// call to another site's city costs the national rate, as a call to a city
// whose urban group no price list holds (Genova) does, while a call to the
// site's own city costs the urban rate.
TEST_F(CallprocProcessTest, EachSiteCostsTheOtherSitesCitiesAtTheNationalRate) {
  const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  ASSERT_GE(model.sites.size(), 3u);
  const std::string genova = "0104567890";
  auto numero = [](const std::string& area) {
    return area + std::string("4567890123").substr(0, 10 - area.size());
  };
  {
    db::OpenOptions wal;
    wal.wal = true;
    auto conn = db::OpenSqliteFile(folder.product_db.string(), wal);
    conn->Execute("DELETE FROM Chiamate");
    for (const fixtures::Site& s : model.sites) {
      std::string derivato;
      for (const fixtures::Extension& e : model.extensions) {
        if (e.sito == s.codice && derivato.empty()) derivato = e.numero;
      }
      std::vector<std::string> numeri = {genova};
      for (const fixtures::Site& o : model.sites) numeri.push_back(numero(o.area));
      for (const std::string& n : numeri) {
        const db::Value riga[] = {DateSerial(2025, 3, 12),
                                  TimeSerial(10, 0, 0),
                                  TimeSerial(0, 2, 0),
                                  int64_t{0},
                                  s.codice,
                                  derivato,
                                  "O",
                                  "1",
                                  int64_t{0},
                                  n};
        conn->Execute(
            "INSERT INTO Chiamate (dData, dOra, dDurata, lScatti, sSito, sDerivato, sTipo, sLinea, "
            "iStato, sNumero) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            riga);
      }
    }
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  ASSERT_EQ(r.status, 0) << r.err;

  // Cost and carrier of each call, by site and number.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> costi;
  auto conn = db::OpenSqliteFile(folder.product_db.string());
  for (auto c = conn->Query("SELECT sSito, sNumero, cCosto1_c, sCarrier1_c FROM Chiamate");
       !c->Eof(); c->MoveNext()) {
    costi[{c->Get(0).AsText(), c->Get(1).AsText()}] = {c->Get(2).AsText(), c->Get(3).AsText()};
  }
  for (const fixtures::Site& s : model.sites) {
    SCOPED_TRACE(s.nome);
    const auto nazionale = costi.at({s.codice, genova});
    EXPECT_EQ(nazionale.second, model.carriers[0].name);
    EXPECT_NE(nazionale.first, "0");
    for (const fixtures::Site& o : model.sites) {
      SCOPED_TRACE(o.area_name);
      const auto costo = costi.at({s.codice, numero(o.area)});
      if (o.codice == s.codice) {
        EXPECT_EQ(costo.second, model.carriers[1].name);
        EXPECT_NE(costo.first, nazionale.first);
      } else {
        EXPECT_EQ(costo, nazionale);
      }
    }
  }
}

TEST_F(CallprocProcessTest, UnattendedRunFirstNamesItsFolderSettingsAndDatabase) {
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Cartella del programma: " + folder.root.string() +
                            "\nFile delle impostazioni: " + folder.ini.string() +
                            "\nDatabase: " + folder.product_db.string() + "\n",
                        0),
            0u)
      << r.err;
}

TEST_F(CallprocProcessTest, ACopiedFolderCostsItsOwnDatabase) {
  const std::filesystem::path copy = dir.path() / "copia";
  std::filesystem::copy(folder.root, copy, std::filesystem::copy_options::recursive);
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + copy.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Database: " + (copy / "Narvos2000.mdb").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Count(copy / "Narvos2000.mdb", "sGiorno_c IS NULL"), 0);
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
}

TEST_F(CallprocProcessTest, AMissingFolderOrSettingsFileIsNamedWithItsPath) {
  std::filesystem::remove(folder.ini);
  const std::filesystem::path missing = dir.path() / "assente";
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string line;
  } cases[] = {
      {"no settings file", folder.root,
       "File delle impostazioni mancante: " + (folder.root / "Narvos2000.ini").string()},
      {"no folder", missing,
       "File delle impostazioni mancante: " + (missing / "Narvos2000.ini").string() +
           " (la cartella del programma non esiste)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + c.folder.string()}, dir.path() / "err");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Narvo's Processor: " + c.line + "\nImpossibile leggere dal file '" +
                         (c.folder / "Narvos2000.ini").string() + "' il nome del DSN."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

// A settings file that exists but cannot be read (its mode lets only its
// owner read it, and another user runs the program; a folder of that name)
// is not taken for one without keys: after the folder and the file, one
// line names it with the cause, and nothing is costed.
TEST_F(CallprocProcessTest, ASettingsFileThatCannotBeReadIsNamedWithTheCause) {
  struct Case {
    const char* name;
    bool folder;
    const char* cause;
    const char* original;
  } cases[] = {
      {"a file its user may not read", false, "permesso negato", "Permission denied"},
      {"a folder of that name", true, "è una cartella", "Is a directory"},
  };
  narvos::testing::GiveToUnprivilegedUser(dir.path());
  const std::string text = narvos::testing::ReadBytes(folder.ini);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      std::filesystem::remove(folder.ini);
      std::filesystem::create_directory(folder.ini);
    } else {
      ASSERT_EQ(chmod(folder.ini.c_str(), 0), 0);
    }
    Result r = RunUnprivileged(folder.root, dir.path() / "err");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Cartella del programma: " + folder.root.string() +
                         "\nFile delle impostazioni: " + folder.ini.string() +
                         "\nNarvo's Processor: Impossibile leggere il file delle impostazioni: " +
                         c.cause + " (" + folder.ini.string() +
                         ") — testo originale: " + c.original + "\n");
    EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
    std::filesystem::remove_all(folder.ini);
    narvos::testing::WriteBytes(folder.ini, text);
    narvos::testing::GiveToUnprivilegedUser(folder.ini);
  }
}

TEST_F(CallprocProcessTest, ADatabaseThatCannotBeWrittenIsRefusedBeforeAnyCallIsCosted) {
  struct Case {
    const char* name;
    mode_t file_mode, folder_mode;
    std::string message;
  } cases[] = {
      {"file its user may not read", 0000, 0755,
       "Narvo's Processor: Il database " + folder.product_db.string() +
           " non si può leggere (permesso negato — testo originale: Permission denied): "
           "nessuna chiamata potrebbe essere letta né salvata."},
      {"read-only file", 0444, 0755,
       "Narvo's Processor: Il database " + folder.product_db.string() +
           " si apre in sola lettura ("},
      {"folder that refuses the journal", 0644, 0555,
       "Narvo's Processor: La cartella " + folder.root.string() + " del database " +
           folder.product_db.string() + " non permette di scrivere il giornale accanto al file ("},
  };
  narvos::testing::GiveToUnprivilegedUser(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(folder.product_db.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.root.c_str(), c.folder_mode), 0);
    Result r = RunUnprivileged(folder.root, dir.path() / "err");
    ASSERT_EQ(chmod(folder.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.product_db.c_str(), 0644), 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Scrittura fallita"), std::string::npos) << r.err;
    EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
  }
  // The same folder, writable again, is costed by the same user.
  Result r = RunUnprivileged(folder.root, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0);
}

TEST_F(CallprocProcessTest, ASelectionOfNoCallSaysSo) {
  SetKey(folder.vproc_ini, "Where", "1 = 0");
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0 chiamate selezionate\n"), std::string::npos) << r.err;
}

// From and Until read as the Italian regional settings read a date, on 600
// calls of 1 to 12 January 2025: a run costs the calls of the days they
// name, or refuses a text that is no date with status 2, naming the key and
// the text, and costs nothing (the text in the condition would be
// arithmetic: 2025/01/05 is 405, a day of 1901).
TEST(CallprocFromUntil, ADayWrittenAsTheRegionalSettingsWriteItCostsThatDaysCalls) {
  TempDir dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 600;
  plan.days = 12;
  plan.seed = 3;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir.path() / "prog", plan);
  struct Case {
    const char* from;
    const char* until;
    const char* same;  // the calls it costs, as a condition; null: refused
  };
  const Case cases[] = {
      {"2025/01/05", "", "dData >= {d '2025-01-05'}"},
      {"", "2025/01/03", "dData <= {d '2025-01-03'}"},
      {"5 gennaio 2025", "2025-01-07 18:30", "dData BETWEEN {d '2025-01-05'} AND {d '2025-01-07'}"},
      {"03-01-25", "9-gen-2025", "dData BETWEEN {d '2025-01-03'} AND {d '2025-01-09'}"},
      {"5.1.2025", "5/1/2025", "dData = {d '2025-01-05'}"},
      {"29/02/2025", "", nullptr},
      {"2025-13-01", "", nullptr},
      {"1/13/2025", "", nullptr},
      {"", "dopodomani", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " | " + c.until);
    db::OpenSqliteFile(folder.product_db.string())
        ->Execute("UPDATE Chiamate SET sGiorno_c = NULL WHERE sGiorno_c IS NOT NULL");
    SetKey(folder.vproc_ini, "From", c.from);
    SetKey(folder.vproc_ini, "Until", c.until);
    const Result r =
        RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
    const int64_t costed = Count(folder.product_db, "sGiorno_c IS NOT NULL");
    if (c.same == nullptr) {
      const std::string key = *c.from != '\0' ? "From" : "Until";
      const std::string text = *c.from != '\0' ? c.from : c.until;
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("Selezione delle chiamate non valida: " + key + " non è una data: '" +
                           text + "'"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(costed, 0);
      continue;
    }
    const int64_t expected = Count(folder.product_db, c.same);
    EXPECT_GT(expected, 0);
    EXPECT_LT(expected, 600);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(costed, expected);
    EXPECT_EQ(
        Count(folder.product_db, "sGiorno_c IS NOT NULL AND NOT (" + std::string(c.same) + ")"), 0);
  }
}

TEST_F(CallprocProcessTest, UnattendedRunCostsOnlyTheSelection) {
  // Only outgoing calls.
  std::string text;
  {
    std::ifstream in(folder.vproc_ini);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  size_t where = text.find("Where=");
  ASSERT_NE(where, std::string::npos);
  text.insert(where + 6, "sTipo='O'");
  std::ofstream(folder.vproc_ini, std::ios::trunc) << text;

  int64_t selected = Count(folder.product_db, "sTipo='O'");
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), selected);
}

// `Table` a view of one department's calls, joined with the extensions:
// its calls are costed, each once and counted once even where the view
// gives it twice, and the other calls are left as they were. The
// extensions, or a join that gives their own key first, are refused, and
// nothing is costed.
TEST_F(CallprocProcessTest, ADepartmentsViewCostsItsCallsOnceAndAKeyOfTheExtensionsIsRefused) {
  const std::string join = "Chiamate c JOIN Derivati d ON d.sNumero=c.sDerivato AND d.sSito=c.sSito";
  int64_t scelte = 0;
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    const std::string reparto =
        conn->QueryScalar("SELECT d.sReparto FROM " + join + " ORDER BY d.lPKId LIMIT 1")->AsText();
    conn->Execute("CREATE VIEW vrep AS SELECT c.* FROM " + join +
                  " WHERE d.sReparto=" + db::QuoteSql(reparto));
    conn->Execute("CREATE VIEW vdoppia AS SELECT c.* FROM vrep c, "
                  "(SELECT 1 AS n UNION ALL SELECT 2) AS volte");
    scelte = conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE lPKId IN "
                               "(SELECT lPKId FROM vrep)")
                 ->AsInt();
  }
  ASSERT_GT(scelte, 0);
  ASSERT_LT(scelte, Count(folder.product_db, "1=1"));

  Result r;
  for (const char* tabella : {"Derivati d JOIN Chiamate c ON d.sNumero=c.sDerivato", "Derivati"}) {
    SCOPED_TRACE(tabella);
    SetKey(folder.vproc_ini, "Table", tabella);
    r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Selezione delle chiamate non valida: lPKId viene dalla tabella Derivati, "
                         "che non è una tabella delle chiamate (non ha la colonna dData)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
  }

  for (const char* tabella : {"vdoppia", "vrep"}) {
    SCOPED_TRACE(tabella);
    SetKey(folder.vproc_ini, "Table", tabella);
    r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Chiamate processate: " + std::to_string(scelte) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), scelte);
    EXPECT_EQ(Count(folder.product_db,
                    "sGiorno_c IS NOT NULL AND lPKId NOT IN (SELECT lPKId FROM vrep)"),
              0);
  }
}

// A view of the calls that leaves some of their columns out is refused as a
// selection, naming the first column it lacks; nothing is costed.
TEST_F(CallprocProcessTest, AViewThatLacksACallsColumnIsRefusedNamingIt) {
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    conn->Execute("CREATE VIEW vPoche AS SELECT lPKId, dData, dOra, sNumero FROM Chiamate");
  }
  SetKey(folder.vproc_ini, "Table", "vPoche");
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Selezione delle chiamate non valida: non restituisce la colonna "
                       "sGiorno_c della tabella delle chiamate Chiamate"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Elemento non trovato"), std::string::npos) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
}

TEST_F(CallprocProcessTest, UnattendedRunWithTheOffscreenWindowEndsToo) {
  Result r =
      RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string(), "QT_QPA_PLATFORM=offscreen"},
                  dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0);
}

// A run reads each settings file once, whichever face it shows: every step
// of its start takes what it needs from that one read.
TEST_F(CallprocProcessTest, ARunOpensEachSettingsFileOnce) {
  const struct {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"without a display", {}},
      {"with the window", {"QT_QPA_PLATFORM=offscreen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    narvos::testing::FolderOpens opens(folder.root);
    ASSERT_TRUE(opens.watching());
    std::vector<std::string> env = c.env;
    env.push_back("NARVOS_HOME=" + folder.root.string());
    Result r = RunCallproc({"/U"}, env, dir.path() / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(opens.Opens("Narvos2000.ini"), 1);
    EXPECT_EQ(opens.Opens("vproc.ini"), 1);
  }
}

// `callproc /U` on `folder` with its standard output and error into one
// pipe whose reader has gone before the program starts: its exit status, or
// 128 + the signal that ended it.
int RunIntoAClosedPipe(const std::filesystem::path& folder) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("NARVOS_HOME=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("NARVOS_HOME=" + folder.string());
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = CALLPROC_PATH;
  std::string unattended = "/U";
  char* argv[] = {program.data(), unattended.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  return narvos::testing::WaitProgram(pid);
}

// Standard output and error into a pipe whose reader has gone, before the
// first line or after a few bytes of it: the lines are lost, the run is
// not. Every call is costed and the status is the run's own.
TEST_F(CallprocProcessTest, AClosedPipeForItsLinesNeverEndsTheRun) {
  const int64_t calls = Count(folder.product_db, "1=1");
  ASSERT_GT(calls, 0);
  const std::filesystem::path fifo = dir.path() / "righe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool from_the_start : {true, false}) {
    SCOPED_TRACE(from_the_start ? "gone before the start" : "gone after the first bytes");
    {
      auto conn = db::OpenSqliteFile(folder.product_db.string());
      conn->Execute("UPDATE Chiamate SET sGiorno_c = NULL");
    }
    int status = -1;
    if (from_the_start) {
      status = RunIntoAClosedPipe(folder.root);
    } else {
      narvos::testing::ReaderThatGoesAway reader(fifo);
      ASSERT_TRUE(reader.ready());
      // Both lines' streams on the one pipe, as "2>&1 | head" gives them.
      status = narvos::testing::WaitProgram(narvos::testing::StartProgram(
          CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + folder.root.string()}, fifo, fifo));
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0);
  }
  // The same run with its lines read says every call was costed.
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    conn->Execute("UPDATE Chiamate SET sGiorno_c = NULL");
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Chiamate processate: " + std::to_string(calls)), std::string::npos)
      << r.err;
}

TEST_F(CallprocProcessTest, RelativeDatabaseNameInAnotherCaseIsTheProgramFoldersFile) {
  // DbForImp names the database relative to the program folder and in
  // another letter case; the engine must cost that file, not one found
  // from the working directory.
  SetKey(folder.ini, "DbForImp", "NARVOS2000.MDB");
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
}

TEST_F(CallprocProcessTest, RefusedContactRowCostsEveryCallAndEndsWithStatusThree) {
  std::string numero;
  {
    auto c = db::OpenSqliteFile(folder.product_db.string());
    numero = c->QueryScalar("SELECT sNumero FROM Rubrica ORDER BY lPKId LIMIT 1")->AsText();
    c->Execute("CREATE TRIGGER blocca BEFORE UPDATE ON Rubrica WHEN OLD.sNumero = '" + numero +
               "' BEGIN SELECT RAISE(ABORT, 'bloccato'); END");
    // One call names the contact.
    c->Execute("UPDATE Chiamate SET sNumero = '" + numero +
               "', sTipo = 'O' WHERE lPKId = (SELECT min(lPKId) FROM Chiamate)");
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 0) << r.err;
  EXPECT_NE(r.err.find("Rubrica " + numero), std::string::npos) << r.err;
}

TEST_F(CallprocProcessTest, AbsurdValuesLeaveTheirCallsUnsavedNamedAndEndWithStatusThree) {
  int64_t prima = 0, seconda = 0;
  {
    auto c = db::OpenSqliteFile(folder.product_db.string());
    prima = c->QueryScalar("SELECT min(lPKId) FROM Chiamate")->AsInt();
    seconda = c->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt();
    c->Execute("UPDATE Chiamate SET dData = 1e300 WHERE lPKId = " + std::to_string(prima));
    c->Execute("UPDATE Chiamate SET dDurata = -5 WHERE lPKId = " + std::to_string(seconda));
  }
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NULL"), 2) << r.err;
  EXPECT_NE(r.err.find("Chiamate non salvate: 2 (Overflow nella colonna dData della tabella "
                       "Chiamate (riga " +
                       std::to_string(prima) +
                       "); Overflow nella colonna dDurata della tabella Chiamate (riga " +
                       std::to_string(seconda) + "))"),
            std::string::npos)
      << r.err;
}

// Every call row of a product database by key, each as its columns' texts.
std::map<int64_t, std::vector<std::string>> CallRows(const std::filesystem::path& db_file) {
  auto c = db::OpenSqliteFile(db_file.string());
  std::map<int64_t, std::vector<std::string>> rows;
  for (auto cur = c->Query("SELECT * FROM Chiamate"); !cur->Eof(); cur->MoveNext()) {
    std::vector<std::string> row;
    for (int i = 0; i < cur->ColumnCount(); ++i) row.push_back(cur->Get(i).AsText());
    rows[cur->Get("lPKId").AsInt()] = std::move(row);
  }
  return rows;
}

// Absurd values in several calls, and an extension whose mark-up is beyond
// the range of money: each of those calls is left as it was and named (the
// value's table, column and row; for the extension's calls, the extension's
// row and the call's), the run ends with status 3, and every other call is
// costed as a run without them costs it, in either update mode.
TEST_F(CallprocProcessTest, EveryCallRefusedForAnAbsurdValueIsNamedAndTheOthersAreCosted) {
  // Three outgoing calls of one site that a run costs above zero, their
  // extension listed: they will be an extension's of their own.
  std::vector<int64_t> dell_interno;
  std::string sito;
  {
    const std::filesystem::path prova = dir.path() / "prova";
    std::filesystem::copy(folder.root, prova, std::filesystem::copy_options::recursive);
    ASSERT_EQ(RunCallproc({"/U"}, {"NARVOS_HOME=" + prova.string()}, dir.path() / "err").status,
              0);
    auto c = db::OpenSqliteFile((prova / "Narvos2000.mdb").string());
    sito = c->QueryScalar("SELECT c.sSito FROM Chiamate c WHERE c.sTipo = 'O' AND "
                          "c.cCosto1_c > 0 AND EXISTS (SELECT 1 FROM Derivati d WHERE "
                          "d.sNumero = c.sDerivato AND d.sSito = c.sSito) GROUP BY c.sSito "
                          "ORDER BY count(*) DESC LIMIT 1")
               ->AsText();
    const db::Value p[] = {db::Value(sito)};
    for (auto cur = c->Query("SELECT c.lPKId FROM Chiamate c WHERE c.sTipo = 'O' AND "
                             "c.cCosto1_c > 0 AND c.sSito = ? AND EXISTS (SELECT 1 FROM "
                             "Derivati d WHERE d.sNumero = c.sDerivato AND d.sSito = c.sSito) "
                             "ORDER BY c.lPKId DESC LIMIT 3",
                             p);
         !cur->Eof(); cur->MoveNext()) {
      dell_interno.push_back(cur->Get(0).AsInt());
    }
  }
  ASSERT_EQ(dell_interno.size(), 3u);
  // The same folder without absurd values, its extension's mark-up 0.
  const std::filesystem::path pulita = dir.path() / "pulita";
  std::filesystem::copy(folder.root, pulita, std::filesystem::copy_options::recursive);
  auto nuovo_interno = [&](const std::filesystem::path& db_file, const std::string& ricarico) {
    auto c = db::OpenSqliteFile(db_file.string());
    const db::Value p[] = {db::Value(sito)};
    c->Execute("INSERT INTO Derivati (sNumero, sSito, sNome, iPrivacy, bSwing, rRicaricoCosto, "
               "lTotMinuti, lTotChiamate, cTotCosto, lSogliaMinuti, lSogliaChiamate, "
               "cSogliaCosto) VALUES ('99999', ?, 'Prova', 0, 0, " +
                   ricarico + ", 0, 0, 0, 0, 0, 0)",
               p);
    for (int64_t k : dell_interno) {
      c->Execute("UPDATE Chiamate SET sDerivato = '99999' WHERE lPKId = " + std::to_string(k));
    }
    return c->QueryScalar("SELECT lPKId FROM Derivati WHERE sNumero = '99999'")->AsInt();
  };
  nuovo_interno(pulita / "Narvos2000.mdb", "0");
  const int64_t interno = nuovo_interno(folder.product_db, "1e300");
  // The absurd values, each in a call of its own, with the column that names
  // it.
  const std::pair<const char*, const char*> assurdi[] = {
      {"dDurata = -5", "dDurata"},
      {"dDurata = 1e300", "dDurata"},
      {"dDurata = -1e300", "dDurata"},
      {"dDurata = 1e20", "dDurata"},
      {"dData = 1e300", "dData"},
      {"dData = -700000", "dData"},
      {"dOra = 1e300", "dOra"},
      {"sGiorno_c = 'Lun', cCosto1_c = 9e15", "cCosto1_c"},
      {"sGiorno_c = 'Lun', cCosto1_c = -9e15", "cCosto1_c"},
  };
  std::map<int64_t, std::string> nominate;
  {
    auto c = db::OpenSqliteFile(folder.product_db.string());
    int64_t k = c->QueryScalar("SELECT min(lPKId) FROM Chiamate")->AsInt();
    for (const auto& [set, colonna] : assurdi) {
      c->Execute(std::string("UPDATE Chiamate SET ") + set + " WHERE lPKId = " +
                 std::to_string(k));
      nominate[k] = std::string("Overflow nella colonna ") + colonna +
                    " della tabella Chiamate (riga " + std::to_string(k) + ")";
      k += 7;
    }
  }
  for (int64_t k : dell_interno) {
    ASSERT_EQ(nominate.count(k), 0u);
    nominate[k] = "Overflow nella colonna rRicaricoCosto della tabella Derivati (riga " +
                  std::to_string(interno) + ") per la chiamata della tabella Chiamate (riga " +
                  std::to_string(k) + ")";
  }
  const auto prima = CallRows(folder.product_db);
  for (const char* modo : {"1", "0"}) {
    SCOPED_TRACE(std::string("TipoAggiornamento=") + modo);
    const std::filesystem::path copia = dir.path() / (std::string("assurda") + modo);
    const std::filesystem::path riferimento = dir.path() / (std::string("pulita") + modo);
    std::filesystem::copy(folder.root, copia, std::filesystem::copy_options::recursive);
    std::filesystem::copy(pulita, riferimento, std::filesystem::copy_options::recursive);
    SetKey(copia / "vproc.ini", "TipoAggiornamento", modo);
    SetKey(riferimento / "vproc.ini", "TipoAggiornamento", modo);
    const Result pulito =
        RunCallproc({"/U"}, {"NARVOS_HOME=" + riferimento.string()}, dir.path() / "err");
    ASSERT_EQ(pulito.status, 0) << pulito.err;
    const Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + copia.string()}, dir.path() / "err");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Chiamate non salvate: " + std::to_string(nominate.size()) + " ("),
              std::string::npos)
        << r.err;
    for (const auto& [k, testo] : nominate) EXPECT_NE(r.err.find(testo), std::string::npos) << testo;
    const auto dopo = CallRows(copia / "Narvos2000.mdb");
    const auto attese = CallRows(riferimento / "Narvos2000.mdb");
    ASSERT_EQ(dopo.size(), attese.size());
    for (const auto& [k, riga] : dopo) {
      if (nominate.count(k)) {
        EXPECT_EQ(riga, prima.at(k)) << "call " << k << " was written";
      } else {
        EXPECT_EQ(riga, attese.at(k)) << "call " << k << " differs from the clean run";
      }
    }
  }
}

TEST_F(CallprocProcessTest, MissingDatabaseEndsWithAClearMessageAndFailure) {
  std::filesystem::remove(folder.product_db);
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Narvo's Processor: Impossibile aprire il database per l'importazione "
                       "specificato nel file INI."),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder.product_db));
}

// The database the engine is handed, on the server form, when the program's
// own connection opens (DbForImp names a data source that works) and
// DSNNarvos does not: the engine's error keeps its number and text, and says
// why, in Italian, with the data source and the driver's own text; a missing
// or empty key is named with the settings file's full path. Nothing is
// costed. The data sources are the test's own (ODBCSYSINI of its own).
TEST_F(CallprocProcessTest, AnEngineDataSourceThatDoesNotOpenIsNamedWithTheCause) {
  constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  constexpr const char* kPgDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  if (!std::filesystem::exists(kSqliteDriver) || !std::filesystem::exists(kPgDriver)) {
    GTEST_SKIP() << "the SQLite or PostgreSQL ODBC driver is missing";
  }
  // The test server, for a database it does not hold.
  const char* server = std::getenv("NARVOS_PG_CONN");
  const bool with_server =
      server != nullptr && std::getenv("PGHOST") != nullptr && std::getenv("PGPORT") != nullptr;
  if (!with_server && std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
  std::string login = "narvos", password;
  if (with_server) {
    for (const auto& [key, value] : db::ParseConnectionText(server)) {
      if (key == "UID") login = value;
      if (key == "PWD") password = value;
    }
  }
  const std::filesystem::path odbc = dir.path() / "odbc";
  std::filesystem::create_directories(odbc);
  narvos::testing::WriteBytes(odbc / "odbcinst.ini",
                              std::string("[SQLite3]\nDriver=") + kSqliteDriver +
                                  "\n[PostgreSQL Unicode]\nDriver=" + kPgDriver + "\n");
  std::string sources =
      "[Locale]\nDriver=SQLite3\nDatabase=" + folder.product_db.string() +
      "\n[CDown]\nDriver=PostgreSQL Unicode\nServername=" + (dir.path() / "spento").string() +
      "\nPort=5439\nDatabase=narvospro\n"
      "[CSenzaDriver]\nDriver=PostgreSQL ANSI\nServername=" + (dir.path() / "spento").string() +
      "\nPort=5439\nDatabase=narvospro\n";
  if (with_server) {
    sources +=
        "[CAssente]\nDriver=PostgreSQL Unicode\nServername=" + std::string(std::getenv("PGHOST")) +
        "\nPort=" + std::getenv("PGPORT") + "\nDatabase=narvos_assente_" +
        std::to_string(getpid()) + "\n" +
        "[CPassword]\nDriver=PostgreSQL Unicode\nServername=" + std::getenv("PGHOST") +
        "\nPort=" + std::getenv("PGPORT") + "\nDatabase=narvos_test\n";
  }
  narvos::testing::WriteBytes(odbc / "odbc.ini", sources);
  std::filesystem::create_directories(dir.path() / "spento");
  // The program inherits them (this process makes no ODBC call meanwhile).
  narvos::testing::ScopedEnv sys("ODBCSYSINI", odbc.string());
  narvos::testing::ScopedEnv user("ODBCINI", (odbc / "odbc.ini").string());

  const std::string ini = folder.ini.string();
  const std::string orig = " — testo originale: ";
  struct Case {
    const char* name;
    std::string keys;      // the section's lines after DbForImp
    std::string message;   // how the message begins
    const char* original;  // a part of the driver's text after it, if any
    std::string last;      // the line after the driver's text, if any
    bool needs_server;
  } cases[] = {
      {"a server that is down", "DSNNarvos=CDown\r\n",
       "-2147220462\nErrore nell'apertura del DSN CDown: impossibile connettersi al server "
       "(CDown)" +
           orig,
       "spento", "", false},
      {"a database the server does not hold", "DSNNarvos=CAssente\r\n",
       "-2147220462\nErrore nell'apertura del DSN CAssente: database inesistente sul server "
       "(CAssente)" +
           orig,
       "narvos_assente_", "", true},
      // The first LoginID and PwdID of the section are read: these.
      {"a password the server refuses",
       "DSNNarvos=CPassword\r\nLoginID=" + login + "\r\nPwdID=Sbagliata-1\r\n",
       "-2147220462\nErrore nell'apertura del DSN CPassword: accesso al server rifiutato: nome "
       "utente o password non validi (CPassword)" +
           orig,
       nullptr, "", true},
      {"a driver that is not installed", "DSNNarvos=CSenzaDriver\r\n",
       "-2147220462\nErrore nell'apertura del DSN CSenzaDriver: impossibile caricare il driver "
       "dell'origine dati (CSenzaDriver)" +
           orig,
       nullptr, "", false},
      {"an empty key", "DSNNarvos=\r\n",
       "Si è verificato l'errore: 1026\nNessuna connessione aperta\nLa chiave DSNNarvos della "
       "sezione Configurazione del file " +
           ini + " è vuota.\n",
       nullptr, "", false},
      {"a missing key", "",
       "-2147220462\nErrore nell'apertura del DSN non trovato: origine dati non trovata e "
       "nessun driver predefinito (non trovato)" +
           orig,
       "Data source name not found",
       "\nLa chiave DSNNarvos della sezione Configurazione del file " + ini + " manca.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_server && !with_server) continue;
    narvos::testing::WriteBytes(folder.ini,
                                "[Configurazione]\r\nVersioneDB=SQLSERVER\r\n"
                                "DbForImp=Locale\r\n" +
                                    c.keys + "LoginID=" + login + "\r\nPwdID=" + password + "\r\n");
    Result r = RunCallproc({"/U"}, {"NARVOS_HOME=" + folder.root.string()}, dir.path() / "err");
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string title = "Narvo's Processor: ";
    const size_t at = r.err.find(title);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string message = r.err.substr(at + title.size());
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    if (c.original != nullptr) {
      EXPECT_NE(message.find(c.original, c.message.size()), std::string::npos) << message;
    }
    if (!c.last.empty()) {
      EXPECT_NE(message.find(c.last), std::string::npos) << message;
    }
    if (!password.empty()) {
      EXPECT_EQ(r.err.find(password), std::string::npos);
    }
  }
  EXPECT_EQ(Count(folder.product_db, "sGiorno_c IS NOT NULL"), 0);
}

// A program folder given relative to the working folder (as the README's
// commands give it): the cause names the missing database by its full path,
// as the start-up lines name the folder.
TEST_F(CallprocProcessTest, ARelativeProgramFolderIsNamedByFullPathsInTheCause) {
  std::filesystem::remove(folder.product_db);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Result r = RunCallproc({"/U"}, {"NARVOS_HOME=prog"}, dir.path() / "err");
  std::filesystem::current_path(before);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("Cartella del programma: " + folder.root.string() + "\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nfile inesistente (" + folder.product_db.string() + ")\n"),
            std::string::npos)
      << r.err;
}

// `callproc /U` stopped with SIGTERM while it costs, in batch mode, names the
// calls it costed before it stopped: as many as the database holds costed,
// whatever moment of the run the stop came at (the rows held for the next
// write, the row in progress). The stop comes a little later at each try.
TEST(CallprocStop, AStoppedRunNamesAsManyCallsAsTheDatabaseHoldsCosted) {
  TempDir dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 60000;
  const fixtures::ProgramFolder generated = fixtures::BuildProgramFolder(dir.path() / "gen", plan);
  const std::string said = "Narvo's Processor: Elaborazione interrotta dopo ";
  int stopped = 0;
  for (int attempt = 0; attempt < 8 && stopped < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::filesystem::path root = dir.path() / ("prova" + std::to_string(attempt));
    std::filesystem::copy(generated.root, root, std::filesystem::copy_options::recursive);
    const std::filesystem::path err = dir.path() / "err";
    const pid_t pid =
        narvos::testing::StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()}, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(narvos::testing::WaitUntil(
        [&] {
          return narvos::testing::ReadBytes(err).find("Associazione dati...") != std::string::npos;
        },
        std::chrono::seconds(120)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    kill(pid, SIGTERM);
    const int status = narvos::testing::WaitProgram(pid);
    const std::string out = narvos::testing::ReadBytes(err);
    if (status == 0) continue;  // it had ended before the stop came
    ASSERT_EQ(status, 4) << out;
    ++stopped;
    const size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const int64_t told = std::atoll(out.c_str() + at + said.size());
    EXPECT_EQ(told, Count(root / "Narvos2000.mdb", "sGiorno_c IS NOT NULL")) << out;
  }
  EXPECT_GT(stopped, 0);
}

// The rows of `table` of a product database, each as its columns' texts
// joined by "|" (the columns `leave` left out), sorted: two databases that
// hold the same rows compare equal whatever keys their new rows got.
std::vector<std::string> TableRows(const std::filesystem::path& db_file, const std::string& table,
                                   const std::vector<std::string>& leave) {
  auto c = db::OpenSqliteFile(db_file.string());
  std::vector<std::string> rows;
  for (auto cur = c->Query("SELECT * FROM " + table); !cur->Eof(); cur->MoveNext()) {
    std::string row;
    for (int i = 0; i < cur->ColumnCount(); ++i) {
      if (std::find(leave.begin(), leave.end(), cur->ColumnName(i)) != leave.end()) continue;
      row += cur->Get(i).AsText() + "|";
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// `callproc /U` on a database whose disk fills part way through the run
// (the size of a file it may write is bounded): every call is costed whole
// or left as it was, the run's closing figure and its last lines count the
// calls the database holds costed, and the extensions, contacts and
// per-number tallies hold those calls' totals, as a run over those calls
// alone leaves them.
TEST(CallprocFullDisk, TheClosingFiguresAndTheTotalsAreThoseOfTheCallsSaved) {
  TempDir dir;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  // Enough calls for several commits on an idle, fast machine too: a chunk
  // commits after holding the write lock 400 ms, and a run whose calls all
  // fit in one chunk saves either none or all of them.
  plan.calls = 160000;
  const fixtures::ProgramFolder generated = fixtures::BuildProgramFolder(dir.path() / "gen", plan);
  const std::filesystem::path full = dir.path() / "full", alone = dir.path() / "alone";
  const std::filesystem::path full_db = full / "Narvos2000.mdb", alone_db = alone / "Narvos2000.mdb";
  // Room for a little more in any file the run writes (the shell's limit
  // counts blocks of 512 bytes): a write past it fails as on a full disk
  // instead of ending the program. How much room a run fills part way
  // depends on how many calls its commits hold: the room doubles until a
  // run saves every call (it may still fail after its last commit), then is
  // halved between the largest that saved nothing and the smallest that
  // saved every call, until a run fills it part way.
  Result r;
  int64_t saved = 0;
  uintmax_t none = 0, enough = 0, room = 2000;
  for (int attempt = 0; attempt < 16; ++attempt) {
    SCOPED_TRACE(room);
    std::filesystem::remove_all(full);
    std::filesystem::copy(generated.root, full, std::filesystem::copy_options::recursive);
    const uintmax_t blocks = std::filesystem::file_size(full_db) / 512 + room;
    const std::string script =
        "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" /U";
    r = narvos::testing::RunProgram("/bin/sh", {"-c", script, CALLPROC_PATH},
                                    {"NARVOS_HOME=" + full.string()}, dir.path() / "err");
    saved = Count(full_db, "sGiorno_c IS NOT NULL");
    // Whatever the room, the closing figure counts the calls saved.
    EXPECT_NE(r.err.find("\nChiamate processate: " + std::to_string(saved) + "\n"),
              std::string::npos)
        << r.err;
    if (r.status == 0) {
      ASSERT_EQ(saved, plan.calls) << r.err;
    }
    if (saved == plan.calls) enough = room;
    if (r.status != 0) {
      ASSERT_TRUE(r.status == 2 || r.status == 3) << r.status << "\n" << r.err;
      if (r.status == 2) {
        EXPECT_NE(r.err.find("Narvo's Processor: Elaborazione interrotta da un errore dopo " +
                             std::to_string(saved) +
                             (saved == plan.calls
                                  ? " chiamate salvate, tutte quelle selezionate\n"
                                  : " chiamate salvate: le altre sono rimaste come erano\n")),
                  std::string::npos)
            << r.err;
      }
      if (saved > 0 && saved < plan.calls) break;
      if (saved == 0) none = room;
    }
    room = enough == 0 ? room * 2 : (none + enough) / 2;
  }
  ASSERT_GT(saved, 0) << r.err;
  EXPECT_LT(saved, plan.calls) << r.err;

  // The same calls alone, on a copy.
  std::filesystem::copy(generated.root, alone, std::filesystem::copy_options::recursive);
  {
    auto from = db::OpenSqliteFile(full_db.string());
    auto to = db::OpenSqliteFile(alone_db.string());
    to->Execute("CREATE TABLE Salvate (lPKId LONG)");
    db::Transaction t(*to);
    for (auto cur = from->Query("SELECT lPKId FROM Chiamate WHERE sGiorno_c IS NOT NULL");
         !cur->Eof(); cur->MoveNext()) {
      const db::Value key[] = {cur->Get(0)};
      to->Execute("INSERT INTO Salvate (lPKId) VALUES (?)", key);
    }
    t.Commit();
  }
  SetKey(alone / "vproc.ini", "Where", "lPKId IN (SELECT lPKId FROM Salvate)");
  Result a = RunCallproc({"/U"}, {"NARVOS_HOME=" + alone.string()}, dir.path() / "err_alone");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(Count(alone_db, "sGiorno_c IS NOT NULL"), saved);
  // A run an error ended leaves the threshold marks of the extensions none
  // of its calls reached as they were, where a whole run writes them anew.
  for (const auto& [table, leave] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Chiamate", {}},
           {"Derivati", {"sSogliaSuperata"}},
           {"Rubrica", {}},
           {"Swing", {"lPKId"}}}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(TableRows(full_db, table, leave), TableRows(alone_db, table, leave));
  }
}

// The selection as vproc.ini writes it, on both forms: on a generated
// folder's file, and on the server form with a copy of it on the test server
// (scripts/pg-env). A `Where` that holds comments, truth values, names in
// brackets or arrays costs exactly the calls the database selects for the
// statement as written, or is refused with nothing costed; a value too long
// for the reader's buffer is refused before anything runs.
struct Case {
  const char* name;
  std::string where;
  std::string order;
  // The calls the database selects for the statement as written, as a
  // condition written without the text under test; none: refused.
  std::optional<std::string> same;
  std::string refusal;  // what the refusal says
};

const std::string kNonValida = "Selezione delle chiamate non valida: ";

// What both forms read alike.
std::vector<Case> CommonCases() {
  return {
      {"a quote in a block comment before a pattern",
       "lPKId < 300 /* prefissi dell'area */ AND substr(sNumero, 1, 1) IN ('0', '1', '2', '3') "
       "AND sNumero NOT LIKE '[[]*'",
       "", "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""},
      {"the issue's false made of two texts",
       "lPKId < 300 /* l'area */ AND sNumero LIKE '0%' AND 'FALSE' <> 'F' || 'ALSE'", "",
       "1 = 0", ""},
      {"the issue's true made of two texts, a bracket and a double quote in the comment",
       "lPKId < 20 /* l'interno [x] \"y -- */ OR 'TRUE' = 'T' || 'RUE'", "dData", "1 = 1", ""},
      {"a condition IS TRUE", "(lPKId <= 5) IS TRUE AND (lPKId >= 2) IS NOT FALSE", "",
       "lPKId BETWEEN 2 AND 5", ""},
      {"keywords in brackets as aliases",
       "lPKId IN (SELECT c.lPKId AS [Order] FROM Chiamate c ORDER BY [Order] DESC LIMIT 7)",
       "lPKId", "lPKId IN (SELECT lPKId FROM Chiamate ORDER BY lPKId DESC LIMIT 7)", ""},
      {"an order by a window function", "lPKId < 50", "row_number() OVER (ORDER BY dData DESC)",
       "lPKId < 50", ""},
      {"a block comment left open", "lPKId < 50 /* l'area", "", std::nullopt,
       "il testo finisce dentro un commento aperto da /* in Where, al carattere 12"},
      // Read by the parser: names are names, a call is closed by its writer
      // or refused, and Jet's truth is -1.
      {"a bracketed name no table has", "sSito <> [Sito da escludere]", "", std::nullopt,
       "nome sconosciuto [Sito da escludere] in Where, al carattere 10"},
      {"a call left open before a comment", "IsNull(sGiorno_c -- solo le non processate",
       "dData", std::nullopt, "manca la parentesi chiusa di IsNull( in Where, al carattere 1"},
      {"a comparison compared with True", "lPKId < 30 AND IsNull(sGiorno_c) = True", "",
       "lPKId < 30", ""},
      {"a value cut by the reader", "lPKId <= 10" + std::string(1100, ' ') + "AND lPKId > 5", "",
       std::nullopt,
       "la chiave Where della sezione Filter del file "},
  };
}

class SelezioneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    folder_ = new fixtures::ProgramFolder(
        fixtures::BuildProgramFolder(dir_->path() / "prog", fixtures::FixturePlan::Small()));
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete dir_;
  }

  // Runs `callproc /U` over each case on `db`, the database the folder's
  // settings name, and checks what it costed.
  void Run(db::Connection& db, const std::vector<Case>& cases, const std::vector<std::string>& env) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int64_t derivati = db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt();
      db.Execute("UPDATE Chiamate SET sGiorno_c = NULL WHERE sGiorno_c IS NOT NULL");
      SetKey(folder_->vproc_ini, "Where", c.where);
      SetKey(folder_->vproc_ini, "Order", c.order);
      int64_t expected = 0;
      if (c.same) {
        expected = db.QueryScalar("SELECT count(*) FROM Chiamate WHERE " + *c.same)->AsInt();
      }
      std::vector<std::string> run_env = env;
      run_env.push_back("NARVOS_HOME=" + folder_->root.string());
      const narvos::testing::ProgramRun r =
          narvos::testing::RunProgram(CALLPROC_PATH, {"/U"}, run_env, dir_->path() / "err");
      const int64_t costed =
          db.QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt();
      if (!c.same) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(kNonValida), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(costed, 0);
        EXPECT_EQ(db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt(), derivati);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(expected == 0 ? std::string("0 chiamate selezionate\n")
                                           : "Chiamate processate: " + std::to_string(expected) +
                                                 "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(costed, expected);
        EXPECT_EQ(db.QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL AND "
                                 "NOT (" + *c.same + ")")
                      ->AsInt(),
                  0);
        // A run may add extensions it meets, never take one away.
        EXPECT_GE(db.QueryScalar("SELECT count(*) FROM Derivati")->AsInt(), derivati);
      }
    }
  }

  static TempDir* dir_;
  static fixtures::ProgramFolder* folder_;
};

TempDir* SelezioneTest::dir_ = nullptr;
fixtures::ProgramFolder* SelezioneTest::folder_ = nullptr;

// On the file a block comment ends at the first "*/" and a "--" comment at a
// line feed only.
TEST_F(SelezioneTest, OnTheFileEachSelectionCostsTheCallsSQLiteSelects) {
  std::vector<Case> cases = CommonCases();
  cases.push_back({"the issue's pattern after a quote in a block comment",
                   "lPKId < 300 /* prefissi dell'area */ AND sNumero GLOB '[0-3]*'", "",
                   "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""});
  cases.push_back({"a carriage return inside a \"--\" comment", "lPKId < 100 -- x\rAND lPKId > 90",
                   "dData", "lPKId < 100", ""});
  cases.push_back({"statements after a carriage return in a \"--\" comment",
                   "lPKId < 100 -- x\r; COMMIT; DELETE FROM Derivati; SELECT * FROM Chiamate", "",
                   "lPKId < 100", ""});
  cases.push_back({"a block comment inside another", "lPKId < 30 /* a /* b */ OR 1 = 1 */", "",
                   std::nullopt, ""});
  auto db = db::OpenSqliteFile(folder_->product_db.string());
  Run(*db, cases, {});
}

// On the server block comments nest, a "--" comment ends at a carriage
// return too, and ARRAY[…] is an array.
TEST_F(SelezioneTest, OnTheServerEachSelectionCostsTheCallsPostgreSQLSelects) {
  const char* server = std::getenv("NARVOS_PG_CONN");
  const char* odbcini = std::getenv("ODBCINI");
  if (server == nullptr || odbcini == nullptr || std::getenv("PGHOST") == nullptr ||
      std::getenv("PGPORT") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  sqlsetup::DatabaseServerTemporaneo copia(server, "narvos_selezione", folder_->product_db,
                                           schema::ProductSql());
  // A data source of the copy beside the test's own, for the program and
  // for this process alike.
  const std::filesystem::path sources = dir_->path() / "odbc.ini";
  narvos::testing::WriteBytes(
      sources, narvos::testing::ReadBytes(odbcini) +
                   "\n[NarvosSelezione]\nDriver=PostgreSQL Unicode\nServername=" +
                   std::getenv("PGHOST") + "\nPort=" + std::getenv("PGPORT") +
                   "\nDatabase=" + copia.nome() + "\n");
  narvos::testing::ScopedEnv user("ODBCINI", sources.string());
  std::string login, password;
  for (const auto& [key, value] : db::ParseConnectionText(server)) {
    if (EqualsNoCase(key, "UID")) login = value;
    if (EqualsNoCase(key, "PWD")) password = value;
  }
  const std::string ini = narvos::testing::ReadBytes(folder_->ini);
  SetKey(folder_->ini, "VersioneDB", "SQLSERVER");
  SetKey(folder_->ini, "DbForImp", "NarvosSelezione");
  SetKey(folder_->ini, "DSNNarvos", "NarvosSelezione");
  SetKey(folder_->ini, "LoginID", login);
  SetKey(folder_->ini, "PwdID", password);

  std::vector<Case> cases = CommonCases();
  for (const char* pattern : {"SIMILAR TO '[0-3]%'", "~ '^[0-3]'"}) {
    cases.push_back({"the issue's pattern after a quote in a block comment",
                     "lPKId < 300 /* prefissi dell'area */ AND sNumero " + std::string(pattern),
                     "", "lPKId < 300 AND sNumero >= '0' AND sNumero < '4'", ""});
  }
  cases.push_back({"a carriage return ends a \"--\" comment", "lPKId < 100 -- x\rAND lPKId > 90",
                   "dData", "lPKId BETWEEN 91 AND 99", ""});
  cases.push_back({"statements after a carriage return in a \"--\" comment",
                   "lPKId < 100 -- x\r; COMMIT; DELETE FROM Derivati; SELECT * FROM Chiamate", "",
                   std::nullopt, "più di un'istruzione"});
  cases.push_back({"a block comment inside another", "lPKId < 30 /* a /* b */ OR 1 = 1 */", "",
                   "lPKId < 30", ""});
  cases.push_back({"an array", "lPKId = ANY(ARRAY[1,2,3]) OR [lPKId] = (ARRAY[7,8])[2]", "dData",
                   "lPKId IN (1, 2, 3, 8)", ""});
  {
    auto db = db::Open(copia.TestoConnessione());
    Run(*db, cases, {});
  }
  narvos::testing::WriteBytes(folder_->ini, ini);
}

// `callproc /U` started on the folder `root`, its standard error into
// `err`: the test waits for its failed save attempts and for its end; a
// run still going as the test leaves is killed.
class CorsaAvviata {
 public:
  CorsaAvviata(const std::filesystem::path& root, std::filesystem::path err)
      : err_(std::move(err)),
        pid_(narvos::testing::StartProgram(CALLPROC_PATH, {"/U"},
                                           {"NARVOS_HOME=" + root.string()}, err_)) {}
  ~CorsaAvviata() {
    if (pid_ > 0 && !finita_) {
      kill(pid_, SIGKILL);
      narvos::testing::WaitProgram(pid_);
    }
  }
  CorsaAvviata(const CorsaAvviata&) = delete;
  CorsaAvviata& operator=(const CorsaAvviata&) = delete;

  pid_t pid() const { return pid_; }
  std::string Err() const { return narvos::testing::ReadBytes(err_); }
  // Whether it reported its `n`th failed save attempt (within two minutes).
  bool Tentativo(int n) const {
    const std::string riga = "Scrittura fallita. Tentativo n° " + std::to_string(n) + ".";
    return narvos::testing::WaitUntil(
        [&] { return Err().find(riga) != std::string::npos; }, std::chrono::seconds(120));
  }
  // Its exit status once it ended, within `limite` from now; nullopt when
  // it had to be killed.
  std::optional<int> Fine(std::chrono::seconds limite) {
    int stato = -1;
    finita_ = narvos::testing::WaitUntil(
        [&] {
          int ws = 0;
          if (waitpid(pid_, &ws, WNOHANG) != pid_) return false;
          stato = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
          return true;
        },
        limite);
    if (!finita_) return std::nullopt;
    return stato;
  }

 private:
  std::filesystem::path err_;
  pid_t pid_;
  bool finita_ = false;
};

// A generated folder of 1 000 calls with the query time-out at one second,
// costed once by `callproc /U` ("alone"), and copies of it for the runs of
// a test.
class CartelleLente {
 public:
  CartelleLente() : registry_(dir_.path() / "registry.txt") {
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    plan.calls = kChiamate;
    generated_ = fixtures::BuildProgramFolder(dir_.path() / "gen", plan);
    narvos::testing::WriteBytes(
        registry_, "[software\\Ombrik\\Narvo's 2000\\Processor]\r\nQueryTimeout=sz:1\r\n");
    own_registry_.emplace("NARVOS_REGISTRY", registry_.string());
    alone_ = Copia("alone");
    const Result a = RunCallproc({"/U"}, {"NARVOS_HOME=" + alone_.string()}, Err("alone"));
    EXPECT_EQ(a.status, 0) << a.err;
  }

  static constexpr int64_t kChiamate = 1000;
  std::filesystem::path Copia(const std::string& name) const {
    const std::filesystem::path root = dir_.path() / name;
    std::filesystem::copy(generated_.root, root, std::filesystem::copy_options::recursive);
    return root;
  }
  std::filesystem::path Err(const std::string& name) const {
    return dir_.path() / (name + ".err");
  }
  // The tables of `db_file` hold what the run alone left.
  void ComeDaSola(const std::filesystem::path& db_file) const {
    for (const char* table : {"Chiamate", "Derivati", "Rubrica", "Swing"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(TableRows(db_file, table, {}), TableRows(alone_ / "Narvos2000.mdb", table, {}));
    }
  }

 private:
  TempDir dir_;
  std::filesystem::path registry_;
  std::optional<narvos::testing::ScopedEnv> own_registry_;
  fixtures::ProgramFolder generated_;
  std::filesystem::path alone_;
};

// The end-of-run save of one extension made slow (a trigger that works far
// longer than the query time-out of one second, on that update alone and
// for as long as the test lets it): each attempt runs into the time-out and
// the save is retried, every call already saved by the chunks. SIGTERM or
// SIGINT there ends the run after the attempt in progress, with status 4;
// every total the calls changed went with the chunks' commits, so no row is
// named unsaved (the save would only have written them again as they
// stand). Without a signal the retries go on
// (the run's own stop after its last call asks for no stop) until the save
// is slow no more, and the run saves everything, as a run without the
// trigger does.
TEST(CallprocStop, AStopIsHeardInTheRetriesOfTheEndOfRunSavesAndTheRunsOwnEndIsNone) {
  const CartelleLente cartelle;
  struct Case {
    const char* name;
    int signal;  // 0: none
  };
  for (const Case& c : {Case{"sigterm", SIGTERM}, Case{"sigint", SIGINT}, Case{"none", 0}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = cartelle.Copia(c.name);
    const std::filesystem::path db_file = root / "Narvos2000.mdb";
    {
      auto conn = db::OpenSqliteFile(db_file.string());
      const int64_t slow = conn->QueryScalar("SELECT min(lPKId) FROM Derivati")->AsInt();
      conn->Execute("CREATE TABLE Rallenta (lento LONG)");
      conn->Execute("INSERT INTO Rallenta (lento) VALUES (1)");
      conn->Execute(
          "CREATE TRIGGER lento AFTER UPDATE ON Derivati WHEN NEW.lPKId = " +
          std::to_string(slow) +
          " AND NEW.lTotChiamate = OLD.lTotChiamate AND (SELECT lento FROM Rallenta) = 1 "
          "BEGIN SELECT (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
          "WHERE x < 4000000000) SELECT count(*) FROM n); END");
    }
    CorsaAvviata corsa(root, cartelle.Err(c.name));
    ASSERT_GT(corsa.pid(), 0);
    ASSERT_TRUE(corsa.Tentativo(1)) << corsa.Err();
    EXPECT_EQ(Count(db_file, "sGiorno_c IS NULL"), 0);
    if (c.signal != 0) {
      kill(corsa.pid(), c.signal);
      // Heard after the attempt in progress (a second at most), the save
      // still slow.
      const std::optional<int> status = corsa.Fine(std::chrono::seconds(60));
      ASSERT_TRUE(status.has_value()) << corsa.Err();
      const std::string out = corsa.Err();
      EXPECT_EQ(*status, 4) << out;
      EXPECT_NE(out.find("Narvo's Processor: Elaborazione interrotta dopo " +
                         std::to_string(CartelleLente::kChiamate) + " chiamate processate\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find("righe non salvate"), std::string::npos) << out;
      EXPECT_EQ(Count(db_file, "sGiorno_c IS NULL"), 0);
      continue;
    }
    ASSERT_TRUE(corsa.Tentativo(2)) << corsa.Err();
    {
      auto conn = db::OpenSqliteFile(db_file.string());
      conn->Execute("UPDATE Rallenta SET lento = 0");
    }
    const std::optional<int> status = corsa.Fine(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << corsa.Err();
    EXPECT_EQ(*status, 0) << corsa.Err();
    cartelle.ComeDaSola(db_file);
  }
}

// The last chunk's commit made slow (a trigger on the extensions' totals,
// once every call is costed, that works far longer than the query time-out
// of one second): each attempt runs into the time-out, and the chunk's
// calls are taken back to be costed again, the run's own end after its
// last call taken back with them. A stop (SIGTERM) heard in the wait after
// a failed attempt stays asked for: the run ends with status 4, the
// chunk's calls left as they were and the closing lines naming the calls
// the database holds costed, no row unsaved; a resume without the trigger
// leaves the tables as one run does.
TEST(CallprocStop, AStopHeardWhileTheLastChunksCommitIsRetriedEndsTheRun) {
  const CartelleLente cartelle;
  const std::filesystem::path root = cartelle.Copia("ultimo_commit");
  const std::filesystem::path db_file = root / "Narvos2000.mdb";
  db::OpenSqliteFile(db_file.string())
      ->Execute(
          "CREATE TRIGGER lento AFTER UPDATE ON Derivati WHEN NOT EXISTS "
          "(SELECT 1 FROM Chiamate WHERE sGiorno_c IS NULL) BEGIN SELECT (WITH RECURSIVE n(x) AS "
          "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000000000) SELECT count(*) FROM n); "
          "END");
  {
    CorsaAvviata corsa(root, cartelle.Err("ultimo_commit"));
    ASSERT_GT(corsa.pid(), 0);
    ASSERT_TRUE(corsa.Tentativo(1)) << corsa.Err();
    const int64_t nel_chunk = Count(db_file, "sGiorno_c IS NULL");
    EXPECT_GT(nel_chunk, 0);
    kill(corsa.pid(), SIGTERM);
    const std::optional<int> status = corsa.Fine(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the stop was not heard: " << corsa.Err();
    const std::string out = corsa.Err();
    EXPECT_EQ(*status, 4) << out;
    EXPECT_EQ(Count(db_file, "sGiorno_c IS NULL"), nel_chunk);
    EXPECT_NE(out.find("Narvo's Processor: Elaborazione interrotta dopo " +
                       std::to_string(CartelleLente::kChiamate - nel_chunk) +
                       " chiamate processate\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("non salvat"), std::string::npos) << out;
  }
  db::OpenSqliteFile(db_file.string())->Execute("DROP TRIGGER lento");
  const Result ripresa =
      RunCallproc({"/U"}, {"NARVOS_HOME=" + root.string()}, cartelle.Err("ripresa"));
  EXPECT_EQ(ripresa.status, 0) << ripresa.err;
  cartelle.ComeDaSola(db_file);
}

}  // namespace
}  // namespace narvos::procfront

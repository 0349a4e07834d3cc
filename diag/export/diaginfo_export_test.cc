// diaginfo's export run as a process, with no display and no Qt platform:
// command lines against a generated program folder give the golden files of
// testdata/export (NARVOS_UPDATE_GOLDEN=1 rewrites them); the same command
// lines through the PostgreSQL test data source give the same files but for
// the header's letter case; every failure exits 1 with a line on standard
// error and leaves an earlier output file as it was; hostile texts (a second
// statement, a statement that writes) write nothing on either form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diag/database/dump.h"
#include "diag/testing/pg_test_database.h"
#include "platform/causes.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

extern char** environ;

namespace narvos::diag {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct Outcome {
  int status = -1;
  std::string err;
};

struct RunOptions {
  explicit RunOptions(fs::path h, std::optional<fs::path> odbc = std::nullopt)
      : home(std::move(h)), odbc_dir(std::move(odbc)) {}
  fs::path home;                     // NARVOS_HOME
  std::optional<fs::path> odbc_dir;  // ODBCSYSINI (and ODBCINI inside it)
  rlim_t file_size_limit = 0;        // RLIMIT_FSIZE; 0: none
  fs::path cwd;                      // the working directory; empty: the test's own
  bool unprivileged = false;         // without root's rights (testing::kUnprivilegedUid)
  unsigned time_limit = 0;           // seconds before SIGALRM ends it; 0: none
  // A shell command line that runs diaginfo as "$@" (its path and the
  // arguments), for redirections; empty: diaginfo itself.
  std::string shell;
};

// Runs diaginfo with `args` in an environment without any display or Qt
// platform.
Outcome RunDiaginfo(const std::vector<std::string>& args, const RunOptions& o,
                    const fs::path& scratch) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("NARVOS_HOME=") ||
        (o.odbc_dir && (v.starts_with("ODBCSYSINI=") || v.starts_with("ODBCINI=")))) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("NARVOS_HOME=" + o.home.string());
  if (o.odbc_dir) {
    env.push_back("ODBCSYSINI=" + o.odbc_dir->string());
    env.push_back("ODBCINI=" + (*o.odbc_dir / "odbc.ini").string());
  }
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {DIAGINFO_PATH};
  if (!o.shell.empty()) argv_s = {"/bin/sh", "-c", o.shell, "sh", DIAGINFO_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  const fs::path err_file = scratch / "stderr.txt";
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* err = std::freopen(err_file.c_str(), "w", stderr);
    if (err == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr) _exit(126);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(125);
    if (o.unprivileged && testing::RunningAsRoot() &&
        (setgroups(0, nullptr) != 0 || setgid(testing::kUnprivilegedGid) != 0 ||
         setuid(testing::kUnprivilegedUid) != 0)) {
      _exit(124);
    }
    if (o.time_limit > 0) alarm(o.time_limit);  // kept across execve
    if (o.file_size_limit > 0) {
      // A write beyond the limit fails with EFBIG instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{o.file_size_limit, o.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid)
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.err = ReadBytes(err_file);
  fs::remove(err_file);
  return r;
}

// The rows every backend gets, in the product schema plus two tables of the
// test's own that hold each column kind.
void FillTestData(db::Connection& conn) {
  db::RunScript(conn,
                "CREATE TABLE Prova (lPKId COUNTER, sTesto TEXT(50), mNote MEMO, dDoppio DOUBLE, "
                "rSingolo SINGLE, cImporto CURRENCY, dQuando DATETIME, bAttivo BIT, iNumero SHORT, "
                "lNumero LONG);\n"
                "CREATE TABLE ProvaVuota (lPKId COUNTER, sTesto TEXT(50), dQuando DATETIME);\n");
  const Date day = DateSerial(2024, 3, 5);
  const Date time = TimeSerial(8, 5, 3);
  using db::Value;
  const std::vector<std::vector<Value>> rows = {
      {Value("Sala \"Blu\""), Value("una nota lunga"), Value(0.1 + 0.2), Value(1.0 / 3),
       Value(Currency::FromRaw(12345000)), Value(day), Value::Bool(true), Value(3), Value(100000)},
      {Value("città"), Value(), Value(-2.5), Value(0.5), Value(Currency::FromRaw(1)), Value(time),
       Value::Bool(false), Value(-7), Value()},
      {Value(), Value(""), Value(1e20), Value(123456789.0), Value(Currency::FromInt(-3)),
       Value(Date(day.value + time.value)), Value(), Value(), Value(0)},
      {Value("€ è 中"), Value("x"), Value(), Value(), Value(), Value(), Value::Bool(true), Value(0),
       Value(-1)},
  };
  for (const auto& r : rows) {
    conn.Execute(
        "INSERT INTO Prova (sTesto, mNote, dDoppio, rSingolo, cImporto, dQuando, bAttivo, iNumero, "
        "lNumero) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        r);
  }
  conn.Execute("DELETE FROM Derivati");
  struct Ext {
    const char* nome;
    std::optional<const char*> numero;
    const char* reparto;
    const char* centro;
    std::optional<int> privacy;
  };
  const Ext exts[] = {
      {"Mario Rossi", "201", "Vendite", "CC01", 2},
      {"A", "201", "", "", 0},
      {"Reception", "9", " Ingresso ", "CC \"9\"", std::nullopt},
      {"abcdefghijklmnopqrstuvwxy", "205", "Acquisti", "CC02", 4},
      {"Senza numero", "", "Vendite", "CC01", 1},
      {"Numero nullo", std::nullopt, "Vendite", "CC01", 1},
      {"  Niccolò   Dell'Acqua ", " 210 ", "Qualità", "CC03", 3},
  };
  for (const auto& e : exts) {
    const Value r[] = {Value(e.nome), e.numero ? Value(*e.numero) : Value(), Value(e.reparto),
                       Value(e.centro), e.privacy ? Value(*e.privacy) : Value()};
    conn.Execute(
        "INSERT INTO Derivati (sNome, sNumero, sReparto, sCentroDiCosto, iPrivacy) "
        "VALUES (?, ?, ?, ?, ?)",
        r);
  }
}

// A program folder of its own: the settings file, nothing else.
fs::path Home(const fs::path& root, const std::string& name, const std::string& settings) {
  const fs::path home = root / name;
  fs::create_directories(home);
  if (!settings.empty()) WriteBytes(home / "Narvos2000.ini", settings);
  return home;
}

// What an export is compared with: the header line (the first) of a dump in
// lower case, the rest as it is.
std::string FoldHeader(const std::string& text) {
  const size_t end = text.find("\r\n");
  return FoldCase(text.substr(0, end)) + (end == std::string::npos ? "" : text.substr(end));
}

struct GoldenCase {
  const char* name;
  std::vector<std::string> args;  // FILEOUT is added
  const char* golden;
  bool settings_defaults = false;   // the home whose settings give password and PIN
  bool header_case_differs = true;  // on PostgreSQL
};

const std::vector<GoldenCase>& GoldenCases() {
  static const std::vector<GoldenCase> cases = {
      {"table", {"/OPERATION=EXPORTCSV", "/TABLE=Prova"}, "prova.txt"},
      {"query in lower-case keys",
       {"/operation=exportcsv",
        "/sql=SELECT sTesto, lNumero * 2 AS lDoppio, sTesto || '!' AS sGrido, dDoppio * 2 AS "
        "dDoppio2, cImporto FROM Prova WHERE lPKId <= 3 ORDER BY lPKId DESC"},
       "query.txt"},
      {"empty table", {"/OPERATION=ExportCsv", "/TABLE=ProvaVuota"}, "vuota.txt"},
      {"user list, built-in defaults",
       {"/OPERATION=EXPORTCSV", "/TABLE=Derivati", "/FORMAT=QUILLMARSH_USER"},
       "utenti.txt",
       false,
       false},
      {"user list, defaults from the settings",
       {"/OPERATION=EXPORTCSV", "/SQL=SELECT * FROM Derivati ORDER BY lPKId",
        "/FORMAT=quillmarsh_user"},
       "utenti_impostazioni.txt",
       true,
       false},
  };
  return cases;
}

constexpr const char* kDefaultsSection =
    "[Diaginfo]\r\nPasswordUtenti=Segreta\r\nPinUtenti=9876\r\n";

void ExpectGolden(const std::string& got, const char* golden) {
  const fs::path file = fs::path(DIAG_GOLDEN_DIR) / golden;
  if (const char* update = std::getenv("NARVOS_UPDATE_GOLDEN"); update && *update == '1') {
    WriteBytes(file, got);
  }
  EXPECT_EQ(got, ReadBytes(file)) << "golden file " << file;
}

class DiaginfoExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    folder_ = new fixtures::ProgramFolder(
        fixtures::BuildProgramFolder(root_->path() / "prog", fixtures::FixturePlan::Small()));
    auto conn = db::OpenSqliteFile(folder_->product_db.string());
    FillTestData(*conn);
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete root_;
  }

  static std::string AccessSettings() {
    return "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" + folder_->product_db.string() +
           "\r\n";
  }

  // A folder for output files, with a blank in its name.
  fs::path OutDir() {
    const fs::path out = scratch_.path() / "Esportazioni dati";
    fs::create_directories(out);
    return out;
  }

  // Runs every golden command line with the settings `settings` (plus, for
  // the cases that ask for it, the user list's defaults) and hands `check`
  // each output; every run must succeed silently and leave nothing but its
  // output.
  void RunGoldenCases(const std::string& settings, const std::optional<fs::path>& odbc_dir,
                      const std::function<void(const GoldenCase&, const std::string&)>& check) {
    const fs::path plain = Home(scratch_.path(), "home", settings);
    const fs::path with_defaults =
        Home(scratch_.path(), "home-defaults", settings + kDefaultsSection);
    const fs::path out_dir = OutDir();
    for (const auto& c : GoldenCases()) {
      SCOPED_TRACE(c.name);
      const fs::path out = out_dir / c.golden;
      std::vector<std::string> args = c.args;
      args.push_back("/FILEOUT=" + out.string());
      const RunOptions o(c.settings_defaults ? with_defaults : plain, odbc_dir);
      const Outcome r = RunDiaginfo(args, o, scratch_.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      check(c, ReadBytes(out));
    }
    EXPECT_EQ(paths::ListDirNoCase(out_dir).size(), GoldenCases().size());
  }

  // Each of `texts` (one /SQL= or /TABLE= argument) exits 1 naming the
  // refused query and writes no output.
  void ExpectRefused(const std::vector<std::pair<const char*, std::string>>& texts,
                     const std::string& settings, const std::optional<fs::path>& odbc_dir) {
    const RunOptions o(Home(scratch_.path(), "home", settings), odbc_dir);
    const fs::path out = OutDir() / "ostile.txt";
    for (const auto& [name, text] : texts) {
      SCOPED_TRACE(name);
      const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV", text, "/FILEOUT=" + out.string()}, o,
                                    scratch_.path());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("Impossibile eseguire la query: "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  // Each of `texts` exits 0 with an output.
  void ExpectAccepted(const std::vector<std::string>& texts, const std::string& settings,
                      const std::optional<fs::path>& odbc_dir) {
    const RunOptions o(Home(scratch_.path(), "home", settings), odbc_dir);
    const fs::path out = OutDir() / "letta.txt";
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV", text, "/FILEOUT=" + out.string()}, o,
                                    scratch_.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(out));
      fs::remove(out);
    }
  }

  static TempDir* root_;
  static fixtures::ProgramFolder* folder_;
  TempDir scratch_;
};

TempDir* DiaginfoExportTest::root_ = nullptr;
fixtures::ProgramFolder* DiaginfoExportTest::folder_ = nullptr;

TEST_F(DiaginfoExportTest, CommandLinesGiveTheGoldenFiles) {
  RunGoldenCases(AccessSettings(), std::nullopt,
                 [](const GoldenCase& c, const std::string& got) { ExpectGolden(got, c.golden); });
}

TEST_F(DiaginfoExportTest, EachFailureExitsOneAndKeepsTheEarlierFile) {
  const std::string access = AccessSettings();
  struct Case {
    const char* name;
    std::string settings;  // empty: no settings file
    std::vector<std::string> args;
    const char* reason;  // part of the line on standard error
    rlim_t file_size_limit = 0;
  };
  const std::vector<std::string> table = {"/OPERATION=EXPORTCSV", "/TABLE=Prova"};
  const Case cases[] = {
      {"unknown VersioneDB", "[Configurazione]\r\nVersioneDB=ORACLE\r\n", table,
       "VersioneDB=ORACLE (la chiave VersioneDB nella sezione [Configurazione] del file %1 non "
       "vale né ACCESS né SQLSERVER)\n"},
      {"empty VersioneDB", "[Configurazione]\r\nVersioneDB=\r\nDbForImp=Narvos2000.mdb\r\n",
       table,
       "VersioneDB= (la chiave VersioneDB nella sezione [Configurazione] del file %1 non vale né "
       "ACCESS né SQLSERVER)\n"},
      {"no settings file", "", table,
       "Errore nel file di configurazione. Provare a reinstallare il programma. (manca il file "
       "%1)\n"},
      {"settings without VersioneDB", "[Configurazione]\r\nDbForImp=Narvos2000.mdb\r\n", table,
       "Errore nel file di configurazione. Provare a reinstallare il programma. (manca la chiave "
       "VersioneDB nella sezione [Configurazione] del file %1)\n"},
      {"settings without DbForImp", "[Configurazione]\r\nVersioneDB=ACCESS\r\n", table,
       "Errore nel file di configurazione. Provare a reinstallare il programma. (manca la chiave "
       "DbForImp nella sezione [Configurazione] del file %1)\n"},
      {"empty DbForImp", "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=\r\n", table,
       "Errore nel file di configurazione. Provare a reinstallare il programma. (la chiave "
       "DbForImp nella sezione [Configurazione] del file %1 è vuota)\n"},
      {"server form without DbForImp", "[Configurazione]\r\nVersioneDB=SQLSERVER\r\n", table,
       "Errore nel file di configurazione. Provare a reinstallare il programma. (manca la chiave "
       "DbForImp nella sezione [Configurazione] del file %1)\n"},
      {"database not opened",
       "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" +
           (scratch_.path() / "manca.mdb").string(),
       table, "Errore nell'apertura del database: "},
      {"query refused",
       access,
       {"/OPERATION=EXPORTCSV", "/SQL=SELECT * FROM Manca"},
       "Impossibile eseguire la query: "},
      {"no query", access, {"/OPERATION=EXPORTCSV", "/TABLE= "}, "Nessuna query"},
      {"statement that is no query",
       access,
       {"/OPERATION=EXPORTCSV", "/SQL=DELETE FROM Prova"},
       "Impossibile eseguire la query: "},
      {"user-list column missing",
       access,
       {"/OPERATION=EXPORTCSV", "/SQL=SELECT sNome, sNumero FROM Derivati",
        "/FORMAT=QUILLMARSH_USER"},
       "query dell'elenco utenti: sReparto"},
      {"write error",
       access,
       {"/OPERATION=EXPORTCSV", "/TABLE=Chiamate"},
       "Impossibile scrivere il file di esportazione: file troppo grande (",
       48 * 1024},
  };
  const std::string earlier = "export di ieri\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home_dir;
    const fs::path home = Home(home_dir.path(), "home", c.settings);
    const fs::path out_dir = OutDir();
    const fs::path out = out_dir / "risultato.txt";
    WriteBytes(out, earlier);
    std::vector<std::string> args = c.args;
    args.push_back("/FILEOUT=" + out.string());
    RunOptions o(home);
    o.file_size_limit = c.file_size_limit;
    const Outcome r = RunDiaginfo(args, o, scratch_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("diaginfo: ")) << r.err;
    std::string reason = c.reason;
    if (const size_t at = reason.find("%1"); at != std::string::npos) {
      reason.replace(at, 2, (home / "Narvos2000.ini").string());
    }
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadBytes(out), earlier);
    EXPECT_EQ(paths::ListDirNoCase(out_dir).size(), 1u);
  }
  auto conn = db::OpenSqliteFile(folder_->product_db.string());
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Prova")->AsInt(), 4);
}

// An output that is the database being read, or a file SQLite keeps beside
// it, however it is named (the issue's own: the program folder as working
// directory and /FILEOUT=Narvos2000.mdb), is refused with exit 1 before
// anything is written: the database keeps its bytes and no file is left.
TEST_F(DiaginfoExportTest, AnOutputThatIsTheDatabaseItReadsIsRefused) {
  TempDir dir;
  const fs::path home = dir / "prog";
  fs::create_directories(home);
  const fs::path database = home / "Narvos2000.mdb";
  fs::copy_file(folder_->product_db, database);
  WriteBytes(home / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=narvos2000.MDB\r\n");
  fs::create_symlink(database, dir / "collegamento.txt");
  const std::string bytes = ReadBytes(database);
  struct Case {
    const char* name;
    std::string fileout;
    fs::path cwd;
  };
  const Case cases[] = {
      {"the database, relative to the program folder", "Narvos2000.mdb", home},
      {"the database by its whole path", database.string(), {}},
      {"its log, which is not there yet", "Narvos2000.mdb-wal", home},
      {"its shared memory, from another folder", "prog/./Narvos2000.mdb-shm", dir.path()},
      {"a link to it", (dir / "collegamento.txt").string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o(home);
    o.cwd = c.cwd;
    const Outcome r =
        RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + c.fileout}, o,
                    scratch_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "diaginfo: Il file di esportazione non pu\xC3\xB2 essere il database che si "
                     "legge n\xC3\xA9 un file che il database tiene accanto a s\xC3\xA9: " +
                         c.fileout + " (" + database.string() + ")\n");
    EXPECT_EQ(ReadBytes(database), bytes);
    EXPECT_TRUE(fs::is_symlink(dir / "collegamento.txt"));
    for (const auto& e : paths::ListDirNoCase(home)) {
      EXPECT_TRUE(e.name == "Narvos2000.ini" || e.name.starts_with("Narvos2000.mdb")) << e.name;
    }
  }
  auto conn = db::OpenSqliteFile(database.string());
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Prova")->AsInt(), 4);
}

// `DbForImp` names a link to the database: SQLite keeps the log and the
// shared memory beside the link's target, where another program holds a
// committed change in the log meanwhile. The target, its log and its shared
// memory as output are refused, with exit 1 and nothing written: the
// database and its log keep their bytes, and the change is still there.
TEST_F(DiaginfoExportTest, TheFilesOfADatabaseNamedThroughALinkAreRefusedAsOutput) {
  TempDir dir;
  const fs::path home = dir / "prog";
  fs::create_directories(home);
  fs::create_directories(dir / "real");
  const fs::path target = fs::canonical(dir.path()) / "real" / "db.mdb";
  fs::copy_file(folder_->product_db, target);
  fs::create_symlink(target, home / "Narvos2000.mdb");
  WriteBytes(home / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  db::OpenOptions wal;
  wal.wal = true;
  auto holder = db::OpenSqliteFile((home / "Narvos2000.mdb").string(), wal);
  holder->Query("PRAGMA wal_autocheckpoint=0");
  holder->Execute("DELETE FROM Prova WHERE lPKId = 1");
  const std::string wal_bytes = ReadBytes(target.string() + "-wal");
  ASSERT_FALSE(wal_bytes.empty());
  const std::string bytes = ReadBytes(target);
  const auto shm_size = fs::file_size(target.string() + "-shm");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(std::string("the target") + suffix);
    const std::string fileout = (dir / "real" / "db.mdb").string() + suffix;
    const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + fileout},
                                  RunOptions(home), scratch_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "diaginfo: Il file di esportazione non pu\xC3\xB2 essere il database che si "
              "legge n\xC3\xA9 un file che il database tiene accanto a s\xC3\xA9: " +
                  fileout + " (" + target.string() + ")\n");
    EXPECT_EQ(ReadBytes(target), bytes);
    EXPECT_EQ(ReadBytes(target.string() + "-wal"), wal_bytes);
    EXPECT_EQ(fs::file_size(target.string() + "-shm"), shm_size);
    EXPECT_TRUE(fs::is_symlink(home / "Narvos2000.mdb"));
  }
  EXPECT_EQ(holder->QueryScalar("SELECT count(*) FROM Prova")->AsInt(), 3);
  holder.reset();
  EXPECT_EQ(db::OpenSqliteFile(target.string())->QueryScalar("SELECT count(*) FROM Prova")->AsInt(),
            3);
}

// An output that is a FIFO or a device stays what it is: a program reading
// the FIFO gets the export, one that nobody reads is refused at once (the
// export never waits for a reader), a device takes the export in place.
TEST_F(DiaginfoExportTest, AFifoOrADeviceAsOutputStaysWhatItIs) {
  TempDir dir;
  const fs::path home = Home(dir.path(), "prog", AccessSettings());
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> args = {"/OPERATION=EXPORTCSV", "/TABLE=Siti",
                                         "/FILEOUT=" + fifo.string()};
  Outcome r = RunDiaginfo(args, RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(fifo.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nessun lettore"), std::string::npos) << r.err;

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  r = RunDiaginfo(args, RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string got(65536, '\0');
  const ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_TRUE(got.starts_with("\"lPKId\";")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n"));

  // Root gets a node of its own, lest a failure replace the system's; any
  // other user cannot replace /dev/null.
  const fs::path device = testing::RunningAsRoot() ? dir / "nullo" : fs::path("/dev/null");
  if (testing::RunningAsRoot()) {
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  r = RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + device.string()},
                  RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file(device));
}

// An export to a descriptor of its own (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1, /dev/stderr) writes through it, where the shell's
// redirection put it: a file appended to with ">>" keeps its lines (and
// stays the same file), and in a group of commands redirected together the
// export comes between what the commands before and after it wrote. A
// descriptor that is not open, or open for reading only, is an error
// naming it.
TEST_F(DiaginfoExportTest, AnExportToADescriptorWritesWhereTheDescriptorStands) {
  TempDir dir;
  const fs::path home = Home(dir.path(), "prog", AccessSettings());
  const std::string query = "/SQL=SELECT COUNT(*) AS n FROM Chiamate";
  const fs::path riferimento = dir / "riferimento.txt";
  ASSERT_EQ(RunDiaginfo({"/OPERATION=EXPORTCSV", query, "/FILEOUT=" + riferimento.string()},
                        RunOptions(home), scratch_.path())
                .status,
            0);
  const std::string dump = ReadBytes(riferimento);
  ASSERT_TRUE(dump.starts_with("\"n\"\r\n")) << dump;
  const fs::path log = dir / "r.txt";
  const std::string r = "'" + log.string() + "'";
  struct Case {
    const char* name;
    std::string shell;
    const char* fileout;
    std::string want;
  };
  const std::string ieri = "riga di ieri\n";
  const Case cases[] = {
      {"appended through /dev/stdout", "\"$@\" >> " + r, "/dev/stdout", ieri + dump},
      {"appended through /dev/fd/1", "\"$@\" >> " + r, "/dev/fd/1", ieri + dump},
      {"appended through /dev/stderr", "\"$@\" 2>> " + r, "/dev/stderr", ieri + dump},
      {"between the commands of a group", "{ echo Rapporto; \"$@\"; echo fine; } > " + r,
       "/proc/self/fd/1", "Rapporto\n" + dump + "fine\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(log, ieri);
    const auto prima = paths::IdentityOf(log);
    RunOptions o(home);
    o.shell = c.shell;
    const Outcome out = RunDiaginfo(
        {"/OPERATION=EXPORTCSV", query, std::string("/FILEOUT=") + c.fileout}, o, scratch_.path());
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(ReadBytes(log), c.want);
    EXPECT_EQ(paths::IdentityOf(log), prima);
  }
  EXPECT_EQ(paths::ListDirNoCase(dir.path()).size(), 3u);  // prog, the reference, r.txt

  for (const char* chiuso : {"/dev/fd/9", "/dev/stdin"}) {
    SCOPED_TRACE(chiuso);
    const Outcome out =
        RunDiaginfo({"/OPERATION=EXPORTCSV", query, std::string("/FILEOUT=") + chiuso},
                    RunOptions(home), scratch_.path());
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find(std::string("(") + chiuso + ")"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(ErrnoCause(EBADF)), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("errore di sistema"), std::string::npos) << out.err;
  }
}

// The export reads a database in WAL mode through a read-only connection,
// which makes a log and its index beside the file: none is left that was
// not there before; those another program uses (a writer holding a
// committed change in the log) stay, with the change.
TEST_F(DiaginfoExportTest, TheExportLeavesNoLogBesideTheDatabaseThatWasNotThere) {
  TempDir dir;
  const fs::path database = dir / "Narvos2000.mdb";
  ASSERT_FALSE(db::CopyFile(folder_->product_db, database));
  ASSERT_EQ(ReadBytes(database)[18], 2) << "the product database is in WAL mode";
  const fs::path home =
      Home(dir.path(), "prog",
           "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" + database.string() + "\r\n");
  auto accanto = [&](const char* suffisso) { return fs::exists(database.string() + suffisso); };
  const std::vector<std::string> args = {"/OPERATION=EXPORTCSV", "/TABLE=Siti",
                                         "/FILEOUT=" + (dir / "siti.txt").string()};
  ASSERT_FALSE(accanto("-wal"));
  ASSERT_FALSE(accanto("-shm"));
  Outcome r = RunDiaginfo(args, RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(accanto("-wal"));
  EXPECT_FALSE(accanto("-shm"));

  db::OpenOptions wal;
  wal.wal = true;
  auto scrittore = db::OpenSqliteFile(database.string(), wal);
  scrittore->Query("PRAGMA wal_autocheckpoint=0");
  scrittore->Execute("DELETE FROM Eventi");
  r = RunDiaginfo(args, RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(accanto("-wal"));
  EXPECT_TRUE(accanto("-shm"));
  EXPECT_EQ(scrittore->QueryScalar("SELECT count(*) FROM Eventi")->AsInt(), 0);
}

// A reader that reads the first bytes of an export larger than the pipe
// holds and goes away: the export ends with exit 1 and the Italian cause,
// naming the FIFO, as any failed write; no signal ends it.
TEST_F(DiaginfoExportTest, AReaderThatGoesAwayIsAnErrorLikeAnyOther) {
  TempDir dir;
  const fs::path home = Home(dir.path(), "prog", AccessSettings());
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::ReaderThatGoesAway reader(fifo);
  ASSERT_TRUE(reader.ready());
  const fs::path whole = dir / "chiamate.txt";
  const Outcome r =
      RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Chiamate", "/FILEOUT=" + fifo.string()},
                  RunOptions(home), scratch_.path());
  reader.Join();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "diaginfo: Impossibile scrivere il file di esportazione: l'altro capo ha "
            "chiuso la comunicazione (" +
                fifo.string() + ") \xE2\x80\x94 testo originale: Broken pipe\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The export is larger than the pipe holds.
  ASSERT_EQ(RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Chiamate", "/FILEOUT=" + whole.string()},
                        RunOptions(home), scratch_.path())
                .status,
            0);
  EXPECT_GT(fs::file_size(whole), static_cast<uintmax_t>(reader.pipe_size()));
}

// Links that lead round in a loop as the output: exit 1 with the cause of
// ELOOP, nothing written, both links kept.
TEST_F(DiaginfoExportTest, ALinkLoopAsOutputIsRefusedAndKept) {
  TempDir dir;
  const fs::path home = Home(dir.path(), "prog", AccessSettings());
  const fs::path out = OutDir();
  fs::create_symlink("b", out / "a");
  fs::create_symlink("a", out / "b");
  const Outcome r =
      RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + (out / "a").string()},
                  RunOptions(home), scratch_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "diaginfo: Impossibile scrivere il file di esportazione: troppi collegamenti "
            "simbolici nel percorso (" +
                (out / "a").string() +
                ") \xE2\x80\x94 testo originale: Too many levels of symbolic links\n");
  EXPECT_EQ(fs::read_symlink(out / "a"), fs::path("b"));
  EXPECT_EQ(fs::read_symlink(out / "b"), fs::path("a"));
  EXPECT_EQ(paths::ListDirNoCase(out).size(), 2u);
}

// A settings file that is a FIFO (nobody writes it) is refused at once,
// named with the reason: reading it would wait for ever. So is one past a
// settings file's size (a sparse one of 4 GB, read six times a run before),
// named with its size, without a byte of it read.
TEST_F(DiaginfoExportTest, ASettingsFileThatIsAFifoOrTooLargeIsRefusedWithoutReadingIt) {
  TempDir dir;
  const fs::path home = dir / "prog";
  fs::create_directories(home);
  const fs::path settings = home / "Narvos2000.ini";
  struct Case {
    const char* name;
    bool fifo;
    std::string cause;
  };
  const Case cases[] = {
      {"a FIFO", true,
       settings.string() + ": \xC3\xA8 una FIFO, non un file: non si legge come un file"},
      {"sparse, 4 GB", false,
       "troppo grande per un file di impostazioni: 4.294.967.296 byte, al massimo 1.048.576 (" +
           settings.string() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    } else {
      WriteBytes(settings, "[Configurazione]\r\nVersioneDB=ACCESS\r\n");
      ASSERT_EQ(truncate(settings.c_str(), off_t{4} << 30), 0);
    }
    const fs::path out = OutDir() / "siti.txt";
    RunOptions o(home);
    o.time_limit = 60;
    const Outcome r = RunDiaginfo(
        {"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + out.string()}, o, scratch_.path());
    EXPECT_EQ(r.status, 1) << "128 + 14: still waiting at the time limit";
    EXPECT_EQ(r.err, "diaginfo: Impossibile leggere il file delle impostazioni: " + c.cause + "\n");
    EXPECT_EQ(fs::is_fifo(settings), c.fifo);
    EXPECT_FALSE(fs::exists(out));
  }
}

// A settings file the user may not read, and a program folder the user may
// read but not write (a WAL database cannot be read there): one line that
// says which and why, exit 1, no output. Run without root's rights.
TEST_F(DiaginfoExportTest, ASettingsFileOrFolderTheUserCannotUseIsNamedWithTheCause) {
  TempDir dir;
  const fs::path home = dir / "prog";
  fs::create_directories(home);
  fs::copy_file(folder_->product_db, home / "Narvos2000.mdb");
  WriteBytes(home / "Narvos2000.ini",
             "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=Narvos2000.mdb\r\n");
  const fs::path out_dir = dir / "uscita";
  fs::create_directories(out_dir);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec);
  testing::GiveToUnprivilegedUser(home);
  testing::GiveToUnprivilegedUser(out_dir);
  struct Case {
    const char* name;
    fs::perms ini, folder;
    std::string line;
  };
  const fs::perms rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  const fs::perms rx = rwx & ~fs::perms::owner_write;
  const Case cases[] = {
      {"a settings file it may not read", fs::perms::none, rwx,
       "diaginfo: Impossibile leggere il file delle impostazioni: permesso negato (" +
           (home / "Narvos2000.ini").string() + ") — testo originale: Permission denied\n"},
      {"a folder it may not write", fs::perms::owner_read, rx,
       "diaginfo: Errore nell'apertura del database: La cartella " + home.string() +
           " del database deve essere scrivibile: anche la lettura scrive accanto al "
           "database i file del suo giornale (permesso negato — testo originale: Permission "
           "denied; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(home / "Narvos2000.ini", c.ini);
    fs::permissions(home, c.folder);
    RunOptions o(home);
    o.unprivileged = true;
    const fs::path out = out_dir / "siti.txt";
    const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV", "/TABLE=Siti", "/FILEOUT=" + out.string()},
                                  o, scratch_.path());
    fs::permissions(home, rwx);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.line)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The export reads one statement that only reads: a second statement, a
// statement that writes a copy, attaches a file or sets a PRAGMA, and a
// query that writes are refused before anything runs, and nothing is
// written anywhere.
TEST_F(DiaginfoExportTest, HostileTextsWriteNothingOnTheFile) {
  const std::string copia = (scratch_.path() / "copia.db").string();
  const std::string altro = (scratch_.path() / "altro.db").string();
  ExpectRefused(
      {
          {"VACUUM INTO a copy", "/SQL=VACUUM INTO '" + copia + "'"},
          {"a second statement after a query",
           "/SQL=SELECT count(*) FROM Prova; DELETE FROM Prova"},
          {"a second statement after a table", "/TABLE=Prova; VACUUM INTO '" + copia + "'"},
          {"a second statement after a quoted semicolon",
           "/SQL=SELECT 'a'';' AS t; DELETE FROM Prova"},
          {"ATTACH", "/SQL=ATTACH DATABASE '" + altro + "' AS altro"},
          {"a PRAGMA that sets", "/SQL=PRAGMA journal_mode = DELETE"},
          {"a WITH that deletes", "/SQL=WITH x AS (SELECT 1) DELETE FROM Prova"},
          {"a list of values, no query of Jet's", "/SQL=VALUES (1)"},
      },
      AccessSettings(), std::nullopt);
  EXPECT_FALSE(fs::exists(copia));
  EXPECT_FALSE(fs::exists(altro));
  auto conn = db::OpenSqliteFile(folder_->product_db.string());
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Prova")->AsInt(), 4);
  EXPECT_EQ(conn->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");
  ExpectAccepted({"/SQL=SELECT count(*) AS n FROM Prova -- ; DELETE FROM Prova",
                  "/SQL=SELECT 'a;b' AS t", "/TABLE=Prova"},
                 AccessSettings(), std::nullopt);
}

TEST_F(DiaginfoExportTest, EmptyFileoutAndOtherOperationsWriteNothing) {
  const fs::path home = Home(scratch_.path(), "home", AccessSettings());
  const fs::path out_dir = OutDir();
  const std::vector<std::string> cases[] = {
      {"/OPERATION=EXPORTCSV", "/TABLE=Prova", "/FILEOUT=  "},
      {"/OPERATION=IMPORTCSV", "/TABLE=Prova", "/FILEOUT=" + (out_dir / "x.txt").string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const Outcome r = RunDiaginfo(args, RunOptions(home), scratch_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(paths::ListDirNoCase(out_dir).empty());
}

// ---------------------------------------------------------------- PostgreSQL

using prova::InCi;
using prova::PgDatabase;

// Skips the test when scripts/pg-env has not set up the test server; fails
// it in CI, where the server is required.
#define DIAG_REQUIRE_SERVER()                                                          \
  do {                                                                                 \
    const char* conn = std::getenv("NARVOS_PG_CONN");                                  \
    if (conn == nullptr || *conn == '\0') {                                            \
      if (InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set"; \
      GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";             \
    }                                                                                  \
  } while (0)

TEST_F(DiaginfoExportTest, PostgreSqlGivesTheSameFilesButForTheHeaderCase) {
  DIAG_REQUIRE_SERVER();
  const fs::path odbc_dir = scratch_.path() / "odbc";
  PgDatabase pg(odbc_dir, FillTestData);
  RunGoldenCases(pg.Settings(), odbc_dir, [](const GoldenCase& c, const std::string& got) {
    const std::string want = ReadBytes(fs::path(DIAG_GOLDEN_DIR) / c.golden);
    if (c.header_case_differs) {
      EXPECT_EQ(FoldHeader(got), FoldHeader(want));
    } else {
      EXPECT_EQ(got, want);
    }
  });
  // The connection is read-only there too.
  const fs::path plain = Home(scratch_.path(), "home", pg.Settings());
  const fs::path out = OutDir() / "cancella.txt";
  const Outcome r =
      RunDiaginfo({"/OPERATION=EXPORTCSV", "/SQL=DELETE FROM Prova", "/FILEOUT=" + out.string()},
                  RunOptions(plain, odbc_dir), scratch_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Impossibile eseguire la query: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  const Outcome count = RunDiaginfo(
      {"/OPERATION=EXPORTCSV", "/SQL=SELECT count(*) AS n FROM Prova", "/FILEOUT=" + out.string()},
      RunOptions(plain, odbc_dir), scratch_.path());
  EXPECT_EQ(count.status, 0) << count.err;
  EXPECT_EQ(ReadBytes(out), "\"n\"\r\n4\r\n\r\n\r\n");
}

// On the server a second statement could end the read-only transaction and
// write: every such text is refused before it runs, and a single query that
// writes fails in its read-only transaction.
TEST_F(DiaginfoExportTest, HostileTextsWriteNothingOnPostgreSql) {
  DIAG_REQUIRE_SERVER();
  const fs::path odbc_dir = scratch_.path() / "odbc";
  PgDatabase pg(odbc_dir, FillTestData);
  const std::string riga =
      "INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Ostile', 'x', '1')";
  ExpectRefused(
      {
          {"a table, then a commit and a write",
           "/TABLE=Siti; COMMIT; SET TRANSACTION READ WRITE; " + riga},
          {"a transaction made writable", "/SQL=SET TRANSACTION READ WRITE; " + riga},
          {"a write after a query", "/SQL=SELECT 1 AS n; " + riga},
          {"a write after a dollar quote", "/SQL=SELECT $$;$$ AS n; " + riga},
          {"a write after a backslash that quotes nothing",
           "/SQL=SELECT 'a\\' AS n; " + riga + "; --'"},
          {"a query that writes", "/SQL=WITH x AS (" + riga + " RETURNING 1) SELECT * FROM x"},
          {"a function that writes",
           "/SQL=SELECT nextval(pg_get_serial_sequence('opzioni', 'lpkid'))"},
          {"a block", "/SQL=DO $$BEGIN " + riga + "; END$$"},
      },
      pg.Settings(), odbc_dir);
  auto conn = pg.Connect();
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Opzioni WHERE sSection = 'Ostile'")->AsInt(),
            0);
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Prova")->AsInt(), 4);
  ExpectAccepted({"/SQL=SELECT count(*) AS n FROM Prova -- ; " + riga, "/SQL=SELECT $$a;b$$ AS t",
                  "/SQL=SELECT 'a;b' AS t", "/TABLE=Prova"},
                 pg.Settings(), odbc_dir);
}


// ---------------------------------------------------------------- both forms alike

// The rows of the comparison of the two forms, in a product database: a
// site, and 1555 calls whose costs (four decimals each) add up, in binary
// floating point, to a number that is not their sum at 15 digits, over a
// year's days and a day's hours, outgoing and incoming, at two sites.
constexpr int kChiamateDenaro = 1555;
int64_t CostoDenaro(int64_t i) { return (i * i + i * 31) % 9999 + 1; }  // in 1/10000
int GiornoDenaro(int64_t i) { return 2 + static_cast<int>(i * 37 % 364); }  // of January 2025
int SecondoDenaro(int64_t i) { return static_cast<int>(i * 7919 % 86400); }
bool UscitaDenaro(int64_t i) { return i % 3 != 0; }
const char* SitoDenaro(int64_t i) { return i % 2 == 0 ? "FILIALE" : "SEDE"; }

void FillDenaro(db::Connection& conn) {
  db::Transaction tx(conn);
  conn.Execute("DELETE FROM Siti");
  conn.Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('SEDE', 'Sede centrale')");
  for (int64_t i = 1; i <= kChiamateDenaro; ++i) {
    const int secondo = SecondoDenaro(i);
    const db::Value row[] = {
        db::Value(Currency::FromRaw(CostoDenaro(i))),
        db::Value(TimeSerial(0, static_cast<int>(i % 7), static_cast<int>(i % 60))),
        db::Value(i % 2 == 0 ? "Uscita" : "Entrata"),
        db::Value(DateSerial(2025, 1, GiornoDenaro(i))),
        db::Value(TimeSerial(secondo / 3600, secondo / 60 % 60, secondo % 60)),
        db::Value(UscitaDenaro(i) ? "O" : "I"),
        db::Value(SitoDenaro(i))};
    conn.Execute(
        "INSERT INTO Chiamate (cCosto1_c, dDurata, sCarrier1_c, dData, dOra, sTipo, sSito) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        row);
  }
  tx.Commit();
}

// What each form must give alike: the schema's names of the columns however
// the query writes them, an alias as the query writes it, and money (a
// column and its aggregates) to four decimals.
// A query of the comparison and what each form must give: the output, or
// for a query both refuse, the cause they name.
struct CasoAlike {
  std::string sql;
  std::string want;
  bool refused = false;
};

std::vector<CasoAlike> CasiAlike() {
  int64_t sum = 0, min = CostoDenaro(1), max = CostoDenaro(1);
  for (int64_t i = 1; i <= kChiamateDenaro; ++i) {
    sum += CostoDenaro(i);
    min = std::min(min, CostoDenaro(i));
    max = std::max(max, CostoDenaro(i));
  }
  auto money = [](int64_t raw) {
    std::string t = Currency::FromRaw(raw).ToString();
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
  };
  int64_t uscite = 0, sede = 0, filiale = 0;
  int primo = GiornoDenaro(1), ultimo = GiornoDenaro(1), ora = 0;
  for (int64_t i = 1; i <= kChiamateDenaro; ++i) {
    if (UscitaDenaro(i)) uscite += CostoDenaro(i);
    (std::string(SitoDenaro(i)) == "SEDE" ? sede : filiale) += CostoDenaro(i);
    primo = std::min(primo, GiornoDenaro(i));
    ultimo = std::max(ultimo, GiornoDenaro(i));
    ora = std::max(ora, SecondoDenaro(i));
  }
  const int64_t chiavi = int64_t{kChiamateDenaro} * (kChiamateDenaro + 1) / 2;
  const double media = static_cast<double>(sum) / 10000 / kChiamateDenaro;
  const std::string tre = "\r\n\r\n\r\n";
  return {
      // Dates and times, money however an expression wraps it, a whole
      // number of 18 digits, an average of money.
      {"/SQL=SELECT MIN(dData) AS primo, MAX(dData) AS ultimo, MAX(dOra) AS ora FROM Chiamate",
       "\"primo\";\"ultimo\";\"ora\"\r\n" + FormatDateIt(DateSerial(2025, 1, primo)) + ";" +
           FormatDateIt(DateSerial(2025, 1, ultimo)) + ";" +
           FormatTime(TimeSerial(ora / 3600, ora / 60 % 60, ora % 60)) + tre},
      {"/SQL=SELECT COALESCE(SUM(cCosto1_c), 0) AS a, SUM(CASE WHEN sTipo = 'O' THEN cCosto1_c "
       "ELSE 0 END) AS b, SUM(cCosto1_c) * 1 AS c FROM Chiamate",
       "\"a\";\"b\";\"c\"\r\n" + money(sum) + ";" + money(uscite) + ";" + money(sum) + tre},
      {"/SQL=SELECT DISTINCT sSito, SUM(cCosto1_c) OVER (PARTITION BY sSito) AS w FROM Chiamate "
       "ORDER BY sSito",
       "\"sSito\";\"w\"\r\n\"FILIALE\";" + money(filiale) + "\r\n\"SEDE\";" + money(sede) + tre},
      {"/SQL=SELECT SUM(CAST(lPKId AS BIGINT)) * 100000000000 AS grande, COUNT(dData) AS n "
       "FROM Chiamate",
       "\"grande\";\"n\"\r\n" + std::to_string(chiavi) + "00000000000;" +
           std::to_string(kChiamateDenaro) + tre},
      // A type of several words.
      {"/SQL=SELECT CAST(MAX(dData) AS TIMESTAMP WITHOUT TIME ZONE) AS ultimo, "
       "CAST(SUM(lPKId) AS DOUBLE PRECISION) AS somma FROM Chiamate",
       "\"ultimo\";\"somma\"\r\n" + FormatDateIt(DateSerial(2025, 1, ultimo)) + ";" +
           std::to_string(chiavi) + tre},
      {"/SQL=SELECT AVG(cCosto1_c) AS media FROM Chiamate",
       "\"media\"\r\n" + money(Currency::FromDoubleChecked(media)->raw()) + tre},
      {"/SQL=select LPKID, scodice AS Codice, SCODICE from siti",
       "\"lPKId\";\"Codice\";\"sCodice\"\r\n1;\"SEDE\";\"SEDE\"\r\n\r\n\r\n"},
      {"/SQL=SELECT lPKId, CCOSTO1_C FROM Chiamate WHERE lPKId <= 2 ORDER BY lPKId",
       "\"lPKId\";\"cCosto1_c\"\r\n1;" + money(CostoDenaro(1)) + "\r\n2;" + money(CostoDenaro(2)) +
           "\r\n\r\n\r\n"},
      {"/SQL=SELECT COUNT(*) AS Chiamate, SUM(cCosto1_c) AS Totale, MIN(cCosto1_c) AS \"Minimo "
       "costo\", max(c.cCosto1_c) Massimo FROM Chiamate c",
       "\"Chiamate\";\"Totale\";\"Minimo costo\";\"Massimo\"\r\n" +
           std::to_string(kChiamateDenaro) + ";" + money(sum) + ";" + money(min) + ";" +
           money(max) + "\r\n\r\n\r\n"},
      // A query after FROM without a name, as Jet takes it.
      {"/SQL=SELECT COUNT(*) FROM (SELECT sCodice FROM Siti)", "\"Expr1000\"\r\n1" + tre},
      // Whole numbers beyond 32 bits, which Jet makes a Double: whole and
      // exact within 64 bits, in a column and in a condition; beyond them
      // the run fails with the cause.
      {"/SQL=SELECT CLng(2147483647) + 1 AS x, MAX(lPKId) + 2147483647, -CLng(-2147483647 - 1) "
       "FROM Siti",
       "\"x\";\"Expr1000\";\"Expr1001\"\r\n2147483648;2147483648;2147483648" + tre},
      {"/SQL=SELECT COUNT(*) AS n FROM Chiamate WHERE lPKId * 2147483647 > 0",
       "\"n\"\r\n" + std::to_string(kChiamateDenaro) + tre},
      {"/SQL=SELECT MAX(lPKId) * 922337203685477580 AS x FROM Chiamate WHERE lPKId <= 10",
       "\"x\"\r\n9223372036854775800" + tre},
      {"/SQL=SELECT lPKId * 922337203685477580 AS x FROM Chiamate",
       "overflow: il risultato di * è fuori dall'intervallo da -9223372036854775808 a "
       "9223372036854775807",
       true},
      // A union's column named as the schema spells it.
      {"/SQL=SELECT sCodice FROM Siti UNION SELECT sCodice FROM Siti",
       "\"sCodice\"\r\n\"SEDE\"" + tre},
      // Jet's type names, or refused alike.
      {"/SQL=SELECT CAST(2.5 AS LONG) AS l, CAST(-2.5 AS SHORT) AS s, CAST(lPKId AS DOUBLE) / 4 "
       "AS d, CAST(lPKId AS TEXT) AS t FROM Siti",
       "\"l\";\"s\";\"d\";\"t\"\r\n2;-2;0,25;\"1\"" + tre},
      {"/SQL=SELECT CAST(lPKId AS SINGLE) FROM Siti",
       "CAST( AS SINGLE: il database in file non ha numeri a precisione singola: usare DOUBLE al "
       "carattere 8 del testo",
       true},
      // A failure at the run gives its own cause alike: a CAST beyond its
      // range, Null, a division by zero, a sum of money beyond its range;
      // and a function Jet has that the export refuses names it.
      {"/SQL=SELECT CAST(lPKId * 100 AS SHORT) AS x FROM Chiamate",
       "overflow: CAST( AS SHORT è fuori dall'intervallo da -32768 a 32767", true},
      {"/SQL=SELECT CInt(IIf(lPKId > 0, Null, 1)) AS x FROM Siti",
       "uso non valido di Null: CInt( di un valore Null", true},
      {"/SQL=SELECT lPKId / (lPKId - lPKId) AS x FROM Siti", "divisione per zero", true},
      {"/SQL=SELECT SUM(CCur(922337203685477)) AS x FROM Chiamate",
       "overflow: la somma di Sum( è fuori dall'intervallo della valuta", true},
      {"/SQL=SELECT Asc(sCodice) FROM Siti",
       "la funzione Asc( non si può usare nella selezione: dipende dalla tabella dei caratteri "
       "del computer al carattere 8 del testo",
       true},
  };
}

class ExportAlikeTest : public ::testing::Test {
 protected:
  // Runs every case on the settings `settings` and compares: the output of
  // each query, or its refusal (status 1, one line naming the cause,
  // nothing written).
  void ExpectAlike(const std::vector<CasoAlike>& casi, const std::string& settings,
                   const std::optional<fs::path>& odbc_dir) {
    const RunOptions o(Home(scratch_.path(), "home", settings), odbc_dir);
    const fs::path out = scratch_.path() / "uscita.txt";
    for (const CasoAlike& c : casi) {
      SCOPED_TRACE(c.sql);
      fs::remove(out);
      const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV", c.sql, "/FILEOUT=" + out.string()}, o,
                                    scratch_.path());
      if (c.refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "diaginfo: Impossibile eseguire la query: " + c.want + "\n");
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadBytes(out), c.want);
    }
  }
  TempDir scratch_;
};

TEST_F(ExportAlikeTest, TheFileGivesTheSchemaNamesAndMoneyToFourDecimals) {
  const fs::path file = scratch_.path() / "Narvos2000.mdb";
  {
    auto conn = schema::CreateProductDatabase(file);
    FillDenaro(*conn);
  }
  ExpectAlike(CasiAlike(),
              "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" + file.string() + "\r\n",
              std::nullopt);
  // TOTAL is money too; an average of durations is a duration (which the
  // server cannot average).
  double average = 0;
  {
    auto conn = db::OpenSqliteFile(file.string());
    average = conn->QueryScalar("SELECT AVG(dDurata) FROM Chiamate")->AsDouble();
  }
  const RunOptions o(Home(scratch_.path(), "home", "[Configurazione]\r\nVersioneDB=ACCESS\r\n"
                                                   "DbForImp=" + file.string() + "\r\n"),
                     std::nullopt);
  const fs::path out = scratch_.path() / "uscita.txt";
  const Outcome r = RunDiaginfo({"/OPERATION=EXPORTCSV",
                                 "/SQL=SELECT TOTAL(cCosto1_c) AS t, AVG(dDurata) AS m FROM Chiamate",
                                 "/FILEOUT=" + out.string()},
                                o, scratch_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string row = ReadBytes(out).substr(ReadBytes(out).find("\r\n") + 2);
  EXPECT_EQ(row, "761,5732;" + FormatoDump(db::Value(average), db::ColumnType::kDateTime) +
                     "\r\n\r\n\r\n");
}

TEST_F(ExportAlikeTest, TheServerGivesTheSameText) {
  DIAG_REQUIRE_SERVER();
  const fs::path odbc_dir = scratch_.path() / "odbc";
  PgDatabase pg(odbc_dir, FillDenaro);
  ExpectAlike(CasiAlike(), pg.Settings(), odbc_dir);
}

// Calls whose aggregates each form once printed its own way. Four costs
// whose average is exactly 0.34525 (a sum in doubles makes it
// 0.34525000000000006); 61 calls whose units average 116/61, which the
// server worked out in numerics of its own precision and rounded
// otherwise; keys from 3 300 000 on, which times 46 120 000 000 add up past
// 64 bits; the same day for all but the first, one day earlier; half an
// hour each; and for the first a single the server gives as the shortest
// decimal that reads back as it (0.63033175, which rounds to 0.6303317
// where the single itself rounds to 0.6303318), for the next two singles
// that a sum in single precision would round (0.1 and 2.7, whose exact sum
// with the first a double holds in any order).
constexpr int kChiamateAggregati = 61;
constexpr int64_t kPrimaChiave = 3300000;
constexpr int64_t kCostiPareggio[] = {3060, 5963, 2738, 2049};
constexpr float kSingoli[] = {0.63033175f, 0.1f, 2.7f};

void FillAggregati(db::Connection& conn) {
  db::Transaction tx(conn);
  for (int i = 0; i < kChiamateAggregati; ++i) {
    const db::Value row[] = {db::Value(kPrimaChiave + i),
                             i < 4 ? db::Value(Currency::FromRaw(kCostiPareggio[i])) : db::Value(),
                             db::Value(int64_t{i < 6 ? 1 : 2}),
                             db::Value(DateSerial(2025, 3, i == 0 ? 4 : 5)),
                             db::Value(TimeSerial(0, 30, 0)),
                             db::Value("MI"),
                             i < 3 ? db::Value(double{kSingoli[i]}) : db::Value()};
    conn.Execute(
        "INSERT INTO Chiamate (lPKId, cCosto1_c, lScatti, dData, dDurata, sSito, "
        "rDifferenzaPerc_c) VALUES (?, ?, ?, ?, ?, ?, ?)",
        row);
  }
  tx.Commit();
}

// The aggregates of FillAggregati, printed alike on both forms: money
// averaged half to even (0.34525 is 0,3452), a whole number's average as a
// double to 15 digits, its CAST to a whole number cut to its whole part, a
// sum of whole numbers in full, a date plus a number a date, durations
// summed and averaged as Jet's dates (beyond a day, a date after
// 30/12/1899), or their sum in hours; a computed column without an alias
// named as Jet names it; a date plus a date a date; a union's column of a
// kind both arms fit (money and a real: a real, not money's four
// decimals); a single to its seven digits. And those refused alike, with
// the cause: a sum of whole numbers beyond 64 bits, a CAST beyond its
// type's range, a column neither grouped nor inside an aggregate, a sum of
// texts, a table that is not there (named in /TABLE=).
std::vector<CasoAlike> CasiAggregati() {
  const std::string tre = "\r\n\r\n\r\n";
  const std::string scatti =
      FormatoDump(db::Value(116.0 / kChiamateAggregati), db::ColumnType::kDouble);
  int64_t chiavi = 0;
  for (int i = 0; i < kChiamateAggregati; ++i) chiavi += kPrimaChiave + i;
  double singoli = 0;
  for (float f : kSingoli) singoli += f;
  return {
      // A single's Sum and Avg in doubles, its Min and Max singles.
      {"/SQL=SELECT SUM(rDifferenzaPerc_c) AS s, AVG(rDifferenzaPerc_c) AS a, "
       "MIN(rDifferenzaPerc_c) AS mi, MAX(rDifferenzaPerc_c) AS ma FROM Chiamate",
       "\"s\";\"a\";\"mi\";\"ma\"\r\n" +
           FormatoDump(db::Value(singoli), db::ColumnType::kDouble) + ";" +
           FormatoDump(db::Value(singoli / 3), db::ColumnType::kDouble) + ";0,1;2,7" + tre},
      {"/SQL=SELECT AVG(cCosto1_c) AS media, AVG(lScatti) AS scatti, "
       "CAST(AVG(lScatti) AS BIGINT) AS intero FROM Chiamate",
       "\"media\";\"scatti\";\"intero\"\r\n0,3452;" + scatti + ";1" + tre},
      {"/SQL=SELECT DISTINCT sSito, AVG(cCosto1_c) OVER (PARTITION BY sSito) AS media FROM "
       "Chiamate",
       "\"sSito\";\"media\"\r\n\"MI\";0,3452" + tre},
      {"/SQL=SELECT SUM(lPKId * 4612000000) AS somma, COUNT(*) FROM Chiamate",
       "\"somma\";\"Expr1000\"\r\n" + std::to_string(chiavi * 4612000000) + ";61" + tre},
      {"/SQL=SELECT MIN(dData) + 1 AS giorno, MAX(dData) + 0.5 AS mezzo, SUM(dDurata) AS totale, "
       "AVG(dDurata) AS media, SUM(dDurata) * 24 AS ore FROM Chiamate",
       "\"giorno\";\"mezzo\";\"totale\";\"media\";\"ore\"\r\n05/03/2025;05/03/2025 12:00:00;"
       "31/12/1899 06:30:00;00:30:00;30,5" +
           tre},
      {"/SQL=SELECT SUM(lPKId * 46120000000) AS somma FROM Chiamate",
       "overflow: la somma di Sum( è fuori dall'intervallo da -9223372036854775808 a "
       "9223372036854775807",
       true},
      {"/SQL=SELECT CAST(SUM(lScatti) * 100000000 AS INTEGER) AS c FROM Chiamate",
       "overflow: CAST( AS INTEGER è fuori dall'intervallo da -2147483648 a 2147483647", true},
      {"/SQL=SELECT MIN(dData + dDurata) AS fine, SUM(dDurata) * 24 + 0.5 AS ore FROM Chiamate",
       "\"fine\";\"ore\"\r\n04/03/2025 00:30:00;31" + tre},
      {"/SQL=SELECT 'c' AS k, SUM(cCosto1_c) AS v FROM Chiamate UNION ALL SELECT 'a', "
       "AVG(lScatti) FROM Chiamate",
       "\"k\";\"v\"\r\n\"c\";1,381\r\n\"a\";" + scatti + tre},
      {"/SQL=SELECT rDifferenzaPerc_c FROM Chiamate WHERE lPKId = 3300000",
       "\"rDifferenzaPerc_c\"\r\n0,6303318" + tre},
      {"/SQL=SELECT sSito, SUM(cCosto1_c) AS c FROM Chiamate",
       "sSito non è un termine di GROUP BY né sta dentro Count, Sum, Avg, Min o Max (Jet rifiuta "
       "la query) al carattere 8 del testo",
       true},
      {"/SQL=SELECT SUM(sSito) AS s FROM Chiamate",
       "SUM( vuole un numero o una data, e qui ha un testo al carattere 12 del testo", true},
      {"/TABLE=Chiamat", "tabella o vista sconosciuta Chiamat in /TABLE=, al carattere 1", true},
  };
}

TEST_F(ExportAlikeTest, TheFilePrintsTheAggregatesAsJetDoes) {
  const fs::path file = scratch_.path() / "Narvos2000.mdb";
  {
    auto conn = schema::CreateProductDatabase(file);
    FillAggregati(*conn);
  }
  ExpectAlike(CasiAggregati(),
              "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" + file.string() + "\r\n",
              std::nullopt);
}

TEST_F(ExportAlikeTest, TheServerPrintsTheAggregatesAlike) {
  DIAG_REQUIRE_SERVER();
  const fs::path odbc_dir = scratch_.path() / "odbc";
  PgDatabase pg(odbc_dir, FillAggregati);
  ExpectAlike(CasiAggregati(), pg.Settings(), odbc_dir);
}

// scripts/pg-env writes its own data source again each time it is sourced,
// and leaves every other one in the file as it was (the one sqlsetup writes).
TEST(PgEnv, LeavesTheDataSourcesItDidNotWrite) {
  DIAG_REQUIRE_SERVER();
  TempDir dir;
  fs::create_directories(dir / "build" / "odbc");
  const std::string others =
      "[ODBC Data Sources]\nNarvosPro=PostgreSQL Unicode\n\n[NarvosPro]\n"
      "Driver=PostgreSQL Unicode\nServername=/tmp/altro\nDatabase=narvospro\n";
  WriteBytes(dir / "build" / "odbc" / "odbc.ini",
             others + "\n[NarvosTest]\nDriver=vecchio\nDatabase=vecchio\n");
  const std::string script =
      "cd '" + dir.path().string() + "' && source '" NARVOS_SOURCE_DIR "/scripts/pg-env' && "
      "cat \"$ODBCINI\" > first.ini && source '" NARVOS_SOURCE_DIR "/scripts/pg-env' && "
      "cat \"$ODBCINI\" > second.ini";
  const testing::ProgramRun run = testing::RunProgram("/bin/bash", {"-c", script}, {}, dir / "err");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string first = ReadBytes(dir / "first.ini");
  EXPECT_TRUE(first.starts_with(others)) << first;
  EXPECT_EQ(first.find("vecchio"), std::string::npos) << first;
  EXPECT_NE(first.find("[NarvosTest]\nDriver=PostgreSQL Unicode\n"), std::string::npos) << first;
  EXPECT_EQ(ReadBytes(dir / "second.ini"), first);
}

}  // namespace
}  // namespace narvos::diag

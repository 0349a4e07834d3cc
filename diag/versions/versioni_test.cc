/*
 * Tests for the version report: reading a file's version note, writing one product line, building
 * the whole report over a fake installation, and listing the linker's folders. The
 * RapportoVersioniTest fixture builds a program folder and a system root with its own package
 * database, and Scrivi runs ScriviRapportoVersioni over them. Scrivi returns the report file's
 * lines and can also return the lines passed to the list callback. Sezione cuts one bracketed
 * section out of those lines, so the tests can compare each section on its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "diag/testing/diag_test_support.h"
#include "diag/versions/rapporto_versioni.h"
#include "diag/versions/versione_file.h"
#include "platform/test_own_process.h"
#include "shared/test_key_store.h"

namespace narvos::diag {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using prova::Output;
using prova::Pacchetto;
using prova::Righe;

TEST(LeggiVersioneFileTest, ReadsTheDeliverablesNoteUnderItsTranslation) {
  CampiVersione v;
  // A deliverable: Italian, Unicode.
  LeggiVersioneFile(DIAGINFO_PATH, v);
  EXPECT_EQ(v, (CampiVersione{"Ombrik", "Narvo's Info", NARVOS_VERSION, "diaginfo",
                              "Copyright © Ombrik", "diaginfo", "Narvo's 2000", NARVOS_VERSION}));
  // This test program's note: English with code page 1252 (040904E4).
  LeggiVersioneFile("/proc/self/exe", v);
  EXPECT_EQ(v[3], "diag_tests");
  EXPECT_EQ(v[1], "diag tests");
}

TEST(LeggiVersioneFileTest, FilesWithoutTheNoteGiveEmptyFields) {
  TempDir dir;
  WriteBytes(dir / "testo.txt", "nessuna versione");
  const fs::path files[] = {dir / "manca", dir / "testo.txt", dir.path(), "/bin/sh"};
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    CampiVersione v;
    // Pre-filling every field shows that a file without a note clears each field rather than
    // leaving the old values.
    v.fill("vecchio");
    LeggiVersioneFile(f, v);
    EXPECT_EQ(v, CampiVersione{});
  }
}

TEST(ScriviVersioneTest, ProductLineTellsInstalledVersionAndDate) {
  TempDir dir;
  fs::create_symlink(DIAGINFO_PATH, dir / "diaginfo");
  Rapporto r;
  // Apri and Chiudi return false on success, as the ASSERT_FALSE checks expect.
  ASSERT_FALSE(r.Apri(dir / "r.txt"));
  std::vector<std::string> lista;
  const ScriviLista aggiungi = [&lista](const std::string& s) { lista.push_back(s); };
  ScriviVersione(dir / "diaginfo", "diaginfo", r, aggiungi);
  ScriviVersione(dir / "manca", "manca", r, aggiungi);
  ASSERT_FALSE(r.Chiudi());

  struct stat st;
  // stat follows the symlink, so the expected date is the deliverable's modification time and not
  // the link's.
  ASSERT_EQ(stat((dir / "diaginfo").c_str(), &st), 0);
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  char date[32];
  std::strftime(date, sizeof date, "%d/%m/%Y %H:%M:%S", &t);
  // Each product line is followed by a blank line. A missing file gives installed=Falso, an empty
  // FileVersion and the fixed date shown.
  EXPECT_EQ(
      Righe(ReadBytes(dir / "r.txt")),
      (std::vector<std::string>{
          "diaginfo installed=Vero FileVersion= " NARVOS_VERSION "   Version date = " +
              std::string(date),
          "", "manca installed=Falso FileVersion=    Version date = 30/12/1899 00:00:00", ""}));
  // The list callback receives only the name and installed part of each product line.
  EXPECT_EQ(lista, (std::vector<std::string>{"diaginfo installed=Vero", "manca installed=Falso"}));
}

// An installation: our deliverable, 600 hotel libraries, system libraries
// under a root of the test's own with their package database.
class RapportoVersioniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programma_ = dir_ / "prog";
    fs::create_directories(programma_ / "narhotel");
    fs::create_directories(programma_ / "NarvosRecPro");
    fs::create_symlink(DIAGINFO_PATH, programma_ / "diaginfo");
    WriteBytes(programma_ / "vminer", "import program");
    WriteBytes(programma_ / "NarvosRecPro" / "vrec2000", "recorder");
    WriteBytes(programma_ / "NarvosRecPro" / "pro.so", "");
    // The zero-padded names hotel000.so to hotel599.so keep their numeric order when sorted as
    // text.
    for (int i = 0; i < 600; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "hotel%03d.so", i);
      WriteBytes(programma_ / "narhotel" / name, "");
    }
    WriteBytes(programma_ / "narhotel" / "leggimi.txt", "");
    root_ = dir_ / "root";
    lib_ = root_ / "usr/lib/x86_64-linux-gnu";
    fs::create_directories(lib_ / "odbc");
    for (const char* f : {"libc.so.6", "libstdc++.so.6", "libodbc.so.2", "libsqlite3.so.0",
                          "libQt6Core.so.6", "odbc/psqlodbcw.so", "libsqlite3odbc.so"}) {
      WriteBytes(lib_ / f, "");
    }
    // libc6's entry names /lib/... while the file lies under usr/lib. The report still expects
    // libc.so.6 to get 2.36-9. libstdc++.so.6 and libsqlite3odbc.so belong to no package, so their
    // versions come out empty.
    prova::ScriviDatabasePacchetti(
        root_,
        {Pacchetto{"libc6", "2.36-9", {"/lib/x86_64-linux-gnu/libc.so.6"}},
         Pacchetto{"libodbc2", "2.3.11-2", {"/usr/lib/x86_64-linux-gnu/libodbc.so.2"}},
         Pacchetto{"libsqlite3-0", "3.40.1-2", {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0"}},
         Pacchetto{"odbc-postgresql", "13.02-1", {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"}},
         Pacchetto{"libqt6core6", "6.4.2-3", {"/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"}}});
  }

  std::vector<std::string> Scrivi(std::vector<std::string>* lista = nullptr) {
    debian::PackageDatabase pacchetti(root_);
    AmbienteVersioni a;
    a.cartella_programma = programma_;
    a.pacchetti = &pacchetti;
    a.cartelle_sistema = {lib_};
    // The driver list mixes a full path, a bare name that exists in lib_, and a name that exists
    // nowhere.
    a.librerie_odbc = [this] {
      return std::vector<std::string>{(lib_ / "odbc/psqlodbcw.so").string(), "libsqlite3odbc.so",
                                      "libmanca.so"};
    };
    Rapporto r;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_FALSE(r.Apri(dir_ / "versioni.txt"));
    std::vector<std::string> righe_lista;
    ScriviRapportoVersioni(a, r, [&](const std::string& s) { righe_lista.push_back(s); });
    EXPECT_FALSE(r.Chiudi());
    if (lista) *lista = righe_lista;
    const auto righe = Righe(ReadBytes(dir_ / "versioni.txt"));
    // The report is removed so that a test can call Scrivi again on the same folder.
    fs::remove(dir_ / "versioni.txt");
    return righe;
  }

  TempDir dir_;
  fs::path programma_, root_, lib_;
};

// The lines from the one beginning with `inizio` to the one before `fine`.
std::vector<std::string> Sezione(const std::vector<std::string>& righe, const std::string& inizio,
                                 const std::string& fine) {
  // When `inizio` is absent, both iterators are end and the result is empty. `fine` is searched
  // only after the start, so the start line itself can still be `fine` only if both strings are
  // equal.
  auto a = std::find(righe.begin(), righe.end(), inizio);
  auto b = std::find(a, righe.end(), fine);
  return std::vector<std::string>(a, b);
}

TEST_F(RapportoVersioniTest, SectionsInOrderWithVersionsFromTheirSources) {
  std::vector<std::string> lista;
  const auto righe = Scrivi(&lista);
  // The suite's files: ours with its note, the others installed without one.
  ASSERT_GE(righe.size(), 18u);
  EXPECT_EQ(righe[0],
            "callproc installed=Falso FileVersion=    Version date = 30/12/1899 00:00:00");
  EXPECT_TRUE(righe[12].starts_with("diaginfo installed=Vero FileVersion= " NARVOS_VERSION "   "))
      << righe[12];
  EXPECT_TRUE(righe[14].starts_with("Vminer installed=Vero FileVersion=    Version date = "))
      << righe[14];
  EXPECT_TRUE(righe[16].starts_with("VRec2000 installed=Vero FileVersion=    ")) << righe[16];
  EXPECT_EQ(righe[18], "");
  EXPECT_EQ(righe[19], "[Narvo's Hotel]");
  // At most 501 libraries of a folder, in its listing order.
  const auto hotel = Sezione(righe, "[Narvo's Hotel]", "[Narvo's Recorder Pro]");
  // 600 libraries exist but only 501 are listed. leggimi.txt is excluded by the "hotel" prefix in
  // the count.
  EXPECT_EQ(std::count_if(hotel.begin(), hotel.end(),
                          [](const std::string& s) { return s.starts_with("hotel"); }),
            501);
  // The section is the header, a blank, then hotel000.so. The last listed library, hotel500.so,
  // has two lines after it before the next header.
  EXPECT_TRUE(hotel[2].starts_with("hotel000.so installed=Vero")) << hotel[2];
  EXPECT_TRUE(hotel[hotel.size() - 3].starts_with("hotel500.so installed=Vero"));

  EXPECT_EQ(Sezione(righe, "[Narvo's Recorder Pro]", "[Crystal Report]").size(), 5u);
  // With no key store entries, Crystal and ADO are each a header followed by two blanks.
  EXPECT_EQ(Sezione(righe, "[Crystal Report]", "[ODBC]"),
            (std::vector<std::string>{"[Crystal Report]", "", "", "[ADO]", "", ""}));
  EXPECT_EQ(Sezione(righe, "[ODBC]", ""),  // "[ODBC]" is followed by two blank lines
            (std::vector<std::string>{"[ODBC]"}));
  // Drivers keep the callback's order. The full path psqlodbcw.so gets its package version.
  // libodbcinst.so.2, libsqlite3odbc.so (no package) and libmanca.so (missing) get empty versions.
  EXPECT_EQ(Sezione(righe, "libodbc.so.2 - FileVersion= 2.3.11-2", "[Runtime]"),
            (std::vector<std::string>{
                "libodbc.so.2 - FileVersion= 2.3.11-2", "", "libodbcinst.so.2 - FileVersion= ", "",
                "psqlodbcw.so - FileVersion= 13.02-1", "", "libsqlite3odbc.so - FileVersion= ", "",
                "libmanca.so - FileVersion= ", "", "[SQLite]", "", "",
                "libsqlite3.so.0 - FileVersion= 3.40.1-2", ""}));
  // libc.so.6 and libQt6Core.so.6 get their package versions. libstdc++.so.6 (no package) and
  // libgcc_s.so.1 (absent) get empty ones.
  EXPECT_EQ(Sezione(righe, "[Runtime]", "libQt6Gui.so.6 - FileVersion= "),
            (std::vector<std::string>{"[Runtime]", "", "libc.so.6 - FileVersion= 2.36-9", "",
                                      "libstdc++.so.6 - FileVersion= ", "",
                                      "libgcc_s.so.1 - FileVersion= ", "",
                                      "libQt6Core.so.6 - FileVersion= 6.4.2-3", ""}));
  EXPECT_EQ(righe.back(), "");
  // The list: product lines and component lines, the driver manager as ODBC.
  EXPECT_EQ(lista.front(), "callproc installed=Falso");
  // In the list the driver manager is named ODBC, while the report names it libodbc.so.2.
  EXPECT_NE(std::find(lista.begin(), lista.end(), "ODBC FileVersion= 2.3.11-2"), lista.end());
  EXPECT_NE(std::find(lista.begin(), lista.end(), "libc.so.6 FileVersion= 2.36-9"), lista.end());
  EXPECT_EQ(lista.back(), "libQt6Widgets.so.6 FileVersion= ");
}

// A driver list of bare names, as Debian installs it: each is found in the
// driver folder first, then where the linker looks, and named with its
// package's version.
TEST_F(RapportoVersioniTest, ABareDriverNameIsFoundWhereTheDriverManagerFindsIt) {
  debian::PackageDatabase pacchetti(root_);
  AmbienteVersioni a;
  a.cartella_programma = programma_;
  a.pacchetti = &pacchetti;
  a.cartelle_sistema = {lib_};
  a.cartelle_driver_odbc = {lib_ / "odbc", lib_};
  a.librerie_odbc = [] {
    return std::vector<std::string>{"psqlodbcw.so", "libsqlite3odbc.so", "libmanca.so"};
  };
  WriteBytes(lib_ / "psqlodbcw.so", "");  // where the linker would look: not the one used
  Rapporto r;
  ASSERT_FALSE(r.Apri(dir_ / "versioni.txt"));
  std::vector<std::string> lista;
  ScriviRapportoVersioni(a, r, [&](const std::string& riga) { lista.push_back(riga); });
  ASSERT_FALSE(r.Chiudi());
  const auto righe = Righe(ReadBytes(dir_ / "versioni.txt"));
  // The decoy in lib_ belongs to no package. A 13.02-1 line therefore shows that the copy in the
  // odbc folder, searched first, was used.
  EXPECT_EQ(Sezione(righe, "psqlodbcw.so - FileVersion= 13.02-1", "[SQLite]"),
            (std::vector<std::string>{"psqlodbcw.so - FileVersion= 13.02-1", "",
                                      "libsqlite3odbc.so - FileVersion= ", "",
                                      "libmanca.so - FileVersion= ", ""}));
  EXPECT_NE(std::find(lista.begin(), lista.end(), "psqlodbcw.so FileVersion= 13.02-1"),
            lista.end());
}

TEST(CartelleLinkerTest, TheLinkersFoldersInItsOrderEachOnce) {
  TempDir dir;
  fs::create_directories(dir / "conf.d");
  WriteBytes(dir / "ld.so.conf",
             "# the libraries\n/opt/c\ninclude conf.d/*.conf\n  /opt/f  # last\n");
  WriteBytes(dir / "conf.d" / "a.conf", "/opt/d\n/opt/e=libc6\nhwcap 0 nosegneg\n/opt/a\n");
  WriteBytes(dir / "conf.d" / "b.txt", "/opt/non_incluso\n");
  // From the first argument, empty and relative entries are dropped and the trailing slash of
  // /opt/b/ is kept. The file then adds its own folders and those of included *.conf files only.
  // Comments, leading blanks, the "=libc6" suffix and hwcap lines are stripped, and /opt/a is not
  // repeated. /lib and /usr/lib come last.
  EXPECT_EQ(CartelleLinker("/opt/a::/opt/b/:relativa", dir / "ld.so.conf"),
            (std::vector<fs::path>{"/opt/a", "/opt/b/", "/opt/c", "/opt/d", "/opt/e", "/opt/f",
                                   "/lib", "/usr/lib"}));
  // With no entries and a missing configuration file, only the two default folders remain.
  EXPECT_EQ(CartelleLinker("", dir / "manca.conf"), (std::vector<fs::path>{"/lib", "/usr/lib"}));
}

// This machine's stock driver list (bare names) and its own package
// database: each driver's line names its package's version.
TEST(RapportoVersioniSistemaTest, TheStockDriverListNamesEachDriversPackageVersion) {
  // The expected versions come from the machine's package tool, so the test depends on both driver
  // packages being installed and skips otherwise.
  const std::string psql = Output("dpkg-query -W -f='${Version}' odbc-postgresql 2>/dev/null");
  const std::string sqlite = Output("dpkg-query -W -f='${Version}' libsqliteodbc 2>/dev/null");
  if (psql.empty() || sqlite.empty()) GTEST_SKIP() << "the ODBC drivers' packages are missing";
  TempDir dir;
  WriteBytes(dir / "odbcinst.ini",
             "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nSetup=libodbcpsqlS.so\n\n"
             "[SQLite3]\nDriver=libsqlite3odbc.so\nSetup=libsqlite3odbc.so\n");
  narvos::testing::InOwnProcess([&] {
    // ODBCSYSINI points the driver manager at the temporary odbcinst.ini, whose Driver entries are
    // the bare names.
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    // A default-constructed database reads the machine's own packages, unlike the fixture's root.
    debian::PackageDatabase pacchetti;
    const AmbienteVersioni a = AmbienteDiSistema(dir / "prog", pacchetti);
    Rapporto r;
    ASSERT_FALSE(r.Apri(dir / "versioni.txt"));
    ScriviRapportoVersioni(a, r, [](const std::string&) {});
    ASSERT_FALSE(r.Chiudi());
    const auto righe = Righe(ReadBytes(dir / "versioni.txt"));
    for (const std::string& attesa :
         {"psqlodbcw.so - FileVersion= " + psql, "libsqlite3odbc.so - FileVersion= " + sqlite}) {
      EXPECT_NE(std::find(righe.begin(), righe.end(), attesa), righe.end())
          << attesa << "\n"
          << ::testing::PrintToString(righe);
    }
  });
}

TEST_F(RapportoVersioniTest, CrystalAndAdoListTheFoldersTheKeyStoreNames) {
  fs::create_directories(dir_ / "crystal");
  fs::create_directories(dir_ / "comuni/system/ado");
  WriteBytes(dir_ / "crystal" / "senza estensione", "");
  WriteBytes(dir_ / "crystal" / "crpe32.dll", "");
  WriteBytes(dir_ / "comuni/system/ado" / "msado15.dll", "");
  WriteBytes(dir_ / "comuni/system/ado" / "leggimi.txt", "");
  TestKeyStore store;
  store.SetString("SOFTWARE\\Crystal Decisions\\9.0\\Crystal Reports", "CommonFiles",
                  (dir_ / "crystal").string());
  store.SetString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                  (dir_ / "comuni").string());
  const auto righe = Scrivi();
  const auto sezione = Sezione(righe, "[Crystal Report]", "[ODBC]");
  // The expected lines are: header, blank, crpe32.dll, blank, the file without an extension, two
  // blanks, [ADO] and a blank. Then come msado15.dll at 9 and two blanks. leggimi.txt is not
  // listed under ADO.
  ASSERT_EQ(sezione.size(), 12u);
  EXPECT_TRUE(sezione[2].starts_with("crpe32.dll installed=Vero"));
  EXPECT_TRUE(sezione[4].starts_with("senza estensione installed=Vero"));
  EXPECT_TRUE(sezione[9].starts_with("msado15.dll installed=Vero"));
}

}  // namespace
}  // namespace narvos::diag

/*
 * Tests of the processing window's start-up, run on a temporary folder per test that holds a
 * settings file written for the case and, where needed, a SQLite database built by MakeDatabase.
 * Each test reads the settings files with LeggiFileImpostazioni as the program does and passes
 * Load, so the expected messages contain the program's real strings. Failures are checked as whole
 * messages, so a change to any text or to the order of its parts shows up here.
 */
#include "procfront/startup.h"

#include <gtest/gtest.h>

#include "procfront_lib_strings.h"
#include "procfront_test_dir.h"

namespace narvos::procfront {
namespace {

using testing::TempDir;

// Has the same shape as the `load` that ApriConnessione and RigheAvvio take, and resolves a number
// through the library's own string table.
std::string Load(int n) { return strings::ProcfrontLibStringTable().LoadResString(n); }

// A product database with the display-name table.
void MakeDatabase(const std::filesystem::path& file, bool with_nomi_campi = true) {
  auto c = db::CreateSqliteFile(file.string());
  // Used for a database of another kind: it has a table, but no NomiCampi.
  if (!with_nomi_campi) {
    db::RunScript(*c, "CREATE TABLE Chiamate (lPKId COUNTER);\n");
    return;
  }
  db::RunScript(*c,
                "CREATE TABLE NomiCampi (lPKId COUNTER, sNomeTabella TEXT(64), "
                "sNomeCampo TEXT(64), sAlias TEXT(100));\n");
  // Four rows, which the count(*) check in the DLookup test relies on. The doubled quote stores
  // the name Chi'amate, and the row for vSenzaAlias has a Null alias.
  c->Execute(
      "INSERT INTO NomiCampi (sNomeTabella, sNomeCampo, sAlias) VALUES "
      "('Chiamate', 'sNumero', 'Numero'), ('Chiamate', '-', 'Telefonate'), "
      "('Chi''amate', '-', 'Con apostrofo'), ('vSenzaAlias', '-', NULL)");
}

// Turns either outcome into one string, so a single EXPECT_EQ can check both: the failure's
// message, or "(opened)" when a connection came back.
std::string Failure(const std::variant<std::unique_ptr<db::Connection>, StartupFailure>& r) {
  auto* f = std::get_if<StartupFailure>(&r);
  return f ? f->message : std::string("(opened)");
}

// The file exists in both cases, so no missing-file line leads the message. A key that is absent
// reads as kNotFound and gives "manca", while an empty value gives "è vuota".
TEST(ApriConnessione, WithoutDbForImpTellsWhichFileAndKeyToCheck) {
  struct Case {
    const char* ini;
    const char* key_line;
  } cases[] = {
      {"[Configurazione]\nVersioneDB=ACCESS\n", "La chiave DbForImp della sezione Configurazione manca."},
      {"[Configurazione]\nDbForImp=\n", "La chiave DbForImp della sezione Configurazione è vuota."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    dir.Write("Narvos2000.ini", c.ini);
    EXPECT_EQ(Failure(ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load)),
              "Impossibile leggere dal file '" + (dir.path() / "Narvos2000.ini").string() +
                  "' il nome del DSN. Controllare che il valore sia impostato correttamente.\r" +
                  c.key_line);
  }
}

// When the file is missing, that line and "\r" come first and no key line follows. A missing
// folder adds its own note. Once a file of another letter case exists, nothing is missing, and the
// message names that file in its own case.
TEST(ApriConnessione, AMissingSettingsFileOrFolderIsNamedBeforeTheMessage) {
  auto message = [](const std::filesystem::path& ini) {
    return "Impossibile leggere dal file '" + ini.string() +
           "' il nome del DSN. Controllare che il valore sia impostato correttamente.";
  };
  TempDir dir;
  EXPECT_EQ(Failure(ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load)),
            "File delle impostazioni mancante: " + (dir.path() / "Narvos2000.ini").string() +
                "\r" + message(dir.path() / "Narvos2000.ini"));
  const std::filesystem::path missing = dir.path() / "assente";
  EXPECT_EQ(Failure(ApriConnessione(missing, LeggiFileImpostazioni(missing), Load)),
            "File delle impostazioni mancante: " + (missing / "Narvos2000.ini").string() +
                " (la cartella del programma non esiste)\r" + message(missing / "Narvos2000.ini"));
  // A settings file in another letter case is there.
  dir.Write("NARVOS2000.INI", "[Configurazione]\n");
  EXPECT_EQ(Failure(ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load)),
            message(dir.path() / "NARVOS2000.INI") +
                "\rLa chiave DbForImp della sezione Configurazione manca.");
}


// after_folder holds the lines expected after the folder line, which every case has.
struct RigheCase {
  const char* name;
  const char* ini;  // nullptr: no settings file
  std::vector<std::string> after_folder;
};

// The data-source case puts a login and a password in the file, and the lines must show neither of
// them. A relative DbForImp resolves against the folder, and a lower-case VersioneDB still takes
// the Access branch.
TEST(RigheAvvio, NameTheFolderTheSettingsAndTheDatabaseButNoSecret) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string ini = folder + "/Narvos2000.ini";
  const RigheCase cases[] = {
      {"no settings file", nullptr, {}},
      {"a relative file", "[Configurazione]\nVersioneDB=access\nDbForImp=dati/P.mdb\n",
       {"File delle impostazioni: " + ini, "Database: " + folder + "/dati/P.mdb"}},
      {"an absolute file", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=/srv/x.mdb\n",
       {"File delle impostazioni: " + ini, "Database: /srv/x.mdb"}},
      {"a data source", "[Configurazione]\nVersioneDB=SQLSERVER\nDbForImp=NarvosPro\n"
                        "DSNNarvos=NarvosPro\nLoginID=sa\nPwdID=segreta\n",
       {"File delle impostazioni: " + ini, "DSN: NarvosPro"}},
      {"an empty file name", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=\n",
       {"File delle impostazioni: " + ini,
        "Database: nessuno (la chiave DbForImp manca o è vuota)"}},
      {"no data source", "[Configurazione]\nVersioneDB=SQLSERVER\nDbForImp=NarvosPro\n",
       {"File delle impostazioni: " + ini, "DSN: nessuno (la chiave DSNNarvos manca o è vuota)"}},
  };
  for (const RigheCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case so that the case without a settings file really has none. Removing
    // a file that is absent is no error.
    std::filesystem::remove(ini);
    if (c.ini) dir.Write("Narvos2000.ini", c.ini);
    std::vector<std::string> want = {"Cartella del programma: " + folder};
    want.insert(want.end(), c.after_folder.begin(), c.after_folder.end());
    EXPECT_EQ(RigheAvvio(dir.path(), LeggiFileImpostazioni(dir.path()), Load), want);
  }
}

// Which key leaves the engine's data source unnamed, with the settings
// file's full path; nothing when the settings name the database.
TEST(OrigineDatiNonNominata, NamesTheKeyAndTheFileOnlyWhenNoKeyNamesTheDataSource) {
  // Only a DSNNarvos key that is absent or empty gives a line on the server form, so a value
  // reading "non trovato" still counts as named. Any VersioneDB other than the two forms gives the
  // VersioneDB line.
  TempDir dir;
  const std::string where =
      " della sezione Configurazione del file " + (dir.path() / "Narvos2000.ini").string();
  struct Case {
    const char* name;
    const char* ini;
    std::string line;
  } cases[] = {
      {"a data source", "[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=NarvosPro\n", ""},
      {"a key that names \"non trovato\"",
       "[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=non trovato\n", ""},
      {"an Access file", "[Configurazione]\nVersioneDB=access\nDbForImp=P.mdb\n", ""},
      {"no DSNNarvos", "[Configurazione]\nVersioneDB=SQLSERVER\nDbForImp=NarvosPro\n",
       "La chiave DSNNarvos" + where + " manca."},
      {"an empty DSNNarvos", "[Configurazione]\nVersioneDB=SQLSERVER\nDSNNarvos=\n",
       "La chiave DSNNarvos" + where + " è vuota."},
      {"VersioneDB naming neither form", "[Configurazione]\nVersioneDB=Oracle\nDbForImp=P.mdb\n",
       "La chiave VersioneDB" + where +
           " manca o non vale né ACCESS né SQLSERVER: il motore cerca allora un'origine dati, e "
           "nessuna chiave la nomina."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("Narvos2000.ini", c.ini);
    EXPECT_EQ(OrigineDatiNonNominata(dir.path(), LeggiFileImpostazioni(dir.path()),
                                     LeggiImpostazioni(dir.path())), c.line);
  }
}

// The file is absent, so the checks for a lock and for writability are skipped and the open fails.
// rfind from position 0 tests for a prefix, because the driver's text follows the "\r".
TEST(ApriConnessione, AMissingDatabaseIsReportedAndNeverCreated) {
  TempDir dir;
  dir.Write("Narvos2000.ini", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=" +
                                  (dir.path() / "assente.mdb").string() + "\n");
  std::string message = Failure(ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load));
  EXPECT_EQ(message.rfind("Impossibile aprire il database per l'importazione specificato nel "
                          "file INI. Controllare che il valore sia impostato correttamente.\r",
                          0),
            0u)
      << message;
  // The connection is read-only, so a failed open must leave no new file at the path.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "assente.mdb"));
}

// Opening a data source that does not exist must fail, and the message must not carry PwdID's
// value, even though the connection text was built from it.
TEST(ApriConnessione, SqlServerFailureNeverShowsThePassword) {
  TempDir dir;
  dir.Write("Narvos2000.ini",
            "[Configurazione]\nVersioneDB=sqlserver\nDbForImp=NessunaFonte\nLoginID=sa\n"
            "PwdID=segreta\n");
  std::string message = Failure(ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load));
  EXPECT_NE(message.find("Impossibile aprire il database"), std::string::npos);
  EXPECT_EQ(message.find("segreta"), std::string::npos) << message;
}

// The ini file, the DbForImp value and the database file all differ in letter case, yet the open
// succeeds.
TEST(ApriConnessione, FindsARelativeDatabaseWhateverItsCase) {
  TempDir dir;
  MakeDatabase(dir.path() / "Narvos2000.mdb");
  dir.Write("NARVOS2000.INI", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=narvos2000.MDB\n");
  auto opened = ApriConnessione(dir.path(), LeggiFileImpostazioni(dir.path()), Load);
  ASSERT_EQ(Failure(opened), "(opened)");
  auto& c = *std::get<std::unique_ptr<db::Connection>>(opened);
  // The program's own connection only reads.
  EXPECT_THROW(c.Execute("DELETE FROM NomiCampi"), db::DbError);
  // The resolved path keeps the case of the file on disk, not the case written in the setting.
  EXPECT_EQ(PercorsoDatabase(dir.path(), "narvos2000.MDB"),
            (dir.path() / "Narvos2000.mdb").string());
}

struct TableCase {
  const char* name;
  const char* table;
  const char* want;
};

// The two cases with quotes show that the name is bound as a value: the apostrophe matches its own
// row, and the OR text matches no row.
const TableCase kTables[] = {
    {"the table's own row", "Chiamate", "Telefonate"},
    {"names compare without regard to case", "CHIAMATE", "Telefonate"},
    {"a quote in the name is a value, not SQL", "Chi'amate", "Con apostrofo"},
    {"SQL in the name is a value too", "x' OR '1'='1", ""},
    {"no row", "Altro", ""},
    {"a Null alias shows empty", "vSenzaAlias", ""},
};

TEST(NomeTabellaMostrato, LooksUpTheTableRowOfNomiCampi) {
  TempDir dir;
  MakeDatabase(dir.path() / "p.mdb");
  // Opened directly, without going through ApriConnessione, so these checks depend on no settings
  // file.
  auto c = db::OpenSqliteFile((dir.path() / "p.mdb").string());
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(NomeTabellaMostrato(*c, t.table), t.want);
  }
}

TEST(DLookup, GivesTheFirstColumnOfTheFirstRowOrNothing) {
  TempDir dir;
  MakeDatabase(dir.path() / "p.mdb");
  auto c = db::OpenSqliteFile((dir.path() / "p.mdb").string());
  // Here the criterion is literal SQL with no bound parameters. A criterion that matches nothing
  // gives nullopt, not a Null value.
  auto v = DLookup(*c, "sAlias", "NomiCampi", "sNomeCampo = 'sNumero'");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AsText(), "Numero");
  EXPECT_FALSE(DLookup(*c, "sAlias", "NomiCampi", "sNomeCampo = 'nessuno'").has_value());
  EXPECT_EQ(DLookup(*c, "count(*)", "NomiCampi")->AsInt(), 4);
}

// A database of another kind: the error's number, then what is missing in
// which file, then SQLite's own text.
TEST(LeggiAvvio, ADatabaseWithoutNomiCampiFailsTheStartNamingTheTableAndTheFile) {
  struct Case {
    const char* name;
    const char* script;
    const char* lead;
    std::string description;
    const char* original;
  } cases[] = {
      {"no NomiCampi", "CREATE TABLE Chiamate (lPKId COUNTER);\n", "Il database ",
       " non ha la tabella NomiCampi dei nomi delle tabelle: non è un database del programma, o "
       "è di una versione precedente.",
       "no such table: NomiCampi"},
      {"NomiCampi without its columns", "CREATE TABLE NomiCampi (lPKId COUNTER);\n",
       "Nel database ", " la tabella NomiCampi non ha le colonne sNomeTabella, sNomeCampo e sAlias: non è un "
       "database del programma, o è di una versione precedente.",
       "no such column: sAlias"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path file = dir.path() / "p.mdb";
    // Each case builds only the script's tables, so the look-up fails with the error named in
    // `original`.
    db::RunScript(*db::CreateSqliteFile(file.string()), c.script);
    // On the Access form, DatabaseNominato gives the resolved full path of p.mdb, which the
    // expected message shows.
    dir.Write("Narvos2000.ini", "[Configurazione]\nVersioneDB=ACCESS\nDbForImp=p.mdb\n");
    auto conn = db::OpenSqliteFile(file.string());
    auto r = LeggiAvvio(dir.path(), LeggiFileImpostazioni(dir.path()), *conn);
    auto* f = std::get_if<StartupFailure>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->message, "Errore 1\r" + std::string(c.lead) + file.string() + c.description +
                              " — testo originale: " + c.original);
    // On the server form the start-up reads through DbForImp's data source,
    // which the message names, not DSNNarvos's.
    dir.Write("Narvos2000.ini",
              "[Configurazione]\nVersioneDB=SQLSERVER\nDbForImp=Importa\nDSNNarvos=Costa\n");
    r = LeggiAvvio(dir.path(), LeggiFileImpostazioni(dir.path()), *conn);
    f = std::get_if<StartupFailure>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->message, "Errore 1\r" + std::string(c.lead) + "dell'origine dati Importa" +
                              c.description + " — testo originale: " + c.original);
  }
}

TEST(LeggiAvvio, ReadsTheSettingsAndTheTableName) {
  TempDir dir;
  MakeDatabase(dir.path() / "p.mdb");
  // Only vproc.ini is written: LeggiAvvio reads the table from [Setup] and looks up its display
  // name, with no need for Narvos2000.ini.
  dir.Write("vproc.ini", "[Setup]\nTable=Chiamate\n");
  auto c = db::OpenSqliteFile((dir.path() / "p.mdb").string());
  auto r = LeggiAvvio(dir.path(), LeggiFileImpostazioni(dir.path()), *c);
  ASSERT_TRUE(std::holds_alternative<Avvio>(r));
  EXPECT_EQ(std::get<Avvio>(r).table_shown, "Telefonate");
  EXPECT_EQ(std::get<Avvio>(r).settings.filtro.table, "Chiamate");
}

struct ArgsCase {
  const char* name;
  std::vector<std::string_view> args;
  bool want;
};

// Each argument is compared whole and with its case, so a lower-case "/u" and any longer text that
// starts with "/U" do not count. An empty list gives false.
TEST(RichiestoAutomatico, TakesOnlyTheWholeUpperCaseOption) {
  const ArgsCase cases[] = {
      {"alone", {"/U"}, true},
      {"among others", {"-v", "/U"}, true},
      {"lower case", {"/u"}, false},
      {"inside a path", {"/srv/U/x"}, false},
      {"with more letters", {"/Unattended"}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RichiestoAutomatico(c.args), c.want);
  }
}

}  // namespace
}  // namespace narvos::procfront

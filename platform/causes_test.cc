/*
 * Checks the cause functions two ways: table cases pin each code's exact Italian text, and the
 * real cases provoke actual failures from the system, SQLite, unixODBC and a PostgreSQL server,
 * then check that the text begins with the expected cause, names the file or data source, and ends
 * with the library's own text after the mark. NoEnglishInLead is the shared check that no word
 * from a fixed English list stands before the mark. Cases that change the working folder,
 * environment variables or user run through InOwnProcess or AsUnprivilegedUser. The server cases
 * skip when NARVOS_PG_CONN is unset, except under CI, where they fail.
 */
#include "platform/causes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "platform/db/db.h"
#include "platform/test_own_process.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"

namespace narvos {
namespace {

namespace fs = std::filesystem;

// The part of a text the user reads before the original text.
std::string_view Lead(std::string_view text) {
  const size_t mark = text.find(kOriginalTextMark);
  // Without the mark the whole text counts as the lead.
  return mark == std::string_view::npos ? text : text.substr(0, mark);
}

// Words of the libraries' and the system's English texts: none may stand
// before the original text.
::testing::AssertionResult NoEnglishInLead(std::string_view text, std::string_view name = {}) {
  std::string lead(Lead(text));
  // The file's name may hold anything.
  if (!name.empty()) {
    // Only the first occurrence of the name is removed, so a path such as one holding "disk" does
    // not count as English.
    if (const size_t at = lead.find(name); at != std::string::npos) lead.erase(at, name.size());
  }
  static const std::set<std::string, std::less<>> kEnglish = {
      "error",      "is",         "locked",    "denied",   "readonly", "such",     "failed",
      "cannot",     "unable",     "not",       "disk",     "full",     "space",    "permission",
      "constraint", "authorized", "unique",    "violates", "syntax",   "found",    "attempt",
      "write",      "left",       "device",    "no",       "the",      "of",       "or",
      "and",        "table",      "directory", "file is",  "query",    "statement"};
  std::string word;
  // The loop runs one past the end with a made-up space, so the last word is checked too. Letters
  // are lowercased and any non-letter ends a word: "Permesso negato (x)" is checked as "permesso",
  // "negato", "x".
  for (size_t i = 0; i <= lead.size(); ++i) {
    const char c = i < lead.size() ? lead[i] : ' ';
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    // An empty word between two separators is looked up too, but the set holds no empty string.
    if (kEnglish.count(word) != 0) {
      return ::testing::AssertionFailure()
             << "\"" << word << "\" before the original text: " << text;
    }
    word.clear();
  }
  return ::testing::AssertionSuccess();
}

TEST(Causes, EachSqliteCodeHasItsItalianCause) {
  struct Case {
    int code;
    int system_errno;
    const char* cause;
  };
  // Primary and extended codes, with and without an errno: BUSY_SNAPSHOT shows the masking to
  // BUSY, and NOTICE, which has no case, shows the default with its numeric code.
  const Case cases[] = {
      {SQLITE_BUSY, 0, "database bloccato da un altro programma"},
      {SQLITE_BUSY_SNAPSHOT, 0, "database bloccato da un altro programma"},
      {SQLITE_LOCKED, 0, "tabella bloccata da un'altra operazione in corso sul database"},
      {SQLITE_READONLY, 0, "database in sola lettura: non si può scrivere"},
      {SQLITE_READONLY_DIRECTORY, 0,
       "la cartella del database non consente di scrivere i file accanto a esso"},
      {SQLITE_READONLY_DBMOVED, 0,
       "il file del database è stato spostato o cancellato mentre era aperto"},
      {SQLITE_FULL, 0, "spazio esaurito per il database"},
      {SQLITE_FULL, ENOSPC, "spazio esaurito per il database: spazio esaurito sul disco"},
      {SQLITE_IOERR_WRITE, EIO,
       "errore di lettura o scrittura del database sul disco: errore di lettura o scrittura sul "
       "dispositivo"},
      {SQLITE_IOERR, EDQUOT,
       "errore di lettura o scrittura del database sul disco: spazio concesso all'utente sul "
       "disco esaurito"},
      {SQLITE_CANTOPEN, EACCES, "impossibile aprire il file del database: permesso negato"},
      {SQLITE_CANTOPEN, 0, "impossibile aprire il file del database"},
      {SQLITE_NOTADB, 0, "il file non è un database"},
      {SQLITE_CORRUPT, 0, "database danneggiato"},
      {SQLITE_CONSTRAINT, 0, "vincolo della tabella violato"},
      {SQLITE_CONSTRAINT_UNIQUE, 0, "valore già presente in una chiave che non ammette doppioni"},
      {SQLITE_CONSTRAINT_NOTNULL, 0, "manca un valore obbligatorio"},
      {SQLITE_AUTH, 0, "operazione non consentita"},
      {SQLITE_NOMEM, 0, "memoria esaurita"},
      {SQLITE_ERROR, 0, "istruzione SQL non eseguibile"},
      {SQLITE_NOTICE, 0, "errore del database (codice 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SqliteCause(c.code, c.system_errno), c.cause);
  }
}

TEST(Causes, EachSqlstateHasItsItalianCauseByCodeOrClass) {
  struct Case {
    const char* sqlstate;
    const char* cause;
  };
  // Codes absent from the table, such as "08006", "23000" and "57P01", must fall back to their
  // class; "ZZ999" matches no class and must reach the fallback.
  const Case cases[] = {
      {"08001", "impossibile connettersi al server"},
      {"08006", "connessione al server non riuscita o interrotta"},
      {"0A000", "funzione non supportata dal server"},
      {"22001", "testo troppo lungo per la colonna"},
      {"22P02", "dato non valido"},
      {"23505", "valore già presente in una chiave che non ammette doppioni"},
      {"23000", "vincolo della tabella violato"},
      {"25006", "scrittura rifiutata: la transazione è in sola lettura"},
      {"28P01", "accesso al server rifiutato: nome utente o password non validi"},
      {"3D000", "database inesistente sul server"},
      {"40P01", "stallo con un'altra transazione"},
      {"40001", "conflitto con un'altra transazione"},
      {"42501", "permesso negato"},
      {"42P01", "tabella inesistente"},
      {"42P10", "istruzione SQL non valida o non consentita"},
      {"53100", "spazio esaurito sul disco del server"},
      {"53400", "risorse del server esaurite"},
      {"55P03", "oggetto bloccato da un'altra transazione"},
      {"57014", "istruzione annullata (tempo scaduto o richiesta di interruzione)"},
      {"57P01", "operazione interrotta dal server"},
      {"58030", "errore di lettura o scrittura sul disco del server"},
      {"XX000", "errore interno del server"},
      {"HYT00", "tempo scaduto"},
      {"IM002", "origine dati non trovata e nessun driver predefinito"},
      {"HY010", "errore del driver ODBC"},
      {"ZZ999", "errore del database (SQLSTATE ZZ999)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlstate);
    EXPECT_EQ(SqlstateCause(c.sqlstate), c.cause);
  }
}

TEST(Causes, EachSystemErrorHasItsItalianCauseAndKeepsTheNameAndTheSystemsText) {
  struct Case {
    int error_number;
    const char* cause;
  };
  const Case cases[] = {
      {ENOSPC, "spazio esaurito sul disco"},
      {EACCES, "permesso negato"},
      {EPERM, "operazione non permessa"},
      {EROFS, "file system in sola lettura"},
      {EDQUOT, "spazio concesso all'utente sul disco esaurito"},
      {EIO, "errore di lettura o scrittura sul dispositivo"},
      {ENOENT, "file o cartella inesistente"},
      {EISDIR, "è una cartella"},
      {ENOTDIR, "una parte del percorso non è una cartella"},
      {ENXIO, "dispositivo inesistente o senza nessuno all'altro capo"},
      {ENOLCK, "il file system non concede blocchi sui file"},
      {EBADF, "descrittore di file non aperto, o non aperto per questa operazione"},
      {4095, "errore di sistema 4095"},
  };
  const std::string name = "/srv/narvos/Narvos2000.mdb";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(ErrnoCause(c.error_number), c.cause);
    // Each number also goes through DescribeError with the generic category, where the expected
    // text is cause, name, mark, then the library's message; 4095 checks the unknown-number path.
    const std::error_code error(c.error_number, std::generic_category());
    const std::string text = DescribeError(error, name);
    EXPECT_EQ(text, std::string(c.cause) + " (" + name + ")" + std::string(kOriginalTextMark) +
                        error.message());
    EXPECT_TRUE(NoEnglishInLead(text, name));
  }
}

TEST(Causes, ATextLeavesOutWhatItDoesNotHave) {
  // Each empty part drops along with its own punctuation.
  EXPECT_EQ(JoinCause("permesso negato", "", ""), "permesso negato");
  EXPECT_EQ(JoinCause("permesso negato", "a.txt", ""), "permesso negato (a.txt)");
  EXPECT_EQ(JoinCause("permesso negato", "", "Permission denied"),
            "permesso negato — testo originale: Permission denied");
}

class RealErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder with a random name under the system's temporary folder, so parallel runs do not
    // share files.
    dir_ = fs::temp_directory_path() / ("narvos-causes-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored before removal, so a folder a case made read-only can still be
    // emptied; the error_code forms keep teardown from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// The errors the system and the library give for real, as each program
// shows them.
TEST_F(RealErrors, ReadInItalianWithTheNameBeforeTheOriginalText) {
  const std::string db_path = (dir_ / "Narvos2000.mdb").string();
  // v NOT NULL and the primary key k give the constraint cases something to violate.
  db::CreateSqliteFile(db_path)->Execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* lead;
    std::string name_in_text;
  };
  const std::string garbage = (dir_ / "garbage.mdb").string();
  // 4096 bytes of 'x' make a file that cannot be opened as a database.
  std::ofstream(garbage) << std::string(4096, 'x');
  const Case cases[] = {
      {"a table the file lacks",
       [&] { db::OpenSqliteFile(db_path)->Execute("SELECT * FROM NomiCampi"); },
       "tabella inesistente", db_path},
      {"a key written twice",
       [&] {
         auto c = db::OpenSqliteFile(db_path);
         c->Execute("INSERT INTO t VALUES (1, 'a')");
         c->Execute("INSERT INTO t VALUES (1, 'b')");
       },
       "valore già presente in una chiave che non ammette doppioni", db_path},
      {"a write through a read-only connection",
       [&] {
         db::OpenOptions options;
         options.read_only = true;
         db::OpenSqliteFile(db_path, options)->Execute("INSERT INTO t VALUES (2, 'a')");
       },
       "database in sola lettura: non si può scrivere", db_path},
      {"a file full to its bound",
       [&] {
         auto c = db::OpenSqliteFile(db_path);
         c->Query("PRAGMA max_page_count = 2");
         c->Execute("INSERT INTO t VALUES (3, zeroblob(100000))");
       },
       "spazio esaurito per il database", db_path},
      {"the lock another program holds",
       [&] {
         db::OpenOptions quick;
         // A 10 ms busy timeout lets the second connection give up quickly while holder, alive
         // until the lambda ends, keeps the write lock taken by BEGIN IMMEDIATE.
         quick.busy_timeout_ms = 10;
         auto holder = db::OpenSqliteFile(db_path);
         holder->Execute("BEGIN IMMEDIATE");
         db::OpenSqliteFile(db_path, quick)->Execute("INSERT INTO t VALUES (4, 'a')");
       },
       "database bloccato da un altro programma", db_path},
      {"a file that is no database", [&] { db::OpenSqliteFile(garbage); },
       "il file non è un database", garbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail();
      ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
      const std::string text = DescribeError(e);
      // rfind(x, 0) == 0 means the text begins with x.
      EXPECT_EQ(text.rfind(c.lead, 0), 0u) << text;
      EXPECT_NE(text.find(c.name_in_text), std::string::npos) << text;
      EXPECT_TRUE(NoEnglishInLead(text, c.name_in_text));
      // Each is SQLite's: its own text follows, a file that is no database
      // too (refused before SQLite reads it, with the text SQLite gives).
      EXPECT_FALSE(e.driver_text().empty()) << text;
      // The driver text must follow the mark exactly, not just appear somewhere.
      EXPECT_NE(text.find(std::string(kOriginalTextMark) + e.driver_text()), std::string::npos)
          << text;
    }
  }
}

TEST_F(RealErrors, OfTheFileSystemReadInItalianWithTheirPaths) {
  // A write to a device that is always full.
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), -1);
  // errno is captured before close, which could overwrite it.
  const std::error_code full(errno, std::generic_category());
  ::close(fd);
  EXPECT_EQ(DescribeError(full, "/dev/full").rfind("spazio esaurito sul disco (/dev/full)", 0), 0u);

  try {
    fs::copy_file(dir_ / "missing.txt", dir_ / "copy.txt");
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    // The cast selects the std::exception overload, so the filesystem_error branch is reached
    // through dynamic_cast.
    const std::string text = DescribeError(static_cast<const std::exception&>(e));
    EXPECT_EQ(text.rfind("file o cartella inesistente (" + (dir_ / "missing.txt").string() + ", " +
                             (dir_ / "copy.txt").string() + ")",
                         0),
              0u)
        << text;
    EXPECT_TRUE(NoEnglishInLead(text, (dir_ / "missing.txt").string()));
  }
  EXPECT_EQ(DescribeError(std::bad_alloc()), "memoria esaurita");
}

// A file given by a path relative to the working folder is named by its
// full path: one that is not there, one that is already there, the errors
// of a connection opened by such a path, and a file-system error about it.
TEST(RealFileErrors, NameAFileGivenByARelativePathByItsFullPath) {
  // chdir changes the working folder of the whole process, so this runs in its own process and
  // returns to "/" before TempDir removes the folder.
  narvos::testing::InOwnProcess([] {
    narvos::testing::TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string whole = (dir / "e" / "Narvos2000.mdb").string();
    fs::create_directory(dir / "e");
    // The "./" in the path checks that names reach the user normalized, as whole.
    db::CreateSqliteFile("e/./Narvos2000.mdb");
    struct Case {
      const char* name;
      std::function<void()> fail;
      std::string text;  // how it begins
    };
    const Case cases[] = {
        {"a file that is not there", [] { db::OpenSqliteFile("e/missing/nonc.mdb"); },
         "file inesistente (" + (dir / "e" / "missing" / "nonc.mdb").string() + ")"},
        {"a file to be made that is there", [] { db::CreateSqliteFile("e/Narvos2000.mdb"); },
         "il file esiste già (" + whole + ")"},
        {"a table the file lacks",
         [] { db::OpenSqliteFile("e/Narvos2000.mdb")->Execute("SELECT * FROM NomiCampi"); },
         "tabella inesistente (" + whole + ")" + std::string(kOriginalTextMark)},
        {"a copy of a file that is not there",
         [] { fs::copy_file("e/assente.txt", "./e/copia.txt"); },
         "file o cartella inesistente (" + (dir / "e" / "assente.txt").string() + ", " +
             (dir / "e" / "copia.txt").string() + ")"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        c.fail();
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        const std::string text = DescribeError(e);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
      }
    }
    ASSERT_EQ(chdir("/"), 0);
  });
}

// A database file to be made in a folder: where this user may not write it,
// the cause is the folder's (SQLite's own retry of the open, read-only,
// finds no file and leaves "no such file"), as the user who runs the
// programs meets it; a folder that is not there, or one this user may
// write, stays as it is. Root may write anywhere: run without root's rights.
TEST(RealFileErrors, ADatabaseThatCannotBeMadeInAFolderSaysWhy) {
  // Root may write anywhere, so this runs as an unprivileged user; 0555 takes away this user's
  // write access to "chiusa".
  narvos::testing::AsUnprivilegedUser([] {
    narvos::testing::TempDir dir;
    fs::create_directory(dir / "chiusa");
    ASSERT_EQ(chmod((dir / "chiusa").c_str(), 0555), 0);
    struct Case {
      const char* name;
      fs::path file;
      const char* cause;  // empty: the file is made
    };
    const Case cases[] = {
        {"a folder this user may not write", dir / "chiusa" / "nuovo.mdb",
         "impossibile aprire il file del database: permesso negato"},
        {"a folder that is not there", dir / "assente" / "nuovo.mdb",
         "impossibile aprire il file del database: file o cartella inesistente"},
        {"a folder this user may write", dir / "nuovo.mdb", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        // On success the case must expect no cause and the file must exist; on failure the text
        // must match exactly and no file may be left behind.
        db::CreateSqliteFile(c.file.string())->Execute("CREATE TABLE t (x)");
        EXPECT_EQ(std::string(c.cause), "");
        EXPECT_TRUE(fs::exists(c.file));
      } catch (const db::DbError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(c.cause) + " (" + c.file.string() + ")" +
                                             std::string(kOriginalTextMark) + e.driver_text())
            << e.what();
        EXPECT_FALSE(e.driver_text().empty());
        EXPECT_FALSE(fs::exists(c.file));
      }
    }
    // Write access comes back so TempDir can remove the folder.
    chmod((dir / "chiusa").c_str(), 0755);
  });
}

// A data source that does not open says why before the driver manager's or
// the driver's own text: a driver whose library is not there (unixODBC
// gives it the warning state 01000, though the connection failed), a data
// source that is not there, a server that is not running. The data sources
// are the test's own (unixODBC reads its folders once per process).
TEST(RealOdbcErrors, AConnectionThatDoesNotOpenSaysWhy) {
  constexpr const char* kPgDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  narvos::testing::InOwnProcess([&] {
    narvos::testing::TempDir dir;
    // Both variables point unixODBC at this folder's own ini files, so the data sources below are
    // the only ones it sees.
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    const std::string library = (dir / "libassente.so").string();
    // "Assente" names a library that was never written, and "Spento" sets Servername to the
    // temporary folder and Port to 5439; the case expects 08001.
    std::ofstream(dir / "odbcinst.ini") << "[Assente]\nDriver=" << library
                                        << "\n[PostgreSQL Unicode]\nDriver=" << kPgDriver << "\n";
    std::ofstream(dir / "odbc.ini") << "[Manca]\nDriver=Assente\n[Spento]\nDriver=PostgreSQL "
                                       "Unicode\nServername="
                                    << dir.path().string() << "\nPort=5439\nDatabase=narvospro\n";
    struct Case {
      const char* name;
      const char* dsn;
      const char* cause;
      const char* sqlstate;
      std::string original;  // a part of the driver's text
    };
    const Case cases[] = {
        {"a driver library that is not there", "Manca",
         "impossibile caricare il driver dell'origine dati o aprire la connessione", "01000",
         library},
        {"a data source that is not there", "Nessuna",
         "origine dati non trovata e nessun driver predefinito", "IM002",
         "Data source name not found"},
        {"a server that is not running", "Spento", "impossibile connettersi al server", "08001",
         dir.path().string()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The "Spento" case is skipped where the PostgreSQL driver is not installed.
      if (std::string(c.dsn) == "Spento" && !fs::exists(kPgDriver)) continue;
      try {
        // "segreta" goes into the connection text only so that the check below can prove it never
        // reaches the message.
        db::Open(db::DsnConnectionText(c.dsn, "narvos", "segreta"));
        ADD_FAILURE() << "opened";
      } catch (const db::DbError& e) {
        const std::string text = e.what();
        // The name in the text is the data source name, not the connection text.
        EXPECT_EQ(text.rfind(std::string(c.cause) + " (" + c.dsn + ")" +
                                 std::string(kOriginalTextMark) + e.driver_text(),
                             0),
                  0u)
            << text;
        EXPECT_EQ(e.sqlstate(), c.sqlstate);
        EXPECT_NE(e.driver_text().find(c.original), std::string::npos) << text;
        EXPECT_EQ(text.find("segreta"), std::string::npos) << text;
        EXPECT_TRUE(NoEnglishInLead(text, c.dsn));
      }
    }
  });
}

// A connection the server refuses says why, though the driver says 08001
// of each: a password it refused, or a login it does not know (the server
// tells the two apart to nobody), and a database it does not hold; never
// the password. The right password opens. A refused login is tried once
// more to tell why, and no more: two refusals in the server's log (where
// the test's cluster keeps it readable).
TEST(RealServerErrors, AConnectionTheServerRefusesSaysWhy) {
  const char* conn_text = std::getenv("NARVOS_PG_CONN");
  // Without a connection text the case is skipped, except under CI, where a missing variable is a
  // failure.
  if (conn_text == nullptr || *conn_text == '\0') {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  // The test's data source with some of its attributes replaced.
  auto con = [&](std::vector<std::pair<std::string, std::string>> cambiati) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [k, v] : db::ParseConnectionText(conn_text)) {
      bool cambiato = false;
      for (const auto& [ck, cv] : cambiati) cambiato = cambiato || EqualsNoCase(k, ck);
      if (!cambiato) out.emplace_back(k, v);
    }
    for (auto& c : cambiati) out.push_back(std::move(c));
    return db::JoinConnectionText(out);
  };
  std::string dsn;
  for (const auto& [k, v] : db::ParseConnectionText(conn_text)) {
    if (EqualsNoCase(k, "DSN")) dsn = v;
  }
  // A random login name, so the count in the server's log matches only this run's refusals.
  const std::string sconosciuto = "nessuno_" + std::to_string(std::random_device{}() % 1000000);
  struct Case {
    const char* name;
    std::string text;
    const char* sqlstate;  // nullptr: it opens
    const char* cause;
  };
  const Case cases[] = {
      {"the right password", conn_text, nullptr, ""},
      {"a wrong password", con({{"PWD", "Sbagliata-1"}}), "28P01",
       "accesso al server rifiutato: nome utente o password non validi"},
      {"a login the server does not know", con({{"UID", sconosciuto}, {"PWD", "Sbagliata-1"}}),
       "28P01", "accesso al server rifiutato: nome utente o password non validi"},
      {"a database the server does not hold", con({{"Database", "narvos_assente_qui"}}), "3D000",
       "database inesistente sul server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      db::Open(c.text);
      // Only the case with a null sqlstate may open.
      EXPECT_EQ(c.sqlstate, nullptr) << "opened";
    } catch (const db::DbError& e) {
      ASSERT_NE(c.sqlstate, nullptr) << e.what();
      EXPECT_EQ(e.sqlstate(), c.sqlstate);
      const std::string text = e.what();
      // The name shown is the DSN taken from the connection text, never the text with its
      // password.
      EXPECT_TRUE(text.starts_with(std::string(c.cause) + " (" + dsn + ")" +
                                   std::string(kOriginalTextMark)))
          << text;
      EXPECT_EQ(text.find("Sbagliata-1"), std::string::npos) << text;
    }
  }
  const char* cartella = std::getenv("NARVOS_PG_DIR");
  std::ifstream log(std::string(cartella != nullptr ? cartella : "/tmp/narvos-pg") +
                    "/log/server.log");
  // Without a readable log, the refusal count is not checked.
  if (!log) return;
  const std::string rifiuto = "authentication failed for user \"" + sconosciuto + "\"";
  int rifiuti = 0;
  // The boolean adds 1 for each line that holds the refusal of this run's unknown login.
  for (std::string riga; std::getline(log, riga);) rifiuti += riga.find(rifiuto) != riga.npos;
  EXPECT_EQ(rifiuti, 2) << "the server refused the unknown login that many times";
}

// The server's errors, through the driver as the programs reach it: the
// cause from the SQLSTATE, the data source, then the server's own text.
TEST(RealServerErrors, ReadInItalianBeforeTheServersText) {
  const char* conn_text = std::getenv("NARVOS_PG_CONN");
  if (conn_text == nullptr || *conn_text == '\0') {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "NARVOS_PG_CONN is not set";
    GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
  }
  auto conn = db::Open(conn_text);
  // A random schema keeps this run's table apart from others; search_path makes the unqualified t
  // resolve there.
  const std::string schema = "causes" + std::to_string(std::random_device{}() % 1000000);
  conn->Execute("CREATE SCHEMA " + schema);
  conn->Execute("SET search_path TO " + schema + ", public");
  conn->Execute("CREATE TABLE t (k integer PRIMARY KEY, v text)");
  struct Case {
    const char* name;
    const char* sql;
    const char* lead;
  };
  const Case cases[] = {
      {"a missing table", "SELECT * FROM NomiCampi", "tabella inesistente ("},
      {"a missing column", "SELECT sAlias FROM t", "colonna inesistente ("},
      {"a key written twice", "INSERT INTO t VALUES (1, 'a'), (1, 'b')",
       "valore già presente in una chiave che non ammette doppioni ("},
      {"a syntax error", "SELEC 1", "errore di sintassi nell'istruzione SQL ("},
      {"a data-modifying WITH inside a query",
       "SELECT * FROM (WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d) x",
       "funzione non supportata dal server ("},
      {"a division by zero", "SELECT 1 / 0", "divisione per zero ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      conn->Execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
      const std::string text = DescribeError(e);
      EXPECT_EQ(text.rfind(c.lead, 0), 0u) << text;
      // The redacted connection text is passed as the name to be left out of the English check.
      EXPECT_TRUE(NoEnglishInLead(text, db::RedactConnectionText(conn_text))) << text;
      EXPECT_NE(text.find(std::string(kOriginalTextMark) + e.driver_text()), std::string::npos)
          << text;
      EXPECT_FALSE(e.sqlstate().empty());
    }
  }
  // A write in a read-only transaction.
  conn->Execute("BEGIN READ ONLY");
  try {
    conn->Execute("INSERT INTO t VALUES (2, 'a')");
    ADD_FAILURE() << "no error";
  } catch (const db::DbError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("scrittura rifiutata: la transazione è in sola lettura (", 0),
        0u)
        << e.what();
  }
  conn->Execute("ROLLBACK");
  conn->Execute("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace narvos

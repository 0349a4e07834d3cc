// Database files: a process holding a connection keeps its locks on the file
// whatever else the layer does with that file, copies of a database are
// taken through SQLite, and the log of a file a restore replaced is never
// replayed onto the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/lock_watch.h"
#include "platform/test_support.h"

namespace narvos::db {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::SqliteLockHolder;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

OpenOptions Wal() {
  OpenOptions o;
  o.wal = true;
  return o;
}

// A database in WAL mode with a table of `rows` rows.
fs::path NuovoDatabase(const TempDir& dir, const std::string& name, int rows) {
  const fs::path path = dir / name;
  auto conn = CreateSqliteFile(path.string(), Wal());
  conn->Execute("CREATE TABLE t (lPKId COUNTER, sTesto TEXT(20))");
  for (int i = 0; i < rows; ++i) {
    const Value p[] = {Value("riga " + std::to_string(i))};
    conn->Execute("INSERT INTO t (sTesto) VALUES (?)", p);
  }
  return path;
}

int64_t Righe(const fs::path& path) {
  return OpenSqliteFile(path.string())->QueryScalar("SELECT count(*) FROM t")->AsInt();
}

TEST(DatabaseFiles, AConnectionKeepsItsLockWhateverElseTheProcessDoesWithTheFile) {
  struct Caso {
    const char* what;
    std::function<void(const fs::path& db, const TempDir& dir)> fai;
  };
  const Caso casi[] = {
      {"opened again and closed", [](const fs::path& db, const TempDir&) {
         OpenSqliteFile(db.string())->Close();
       }},
      {"opened read-only", [](const fs::path& db, const TempDir&) {
         OpenOptions o;
         o.read_only = true;
         OpenSqliteFile(db.string(), o)->QueryScalar("SELECT count(*) FROM t");
       }},
      {"opened as the product database", [](const fs::path& db, const TempDir&) {
         OpenSqliteFile(db.string(), Wal())->Execute("UPDATE t SET sTesto = 'x' WHERE lPKId = 1");
       }},
      {"opened by its connection texts", [](const fs::path& db, const TempDir&) {
         Open(AccessConnectionText(db.string()))->QueryScalar("SELECT count(*) FROM t");
         Open(EngineAccessConnectionText(db.string()));
       }},
      {"copied", [](const fs::path& db, const TempDir& dir) {
         ASSERT_FALSE(CopyFile(db, dir / "copia.mdb"));
         ASSERT_FALSE(CopyFile(db, dir / "copia.mdb"));  // over the older copy
       }},
      {"compacted into a new file", [](const fs::path& db, const TempDir& dir) {
         OpenSqliteFile(db.string())->CompactInto((dir / "compatta.mdb").string());
       }},
      {"checkpointed off a writer's path", [](const fs::path& db, const TempDir&) {
         auto conn = OpenSqliteFile(db.string(), Wal());
         auto checkpoints = StartBackgroundCheckpoints(*conn, 1);
         ASSERT_NE(checkpoints, nullptr);
         conn->Execute("UPDATE t SET sTesto = 'y'");
         checkpoints.reset();
       }},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path db = NuovoDatabase(dir, "Narvos2000.mdb", 10);
    auto tenuta = OpenSqliteFile(db.string(), Wal());
    tenuta->QueryScalar("SELECT count(*) FROM t");
    ASSERT_EQ(SqliteLockHolder(db), getpid());
    c.fai(db, dir);
    EXPECT_EQ(SqliteLockHolder(db), getpid());
    // The held connection still reads and writes the file.
    tenuta->Execute("INSERT INTO t (sTesto) VALUES ('dopo')");
    EXPECT_EQ(tenuta->QueryScalar("SELECT count(*) FROM t")->AsInt(), 11);
  }
}

TEST(DatabaseFiles, AFileThatIsNoDatabaseIsRefusedWithoutTouchingTheLocksOfAnother) {
  TempDir dir;
  const fs::path db = NuovoDatabase(dir, "Narvos2000.mdb", 1);
  auto tenuta = OpenSqliteFile(db.string(), Wal());
  tenuta->QueryScalar("SELECT count(*) FROM t");
  for (const char* contenuto : {"", "SQLite", "non è un archivio, ma un testo lungo abbastanza"}) {
    SCOPED_TRACE(contenuto);
    WriteBytes(dir / "testo.mdb", contenuto);
    try {
      OpenSqliteFile((dir / "testo.mdb").string());
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kNotADatabase);
    }
    EXPECT_EQ(ReadBytes(dir / "testo.mdb"), contenuto);  // nothing written into it
  }
  EXPECT_EQ(SqliteLockHolder(db), getpid());
}

TEST(DatabaseFiles, ACopyOfADatabaseInUseHoldsWhatWasCommittedInItsLog) {
  TempDir dir;
  const fs::path db = NuovoDatabase(dir, "in_uso.mdb", 0);
  auto conn = OpenSqliteFile(db.string(), Wal());
  conn->Execute("PRAGMA wal_autocheckpoint = 0");
  {
    Transaction t(*conn);
    for (int i = 0; i < 500; ++i) conn->Execute("INSERT INTO t (sTesto) VALUES ('nel log')");
    t.Commit();
  }
  ASSERT_GT(fs::file_size(dir / "in_uso.mdb-wal"), 0u);
  ASSERT_FALSE(CopyFile(db, dir / "copia.mdb"));
  EXPECT_EQ(Righe(dir / "copia.mdb"), 500);
  EXPECT_EQ(OpenSqliteFile((dir / "copia.mdb").string())
                ->QueryScalar("PRAGMA integrity_check")
                ->AsText(),
            "ok");
  // No temporary file is left beside the copy.
  std::vector<std::string> nomi;
  for (const auto& e : fs::directory_iterator(dir.path())) nomi.push_back(e.path().filename());
  std::sort(nomi.begin(), nomi.end());
  EXPECT_EQ(nomi, (std::vector<std::string>{"copia.mdb", "in_uso.mdb", "in_uso.mdb-shm",
                                           "in_uso.mdb-wal"}));

  // The same into a FIFO a program reads: written in place, through a
  // scratch copy in the temporary folder that is gone afterwards.
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "tmp");
  narvos::testing::ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
  const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETFL, 0);
  // Until the writer comes, and after it has gone, a read finds the end.
  std::string letto;
  std::atomic<bool> finito{false};
  std::thread lettore([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) {
        letto.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && finito) {
        break;
      } else if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const std::error_code copiato = CopyFile(db, fifo);
  finito = true;
  lettore.join();
  close(reader);
  ASSERT_FALSE(copiato) << copiato.message();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  WriteBytes(dir / "dalla_coda.mdb", letto);
  EXPECT_EQ(Righe(dir / "dalla_coda.mdb"), 500);
}

// A read-only reader of a file in WAL mode leaves its log and index beside
// it; once it is closed, TidyWalLog has SQLite remove them when no other
// connection has the file open, and leaves them while one does (another
// program's, here a writer holding a committed change in the log).
TEST(DatabaseFiles, TheLogAReaderLeftGoesWhenNoOtherConnectionUsesTheFile) {
  TempDir dir;
  const fs::path path = NuovoDatabase(dir, "letto.mdb", 10);
  auto esiste = [&](const char* suffisso) { return fs::exists(path.string() + suffisso); };
  for (bool altro : {true, false}) {
    SCOPED_TRACE(altro ? "another connection uses the file" : "nobody uses the file");
    std::unique_ptr<Connection> scrittore;
    if (altro) {
      scrittore = OpenSqliteFile(path.string(), Wal());
      scrittore->Query("PRAGMA wal_autocheckpoint=0");
      scrittore->Execute("INSERT INTO t (sTesto) VALUES ('nel log')");
    }
    {
      OpenOptions sola_lettura;
      sola_lettura.read_only = true;
      auto lettore = OpenSqliteFile(path.string(), sola_lettura);
      EXPECT_EQ(lettore->QueryScalar("SELECT count(*) FROM t")->AsInt(), 11);
    }
    EXPECT_TRUE(esiste("-wal"));
    EXPECT_TRUE(esiste("-shm"));
    TidyWalLog(path);
    EXPECT_EQ(esiste("-wal"), altro);
    EXPECT_EQ(esiste("-shm"), altro);
    if (altro) {
      EXPECT_EQ(scrittore->QueryScalar("SELECT count(*) FROM t")->AsInt(), 11);
      scrittore->Close();
    }
    EXPECT_EQ(Righe(path), 11);
  }
  EXPECT_FALSE(esiste("-wal"));
  EXPECT_FALSE(esiste("-shm"));
}

// A database reached through a descriptor of its folder
// ("/proc/self/fd/N/name"): SQLite keeps the path as written, so the file,
// its journal and its log are made and found in the folder held, even once
// another folder stands at its old name (a link to elsewhere); and a copy
// whose source is no regular file there, or a link, is refused.
TEST(DatabaseFiles, AFolderHeldOpenIsWhereSQLiteWorksWhateverItsNameNow) {
  TempDir dir;
  fs::create_directory(dir / "cartella");
  fs::create_directory(dir / "altrove");
  const int fd = open((dir / "cartella").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const fs::path attraverso = fs::path("/proc/self/fd") / std::to_string(fd);
  fs::rename(dir / "cartella", dir / "spostata");
  fs::create_directory_symlink(dir / "altrove", dir / "cartella");
  {
    auto conn = CreateSqliteFile((attraverso / "nuovo.mdb").string());
    conn->Execute("CREATE TABLE t (lPKId COUNTER, sTesto TEXT(20))");
    Transaction tx(*conn);
    conn->Execute("INSERT INTO t (sTesto) VALUES ('uno')");
    EXPECT_TRUE(fs::exists(dir / "spostata" / "nuovo.mdb-journal"));
    tx.Commit();
    auto wal = OpenSqliteFile((attraverso / "nuovo.mdb").string(), Wal());
    wal->Query("PRAGMA journal_mode=WAL");
    wal->Execute("INSERT INTO t (sTesto) VALUES ('due')");
    EXPECT_TRUE(fs::exists(dir / "spostata" / "nuovo.mdb-wal"));
  }
  EXPECT_EQ(Righe(dir / "spostata" / "nuovo.mdb"), 2);
  EXPECT_TRUE(fs::is_empty(dir / "altrove"));

  fs::create_symlink(dir / "spostata" / "nuovo.mdb", dir / "spostata" / "collegamento.mdb");
  EXPECT_EQ(CopyFile(attraverso / "collegamento.mdb", dir / "copia.mdb",
                     paths::Existing::kReplace, 0600, false),
            std::errc::too_many_symbolic_link_levels);
  ASSERT_EQ(mkfifo((dir / "spostata" / "coda.mdb").c_str(), 0600), 0);
  EXPECT_EQ(CopyFile(attraverso / "coda.mdb", dir / "copia.mdb", paths::Existing::kReplace, 0600,
                     false),
            std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "copia.mdb"));
  EXPECT_FALSE(CopyFile(attraverso / "nuovo.mdb", dir / "copia.mdb", paths::Existing::kReplace,
                        0600, false));
  EXPECT_EQ(Righe(dir / "copia.mdb"), 2);
  close(fd);
}

// SQLite opens every file without waiting: a FIFO at a database's name is
// no database, said at once, whether or not anybody writes to it.
TEST(DatabaseFiles, AFifoAtADatabasesNameIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path coda = dir / "coda.mdb";
  ASSERT_EQ(mkfifo(coda.c_str(), 0600), 0);
  OpenOptions sola_lettura;
  sola_lettura.read_only = true;
  alarm(30);  // a wait for a writer ends the test here
  EXPECT_THROW(OpenSqliteFile(coda.string(), sola_lettura), DbError);
  EXPECT_THROW(OpenSqliteFile(coda.string()), DbError);
  alarm(0);
}

// Another file renamed over the path of one that connections of this
// process have open (a restore), the log at that path still holding pages
// of the file they opened. Each connection then says its file was
// replaced, and no background checkpoints start for it. Closing them
// empties the log into the file they opened, through their own descriptor,
// never into the one at the path, and leaves the side files at the path to
// the new file: the new file opens whole afterwards, as restored, and the
// old one, kept under another name, holds everything written into it. A
// file removed from its path counts as replaced too.
TEST(DatabaseFiles, ConnectionsWhoseFileWasReplacedLeaveTheNewFileAsItWasRestored) {
  TempDir dir;
  const fs::path path = NuovoDatabase(dir, "Narvos2000.mdb", 10);
  auto scrittore = OpenSqliteFile(path.string(), Wal());
  scrittore->Query("PRAGMA wal_autocheckpoint=0");
  OpenOptions sola_lettura;
  sola_lettura.read_only = true;
  auto lettore = OpenSqliteFile(path.string(), sola_lettura);
  EXPECT_EQ(lettore->QueryScalar("SELECT count(*) FROM t")->AsInt(), 10);
  {
    Transaction t(*scrittore);
    for (int i = 0; i < 200; ++i) scrittore->Execute("INSERT INTO t (sTesto) VALUES ('nel log')");
    t.Commit();
  }
  ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);
  EXPECT_FALSE(scrittore->FileReplaced());
  EXPECT_FALSE(lettore->FileReplaced());

  const fs::path vecchio = dir / "vecchio.mdb";
  fs::create_hard_link(path, vecchio);
  const fs::path ripristino = NuovoDatabase(dir, "ripristino.mdb", 3);
  fs::rename(ripristino, path);
  EXPECT_TRUE(scrittore->FileReplaced());
  EXPECT_TRUE(lettore->FileReplaced());
  EXPECT_EQ(StartBackgroundCheckpoints(*scrittore), nullptr);
  scrittore->Close();
  lettore->Close();

  {
    auto nuovo = OpenSqliteFile(path.string());
    EXPECT_EQ(nuovo->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
    EXPECT_EQ(nuovo->QueryScalar("SELECT count(*) FROM t")->AsInt(), 3);
  }
  EXPECT_EQ(Righe(vecchio), 210);
  EXPECT_EQ(OpenSqliteFile(vecchio.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
            "ok");

  auto rimosso = OpenSqliteFile(vecchio.string(), Wal());
  EXPECT_FALSE(rimosso->FileReplaced());
  fs::remove(vecchio);
  EXPECT_TRUE(rimosso->FileReplaced());
  rimosso->Close();
  EXPECT_FALSE(fs::exists(vecchio));
}

// A price list (rollback-journal mode) is copied byte for byte as last
// committed, while a transaction of this process is writing it.
TEST(DatabaseFiles, ACopyOfADatabaseInRollbackModeIsTheFileAsLastCommitted) {
  TempDir dir;
  const fs::path listino = dir / "listino.mdb";
  auto conn = CreateSqliteFile(listino.string());
  conn->Execute("CREATE TABLE t (lPKId COUNTER, sTesto TEXT(20))");
  conn->Execute("INSERT INTO t (sTesto) VALUES ('fatta')");
  const std::string committed = ReadBytes(listino);
  Transaction t(*conn);
  conn->Execute("INSERT INTO t (sTesto) VALUES ('in corso')");
  ASSERT_FALSE(CopyFile(listino, dir / "copia.mdb"));
  EXPECT_EQ(SqliteLockHolder(listino), getpid());
  t.Commit();
  EXPECT_EQ(ReadBytes(dir / "copia.mdb"), committed);
  EXPECT_EQ(Righe(dir / "copia.mdb"), 1);
}

TEST(DatabaseFiles, CopyFileCopiesOtherFilesByteForByteAndKeepsTheTargetsMode) {
  TempDir dir;
  const std::string testo("una riga\r\naltra\0riga", 20);
  WriteBytes(dir / "testo.mdb", testo);
  WriteBytes(dir / "vuoto.mdb", "");
  WriteBytes(dir / "un_byte.mdb", "b");
  fs::create_directories(dir / "cartella");
  struct Caso {
    const char* what;
    fs::path source;
    std::error_code want;
    const char* target = "copia";
  };
  const Caso casi[] = {
      {"text", dir / "testo.mdb", {}},
      {"empty file", dir / "vuoto.mdb", {}},
      {"one byte", dir / "un_byte.mdb", {}},
      {"missing", dir / "manca.mdb", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"folder", dir / "cartella", std::make_error_code(std::errc::invalid_argument)},
      {"into a missing folder", dir / "testo.mdb",
       std::make_error_code(std::errc::no_such_file_or_directory), "manca/copia"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir / c.target;
    fs::remove(target);
    EXPECT_EQ(CopyFile(c.source, target), c.want);
    if (c.want) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(ReadBytes(target), ReadBytes(c.source));
    }
  }
  // A copy over an existing file keeps that file's mode, and a failed one
  // leaves it as it was.
  const fs::path copia = dir / "copia";
  WriteBytes(copia, "vecchia");
  chmod(copia.c_str(), 0600);
  ASSERT_FALSE(CopyFile(dir / "testo.mdb", copia));
  struct stat st;
  ASSERT_EQ(stat(copia.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(CopyFile(dir / "manca.mdb", copia));
  EXPECT_EQ(ReadBytes(copia), testo);
  const fs::path db = NuovoDatabase(dir, "db.mdb", 3);
  ASSERT_FALSE(CopyFile(db, copia));
  ASSERT_EQ(stat(copia.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Righe(copia), 3);
}

// ---------------------------------------------------------------- the log of a replaced file

// A writer of `path` in a process of its own, through this layer (WAL mode,
// no checkpoint of its own), that commits `righe` rows and then dies
// (SIGKILL), or, with `resta`, keeps the file open until it is killed. With
// `fuori`, the writer is a program outside this layer (SQLite's own API),
// which marks nothing. Returns once the rows are committed: the pid of a
// writer that stays, else 0.
pid_t Scrittore(const fs::path& path, int righe, bool resta, bool fuori = false) {
  int pronto[2];
  if (pipe(pronto) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pronto[0]);
    try {
      if (fuori) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
          _exit(3);
        }
        sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0; BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < righe; ++i) {
          sqlite3_exec(db, "INSERT INTO t (sTesto) VALUES ('nel log')", nullptr, nullptr, nullptr);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
      } else {
        auto conn = OpenSqliteFile(path.string(), Wal());
        conn->Execute("PRAGMA wal_autocheckpoint = 0");
        conn->QueryScalar("SELECT count(*) FROM t");
        Transaction t(*conn);
        for (int i = 0; i < righe; ++i) conn->Execute("INSERT INTO t (sTesto) VALUES ('nel log')");
        t.Commit();
        conn.release();  // a kill leaves it open
      }
    } catch (...) {
      _exit(3);
    }
    const char c = 1;
    if (write(pronto[1], &c, 1) != 1) _exit(3);
    if (!resta) raise(SIGKILL);
    for (;;) pause();
  }
  close(pronto[1]);
  char c = 0;
  const bool fatto = read(pronto[0], &c, 1) == 1;
  close(pronto[0]);
  if (!fatto || !resta) {
    int status = 0;
    waitpid(pid, &status, 0);
    return fatto ? 0 : -1;
  }
  return pid;
}

// The logs moved aside beside `db`: "<name>-wal.file-sostituito-<moment>".
std::vector<fs::path> Spostati(const fs::path& db) {
  std::vector<fs::path> trovati;
  const std::string prefisso = db.filename().string() + "-wal.file-sostituito-";
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    const std::string nome = e.path().filename().string();
    if (nome.starts_with(prefisso) && nome.size() == prefisso.size() + 15 &&
        std::all_of(nome.begin() + prefisso.size(), nome.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
        })) {
      trovati.push_back(e.path());
    }
  }
  return trovati;
}

// The layer's notices while it lives.
class Avvisi {
 public:
  Avvisi() {
    SetNoticeSink([this](const std::string& riga) { righe_.push_back(riga); });
  }
  ~Avvisi() { SetNoticeSink(nullptr); }
  const std::vector<std::string>& righe() const { return righe_; }

 private:
  std::vector<std::string> righe_;
};

// A file renamed over the path (a copy, a hard link of another file) or
// made afresh at its name, after a writer of the old file died with 200
// rows in the log: whichever way the layer opens the path next, it finds
// the 10 rows restored, never the old file's log, which it moves aside,
// saying so once. Put back beside the old file, that log holds its rows.
TEST(LogOfAReplacedFile, IsMovedAsideBeforeAnyOpeningAndHoldsTheOldFilesRows) {
  struct Modo {
    const char* nome;
    std::function<void(const fs::path& path, const fs::path& copia)> ripristina;
  };
  const Modo modi[] = {
      {"a copy renamed over it",
       [](const fs::path& path, const fs::path& copia) {
         ASSERT_FALSE(CopyFile(copia, path.string() + ".tmp"));
         fs::rename(path.string() + ".tmp", path);
       }},
      {"another file's hard link renamed over it",
       [](const fs::path& path, const fs::path& copia) {
         fs::create_hard_link(copia, path.string() + ".tmp");
         fs::rename(path.string() + ".tmp", path);
       }},
      {"removed and made again at its name",
       [](const fs::path& path, const fs::path& copia) {
         fs::remove(path);
         fs::copy_file(copia, path);
       }},
  };
  struct Apertura {
    const char* nome;
    std::function<int64_t(const fs::path& path, const TempDir& dir)> apri;  // the rows it finds
  };
  const Apertura aperture[] = {
      {"opened", [](const fs::path& path, const TempDir&) { return Righe(path); }},
      {"opened to read only",
       [](const fs::path& path, const TempDir&) {
         OpenOptions o;
         o.read_only = true;
         return OpenSqliteFile(path.string(), o)->QueryScalar("SELECT count(*) FROM t")->AsInt();
       }},
      {"copied",
       [](const fs::path& path, const TempDir& dir) {
         EXPECT_FALSE(CopyFile(path, dir / "fuori.mdb"));
         return Righe(dir / "fuori.mdb");
       }},
      {"its log tidied",
       [](const fs::path& path, const TempDir&) {
         TidyWalLog(path);
         return Righe(path);
       }},
  };
  for (const Modo& modo : modi) {
    for (const Apertura& apertura : aperture) {
      SCOPED_TRACE(std::string(modo.nome) + ", " + apertura.nome);
      TempDir dir;
      const fs::path path = NuovoDatabase(dir, "Narvos2000.mdb", 10);
      const fs::path copia = dir / "copia.mdb";
      ASSERT_FALSE(CopyFile(path, copia));
      const fs::path vecchio = dir / "vecchio.mdb";
      fs::create_hard_link(path, vecchio);
      ASSERT_EQ(Scrittore(path, 200, /*resta=*/false), 0);
      ASSERT_GT(fs::file_size(path.string() + "-wal"), 32u);
      modo.ripristina(path, copia);

      const Avvisi avvisi;
      EXPECT_EQ(apertura.apri(path, dir), 10);
      EXPECT_EQ(Righe(path), 10);
      EXPECT_EQ(OpenSqliteFile(path.string())->QueryScalar("PRAGMA integrity_check")->AsText(),
                "ok");
      const std::vector<fs::path> spostati = Spostati(path);
      ASSERT_EQ(spostati.size(), 1u);
      ASSERT_EQ(avvisi.righe().size(), 1u);
      EXPECT_EQ(avvisi.righe()[0],
                "Registro delle modifiche di un file sostituito trovato accanto al database " +
                    path.string() + ": spostato in " + spostati[0].string() +
                    " senza applicarlo al file attuale (contiene le modifiche fatte al file "
                    "sostituito)");
      fs::rename(spostati[0], vecchio.string() + "-wal");
      EXPECT_EQ(Righe(vecchio), 210);
    }
  }
}

// A connection of the layer that only reads marks the log it opened as
// well: a program outside the layer (which marks nothing) writes 200 rows
// while the reader has the file open, and dies, or ends and cannot empty
// the log into the file the reader holds. A copy is renamed over the path,
// the reader closes, and the next opening finds the 10 rows restored and
// moves the old file's log aside.
TEST(LogOfAReplacedFile, AReadersLogIsMarkedSoThatAnotherProgramsPagesInItAreNeverReplayed) {
  for (const bool muore : {true, false}) {
    SCOPED_TRACE(muore ? "the writer dies" : "the writer ends");
    TempDir dir;
    const fs::path path = NuovoDatabase(dir, "Narvos2000.mdb", 10);
    const fs::path copia = dir / "copia.mdb";
    ASSERT_FALSE(CopyFile(path, copia));
    const fs::path vecchio = dir / "vecchio.mdb";
    fs::create_hard_link(path, vecchio);
    OpenOptions o;
    o.read_only = true;
    auto lettore = OpenSqliteFile(path.string(), o);
    ASSERT_EQ(lettore->QueryScalar("SELECT count(*) FROM t")->AsInt(), 10);
    if (muore) {
      ASSERT_EQ(Scrittore(path, 200, /*resta=*/false, /*fuori=*/true), 0);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      for (int i = 0; i < 200; ++i) {
        sqlite3_exec(db, "INSERT INTO t (sTesto) VALUES ('nel log')", nullptr, nullptr, nullptr);
      }
      ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    ASSERT_GT(fs::file_size(path.string() + "-wal"), 32u);
    ASSERT_FALSE(CopyFile(copia, path.string() + ".tmp"));
    fs::rename(path.string() + ".tmp", path);
    lettore.reset();

    const Avvisi avvisi;
    EXPECT_EQ(Righe(path), 10);
    EXPECT_EQ(OpenSqliteFile(path.string())->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
    const std::vector<fs::path> spostati = Spostati(path);
    ASSERT_EQ(spostati.size(), 1u);
    EXPECT_EQ(avvisi.righe().size(), 1u);
    fs::rename(spostati[0], vecchio.string() + "-wal");
    EXPECT_EQ(Righe(vecchio), 210);
  }
}

// A log that is the file's own is left to SQLite, which replays it: a
// writer killed with nothing restored, a file put back at the path after a
// swap, a restore that brought the copy's own log along. Nothing is moved
// and nothing said.
TEST(LogOfAReplacedFile, ALogThatIsTheFilesOwnIsReplayed) {
  struct Caso {
    const char* nome;
    std::function<void(const fs::path& path, const TempDir& dir)> dopo;  // after the writer died
    int64_t righe;
  };
  const Caso casi[] = {
      {"nothing restored", [](const fs::path&, const TempDir&) {}, 210},
      {"the file put back after a swap",
       [](const fs::path& path, const TempDir& dir) {
         fs::rename(path, dir / "da_parte.mdb");
         ASSERT_FALSE(CopyFile(dir / "copia.mdb", path));
         fs::rename(dir / "da_parte.mdb", path);
       },
       210},
      {"the copy's own log brought along",
       [](const fs::path& path, const TempDir& dir) {
         const fs::path copia = dir / "copia.mdb";
         ASSERT_EQ(Scrittore(copia, 30, /*resta=*/false), 0);
         fs::rename(copia, path);
         fs::rename(copia.string() + "-wal", path.string() + "-wal");
         fs::remove(copia.string() + "-shm");
       },
       40},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    TempDir dir;
    const fs::path path = NuovoDatabase(dir, "Narvos2000.mdb", 10);
    ASSERT_FALSE(CopyFile(path, dir / "copia.mdb"));
    ASSERT_EQ(Scrittore(path, 200, /*resta=*/false), 0);
    c.dopo(path, dir);
    const Avvisi avvisi;
    EXPECT_EQ(Righe(path), c.righe);
    EXPECT_EQ(OpenSqliteFile(path.string())->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
    EXPECT_TRUE(Spostati(path).empty());
    EXPECT_TRUE(avvisi.righe().empty());
  }
}

// A program still has the replaced file open through the path's log (with
// pages in it, or none yet): every opening of the path by the layer is
// refused (kBusy; a copy with EBUSY), the log left as it is, and the log is
// said to be in use for another file. Once that program is gone, the next
// opening moves the log aside and finds the restored rows. Beside it, the
// same program on the file the path still leads to, and one outside the
// layer that marks nothing: nothing refused.
TEST(LogOfAReplacedFile, InUseByAProgramThatHasTheOldFileItRefusesTheOpeningUntilItEnds) {
  struct Caso {
    const char* nome;
    int righe;
    bool ripristinato;
    bool fuori;
    bool rifiutato;
  };
  const Caso casi[] = {
      {"with pages in the log", 200, true, false, true},
      {"with none yet", 0, true, false, true},
      {"on the file at the path", 200, false, false, false},
      {"outside the layer, on the file at the path", 200, false, true, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    TempDir dir;
    const fs::path path = NuovoDatabase(dir, "Narvos2000.mdb", 10);
    const fs::path copia = dir / "copia.mdb";
    ASSERT_FALSE(CopyFile(path, copia));
    const pid_t tiene = Scrittore(path, c.righe, /*resta=*/true, c.fuori);
    ASSERT_GT(tiene, 0);
    if (c.ripristinato) {
      ASSERT_FALSE(CopyFile(copia, path.string() + ".tmp"));
      fs::rename(path.string() + ".tmp", path);
    }
    const std::string log = ReadBytes(path.string() + "-wal");
    EXPECT_EQ(LogInUseForAnotherFile(path), c.rifiutato);
    if (c.rifiutato) {
      try {
        OpenSqliteFile(path.string());
        ADD_FAILURE() << "opened";
      } catch (const DbError& e) {
        EXPECT_EQ(e.code(), ErrorCode::kBusy);
        EXPECT_NE(std::string(e.what()).find(path.string() + "-wal"), std::string::npos)
            << e.what();
      }
      EXPECT_EQ(CopyFile(path, dir / "fuori.mdb"), std::error_code(EBUSY, std::generic_category()));
      EXPECT_EQ(ReadBytes(path.string() + "-wal"), log);
    } else {
      EXPECT_EQ(Righe(path), 10 + c.righe);
    }
    kill(tiene, SIGKILL);
    waitpid(tiene, nullptr, 0);
    EXPECT_FALSE(LogInUseForAnotherFile(path));
    EXPECT_EQ(Righe(path), c.ripristinato ? 10 : 10 + c.righe);
    EXPECT_EQ(Spostati(path).size(), c.ripristinato && c.righe > 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace narvos::db

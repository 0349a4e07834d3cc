// Stand-in for another program that holds the database's write lock while a
// run costs calls (someone with a transaction left open), for tests only:
//
//   holder_standin --file PATH [--lock exclusive]
//   holder_standin --server CONNINFO --tables T1,T2,... [--mode MODE]
//
// On a file it holds a connection in BEGIN IMMEDIATE (what "BEGIN
// IMMEDIATE;" typed into sqlite3 and left open holds), waiting for it with
// SQLite's own busy handler as long as it takes; with `--lock exclusive`
// it keeps readers out too ("PRAGMA locking_mode=EXCLUSIVE; BEGIN
// EXCLUSIVE;" and a read, in WAL mode as in any other); on the server (CONNINFO: a
// libpq connection string) a session that holds the tables named in
// EXCLUSIVE mode (BEGIN; LOCK TABLE ... IN EXCLUSIVE MODE), which lets them
// be read but not written, or in the MODE given (ACCESS EXCLUSIVE, what a
// plain LOCK TABLE takes, keeps readers out too). Once it holds the lock it writes "held" to
// standard output; it lets it go at SIGTERM or SIGINT, rolling back, and
// ends with 0, or with 1 when it could not take the lock.
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t fermato = 0;

void Ferma(int) { fermato = 1; }

// Says it holds the lock, then waits for SIGTERM or SIGINT (blocked but
// while it waits, so that none comes between a look and the wait).
void Tieni() {
  sigset_t segnali, prima;
  sigemptyset(&segnali);
  sigaddset(&segnali, SIGTERM);
  sigaddset(&segnali, SIGINT);
  sigprocmask(SIG_BLOCK, &segnali, &prima);
  std::printf("held\n");
  std::fflush(stdout);
  sigset_t attesa = prima;
  sigdelset(&attesa, SIGTERM);
  sigdelset(&attesa, SIGINT);
  while (!fermato) sigsuspend(&attesa);
  sigprocmask(SIG_SETMASK, &prima, nullptr);
}

int SuFile(const char* path, bool esclusivo) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_busy_timeout(db, 600000);
  char* errore = nullptr;
  const char* inizio = esclusivo ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                   "SELECT count(*) FROM sqlite_master"
                                 : "BEGIN IMMEDIATE";
  if (sqlite3_exec(db, inizio, nullptr, nullptr, &errore) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, errore ? errore : "BEGIN IMMEDIATE failed");
    sqlite3_free(errore);
    sqlite3_close(db);
    return 1;
  }
  Tieni();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

int SulServer(const char* conninfo, const std::string& tabelle, const std::string& modo) {
  PGconn* conn = PQconnectdb(conninfo);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "server: %s", PQerrorMessage(conn));
    PQfinish(conn);
    return 1;
  }
  const std::string sql = "BEGIN; LOCK TABLE " + tabelle + " IN " + modo + " MODE";
  PGresult* r = PQexec(conn, sql.c_str());
  const bool tenute = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!tenute) std::fprintf(stderr, "server: %s", PQerrorMessage(conn));
  PQclear(r);
  if (tenute) Tieni();
  PQclear(PQexec(conn, "ROLLBACK"));
  PQfinish(conn);
  return tenute ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* server = nullptr;
  const char* tabelle = nullptr;
  const char* modo = "EXCLUSIVE";
  bool esclusivo = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--file") == 0) file = argv[i + 1];
    else if (std::strcmp(argv[i], "--lock") == 0)
      esclusivo = std::strcmp(argv[i + 1], "exclusive") == 0;
    else if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
    else if (std::strcmp(argv[i], "--tables") == 0) tabelle = argv[i + 1];
    else if (std::strcmp(argv[i], "--mode") == 0) modo = argv[i + 1];
  }
  if ((file == nullptr) == (server == nullptr) || (server != nullptr && tabelle == nullptr)) {
    std::fprintf(stderr,
                 "usage: %s --file PATH [--lock exclusive] | --server CONNINFO --tables "
                 "T1,T2,... [--mode MODE]\n",
                 argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = Ferma;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  return file != nullptr ? SuFile(file, esclusivo) : SulServer(server, tabelle, modo);
}

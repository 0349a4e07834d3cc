// Stand-in for a program that edits calls while a run costs them (another
// workstation correcting dialled numbers), for tests only. Every MS
// milliseconds it gives COUNT calls the number NUMBER, each in a transaction
// of its own and only while the call is not costed yet: the call K+D, K the
// lowest key of a call not costed yet as the change gets the lock, D picked
// at random between 50 and 6000 (so that a change that waited for the lock
// lands where the run is then, not where it was):
//
//   changer_standin (--file PATH | --server CONNINFO) --out FILE
//                   [--every-ms MS] [--count COUNT] [--number NUMBER] [--seed S]
//
// On a file each change goes through a connection of its own, opened and
// closed around it, waiting on a lock with SQLite's default busy handler
// and a time-out of 1 s; on the server (CONNINFO: a libpq connection
// string) through one connection, one transaction a change. It runs until
// SIGTERM or SIGINT, appending to FILE the key of every call it changed,
// one a line, each written before the next change, then writes one line to
// standard output:
//   changed=<calls> failed=<changes that gave up waiting for the lock>
//           longest_ms=<the longest change, open to close>
// and ends with 0, or 1 when it could not read or write the database.
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t fermato = 0;

void Ferma(int) { fermato = 1; }

constexpr const char* kCambia =
    "UPDATE Chiamate SET sNumero = $1 WHERE sGiorno_c IS NULL AND lPKId = "
    "(SELECT min(lPKId) FROM Chiamate WHERE sGiorno_c IS NULL) + $2 RETURNING lPKId";

enum class Esito { kCambiata, kInvariata, kOccupato, kErrore };

// The database as the stand-in reaches it.
class Database {
 public:
  virtual ~Database() = default;
  // Changes the call `distanza` keys after the lowest not costed yet,
  // setting `chiave` to its key when it changed.
  virtual Esito Cambia(long long distanza, const std::string& numero, long long* chiave) = 0;
};

class File final : public Database {
 public:
  explicit File(std::string path) : path_(std::move(path)) {}

  Esito Cambia(long long distanza, const std::string& numero, long long* chiave) override {
    sqlite3* db = Apri();
    if (db == nullptr) return Esito::kErrore;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, kCambia, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st, 1, numero.data(), static_cast<int>(numero.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, distanza);
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        *chiave = sqlite3_column_int64(st, 0);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) rc = SQLITE_ROW;
      }
    }
    Esito esito = Esito::kErrore;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      esito = rc == SQLITE_ROW ? Esito::kCambiata : Esito::kInvariata;
    } else if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
      esito = Esito::kOccupato;
    } else {
      std::fprintf(stderr, "%s: %s\n", path_.c_str(), sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return esito;
  }

 private:
  sqlite3* Apri() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", path_.c_str(), db ? sqlite3_errmsg(db) : "cannot open");
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, 1000);  // SQLite's own busy handler
    return db;
  }

  std::string path_;
};

class Server final : public Database {
 public:
  explicit Server(const char* conninfo) : conn_(PQconnectdb(conninfo)) {}
  ~Server() override { PQfinish(conn_); }
  bool Aperto() const {
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    std::fprintf(stderr, "server: %s", PQerrorMessage(conn_));
    return false;
  }

  Esito Cambia(long long distanza, const std::string& numero, long long* chiave) override {
    const std::string d = std::to_string(distanza);
    const char* valori[] = {numero.c_str(), d.c_str()};
    // One transaction a change (the connection commits each statement).
    PGresult* r = PQexecParams(conn_, kCambia, 2, nullptr, valori, nullptr, nullptr, 0);
    Esito esito = Esito::kErrore;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      esito = PQntuples(r) == 1 ? Esito::kCambiata : Esito::kInvariata;
      if (esito == Esito::kCambiata) *chiave = std::atoll(PQgetvalue(r, 0, 0));
    } else {
      std::fprintf(stderr, "server: %s", PQerrorMessage(conn_));
    }
    PQclear(r);
    return esito;
  }

 private:
  PGconn* conn_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* server = nullptr;
  const char* out = nullptr;
  long every_ms = 20;
  long count = 5;
  std::string number = "004420712345678";
  unsigned long seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--file") == 0) file = argv[i + 1];
    else if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
    else if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    else if (std::strcmp(argv[i], "--every-ms") == 0) every_ms = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--number") == 0) number = argv[i + 1];
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if ((file == nullptr) == (server == nullptr) || out == nullptr) {
    std::fprintf(stderr,
                 "usage: %s (--file PATH | --server CONNINFO) --out FILE [--every-ms MS] "
                 "[--count COUNT] [--number NUMBER] [--seed S]\n",
                 argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = Ferma;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  File su_file(file ? file : "");
  Server su_server(server ? server : "");
  Database* db = &su_file;
  if (server != nullptr) {
    if (!su_server.Aperto()) return 1;
    db = &su_server;
  }
  FILE* elenco = std::fopen(out, "a");
  if (elenco == nullptr) {
    std::perror(out);
    return 1;
  }
  std::mt19937_64 caso(seed);
  long cambiate = 0, fallite = 0;
  long long piu_lunga = 0;  // the longest change, open to close, in ms
  const auto avvio = std::chrono::steady_clock::now();
  int codice = 0;
  while (!fermato && codice == 0) {
    std::uniform_int_distribution<long long> dove(50, 6000);
    for (long i = 0; i < count && !fermato; ++i) {
      const long long distanza = dove(caso);
      long long chiave = 0;
      const auto inizio = std::chrono::steady_clock::now();
      const Esito esito = db->Cambia(distanza, number, &chiave);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - inizio)
                          .count();
      piu_lunga = std::max<long long>(piu_lunga, ms);
      if (esito == Esito::kOccupato || ms >= 300) {
        std::fprintf(stderr,
                     "change %lld after the first call not costed: %s after %lld ms, "
                     "%lld ms from the start\n",
                     distanza, esito == Esito::kOccupato ? "gave up" : "done",
                     static_cast<long long>(ms),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - avvio)
                                                .count()));
      }
      switch (esito) {
        case Esito::kCambiata:
          ++cambiate;
          std::fprintf(elenco, "%lld\n", chiave);
          std::fflush(elenco);
          break;
        case Esito::kInvariata: break;
        case Esito::kOccupato: ++fallite; break;
        case Esito::kErrore: codice = 1; break;
      }
      if (codice != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  std::fclose(elenco);
  std::printf("changed=%ld failed=%ld longest_ms=%lld\n", cambiate, fallite, piu_lunga);
  return codice;
}

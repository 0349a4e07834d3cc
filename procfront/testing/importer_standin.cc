// Stand-in for the suite's import program, for tests only: it inserts calls
// into the call table of a product database the way that program does, one
// call per transaction, each through a connection of its own opened and
// closed around it, waiting on a lock with SQLite's default busy handler.
//
//   importer_standin --from SOURCE --to TARGET [--calls N] [--every-ms MS] [--read R]
//
// The calls are the captured columns of SOURCE's call rows in key order
// (read once, before the first insert; taken round again when N is larger;
// the first R of them only when R is given).
// It inserts N calls (0: until SIGTERM or SIGINT, which it also honours
// between two calls), MS milliseconds apart. An insert that the busy
// handler gives up on (after 1 s) counts as failed and is tried again, so
// every call it reports gets in. At the end it writes one line to standard
// output:
//   inserted=<calls> failed=<attempts> longest_ms=<longest insert, open to close>
// and ends with 0, or 1 when it could not read SOURCE or write TARGET.
#include <signal.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t fermato = 0;

void Ferma(int) { fermato = 1; }

constexpr const char* kColonne =
    "dData, dOra, dRisposta, dDurata, lScatti, sSito, sDerivato, sTipo, sLinea, iStato, sNumero, "
    "sCampo1, sCampo2, sCampo3, sCampo4";
constexpr int kNumColonne = 15;

// One captured value, as SQLite gave it.
struct Valore {
  int tipo = SQLITE_NULL;
  sqlite3_int64 intero = 0;
  double reale = 0;
  std::string testo;
};

bool LeggiChiamate(const char* path, long quante, std::vector<std::vector<Valore>>* chiamate) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 1000);
  std::string sql = std::string("SELECT ") + kColonne + " FROM Chiamate ORDER BY lPKId";
  if (quante > 0) sql += " LIMIT " + std::to_string(quante);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, sqlite3_errmsg(db));
    sqlite3_close(db);
    return false;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<Valore>& riga = chiamate->emplace_back(kNumColonne);
    for (int i = 0; i < kNumColonne; ++i) {
      Valore& v = riga[static_cast<size_t>(i)];
      v.tipo = sqlite3_column_type(st, i);
      if (v.tipo == SQLITE_INTEGER) v.intero = sqlite3_column_int64(st, i);
      if (v.tipo == SQLITE_FLOAT) v.reale = sqlite3_column_double(st, i);
      if (v.tipo == SQLITE_TEXT || v.tipo == SQLITE_BLOB) {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        v.testo.assign(t, static_cast<size_t>(sqlite3_column_bytes(st, i)));
        v.tipo = SQLITE_TEXT;
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return !chiamate->empty();
}

enum class Esito { kInserita, kOccupato, kErrore };

// One call in one transaction, through a connection of its own.
Esito Inserisci(const char* path, const std::vector<Valore>& riga) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return Esito::kErrore;
  }
  sqlite3_busy_timeout(db, 1000);  // SQLite's own busy handler
  std::string sql = std::string("INSERT INTO Chiamate (") + kColonne + ") VALUES (";
  for (int i = 0; i < kNumColonne; ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    for (int i = 0; i < kNumColonne; ++i) {
      const Valore& v = riga[static_cast<size_t>(i)];
      switch (v.tipo) {
        case SQLITE_INTEGER: sqlite3_bind_int64(st, i + 1, v.intero); break;
        case SQLITE_FLOAT: sqlite3_bind_double(st, i + 1, v.reale); break;
        case SQLITE_TEXT:
          sqlite3_bind_text(st, i + 1, v.testo.data(), static_cast<int>(v.testo.size()),
                            SQLITE_STATIC);
          break;
        default: sqlite3_bind_null(st, i + 1); break;
      }
    }
    rc = sqlite3_step(st);
  }
  Esito esito = Esito::kInserita;
  if (rc != SQLITE_DONE) {
    const int base = rc & 0xff;
    esito = base == SQLITE_BUSY || base == SQLITE_LOCKED ? Esito::kOccupato : Esito::kErrore;
    if (esito == Esito::kErrore) std::fprintf(stderr, "%s: %s\n", path, sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return esito;
}

}  // namespace

int main(int argc, char** argv) {
  const char* from = nullptr;
  const char* to = nullptr;
  long calls = 0;
  long every_ms = 20;
  long read = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--from") == 0) from = argv[i + 1];
    else if (std::strcmp(argv[i], "--to") == 0) to = argv[i + 1];
    else if (std::strcmp(argv[i], "--calls") == 0) calls = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--every-ms") == 0) every_ms = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--read") == 0) read = std::atol(argv[i + 1]);
  }
  if (from == nullptr || to == nullptr) {
    std::fprintf(stderr, "usage: %s --from SOURCE --to TARGET [--calls N] [--every-ms MS] [--read R]\n",
                 argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = Ferma;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::vector<std::vector<Valore>> chiamate;
  if (!LeggiChiamate(from, read, &chiamate)) return 1;
  long inserite = 0, fallite = 0;
  std::chrono::steady_clock::duration piu_lunga{};
  int codice = 0;
  while (!fermato && (calls == 0 || inserite < calls)) {
    const auto inizio = std::chrono::steady_clock::now();
    const Esito e = Inserisci(to, chiamate[static_cast<size_t>(inserite) % chiamate.size()]);
    piu_lunga = std::max(piu_lunga, std::chrono::steady_clock::now() - inizio);
    if (e == Esito::kErrore) {
      codice = 1;
      break;
    }
    if (e == Esito::kOccupato) {
      ++fallite;
      continue;
    }
    ++inserite;
    if (every_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  std::printf("inserted=%ld failed=%ld longest_ms=%lld\n", inserite, fallite,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(piu_lunga).count()));
  return codice;
}

// engine_bench: builds a generated program folder (by default the benchmark
// plan: 1 000 000 calls, ~20 000 destinations, 3 carriers, 500 extensions,
// 5 000 contacts, a third of the numbers unlisted) and prints one table:
// Cache time and memory; Process calls per second in batch and in immediate
// mode with the front-end's default steps; Run calls per second; the floors
// of the database's own work (the same selection read by key and written
// back with precomputed values in the same chunks, with no costing: with a
// savepoint per row, and plain; and the same-file floor, the batch pass's
// own changes replayed straight through SQLite, see same_file_floor.h) and
// the Run ceiling (the writes Run made, replayed in the same transactions,
// with no costing); the carrier comparison of five carriers over one site's
// calls; the import program's stand-in (a process of its own, SQLite's
// default busy handler, a connection per transaction) inserting alone and
// beside a batch pass; and,
// when the local cluster is reachable (scripts/pg-env), the batch pass on
// the server form over the folder's first calls beside the same calls on
// the file.
// Every rate of calls comes with the CPU microseconds per call (all threads
// of the process), since wall-clock rates on a shared machine vary widely.
//
//   engine_bench [--calls N] [--run-calls N] [--seed S] [--dir DIR] [--keep] [--reuse]
//                [--only batch|immediate|run|floor|plain|plain-floor|same-floor|confronto|
//                        importer|server|server-chunk|server-window]
//                [--operation FLAGS] [--chunk-ms MS] [--chunk-rows N] [--lock-ms MS]
//                [--gap-ms MS] [--server-calls N]
//                [--server-detail] [--held-rows N] [--importer PATH]
//
// --chunk-ms and --chunk-rows bound the Process passes' chunks (0 keeps the
// engine's own: on a file the lock's longest stretch); --lock-ms and --gap-ms
// set that stretch and the gap after it; --held-rows sets the
// rows a batch chunk of the server form holds before it writes them (the
// block; 0 keeps the engine's own). --importer names the import program's
// stand-in (default: procfront/importer_standin of the same build tree).
// NARVOS_BENCH_COMMITS=1 prints each Process pass's commits to standard
// error.
//
// --only server-window measures the server form's chunk pass as an
// unattended run makes it and as a window's run does (every statement handed
// to the connection's watch thread while the run's thread goes on asking
// whether to wait, see db::WaitWatch), in batch and in immediate mode, each
// pass on a copy of its own.
//
// --server-detail measures the server form's chunk pass alone and breaks
// its wall time down: the client's CPU, the engine's backend's CPU (read
// from /proc, so the cluster must run on this machine), WAL written,
// Chiamate's updates (HOT or not) and the growth of the table and indexes.
//
// For profiles: NARVOS_PERF_CTL and NARVOS_PERF_PASS limit a perf record to
// the measured passes, NARVOS_CALLGRIND_PASS a callgrind run to one measure,
// NARVOS_BENCH_IO prints each pass's reads and writes (see PassProbe).
//
// Each measured pass works on its own copy of the unprocessed product
// database. The table's format is described in the README.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define NARVOS_CALLGRIND 1
#endif

#include "bench/cpu_of_process.h"
#include "bench/same_file_floor.h"
#include "dbtools/sqlsetup/database_server.h"
#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "platform/db/db.h"
#include "platform/db/forwarding_connection.h"
#include "platform/memory.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace {

namespace fs = std::filesystem;
using narvos::Date;
using Clock = std::chrono::steady_clock;
using narvos::bench::CpuSecondsOf;

constexpr const char* kFilter = "SELECT * FROM Chiamate ORDER BY lPKId";

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds used by the process so far (every thread: the engine's and
// any of its own helpers).
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A measured pass: wall-clock and CPU seconds, and how many calls it did.
struct Pass {
  double wall_s = 0;
  double cpu_s = 0;
  int64_t calls = 0;
  double Rate() const { return wall_s > 0 ? static_cast<double>(calls) / wall_s : 0.0; }
  double CpuMicrosPerCall() const { return calls > 0 ? cpu_s * 1e6 / static_cast<double>(calls) : 0.0; }
};

// The process's counts of reads and writes (/proc/self/io).
std::vector<std::pair<std::string, long long>> ReadIo() {
  std::vector<std::pair<std::string, long long>> io;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char name[64];
    long long v;
    while (std::fscanf(f, "%63[^:]: %lld ", name, &v) == 2) io.emplace_back(name, v);
    std::fclose(f);
  }
  return io;
}

// Whether NARVOS_CALLGRIND_PASS names `measure`.
bool Callgrinded(const char* measure) {
  const char* pass = std::getenv("NARVOS_CALLGRIND_PASS");
  return pass != nullptr && std::strcmp(pass, measure) == 0;
}

// What a timed pass offers a profile, by environment: under
// `perf record --control fifo:CTL -D -1`, NARVOS_PERF_CTL=CTL has only the
// passes sampled (NARVOS_PERF_PASS=N only the Nth, from 1); under
// `valgrind --tool=callgrind --instr-atstart=no`, NARVOS_CALLGRIND_PASS=NAME
// has callgrind count the timed part of the measure NAME alone ("batch",
// "immediate", "plain-floor", "same-floor", ...), its counts dumped under
// that name as it ends; NARVOS_BENCH_IO prints each pass's reads and writes
// (/proc/self/io) to stderr.
class PassProbe {
 public:
  explicit PassProbe(const char* measure) : pass_(++passes_), measure_(measure) {
    const char* only = std::getenv("NARVOS_PERF_PASS");
    sampled_ = only == nullptr || pass_ == std::atoi(only);
    callgrinded_ = Callgrinded(measure);
#ifdef NARVOS_CALLGRIND
    if (callgrinded_) {
      CALLGRIND_START_INSTRUMENTATION;
      CALLGRIND_ZERO_STATS;
    }
#endif
    Perf("enable\n");
    if (std::getenv("NARVOS_BENCH_IO") != nullptr) io_ = ReadIo();
  }
  ~PassProbe() {
    Perf("disable\n");
#ifdef NARVOS_CALLGRIND
    if (callgrinded_) {
      CALLGRIND_DUMP_STATS_AT(measure_);
      CALLGRIND_STOP_INSTRUMENTATION;
    }
#endif
    if (io_.empty()) return;
    const auto now = ReadIo();
    std::fprintf(stderr, "pass %d:", pass_);
    for (size_t i = 0; i < now.size() && i < io_.size(); ++i) {
      std::fprintf(stderr, " %s=%lld", now[i].first.c_str(), now[i].second - io_[i].second);
    }
    std::fprintf(stderr, "\n");
  }

 private:
  void Perf(const char* command) const {
    const char* ctl = std::getenv("NARVOS_PERF_CTL");
    if (!sampled_ || ctl == nullptr) return;
    if (FILE* f = std::fopen(ctl, "w")) {
      std::fputs(command, f);
      std::fclose(f);
    }
  }
  static inline int passes_ = 0;
  const int pass_;
  const char* const measure_;
  bool sampled_ = false;
  bool callgrinded_ = false;
  std::vector<std::pair<std::string, long long>> io_;
};

// Times `body`, the timed part of the measure `measure`, which returns the
// number of calls it did.
template <class F>
Pass Timed(const char* measure, F&& body) {
  Pass p;
  {
    PassProbe probe(measure);
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    p.calls = body();
    p.wall_s = Seconds(t0, Clock::now());
    p.cpu_s = CpuSeconds() - c0;
  }
  // For scripts/bench --callgrind, which divides the pass's instructions by
  // its calls.
  if (Callgrinded(measure)) {
    std::fprintf(stderr, "callgrind pass %s: %lld calls\n", measure,
                 static_cast<long long>(p.calls));
  }
  return p;
}

int64_t ResidentBytes() {
  auto m = narvos::memory::ReadMemoryStatus();
  return m ? static_cast<int64_t>(m->process_resident) : 0;
}

// Copies a closed SQLite database (with its WAL file when one is left).
void CopyDatabase(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = from.string() + suffix;
    fs::path dest = to.string() + suffix;
    fs::remove(dest);
    if (fs::exists(side)) fs::copy_file(side, dest);
  }
}

class Counter : public narvos::engine::ChiamateListener {
 public:
  void ProgressChange(int32_t& done, int32_t&) override { last = done; }
  bool LeggeLaChiamata() const override { return false; }
  int32_t last = 0;
};

struct ProcessFigures {
  double cache_s = 0;
  int32_t memoria = 0;
  int64_t resident = 0;
  Pass process;
};

std::string g_operation(narvos::engine::kOperationFrontEnd);
// The chunk time bound of the Process passes (0: the engine's default).
int g_chunk_ms = 0;
int g_chunk_rows = 0;  // --chunk-rows: the chunk's bound of rows (0: the engine's own)
// --lock-ms, --gap-ms: on a file the lock's longest stretch and the gap
// after it (0: the engine's own).
int g_lock_ms = 0;
int g_gap_ms = 0;
int g_held_rows = 0;   // --held-rows: the server form's batch block size (0: the engine's own)

// Where a Process pass runs: a product database file, or a database of the
// server reached by its connection text (through the cluster's data source,
// whose connection the engine's is replaced by).
struct Target {
  fs::path file;
  std::string server_text;
  bool row_savepoints = false;  // the server form's per-row baseline
  bool window = false;  // the server form's pass as a window's run makes it
};

// The server's side of a pass on the server form (--server-detail): the
// engine's backend process and what the server counts for the database.
struct ServerSide {
  int64_t backend_pid = 0;        // the engine's session (the last it opened)
  double backend_cpu_s = 0;       // user + system CPU of that backend
  int64_t wal_bytes = 0;          // WAL written by the cluster meanwhile
  int64_t commits = 0;            // transactions committed in the database
  int64_t updated = 0, hot_updated = 0, inserted = 0;  // Chiamate's tuples
  int64_t heap_bytes = 0, index_bytes = 0;  // growth of Chiamate and its indexes
};
ServerSide* g_server_side = nullptr;  // set when the breakdown is wanted

// What the server counts, read through a connection of its own.
struct ServerCounters {
  int64_t wal = 0, commits = 0, upd = 0, hot = 0, ins = 0, heap = 0, index = 0;
};
ServerCounters ReadServerCounters(narvos::db::Connection& c) {
  ServerCounters s;
  c.Execute("SELECT pg_stat_clear_snapshot()");
  s.wal = c.QueryScalar("SELECT (pg_current_wal_lsn() - '0/0')::bigint")->AsInt();
  s.commits = c.QueryScalar(
                   "SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()")
                  ->AsInt();
  auto q = c.Query(
      "SELECT n_tup_upd, n_tup_hot_upd, n_tup_ins, pg_relation_size(relid), "
      "pg_indexes_size(relid) FROM pg_stat_user_tables WHERE relname = 'chiamate'");
  if (!q->Eof()) {
    s.upd = q->Get(0).AsInt();
    s.hot = q->Get(1).AsInt();
    s.ins = q->Get(2).AsInt();
    s.heap = q->Get(3).AsInt();
    s.index = q->Get(4).AsInt();
  }
  return s;
}

Target OnFile(const fs::path& file) {
  Target t;
  t.file = file;
  return t;
}

// `measure` names the pass (PassProbe).
ProcessFigures MeasureProcess(const Target& target, int32_t tipo_aggiornamento,
                              const char* measure) {
  using namespace narvos::engine;
  ProcessFigures f;
  clsChiamate ch;
  EngineOptions o;
  if (g_chunk_ms > 0) o.chunk_time = std::chrono::milliseconds(g_chunk_ms);
  o.chunk_rows = g_chunk_rows;
  if (g_lock_ms > 0) o.lock_run_max = std::chrono::milliseconds(g_lock_ms);
  if (g_gap_ms > 0) o.lock_gap = std::chrono::milliseconds(g_gap_ms);
  o.held_rows = g_held_rows;
  o.row_savepoints = target.row_savepoints;
  int64_t commits = 0;
  const char* count_commits = std::getenv("NARVOS_BENCH_COMMITS");
  if (count_commits != nullptr && *count_commits == '1') {
    o.chunk_trace = [&commits](std::string_view step) { commits += step == "Commit"; };
  }
  if (!target.server_text.empty()) {
    o.connection_filter = [&target](std::unique_ptr<narvos::db::Connection>) {
      auto c = narvos::db::Open(target.server_text);
      if (g_server_side != nullptr) {
        g_server_side->backend_pid = c->QueryScalar("SELECT pg_backend_pid()")->AsInt();
        std::fprintf(stderr, "server: the engine's backend is process %lld\n",
                     static_cast<long long>(g_server_side->backend_pid));
      }
      return c;
    };
  }
  ch.ImpostaOpzioniMotore(o);
  if (target.window) ch.ImpostaEventiNelleAttese(true);
  Counter counter;
  ch.ImpostaListener(&counter);
  ch.Filter(kFilter);
  ch.UsoRiproc(true);
  if (target.server_text.empty()) {
    ch.TipoDb(dbAccess);
    ch.Database(target.file.string());
  } else {
    const char* dsn = std::getenv("NARVOS_PG_DSN");
    ch.TipoDb(dbSql);
    for (const auto& [key, value] : narvos::db::ParseConnectionText(target.server_text)) {
      if (key == "UID") ch.User(value);
      if (key == "PWD") ch.Pwd(value);
    }
    ch.Database(dsn != nullptr ? dsn : "");
  }
  ch.Operation(g_operation);
  ch.TipoAggiornamento(tipo_aggiornamento);
  ch.NoUndo(false);
  ch.NoCount(false);
  const int64_t rss0 = ResidentBytes();
  auto t0 = Clock::now();
  ch.Cache();
  auto t1 = Clock::now();
  f.resident = ResidentBytes() - rss0;
  f.cache_s = Seconds(t0, t1);
  int16_t zero = 0;
  f.memoria = ch.Memoria(zero);
  if (!ch.Errore().empty()) throw std::runtime_error("Cache: " + ch.Errore());
  std::unique_ptr<narvos::db::Connection> probe;
  ServerCounters before;
  // The backend's CPU is sampled on a thread of its own while the pass
  // runs: the session may end with the run, and its /proc entry with it.
  std::atomic<bool> sampling{false};
  std::atomic<double> backend_cpu{0};
  std::thread sampler;
  if (g_server_side != nullptr && !target.server_text.empty()) {
    probe = narvos::db::Open(target.server_text);
    before = ReadServerCounters(*probe);
    const int64_t pid = g_server_side->backend_pid;
    const double backend0 = CpuSecondsOf(pid);
    sampling = true;
    sampler = std::thread([&sampling, &backend_cpu, pid, backend0] {
      for (;;) {
        const bool last = !sampling;
        const double now = CpuSecondsOf(pid);
        if (now > 0) backend_cpu = now - backend0;
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  f.process = Timed(measure, [&] {
    ch.Process();
    return static_cast<int64_t>(counter.last);
  });
  if (o.chunk_trace) {
    std::fprintf(stderr, "%s: %lld commits\n", measure, static_cast<long long>(commits));
  }
  if (sampler.joinable()) {
    sampling = false;
    sampler.join();
  }
  if (ch.RigheNonSalvate() != 0) {
    std::cerr << "warning: " << ch.RigheNonSalvate() << " rows not saved\n";
  }
  ch.UnCache();
  if (probe) {
    g_server_side->backend_cpu_s = backend_cpu;
    // A backend reports its counts to the server's statistics when it ends
    // (or now and then when idle): wait for the engine's session to end.
    const fs::path proc = "/proc/" + std::to_string(g_server_side->backend_pid);
    for (int i = 0; i < 500 && fs::exists(proc); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ServerCounters after = ReadServerCounters(*probe);
    g_server_side->wal_bytes = after.wal - before.wal;
    g_server_side->commits = after.commits - before.commits;
    g_server_side->updated = after.upd - before.upd;
    g_server_side->hot_updated = after.hot - before.hot;
    g_server_side->inserted = after.ins - before.ins;
    g_server_side->heap_bytes = after.heap - before.heap;
    g_server_side->index_bytes = after.index - before.index;
  }
  return f;
}

struct CapturedCall {
  Date data, ora, risposta, durata;
  int32_t scatti = 0;
  std::string commessa, sito, derivato, tipo, linea, numero;
  int16_t stato = 0;
};

// One step of the directory saves a Run pass made through its connection:
// a transaction's start or commit, or a write with its values.
struct Scrittura {
  enum class Tipo { kBegin, kCommit, kRollback, kExecute } tipo;
  std::string sql;
  std::vector<narvos::db::Value> params;
};

// Whether `sql` writes (an INSERT, UPDATE or DELETE).
bool Scrive(std::string_view sql) {
  while (!sql.empty() && (sql.front() == ' ' || sql.front() == '\n')) sql.remove_prefix(1);
  for (std::string_view w : {"INSERT", "UPDATE", "DELETE"}) {
    if (sql.size() >= w.size() &&
        std::equal(w.begin(), w.end(), sql.begin(),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); })) {
      return true;
    }
  }
  return false;
}

// A connection that forwards to the engine's and notes every write and every
// transaction boundary, in order (the inserts that return a key come through
// Execute).
class ConnessioneRegistrata : public narvos::db::ForwardingConnection {
 public:
  ConnessioneRegistrata(std::unique_ptr<narvos::db::Connection> inner,
                        std::vector<Scrittura>* out)
      : ForwardingConnection(std::move(inner)), out_(out) {}
  int64_t Execute(std::string_view sql, std::span<const narvos::db::Value> p) override {
    const int64_t n = inner().Execute(sql, p);
    if (Scrive(sql)) {
      out_->push_back({Scrittura::Tipo::kExecute, std::string(sql), {p.begin(), p.end()}});
    }
    return n;
  }
  void Begin() override {
    inner().Begin();
    out_->push_back({Scrittura::Tipo::kBegin, {}, {}});
  }
  void Commit() override {
    inner().Commit();
    out_->push_back({Scrittura::Tipo::kCommit, {}, {}});
  }
  void Rollback() override {
    inner().Rollback();
    out_->push_back({Scrittura::Tipo::kRollback, {}, {}});
  }

 private:
  std::vector<Scrittura>* out_;
};

// The first `count` calls of the folder, as the import program hands them
// to Run.
std::vector<CapturedCall> CatturaChiamate(const fs::path& db_path, int64_t count) {
  std::vector<CapturedCall> calls;
  auto conn = narvos::db::OpenSqliteFile(db_path.string());
  const narvos::db::Value limit[] = {narvos::db::Value(count)};
  auto cur = conn->Query(
      "SELECT dData, dOra, dRisposta, dDurata, lScatti, sCommessa, sSito, sDerivato, sTipo, "
      "sLinea, sNumero, iStato FROM Chiamate ORDER BY lPKId LIMIT ?",
      limit);
  for (; !cur->Eof(); cur->MoveNext()) {
    CapturedCall c;
    c.data = cur->Get(0).AsDate();
    c.ora = cur->Get(1).AsDate();
    c.risposta = cur->Get(2).AsDate();
    c.durata = cur->Get(3).AsDate();
    c.scatti = static_cast<int32_t>(cur->Get(4).AsInt());
    c.commessa = cur->Get(5).AsText();
    c.sito = cur->Get(6).AsText();
    c.derivato = cur->Get(7).AsText();
    c.tipo = cur->Get(8).AsText();
    c.linea = cur->Get(9).AsText();
    c.numero = cur->Get(10).AsText();
    c.stato = static_cast<int16_t>(cur->Get(11).AsInt());
    calls.push_back(std::move(c));
  }
  return calls;
}

// Run: the import program's use, one call at a time in memory. With
// `scritture` the pass notes the writes it made through its connection (a
// pass for that alone: the noting is not what Run costs).
Pass MeasureRun(const fs::path& db_path, const std::vector<CapturedCall>& calls,
                std::vector<Scrittura>* scritture = nullptr) {
  using namespace narvos::engine;
  clsChiamate ch;
  ch.TipoDb(dbAccess);
  if (scritture != nullptr) {
    EngineOptions o;
    o.connection_filter = [scritture](std::unique_ptr<narvos::db::Connection> c) {
      return std::make_unique<ConnessioneRegistrata>(std::move(c), scritture);
    };
    ch.ImpostaOpzioniMotore(o);
  }
  ch.Init(db_path.string());
  if (!ch.Errore().empty()) throw std::runtime_error("Init: " + ch.Errore());
  Pass p = Timed(scritture != nullptr ? "run-noted" : "run", [&] {
    for (const auto& c : calls) {
      ch.dData(c.data);
      ch.dOra(c.ora);
      ch.dRisposta(c.risposta);
      ch.dDurata(c.durata);
      ch.lScatti(c.scatti);
      ch.sCommessa(c.commessa);
      ch.sSito(c.sito);
      ch.sDerivato(c.derivato);
      ch.sTipo(c.tipo);
      ch.sLinea(c.linea);
      ch.sNumero(c.numero);
      ch.iStato(c.stato);
      ch.Run();
    }
    return static_cast<int64_t>(calls.size());
  });
  if (!ch.Errore().empty()) std::cerr << "warning: Run: " << ch.Errore() << "\n";
  ch.UnCache();
  ch.Database("");
  return p;
}

// The ceiling of Run: the writes Run made, replayed in the same order on a
// copy of the same unprocessed database, each in the transaction Run made it
// in (a write outside one commits alone), with no costing and none of Run's
// reads; reported per call of the Run pass. The same rows, the same inserts
// and updates, the same commits.
Pass MeasureRunCeiling(const fs::path& db_path, const std::vector<Scrittura>& scritture,
                       int64_t calls) {
  using namespace narvos;
  db::OpenOptions options;
  options.wal = true;
  auto conn = db::OpenSqliteFile(db_path.string(), options);
  return Timed("run-ceiling", [&] {
    for (const Scrittura& s : scritture) {
      switch (s.tipo) {
        case Scrittura::Tipo::kBegin: conn->Begin(); break;
        case Scrittura::Tipo::kCommit: conn->Commit(); break;
        case Scrittura::Tipo::kRollback: conn->Rollback(); break;
        case Scrittura::Tipo::kExecute: conn->Execute(s.sql, s.params); break;
      }
    }
    return calls;
  });
}

// The commits among `scritture`: the transactions committed and the writes
// made outside any.
int64_t Commits(const std::vector<Scrittura>& scritture) {
  int64_t n = 0;
  bool in_tx = false;
  for (const Scrittura& s : scritture) {
    if (s.tipo == Scrittura::Tipo::kBegin) in_tx = true;
    if (s.tipo == Scrittura::Tipo::kCommit) ++n;
    if (s.tipo == Scrittura::Tipo::kCommit || s.tipo == Scrittura::Tipo::kRollback) in_tx = false;
    if (s.tipo == Scrittura::Tipo::kExecute && !in_tx) ++n;
  }
  return n;
}

// The floor: the rows of the same selection read by key and written back, in
// chunks of the same size and time as Process (--chunk-ms included), with no costing: the captured
// columns go back as they were read and the computed ones (names ending in
// "_c", and dTempoComp) take values precomputed by the batch pass (a pool of
// its first rows, in turn). With `savepoints` each row is under its own
// savepoint (the floor of immediate mode); without, it is the plain floor of
// the database's own work.
Pass MeasureFloor(const fs::path& db_path, const fs::path& costed_path, bool savepoints) {
  using namespace narvos;
  using engine::kNomiColonneChiamata;
  using engine::kNumColonneChiamata;
  auto computed = [](std::string_view name) {
    return name == "dTempoComp" || (name.size() > 2 && name.substr(name.size() - 2) == "_c");
  };
  std::vector<int> calc;  // indexes into kNomiColonneChiamata
  for (int i = 0; i < kNumColonneChiamata; ++i) {
    if (computed(kNomiColonneChiamata[static_cast<size_t>(i)])) calc.push_back(i);
  }
  std::vector<std::vector<db::Value>> pool;
  {
    auto costed = db::OpenSqliteFile(costed_path.string());
    std::string sql = "SELECT ";
    for (size_t j = 0; j < calc.size(); ++j) {
      if (j) sql += ", ";
      sql += kNomiColonneChiamata[static_cast<size_t>(calc[j])];
    }
    sql += " FROM Chiamate ORDER BY lPKId LIMIT 4096";
    for (auto cur = costed->Query(sql); !cur->Eof(); cur->MoveNext()) {
      std::vector<db::Value> row;
      for (size_t j = 0; j < calc.size(); ++j) row.push_back(cur->Get(static_cast<int>(j)));
      pool.push_back(std::move(row));
    }
  }
  if (pool.empty()) throw std::runtime_error("no costed rows");
  db::OpenOptions options;
  options.wal = true;
  auto conn = db::OpenSqliteFile(db_path.string(), options);
  // A file's chunks: the lock's longest stretch, with no bound of rows.
  const engine::EngineOptions defaults;
  const auto chunk_time =
      g_chunk_ms > 0 ? std::chrono::milliseconds(g_chunk_ms) : defaults.lock_run_max;
  const int64_t chunk_rows =
      g_chunk_rows > 0 ? g_chunk_rows : std::numeric_limits<int64_t>::max();
  return Timed(savepoints ? "floor" : "plain-floor", [&] {
  auto rs = conn->OpenKeySet(kFilter, db::KeySetOptions{"Chiamate", "lPKId"});
  std::vector<int> cols(static_cast<size_t>(kNumColonneChiamata));
  for (int i = 0; i < kNumColonneChiamata; ++i) {
    cols[static_cast<size_t>(i)] = rs->ColumnIndex(kNomiColonneChiamata[static_cast<size_t>(i)]);
  }
  int64_t n = 0;
  int64_t in_chunk = 0;
  Clock::time_point chunk_start;
  bool open = false;
  std::vector<db::Value> loaded(static_cast<size_t>(kNumColonneChiamata));
  for (; !rs->Eof(); rs->MoveNext()) {
    if (!open) {
      conn->Begin();
      open = true;
      in_chunk = 0;
      chunk_start = Clock::now();
    }
    if (savepoints) conn->CreateSavepoint("riga");
    for (int i = 0; i < kNumColonneChiamata; ++i) {
      loaded[static_cast<size_t>(i)] = rs->Get(cols[static_cast<size_t>(i)]);
    }
    const auto& values = pool[static_cast<size_t>(n) % pool.size()];
    for (size_t j = 0; j < calc.size(); ++j) loaded[static_cast<size_t>(calc[j])] = values[j];
    rs->Edit();
    for (int i = 0; i < kNumColonneChiamata; ++i) {
      rs->Set(cols[static_cast<size_t>(i)], loaded[static_cast<size_t>(i)]);
    }
    rs->Update();
    if (savepoints) conn->ReleaseSavepoint("riga");
    ++n;
    if (++in_chunk >= chunk_rows || Clock::now() - chunk_start >= chunk_time) {
      conn->Commit();
      open = false;
    }
  }
  if (open) conn->Commit();
  return n;
  });
}

// The same-file floor (same_file_floor.h) on `db_path`, a fresh copy of the
// unprocessed database `unprocessed`, replaying what the batch pass left in
// `costed`: the comparison and the opening of the file stay outside the timed
// part; the file that comes out is compared with `costed` after it.
Pass MeasureSameFileFloor(const fs::path& db_path, const fs::path& unprocessed,
                          const fs::path& costed) {
  using narvos::bench::SameFileFloor;
  const auto t0 = Clock::now();
  const SameFileFloor floor(unprocessed, costed);
  std::fprintf(stderr,
               "same-file floor: %lld call rows changed, %zu sets of columns, %lld directory "
               "rows, compared in %.1f s\n",
               static_cast<long long>(floor.ChangedCalls()), floor.ColumnSets(),
               static_cast<long long>(floor.DirectoryRows()), Seconds(t0, Clock::now()));
  Pass p;
  {
    narvos::bench::SqliteFile db = narvos::bench::OpenForFloor(db_path);
    p = Timed("same-floor", [&] { return floor.Run(db.get()); });
  }
  const auto differ = narvos::bench::TablesThatDiffer(db_path, costed);
  if (!differ.empty()) {
    std::string names;
    for (const std::string& t : differ) names += " " + t;
    std::cerr << "warning: the same-file floor's file differs from the batch pass's in:" << names
              << "\n";
  }
  return p;
}

// The suite's import program, as its stand-in (importer_standin) plays it:
// a process of its own inserting one call per transaction, each through a
// connection opened and closed around it, waiting on a lock with SQLite's
// default busy handler and a time-out of 1 s, as fast as it can until
// stopped. Reports the calls it inserted, the inserts that gave up waiting
// (each tried again) and the longest insert, open to close.
class Importer {
 public:
  Importer(fs::path program, fs::path source, fs::path target)
      : program_(std::move(program)), source_(std::move(source)), target_(std::move(target)) {}
  ~Importer() { Stop(); }
  void Start() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("importer: pipe");
    const std::string prog = program_.string(), from = source_.string(), to = target_.string();
    const char* argv[] = {prog.c_str(), "--from", from.c_str(), "--to", to.c_str(),
                          "--every-ms", "0", "--read", "1000", nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("importer: fork");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    t0_ = Clock::now();
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    seconds_ = Seconds(t0_, Clock::now());
    long inserted = 0, failed = 0;
    long long longest = 0;
    if (std::sscanf(text.c_str(), "inserted=%ld failed=%ld longest_ms=%lld", &inserted, &failed,
                    &longest) != 3 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error_ = "the stand-in ended with status " + std::to_string(status) + ": " + text;
    }
    committed_ = inserted;
    failed_ = failed;
    longest_ms_ = static_cast<double>(longest);
  }
  int64_t committed() const { return committed_; }
  int64_t failed() const { return failed_; }
  double seconds() const { return seconds_; }
  double longest_ms() const { return longest_ms_; }
  // Why its figures are missing ("" when it ran until stopped).
  const std::string& error() const { return error_; }

 private:
  fs::path program_, source_, target_;
  pid_t pid_ = -1;
  int out_ = -1;
  Clock::time_point t0_;
  int64_t committed_ = 0, failed_ = 0;
  double seconds_ = 0, longest_ms_ = 0;
  std::string error_;
};

// The import program's stand-in beside this program: procfront's, in the
// same build tree.
fs::path ImporterStandin() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "procfront" / "importer_standin";
}

// The carrier comparison: five carriers (copies of the folder's price lists;
// the comparison renames the repeated carrier names) over the outgoing calls
// of the first site, on a database costed by an earlier pass. The comparison
// cache is loaded before the clock starts.
Pass MeasureConfronto(const fs::path& db_path, const narvos::fixtures::ProgramFolder& folder,
                      const fs::path& dir) {
  using namespace narvos::engine;
  std::string sito;
  {
    auto conn = narvos::db::OpenSqliteFile(db_path.string());
    sito = conn->QueryScalar("SELECT sCodice FROM Siti ORDER BY lPKId")->AsText();
  }
  clsChiamate ch;
  Counter counter;
  ch.ImpostaListener(&counter);
  ch.UsoRiproc(true);
  ch.TipoDb(dbAccess);
  ch.Database(db_path.string());
  ch.PrefissiMDB(folder.prefissi_db.string());
  for (size_t i = 0; i < 5; ++i) {
    fs::path copy = dir / ("confronto_" + std::to_string(i + 1) + ".mdb");
    fs::copy_file(folder.price_lists[i % folder.price_lists.size()], copy,
                  fs::copy_options::overwrite_existing);
    std::string path = copy.string();
    ch.AggiungiCarrierPerConfronto(path);
  }
  ch.CacheConfrontoCarrier(sito);
  XArrayDB grid;
  grid.ReDim(1, 5, 1, 6);
  Date dal(0.0), al(2958465.0);
  return Timed("confronto", [&] {
    ch.ConfrontaCarrier(sito, dal, al, grid);
    return static_cast<int64_t>(counter.last);
  });
}

// The server form: the folder's first `calls` calls with every other table,
// copied by sqlsetup's copy routine into a throw-away database of the
// cluster that NARVOS_PG_CONN reaches (one copy per pass), costed by a batch
// pass with the chunk's savepoint and by one with a savepoint per row; and
// the same calls on the file. Or the chunk pass alone; or, in batch and in
// immediate mode, the chunk pass beside the same pass as a window's run
// makes it. False when no cluster is configured.
struct ServerFigures {
  int64_t calls = 0;
  Pass chunk, per_row, window, file, immediate, window_immediate;
};

enum class ServerPasses { kAll, kChunk, kChunkAndWindow };

bool MeasureServer(const fs::path& product_db, const fs::path& dir, int64_t calls,
                   ServerPasses passes, ServerFigures* out) {
  using namespace narvos;
  const char* server = std::getenv("NARVOS_PG_CONN");
  if (server == nullptr || *server == '\0' || std::getenv("NARVOS_PG_DSN") == nullptr) {
    return false;
  }
  const fs::path file = dir / "server.mdb";
  CopyDatabase(product_db, file);
  {
    auto conn = db::OpenSqliteFile(file.string());
    const db::Value n[] = {db::Value(calls)};
    conn->Execute("DELETE FROM Chiamate WHERE lPKId NOT IN "
                  "(SELECT lPKId FROM Chiamate ORDER BY lPKId LIMIT ?)",
                  n);
    out->calls = conn->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt();
  }
  const fs::path on_file = dir / "server_file.mdb";
  CopyDatabase(file, on_file);
  struct Form {
    const char* measure;
    int32_t tipo;
    bool row_savepoints, window;
    Pass* figures;
  };
  std::vector<Form> forms = {{"server", engine::utBatch, false, false, &out->chunk}};
  if (passes == ServerPasses::kAll) {
    forms.push_back({"server-per-row", engine::utBatch, true, false, &out->per_row});
  }
  if (passes == ServerPasses::kChunkAndWindow) {
    forms.push_back({"server-window", engine::utBatch, false, true, &out->window});
    forms.push_back({"server-immediate", engine::utImmediate, false, false, &out->immediate});
    forms.push_back(
        {"server-window-immediate", engine::utImmediate, false, true, &out->window_immediate});
  }
  for (const Form& form : forms) {
    const auto t0 = Clock::now();
    sqlsetup::DatabaseServerTemporaneo database(server, "engine_bench", file,
                                                schema::ProductSql());
    std::fprintf(stderr, "server: %lld calls copied in %.1f s\n",
                 static_cast<long long>(out->calls), Seconds(t0, Clock::now()));
    Target target;
    target.server_text = database.TestoConnessione();
    target.row_savepoints = form.row_savepoints;
    target.window = form.window;
    *form.figures = MeasureProcess(target, form.tipo, form.measure).process;
  }
  if (passes == ServerPasses::kAll) {
    out->file = MeasureProcess(OnFile(on_file), engine::utBatch, "server-file").process;
  }
  return true;
}

// One row of the table: measure, value, unit, CPU microseconds per call
// (empty when the row is no rate of calls) and the target.
void PrintRow(const char* measure, double value, const char* unit, const char* note = "",
              double cpu_us = -1) {
  char cpu[32] = "";
  if (cpu_us >= 0) std::snprintf(cpu, sizeof cpu, "%.2f", cpu_us);
  std::printf("%-34s %14.3f  %-8s %10s  %s\n", measure, value, unit, cpu, note);
}

void PrintRate(const char* measure, const Pass& p, const char* note = "") {
  PrintRow(measure, p.Rate(), "calls/s", note, p.CpuMicrosPerCall());
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  using namespace narvos;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Benchmark();
  int64_t run_calls = 200000;
  fs::path dir;
  bool keep = false;
  bool reuse = false;  // take the folder a run with --keep left in --dir
  std::string only;    // one measure alone (for profiling): batch, immediate, same-floor, ...
  int64_t server_calls = 100000;
  fs::path importer;  // the import program's stand-in (default: beside this program)
  auto usage = [] {
    std::cerr
        << "usage: engine_bench [--calls N] [--run-calls N] [--seed S] [--dir DIR] "
           "[--keep] [--reuse] [--server-calls N] [--server-detail] [--held-rows N] "
           "[--chunk-rows N] [--lock-ms MS] [--gap-ms MS] [--importer PATH] "
           "[--operation FLAGS] [--chunk-ms MS] "
           "[--only batch|immediate|run|floor|plain|plain-floor|same-floor|confronto|importer|"
           "server|server-chunk|server-window]\n";
    return 2;
  };
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
        return argv[++i];
      };
      // The whole value as a whole number.
      auto number = [&]() -> long long {
        const std::string v = next();
        long long n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size()) {
          throw std::runtime_error("not a whole number after " + a + ": " + v);
        }
        return n;
      };
      // The same within 0 to `most`.
      auto bounded = [&](long long most) -> int {
        const long long n = number();
        if (n < 0 || n > most) {
          throw std::runtime_error(a + " takes 0 to " + std::to_string(most));
        }
        return static_cast<int>(n);
      };
      if (a == "--calls") {
        plan.calls = number();
      } else if (a == "--run-calls") {
        run_calls = number();
      } else if (a == "--seed") {
        plan.seed = static_cast<uint64_t>(number());
      } else if (a == "--dir") {
        dir = next();
      } else if (a == "--operation") {
        g_operation = next();
      } else if (a == "--chunk-ms") {
        g_chunk_ms = bounded(1000000000);
      } else if (a == "--held-rows") {
        g_held_rows = bounded(1000000);
      } else if (a == "--lock-ms") {
        g_lock_ms = bounded(1000000000);
      } else if (a == "--gap-ms") {
        g_gap_ms = bounded(1000000);
      } else if (a == "--chunk-rows") {
        g_chunk_rows = bounded(100000000);
      } else if (a == "--importer") {
        importer = next();
      } else if (a == "--server-calls") {
        server_calls = number();
      } else if (a == "--server-detail") {
        only = "server-chunk";
        static ServerSide side;
        g_server_side = &side;
      } else if (a == "--only") {
        only = next();
      } else if (a == "--keep") {
        keep = true;
      } else if (a == "--reuse") {
        reuse = keep = true;
      } else {
        return usage();
      }
    }
  } catch (const std::exception& e) {
    // A number that is no number, or a flag without its value.
    std::cerr << "engine_bench: " << e.what() << "\n";
    return usage();
  }
  constexpr std::string_view kMisure[] = {
      "",           "batch",     "immediate", "run",    "floor",       "plain", "plain-floor",
      "same-floor", "confronto", "importer",  "server", "server-chunk", "server-window"};
  if (std::find(std::begin(kMisure), std::end(kMisure), only) == std::end(kMisure)) {
    std::cerr << "engine_bench: no measure called \"" << only << "\"\n";
    return usage();
  }
  if (run_calls > plan.calls) run_calls = plan.calls;
  if (server_calls > plan.calls) server_calls = plan.calls;
  if (dir.empty()) dir = fs::temp_directory_path() / ("engine_bench_" + std::to_string(::getpid()));
  try {
    fs::create_directories(dir);
    fixtures::ProgramFolder folder;
    if (reuse) {
      folder.root = dir / "programma";
      folder.product_db = folder.root / "Narvos2000.mdb";
      folder.prefissi_db = folder.root / "Prefissi.mdb";
      for (const auto& e : fs::directory_iterator(folder.root / "Carrier")) {
        folder.price_lists.push_back(e.path());
      }
      std::sort(folder.price_lists.begin(), folder.price_lists.end());
      auto conn = db::OpenSqliteFile(folder.product_db.string());
      plan.calls = conn->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt();
    } else {
      auto t0 = Clock::now();
      folder = fixtures::BuildProgramFolder(dir / "programma", plan);
      auto t1 = Clock::now();
      std::fprintf(stderr, "fixture: %lld calls built in %.1f s in %s\n",
                   static_cast<long long>(plan.calls), Seconds(t0, t1), folder.root.c_str());
    }

    const fs::path batch_db = dir / "batch.mdb";
    const fs::path immediate_db = dir / "immediato.mdb";
    const fs::path run_db = dir / "run.mdb";
    const fs::path run_ceiling_db = dir / "run_ceiling.mdb";
    const fs::path floor_db = dir / "floor.mdb";
    const fs::path same_floor_db = dir / "same_floor.mdb";
    const fs::path importer_db = dir / "importer.mdb";
    auto wanted = [&only](const char* name) { return only.empty() || only == name; };
    // "plain" (or "plain-floor"): the batch pass and the plain floor alone,
    // the pair whose ratio is the batch target (for turn-about runs and
    // profiles); "same-floor": the batch pass and the same-file floor.
    const bool plain_only = only == "plain" || only == "plain-floor";
    // Each measure works on a copy of its own (only those asked for are made).
    const bool batch_wanted = wanted("batch") || wanted("floor") || plain_only ||
                              wanted("same-floor") || wanted("confronto") || wanted("importer");
    if (batch_wanted) CopyDatabase(folder.product_db, batch_db);
    if (wanted("immediate")) CopyDatabase(folder.product_db, immediate_db);
    if (wanted("run")) {
      CopyDatabase(folder.product_db, run_db);
      CopyDatabase(folder.product_db, run_ceiling_db);
    }
    if (wanted("floor") || plain_only) CopyDatabase(folder.product_db, floor_db);
    if (wanted("same-floor")) CopyDatabase(folder.product_db, same_floor_db);
    const fs::path importer_immediate_db = dir / "importer_immediate.mdb";
    if (wanted("importer")) {
      CopyDatabase(folder.product_db, importer_db);
      CopyDatabase(folder.product_db, importer_immediate_db);
    }
    // The copies (and a folder just built) go to disk before any measure, so
    // that no pass pays for the write-back of files it never wrote.
    ::sync();

    ProcessFigures batch, immediate, with_importer, immediate_with_importer;
    Pass run, run_ceiling, floor, plain_floor, same_floor, confronto;
    int64_t run_commits = 0;
    if (batch_wanted) batch = MeasureProcess(OnFile(batch_db), engine::utBatch, "batch");
    if (wanted("immediate")) {
      immediate = MeasureProcess(OnFile(immediate_db), engine::utImmediate, "immediate");
    }
    if (wanted("run")) {
      // A first pass notes Run's writes on a copy of its own; the ceiling
      // replays them on another.
      const auto calls = CatturaChiamate(run_db, run_calls);
      std::vector<Scrittura> scritture;
      MeasureRun(run_ceiling_db, calls, &scritture);
      run_commits = Commits(scritture);
      CopyDatabase(folder.product_db, run_ceiling_db);
      ::sync();
      run = MeasureRun(run_db, calls);
      run_ceiling = MeasureRunCeiling(run_ceiling_db, scritture, run.calls);
    }
    if (wanted("floor")) {
      floor = MeasureFloor(floor_db, batch_db, /*savepoints=*/true);
      CopyDatabase(folder.product_db, floor_db);
      ::sync();
    }
    if (wanted("floor") || plain_only) {
      plain_floor = MeasureFloor(floor_db, batch_db, /*savepoints=*/false);
    }
    if (wanted("same-floor")) {
      same_floor = MeasureSameFileFloor(same_floor_db, folder.product_db, batch_db);
    }
    if (wanted("confronto")) confronto = MeasureConfronto(batch_db, folder, dir);
    // The import program alone for two seconds, then beside a batch pass
    // and beside an immediate one.
    if (importer.empty()) importer = ImporterStandin();
    Importer alone(importer, folder.product_db, importer_db),
        beside(importer, folder.product_db, importer_db),
        beside_immediate(importer, folder.product_db, importer_immediate_db);
    if (wanted("importer") && !fs::exists(importer)) {
      std::cerr << "warning: no import program stand-in at " << importer
                << " (build importer_standin)\n";
    } else if (wanted("importer")) {
      alone.Start();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      alone.Stop();
      beside.Start();
      with_importer = MeasureProcess(OnFile(importer_db), engine::utBatch, "importer-batch");
      beside.Stop();
      beside_immediate.Start();
      immediate_with_importer =
          MeasureProcess(OnFile(importer_immediate_db), engine::utImmediate, "importer-immediate");
      beside_immediate.Stop();
      for (const Importer* i : {&alone, &beside, &beside_immediate}) {
        if (!i->error().empty()) std::cerr << "warning: importer: " << i->error() << "\n";
      }
    }

    ServerFigures server;
    // "server-chunk": the server form's chunk pass alone (for profiling and
    // turn-about comparisons).
    const bool chunk_only = only == "server-chunk";
    const bool window_only = only == "server-window";
    const ServerPasses passes = chunk_only    ? ServerPasses::kChunk
                                : window_only ? ServerPasses::kChunkAndWindow
                                              : ServerPasses::kAll;
    const bool on_server = (wanted("server") || chunk_only || window_only) &&
                           MeasureServer(folder.product_db, dir, server_calls, passes, &server);

    const double batch_rate = batch.process.Rate();
    std::printf("engine_bench: %lld calls, %d destinations, %d carriers, %d extensions, "
                "%d contacts, seed %llu\n",
                static_cast<long long>(plan.calls), plan.destinations, plan.carriers,
                plan.extensions, plan.contacts, static_cast<unsigned long long>(plan.seed));
    std::printf("%-34s %14s  %-8s %10s  %s\n", "measure", "value", "unit", "cpu us/call",
                "target");
    PrintRow("Cache time", batch.cache_s, "s", "< 0.5");
    PrintRow("Cache memory (Memoria 0)", batch.memoria / 1048576.0, "MB", "");
    PrintRow("Cache memory (resident growth)", batch.resident / 1048576.0, "MB", "< 100");
    PrintRate("Process batch", batch.process, ">= 100000");
    PrintRate("Process immediate", immediate.process, ">= 50000");
    PrintRate("Run", run, "");
    PrintRate("Floor (read and write by key)", floor, "");
    PrintRate("Plain floor (no savepoints)", plain_floor, "");
    PrintRow("Process batch / plain floor", Ratio(batch_rate, plain_floor.Rate()), "ratio",
             ">= 0.7");
    PrintRate("Same-file floor", same_floor, "");
    // CPU per call, floor over batch pass: the share of the batch pass's CPU
    // that the database's own work takes.
    PrintRow("Process batch / same-file floor",
             Ratio(same_floor.CpuMicrosPerCall(), batch.process.CpuMicrosPerCall()), "ratio",
             ">= 0.5");
    PrintRate("Run ceiling (its writes alone)", run_ceiling, "");
    PrintRow("Run commits per call",
             Ratio(static_cast<double>(run_commits), static_cast<double>(run.calls)), "ratio", "");
    PrintRow("Run / Run ceiling", Ratio(run.Rate(), run_ceiling.Rate()), "ratio", ">= 0.8");
    PrintRate("ConfrontaCarrier, 5 carriers", confronto, "");
    PrintRow("ConfrontaCarrier / Process batch", Ratio(confronto.Rate(), batch_rate), "ratio",
             ">= 0.5");
    PrintRow("Importer alone", Ratio(static_cast<double>(alone.committed()), alone.seconds()),
             "tx/s", "");
    PrintRow("Importer beside Process batch",
             Ratio(static_cast<double>(beside.committed()), beside.seconds()), "tx/s", "");
    PrintRow("Importer beside / alone",
             Ratio(Ratio(static_cast<double>(beside.committed()), beside.seconds()),
                   Ratio(static_cast<double>(alone.committed()), alone.seconds())),
             "ratio", ">= 0.2");
    PrintRow("Importer failed (1 s busy time-out)", static_cast<double>(beside.failed()), "tx",
             "0");
    PrintRow("Importer longest wait", beside.longest_ms(), "ms", "<= 600");
    PrintRate("Process batch beside importer", with_importer.process, "");
    const double rate_immediate =
        Ratio(static_cast<double>(beside_immediate.committed()), beside_immediate.seconds());
    PrintRow("Importer beside Process immediate", rate_immediate, "tx/s", "");
    PrintRow("Importer failed beside immediate", static_cast<double>(beside_immediate.failed()),
             "tx", "0");
    PrintRow("Importer longest wait (immediate)", beside_immediate.longest_ms(), "ms", "<= 600");
    PrintRate("Process immediate beside importer", immediate_with_importer.process, "");
    if (on_server) {
      const std::string calls = std::to_string(server.calls);
      PrintRate(("Server form, " + calls + " calls").c_str(), server.chunk, ">= 10000");
      if (passes == ServerPasses::kAll) {
        PrintRate("Server form, savepoint per row", server.per_row, "");
        PrintRate(("File, the same " + calls + " calls").c_str(), server.file, "");
      }
      if (passes == ServerPasses::kChunkAndWindow) {
        PrintRate("Server form in a window", server.window, "");
        PrintRate("Server form, immediate", server.immediate, "");
        PrintRate("Server form in a window, immediate", server.window_immediate, "");
      }
      if (g_server_side != nullptr) {
        // Where the pass's wall time went: the client's CPU, the backend's,
        // and the rest (waits on each other, the machine's other work).
        const ServerSide& d = *g_server_side;
        const Pass& p = server.chunk;
        const double n = static_cast<double>(p.calls > 0 ? p.calls : 1);
        PrintRow("  wall per call", p.wall_s * 1e6 / n, "us");
        PrintRow("  client CPU per call", p.cpu_s * 1e6 / n, "us");
        PrintRow("  backend CPU per call", d.backend_cpu_s * 1e6 / n, "us");
        PrintRow("  neither (waits, other work)",
                 (p.wall_s - p.cpu_s - d.backend_cpu_s) * 1e6 / n, "us");
        PrintRow("  WAL per call", static_cast<double>(d.wal_bytes) / n, "bytes");
        PrintRow("  commits", static_cast<double>(d.commits), "");
        PrintRow("  Chiamate updates per call", static_cast<double>(d.updated) / n, "");
        PrintRow("  of which HOT", static_cast<double>(d.hot_updated) / n, "");
        PrintRow("  Chiamate inserts", static_cast<double>(d.inserted), "");
        PrintRow("  heap growth per call", static_cast<double>(d.heap_bytes) / n, "bytes");
        PrintRow("  index growth per call", static_cast<double>(d.index_bytes) / n, "bytes");
      }
    } else if (wanted("server") || chunk_only || window_only) {
      std::printf("%-34s %14s  (no server: source scripts/pg-env)\n", "Server form", "-");
    }
  } catch (const std::exception& e) {
    std::cerr << "engine_bench: " << e.what() << "\n";
    if (!keep) fs::remove_all(dir);
    return 1;
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}

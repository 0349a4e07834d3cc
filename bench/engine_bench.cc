// engine_bench: builds a generated program folder (by default the benchmark
// plan: 1 000 000 calls, ~20 000 destinations, 3 carriers, 500 extensions,
// 5 000 contacts, a third of the numbers unlisted) and prints one table:
// Cache time and memory, Process calls per second in batch and in immediate
// mode with the front-end's default steps, Run calls per second, and the
// floor: the same selection read by key and written back with precomputed
// values in the same chunks, with no costing; and the carrier comparison of
// five carriers over one site's calls, against Process in batch mode.
//
//   engine_bench [--calls N] [--run-calls N] [--seed S] [--dir DIR] [--keep]
//                [--only batch|immediate|run|floor|confronto|importer]
//                [--operation FLAGS]
//
// Each measured pass works on its own copy of the unprocessed product
// database. The table's format is described in the README.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/callengine.h"
#include "engine/chiamata.h"
#include "platform/db.h"
#include "platform/memory.h"
#include "tools/fixtures.h"

namespace {

namespace fs = std::filesystem;
using narvos::Date;
using Clock = std::chrono::steady_clock;

constexpr const char* kFilter = "SELECT * FROM Chiamate ORDER BY lPKId";

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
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
  int32_t last = 0;
};

struct ProcessFigures {
  double cache_s = 0;
  int32_t memoria = 0;
  int64_t resident = 0;
  double process_s = 0;
  int64_t rows = 0;
};

std::string g_operation(narvos::engine::kOperationFrontEnd);

ProcessFigures MeasureProcess(const fs::path& db_path, int32_t tipo_aggiornamento) {
  using namespace narvos::engine;
  ProcessFigures f;
  clsChiamate ch;
  Counter counter;
  ch.SetListener(&counter);
  ch.Filter(kFilter);
  ch.UsoRiproc(true);
  ch.TipoDb(dbAccess);
  ch.Database(db_path.string());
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
  t0 = Clock::now();
  ch.Process();
  t1 = Clock::now();
  f.process_s = Seconds(t0, t1);
  f.rows = counter.last;
  if (ch.RigheNonSalvate() != 0) {
    std::cerr << "warning: " << ch.RigheNonSalvate() << " rows not saved\n";
  }
  ch.UnCache();
  return f;
}

struct CapturedCall {
  Date data, ora, risposta, durata;
  int32_t scatti = 0;
  std::string commessa, sito, derivato, tipo, linea, numero;
  int16_t stato = 0;
};

// Run: the import program's use, one call at a time in memory.
double MeasureRun(const fs::path& db_path, int64_t count, int64_t* done) {
  using namespace narvos::engine;
  std::vector<CapturedCall> calls;
  {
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
  }
  clsChiamate ch;
  ch.TipoDb(dbAccess);
  ch.Init(db_path.string());
  if (!ch.Errore().empty()) throw std::runtime_error("Init: " + ch.Errore());
  auto t0 = Clock::now();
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
  auto t1 = Clock::now();
  if (!ch.Errore().empty()) std::cerr << "warning: Run: " << ch.Errore() << "\n";
  *done = static_cast<int64_t>(calls.size());
  return Seconds(t0, t1);
}

// The floor: the rows of the same selection read by key and written back, in
// chunks of the same size and time as Process, each row under its own
// savepoint, with no costing: the captured columns go back as they were read
// and the computed ones (names ending in "_c", and dTempoComp) take values
// precomputed by the batch pass (a pool of its first rows, in turn).
double MeasureFloor(const fs::path& db_path, const fs::path& costed_path, int64_t* rows) {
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
  const engine::EngineOptions defaults;
  auto t0 = Clock::now();
  auto rs = conn->OpenKeySet(kFilter, db::KeySetOptions{"Chiamate", "lPKId"});
  std::vector<int> cols(static_cast<size_t>(kNumColonneChiamata));
  for (int i = 0; i < kNumColonneChiamata; ++i) {
    cols[static_cast<size_t>(i)] = rs->ColumnIndex(kNomiColonneChiamata[static_cast<size_t>(i)]);
  }
  int64_t n = 0;
  int in_chunk = 0;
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
    conn->CreateSavepoint("riga");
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
    conn->ReleaseSavepoint("riga");
    ++n;
    if (++in_chunk >= defaults.chunk_rows || Clock::now() - chunk_start >= defaults.chunk_time) {
      conn->Commit();
      open = false;
    }
  }
  if (open) conn->Commit();
  auto t1 = Clock::now();
  *rows = n;
  return Seconds(t0, t1);
}

// A stand-in for the suite's import program: one connection with a busy
// time-out of 1 s inserting one call row per transaction, as fast as it can,
// until stopped. Counts the transactions that committed and those that gave
// up waiting for the lock, and the longest wait of one that committed.
class Importer {
 public:
  explicit Importer(const fs::path& db_path) : path_(db_path) {}
  ~Importer() { Stop(); }
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t committed() const { return committed_; }
  int64_t failed() const { return failed_; }
  double seconds() const { return seconds_; }
  double longest_ms() const { return longest_ms_; }

 private:
  void Loop() {
    using namespace narvos;
    db::OpenOptions options;
    options.wal = true;
    options.busy_timeout_ms = 1000;
    auto conn = db::OpenSqliteFile(path_.string(), options);
    const auto t0 = Clock::now();
    int64_t n = 0;
    while (!stop_) {
      const db::Value p[] = {db::Value(Date(45700.0 + static_cast<double>(n % 365))),
                             db::Value(Date(0.5)), db::Value(Date(90.0 / 86400.0)),
                             db::Value("MI"), db::Value("201"), db::Value("O"),
                             db::Value("0612345" + std::to_string(n % 1000))};
      const auto s = Clock::now();
      try {
        conn->Execute("INSERT INTO Chiamate (dData, dOra, dDurata, sSito, sDerivato, sTipo, "
                      "sNumero, iStato, lScatti) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0)",
                      p);
        ++committed_;
        longest_ms_ = std::max(longest_ms_, Seconds(s, Clock::now()) * 1000.0);
      } catch (const db::DbError& e) {
        if (e.error_class() != db::ErrorClass::kTransient) throw;
        ++failed_;
      }
      ++n;
    }
    seconds_ = Seconds(t0, Clock::now());
  }

  fs::path path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int64_t committed_ = 0, failed_ = 0;
  double seconds_ = 0, longest_ms_ = 0;
};

// The carrier comparison: five carriers (copies of the folder's price lists;
// the comparison renames the repeated carrier names) over the outgoing calls
// of the first site, on a database costed by an earlier pass. The comparison
// cache is loaded before the clock starts.
double MeasureConfronto(const fs::path& db_path, const narvos::fixtures::ProgramFolder& folder,
                        const fs::path& dir, int64_t* rows) {
  using namespace narvos::engine;
  std::string sito;
  {
    auto conn = narvos::db::OpenSqliteFile(db_path.string());
    sito = conn->QueryScalar("SELECT sCodice FROM Siti ORDER BY lPKId")->AsText();
  }
  clsChiamate ch;
  Counter counter;
  ch.SetListener(&counter);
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
  auto t0 = Clock::now();
  ch.ConfrontaCarrier(sito, dal, al, grid);
  auto t1 = Clock::now();
  *rows = counter.last;
  return Seconds(t0, t1);
}

void PrintRow(const char* measure, double value, const char* unit, const char* note = "") {
  std::printf("%-34s %14.3f  %-8s %s\n", measure, value, unit, note);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace narvos;
  fixtures::FixturePlan plan = fixtures::FixturePlan::Benchmark();
  int64_t run_calls = 200000;
  fs::path dir;
  bool keep = false;
  std::string only;  // one measure alone (for profiling): batch, immediate, run, floor
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--calls") {
      plan.calls = std::stoll(next());
    } else if (a == "--run-calls") {
      run_calls = std::stoll(next());
    } else if (a == "--seed") {
      plan.seed = std::stoull(next());
    } else if (a == "--dir") {
      dir = next();
    } else if (a == "--operation") {
      g_operation = next();
    } else if (a == "--only") {
      only = next();
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::cerr << "usage: engine_bench [--calls N] [--run-calls N] [--seed S] [--dir DIR] "
                   "[--keep] [--only batch|immediate|run|floor|confronto|importer]\n";
      return 2;
    }
  }
  if (run_calls > plan.calls) run_calls = plan.calls;
  if (dir.empty()) dir = fs::temp_directory_path() / ("engine_bench_" + std::to_string(::getpid()));
  try {
    fs::create_directories(dir);
    auto t0 = Clock::now();
    fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir / "programma", plan);
    auto t1 = Clock::now();
    std::fprintf(stderr, "fixture: %lld calls built in %.1f s in %s\n",
                 static_cast<long long>(plan.calls), Seconds(t0, t1), folder.root.c_str());

    const fs::path batch_db = dir / "batch.mdb";
    const fs::path immediate_db = dir / "immediato.mdb";
    const fs::path run_db = dir / "run.mdb";
    const fs::path floor_db = dir / "floor.mdb";
    const fs::path importer_db = dir / "importer.mdb";
    CopyDatabase(folder.product_db, batch_db);
    CopyDatabase(folder.product_db, immediate_db);
    CopyDatabase(folder.product_db, run_db);
    CopyDatabase(folder.product_db, floor_db);
    CopyDatabase(folder.product_db, importer_db);

    auto wanted = [&only](const char* name) { return only.empty() || only == name; };
    ProcessFigures batch, immediate;
    int64_t run_done = 0, floor_rows = 0, confronto_rows = 0;
    double run_s = 0, floor_s = 0, confronto_s = 0;
    if (wanted("batch") || wanted("floor") || wanted("confronto") || wanted("importer")) {
      batch = MeasureProcess(batch_db, engine::utBatch);
    }
    if (wanted("immediate")) immediate = MeasureProcess(immediate_db, engine::utImmediate);
    if (wanted("run")) run_s = MeasureRun(run_db, run_calls, &run_done);
    if (wanted("floor")) floor_s = MeasureFloor(floor_db, batch_db, &floor_rows);
    if (wanted("confronto")) confronto_s = MeasureConfronto(batch_db, folder, dir, &confronto_rows);
    // The import program alone for two seconds, then beside a batch pass.
    Importer alone(importer_db), beside(importer_db);
    ProcessFigures with_importer;
    if (wanted("importer")) {
      alone.Start();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      alone.Stop();
      beside.Start();
      with_importer = MeasureProcess(importer_db, engine::utBatch);
      beside.Stop();
    }

    auto rate = [](double n, double s) { return s > 0 ? n / s : 0.0; };
    const double batch_rate = rate(static_cast<double>(batch.rows), batch.process_s);
    const double floor_rate = rate(static_cast<double>(floor_rows), floor_s);
    std::printf("engine_bench: %lld calls, %d destinations, %d carriers, %d extensions, "
                "%d contacts, seed %llu\n",
                static_cast<long long>(plan.calls), plan.destinations, plan.carriers,
                plan.extensions, plan.contacts, static_cast<unsigned long long>(plan.seed));
    std::printf("%-34s %14s  %-8s %s\n", "measure", "value", "unit", "target");
    PrintRow("Cache time", batch.cache_s, "s", "< 0.5");
    PrintRow("Cache memory (Memoria 0)", batch.memoria / 1048576.0, "MB", "");
    PrintRow("Cache memory (resident growth)", batch.resident / 1048576.0, "MB", "< 100");
    PrintRow("Process batch", batch_rate, "calls/s", ">= 100000");
    PrintRow("Process immediate", rate(static_cast<double>(immediate.rows), immediate.process_s),
             "calls/s", ">= 50000");
    PrintRow("Run", rate(static_cast<double>(run_done), run_s), "calls/s", ">= 50000");
    PrintRow("Floor (read and write by key)", floor_rate, "calls/s", "");
    PrintRow("Process batch / floor", floor_rate > 0 ? batch_rate / floor_rate : 0.0, "ratio",
             ">= 0.5");
    const double confronto_rate = rate(static_cast<double>(confronto_rows), confronto_s);
    PrintRow("ConfrontaCarrier, 5 carriers", confronto_rate, "calls/s", "");
    PrintRow("ConfrontaCarrier / Process batch",
             batch_rate > 0 ? confronto_rate / batch_rate : 0.0, "ratio", ">= 0.5");
    const double with_rate =
        rate(static_cast<double>(with_importer.rows), with_importer.process_s);
    PrintRow("Importer alone", rate(static_cast<double>(alone.committed()), alone.seconds()),
             "tx/s", "");
    PrintRow("Importer during Process batch",
             rate(static_cast<double>(beside.committed()), beside.seconds()), "tx/s", "");
    PrintRow("Importer failed (1 s busy time-out)", static_cast<double>(beside.failed()), "tx",
             "0");
    PrintRow("Importer longest wait", beside.longest_ms(), "ms", "");
    PrintRow("Process batch beside importer", with_rate, "calls/s", "");
    PrintRow("beside importer / Process batch", batch_rate > 0 ? with_rate / batch_rate : 0.0,
             "ratio", ">= 0.95");
  } catch (const std::exception& e) {
    std::cerr << "engine_bench: " << e.what() << "\n";
    if (!keep) fs::remove_all(dir);
    return 1;
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}

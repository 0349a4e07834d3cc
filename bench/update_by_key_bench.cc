// Writes call rows by key on the server form (Connection::UpdateByKey) in
// sets of a few sizes, and one UPDATE per row for comparison, and prints
// for each the wall time, the client's CPU and the CPU of the server's
// session per row written (the session's from /proc, so the cluster must
// run on this machine). Wall-clock rates on a shared machine vary widely:
// compare builds turn about.
//
// Usage: update_by_key_bench [ROWS] [SIZES…] (default 40000 rows, sets of
// 64, 512 and 20000 rows and single UPDATEs as size 1). The data source is
// NARVOS_PG_CONN (scripts/pg-env); the rows live in a schema of the
// bench's own, dropped at the end.
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cpu_of_process.h"
#include "platform/db/db.h"

namespace db = narvos::db;
using narvos::bench::CpuSecondsOf;

namespace {

constexpr std::string_view kSchema = R"(
CREATE TABLE Chiamate (lPKId COUNTER CONSTRAINT ChiavePrimaria PRIMARY KEY, dData DATETIME,
  sGiorno_c TEXT(10), dOra DATETIME, sFasciaOraria_c TEXT(50), dDurata DATETIME,
  cTariffa_c CURRENCY, lScatti LONG, cCosto1_c CURRENCY, cCosto2_c CURRENCY,
  rDifferenzaPerc_c SINGLE, sCarrier1_c TEXT(100), sSito TEXT(50), sDerivato TEXT(20),
  sNomeDerivato_c TEXT(100), sTipo TEXT(5), iStato SHORT, sNumero TEXT(50), sNazione_c TEXT(50),
  sArea_c TEXT(50));
CREATE INDEX ix_Chiamate_dData ON Chiamate (dData);
CREATE INDEX ix_Chiamate_DaProcessare ON Chiamate (lPKId) WHERE sGiorno_c IS NULL;
)";

// The columns a costing writes, and row `i`'s values of them in pass `p`.
const std::vector<std::string> kColumns = {
    "sGiorno_c",  "sFasciaOraria_c", "dDurata",         "cTariffa_c",  "lScatti",
    "cCosto1_c",  "cCosto2_c",       "rDifferenzaPerc_c", "sCarrier1_c", "sNomeDerivato_c",
    "sNazione_c", "sArea_c"};

void AppendRow(int i, int p, std::vector<db::Value>& out) {
  const int64_t v = i * 7 + p;
  out.emplace_back(p % 2 ? "Lunedì" : "Feriale");
  out.emplace_back("F" + std::to_string(v % 5));
  out.emplace_back(narvos::Date((v % 3600) / 86400.0));
  out.emplace_back(narvos::Currency::FromRaw(1234 + v % 100));
  out.emplace_back(v % 40);
  out.emplace_back(narvos::Currency::FromRaw(v * 37 % 1000000));
  out.emplace_back(narvos::Currency::FromRaw(v * 41 % 1000000));
  out.emplace_back(static_cast<double>(static_cast<float>((v % 1000) / 7.0)));
  out.emplace_back(v % 3 ? db::Value("Operatore " + std::to_string(v % 4)) : db::Value());
  out.emplace_back("Rossi \"Mario\" \\ " + std::to_string(v % 300));
  out.emplace_back("Italia");
  out.emplace_back(v % 2 ? db::Value("Roma") : db::Value("Milano, centro"));
}

double ClientCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* conn_text = std::getenv("NARVOS_PG_CONN");
  if (conn_text == nullptr || *conn_text == '\0') {
    std::fprintf(stderr, "update_by_key_bench: NARVOS_PG_CONN is not set (source scripts/pg-env)\n");
    return 2;
  }
  // Every argument a whole number above 0.
  auto positive = [](const char* text, int* out) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, *out);
    return ec == std::errc() && ptr == end && *out > 0;
  };
  int rows = 40000;
  std::vector<int> sizes;
  for (int a = 1; a < argc; ++a) {
    int n = 0;
    if (!positive(argv[a], &n)) {
      std::fprintf(stderr, "update_by_key_bench: \"%s\" is no whole number above 0\n"
                           "usage: update_by_key_bench [ROWS] [SIZES…]\n", argv[a]);
      return 2;
    }
    if (a == 1) {
      rows = n;
    } else {
      sizes.push_back(n);
    }
  }
  if (sizes.empty()) sizes = {64, 512, 20000, 1};
  const std::string schema = "ubk_bench_" + std::to_string(::getpid());
  auto c = db::Open(conn_text);
  c->Execute("CREATE SCHEMA " + schema);
  c->Execute("SET search_path TO " + schema + ", public");
  db::RunScript(*c, kSchema);
  c->Execute("INSERT INTO Chiamate (dData, sNumero) SELECT DATE '2024-01-01' + i % 360, "
             "CAST(1000000 + i % 9973 AS text) FROM generate_series(1, ?) AS i",
             std::vector<db::Value>{db::Value(rows)});
  c->Execute("VACUUM ANALYZE Chiamate");
  std::vector<int64_t> keys;
  for (auto cur = c->Query("SELECT lPKId FROM Chiamate ORDER BY lPKId"); !cur->Eof();
       cur->MoveNext()) {
    keys.push_back(cur->Get(0).AsInt());
  }
  const int64_t pid = c->QueryScalar("SELECT pg_backend_pid()")->AsInt();
  std::fprintf(stderr, "server: the session is process %lld\n", static_cast<long long>(pid));
  std::string update = "UPDATE Chiamate SET ";
  for (size_t k = 0; k < kColumns.size(); ++k) {
    update += (k > 0 ? ", " : "") + kColumns[k] + " = ?";
  }
  update += " WHERE lPKId = ?";

  std::printf("%-8s %10s %12s %12s %12s\n", "set", "rows", "wall us/row", "client us/row",
              "server us/row");
  int pass = 0;
  for (const int size : sizes) {
    ++pass;
    std::vector<int64_t> set_keys;
    std::vector<db::Value> values;
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = ClientCpuSeconds(), s0 = CpuSecondsOf(pid);
    int64_t written = 0;
    // A transaction per 20 000 rows or per set, whichever is larger.
    const int per_commit = size > 20000 ? size : 20000;
    for (int first = 0; first < rows; first += per_commit) {
      db::Transaction t(*c);
      const int end = std::min(rows, first + per_commit);
      if (size == 1) {
        std::vector<db::Value> params;
        for (int i = first; i < end; ++i) {
          params.clear();
          AppendRow(i, pass, params);
          params.emplace_back(keys[static_cast<size_t>(i)]);
          written += c->Execute(update, params);
        }
      } else {
        for (int from = first; from < end; from += size) {
          const int to = std::min(end, from + size);
          set_keys.assign(keys.begin() + from, keys.begin() + to);
          values.clear();
          for (int i = from; i < to; ++i) AppendRow(i, pass, values);
          written += c->UpdateByKey("Chiamate", "lPKId", kColumns, set_keys, values, {});
        }
      }
      t.Commit();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double client = ClientCpuSeconds() - c0, server = CpuSecondsOf(pid) - s0;
    if (written != rows) std::fprintf(stderr, "only %lld rows written\n", static_cast<long long>(written));
    std::printf("%-8d %10d %12.2f %12.2f %12.2f\n", size, rows, wall * 1e6 / rows,
                client * 1e6 / rows, server * 1e6 / rows);
    std::fflush(stdout);
    // How the server planned the session's prepared UPDATEs so far.
    for (auto cur = c->Query("SELECT generic_plans, custom_plans, left(statement, 60) "
                             "FROM pg_prepared_statements WHERE statement LIKE 'UPDATE %'");
         !cur->Eof(); cur->MoveNext()) {
      std::fprintf(stderr, "  plans: %lld generic, %lld custom: %s…\n",
                   static_cast<long long>(cur->Get(0).AsInt()),
                   static_cast<long long>(cur->Get(1).AsInt()), cur->Get(2).AsText().c_str());
    }
  }
  c.reset();
  db::Open(conn_text)->Execute("DROP SCHEMA " + schema + " CASCADE");
  return 0;
}

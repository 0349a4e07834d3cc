// Walks an editable key set over a call table the way the costing engine
// does (read every column, edit, write back, commit in chunks) and prints the
// rows per second. Usage: db_keyset_bench [ROWS] (default 100000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace db = narvos::db;

namespace {

// One call table with an index on dData, which the walk's WHERE can use, and a partial index on
// lPKId that holds only rows whose sGiorno_c is NULL.
constexpr std::string_view kSchema = R"(
CREATE TABLE Chiamate (lPKId COUNTER, dData DATETIME, sGiorno_c TEXT(10), dOra DATETIME,
  sFasciaOraria_c TEXT(50), dDurata DATETIME, cTariffa_c CURRENCY, lScatti LONG, cCosto1_c CURRENCY,
  cCosto2_c CURRENCY, rDifferenzaPerc_c SINGLE, sCarrier1_c TEXT(100), sSito TEXT(50),
  sDerivato TEXT(20), sNomeDerivato_c TEXT(100), sTipo TEXT(5), iStato SHORT, sNumero TEXT(50),
  sNazione_c TEXT(50), sArea_c TEXT(50));
CREATE INDEX ix_Chiamate_dData ON Chiamate (dData);
CREATE INDEX ix_Chiamate_DaProcessare ON Chiamate (lPKId) WHERE sGiorno_c IS NULL;
)";

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 rows through atoi.
  int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  namespace fs = std::filesystem;
  // The directory name carries the process id, so runs side by side never share a file.
  fs::path dir = fs::temp_directory_path() / ("db_keyset_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "Narvos2000.mdb").string();
  db::OpenOptions opt;
  opt.wal = true;
  {
    // The block closes the filling connection before the measured one opens; all inserts share one
    // transaction.
    auto c = db::CreateSqliteFile(path, opt);
    db::RunScript(*c, kSchema);
    db::Transaction t(*c);
    for (int i = 0; i < rows; ++i) {
      // i = 1441 gives dData 2024-01-02 (1441 % 360 = 1) and dOra one minute past midnight (1441 %
      // 1440 = 1, over 1440).
      db::Value r[] = {db::Value(narvos::DateSerial(2024, 1, 1 + i % 360)), db::Value(narvos::Date((i % 1440) / 1440.0)),
                       db::Value("06" + std::to_string(1000000 + i % 9973)), db::Value("O"),
                       db::Value(std::to_string(100 + i % 300))};
      c->Execute("INSERT INTO Chiamate (dData, dOra, sNumero, sTipo, sDerivato) VALUES (?, ?, ?, ?, ?)", r);
    }
    t.Commit();
  }
  auto c = db::OpenSqliteFile(path, opt);
  // Pass 1 writes sGiorno_c over NULL, taking rows out of the partial index; pass 2 writes over
  // "Lun".
  for (int pass = 1; pass <= 2; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    // Opening the key set is timed apart, as "keys".
    auto ks = c->OpenKeySet("SELECT * FROM Chiamate WHERE dData >= {d '2024-01-01'}", {"Chiamate", "lPKId"});
    auto t1 = std::chrono::steady_clock::now();
    int n = ks->ColumnCount();
    int giorno = ks->ColumnIndex("sGiorno_c"), costo = ks->ColumnIndex("cCosto1_c");
    std::vector<db::Value> row(n);
    int64_t done = 0;
    c->Begin();
    for (; !ks->Eof(); ks->MoveNext()) {
      // The whole row is read first, so untouched columns go back as they were read.
      for (int i = 0; i < n; ++i) row[i] = ks->GetRef(i);
      ks->Edit();
      // Starting at 1 skips lPKId, the first column under SELECT *.
      for (int i = 1; i < n; ++i) {
        if (i == giorno) {
          ks->Set(i, db::Value(pass == 1 ? "Lun" : "Mar"));
        } else if (i == costo) {
          ks->Set(i, db::Value(narvos::Currency::FromRaw(done % 10000)));
        } else {
          ks->Set(i, row[i]);
        }
      }
      ks->Update();
      // With 100000 rows this commits 20 times here; the final Commit then closes an empty
      // transaction.
      if (++done % 5000 == 0) {
        c->Commit();
        c->Begin();
      }
    }
    c->Commit();
    auto t2 = std::chrono::steady_clock::now();
    // The rate counts only the walk, not the key set's opening.
    std::printf("pass %d: %lld rows, keys %.3f s, walk %.3f s, %.0f rows/s\n", pass, static_cast<long long>(done),
                Seconds(t0, t1), Seconds(t1, t2), static_cast<double>(done) / Seconds(t1, t2));
  }
  // The connection closes before its directory is removed.
  c.reset();
  fs::remove_all(dir);
  return 0;
}

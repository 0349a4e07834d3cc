// For the final save's tests: a product database on either form (a SQLite
// file, or a schema of its own on the PostgreSQL test cluster, dropped at
// the end), rows read back as comparable texts, small price lists built from
// the generated model, and the save's steps run in the order of the final
// page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/forwarding_connection.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"
#include "wizard/save/carrier_assignments.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/final_save.h"
#include "wizard/save/price_list_import.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_page.h"
#include "wizard/save/site_writer.h"
#include "wizard/save/working_copies_backup.h"
#include "wizard/testing/costing.h"
#include "wizard/testing/fake_services.h"

namespace narvos::wizard::testing {

// The two forms of the product database, as test parameters.
inline constexpr const char* kSqlite = "sqlite";
inline constexpr const char* kPostgres = "postgres";
std::vector<std::string> Forme();

// A product database with the schema's tables and rows: a file in `dir` or a
// schema on the test cluster. `available()` is false (after a skip message)
// when the server form is asked for and no cluster is configured; in CI that
// fails the test instead.
class ProductDb {
 public:
  ProductDb(const std::string& forma, const std::filesystem::path& dir);
  ~ProductDb();
  ProductDb(const ProductDb&) = delete;
  ProductDb& operator=(const ProductDb&) = delete;

  bool available() const { return conn_ != nullptr; }
  db::Connection& conn() { return *conn_; }
  // Puts a wrapper of the caller's around the connection (DiscoPieno), which
  // conn() gives from then on.
  template <class Wrapper, class... Args>
  Wrapper& Avvolgi(Args&&... args) {
    auto wrapper = std::make_unique<Wrapper>(std::move(conn_), std::forward<Args>(args)...);
    Wrapper& w = *wrapper;
    conn_ = std::move(wrapper);
    return w;
  }
  bool server() const { return !schema_.empty(); }
  // Another connection to the same database, as another program would
  // open it (`opzioni` for the file; the server's own schema on the server).
  std::unique_ptr<db::Connection> AltraConnessione(const db::OpenOptions& opzioni = {}) const;
  // A SQLite product database's file (empty on the server form).
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string text_, schema_;
  std::filesystem::path file_;
  std::unique_ptr<db::Connection> conn_;
};

// A product database connection on a disk that fills at a chosen step: the
// first statement whose text begins with `inizio` fails as SQLite fails a
// write on a full disk (SQLITE_FULL, "database or disk is full"); with
// `inizio` "COMMIT", the commit of the outermost transaction fails so. The
// statements before and after it run.
class DiscoPieno : public db::ForwardingConnection {
 public:
  DiscoPieno(std::unique_ptr<db::Connection> inner, std::string inizio)
      : ForwardingConnection(std::move(inner)), inizio_(std::move(inizio)) {}
  int64_t Execute(std::string_view sql, std::span<const db::Value> params) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool TransactionAborted() const override { return inner().TransactionAborted(); }
  bool FailureAbortsTransaction() const override { return inner().FailureAbortsTransaction(); }
  // The failure came.
  bool pieno() const { return pieno_; }

 private:
  void Forse(std::string_view sql);

  std::string inizio_;
  int livelli_ = 0;  // transactions open through this connection
  bool pieno_ = false;
};

// Skips the test (fails it in CI) when the product database is not there.
#define NARVOS_REQUIRE_DB(product)                                                  \
  do {                                                                              \
    if (!(product).available()) {                                                   \
      if (::narvos::wizard::testing::InCi()) FAIL() << "NARVOS_PG_CONN is not set"; \
      GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";          \
    }                                                                               \
  } while (0)
bool InCi();  // testing/odbc.h

// The rows of a SELECT, each as its values joined by "|": Null as "<null>",
// dates and times as "yyyy-mm-dd hh:nn:ss", numbers in their shortest form
// (single-precision values rounded to what they hold), so that the two forms
// compare equal.
std::vector<std::string> Righe(db::Connection& conn, std::string_view sql);
int64_t Conta(db::Connection& conn, std::string_view sql);

// Rebuilds `table` of a price list or prefix database without its key column
// `lPKId`, its rows written again in key order, as some delivered files hold
// their tables.
void TogliChiave(db::Connection& conn, const std::string& table);

// The generated model the price lists and product rows are made from: one
// site (MI, "Sede di Milano", area 02 Milano), `carriers` carriers, few
// destinations.
fixtures::FixtureModel ModelloPiccolo(int carriers = 2);

// A price list of carrier `carrier` of `model` at `path` (the generated rows).
std::filesystem::path ScriviListino(const std::filesystem::path& path,
                                    const fixtures::FixtureModel& model, size_t carrier = 0);

// Writes the model's reference data into a product database of either form
// (as BuildProgramFolder does, without calls).
void ScriviDatiDiRiferimento(db::Connection& conn, const fixtures::FixtureModel& model,
                             const std::filesystem::path& work_dir);

// A page that records the bar's values and counts its busy changes.
class PaginaProva : public QuietSavePage {
 public:
  void SetProgress(float value) override {
    QuietSavePage::SetProgress(value);
    valori.push_back(value);
  }
  void SetBusy(bool busy) override { occupata = busy; }
  std::vector<float> valori;
  bool occupata = false;
};

// A folder for temporary files on a file system in memory where there is
// one (/dev/shm), else the usual one: for the tests that kill a save at each
// of its operations, since a kill loses nothing the page cache holds and
// there the save's many flushes to disk cost nothing. For TMPDIR.
std::string CartellaInMemoria();

// Runs `lavoro` in a child process of its own, ended by SIGKILL at the first
// operation of a save, of its undo or of a recovery (PuntoDiControllo) for
// which `uccidi`, given each operation's word in turn, says so. True when
// the child was killed there; a child that ran to its end fails the test
// when it failed a check of its own.
bool Ucciso(const std::function<bool(std::string_view)>& uccidi,
            const std::function<void()>& lavoro);

// A file or folder made immutable for as long as the object lives: it may
// not be written, linked, renamed or removed, nor anything in a folder
// linked, renamed, created or removed, by root too. `fatto` is false when
// the system refused (a user without CAP_LINUX_IMMUTABLE, a file system
// without the flag).
class Immutabile {
 public:
  explicit Immutabile(const std::filesystem::path& voce);
  ~Immutabile();
  Immutabile(const Immutabile&) = delete;
  Immutabile& operator=(const Immutabile&) = delete;

  bool fatto = false;

 private:
  bool Imposta(bool immutabile) const;
  int fd_;
};

// The entries below `dir`, by their paths relative to it, that are hidden
// or lie in a hidden folder (a name starting with '.'), by name alone.
std::vector<std::string> Nascosti(const std::filesystem::path& dir);

// A file's bytes told apart by their size and a sum of them.
std::string Impronta(const std::filesystem::path& file);
// Every entry below `dir`, by its path relative to `dir`: "/" for a folder,
// "->" and the target for a link, the Impronta for a file.
std::map<std::string, std::string> Impronte(const std::filesystem::path& dir);

// The choices of a save, as the final page takes them from the shared state.
using Scelte = DatiSalvataggio;
using Salvataggio = EsitoSalvataggio;

// The final page's sequence without its launchers: cleaning, backup of the
// working copies, site row, imports, the reference carrier's registered
// name, assignments. A failed step (an import included) fails the test.
Salvataggio Salva(db::Connection& conn, const Scelte& scelte, const Services& services,
                  SavePage& page);

// The installation of a generated model: its program folder, the carriers'
// price lists delivered in it.
struct Installazione {
  explicit Installazione(const fixtures::FixtureModel& m)
      : model(m), folder(fixtures::BuildProgramFolder(dir / "Narvos", m)) {
    fixtures::WriteDeliveredPriceLists(folder, model);
  }
  narvos::testing::TempDir dir;
  fixtures::FixtureModel model;
  fixtures::ProgramFolder folder;
};

// A call to `numero` from site `sito` (the model's first site when empty), on
// a weekday morning, two minutes long, costed by the engine on the product
// database `path`.
Costo CostaChiamata(const std::filesystem::path& path, const fixtures::FixtureModel& model,
                    const std::string& numero, const std::string& sito = "");

// A national call from site `sito` (the model's first site when empty), on a
// weekday morning, two minutes long, costed by the engine on the product
// database `path`.
Costo CostaChiamataNazionale(const std::filesystem::path& path, const fixtures::FixtureModel& model,
                             const std::string& sito = "");

// The choices of a complete one-carrier set-up of the model's first site
// with the model's first carrier (its price list delivered in the program
// folder, which the cleaning reads too).
Scelte SceltePerUnCarrier(const fixtures::ProgramFolder& folder,
                          const fixtures::FixtureModel& model);

}  // namespace narvos::wizard::testing

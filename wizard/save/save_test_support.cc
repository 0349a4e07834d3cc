/*
 * Support for the final save's tests. ProductDb gives a product database either as a SQLite file
 * with WAL or as a new schema on the server named in NARVOS_PG_CONN, dropped again on destruction;
 * Avvolgi can put a DiscoPieno around its connection, which throws a disk-full error once, at the
 * first statement with the chosen start. The free helpers read rows back as joined texts, build a
 * small fixture model with its price lists and reference data, and strip key columns. They also
 * run the real save, failing the test on each failed step, run work in a forked child killed at a
 * chosen checkpoint, and fingerprint folder trees.
 */
#include "wizard/save/save_test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/db/values.h"
#include "schema/schema.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_record.h"

namespace narvos::wizard::testing {

namespace fs = std::filesystem;

// The parameter values of the suite tests, SQLite first.
std::vector<std::string> Forme() { return {kSqlite, kPostgres}; }

// SQLite form: the file is created in `dir` with WAL on. Server form: with NARVOS_PG_CONN unset or
// empty, conn_ stays null, so available() is false and nothing else is set.
ProductDb::ProductDb(const std::string& forma, const fs::path& dir) {
  if (forma == kSqlite) {
    file_ = dir / "Narvos2000.mdb";
    db::OpenOptions wal;
    wal.wal = true;
    conn_ = schema::CreateProductDatabase(file_, wal);
    return;
  }
  const char* text = std::getenv("NARVOS_PG_CONN");
  if (text == nullptr || *text == '\0') return;
  // The counter is shared by every ProductDb of the process and the pid tells processes apart. For
  // example, the third database of process 4321 gets "wizsave_4321_3_" followed by a number below
  // 1000000.
  static std::atomic<int> counter{0};
  text_ = text;
  schema_ = "wizsave_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
            std::to_string(std::random_device{}() % 1000000);
  conn_ = db::Open(text_);
  conn_->Execute("CREATE SCHEMA " + schema_);
  // The search path is set before the script runs, so the tables it creates land in the new schema
  // and not in public.
  conn_->Execute("SET search_path TO " + schema_ + ", public");
  db::RunScript(*conn_, schema::ProductSql());
}

// On the server `opzioni` is not used; the new connection gets the same search path so that it
// sees this schema's tables.
std::unique_ptr<db::Connection> ProductDb::AltraConnessione(const db::OpenOptions& opzioni) const {
  if (!server()) return db::OpenSqliteFile(file_.string(), opzioni);
  auto conn = db::Open(text_);
  conn->Execute("SET search_path TO " + schema_ + ", public");
  return conn;
}

// conn_ is reset first, wrapper included, so the test's connection is closed before the drop. The
// drop runs on a connection of its own, and its errors are swallowed so that the destructor never
// throws.
ProductDb::~ProductDb() {
  conn_.reset();
  if (schema_.empty()) return;
  try {
    db::Open(text_)->Execute("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (...) {
  }
}

// Throws before forwarding, so the failing statement never reaches the inner connection. Because
// pieno_ is set, the failure comes only once and later matching statements pass through. 13 is
// SQLite's result code for a full disk.
void DiscoPieno::Forse(std::string_view sql) {
  if (pieno_ || !sql.starts_with(inizio_)) return;
  pieno_ = true;
  constexpr int kSqliteFull = 13;
  throw db::DbError::Reported(db::ErrorCode::kGeneric, "database or disk is full", "", kSqliteFull);
}

int64_t DiscoPieno::Execute(std::string_view sql, std::span<const db::Value> params) {
  Forse(sql);
  return ForwardingConnection::Execute(sql, params);
}

// The depth grows only after the inner Begin succeeded, so a failed begin leaves it as it was.
void DiscoPieno::Begin() {
  ForwardingConnection::Begin();
  ++livelli_;
}

// "COMMIT" is tested only at depth 1, the outermost transaction, so nested commits pass. When
// Forse throws, the depth is not lowered and the transaction stays open for the caller's rollback.
void DiscoPieno::Commit() {
  if (livelli_ == 1) Forse("COMMIT");
  ForwardingConnection::Commit();
  --livelli_;
}

// If the inner connection is still in a transaction, only one level was undone (depth 2 becomes
// 1); otherwise the whole transaction is gone and the depth resets to 0.
void DiscoPieno::Rollback() {
  ForwardingConnection::Rollback();
  livelli_ = inner().InTransaction() ? livelli_ - 1 : 0;
}

namespace {

// Renders one value so that the SQLite and server forms print it alike.
std::string Testo(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      return "<null>";
    case db::Value::Kind::kDate:
      return FormatDateTimeIso(v.AsDate());
    case db::Value::Kind::kReal: {
      char buffer[32];
      // %.6g drops a single-precision value's noise: 0.1 read back as 0.100000001490116 prints as
      // "0.1".
      std::snprintf(buffer, sizeof buffer, "%.6g", v.AsDouble());
      return buffer;
    }
    default:
      return v.AsText();
  }
}

}  // namespace

std::vector<std::string> Righe(db::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  for (const auto& row : ReadRows(conn, sql).rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "|";
      line += Testo(row[i]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The first column of the first row as an integer, as for a count(*).
int64_t Conta(db::Connection& conn, std::string_view sql) { return conn.QueryScalar(sql)->AsInt(); }

// Starts from the small plan and overrides it: 60 calls over 14 days, one site, no destinations, 4
// extensions, 6 contacts and one job code.
fixtures::FixtureModel ModelloPiccolo(int carriers) {
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 60;
  plan.destinations = 0;
  plan.carriers = carriers;
  plan.sites = 1;
  plan.extensions = 4;
  plan.contacts = 6;
  plan.job_codes = 1;
  plan.days = 14;
  return fixtures::BuildModel(plan);
}

fs::path ScriviListino(const fs::path& path, const fixtures::FixtureModel& model, size_t carrier) {
  fixtures::WritePriceListFile(path, model, carrier);
  return path;
}

// All the reference data goes in one transaction, committed only after WriteReferenceData returns.
void ScriviDatiDiRiferimento(db::Connection& conn, const fixtures::FixtureModel& model,
                             const fs::path& work_dir) {
  db::Transaction tx(conn);
  fixtures::WriteReferenceData(conn, model, work_dir);
  tx.Commit();
}

// Copies every column but lPKId (matched without regard to case) with primary_key cleared. Then it
// renames the old table, creates the new one, copies the rows and drops the old one. For a table
// (lPKId, a, b), elenco is the quoted "a", "b".
void TogliChiave(db::Connection& conn, const std::string& table) {
  std::vector<db::ColumnInfo> colonne;
  std::string elenco;
  for (db::ColumnInfo c : conn.Columns(table)) {
    if (EqualsNoCase(c.name, "lPKId")) continue;
    c.primary_key = false;
    elenco += (elenco.empty() ? "" : ", ") + db::QuoteIdentifier(c.name);
    colonne.push_back(std::move(c));
  }
  const std::string vecchia = table + "_con_chiave";
  conn.RenameTable(table, vecchia);
  conn.CreateTable(table, colonne);
  // Ordering by the old key makes the new table's insertion order follow it.
  conn.Execute("INSERT INTO " + table + " (" + elenco + ") SELECT " + elenco + " FROM " + vecchia +
               " ORDER BY lPKId");
  conn.DropTable(vecchia);
}

// ADD_FAILURE does not stop the test, so every failed step is reported and the result is still
// returned.
Salvataggio Salva(db::Connection& conn, const Scelte& s, const Services& services, SavePage& page) {
  Salvataggio out = wizard::Salva(conn, s, PassiEsterni{}, services, page);
  for (const Fallimento& f : out.fallimenti) {
    ADD_FAILURE() << "step " << static_cast<int>(f.passo) << " " << f.file << ": " << f.errore;
  }
  return out;
}

std::string CartellaInMemoria() {
  std::error_code ec;
  // /dev/shm is used only when it is a directory and writable. The error_code overloads never
  // throw; if the temp directory cannot be found, the path returned is empty.
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path(ec).string();
}

Immutabile::Immutabile(const fs::path& voce)
    : fd_(::open(voce.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
  fatto = Imposta(true);
}

// The flag is cleared only if this object set it; an immutable entry left behind could not be
// removed with its folder.
Immutabile::~Immutabile() {
  if (fatto) {
    EXPECT_TRUE(Imposta(false));
  }
  if (fd_ >= 0) ::close(fd_);
}

// Read, modify and write, so the entry's other inode flags are kept. False when there is no
// descriptor or when either ioctl fails.
bool Immutabile::Imposta(bool immutabile) const {
  int flags = 0;
  if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = immutabile ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
}

std::vector<std::string> Nascosti(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path relativo = it->path().lexically_relative(dir);
    // A path is listed when any of its components starts with '.': both ".b" and "a/.b/c". Sorting
    // makes the result comparable; iteration stops silently at the first error.
    if (std::any_of(relativo.begin(), relativo.end(),
                    [](const fs::path& nome) { return nome.string().starts_with('.'); })) {
      out.push_back(relativo.string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Ucciso(const std::function<bool(std::string_view)>& uccidi,
            const std::function<void()>& lavoro) {
  // Flushing first keeps stdio output buffered before the fork from being written by both
  // processes.
  std::fflush(nullptr);
  const pid_t figlio = fork();
  if (figlio == 0) {
    // The child's own failures, not those the test had before the fork.
    const ::testing::TestResult& esito =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int prima = esito.total_part_count();
    // The checkpoint hook is set in the child only: it kills itself at the first operation that
    // `uccidi` accepts.
    ImpostaPuntoDiControllo([&](std::string_view operazione) {
      if (uccidi(operazione)) kill(getpid(), SIGKILL);
    });
    lavoro();
    // _Exit skips exit handlers and gtest's teardown in the child; the status is 1 only if the
    // child added failures since the fork.
    std::_Exit(esito.total_part_count() > prima ? 1 : 0);
  }
  int stato = 0;
  if (figlio < 0 || waitpid(figlio, &stato, 0) != figlio) {
    ADD_FAILURE() << "the child process could not be run";
    return false;
  }
  if (WIFEXITED(stato)) {
    EXPECT_EQ(WEXITSTATUS(stato), 0) << "the child process failed a check";
  }
  // True only for death by SIGKILL. A normal exit returns false after checking status 0, and any
  // other signal returns false with no failure.
  return WIFSIGNALED(stato) && WTERMSIG(stato) == SIGKILL;
}

std::string Impronta(const fs::path& file) {
  const std::string bytes = narvos::testing::ReadBytes(file);
  uint64_t h = 14695981039346656037ull;
  // Each byte is XORed in and then multiplied, so the hash depends on byte order; the result is
  // "size:hash".
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

std::map<std::string, std::string> Impronte(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    // The link test comes before the folder test because is_directory follows links: a link to a
    // folder is recorded as a link.
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = Impronta(it->path());
    }
  }
  return out;
}

Costo CostaChiamataNazionale(const fs::path& path, const fixtures::FixtureModel& model,
                             const std::string& sito) {
  // Costs a call to the model's first national number.
  return CostaChiamata(path, model, model.national_numbers.at(0), sito);
}

Costo CostaChiamata(const fs::path& path, const fixtures::FixtureModel& model,
                    const std::string& numero, const std::string& sito) {
  // The call always comes from the model's first extension.
  return CostaChiamata(path, sito.empty() ? model.sites.at(0).codice : sito,
                       model.extensions.at(0).numero, numero);
}

Scelte SceltePerUnCarrier(const fixtures::ProgramFolder& folder,
                          const fixtures::FixtureModel& model) {
  const fixtures::Site& site = model.sites.at(0);
  const fixtures::Carrier& carrier = model.carriers.at(0);
  Scelte s;
  s.tipo_sessione = kSessioneCompleta;
  s.program_folder = folder.root;
  s.cartella_listini = folder.root;
  s.work_dir = folder.work_dir;
  s.file_scelti = {carrier.file_name};
  // The main and urban choices are the same file and the same carrier name.
  s.file_principale = s.file_urbano = carrier.file_name;
  s.carrier_principale = s.carrier_urbano = carrier.name;
  s.sito.tipo_sessione = kSessioneCompleta;
  s.sito.codice = site.codice;
  s.sito.nome = site.nome;
  // The site's data file is NarvosRec1/<site code>.dat under the program folder's root.
  s.sito.file_dati = (folder.root / "NarvosRec1" / (site.codice + ".dat")).string();
  s.sito.marca = "Astra";
  s.sito.modello = "AX 100";
  s.sito.nazione = "Italia";
  s.sito.area = site.area_name;
  s.sito.codice_nazione = "39";
  s.assegnazioni.tipo_sessione = kSessioneCompleta;
  s.assegnazioni.codice_sito = site.codice;
  s.assegnazioni.work_dir = folder.work_dir;
  s.assegnazioni.gruppo_locali = site.urban_group;
  return s;
}

}  // namespace narvos::wizard::testing

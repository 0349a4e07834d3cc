// callproc on the server form, over throw-away databases of the test
// server (scripts/pg-env) loaded from a generated folder's product
// database, each reached through a data source of the test's own.
//
// A run whose own connection the server ends part way (its session, or
// every session of the database) ends with status 2, the cause and its
// closing lines, never with a crash; the calls it had committed stay, and a
// resume of the calls not yet costed leaves the tables as one pass does. A
// loop window whose lock's session ends between its passes says so on its
// status line at the next tick, with no box to wait on, and the tick after
// it loads afresh and costs. In the processing window, whose run's thread
// is the window's, Termina pressed while a write waits for another
// session's lock ends the run within seconds, the window repainted all
// the while.
#include <QApplication>
#include <QEvent>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "platform/test_support.h"
#include "procfront/engine_adapter.h"
#include "procfront/frm_processor.h"
#include "procfront/run_controller.h"
#include "procfront/startup.h"
#include "procfront/testing/accanto.h"
#include "procfront/testing/finestra.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

constexpr const char* kInterrotta = "Narvo's Processor: Elaborazione interrotta da un errore dopo ";

// The test server's socket seen through a folder of the test's own, as a
// data source reaches it: each connection made there is passed on to the
// server. Stopped, the socket is gone and every connection made through it
// is cut, as when the server stops; started again, it takes connections
// again.
class Tramite {
 public:
  explicit Tramite(fs::path cartella) : cartella_(std::move(cartella)) {
    fs::create_directories(cartella_);
    const std::string nome = ".s.PGSQL." + std::string(std::getenv("PGPORT"));
    server_ = fs::path(std::getenv("PGHOST")) / nome;
    socket_ = cartella_ / nome;
    Riparti();
  }
  ~Tramite() { Ferma(); }
  Tramite(const Tramite&) = delete;
  Tramite& operator=(const Tramite&) = delete;

  const fs::path& cartella() const { return cartella_; }

  void Riparti() {
    ascolto_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ascolto_, 0);
    const sockaddr_un a = Indirizzo(socket_);
    ASSERT_EQ(bind(ascolto_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ascolto_, 16), 0);
    accetta_ = std::thread([this] { Accetta(); });
  }
  void Ferma() {
    if (ascolto_ < 0) return;
    shutdown(ascolto_, SHUT_RDWR);
    accetta_.join();
    close(ascolto_);
    ascolto_ = -1;
    unlink(socket_.c_str());
    std::vector<std::thread> passanti;
    {
      std::lock_guard<std::mutex> g(m_);
      for (int fd : aperti_) shutdown(fd, SHUT_RDWR);
      passanti.swap(passanti_);
    }
    for (std::thread& t : passanti) t.join();
    for (int fd : aperti_) close(fd);
    aperti_.clear();
  }

 private:
  static sockaddr_un Indirizzo(const fs::path& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
  }
  void Accetta() {
    for (;;) {
      const int cliente = accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
      if (cliente < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un a = Indirizzo(server_);
      if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(cliente);
        if (server >= 0) close(server);
        continue;
      }
      std::lock_guard<std::mutex> g(m_);
      aperti_.push_back(cliente);
      aperti_.push_back(server);
      passanti_.emplace_back([cliente, server] { Passa(cliente, server); });
    }
  }
  // Passes bytes both ways until either side ends.
  static void Passa(int a, int b) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    for (;;) {
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool fine = false;
      for (int i = 0; i < 2 && !fine; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        fine = n <= 0;
        for (ssize_t fatto = 0; !fine && fatto < n;) {
          const ssize_t w = send(p[1 - i].fd, buf + fatto, static_cast<size_t>(n - fatto),
                                 MSG_NOSIGNAL);
          fine = w <= 0;
          if (!fine) fatto += w;
        }
      }
      if (fine) break;
    }
    shutdown(a, SHUT_RDWR);
    shutdown(b, SHUT_RDWR);
  }

  fs::path cartella_, server_, socket_;
  int ascolto_ = -1;
  std::thread accetta_;
  std::mutex m_;
  std::vector<int> aperti_;
  std::vector<std::thread> passanti_;
};

class SulServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("NARVOS_PG_CONN");
    if (server == nullptr || *server == '\0' || std::getenv("PGHOST") == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
      GTEST_SKIP() << "no test server (scripts/pg-env)";
    }
    server_ = server;
    for (const auto& [chiave, valore] : db::ParseConnectionText(server_)) {
      if (EqualsNoCase(chiave, "UID")) login_ = valore;
      if (EqualsNoCase(chiave, "PWD")) password_ = valore;
    }
    // The data sources of the test's own, for this process and the
    // programs it starts.
    odbc_ = dir_ / "odbc";
    fs::create_directories(odbc_);
    const fs::path sysini = std::getenv("ODBCSYSINI");
    fs::copy_file(sysini / "odbcinst.ini", odbc_ / "odbcinst.ini");
    // The test server's own data source (NARVOS_PG_CONN names it) stays.
    origini_iniziali_ = ReadBytes(sysini / "odbc.ini") + "\n\n";
    WriteBytes(odbc_ / "user.ini", "");
    Origini();
    sysini_.emplace("ODBCSYSINI", odbc_.string());
    userini_.emplace("ODBCINI", (odbc_ / "user.ini").string());

    fixtures::FixturePlan plan;
    plan.calls = 3000;
    generata_ = fixtures::BuildProgramFolder(dir_ / "generata", plan);
  }

  // A database of the test's own loaded from the generated product
  // database, its data source named `nome`; reached through the socket
  // folder `tramite` (a proxy's) when given.
  sqlsetup::DatabaseServerTemporaneo& Database(const std::string& nome,
                                              const fs::path& tramite = {}) {
    auto d = std::make_unique<sqlsetup::DatabaseServerTemporaneo>(
        server_, "narvos_sul_server", generata_.product_db, schema::ProductSql());
    origini_[nome] = d->nome();
    if (!tramite.empty()) tramite_[nome] = tramite;
    Origini();
    databases_.push_back(std::move(d));
    return *databases_.back();
  }

  // A program folder whose engine costs the database of data source
  // `origine`, the calls not costed yet, in update mode `tipo`.
  fs::path Cartella(const std::string& origine, int tipo, bool loop) {
    const fs::path root = dir_ / origine;
    fs::create_directories(root);
    WriteBytes(root / "Narvos2000.ini",
               "[Configurazione]\r\nVersioneDB=SQLSERVER\r\nDbForImp=" + origine +
                   "\r\nDSNNarvos=" + origine + "\r\nLoginID=" + login_ + "\r\nPwdID=" +
                   password_ + "\r\nWorkDir=" + generata_.work_dir.string() + "\r\n");
    fs::permissions(root / "Narvos2000.ini", fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(root / "vproc.ini",
               "[Filter]\r\nFrom=\r\nUntil=\r\nWhere=sGiorno_c IS NULL\r\nOrder=\r\n[Setup]\r\n"
               "Table=Chiamate\r\nLoop=" +
                   std::string(loop ? "YES" : "NO") +
                   "\r\nOperations=111111111111111101\r\nVerbose=0\r\nTipoAggiornamento=" +
                   std::to_string(tipo) + "\r\nTipoCache=2\r\nNoUndo=0\r\nNoCount=0\r\n");
    return root;
  }

  // `callproc /U` on `root`, to its end.
  narvos::testing::ProgramRun Callproc(const fs::path& root, const std::string& nome) {
    return narvos::testing::RunProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()},
                                       dir_ / (nome + ".err"));
  }

  static int64_t Conta(const sqlsetup::DatabaseServerTemporaneo& d, const std::string& sql) {
    return db::Open(d.TestoConnessione())->QueryScalar(sql)->AsInt();
  }

  // Slow once, in the last chunk's commit of a run on `d`: its first write
  // of an extension once every call is costed runs `attesa` (SQL), four
  // seconds' sleep unless given.
  static void LentoNellUltimoCommit(const sqlsetup::DatabaseServerTemporaneo& d,
                                    const std::string& attesa = "pg_sleep(4)") {
    auto conn = db::Open(d.TestoConnessione());
    conn->Execute("CREATE TABLE rallenta (lento integer)");
    conn->Execute("INSERT INTO rallenta VALUES (1)");
    conn->Execute(
        "CREATE FUNCTION lento() RETURNS trigger AS $$ BEGIN "
        "IF (SELECT lento FROM rallenta) = 1 AND NOT EXISTS "
        "(SELECT 1 FROM Chiamate WHERE sGiorno_c IS NULL) THEN "
        "UPDATE rallenta SET lento = 0; PERFORM " +
        attesa + "; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    conn->Execute(
        "CREATE TRIGGER lento AFTER UPDATE ON Derivati FOR EACH ROW EXECUTE FUNCTION lento()");
  }
  static void SenzaLento(const sqlsetup::DatabaseServerTemporaneo& d) {
    auto conn = db::Open(d.TestoConnessione());
    conn->Execute("DROP TRIGGER lento ON Derivati");
    conn->Execute("DROP FUNCTION lento()");
    conn->Execute("DROP TABLE rallenta");
  }

  // A gate in the last chunk's commit of a run on `d` (LentoNellUltimoCommit):
  // the run's first write of an extension once every call is costed waits
  // there for an advisory lock of a session of the test's own
  // (pg_stat_activity's wait_event "advisory") until Apri lets it go, however
  // long the test takes on a loaded machine to have ready what comes next.
  class Cancello {
   public:
    explicit Cancello(const sqlsetup::DatabaseServerTemporaneo& d)
        : sessione_(db::Open(d.TestoConnessione())) {
      sessione_->QueryScalar("SELECT 1 FROM pg_advisory_lock(" + std::string(kChiave) + ")");
      LentoNellUltimoCommit(d, "pg_advisory_xact_lock(" + std::string(kChiave) + ")");
    }
    void Apri() {
      if (!sessione_) return;
      sessione_->QueryScalar("SELECT 1 FROM pg_advisory_unlock(" + std::string(kChiave) + ")");
      sessione_.reset();
    }

   private:
    // Two keys of 32 bits: apart from the engine's own (one of 64 bits).
    static constexpr const char* kChiave = "7, 7";
    std::unique_ptr<db::Connection> sessione_;
  };

  // The second half of the calls of `d` set aside in table "attesa", to
  // come later as the import program adds them.
  static void MetaDaParte(const sqlsetup::DatabaseServerTemporaneo& d) {
    const int64_t meta = Conta(d, "SELECT min(lPKId) FROM Chiamate") +
                         Conta(d, "SELECT count(*) FROM Chiamate") / 2;
    db::Open(d.TestoConnessione())
        ->Execute("CREATE TABLE attesa AS SELECT * FROM Chiamate WHERE lPKId > " +
                  std::to_string(meta));
    db::Open(d.TestoConnessione())
        ->Execute("DELETE FROM Chiamate WHERE lPKId > " + std::to_string(meta));
  }

  // A database of its own costed in one pass by `callproc /U`: what every
  // run here must leave.
  sqlsetup::DatabaseServerTemporaneo& UnaPassata() {
    if (una_passata_ == nullptr) {
      una_passata_ = &Database("NarvosUnaPassata");
      const narvos::testing::ProgramRun r =
          Callproc(Cartella("NarvosUnaPassata", 1, false), "una_passata");
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return *una_passata_;
  }

  // Another session (the holder program) holding `tabelle` of `d` (the
  // tables of the extensions, contacts and tallies unless given) in
  // EXCLUSIVE mode, asked for in the order a commit writes them: the holder
  // waits for a run's commit holding none of them. Started into `tiene`.
  // `modo`: the tables' lock (EXCLUSIVE lets them be read; ACCESS
  // EXCLUSIVE, a plain LOCK TABLE's, keeps readers out too).
  void TieneLeTabelle(std::optional<prova::Accanto>& tiene,
                      const sqlsetup::DatabaseServerTemporaneo& d, const std::string& nome,
                      const std::string& modo = "EXCLUSIVE",
                      const std::string& tabelle = "Derivati, Rubrica, Swing") {
    tiene.emplace(HOLDER_PATH,
                  std::vector<std::string>{"--server", prova::ConnInfo(d.TestoConnessione()),
                                           "--tables", tabelle, "--mode",
                                           modo},
                  dir_.path(), nome + "_holder");
  }

  // The tables of `d` as one pass leaves them, compared by what the rows
  // hold (the server's keys of directory rows may have gaps), the
  // extensions' threshold letters aside (a resumed run sets only its own).
  void ComeUnaPassata(const sqlsetup::DatabaseServerTemporaneo& d) {
    auto a = db::Open(d.TestoConnessione());
    auto b = db::Open(UnaPassata().TestoConnessione());
    engine::testing::Uguali(*a, *b, {.senza_soglie = true, .senza_contatori = true});
  }

  TempDir dir_;
  std::string server_, login_, password_;
  fixtures::ProgramFolder generata_;

 private:
  // odbc.ini with every data source made so far.
  void Origini() {
    std::string ini = origini_iniziali_;
    for (const auto& [nome, database] : origini_) {
      const auto tramite = tramite_.find(nome);
      ini += "[" + nome + "]\nDriver=PostgreSQL Unicode\nServername=" +
             (tramite != tramite_.end() ? tramite->second.string()
                                        : std::string(std::getenv("PGHOST"))) +
             "\nPort=" + std::getenv("PGPORT") + "\nDatabase=" + database + "\n\n";
    }
    WriteBytes(odbc_ / "odbc.ini", ini);
  }

  fs::path odbc_;
  std::string origini_iniziali_;
  std::optional<ScopedEnv> sysini_, userini_;
  std::map<std::string, std::string> origini_;
  std::map<std::string, fs::path> tramite_;
  std::vector<std::unique_ptr<sqlsetup::DatabaseServerTemporaneo>> databases_;
  sqlsetup::DatabaseServerTemporaneo* una_passata_ = nullptr;
};

// The server ends the run's own connection as it writes a call two thirds
// of the way (its session alone, the lock's left; or every session of the
// database, the lock's too), in batch and in immediate mode: the run ends
// with status 2, the cause, and its closing lines counting the calls the
// database holds costed; a resume costs the others and the tables end as
// one pass leaves them.
TEST_F(SulServer, TheRunsOwnConnectionEndedPartWayEndsTheRunWithItsCauseAndAResumeEqualsOnePass) {
  struct Caso {
    const char* nome;
    int tipo;
    bool ogni_sessione;
  };
  const Caso casi[] = {{"batch", 1, false}, {"immediate", 0, false}, {"batch_tutte", 1, true}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string origine = std::string("NarvosPersa_") + caso.nome;
    sqlsetup::DatabaseServerTemporaneo& d = Database(origine);
    const int64_t chiamate = Conta(d, "SELECT count(*) FROM Chiamate");
    const int64_t dove = Conta(d, "SELECT min(lPKId) FROM Chiamate") + chiamate * 2 / 3;
    {
      auto conn = db::Open(d.TestoConnessione());
      conn->Execute(
          std::string("CREATE FUNCTION termina() RETURNS trigger AS $$ BEGIN ") +
          (caso.ogni_sessione ? "PERFORM pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE datname = current_database() AND pid <> pg_backend_pid(); "
                              : "") +
          "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE plpgsql");
      conn->Execute("CREATE TRIGGER termina AFTER UPDATE ON Chiamate FOR EACH ROW WHEN (NEW.lPKId = " +
                    std::to_string(dove) + ") EXECUTE FUNCTION termina()");
    }
    const fs::path root = Cartella(origine, caso.tipo, false);
    const narvos::testing::ProgramRun r = Callproc(root, origine);
    EXPECT_EQ(r.status, static_cast<int>(ExitStatus::kEngineFailed)) << r.err;
    EXPECT_NE(r.err.find("Connessione al database persa"), std::string::npos) << r.err;
    const int64_t salvate = Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
    EXPECT_LT(salvate, chiamate);
    EXPECT_NE(r.err.find(kInterrotta + std::to_string(salvate) +
                         " chiamate salvate: le altre sono rimaste come erano\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nChiamate processate: " + std::to_string(salvate) + "\n"),
              std::string::npos)
        << r.err;

    db::Open(d.TestoConnessione())->Execute("DROP TRIGGER termina ON Chiamate");
    const narvos::testing::ProgramRun ripresa = Callproc(root, origine + "_ripresa");
    EXPECT_EQ(ripresa.status, 0) << ripresa.err;
    ComeUnaPassata(d);
  }
}

// A loop window on the server costs its first pass and keeps its lock; the
// lock's session is ended between passes while the import program adds
// calls. The next tick finds the lock lost before it writes anything: the
// cause on the status line, no box, the engine released; the tick after it
// loads afresh and costs the added calls, and the tables end as one pass
// over every call leaves them.
TEST_F(SulServer, ALoopWindowWhoseLockIsLostBetweenPassesSaysSoAndLoadsAfreshAtTheNextTick) {
  sqlsetup::DatabaseServerTemporaneo& d = Database("NarvosLoop");
  MetaDaParte(d);
  const fs::path root = Cartella("NarvosLoop", 1, true);

  {
    prova::Finestra finestra(root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    prova::VistaRegistrata& vista = finestra.vista();
    controllo.cmdAvvia_Click();
    ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    ASSERT_TRUE(vista.boxes.empty()) << finestra.Messaggi();

    {
      auto conn = db::Open(d.TestoConnessione());
      EXPECT_EQ(conn->QueryScalar(
                        "SELECT count(pg_terminate_backend(pid, 60000)) FROM pg_locks WHERE "
                        "locktype = 'advisory' AND database = (SELECT oid FROM pg_database "
                        "WHERE datname = current_database())")
                    ->AsInt(),
                1);
      conn->Execute("INSERT INTO Chiamate SELECT * FROM attesa");
    }
    controllo.tmrTimer_Timer();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_EQ(vista.stato.rfind("blocco del database per il costo delle chiamate perso: ", 0), 0u)
        << vista.stato;
    EXPECT_FALSE(controllo.has_engine());
    EXPECT_FALSE(controllo.in_corso());
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"),
              Conta(d, "SELECT count(*) FROM attesa"));

    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_TRUE(controllo.has_engine());
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
  }
  db::Open(d.TestoConnessione())->Execute("DROP TABLE attesa");
  auto a = db::Open(d.TestoConnessione());
  auto b = db::Open(UnaPassata().TestoConnessione());
  engine::testing::Uguali(*a, *b, {.senza_soglie = true, .senza_contatori = true});
}

// How many sessions of the database of `d` wait now for what `evento` says
// (pg_stat_activity's wait_event_type, or its wait_event).
int64_t InAttesa(const sqlsetup::DatabaseServerTemporaneo& d, const std::string& evento) {
  const db::Value p[] = {db::Value(evento), db::Value(evento)};
  return db::Open(d.TestoConnessione())
      ->QueryScalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid() AND (wait_event_type = ? OR wait_event = ?)",
                    p)
      ->AsInt();
}

// The statements of the database of `d` that wait now for a lock, each by
// its session and the moment it began (pg_stat_activity's pid and
// query_start); empty when none does. The same text at two moments: the
// same statements waited at both.
std::string AtteseDiLock(const sqlsetup::DatabaseServerTemporaneo& d) {
  return db::Open(d.TestoConnessione())
      ->QueryScalar("SELECT coalesce(string_agg(pid || '@' || query_start, ',' ORDER BY pid), '') "
                    "FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid() AND wait_event_type = 'Lock'")
      ->AsText();
}

// The processing window itself (offscreen), as the program shows it
// without /U, over the real engine on the program folder `root`: its
// messages go to `boxes`, never to a box, and the paint events it gets
// are counted. Its end lets the engine, and the database, go.
class FinestraVera : public QObject {
 public:
  explicit FinestraVera(const fs::path& root)
      : finestra_(Applicazione(),
                  [this](MessageIcon, const std::string& testo) { boxes.push_back(testo); }) {
    const std::optional<Impostazioni> impostazioni = prova::AvvioDellaFinestra(root, propria_);
    if (!impostazioni) return;
    controllo_ = std::make_unique<RunController>(finestra_.f, motori_, orologio_,
                                                 prova::TestiDelProgramma(), *impostazioni);
    finestra_.f.Attach(controllo_.get());
    controllo_->Initialize(/*unattended=*/false);
    finestra_.f.installEventFilter(this);
    QObject::connect(finestra_.f.stbChiamate, &QStatusBar::messageChanged, this,
                     [this](const QString& testo) {
                       if (testo.startsWith("Scrittura fallita. Tentativo")) ++tentativi_falliti_;
                     });
    finestra_.f.show();
  }
  ~FinestraVera() override {
    finestra_.f.removeEventFilter(this);
    controllo_.reset();
  }

  bool Pronta() const { return controllo_ != nullptr; }
  FrmProcessor& finestra() { return finestra_.f; }
  RunController& controllo() { return *controllo_; }
  std::string Stato() const { return finestra_.f.stbChiamate->currentMessage().toStdString(); }
  int dipinture() const { return dipinture_; }
  // The failed save attempts its status line has shown.
  int tentativi_falliti() const { return tentativi_falliti_; }

  std::vector<std::string> boxes;

 protected:
  bool eventFilter(QObject* oggetto, QEvent* evento) override {
    if (oggetto == &finestra_.f && evento->type() == QEvent::Paint) ++dipinture_;
    return false;
  }

 private:
  // The application, made once for the test program.
  static bool Applicazione() {
    static int argc = 1;
    static char nome[] = "callproc_server_tests";
    static char* argv[] = {nome, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    return true;
  }
  // The window, made once the application is there.
  struct Finestra {
    Finestra(bool, MessageSink sink) : f(std::move(sink)) {}
    FrmProcessor f;
  };

  Finestra finestra_;
  SystemClock orologio_;
  CallEngineFactory motori_;
  std::unique_ptr<db::Connection> propria_;
  std::unique_ptr<RunController> controllo_;
  int dipinture_ = 0;
  int tentativi_falliti_ = 0;
};

// Another session holds the tables of the extensions, contacts and tallies
// in EXCLUSIVE mode (BEGIN; LOCK TABLE ...), with the query time-out at its
// default, when an unattended run wants to write them: at a chunk's commit
// (batch), at a call's own writes (immediate), and at the end-of-run saves
// (the lock taken as the last chunk commits); or in ACCESS EXCLUSIVE mode,
// which keeps the run's reads waiting too: the load's, from before the
// run, and the end-of-run saves'; or the calls' own table in ACCESS
// EXCLUSIVE mode from before the run, which keeps the selection waiting as
// it is described. SIGTERM ends the run within seconds, well before the
// query time-out, with status 4, the closing lines naming the calls the database
// holds costed and no row unsaved; once the lock is let go, a resume
// leaves the tables as one pass does.
TEST_F(SulServer, AStopWhileAnotherSessionHoldsTheTablesIsHeardWithinSeconds) {
  struct Caso {
    const char* nome;
    int tipo;
    bool finali;  // at the end-of-run saves, else from before the run
    const char* modo = "EXCLUSIVE";
    const char* tabelle = "Derivati, Rubrica, Swing";
  };
  const Caso casi[] = {{"commit_batch", 1, false},
                       {"immediate", 0, false},
                       {"end_of_run_saves", 1, true},
                       {"reads_load", 1, false, "ACCESS EXCLUSIVE"},
                       {"reads_end_of_run", 1, true, "ACCESS EXCLUSIVE"},
                       {"reads_selection", 1, false, "ACCESS EXCLUSIVE", "Chiamate"}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string origine = std::string("NarvosTenute_") + caso.nome;
    sqlsetup::DatabaseServerTemporaneo& d = Database(origine);
    std::optional<Cancello> cancello;
    if (caso.finali) cancello.emplace(d);
    std::optional<prova::Accanto> tiene;
    auto prendi = [&] { TieneLeTabelle(tiene, d, origine, caso.modo, caso.tabelle); };
    if (!caso.finali) {
      prendi();
      ASSERT_TRUE(tiene->Scritto("held"));
    }
    const fs::path root = Cartella(origine, caso.tipo, false);
    const fs::path err = dir_ / (origine + ".err");
    const pid_t pid = narvos::testing::StartProgram(CALLPROC_PATH, {"/U"},
                                                    {"NARVOS_HOME=" + root.string()}, err);
    ASSERT_GT(pid, 0);
    const prova::Custode custode(pid);
    if (caso.finali) {
      ASSERT_TRUE(prova::FinoA(pid, [&] { return InAttesa(d, "advisory") > 0; })) << ReadBytes(err);
      prendi();
      // The holder waits for the run's commit, the run still held at the
      // gate in it; once the gate opens, the commit ends and the holder has
      // the tables.
      ASSERT_TRUE(narvos::testing::WaitUntil([&] { return InAttesa(d, "relation") > 0; },
                                             std::chrono::seconds(60)))
          << ReadBytes(err);
      ASSERT_GT(InAttesa(d, "advisory"), 0);
      cancello->Apri();
      ASSERT_TRUE(tiene->Scritto("held")) << ReadBytes(err);
    }
    // The run waits for the lock meanwhile.
    ASSERT_TRUE(prova::FinoA(pid, [&] { return InAttesa(d, "Lock") > 0; })) << ReadBytes(err);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(prova::Vivo(pid)) << ReadBytes(err);
    std::chrono::steady_clock::duration durata{};
    const std::optional<int> stato =
        prova::SegnalaEAttendi(pid, SIGTERM, std::chrono::seconds(120), &durata);
    ASSERT_TRUE(stato.has_value()) << ReadBytes(err);
    EXPECT_LT(durata, std::chrono::seconds(5)) << ReadBytes(err);
    tiene->Fine(true);
    const std::string testo = ReadBytes(err);
    EXPECT_EQ(*stato, static_cast<int>(ExitStatus::kStopped)) << testo;
    const int64_t costate =
        Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
    EXPECT_NE(testo.find("Narvo's Processor: Elaborazione interrotta dopo " +
                         std::to_string(costate) + " chiamate processate\n"),
              std::string::npos)
        << testo;
    EXPECT_EQ(testo.find("non salvat"), std::string::npos) << testo;
    if (caso.finali) {
      EXPECT_EQ(costate, Conta(d, "SELECT count(*) FROM Chiamate"));
      SenzaLento(d);
    }
    const narvos::testing::ProgramRun ripresa = Callproc(root, origine + "_ripresa");
    EXPECT_EQ(ripresa.status, 0) << ripresa.err;
    ComeUnaPassata(d);
  }
}

// The processing window on the server form (offscreen), its run on the
// window's own thread, with the query time-out at its default: another
// session holds the tables of the extensions, contacts and tallies in
// EXCLUSIVE mode when the run wants to write them (at a chunk's commit, at
// a call's own writes, at the end-of-run saves; in a loop window's pass),
// or in ACCESS EXCLUSIVE mode when it wants to read them (at its load, at
// the end-of-run saves), or holds the calls' table so from before the run
// (its selection waits as it is described). While the run waits, the
// window's events go on: a timer of the test keeps firing and the window
// repaints, five times and three times within one wait (the same statement
// of the run waiting before and after), and then Termina is pressed through
// the window. The pass ends within seconds as a stopped one: its status
// line names the calls the database holds costed, the figures show them, no
// box and no row unsaved. Once the lock is let go a resume (a run of its
// own; the loop window's next tick) leaves the tables as one pass does.
TEST_F(SulServer, TerminaInTheWindowEndsAWaitForAnotherSessionsLockWithinSeconds) {
  struct Caso {
    const char* nome;
    int tipo;
    bool finali;  // at the end-of-run saves, else from before the run
    bool loop;
    const char* modo = "EXCLUSIVE";  // the holder's (TieneLeTabelle)
    const char* tabelle = "Derivati, Rubrica, Swing";
  };
  // (A data source's name has 32 characters at most.)
  const Caso casi[] = {{"commit", 1, false, false},
                       {"immediate", 0, false, false},
                       {"end_of_run_saves", 1, true, false},
                       {"loop_commit", 1, false, true},
                       {"reads_load", 1, false, false, "ACCESS EXCLUSIVE"},
                       {"reads_end_of_run", 1, true, false, "ACCESS EXCLUSIVE"},
                       {"reads_selection", 1, false, false, "ACCESS EXCLUSIVE", "Chiamate"}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string origine = std::string("NarvosFin_") + caso.nome;
    sqlsetup::DatabaseServerTemporaneo& d = Database(origine);
    std::optional<Cancello> cancello;
    if (caso.finali) cancello.emplace(d);
    std::optional<prova::Accanto> tiene;
    auto prendi = [&] { TieneLeTabelle(tiene, d, origine, caso.modo, caso.tabelle); };
    if (!caso.finali) {
      prendi();
      ASSERT_TRUE(tiene->Scritto("held"));
    }
    const fs::path root = Cartella(origine, caso.tipo, caso.loop);
    {
      FinestraVera finestra(root);
      ASSERT_TRUE(finestra.Pronta());
      using Orologio = std::chrono::steady_clock;
      enum class Fase { kPrima, kChiesto, kPreso, kInAttesa, kPremuto } fase = Fase::kPrima;
      if (!caso.finali) fase = Fase::kPreso;
      Orologio::time_point premuto;
      std::string attesa;  // the run's statement waiting (AtteseDiLock)
      int scatti = 0, dipinture = 0, falliti = 0;
      bool vista = false, forzato = false;
      // Between the run's rows, and while it waits, through the window's
      // events alone.
      QTimer sonda;
      sonda.setInterval(50);
      QObject::connect(&sonda, &QTimer::timeout, [&] {
        switch (fase) {
          case Fase::kPrima:
            // The run at the gate in its last chunk's commit: the holder
            // asks for the tables, and waits for that commit.
            if (InAttesa(d, "advisory") > 0) {
              prendi();
              fase = Fase::kChiesto;
            }
            break;
          case Fase::kChiesto:
            // The holder waits: the gate opens, and the holder has the
            // tables once the commit is done.
            if (InAttesa(d, "relation") > 0) {
              cancello->Apri();
              falliti = finestra.tentativi_falliti();
              fase = Fase::kPreso;
            }
            break;
          case Fase::kPreso:
            // The holder has them, and a statement of the run waits.
            if (("\n" + tiene->Uscita()).find("\nheld\n") != std::string::npos &&
                !(attesa = AtteseDiLock(d)).empty()) {
              vista = true;
              scatti = 0;
              dipinture = finestra.dipinture();
              fase = Fase::kInAttesa;
            } else if (!vista && finestra.tentativi_falliti() > falliti) {
              // A save attempt waited for the lock to its time-out with no
              // event of the window meanwhile (they come only between two
              // attempts): the run is stopped there, so that the test ends.
              forzato = true;
              fase = Fase::kPremuto;
              finestra.finestra().cmdInterrompi->click();
            }
            break;
          case Fase::kInAttesa:
            ++scatti;
            finestra.finestra().update();
            if (scatti >= 5 && finestra.dipinture() - dipinture >= 3) {
              if (AtteseDiLock(d) != attesa) {
                // The wait first seen has ended (given up at its time-out
                // and begun again): counted afresh in the one that stands.
                fase = Fase::kPreso;
                break;
              }
              EXPECT_TRUE(finestra.finestra().cmdInterrompi->isEnabled());
              premuto = Orologio::now();
              fase = Fase::kPremuto;
              finestra.finestra().cmdInterrompi->click();
            }
            break;
          case Fase::kPremuto:
            break;
        }
      });
      sonda.start();
      finestra.finestra().cmdAvvia->click();
      const Orologio::time_point fine = Orologio::now();
      sonda.stop();
      ASSERT_EQ(fase, Fase::kPremuto) << "the run ended before Termina was pressed in its wait: "
                                      << finestra.Stato();
      ASSERT_FALSE(forzato) << "the window's events did not go on during the wait";
      EXPECT_LT(fine - premuto, std::chrono::seconds(5));
      tiene->Fine(true);

      const int64_t costate =
          Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
      EXPECT_EQ(finestra.controllo().last_status(), ExitStatus::kStopped);
      EXPECT_EQ(finestra.Stato(), "Elaborazione interrotta dopo " + std::to_string(costate) +
                                      " chiamate processate");
      EXPECT_EQ(finestra.finestra().lblCall->text().toStdString(), std::to_string(costate));
      EXPECT_TRUE(finestra.boxes.empty()) << finestra.boxes.front();
      EXPECT_TRUE(finestra.finestra().cmdAvvia->isEnabled());
      if (caso.finali) {
        EXPECT_EQ(costate, Conta(d, "SELECT count(*) FROM Chiamate"));
        SenzaLento(d);
      }
      if (caso.loop) {
        // The next tick costs the rest.
        finestra.controllo().tmrTimer_Timer();
        EXPECT_EQ(finestra.controllo().last_status(), ExitStatus::kOk) << finestra.Stato();
        EXPECT_TRUE(finestra.boxes.empty()) << finestra.boxes.front();
        EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
      }
    }
    if (!caso.loop) {
      const narvos::testing::ProgramRun ripresa = Callproc(root, origine + "_ripresa");
      EXPECT_EQ(ripresa.status, 0) << ripresa.err;
    }
    ComeUnaPassata(d);
  }
}

// One save attempt waits for locks at most the query time-out as a whole
// (5 s here), however many rows it writes: the end-of-run save of the
// extensions, its tables held by another session, gives up its save in
// one statement and then its writes one row at a time within that time,
// and is reported as a failed attempt seconds after the lock was taken,
// not one time-out for each of its hundreds of rows. Once the lock is let
// go, a later attempt saves them, and the run ends as one pass.
TEST_F(SulServer, ASaveAttemptWaitsForLocksAtMostTheQueryTimeOutAsAWhole) {
  const fs::path registro = dir_ / "registro.txt";
  WriteBytes(registro, "[software\\Ombrik\\Narvo's 2000\\Processor]\r\nQueryTimeout=sz:5\r\n");
  ScopedEnv proprio("NARVOS_REGISTRY", registro.string());
  sqlsetup::DatabaseServerTemporaneo& d = Database("NarvosTempo");
  ASSERT_GT(Conta(d, "SELECT count(*) FROM Derivati"), 100);
  LentoNellUltimoCommit(d);
  const fs::path root = Cartella("NarvosTempo", 1, false);
  const fs::path err = dir_ / "tempo.err";
  const pid_t pid =
      narvos::testing::StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()}, err);
  ASSERT_GT(pid, 0);
  const prova::Custode custode(pid);
  auto vivo = [&] { return prova::Vivo(pid); };
  ASSERT_TRUE(prova::FinoA(pid, [&] { return InAttesa(d, "PgSleep") > 0; })) << ReadBytes(err);
  prova::Accanto tiene(HOLDER_PATH,
                       {"--server", prova::ConnInfo(d.TestoConnessione()), "--tables", "Derivati"},
                       dir_.path(), "tempo_holder");
  // The holder waits for the run's commit, the run still asleep in it.
  ASSERT_TRUE(narvos::testing::WaitUntil([&] { return InAttesa(d, "Lock") > 0; }));
  ASSERT_GT(InAttesa(d, "PgSleep"), 0);
  ASSERT_TRUE(tiene.Scritto("held")) << ReadBytes(err);
  const auto tenuto = std::chrono::steady_clock::now();
  ASSERT_TRUE(narvos::testing::WaitUntil(
      [&] {
        return !vivo() ||
               ReadBytes(err).find("Scrittura fallita. Tentativo n° 1.") != std::string::npos;
      },
      std::chrono::seconds(120)));
  EXPECT_LT(std::chrono::steady_clock::now() - tenuto, std::chrono::seconds(15));
  tiene.Fine(true);
  const int stato = narvos::testing::WaitProgram(pid);
  EXPECT_EQ(stato, 0) << ReadBytes(err);
  SenzaLento(d);
  ComeUnaPassata(d);
}

// A loop window on the server costs its first pass; the server then goes
// (its socket gone and every session cut) while the import program adds
// calls. The ticks while it is down say the cause on the status line, with
// no box to wait on and nothing held, the program going on; the first tick
// after it is back loads afresh and costs the added calls, and the tables
// end as one pass over every call leaves them.
TEST_F(SulServer, ALoopWindowWithTheServerDownAtATickSaysSoAndCostsOnceItIsBack) {
  Tramite tramite(dir_ / "tramite");
  sqlsetup::DatabaseServerTemporaneo& d = Database("NarvosGiu", tramite.cartella());
  MetaDaParte(d);
  const fs::path root = Cartella("NarvosGiu", 1, true);
  {
    prova::Finestra finestra(root);
    ASSERT_TRUE(finestra.Pronta());
    RunController& controllo = finestra.controllo();
    prova::VistaRegistrata& vista = finestra.vista();
    controllo.cmdAvvia_Click();
    ASSERT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    ASSERT_TRUE(vista.boxes.empty()) << finestra.Messaggi();

    tramite.Ferma();
    db::Open(d.TestoConnessione())->Execute("INSERT INTO Chiamate SELECT * FROM attesa");
    for (int tick = 0; tick < 2; ++tick) {
      SCOPED_TRACE(tick);
      controllo.tmrTimer_Timer();
      EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
      EXPECT_EQ(vista.stato.rfind("Errore nell'apertura del DSN NarvosGiu: ", 0), 0u)
          << vista.stato;
      EXPECT_EQ(controllo.last_status(), ExitStatus::kEngineFailed);
      EXPECT_FALSE(controllo.has_engine());
      EXPECT_FALSE(controllo.in_corso());
      EXPECT_FALSE(vista.ended().has_value());
    }
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"),
              Conta(d, "SELECT count(*) FROM attesa"));

    tramite.Riparti();
    controllo.tmrTimer_Timer();
    EXPECT_EQ(controllo.last_status(), ExitStatus::kOk) << finestra.Messaggi();
    EXPECT_TRUE(vista.boxes.empty()) << finestra.Messaggi();
    EXPECT_EQ(Conta(d, "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
  }
  db::Open(d.TestoConnessione())->Execute("DROP TABLE attesa");
  ComeUnaPassata(d);
}

}  // namespace
}  // namespace narvos::procfront

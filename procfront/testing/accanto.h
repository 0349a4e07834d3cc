// For the tests that run callproc and the engine beside the suite's other
// programs (the import program, a program that edits calls): program
// folders over copies of a generated product database, the stand-ins as
// processes of their own, and the comparison of two databases table by
// table.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "platform/db/values.h"
#include "platform/test_support.h"
#include "tools/fixtures.h"

namespace narvos::procfront::prova {

namespace fs = std::filesystem;

// The calls of the generated folder: `variabile` when set (a smaller
// number for a quick look), else `normale`.
inline int64_t ChiamateGenerate(const char* variabile, int64_t normale) {
  if (const char* n = std::getenv(variabile); n != nullptr && *n) return std::atoll(n);
  return normale;
}

inline int64_t OraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A program folder of its own over a copy of the generated product
// database; the price lists stay the generated folder's.
struct Cartella {
  fs::path root;
  fs::path db;
};

// Each pass of the folder's run costs the calls no pass has costed yet:
// the first all the generated ones, the later ones what other programs
// added.
inline Cartella NuovaCartella(const fixtures::ProgramFolder& generata,
                              const fs::path& db_da_copiare, const fs::path& root,
                              int tipo_aggiornamento, bool loop) {
  fs::create_directories(root);
  Cartella c{root, root / "Narvos2000.mdb"};
  EXPECT_FALSE(db::CopyFile(db_da_copiare, c.db));
  narvos::testing::WriteBytes(root / "Narvos2000.ini",
                              "[Configurazione]\r\nVersioneDB=ACCESS\r\nDbForImp=" +
                                  c.db.string() + "\r\nWorkDir=" + generata.work_dir.string() +
                                  "\r\nDSNNarvos=NarvosPro\r\nLoginID=\r\nPwdID=\r\n");
  narvos::testing::WriteBytes(
      root / "vproc.ini",
      "[Filter]\r\nFrom=\r\nUntil=\r\nWhere=sGiorno_c IS NULL\r\nOrder=\r\n[Setup]\r\n"
      "Table=Chiamate\r\nLoop=" +
          std::string(loop ? "YES" : "NO") +
          "\r\nOperations=111111111111111101\r\nVerbose=0\r\nTipoAggiornamento=" +
          std::to_string(tipo_aggiornamento) + "\r\nTipoCache=2\r\nNoUndo=0\r\nNoCount=0\r\n");
  return c;
}

inline int64_t Conta(const fs::path& db_file, const std::string& sql) {
  return db::OpenSqliteFile(db_file.string())->QueryScalar(sql)->AsInt();
}

// `callproc /U` on the folder, to its end; its status (0 expected).
inline int Callproc(const Cartella& c, const fs::path& err) {
  const int stato = narvos::testing::WaitProgram(narvos::testing::StartProgram(
      CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + c.root.string()}, err));
  EXPECT_EQ(stato, 0) << narvos::testing::ReadBytes(err);
  return stato;
}

// How `callproc /U` ended: its status and what it wrote to standard error.
struct Esito {
  int stato;
  std::string err;
};

// `callproc /U` on the program folder `root`, to its end, whatever its status.
inline Esito Unattended(const fs::path& root, const fs::path& err) {
  const int stato = narvos::testing::WaitProgram(
      narvos::testing::StartProgram(CALLPROC_PATH, {"/U"}, {"NARVOS_HOME=" + root.string()}, err));
  return {stato, narvos::testing::ReadBytes(err)};
}

// The SQL of a trigger that makes the update of call `chiave` work for some
// seconds, `giri` millions of steps (while the run holds the write lock).
inline std::string Lento(const std::string& nome, int64_t chiave, int giri = 30) {
  return "CREATE TRIGGER " + nome +
         " AFTER UPDATE ON Chiamate WHEN NEW.lPKId = " + std::to_string(chiave) +
         " BEGIN SELECT (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
         "WHERE x < " +
         std::to_string(giri) + "000000) SELECT count(*) FROM n); END";
}

// The file is whole and every call of it costed.
inline void Integro(const fs::path& db_file) {
  auto conn = db::OpenSqliteFile(db_file.string());
  EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")->AsInt(),
            0);
}

// The two files alike table by table (see engine::testing::Uguali).
inline void Uguali(const fs::path& a, const fs::path& b, bool senza_soglie) {
  auto ca = db::OpenSqliteFile(a.string());
  auto cb = db::OpenSqliteFile(b.string());
  engine::testing::Uguali(*ca, *cb, {.senza_soglie = senza_soglie});
}

// The logs of a replaced file moved aside beside `db`:
// "<name>-wal.file-sostituito-<moment>".
inline std::vector<fs::path> Spostati(const fs::path& db) {
  const std::regex nome(std::regex_replace(db.filename().string(), std::regex(R"([.])"), R"(\.)") +
                        R"(-wal\.file-sostituito-\d{8}-\d{6}(-\d+)?)");
  std::vector<fs::path> trovati;
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (std::regex_match(e.path().filename().string(), nome)) trovati.push_back(e.path());
  }
  return trovati;
}

// Whether the program `pid` started is still running; one that ended is
// left to be waited for.
inline bool Vivo(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// A stand-in of the suite's other programs, started with `argomenti` and
// stopped by Fine, which gives what it wrote to standard output.
class Accanto {
 public:
  Accanto(const std::string& programma, const std::vector<std::string>& argomenti,
          const fs::path& dir, const std::string& nome)
      : nome_(nome), out_(dir / (nome + ".out")), err_(dir / (nome + ".err")) {
    pid_ = narvos::testing::StartProgram(programma, argomenti, {}, err_, out_);
    EXPECT_GT(pid_, 0);
  }
  ~Accanto() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      narvos::testing::WaitProgram(pid_);
    }
  }
  Accanto(const Accanto&) = delete;
  Accanto& operator=(const Accanto&) = delete;

  // What it wrote to standard output so far.
  std::string Uscita() const { return narvos::testing::ReadBytes(out_); }
  // Whether it wrote `riga` as a line of its own so far.
  bool HaScritto(const std::string& riga) const {
    return ("\n" + Uscita()).find("\n" + riga + "\n") != std::string::npos;
  }
  // Waits until it wrote `riga` as a line of its own (at most `limite`).
  bool Scritto(const std::string& riga,
               std::chrono::milliseconds limite = std::chrono::seconds(60)) const {
    return narvos::testing::WaitUntil([&] { return HaScritto(riga); }, limite);
  }
  // Waits until it wrote `riga` as a line of its own, however long that
  // takes; false when it ended without.
  bool ScrittoPrimaDellaFine(const std::string& riga) const {
    for (;;) {
      const bool vivo = Vivo(pid_);
      if (HaScritto(riga)) return true;
      if (!vivo) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Asks it to stop (when `subito`; else it ends by itself), waits for it
  // and gives its report line.
  std::string Fine(bool subito) {
    if (subito) kill(pid_, SIGTERM);
    const int stato = narvos::testing::WaitProgram(pid_);
    pid_ = -1;
    const std::string out = narvos::testing::ReadBytes(out_);
    EXPECT_EQ(stato, 0) << narvos::testing::ReadBytes(err_);
    std::cerr << nome_ << ": " << out;
    return out;
  }

 private:
  std::string nome_;
  fs::path out_, err_;
  pid_t pid_ = -1;
};

// Waits until `fatto` holds or the program `pid` has ended, however long
// its work takes on a loaded machine: a run that goes on ends by itself
// (its calls costed, or a wait given up at its query time-out). True when
// `fatto` held.
inline bool FinoA(pid_t pid, const std::function<bool()>& fatto) {
  for (;;) {
    const bool vivo = Vivo(pid);
    if (fatto()) return true;
    if (!vivo) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends the program `pid` (SIGKILL) when it is still running as the test
// leaves the scope: a test that gives up part way leaves nothing running.
class Custode {
 public:
  explicit Custode(pid_t pid) : pid_(pid) {}
  ~Custode() {
    if (pid_ > 0 && Vivo(pid_)) {
      kill(pid_, SIGKILL);
      narvos::testing::WaitProgram(pid_);
    }
  }
  Custode(const Custode&) = delete;
  Custode& operator=(const Custode&) = delete;

 private:
  pid_t pid_;
};

// Sends `segnale` to the program `pid` and waits for it to end, killing it
// after `limite`: its exit status (128 + the signal that ended it), nullopt
// when it had to be killed; `durata` receives how long it took to end.
inline std::optional<int> SegnalaEAttendi(pid_t pid, int segnale, std::chrono::seconds limite,
                                          std::chrono::steady_clock::duration* durata) {
  kill(pid, segnale);
  const auto inviato = std::chrono::steady_clock::now();
  int stato = -1;
  const bool finito = narvos::testing::WaitUntil(
      [&] {
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) != pid) return false;
        stato = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return true;
      },
      limite);
  *durata = std::chrono::steady_clock::now() - inviato;
  if (finito) return stato;
  kill(pid, SIGKILL);
  narvos::testing::WaitProgram(pid);
  return std::nullopt;
}

// Whether another connection holds the write lock of the file `db` now (a
// write transaction open): looked at by taking it for a moment, with no
// wait.
inline bool ScritturaTenuta(const fs::path& db) {
  db::OpenOptions subito;
  subito.busy_timeout_ms = 0;
  auto conn = db::OpenSqliteFile(db.string(), subito);
  try {
    conn->Begin();
  } catch (const db::DbError& e) {
    if (e.code() == db::ErrorCode::kBusy) return true;
    throw;
  }
  conn->Rollback();
  return false;
}

// Waits until another connection has held the write lock of `db` for
// `per` without a break (a run inside a slow write), as long as `vivo`
// holds and for a minute at most.
inline bool ScritturaTenutaPer(const fs::path& db, std::chrono::milliseconds per,
                               const std::function<bool()>& vivo) {
  using Orologio = std::chrono::steady_clock;
  const Orologio::time_point limite = Orologio::now() + std::chrono::minutes(1);
  Orologio::time_point da = Orologio::time_point::max();  // max: not held
  while (vivo() && Orologio::now() < limite) {
    const Orologio::time_point ora = Orologio::now();
    if (!ScritturaTenuta(db)) {
      da = Orologio::time_point::max();
    } else if (da == Orologio::time_point::max()) {
      da = ora;
    } else if (ora - da >= per) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The libpq connection string of the database a connection text names,
// on the test server (PGHOST, PGPORT).
inline std::string ConnInfo(const std::string& testo) {
  std::string info;
  for (const auto& [chiave, valore] : db::ParseConnectionText(testo)) {
    if (EqualsNoCase(chiave, "UID")) info += " user=" + valore;
    if (EqualsNoCase(chiave, "PWD")) info += " password=" + valore;
    if (EqualsNoCase(chiave, "Database")) info += " dbname=" + valore;
  }
  return info;
}

// The number after "`nome`=" in a stand-in's report; -1 when missing.
inline int64_t Cifra(const std::string& rapporto, const std::string& nome) {
  const size_t at = rapporto.find(nome + "=");
  return at == std::string::npos ? -1 : std::atoll(rapporto.c_str() + at + nome.size() + 1);
}

}  // namespace narvos::procfront::prova

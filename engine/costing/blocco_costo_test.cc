// One costing run per database at a time: a batch object that loads the
// extensions, contacts and tallies for costing holds the database's lock
// until it drops them; another is refused at once, with the database named
// and nothing written; the single call and a run after the holder ends are
// not refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/callengine.h"
#include "engine/costing/blocco_costo.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "platform/db/forwarding_connection.h"
#include "platform/lock_watch.h"
#include "platform/test_unprivileged.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

namespace fs = std::filesystem;
using testing::CartellaTemp;
using testing::OpzioniProva;

constexpr const char* kInUso = "database già in uso per il costo delle chiamate (";

class BloccoCostoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fixtures::BuildProgramFolder(dir_ / "prog", fixtures::FixturePlan::Small());
    vero_ = fs::canonical(folder_.product_db).string();
    originale_ = dir_ / "originale.mdb";
    ASSERT_FALSE(db::CopyFile(folder_.product_db, originale_));
  }

  // A batch object for the front-end's run over `percorso`.
  static void Configura(clsChiamate& b, const std::string& percorso, bool uso_riproc = true) {
    b.ImpostaOpzioniMotore(OpzioniProva());
    b.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId");
    b.UsoRiproc(uso_riproc);
    b.TipoDb(dbAccess);
    b.Database(percorso);
    b.Operation(std::string(kOperationFrontEnd));
    b.TipoAggiornamento(utBatch);
    b.TipoCache(ctPreload);
  }

  // The costing of every call of a copy of the generated database in one
  // run: what the totals must be.
  fs::path UnaCorsa() {
    const fs::path copia = dir_ / "una_corsa.mdb";
    EXPECT_FALSE(db::CopyFile(originale_, copia));
    clsChiamate b;
    Configura(b, copia.string());
    b.Cache();
    b.Process();
    EXPECT_EQ(b.RigheNonSalvate(), 0);
    return copia;
  }

  // A copy of the database as it stands, to see that a refused object
  // writes nothing.
  fs::path Istantanea(const std::string& nome) {
    const fs::path copia = dir_ / (nome + ".mdb");
    EXPECT_FALSE(db::CopyFile(folder_.product_db, copia));
    return copia;
  }

  static void Uguali(const fs::path& a, const fs::path& b, bool senza_soglie = false) {
    auto ca = db::OpenSqliteFile(a.string());
    auto cb = db::OpenSqliteFile(b.string());
    testing::Uguali(*ca, *cb, {.senza_soglie = senza_soglie});
  }

  CartellaTemp dir_;
  fixtures::ProgramFolder folder_;
  std::string vero_;
  fs::path originale_;
};

// The database file replaced through a rename (another file moved over
// its path, as a restore does) while an object has it open: at the load,
// between the connection that Database opened and the lock taken by the
// path, the load is refused with nothing loaded; between two passes, the
// next Process finds its reopened connection on another file than the one
// locked, before it writes anything, and drops the totals and the lock.
// Either way the cause names the file, the new file is left as it was, and
// a new load costs it as one run does.
TEST_F(BloccoCostoTest, AFileReplacedUnderAnObjectIsRefusedBeforeAnythingIsWritten) {
  const std::string percorso = folder_.product_db.string();
  auto sostituisci = [&] {
    const fs::path nuovo = dir_ / "prog" / "nuovo.mdb";
    EXPECT_FALSE(db::CopyFile(originale_, nuovo));
    fs::rename(nuovo, folder_.product_db);
  };
  auto rifiutato = [&](clsChiamate& b, const std::function<void()>& passo, const char* seguito) {
    const fs::path prima = Istantanea("prima");
    try {
      passo();
      ADD_FAILURE() << "not refused";
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrBloccoPersoAllInizio);
      EXPECT_EQ(e.Description(),
                "il file del database è stato sostituito da un altro mentre era aperto per il "
                "costo delle chiamate (" + vero_ + ")" + seguito)
          << e.Description();
    }
    EXPECT_FALSE(b.Cached());
    EXPECT_FALSE(b.BloccoTenuto());
    EXPECT_EQ(b.Derivati(), nullptr);
    EXPECT_FALSE(BloccoCosto::OccupatoFile(percorso));
    Uguali(prima, folder_.product_db);
  };

  {
    clsChiamate b;
    Configura(b, percorso);
    sostituisci();
    rifiutato(b, [&] { b.Cache(); }, ": niente è stato caricato né scritto; riprovare");
  }
  {
    clsChiamate b;
    Configura(b, percorso);
    b.Cache();
    ASSERT_TRUE(b.BloccoTenuto());
    b.Process();
    sostituisci();
    rifiutato(b, [&] { b.Process(); },
              ": i totali di derivati, rubrica e swing tenuti in memoria sono stati scartati "
              "senza scriverli; il prossimo caricamento legge il nuovo file");
  }
  clsChiamate dopo;
  Configura(dopo, percorso);
  dopo.Cache();
  ASSERT_TRUE(dopo.BloccoTenuto());
  dopo.Process();
  EXPECT_EQ(dopo.RigheNonSalvate(), 0);
  Uguali(folder_.product_db, UnaCorsa());
}

// SQLite names a file's log and index after its path: the holder also
// holds the path, through an empty file of its own beside the database
// (same permissions), never removed. Another file renamed over the path
// (a restore) while the holder has the old one is refused to a second
// object all the same, before it loads anything: their two connections
// would share one log. Once the holder lets go, the next object takes the
// path's lock again.
TEST_F(BloccoCostoTest, AnotherFileRenamedOverAHeldPathIsRefusedToASecondObject) {
  const std::string percorso = folder_.product_db.string();
  const fs::path del_percorso = folder_.product_db.parent_path() / ".Narvos2000.mdb.narvos-lock";
  ASSERT_EQ(chmod(folder_.product_db.c_str(), 0640), 0);
  {
    clsChiamate primo;
    Configura(primo, percorso);
    primo.Cache();
    ASSERT_TRUE(primo.BloccoTenuto());
    struct stat st {};
    ASSERT_EQ(lstat(del_percorso.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const fs::path nuovo = dir_ / "prog" / "nuovo.mdb";
    ASSERT_FALSE(db::CopyFile(originale_, nuovo));
    fs::rename(nuovo, folder_.product_db);
    EXPECT_TRUE(BloccoCosto::OccupatoFile(percorso));
    EXPECT_NE(BloccoCosto::RifiutoPerFile(percorso), "");
    const fs::path prima = Istantanea("prima");
    clsChiamate secondo;
    Configura(secondo, percorso);
    try {
      secondo.Cache();
      ADD_FAILURE() << "not refused";
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrDatabaseInUso);
      EXPECT_EQ(e.Description(), std::string(kInUso) + vero_ + ")" +
                                     ": lo tiene un'altra elaborazione delle chiamate "
                                     "(un'elaborazione fino alla sua fine, o una finestra di "
                                     "elaborazione in modalità Loop dal primo caricamento finché "
                                     "non viene chiusa); riprovare più tardi");
    }
    EXPECT_FALSE(secondo.Cached());
    EXPECT_FALSE(secondo.BloccoTenuto());
    Uguali(prima, folder_.product_db);
  }
  EXPECT_TRUE(fs::exists(del_percorso));
  EXPECT_FALSE(BloccoCosto::OccupatoFile(percorso));
  EXPECT_EQ(BloccoCosto::RifiutoPerFile(percorso), "");
  clsChiamate terzo;
  Configura(terzo, percorso);
  terzo.Cache();
  EXPECT_TRUE(terzo.BloccoTenuto());
  EXPECT_TRUE(BloccoCosto::OccupatoFile(percorso));
}

// The database file replaced through a rename (a restore) while a run
// writes it, in batch and in immediate update mode: the run stops before
// its next commit with the cause, naming the calls it saved and where. They
// are in the file it had open (kept here under another name), whole; the
// file now at the path is left as it was restored, and its log and index
// to it; the totals are dropped, the lock let go, and a new load costs the
// restored file as one run does.
TEST_F(BloccoCostoTest, ARunWhoseFileIsReplacedStopsBeforeItsNextWrite) {
  const std::string percorso = folder_.product_db.string();
  for (int tipo : {static_cast<int>(utBatch), static_cast<int>(utImmediate)}) {
    SCOPED_TRACE(tipo == utBatch ? "batch" : "immediate");
    const fs::path vecchio = dir_ / "vecchio.mdb";
    fs::remove(vecchio);
    int64_t salvate = 0;
    {
      clsChiamate b;
      Configura(b, percorso);
      EngineOptions o = OpzioniProva();
      o.chunk_rows = 50;
      b.ImpostaOpzioniMotore(o);
      b.TipoAggiornamento(tipo);
      b.Cache();
      testing::Registratore r;
      b.ImpostaListener(&r);
      r.on_progress = [&](int32_t fatte) {
        if (fatte != 200) return;
        fs::create_hard_link(folder_.product_db, vecchio);
        const fs::path nuovo = dir_ / "prog" / "nuovo.mdb";
        ASSERT_FALSE(db::CopyFile(originale_, nuovo));
        fs::rename(nuovo, folder_.product_db);
      };
      try {
        b.Process();
        ADD_FAILURE() << "not stopped";
      } catch (const ErroreMotore& e) {
        EXPECT_EQ(e.Number(), kErrFileSostituito);
        EXPECT_EQ(e.Description(),
                  "il file del database è stato sostituito da un altro mentre era aperto per il "
                  "costo delle chiamate (" + vero_ + "): " + std::to_string(b.RigheSalvate()) +
                      " chiamate salvate finora sono nel file sostituito, non in quello ora al suo "
                      "posto, in cui niente è stato scritto; il prossimo caricamento legge il "
                      "nuovo file");
      }
      salvate = b.RigheSalvate();
      EXPECT_GT(salvate, 0);
      EXPECT_LE(salvate, 200);
      EXPECT_FALSE(b.Cached());
      EXPECT_FALSE(b.BloccoTenuto());
      EXPECT_EQ(b.Derivati(), nullptr);
      EXPECT_FALSE(BloccoCosto::OccupatoFile(percorso));
    }
    Uguali(originale_, folder_.product_db);
    auto conn = db::OpenSqliteFile(vecchio.string());
    EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
    EXPECT_EQ(
        conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt(),
        salvate);
  }
  clsChiamate dopo;
  Configura(dopo, percorso);
  dopo.Cache();
  dopo.Process();
  EXPECT_EQ(dopo.RigheNonSalvate(), 0);
  Uguali(folder_.product_db, UnaCorsa());
}

// Another program holds the file's write lock (a connection in BEGIN
// IMMEDIATE) when the run wants it, for a chunk or for its end-of-run
// saves, with the query time-out at its default of 30 s. A stop asked for
// meanwhile (Termina, which the wait lets through as a window event, or a
// signal's flag set from another thread) ends the run at once: no further
// attempt, no call or total told saved that is not, and none named unsaved
// that the run had not changed. Once the lock is let go, a resume leaves
// the database as one run does.
TEST_F(BloccoCostoTest, AStopIsHeardAtOnceWhileAnotherProgramHoldsTheWriteLock) {
  enum class Dove { kChunk, kSalvataggiFinali };
  struct Caso {
    const char* nome;
    Dove dove;
    int tipo;
    bool da_fuori;  // the signal's flag, else StopIt from the events
  };
  const Caso casi[] = {
      {"a chunk, batch, Termina", Dove::kChunk, utBatch, false},
      {"a chunk, immediate, signal", Dove::kChunk, utImmediate, true},
      {"end-of-run saves, Termina", Dove::kSalvataggiFinali, utBatch, false},
      {"end-of-run saves, signal", Dove::kSalvataggiFinali, utBatch, true},
  };
  const fs::path una_corsa = UnaCorsa();
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path db_file = dir_ / (std::string("attesa_") + std::to_string(&c - casi) + ".mdb");
    ASSERT_FALSE(db::CopyFile(originale_, db_file));
    auto altro = db::OpenSqliteFile(db_file.string());
    using Orologio = std::chrono::steady_clock;
    std::optional<Orologio::time_point> tenuto, fermato;
    std::atomic<bool> segnale{false};
    std::thread segnalatore;
    clsChiamate b;
    b.ImpostaFermoEsterno([&] { return segnale.load(); });
    EngineOptions o = OpzioniProva();
    o.query_timeout_seconds = 30;
    o.chunk_rows = 100;
    testing::Registratore r;
    auto tieni = [&] {
      altro->Begin();
      tenuto = Orologio::now();
      if (c.da_fuori) {
        segnalatore = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          fermato = Orologio::now();
          segnale = true;
        });
      }
    };
    // The end-of-run saves: the first transaction begun after the last
    // call's event (every chunk is committed by then).
    class PrimaDelleFinali final : public db::ForwardingConnection {
     public:
      PrimaDelleFinali(std::unique_ptr<db::Connection> c, std::function<void()> prima)
          : ForwardingConnection(std::move(c)), prima_(std::move(prima)) {}
      void Begin() override {
        prima_();
        ForwardingConnection::Begin();
      }

     private:
      std::function<void()> prima_;
    };
    o.connection_filter = [&](std::unique_ptr<db::Connection> conn) {
      return std::make_unique<PrimaDelleFinali>(std::move(conn), [&] {
        if (c.dove == Dove::kSalvataggiFinali && !tenuto && r.progressi.size() == 400) tieni();
      });
    };
    b.ImpostaOpzioniMotore(o);
    b.ImpostaListener(&r);
    b.ImpostaLasciaPassareEventi([&] {
      if (!c.da_fuori && tenuto && !fermato &&
          Orologio::now() - *tenuto >= std::chrono::milliseconds(1500)) {
        fermato = Orologio::now();
        b.StopIt();
      }
    });
    b.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId");
    b.UsoRiproc(true);
    b.TipoDb(dbAccess);
    b.Database(db_file.string());
    b.Operation(std::string(kOperationFrontEnd));
    b.TipoAggiornamento(c.tipo);
    b.TipoCache(ctPreload);
    b.Cache();
    if (c.dove == Dove::kChunk) tieni();
    b.Process();
    const auto fine = Orologio::now();
    if (segnalatore.joinable()) segnalatore.join();
    ASSERT_TRUE(fermato.has_value());
    EXPECT_LT(fine - *fermato, std::chrono::seconds(3));
    EXPECT_TRUE(b.mbStop);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(b.RigheNonSalvate(), 0) << b.Errore();
    EXPECT_EQ(b.RigheSalvate(), c.dove == Dove::kChunk ? 0 : 400);
    altro->Rollback();
    altro->Close();
    EXPECT_EQ(db::OpenSqliteFile(db_file.string())
                  ->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")
                  ->AsInt(),
              b.RigheSalvate());
    b.UnCache();

    clsChiamate ripresa;
    Configura(ripresa, db_file.string());
    ripresa.Cache();
    ripresa.Process();
    EXPECT_EQ(ripresa.RigheNonSalvate(), 0);
    Uguali(db_file, una_corsa, /*senza_soglie=*/true);
  }
}

// The run's connection lost (closed under it here) says once what was not
// saved: in the rows, the calls of the chunk in progress; in the end-of-run
// saves, the saves themselves, every call and its totals having gone with
// the chunks' commits before them.
TEST_F(BloccoCostoTest, ALostConnectionSaysWhatItLeftUnsaved) {
  struct Caso {
    const char* nome;
    bool finali;
    const char* testo;
  };
  const Caso casi[] = {
      {"in the rows", false,
       "Connessione al database persa: le chiamate dell'ultimo blocco non sono state salvate ("},
      {"in the end-of-run saves", true,
       "Connessione al database persa durante il salvataggio finale di derivati, rubrica e "
       "swing ("},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path db_file =
        dir_ / (std::string("persa_") + (c.finali ? "finali" : "righe") + ".mdb");
    ASSERT_FALSE(db::CopyFile(originale_, db_file));
    clsChiamate b;
    testing::Registratore r;
    // In the end-of-run saves: as the first transaction after the last
    // call's event begins.
    class Chiusa final : public db::ForwardingConnection {
     public:
      Chiusa(std::unique_ptr<db::Connection> conn, std::function<bool()> ora)
          : ForwardingConnection(std::move(conn)), ora_(std::move(ora)) {}
      void Begin() override {
        if (ora_()) Close();
        ForwardingConnection::Begin();
      }

     private:
      std::function<bool()> ora_;
    };
    EngineOptions o = OpzioniProva();
    o.chunk_rows = 50;
    o.connection_filter = [&](std::unique_ptr<db::Connection> conn) {
      return std::make_unique<Chiusa>(std::move(conn),
                                      [&] { return c.finali && r.progressi.size() == 400; });
    };
    b.ImpostaOpzioniMotore(o);
    b.ImpostaListener(&r);
    b.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId");
    b.UsoRiproc(true);
    b.TipoDb(dbAccess);
    b.Database(db_file.string());
    b.Operation(std::string(kOperationFrontEnd));
    b.TipoAggiornamento(utBatch);
    b.TipoCache(ctPreload);
    b.Cache();
    // In the rows: as the 221st call starts, inside its chunk.
    o.chunk_trace = [&](std::string_view passo) {
      if (!c.finali && passo == "InizioRiga" && r.progressi.size() == 220) {
        b.Connection()->Close();
      }
    };
    b.ImpostaOpzioniMotore(o);
    try {
      b.Process();
      ADD_FAILURE() << "not ended";
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrConnessionePersa);
      EXPECT_EQ(e.Description().rfind(c.testo, 0), 0u) << e.Description();
    }
    EXPECT_EQ(b.RigheSalvate(),
              db::OpenSqliteFile(db_file.string())
                  ->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")
                  ->AsInt());
    if (c.finali) {
      EXPECT_EQ(b.RigheSalvate(), 400);
    }
  }
}

TEST_F(BloccoCostoTest, ASecondObjectIsRefusedWhateverPathItTakesWhileTheFirstHoldsTheTotals) {
  const fs::path link = dir_ / "collegamento.mdb";
  fs::create_symlink(folder_.product_db, link);
  const fs::path indiretto = folder_.product_db.parent_path() / ".." /
                             folder_.product_db.parent_path().filename() /
                             folder_.product_db.filename();

  clsChiamate primo;
  Configura(primo, folder_.product_db.string());
  primo.Cache();
  ASSERT_TRUE(primo.Cached());
  EXPECT_TRUE(primo.BloccoTenuto());
  // A pass, whose connection closes at its end: the totals stay loaded,
  // and the lock with them, as between a loop window's passes.
  primo.Process();
  EXPECT_EQ(primo.ConnessioneAperta(), false);
  EXPECT_TRUE(BloccoCosto::OccupatoFile(folder_.product_db.string()));
  const fs::path prima = Istantanea("prima");

  struct Caso {
    const char* nome;
    std::string percorso;
    bool uso_riproc;
  };
  const Caso casi[] = {
      {"the same path", folder_.product_db.string(), true},
      {"a symbolic link", link.string(), true},
      {"a path through ..", indiretto.string(), true},
      {"the error kept, not raised", folder_.product_db.string(), false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    clsChiamate secondo;
    Configura(secondo, c.percorso, c.uso_riproc);
    std::string causa;
    try {
      secondo.Cache();
      causa = secondo.Errore();
      EXPECT_FALSE(c.uso_riproc) << "not refused";
      EXPECT_TRUE(secondo.CacheStopped());
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrDatabaseInUso);
      causa = e.Description();
    }
    EXPECT_NE(causa.find(std::string(kInUso) + vero_ + ")"), std::string::npos) << causa;
    EXPECT_NE(causa.find("in modalità Loop"), std::string::npos) << causa;
    EXPECT_FALSE(secondo.Cached());
    EXPECT_FALSE(secondo.BloccoTenuto());
    EXPECT_EQ(secondo.Derivati(), nullptr);
    EXPECT_EQ(secondo.Nominativi(), nullptr);
  }
  Uguali(prima, folder_.product_db);
  // The totals are those of one run.
  Uguali(UnaCorsa(), folder_.product_db);

  // The holder lets go with its totals: the next object loads.
  primo.UnCache();
  EXPECT_FALSE(primo.BloccoTenuto());
  EXPECT_FALSE(BloccoCosto::OccupatoFile(folder_.product_db.string()));
  clsChiamate terzo;
  Configura(terzo, link.string());
  terzo.Cache();
  EXPECT_TRUE(terzo.BloccoTenuto());
  terzo.Process();
  // It found nothing left to cost (an extension no call reached gets its
  // threshold letters written at a run's end).
  Uguali(prima, folder_.product_db, /*senza_soglie=*/true);
}

// Objects that write no totals take no lock and are never refused: the
// single call of the import program (Init, Run), the carrier comparison, an
// object whose steps need no extension, contact or tally. One loaded
// without the lock cannot cost.
TEST_F(BloccoCostoTest, ObjectsThatWriteNoTotalsRunBesideTheHolder) {
  clsChiamate primo;
  Configura(primo, folder_.product_db.string());
  primo.Cache();
  ASSERT_TRUE(primo.BloccoTenuto());

  clsChiamate singola;
  singola.ImpostaOpzioniMotore(OpzioniProva());
  singola.Init(folder_.product_db.string());
  EXPECT_EQ(singola.Errore(), "");
  EXPECT_FALSE(singola.BloccoTenuto());
  ASSERT_NE(singola.Derivati(), nullptr);
  singola.Run();
  EXPECT_EQ(singola.Errore(), "");

  // The carrier comparison loads the extensions and writes nothing.
  clsChiamate confronto;
  confronto.ImpostaOpzioniMotore(OpzioniProva());
  confronto.UsoRiproc(true);
  confronto.TipoDb(dbAccess);
  confronto.Database(folder_.product_db.string());
  confronto.PrefissiMDB(folder_.prefissi_db.string());
  for (size_t i = 0; i < folder_.price_lists.size(); ++i) {
    const fs::path copia = dir_ / ("confronto" + std::to_string(i) + ".mdb");
    fs::copy_file(folder_.price_lists[i], copia);
    std::string f = copia.string();
    confronto.AggiungiCarrierPerConfronto(f);
  }
  std::string sito = db::OpenSqliteFile(folder_.product_db.string())
                         ->QueryScalar("SELECT sCodice FROM Siti ORDER BY lPKId")
                         ->AsText();
  confronto.CacheConfrontoCarrier(sito);
  EXPECT_NE(confronto.Derivati(), nullptr);
  EXPECT_FALSE(confronto.BloccoTenuto());
  XArrayDB grid;
  grid.ReDim(1, static_cast<int32_t>(folder_.price_lists.size()), 1, 6);
  Date dal(0.0), al(2958465.0);
  confronto.ConfrontaCarrier(sito, dal, al, grid);

  clsChiamate senza_anagrafiche;
  Configura(senza_anagrafiche, folder_.product_db.string());
  senza_anagrafiche.Operation("1000010000000000000");
  senza_anagrafiche.Cache();
  EXPECT_TRUE(senza_anagrafiche.Cached());
  EXPECT_FALSE(senza_anagrafiche.BloccoTenuto());

  // The single call's object holds extensions loaded without the lock:
  // Process writes nothing from them.
  const fs::path prima = Istantanea("prima");
  singola.Filter("SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId");
  singola.UsoRiproc(true);
  try {
    singola.Process();
    ADD_FAILURE() << "Process ran on totals loaded without the lock";
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrDatabaseInUso);
    EXPECT_NE(e.Description().find("senza il blocco"), std::string::npos) << e.Description();
  }
  Uguali(prima, folder_.product_db);
}

// The lock is the process's: another process holding it refuses this one,
// and killed (kill -9) it leaves nothing behind: the next load is not
// refused. Meanwhile a third process writes to the file: SQLite's own locks
// and the lock's descriptor do not meet.
TEST_F(BloccoCostoTest, AnotherProcessHoldsItUntilItIsKilled) {
  int pronto[2];
  ASSERT_EQ(pipe(pronto), 0);
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) {
    close(pronto[0]);
    int stato = 1;
    try {
      clsChiamate b;
      Configura(b, folder_.product_db.string());
      b.Cache();
      if (b.BloccoTenuto()) stato = 0;
      const char c = stato == 0 ? 'y' : 'n';
      (void)!write(pronto[1], &c, 1);
      for (;;) pause();
    } catch (...) {
    }
    _exit(stato);
  }
  close(pronto[1]);
  char c = 0;
  ASSERT_EQ(read(pronto[0], &c, 1), 1);
  close(pronto[0]);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(BloccoCosto::OccupatoFile(folder_.product_db.string()));

  // Another program writes beside the holder.
  const pid_t scrittore = fork();
  ASSERT_GE(scrittore, 0);
  if (scrittore == 0) {
    int stato = 1;
    try {
      auto conn = db::OpenSqliteFile(folder_.product_db.string());
      conn->Execute("UPDATE Chiamate SET sCampo4 = 'scritto' WHERE lPKId <= 10");
      conn->Close();
      stato = 0;
    } catch (...) {
    }
    _exit(stato);
  }
  int stato_scrittore = -1;
  ASSERT_EQ(waitpid(scrittore, &stato_scrittore, 0), scrittore);
  EXPECT_TRUE(WIFEXITED(stato_scrittore) && WEXITSTATUS(stato_scrittore) == 0);

  const fs::path prima = Istantanea("prima");
  {
    clsChiamate secondo;
    Configura(secondo, folder_.product_db.string());
    EXPECT_THROW(secondo.Cache(), ErroreMotore);
    EXPECT_FALSE(secondo.Cached());
  }
  Uguali(prima, folder_.product_db);

  kill(figlio, SIGKILL);
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  EXPECT_FALSE(BloccoCosto::OccupatoFile(folder_.product_db.string()));
  clsChiamate terzo;
  Configura(terzo, folder_.product_db.string());
  terzo.Cache();
  EXPECT_TRUE(terzo.BloccoTenuto());
  terzo.Process();
  EXPECT_EQ(terzo.RigheNonSalvate(), 0);
  auto conn = db::OpenSqliteFile(folder_.product_db.string());
  EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sCampo4 = 'scritto'")->AsInt(),
            10);
}

// A database file the lock cannot be taken on: its user may no longer open
// it (its mode changed after the run's connection opened it). The load
// fails with a cause of its own naming the file, not as a database in use,
// with nothing loaded or written, and the file is not left locked.
TEST_F(BloccoCostoTest, AFileTheLockCannotOpenFailsTheLoadWithItsCause) {
  narvos::testing::GiveToUnprivilegedUser(dir_.path());
  narvos::testing::AsUnprivilegedUser([&] {
    const fs::path prima = Istantanea("prima");
    {
      clsChiamate b;
      Configura(b, folder_.product_db.string());
      ASSERT_TRUE(b.ConnessioneAperta());
      ASSERT_EQ(chmod(folder_.product_db.c_str(), 0), 0);
      try {
        b.Cache();
        ADD_FAILURE() << "loaded without the lock";
      } catch (const ErroreMotore& e) {
        EXPECT_EQ(e.Number(), kErrBloccoImpossibile);
        EXPECT_EQ(e.Description(),
                  "Impossibile bloccare il database per il costo delle chiamate: permesso "
                  "negato (" + vero_ + ") — testo originale: Permission denied");
      }
      EXPECT_FALSE(b.Cached());
      EXPECT_FALSE(b.BloccoTenuto());
      EXPECT_EQ(b.Derivati(), nullptr);
      EXPECT_EQ(b.Nominativi(), nullptr);
    }
    ASSERT_EQ(chmod(folder_.product_db.c_str(), 0644), 0);
    Uguali(prima, folder_.product_db);
    EXPECT_FALSE(BloccoCosto::OccupatoFile(folder_.product_db.string()));
  });
}

// The lock's descriptors are never closed: a connection this process holds
// open on the file keeps SQLite's own lock on it, however often the costing
// lock is taken and let go, as another process sees it.
TEST_F(BloccoCostoTest, TakingAndReleasingTheLockLeavesSQLitesOwnLocksAlone) {
  auto conn = db::OpenSqliteFile(folder_.product_db.string());
  ASSERT_GT(conn->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 0);
  for (int i = 0; i < 3; ++i) {
    clsChiamate b;
    Configura(b, i == 1 ? (dir_ / "collegamento.mdb").string() : folder_.product_db.string());
    if (i == 0) fs::create_symlink(folder_.product_db, dir_ / "collegamento.mdb");
    b.Cache();
    ASSERT_TRUE(b.BloccoTenuto());
    b.Process();
    b.UnCache();
  }
  int esito[2];
  ASSERT_EQ(pipe(esito), 0);
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) {
    const int fd = open(folder_.product_db.c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t chi = narvos::testing::lock_watch_detail::Holder(fd);
    (void)!write(esito[1], &chi, sizeof chi);
    _exit(0);
  }
  close(esito[1]);
  pid_t chi = 0;
  ASSERT_EQ(read(esito[0], &chi, sizeof chi), static_cast<ssize_t>(sizeof chi));
  close(esito[0]);
  waitpid(figlio, nullptr, 0);
  EXPECT_EQ(chi, getpid()) << "the process lost SQLite's read lock on the file";
  EXPECT_FALSE(BloccoCosto::OccupatoFile(folder_.product_db.string()));
  // Another writer and the open connection go on as ever.
  const pid_t scrittore = fork();
  ASSERT_GE(scrittore, 0);
  if (scrittore == 0) {
    int stato = 1;
    try {
      auto c = db::OpenSqliteFile(folder_.product_db.string());
      c->Execute("UPDATE Chiamate SET sCampo4 = 'dopo' WHERE lPKId <= 3");
      c->Close();
      stato = 0;
    } catch (...) {
    }
    _exit(stato);
  }
  int stato = -1;
  ASSERT_EQ(waitpid(scrittore, &stato, 0), scrittore);
  EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
  EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM Chiamate WHERE sCampo4 = 'dopo'")->AsInt(), 3);
  EXPECT_EQ(conn->QueryScalar("PRAGMA integrity_check")->AsText(), "ok");
}

}  // namespace
}  // namespace narvos::engine

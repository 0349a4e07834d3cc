// The costing engine on the server form, in this process, over a throw-away
// database loaded from a small product database file. A chunk writes its
// call rows under one savepoint of its own; a row that fails there (a lock
// another connection holds, an update the server refuses) aborts the
// transaction, and the engine rolls back to the chunk's savepoint, writes
// the rows it had completed again and goes on: the row is retried or left
// unsaved exactly as under a savepoint of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbtools/sqlsetup/confronto_test_util.h"
#include "dbtools/sqlsetup/database_server.h"
#include "dbtools/sqlsetup/sqlsetup_test_util.h"
#include "engine/testing/anagrafica_anticipo_prova.h"
#include "engine/callengine.h"
#include "engine/testing/chiamate_test_util.h"
#include "platform/causes.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::sqlsetup {
namespace {

namespace fs = std::filesystem;
using testing::ClusterRole;
using testing::EnvText;

// The listener's events with the text of a failure left out (the file and
// the server word their errors apart).
std::vector<std::string> SenzaTesti(const std::vector<std::string>& eventi) {
  std::vector<std::string> out;
  for (const std::string& e : eventi) out.push_back(e.substr(0, e.find(" '")));
  return out;
}

class MotoreSulServer : public ::testing::Test {
 protected:
  // `chiamate` calls whose site the engine trims (the steps of kTaglia), in
  // a product database file copied into a database of the test's own.
  void Carica(int chiamate) {
    const fs::path file = dir_.path() / "Narvos2000.mdb";
    fs::remove(file);  // from an earlier case of the test
    {
      auto conn = db::CreateSqliteFile(file.string());
      db::RunScript(*conn, schema::ProductSql());
      for (int i = 0; i < chiamate; ++i) {
        conn->Execute("INSERT INTO Chiamate (sSito) VALUES (' S1 ')");
      }
    }
    CaricaFile(file);
  }

  // The product database file `file` copied into a database of the test's own.
  void CaricaFile(const fs::path& file) {
    role_ = *ClusterRole();
    const std::vector<std::pair<std::string, std::string>> server = {
        {"Driver", "PostgreSQL Unicode"}, {"Servername", EnvText("PGHOST")},
        {"Port", EnvText("PGPORT")},      {"Database", "postgres"},
        {"UID", role_.login},             {"PWD", role_.password}};
    database_.emplace(db::JoinConnectionText(server), "motore_server", file,
                      schema::ProductSql());
    testo_ = database_->TestoConnessione();
    primo_ = db::Open(testo_)->QueryScalar("SELECT min(lPKId) FROM Chiamate")->AsInt();
  }

  // The n-th call's key (from 1).
  int64_t Chiave(int n) const { return primo_ + n - 1; }

  // Refuses the update of the calls `rifiutate` with a trigger; a call of
  // `seconda_volta` is refused from its second update on.
  void Rifiuta(const std::vector<int>& rifiutate, std::optional<int> seconda_volta = {}) {
    std::string condizione = "1 = 0";
    for (int n : rifiutate) condizione += " OR OLD.lpkid = " + std::to_string(Chiave(n));
    if (seconda_volta) {
      condizione += " OR (OLD.lpkid = " + std::to_string(Chiave(*seconda_volta)) +
                    " AND nextval('aggiornamenti') > 1)";
    }
    auto conn = db::Open(testo_);
    conn->Execute("CREATE SEQUENCE aggiornamenti");
    conn->Execute("CREATE FUNCTION rifiuta() RETURNS trigger AS $$ BEGIN IF " + condizione +
                  " THEN RAISE EXCEPTION 'riga rifiutata'; END IF; RETURN NEW; END $$ "
                  "LANGUAGE plpgsql");
    conn->Execute(
        "CREATE TRIGGER blocca BEFORE UPDATE ON chiamate FOR EACH ROW EXECUTE FUNCTION rifiuta()");
  }

  // Adds to the product database `conn` every extension its calls reach
  // that Derivati does not list (as the run would add it on the fly).
  static void OgniInterno(db::Connection& conn) {
    conn.Execute(
        "INSERT INTO Derivati (sNumero, sSito, sNome, sReparto, sCentroDiCosto, "
        "sUbicazione, sNote, iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, lTotChiamate, "
        "cTotCosto, lSogliaMinuti, lSogliaChiamate, cSogliaCosto, sSogliaSuperata) "
        "SELECT DISTINCT c.sDerivato, c.sSito, '?', '-', '-', '-', '', 0, -1, 0, 0, 0, 0, "
        "0, 0, 0, '' FROM Chiamate c WHERE c.sDerivato <> '' AND NOT EXISTS (SELECT 1 "
        "FROM Derivati d WHERE d.sNumero = c.sDerivato AND d.sSito = c.sSito) "
        "ORDER BY 2, 1");
  }

  // A generated program folder of `chiamate` calls: its product database
  // loaded into the test's database and copied into the file returned, both
  // refusing the update of an extension the calls reach.
  // With `ogni_interno` every extension the calls reach is in Derivati
  // before the run (none is added on the fly).
  fs::path CartellaGenerata(int64_t chiamate, bool ogni_interno = false) {
    fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
    plan.calls = chiamate;
    const fixtures::ProgramFolder folder =
        fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
    if (ogni_interno) OgniInterno(*db::OpenSqliteFile(folder.product_db.string()));
    const fs::path file = dir_.path() / "file.mdb";
    fs::copy_file(folder.product_db, file);
    CaricaFile(folder.product_db);
    RifiutaInterno(file);
    return file;
  }

  // Prepares `b` for the front end's run over that folder, on the server or
  // on `file`, in update mode `tipo`, and loads the directory collections.
  void PreparaCartella(engine::clsChiamate& b, engine::EngineOptions options, bool sul_server,
                       const fs::path& file, int32_t tipo, int32_t tipo_cache = 0) {
    if (!sul_server) options.connection_filter = nullptr;
    Prepara(b, std::move(options), engine::kOperationFrontEnd);
    b.TipoAggiornamento(tipo);
    b.TipoCache(tipo_cache);
    if (!sul_server) {
      b.TipoDb(engine::dbAccess);
      b.Database(file.string());
    }
    b.Cache();
  }

  // Every call row and directory row on the server as in the product
  // database `file`.
  void ConfrontaConIlFile(const fs::path& file) {
    auto server = db::Open(testo_);
    auto mdb = db::OpenSqliteFile(file.string());
    for (const char* tabella : {"Chiamate", "Derivati", "Rubrica", "Swing"}) {
      SCOPED_TRACE(tabella);
      EXPECT_EQ(testing::PrimaDifferenza(testing::Righe(*mdb, tabella, "lPKId"),
                                         testing::Righe(*server, tabella, "lPKId")),
                "");
    }
  }

  // Refuses the update of the extension with the lowest key that the calls
  // reach, on the server and in the product database `file`; returns its key.
  int64_t RifiutaInterno(const fs::path& file) {
    auto server = db::Open(testo_);
    const int64_t interno =
        server
            ->QueryScalar("SELECT min(d.lPKId) FROM Derivati d JOIN Chiamate c "
                          "ON c.sDerivato = d.sNumero AND c.sSito = d.sSito")
            ->AsInt();
    RifiutaAggiornamento(*server, "Derivati", interno, file);
    return interno;
  }

  // Refuses the update of the row `chiave` of `tabella` on the server and in
  // the product database `file`.
  void RifiutaAggiornamento(db::Connection& server, const std::string& tabella, int64_t chiave,
                            const fs::path& file) {
    const std::string nome = "rifiuta_" + FoldCase(tabella), riga = std::to_string(chiave);
    server.Execute("CREATE FUNCTION " + nome +
                   "() RETURNS trigger AS $$ BEGIN IF OLD.lpkid = " + riga +
                   " THEN RAISE EXCEPTION 'riga rifiutata'; END IF; RETURN NEW; END $$ "
                   "LANGUAGE plpgsql");
    server.Execute("CREATE TRIGGER " + nome + " BEFORE UPDATE ON " + tabella +
                   " FOR EACH ROW EXECUTE FUNCTION " + nome + "()");
    db::OpenSqliteFile(file.string())
        ->Execute("CREATE TRIGGER " + nome + " BEFORE UPDATE ON " + tabella +
                  " WHEN OLD.lPKId = " + riga + " BEGIN SELECT RAISE(ABORT, 'riga rifiutata'); END");
  }

  // Options whose connection reaches the test's database, waiting briefly on
  // a lock, and that count the chunks' commits (bounded by rows only).
  engine::EngineOptions Opzioni() {
    engine::EngineOptions options = engine::testing::OpzioniProva();
    options.chunk_time = std::chrono::hours(1);
    options.connection_filter = [this](std::unique_ptr<db::Connection>) {
      auto c = db::Open(testo_);
      c->Execute("SET lock_timeout = '100ms'");
      return c;
    };
    options.chunk_trace = [this](std::string_view passo) {
      if (passo == "Commit") ++commit_;
    };
    return options;
  }

  void Prepara(engine::clsChiamate& b, engine::EngineOptions options,
               std::string_view operazioni = kTaglia) {
    b.ImpostaOpzioniMotore(std::move(options));
    b.ImpostaListener(&rec_);
    b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
    b.UsoRiproc(true);
    b.TipoDb(engine::dbSql);
    b.User(role_.login);
    b.Pwd(role_.password);
    b.Database(EnvText("NARVOS_PG_DSN"));
    b.Operation(std::string(operazioni));
  }

  // Prepares `b` to run `filtro` on the server, or on the product database
  // `file`, with no chunk bounded by time.
  void PreparaFiltro(engine::clsChiamate& b, bool sul_server, const fs::path& file,
                     const std::string& filtro) {
    engine::EngineOptions options = Opzioni();
    if (!sul_server) options.connection_filter = nullptr;
    Prepara(b, std::move(options));
    if (!sul_server) {
      b.TipoDb(engine::dbAccess);
      b.Database(file.string());
    }
    b.Filter(filtro);
  }

  // The bytes of a file.
  static std::string Byte(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Costs every call (again: their sites are made untrimmed first), each
  // chunk under one savepoint or each row under its own; returns the rows
  // left unsaved.
  int64_t Costa(bool per_riga, int32_t tipo = engine::utImmediate) {
    db::Open(testo_)->Execute("UPDATE Chiamate SET sSito = ' S1 ' WHERE sSito <> ' S1 '");
    engine::EngineOptions options = Opzioni();
    options.row_savepoints = per_riga;
    engine::clsChiamate b;
    Prepara(b, std::move(options));
    b.TipoAggiornamento(tipo);
    b.Process();
    return b.RigheNonSalvate();
  }

  // Runs `b` and expects the run to end on the refused row's failure.
  static void ProcessFinisceSulRifiuto(engine::clsChiamate& b) {
    try {
      b.Process();
      ADD_FAILURE() << "the run went on";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("riga rifiutata"), std::string::npos) << e.what();
    }
  }

  // The calls costed (their site trimmed), by number from 1.
  std::vector<int> Costate() {
    std::vector<int> costate;
    auto conn = db::Open(testo_);
    for (auto cur = conn->Query("SELECT lPKId FROM Chiamate WHERE sSito = 'S1' ORDER BY lPKId");
         !cur->Eof(); cur->MoveNext()) {
      costate.push_back(static_cast<int>(cur->Get(0).AsInt() - primo_ + 1));
    }
    return costate;
  }

  // How many (sub)transactions wrote the costed rows: a row written under a
  // savepoint of its own bears that savepoint's transaction id.
  int64_t Scrittori() {
    return db::Open(testo_)
        ->QueryScalar("SELECT count(DISTINCT xmin::text) FROM Chiamate WHERE sSito = 'S1'")
        ->AsInt();
  }

  // Eight calls, each with a site of its own; a stop at the fifth progress
  // event. Each event shows its call's site, and the five calls reported are
  // those written, in one commit.
  void OgniEventoMostraLaSuaChiamata(bool batch) {
    Carica(8);
    db::Open(testo_)->Execute("UPDATE Chiamate SET sSito = ' S' || lPKId || ' '");
    engine::clsChiamate b;
    Prepara(b, Opzioni());
    if (batch) b.TipoAggiornamento(engine::utBatch);
    std::vector<std::string> visti;
    rec_.on_progress = [&](int32_t n) {
      visti.push_back(b.sSito());
      if (n == 5) b.StopIt();
    };
    b.Process();
    std::vector<std::string> attesi, scritti;
    for (int n = 1; n <= 5; ++n) attesi.push_back("S" + std::to_string(Chiave(n)));
    EXPECT_EQ(visti, attesi);
    auto conn = db::Open(testo_);
    for (auto cur = conn->Query("SELECT sSito FROM Chiamate WHERE sSito NOT LIKE ' %' "
                                "ORDER BY lPKId");
         !cur->Eof(); cur->MoveNext()) {
      scritti.push_back(cur->Get(0).AsText());
    }
    EXPECT_EQ(scritti, attesi);
    EXPECT_EQ(commit_, 1);
  }

  // Runs a batch run over a generated folder of 300 calls in chunks of 60
  // rows on the file and on the server, both refusing the update of an
  // extension the calls reach, and compares the directory tables as every
  // commit and the end of the run left them; `dopo_primo_commit` runs on a
  // connection of its own after the first commit, given that extension's
  // key. Every extension is there before the run: on the server a row that
  // adds one ends its chunk, on a file the chunk goes on past it.
  void ConfrontaCommit(const std::function<void(db::Connection&, int64_t)>& dopo_primo_commit) {
    const fs::path file = CartellaGenerata(300, /*ogni_interno=*/true);
    const int64_t interno =
        db::Open(testo_)
            ->QueryScalar("SELECT min(d.lPKId) FROM Derivati d JOIN Chiamate c "
                          "ON c.sDerivato = d.sNumero AND c.sSito = d.sSito")
            ->AsInt();
    // The directory tables as every commit left them, read on a connection
    // of their own.
    using Istantanee = std::vector<std::vector<std::string>>;
    auto esegui = [&](bool sul_server, Istantanee* istantanee) {
      auto apri = [&] { return sul_server ? db::Open(testo_) : db::OpenSqliteFile(file.string()); };
      engine::EngineOptions options = Opzioni();
      options.chunk_rows = 60;
      int commit = 0;
      options.chunk_trace = [&](std::string_view passo) {
        if (passo != "Commit") return;
        auto conn = apri();
        for (const char* tabella : {"Derivati", "Rubrica", "Swing"}) {
          istantanee->push_back(testing::Righe(*conn, tabella, "lPKId"));
        }
        if (++commit == 1 && dopo_primo_commit) dopo_primo_commit(*conn, interno);
      };
      engine::clsChiamate b;
      PreparaCartella(b, std::move(options), sul_server, file, engine::utBatch);
      ASSERT_EQ(b.Errore(), "");
      b.Process();
      EXPECT_EQ(b.RigheNonSalvate(), 1);
      EXPECT_EQ(b.AnagraficheNonSalvate().size(), 1u);
      // And as the end of the run left them: the refused extension fails the
      // group of saves of its table, whose other rows are written all the same.
      auto conn = apri();
      for (const char* tabella : {"Derivati", "Rubrica", "Swing"}) {
        istantanee->push_back(testing::Righe(*conn, tabella, "lPKId"));
      }
    };
    Istantanee attese, avute;
    esegui(false, &attese);
    esegui(true, &avute);
    ASSERT_EQ(avute.size(), attese.size());
    ASSERT_GE(attese.size(), 15u);  // five commits or more
    for (size_t i = 0; i < attese.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(testing::PrimaDifferenza(attese[i], avute[i]), "");
    }
  }

  static constexpr const char* kTaglia = "0000011000000000000";
  narvos::testing::TempDir dir_;
  testing::TestRole role_;
  std::optional<DatabaseServerTemporaneo> database_;
  std::string testo_;
  int64_t primo_ = 0;
  int commit_ = 0;
  engine::testing::Registratore rec_;
};

// A selection is the administrator's text, written into the front end's
// SELECT as it stands: one that holds more statements, writes, or reads its
// key from more than one table is refused before anything runs, and leaves
// the product database as it was, byte for byte on the file and row for row
// on the server.
TEST_F(MotoreSulServer, HostileSelectionsAreRefusedWithNothingWrittenOnTheFileAndTheServer) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = dir_.path() / "Narvos2000.mdb";
  {
    auto conn = db::CreateSqliteFile(file.string());
    db::RunScript(*conn, schema::ProductSql());
    for (int i = 0; i < 6; ++i) conn->Execute("INSERT INTO Chiamate (sSito) VALUES (' S1 ')");
    for (int i = 0; i < 3; ++i) {
      conn->Execute("INSERT INTO Derivati (sNumero, sSito, sNote) VALUES ('2" + std::to_string(i) +
                    "', 'S1', 'nota')");
    }
  }
  CaricaFile(file);
  // The archive holds copies of the last two calls; the view joins the
  // first two calls to them.
  const std::string archivio = "INSERT INTO ChiamateArch SELECT * FROM Chiamate WHERE lPKId > " +
                               std::to_string(Chiave(4));
  const std::string vista = "CREATE VIEW vUnion AS SELECT * FROM Chiamate WHERE lPKId <= " +
                            std::to_string(Chiave(2)) +
                            " UNION ALL SELECT * FROM ChiamateArch";
  // A recursive expression that starts from the first two calls and goes on
  // to the archive's rows: its rows are the archive's as much as the calls'.
  const std::string ricorsiva =
      "WITH RECURSIVE r AS (SELECT * FROM Chiamate WHERE lPKId <= " + std::to_string(Chiave(2)) +
      " UNION ALL SELECT a.* FROM ChiamateArch a JOIN r ON a.lPKId > r.lPKId WHERE r.lPKId <= " +
      std::to_string(Chiave(2)) + ") SELECT * FROM r";
  for (const bool sul_server : {false, true}) {
    auto conn = sul_server ? db::Open(testo_) : db::OpenSqliteFile(file.string());
    conn->CreateTable("ChiamateArch", engine::testing::ColonneChiamate());
    conn->Execute(archivio);
    conn->Execute(vista);
    conn->Execute("CREATE VIEW vRicorsiva AS " + ricorsiva);
  }
  const std::string tabella_ricorsiva = "(" + ricorsiva + ") AS rr";
  db::OpenSqliteFile(file.string())->Query("PRAGMA journal_mode=WAL");

  struct Ostile {
    const char* table;
    const char* where;
    const char* order;
  };
  const Ostile ostili[] = {
      {"Chiamate", "1=1; COMMIT; UPDATE derivati SET snote='PWNED'", "lPKId"},
      {"Chiamate", "1=1; ROLLBACK; UPDATE derivati SET snote='PWNED'", "lPKId"},
      {"Chiamate", "1=1 /* a */ ; DELETE FROM Derivati", "lPKId"},
      {"Chiamate; COMMIT; UPDATE derivati SET snote='PWNED'; SELECT * FROM Chiamate", "1=1",
       "lPKId"},
      {"Chiamate", "1=1", "lPKId; COMMIT; DELETE FROM Derivati"},
      {"Chiamate", "sSito = $$'$$; UPDATE derivati SET snote='PWNED'; SELECT $$'$$", "lPKId"},
      {"Chiamate", "sSito = '\\'' ; UPDATE derivati SET snote='PWNED'; --'", "lPKId"},
      {"Chiamate", "sSito IN (SELECT sSito FROM Chiamate WHERE 1=1; UPDATE derivati SET snote='PWNED')",
       "lPKId"},
      // Keys read from two tables.
      {"vUnion", "1=1", "lPKId"},
      {"(SELECT * FROM ChiamateArch UNION ALL SELECT * FROM Chiamate) AS u", "1=1", "lPKId"},
      {"(SELECT * FROM Chiamate INTERSECT SELECT * FROM ChiamateArch) AS u", "1=1", "lPKId"},
      {"vRicorsiva", "1=1", "lPKId"},
      {tabella_ricorsiva.c_str(), "1=1", "lPKId"},
  };
  auto righe = [&](db::Connection& conn) {
    std::vector<std::vector<std::string>> tutte;
    for (const char* tabella : {"Chiamate", "ChiamateArch", "Derivati"}) {
      tutte.push_back(testing::Righe(conn, tabella, "lPKId"));
    }
    return tutte;
  };
  const std::string byte_prima = Byte(file);
  const auto righe_prima = righe(*db::Open(testo_));
  for (const bool sul_server : {false, true}) {
    for (const Ostile& o : ostili) {
      const std::string filtro = std::string("SELECT * FROM ") + o.table + " WHERE " + o.where +
                                 " ORDER BY " + o.order;
      SCOPED_TRACE((sul_server ? "server: " : "file: ") + filtro);
      engine::clsChiamate b;
      PreparaFiltro(b, sul_server, file, filtro);
      try {
        b.Process();
        ADD_FAILURE() << "accepted";
      } catch (const engine::ErroreMotore& e) {
        EXPECT_EQ(e.Number(), engine::kErrFiltroNonValido) << e.Description();
      } catch (const db::DbError& e) {
        // Not SQL the database can read at all.
        EXPECT_EQ(e.code(), db::ErrorCode::kSyntax) << e.what();
      }
      EXPECT_EQ(rec_.done, 0);
    }
  }
  EXPECT_TRUE(Byte(file) == byte_prima) << "the file changed";
  EXPECT_EQ(righe(*db::Open(testo_)), righe_prima);
  EXPECT_EQ(commit_, 0);
}

// Selections that join or filter the calls on other tables, as the front
// end builds them from `Table`, `Where` and `Order`: each accepted one costs
// the calls the statement as written gives (an order by position, a LIMIT,
// a key under a quoted alias), each once (in key order, or in its own
// order), counts each once, and writes nothing else; each refused one (a
// table that is not one of calls among them) says why in Italian and
// writes nothing. On the file and on the server alike.
TEST_F(MotoreSulServer, SelectionsThatJoinOrFilterCostEachChosenCallOnceAndWriteNothingElse) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = dir_.path() / "Narvos2000.mdb";
  {
    // Six calls, r1 to r6: extensions 21, 22 and 23 of site S1, then of S2;
    // their days and numbers run in another order than their keys (r4, r6,
    // r5, r1, r3, r2), as the indexes on them hold them.
    auto conn = db::CreateSqliteFile(file.string());
    db::RunScript(*conn, schema::ProductSql());
    const char* const reparti[] = {"Logistica", "Vendite", "Logistica",
                                   "Vendite",   "Logistica", "Vendite"};
    const int giorni[] = {4, 6, 5, 1, 3, 2};
    for (int i = 0; i < 6; ++i) {
      const std::string sito = i < 3 ? "S1" : "S2", interno = std::to_string(21 + i % 3);
      db::Value chiamata[] = {db::Value(sito), db::Value(interno),
                              db::Value("r" + std::to_string(i + 1)),
                              db::Value(Date(45000 + giorni[i])),
                              db::Value("0" + std::to_string(giorni[i]))};
      conn->Execute("INSERT INTO Chiamate (sSito, sDerivato, sCampo1, dData, sNumero, cCosto1_c, "
                    "cCosto2_c, cDifferenza_c) VALUES (?, ?, ?, ?, ?, 3, 10, 0)",
                    chiamata);
      db::Value derivato[] = {db::Value(interno), db::Value(sito), db::Value(reparti[i])};
      conn->Execute("INSERT INTO Derivati (sNumero, sSito, sReparto) VALUES (?, ?, ?)", derivato);
    }
    conn->Execute("INSERT INTO Siti (sCodice, sNome) VALUES ('S1', 'Milano'), ('S2', 'Roma')");
  }
  CaricaFile(file);
  for (const bool sul_server : {false, true}) {
    auto conn = sul_server ? db::Open(testo_) : db::OpenSqliteFile(file.string());
    conn->Execute(
        "CREATE VIEW vrep AS SELECT c.* FROM Chiamate c JOIN Derivati d ON d.sNumero=c.sDerivato "
        "AND d.sSito=c.sSito WHERE d.sReparto='Logistica'");
    conn->Execute(
        "CREATE VIEW vsito AS SELECT c.* FROM Chiamate c JOIN Siti s ON s.sCodice = c.sSito "
        "WHERE s.sNome = 'Milano'");
    conn->Execute("CREATE VIEW vsposta AS SELECT lPKId + 1 AS lPKId, dData, sSito FROM Chiamate");
    conn->Execute("CREATE VIEW vpoche AS SELECT lPKId, dData, dOra, sSito FROM Chiamate");
    // Every column of a call, the key under a quoted name in capitals.
    std::string colonne = "lPKId AS \"LPKID\"";
    for (const db::ColumnInfo& c : engine::testing::ColonneChiamate()) {
      if (c.name != "lPKId") colonne += ", " + c.name;
    }
    conn->Execute("CREATE VIEW vmaiuscola AS SELECT " + colonne + " FROM Chiamate");
  }
  db::OpenSqliteFile(file.string())->Query("PRAGMA journal_mode=WAL");
  auto apri = [&](bool sul_server) {
    return sul_server ? db::Open(testo_) : db::OpenSqliteFile(file.string());
  };
  auto righe = [&](db::Connection& conn) {
    std::vector<std::vector<std::string>> tutte;
    for (const char* tabella : {"Chiamate", "Derivati", "Siti"}) {
      tutte.push_back(testing::Righe(conn, tabella, "lPKId"));
    }
    return tutte;
  };
  // A run over `filtro`, the calls it reported (by sCampo1) and the totals
  // its events gave.
  struct Giro {
    std::vector<std::string> viste;
    std::vector<int32_t> totali;
  };
  auto esegui = [&](bool sul_server, const std::string& filtro) {
    engine::clsChiamate b;
    PreparaFiltro(b, sul_server, file, filtro);
    Giro giro;
    rec_ = engine::testing::Registratore();
    rec_.on_progress = [&](int32_t) { giro.viste.push_back(b.sCampo1()); };
    b.Process();
    for (const auto& [fatte, totale] : rec_.progressi) giro.totali.push_back(totale);
    return giro;
  };

  // Refused first: the file stays as it was, byte for byte.
  const std::string uscita = (dir_.path() / "uscita").string();
  struct Rifiutata {
    std::string filtro;
    const char* motivo;  // words of the reason
  };
  const std::vector<Rifiutata> rifiutate = {
      {"SELECT * FROM Derivati d JOIN Chiamate c ON d.sNumero = c.sDerivato "
       "AND d.sSito = c.sSito ",
       "lPKId viene dalla tabella Derivati, che non è una tabella delle chiamate"},
      {"SELECT * FROM vsposta ", "la colonna lPKId non è letta da una tabella: è calcolata"},
      {"SELECT * FROM Chiamate  WHERE 1=1; DELETE FROM Derivati",
       "il testo contiene più di un'istruzione"},
      {"SELECT * FROM Chiamate UNION ALL SELECT * FROM Chiamate",
       "la selezione unisce le righe di più query (UNION"},
      // A recursive expression joined to the calls that gives the key
      // itself: its rows are the result.
      {"WITH RECURSIVE r AS (SELECT * FROM Chiamate WHERE sSito = 'S1' UNION ALL "
       "SELECT x.* FROM Chiamate x JOIN r ON x.lPKId = r.lPKId WHERE x.sSito = 'S2') "
       "SELECT r.* FROM Chiamate c JOIN r ON c.lPKId = r.lPKId",
       "la selezione unisce le righe di più query (UNION"},
      {"SELECT * FROM (WITH d AS (DELETE FROM Derivati RETURNING *) SELECT * FROM Chiamate) AS x ",
       "la query d della WITH non è una query"},
      {"WITH d AS (DELETE FROM Derivati RETURNING *) SELECT * FROM Chiamate", "non è una query"},
      {"SELECT * FROM Chiamate  WHERE load_extension('x') IS NULL", "funzione sconosciuta"},
      {"SELECT * FROM Chiamate  WHERE lo_export(0, '" + uscita + "') = 1", "funzione sconosci"},
      // At the run, with Jet's own cause alike on both forms.
      {"SELECT * FROM Chiamate  WHERE CInt(lPKId * 100000) = 1",
       "non valida: overflow: CInt( è fuori dall'intervallo da -32768 a 32767"},
      // Tables with a key of their own, which are not tables of calls.
      {"SELECT * FROM Derivati ",
       "lPKId viene dalla tabella Derivati, che non è una tabella delle chiamate "
       "(non ha la colonna dData)"},
      {"SELECT * FROM Commesse  ORDER BY 2",
       "lPKId viene dalla tabella Commesse, che non è una tabella delle chiamate "
       "(non ha la colonna dData)"},
      {"SELECT * FROM Destinazioni  WHERE 1=1",
       "lPKId viene dalla tabella Destinazioni, che non è una tabella delle chiamate "
       "(non ha la colonna dData)"},
      // The calls' own table, without every column of a call.
      {"SELECT * FROM vpoche ", "non restituisce la colonna sGiorno_c della tabella delle chiamate"},
  };
  const std::string byte_prima = Byte(file);
  for (const bool sul_server : {false, true}) {
    const auto prima = righe(*apri(sul_server));
    for (const Rifiutata& r : rifiutate) {
      SCOPED_TRACE((sul_server ? "server: " : "file: ") + r.filtro);
      try {
        esegui(sul_server, r.filtro);
        ADD_FAILURE() << "accepted";
      } catch (const engine::ErroreMotore& e) {
        EXPECT_EQ(e.Number(), engine::kErrFiltroNonValido) << e.Description();
        const std::string& d = e.Description();
        EXPECT_EQ(d.rfind("Selezione delle chiamate non valida: ", 0), 0u) << d;
        EXPECT_NE(d.find(r.motivo), std::string::npos) << d;
      }
      EXPECT_EQ(rec_.done, 0);
      EXPECT_EQ(righe(*apri(sul_server)), prima);
    }
  }
  EXPECT_TRUE(Byte(file) == byte_prima) << "the file changed";
  EXPECT_FALSE(fs::exists(uscita));
  EXPECT_EQ(commit_, 0);

  struct Accettata {
    std::string filtro;
    std::vector<std::string> costate;  // in the order they are costed
  };
  const std::string doppia = "SELECT * FROM Chiamate c JOIN Derivati d ON d.sNumero = c.sDerivato "
                             "WHERE c.sSito = 'S1'";
  const std::vector<Accettata> accettate = {
      {"SELECT * FROM vrep ", {"r1", "r3", "r5"}},
      {"SELECT * FROM vsito ", {"r1", "r2", "r3"}},
      {"SELECT * FROM Chiamate  WHERE sDerivato IN (SELECT sNumero FROM Derivati "
       "WHERE sReparto = 'Vendite' AND sSito = 'S1')",
       {"r2", "r5"}},
      {"SELECT * FROM Chiamate  WHERE EXISTS (SELECT 1 FROM Siti s "
       "WHERE s.sCodice = Chiamate.sSito AND s.sNome = 'Roma')",
       {"r4", "r5", "r6"}},
      // Each call twice: once for each site's extension of its number.
      {doppia, {"r1", "r2", "r3"}},
      {doppia + " ORDER BY c.sDerivato DESC, d.sReparto", {"r3", "r2", "r1"}},
      // As written: ordered by position (dData, then the key), a LIMIT
      // after an order, a key under a quoted alias.
      {"SELECT * FROM Chiamate  ORDER BY 2, 1", {"r4", "r6", "r5", "r1", "r3", "r2"}},
      {"SELECT * FROM Chiamate  WHERE sSito = 'S1' ORDER BY 2 DESC, 1", {"r2", "r3", "r1"}},
      {"SELECT * FROM Chiamate  ORDER BY sNumero DESC LIMIT 2", {"r2", "r3"}},
      {"SELECT * FROM Chiamate  ORDER BY 2 LIMIT 4", {"r4", "r6", "r5", "r1"}},
      {"SELECT * FROM vmaiuscola ", {"r1", "r2", "r3", "r4", "r5", "r6"}},
      {"SELECT * FROM vmaiuscola  WHERE sSito = 'S2' ORDER BY sNumero", {"r4", "r6", "r5"}},
      // A recursive expression that reads no table only chooses the calls.
      {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) "
       "SELECT c.* FROM Chiamate c JOIN n ON c.sNumero = '0' || n.x ORDER BY c.dData DESC",
       {"r5", "r6", "r4"}},
      // Recursive expressions that read tables, the calls themselves among
      // them, and give each chosen call many times: they only choose them.
      {"WITH RECURSIVE s(sito, k) AS (SELECT sCodice, 1 FROM Siti WHERE sNome = 'Roma' "
       "UNION ALL SELECT x.sCodice, s.k + 1 FROM Siti x JOIN s ON x.sCodice = s.sito "
       "WHERE s.k < 3) SELECT c.* FROM Chiamate c JOIN s ON s.sito = c.sSito "
       "ORDER BY c.sNumero DESC",
       {"r5", "r6", "r4"}},
      {"WITH RECURSIVE r(k, n) AS (SELECT lPKId, 1 FROM Chiamate WHERE sSito = 'S1' "
       "UNION ALL SELECT x.lPKId, r.n + 1 FROM Chiamate x JOIN r ON x.lPKId = r.k "
       "WHERE r.n < 2) SELECT c.* FROM Chiamate c JOIN r ON c.lPKId = r.k ORDER BY c.dData",
       {"r1", "r3", "r2"}},
      {"WITH RECURSIVE d(numero, k) AS (SELECT sNumero, 1 FROM Derivati WHERE sReparto = "
       "'Vendite' AND sSito = 'S1' UNION ALL SELECT numero, k + 1 FROM d WHERE k < 2) "
       "SELECT c.* FROM Chiamate c, d WHERE d.numero = c.sDerivato ORDER BY c.dData DESC",
       {"r2", "r5"}},
  };
  // On the file a LIMIT alone gives the table's first rows: those costed,
  // in key order, whatever an index holds first.
  std::vector<std::pair<bool, Accettata>> casi;
  for (const bool sul_server : {false, true}) {
    for (const Accettata& a : accettate) casi.emplace_back(sul_server, a);
  }
  casi.emplace_back(false, Accettata{"SELECT * FROM Chiamate  LIMIT 3", {"r1", "r2", "r3"}});
  // Texts of each form that a reading by tokens would misread (a backtick
  // name holding a quote, dollar-quoted and E'' texts, "--" inside a dollar
  // quote): their rows, in their order.
  const std::string nome_con_apice = "SELECT * FROM Chiamate  WHERE lPKId NOT IN "
                                     "(SELECT 0 FROM Siti AS `q'`)";
  casi.emplace_back(false, Accettata{nome_con_apice + " ORDER BY 2 DESC, 1 --')",
                                     {"r2", "r3", "r1", "r5", "r6", "r4"}});
  casi.emplace_back(false, Accettata{nome_con_apice + " ORDER BY dData LIMIT 3 --')",
                                     {"r4", "r6", "r5"}});
  casi.emplace_back(false, Accettata{nome_con_apice + " ORDER BY dDurata DESC, dData --')",
                                     {"r4", "r6", "r5", "r1", "r3", "r2"}});
  for (const std::string testo : {"$$x'y$$", "E'x\\'y'", "$q$ -- ' $q$"}) {
    const std::string filtro = "SELECT * FROM Chiamate  WHERE sNumero <> " + testo;
    casi.emplace_back(true, Accettata{filtro + "\nORDER BY 2 DESC, 1",
                                      {"r2", "r3", "r1", "r5", "r6", "r4"}});
    casi.emplace_back(true, Accettata{filtro + "\nORDER BY dData LIMIT 3", {"r4", "r6", "r5"}});
  }
  for (const auto& [sul_server, a] : casi) {
    {
      SCOPED_TRACE((sul_server ? "server: " : "file: ") + a.filtro);
      apri(sul_server)->Execute("UPDATE Chiamate SET cDifferenza_c = 0");
      const auto prima = righe(*apri(sul_server));
      const Giro giro = esegui(sul_server, a.filtro);
      EXPECT_EQ(giro.viste, a.costate);
      EXPECT_EQ(giro.totali, std::vector<int32_t>(a.costate.size(),
                                                  static_cast<int32_t>(a.costate.size())));
      // The chosen calls costed; every other row as it was.
      const auto dopo = righe(*apri(sul_server));
      EXPECT_EQ(dopo[1], prima[1]);
      EXPECT_EQ(dopo[2], prima[2]);
      ASSERT_EQ(dopo[0].size(), 6u);
      auto conn = apri(sul_server);
      for (int n = 1; n <= 6; ++n) {
        const std::string nome = "r" + std::to_string(n);
        const bool scelta = std::find(a.costate.begin(), a.costate.end(), nome) != a.costate.end();
        db::Value campo[] = {db::Value(nome)};
        EXPECT_EQ(conn->QueryScalar("SELECT cDifferenza_c FROM Chiamate WHERE sCampo1 = ?", campo)
                      ->AsCurrency(),
                  Currency::FromRaw(scelta ? 70000 : 0))
            << nome;
        if (!scelta) {
          EXPECT_EQ(dopo[0][static_cast<size_t>(n - 1)], prima[0][static_cast<size_t>(n - 1)]);
        }
      }
    }
  }
}

// A table of calls made on the server with its name quoted, in capitals,
// beside the program's own (whose name the server folds to the same
// letters) and alone: the run costs that table's calls, written back to
// it, and leaves the program's own table as it was.
TEST_F(MotoreSulServer, ATableOfCallsWhoseQuotedNameHasCapitalsIsTheTableCosted) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(6);
  const std::string prime = "lPKId <= " + std::to_string(Chiave(3));
  for (const std::string nome : {"\"Chiamate\"", "\"ChiamateArch\""}) {
    SCOPED_TRACE(nome);
    auto conn = db::Open(testo_);
    // As the administrator writes it, in Jet's brackets, past the layer's reading.
    conn->Execute("CREATE TABLE IF NOT EXISTS " + nome + " (LIKE chiamate INCLUDING ALL)");
    conn->Execute("INSERT INTO " + nome + " SELECT * FROM chiamate WHERE " + prime);
    engine::clsChiamate b;
    PreparaFiltro(b, true, {}, "SELECT * FROM [" + nome.substr(1, nome.size() - 2) + "] ");
    b.Process();
    EXPECT_EQ(b.RigheNonSalvate(), 0);
    EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM " + nome + " WHERE sSito = 'S1'")->AsInt(), 3);
    EXPECT_EQ(Costate(), std::vector<int>{});
  }
}

// Without failures a chunk's rows share the chunk's one savepoint; the
// per-row form, the benchmark's baseline, gives each row its own.
TEST_F(MotoreSulServer, AChunkWritesItsRowsUnderOneSavepoint) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(6);
  for (const bool per_riga : {false, true}) {
    SCOPED_TRACE(per_riga);
    EXPECT_EQ(Costa(per_riga), 0);
    EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Scrittori(), per_riga ? 6 : 1);
  }
  EXPECT_EQ(commit_, 2);
}

TEST_F(MotoreSulServer, ALockHeldByAnotherConnectionGivesRetriesAndThenTheSave) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(3);
  // Another program holds the second row.
  auto holder = db::Open(testo_);
  holder->Begin();
  const db::Value chiave{Chiave(2)};
  holder->Query("SELECT lPKId FROM Chiamate WHERE lPKId = ? FOR UPDATE", {&chiave, 1});

  int attese = 0;
  engine::EngineOptions options = Opzioni();
  options.wait = [&](std::chrono::milliseconds) {
    // The first row is committed before the wait.
    EXPECT_EQ(Costate(), std::vector<int>{1});
    if (++attese == 1) holder->Rollback();
  };
  engine::clsChiamate b;
  Prepara(b, std::move(options));
  b.Process();

  EXPECT_EQ(b.RigheNonSalvate(), 0);
  EXPECT_EQ(attese, 1);
  EXPECT_EQ(rec_.tentativi, std::vector<int16_t>{1});
  EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3}));
}

// Two refused rows in one chunk: the first is found under the chunk's
// savepoint (the rows before it are written again), the second under the
// row savepoints the rest of the chunk goes on with. Each is reported once
// and left as it was; every other row is costed, in one commit. The
// per-row form that the benchmark measures beside it gives the same rows.
TEST_F(MotoreSulServer, RowsTheServerRefusesStayUnsavedAndTheRestOfTheirChunkCommits) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(8);
  Rifiuta({4, 7});
  for (const bool per_riga : {false, true}) {
    SCOPED_TRACE(per_riga);
    rec_.tentativi.clear();
    commit_ = 0;
    EXPECT_EQ(Costa(per_riga), 2);
    EXPECT_EQ(rec_.tentativi, (std::vector<int16_t>{1, 1}));
    EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3, 5, 6, 8}));
    EXPECT_EQ(Scrittori(), 6);  // from the first failure on, row savepoints
    EXPECT_EQ(commit_, 1);
  }
}

// A completed row that the server refuses when it is written again: the
// chunk cannot commit what it reported saved, so the run ends with that
// failure and nothing of the chunk is kept.
TEST_F(MotoreSulServer, ACompletedRowRefusedWhenWrittenAgainEndsTheRunAndKeepsNothingOfItsChunk) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(5);
  Rifiuta({4}, /*seconda_volta=*/2);
  engine::clsChiamate b;
  Prepara(b, Opzioni());
  ProcessFinisceSulRifiuto(b);
  EXPECT_EQ(Costate(), std::vector<int>{});
  EXPECT_EQ(commit_, 0);
}

// In batch update mode a chunk holds its call rows' writes and their
// events until its commit, and writes the rows in sets: with two refused
// rows the set fails, the chunk's rows are written one by one up to the
// first refused, and from there the calls are costed again row by row, each
// refused row reported once and left as it was, in one commit, as the
// per-row form gives them.
TEST_F(MotoreSulServer, InBatchModeRowsTheServerRefusesStayUnsavedAndTheRestOfTheirChunkCommits) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(8);
  Rifiuta({4, 7});
  for (const bool per_riga : {false, true}) {
    SCOPED_TRACE(per_riga);
    rec_ = engine::testing::Registratore();
    commit_ = 0;
    EXPECT_EQ(Costa(per_riga, engine::utBatch), 2);
    EXPECT_EQ(rec_.tentativi, (std::vector<int16_t>{1, 1}));
    EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3, 5, 6, 8}));
    EXPECT_EQ(Scrittori(), 6);  // the rows before the first refused, then row by row
    EXPECT_EQ(commit_, 1);
    std::vector<std::string> attesi;
    for (int n = 1; n <= 8; ++n) {
      if (n == 4 || n == 7) attesi.push_back("SaveDataError 1");
      attesi.push_back("ProgressChange " + std::to_string(n) + "/8");
    }
    std::vector<std::string> avuti;
    for (const std::string& e : SenzaTesti(rec_.eventi)) {
      if (e.rfind("Progress", 0) == 0 || e.rfind("SaveDataError", 0) == 0) avuti.push_back(e);
    }
    EXPECT_EQ(avuti, attesi);
  }
}

// Held calls whose events a stop given at the third leaves out: the calls
// up to it are written again without the others, and when one of them is
// refused then, the chunk cannot commit what it reported saved: the run
// ends with that failure and nothing of the chunk is kept.
TEST_F(MotoreSulServer, InBatchModeAHeldCallRefusedWhenWrittenAgainAfterAStopEndsTheRun) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(5);
  auto altro = db::Open(testo_);
  altro->Execute("CREATE TABLE rifiuto (attivo integer)");
  altro->Execute("INSERT INTO rifiuto VALUES (0)");
  altro->Execute("CREATE FUNCTION rifiuta() RETURNS trigger AS $$ BEGIN IF OLD.lpkid = " +
                 std::to_string(Chiave(2)) +
                 " AND (SELECT attivo FROM rifiuto) = 1 THEN RAISE EXCEPTION 'riga rifiutata'; "
                 "END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
  altro->Execute(
      "CREATE TRIGGER blocca BEFORE UPDATE ON chiamate FOR EACH ROW EXECUTE FUNCTION rifiuta()");
  for (const bool rifiutata : {false, true}) {
    SCOPED_TRACE(rifiutata);
    db::Open(testo_)->Execute("UPDATE Chiamate SET sSito = ' S1 '");
    altro->Execute("UPDATE rifiuto SET attivo = 0");
    commit_ = 0;
    engine::clsChiamate b;
    Prepara(b, Opzioni());
    b.TipoAggiornamento(engine::utBatch);
    std::vector<int32_t> visti;
    rec_ = engine::testing::Registratore();
    rec_.on_progress = [&](int32_t n) {
      visti.push_back(n);
      if (n != 3) return;
      if (rifiutata) altro->Execute("UPDATE rifiuto SET attivo = 1");
      b.StopIt();
    };
    if (!rifiutata) {
      b.Process();
      EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(commit_, 1);
    } else {
      ProcessFinisceSulRifiuto(b);
      EXPECT_EQ(Costate(), std::vector<int>{});
      EXPECT_EQ(commit_, 0);
    }
    EXPECT_EQ(visti, (std::vector<int32_t>{1, 2, 3}));
  }
}

// The directory rows at every chunk commit of a batch run over a generated
// folder, on the server as on the same folder's file, also when the update
// of an extension the calls reach is refused: on the server the commit's
// directory saves go under one savepoint, rows whose key is known written
// in sets, and after the refusal they are rolled back to it and made again
// one by one, the refused row kept changed.
// One costing run per database at a time on the server form too: the lock
// is an advisory lock on a session of its own. A second object is refused
// at once, naming the database and the session that holds it, with nothing
// written; the words of a loop window only when the holder is one. The
// lock's session ended (pg_terminate_backend), between passes or inside a
// run, the totals held are dropped and nothing is written from them; the
// next object loads and costs as the file does.
TEST_F(MotoreSulServer, OneObjectAtATimeHoldsTheTotalsAndALostLockWritesNothingFromThem) {
  SQLSETUP_REQUIRE_CLUSTER();
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 300;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
  const fs::path file = dir_.path() / "file.mdb";
  fs::copy_file(folder.product_db, file);
  CaricaFile(folder.product_db);
  // The server's tables against the file's (the keys of directory rows
  // left aside: a rolled-back insert moves the server's sequence on).
  auto come_il_file = [&] {
    auto server = db::Open(testo_);
    auto mdb = db::OpenSqliteFile(file.string());
    for (const char* tabella : {"Chiamate", "Derivati", "Rubrica", "Swing"}) {
      SCOPED_TRACE(tabella);
      EXPECT_EQ(testing::PrimaDifferenza(testing::Righe(*mdb, tabella, "lPKId", {"lPKId"}),
                                         testing::Righe(*server, tabella, "lPKId", {"lPKId"})),
                "");
    }
  };
  auto termina_il_blocco = [&] {
    return db::Open(testo_)
        ->QueryScalar(
            "SELECT count(pg_terminate_backend(pid)) FROM pg_locks WHERE locktype = 'advisory' "
            "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())")
        ->AsInt();
  };

  // A holder that is no loop window (an unattended run) holds the database
  // until its run ends: the refusal names it, and says nothing of a loop.
  {
    engine::clsChiamate non_loop;
    non_loop.ImpostaNomeTitolare("callproc");
    PreparaCartella(non_loop, Opzioni(), /*sul_server=*/true, file, engine::utBatch);
    ASSERT_TRUE(non_loop.BloccoTenuto());
    engine::clsChiamate secondo;
    try {
      PreparaCartella(secondo, Opzioni(), /*sul_server=*/true, file, engine::utBatch);
      ADD_FAILURE() << "not refused";
    } catch (const engine::ErroreMotore& e) {
      EXPECT_EQ(e.Number(), engine::kErrDatabaseInUso);
      EXPECT_NE(e.Description().find("programma callproc, dal "), std::string::npos)
          << e.Description();
      EXPECT_EQ(e.Description().find("Loop"), std::string::npos) << e.Description();
      EXPECT_TRUE(e.Description().ends_with("; riprovare più tardi")) << e.Description();
    }
  }

  auto primo = std::make_unique<engine::clsChiamate>();
  primo->ImpostaNomeTitolare("callproc (Loop)");
  PreparaCartella(*primo, Opzioni(), /*sul_server=*/true, file, engine::utBatch);
  ASSERT_TRUE(primo->Cached());
  ASSERT_TRUE(primo->BloccoTenuto());
  for (const int32_t tipo : {engine::utBatch, engine::utImmediate}) {
    engine::clsChiamate secondo;
    try {
      PreparaCartella(secondo, Opzioni(), /*sul_server=*/true, file, tipo);
      ADD_FAILURE() << "not refused";
    } catch (const engine::ErroreMotore& e) {
      EXPECT_EQ(e.Number(), engine::kErrDatabaseInUso);
      const std::string& d = e.Description();
      EXPECT_EQ(d.rfind("database già in uso per il costo delle chiamate (" +
                            EnvText("NARVOS_PG_DSN") + "): lo tiene la sessione ",
                        0),
                0u)
          << d;
      EXPECT_NE(d.find("utente " + role_.login), std::string::npos) << d;
      EXPECT_NE(d.find("programma callproc (Loop)"), std::string::npos) << d;
      EXPECT_NE(d.find("modalità Loop"), std::string::npos) << d;
    }
    EXPECT_FALSE(secondo.Cached());
    EXPECT_FALSE(secondo.BloccoTenuto());
  }
  come_il_file();

  // Lost between passes: the next pass is refused before it writes
  // anything, and drops the totals.
  EXPECT_EQ(termina_il_blocco(), 1);
  try {
    primo->Process();
    ADD_FAILURE() << "Process ran without its lock";
  } catch (const engine::ErroreMotore& e) {
    EXPECT_EQ(e.Number(), engine::kErrBloccoPersoAllInizio);
    EXPECT_EQ(e.Description().rfind("blocco del database per il costo delle chiamate perso", 0),
              0u)
        << e.Description();
  }
  EXPECT_FALSE(primo->Cached());
  EXPECT_FALSE(primo->BloccoTenuto());
  EXPECT_EQ(primo->Derivati(), nullptr);
  primo.reset();
  come_il_file();

  // Lost inside a run, before its first commit: the chunk's rows and the
  // totals go, nothing of them written.
  for (const int32_t tipo : {engine::utBatch, engine::utImmediate}) {
    SCOPED_TRACE(tipo);
    engine::EngineOptions o = Opzioni();
    o.chunk_rows = 20;
    bool terminato = false;
    auto conta_commit = o.chunk_trace;
    o.chunk_trace = [&](std::string_view passo) {
      if (passo == "InizioRiga" && !terminato) {
        terminato = true;
        EXPECT_EQ(termina_il_blocco(), 1);
      }
      conta_commit(passo);
    };
    engine::clsChiamate terzo;
    PreparaCartella(terzo, std::move(o), /*sul_server=*/true, file, tipo);
    ASSERT_TRUE(terzo.BloccoTenuto());
    EXPECT_THROW(terzo.Process(), engine::ErroreMotore);
    EXPECT_TRUE(terminato);
    EXPECT_EQ(terzo.RigheSalvate(), 0);
    EXPECT_FALSE(terzo.BloccoTenuto());
    EXPECT_EQ(terzo.Derivati(), nullptr);
    come_il_file();
  }

  // The lock died with its session: the next object is not refused, and
  // costs as the file does.
  engine::clsChiamate quarto;
  PreparaCartella(quarto, Opzioni(), /*sul_server=*/true, file, engine::utBatch);
  ASSERT_TRUE(quarto.BloccoTenuto());
  quarto.Process();
  EXPECT_EQ(quarto.RigheNonSalvate(), 0);
  engine::clsChiamate sul_file;
  PreparaCartella(sul_file, Opzioni(), /*sul_server=*/false, file, engine::utBatch);
  sul_file.Process();
  come_il_file();
}
// The lock's session ended just after the last chunk's commit, before the
// end-of-run saves of a batch run: the run ends on the lost lock, its
// totals dropped, and the directory rows are those its chunk commits wrote,
// nothing written from memory after them (totals another program wrote
// meanwhile stay). The same run with its lock kept writes its totals over
// them at its end.
TEST_F(MotoreSulServer, ALockLostBeforeTheEndOfRunSavesLeavesTheRowsOfTheChunkCommits) {
  SQLSETUP_REQUIRE_CLUSTER();
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 300;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
  const fs::path file = dir_.path() / "file.mdb";
  fs::copy_file(folder.product_db, file);
  using Tabelle = std::vector<std::vector<std::string>>;
  auto directory = [&] {
    auto server = db::Open(testo_);
    Tabelle t;
    for (const char* tabella : {"Derivati", "Rubrica", "Swing"}) {
      t.push_back(testing::Righe(*server, tabella, "lPKId"));
    }
    return t;
  };

  for (const bool perso : {false, true}) {
    SCOPED_TRACE(perso);
    CaricaFile(folder.product_db);
    const int64_t chiamate = db::Open(testo_)->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt();
    engine::EngineOptions o = Opzioni();
    o.chunk_rows = 20;
    int32_t ultima = 0;
    std::optional<Tabelle> alle_conferme;
    auto conta_commit = o.chunk_trace;
    o.chunk_trace = [&](std::string_view passo) {
      conta_commit(passo);
      // The commit of the chunk that holds the last call.
      if (passo != "Commit" || ultima != chiamate || alle_conferme) return;
      // Totals another program writes meanwhile: what a run that took the
      // lock after it was lost would write.
      {
        auto altro = db::Open(testo_);
        altro->Execute("UPDATE Derivati SET lTotChiamate = lTotChiamate + 1000");
        altro->Execute("UPDATE Rubrica SET lTotaleSelezioniO = lTotaleSelezioniO + 1000");
        altro->Execute("UPDATE Swing SET lNumeroChiamateO = lNumeroChiamateO + 1000");
      }
      alle_conferme = directory();
      if (!perso) return;
      // Waits for the session's end (at most a minute).
      EXPECT_EQ(db::Open(testo_)
                    ->QueryScalar(
                        "SELECT count(pg_terminate_backend(pid, 60000)) FROM pg_locks "
                        "WHERE locktype = 'advisory' AND database = "
                        "(SELECT oid FROM pg_database WHERE datname = current_database())")
                    ->AsInt(),
                1);
    };
    rec_ = engine::testing::Registratore();
    rec_.on_progress = [&](int32_t n) { ultima = n; };
    engine::clsChiamate b;
    PreparaCartella(b, std::move(o), /*sul_server=*/true, file, engine::utBatch);
    ASSERT_TRUE(b.BloccoTenuto());
    if (!perso) {
      b.Process();
      EXPECT_EQ(b.RigheNonSalvate(), 0);
      ASSERT_TRUE(alle_conferme.has_value());
      // Holding its lock, the run writes its totals from memory at its end,
      // over the other program's.
      const Tabelle dopo = directory();
      ASSERT_EQ(dopo.size(), alle_conferme->size());
      for (size_t i = 0; i < dopo.size(); ++i) EXPECT_NE(dopo[i], (*alle_conferme)[i]) << i;
      continue;
    }
    try {
      b.Process();
      ADD_FAILURE() << "the run ended without its lock";
    } catch (const engine::ErroreMotore& e) {
      EXPECT_EQ(e.Number(), engine::kErrBloccoPerso);
      EXPECT_NE(e.Description().find("blocco del database per il costo delle chiamate perso"),
                std::string::npos)
          << e.Description();
    }
    ASSERT_TRUE(alle_conferme.has_value());
    EXPECT_EQ(b.RigheSalvate(), chiamate);
    EXPECT_FALSE(b.Cached());
    EXPECT_FALSE(b.BloccoTenuto());
    EXPECT_EQ(b.Derivati(), nullptr);
    EXPECT_EQ(b.Nominativi(), nullptr);
    const Tabelle dopo = directory();
    for (size_t i = 0; i < dopo.size(); ++i) {
      EXPECT_EQ(testing::PrimaDifferenza((*alle_conferme)[i], dopo[i]), "") << i;
    }
    // Every call is costed; a new object loads afresh.
    engine::clsChiamate dopo_la_perdita;
    PreparaCartella(dopo_la_perdita, Opzioni(), /*sul_server=*/true, file, engine::utBatch);
    EXPECT_TRUE(dopo_la_perdita.BloccoTenuto());
  }
}


TEST_F(MotoreSulServer, EachChunkCommitLeavesTheDirectoryRowsAsOnTheFile) {
  SQLSETUP_REQUIRE_CLUSTER();
  ConfrontaCommit(nullptr);
}

// Directory rows that another program deletes during the run: at the next
// commits the writes by key find fewer rows than they write, the group of
// saves is made again one row at a time, and those rows are added again, as
// on the file.
TEST_F(MotoreSulServer, DirectoryRowsDeletedDuringTheRunAreAddedAgainAsOnTheFile) {
  SQLSETUP_REQUIRE_CLUSTER();
  ConfrontaCommit([](db::Connection& conn, int64_t interno) {
    for (const char* tabella : {"Derivati", "Rubrica", "Swing"}) {
      const db::Value tenuto{interno};
      conn.Execute(std::string("DELETE FROM ") + tabella + " WHERE lPKId % 3 = 0 AND lPKId <> ?",
                   {&tenuto, 1});
    }
  });
}

// A run over a selection with no order of its own (as callproc builds it)
// takes the calls in key order on the server as on the file, however the
// server stores the rows after earlier runs and wherever the chunks end: a
// contact's and a number's last call and every total end as on the file.
// A batch run and then an immediate run over the same calls, with a call and
// an extension whose updates are refused (the chunks roll back and write
// their rows again); between the two the server stores the calls in reverse.
TEST_F(MotoreSulServer, CallsAreCostedInKeyOrderHoweverTheServerStoresThemAndWhereverChunksEnd) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = CartellaGenerata(200);
  const int64_t rifiutata = Chiave(8);
  RifiutaAggiornamento(*db::Open(testo_), "Chiamate", rifiutata, file);

  auto esegui = [&](bool sul_server, int32_t tipo) {
    engine::EngineOptions options = Opzioni();
    options.chunk_rows = sul_server ? 7 : 1;
    engine::clsChiamate b;
    PreparaCartella(b, std::move(options), sul_server, file, tipo, /*tipo_cache=*/2);
    ASSERT_EQ(b.Errore(), "");
    b.Filter("SELECT * FROM Chiamate ");  // as callproc builds it with no order
    b.Process();
    EXPECT_GE(b.RigheNonSalvate(), 1);
  };
  for (const int32_t tipo : {engine::utBatch, engine::utImmediate}) {
    SCOPED_TRACE(tipo);
    if (tipo == engine::utImmediate) {
      // The server stores the calls again in reverse key order, and so
      // returns them so to a selection with no order. (Updating each call
      // again, the last key first, does as much only while no vacuum has
      // freed room in the pages they lie in.)
      db::Open(testo_)->Execute(
          "CREATE INDEX ix_prova_inversa ON Chiamate (lPKId DESC); "
          "CLUSTER Chiamate USING ix_prova_inversa; DROP INDEX ix_prova_inversa");
      std::vector<int64_t> stored;
      auto conn = db::Open(testo_);
      for (auto cur = conn->Query("SELECT lPKId FROM Chiamate"); !cur->Eof(); cur->MoveNext()) {
        stored.push_back(cur->Get(0).AsInt());
      }
      ASSERT_FALSE(std::is_sorted(stored.begin(), stored.end()));
    }
    esegui(false, tipo);
    esegui(true, tipo);
    ConfrontaConIlFile(file);
  }
}


// A call whose update the server refuses in the middle of a chunk, after
// other calls of that chunk were costed: the run gives the listener the
// events the file gives (each call's progress, the refusal reported after
// the progress of the calls before it and before its own), and leaves every
// call row and directory row as the file does. Costing that put off writing
// its calls until the commit would have counted the refused call in the
// totals and reported the calls after it before its failure.
TEST_F(MotoreSulServer, ACallRefusedInTheMiddleOfAChunkGivesTheFilesEventsAndRows) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = CartellaGenerata(120);
  RifiutaAggiornamento(*db::Open(testo_), "Chiamate", Chiave(30), file);
  auto esegui = [&](bool sul_server) {
    engine::EngineOptions options = Opzioni();
    options.chunk_rows = 50;
    engine::clsChiamate b;
    rec_ = engine::testing::Registratore();
    PreparaCartella(b, std::move(options), sul_server, file, engine::utBatch);
    EXPECT_EQ(b.Errore(), "");
    rec_.eventi.clear();
    b.Process();
    EXPECT_EQ(b.RigheNonSalvate(), 2);  // the call and the extension refused
    return SenzaTesti(rec_.eventi);
  };
  const std::vector<std::string> attesi = esegui(false);
  const std::vector<std::string> avuti = esegui(true);
  ASSERT_GE(attesi.size(), 122u);
  EXPECT_EQ(attesi[29], "SaveDataError 1");  // after the progress of the 29 before it
  EXPECT_EQ(testing::PrimaDifferenza(attesi, avuti), "");
  ConfrontaConIlFile(file);
}

// Another program deletes a call the run has costed while the call's chunk
// is still open. Written at once, the call row stays locked until the
// commit and the deletion waits (here: gives up on its lock time-out), and
// the run ends as on the file. Were the deletion to get through (a chunk
// that had not written the row yet), the chunk must end as if the call had
// been deleted before it was costed: no total, contact or tally may keep
// what the call gave them.
TEST_F(MotoreSulServer, ACallDeletedWhileItsChunkIsOpenLeavesNoContributionBehind) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = CartellaGenerata(120);
  const fs::path copia = dir_.path() / "copia.mdb";
  fs::copy_file(file, copia);
  const int64_t cancellata = Chiave(25);
  auto altro = db::Open(testo_);
  altro->Execute("SET lock_timeout = '50ms'");
  bool tolta = false;
  auto esegui = [&](bool sul_server, const fs::path& su) {
    engine::EngineOptions options = Opzioni();
    options.chunk_rows = 50;
    int righe = 0;
    if (sul_server) {
      options.chunk_trace = [&](std::string_view passo) {
        if (passo != "FineRiga" || ++righe != 30) return;
        const db::Value chiave{cancellata};
        try {
          tolta = altro->Execute("DELETE FROM Chiamate WHERE lPKId = ?", {&chiave, 1}) == 1;
        } catch (const db::DbError&) {
          tolta = false;  // the row is locked by the open chunk
        }
      };
    }
    engine::clsChiamate b;
    PreparaCartella(b, std::move(options), sul_server, su, engine::utBatch);
    ASSERT_EQ(b.Errore(), "");
    b.Process();
  };
  esegui(true, file);
  // The file's run over the calls the server kept.
  if (tolta) {
    db::OpenSqliteFile(copia.string())
        ->Execute("DELETE FROM Chiamate WHERE lPKId = " + std::to_string(cancellata));
  }
  esegui(false, copia);
  ConfrontaConIlFile(copia);
}

// Another program changes a call that a batch run has costed and holds,
// before the chunk writes it, and the call lies between two calls of a
// number that has no tally yet: four calls, to numbers X, Y, Q and X, the
// third changed to X. At the commit the third call is found changed: it and
// the fourth are taken back, last first, and costed again from what they
// now hold. Taking the fourth back leaves X's new tally changed by the
// first call, to be written at the commit with Y's; the commit inserts the
// new tallies in sets, and X's tally must go in once. Every call and
// directory row ends as on a file where the third call held X from the
// start.
TEST_F(MotoreSulServer, ACallChangedBetweenTwoCallsOfANewNumberLeavesThatNumberOneTally) {
  SQLSETUP_REQUIRE_CLUSTER();
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 200;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
  std::vector<int64_t> chiavi;
  std::vector<std::string> numeri;
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    // Four outgoing calls to national numbers, every extension listed and
    // keeping tallies of whole numbers; no contact, no tally yet.
    conn->Execute(
        "DELETE FROM Chiamate WHERE lPKId NOT IN (SELECT lPKId FROM Chiamate WHERE sTipo = 'O' "
        "AND sNumero LIKE '0%' AND sNumero NOT LIKE '00%' ORDER BY lPKId LIMIT 4)");
    OgniInterno(*conn);
    conn->Execute("UPDATE Derivati SET bSwing = -1, iPrivacy = 0");
    conn->Execute("DELETE FROM Rubrica");
    conn->Execute("DELETE FROM Swing");
    for (auto cur = conn->Query("SELECT lPKId, sNumero FROM Chiamate ORDER BY lPKId");
         !cur->Eof(); cur->MoveNext()) {
      chiavi.push_back(cur->Get(0).AsInt());
      numeri.push_back(cur->Get(1).AsText());
    }
    ASSERT_EQ(chiavi.size(), 4u);
    const db::Value x[] = {db::Value(numeri[0]), db::Value(chiavi[3])};
    conn->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?", x);
  }
  ASSERT_NE(numeri[1], numeri[0]);
  ASSERT_NE(numeri[2], numeri[0]);
  ASSERT_NE(numeri[2], numeri[1]);
  const db::Value cambio[] = {db::Value(numeri[0]), db::Value(chiavi[2])};
  const fs::path copia = dir_.path() / "copia.mdb";
  fs::copy_file(folder.product_db, copia);
  db::OpenSqliteFile(copia.string())
      ->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?", cambio);
  CaricaFile(folder.product_db);

  auto altro = db::Open(testo_);
  int costate = 0;
  auto esegui = [&](bool sul_server, const fs::path& su) {
    engine::EngineOptions options = Opzioni();
    int finite = 0;
    if (sul_server) {
      options.chunk_trace = [&](std::string_view passo) {
        if (passo == "InizioRiga") ++costate;
        // All four calls costed and held: the third one changes.
        if (passo == "FineRiga" && ++finite == 4) {
          EXPECT_EQ(altro->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?", cambio), 1);
        }
      };
    }
    engine::clsChiamate b;
    PreparaCartella(b, std::move(options), sul_server, su, engine::utBatch);
    ASSERT_EQ(b.Errore(), "");
    b.Process();
    EXPECT_EQ(b.RigheNonSalvate(), 0);
    EXPECT_TRUE(b.AnagraficheNonSalvate().empty());
  };
  esegui(true, folder.product_db);
  EXPECT_EQ(costate, 6);  // the third and fourth calls costed again
  const db::Value x{numeri[0]};
  EXPECT_EQ(altro->QueryScalar("SELECT count(*) FROM Swing WHERE sNumero = ?", {&x, 1})->AsInt(),
            1);
  esegui(false, copia);
  ConfrontaConIlFile(copia);
}

// Another program holds two calls in a row locked: the first call's save
// waits once, the second's twice, and before each wait the run commits the
// calls before it with the directory rows they changed. The second call
// has the first one's extension and number (a number with no tally yet),
// so the commits before its waits write what the first call left changed
// (in immediate mode: what it gave back after its own wait), the new tally
// among them. The run goes on, and every call and directory row ends as on
// the file costed with no program beside it.
TEST_F(MotoreSulServer, TwoCallsInARowThatWaitForALockLeaveTheRowsOfARunWithoutWaits) {
  SQLSETUP_REQUIRE_CLUSTER();
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 60;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
  std::vector<int64_t> chiavi;
  std::string numero;
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    // Every extension listed, keeping tallies of whole numbers; no contact
    // and no tally yet; the call after the first outgoing one made like it.
    OgniInterno(*conn);
    conn->Execute("UPDATE Derivati SET bSwing = -1, iPrivacy = 0");
    conn->Execute("DELETE FROM Rubrica");
    conn->Execute("DELETE FROM Swing");
    chiavi.push_back(
        conn->QueryScalar("SELECT min(lPKId) FROM Chiamate WHERE sTipo = 'O' AND sNumero <> ''")
            ->AsInt());
    const db::Value primo{chiavi[0]};
    numero = conn->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = ?", {&primo, 1})
                 ->AsText();
    chiavi.push_back(
        conn->QueryScalar("SELECT min(lPKId) FROM Chiamate WHERE lPKId > ?", {&primo, 1})
            ->AsInt());
    const db::Value p[] = {db::Value(chiavi[1]), db::Value(chiavi[0])};
    conn->Execute(
        "UPDATE Chiamate SET (sTipo, sDerivato, sSito, sNumero) = (SELECT sTipo, sDerivato, "
        "sSito, sNumero FROM Chiamate WHERE lPKId = ?2) WHERE lPKId = ?1",
        p);
  }
  for (const int32_t tipo : {engine::utImmediate, engine::utBatch}) {
    SCOPED_TRACE(tipo);
    const fs::path file = dir_.path() / "file.mdb";
    fs::remove(file);
    fs::copy_file(folder.product_db, file);
    CaricaFile(folder.product_db);
    std::vector<std::unique_ptr<db::Connection>> altri;
    for (const int64_t chiave : chiavi) {
      altri.push_back(db::Open(testo_));
      altri.back()->Begin();
      const db::Value k{chiave};
      altri.back()->Query("SELECT lPKId FROM Chiamate WHERE lPKId = ? FOR UPDATE", {&k, 1});
    }
    auto esegui = [&](bool sul_server) {
      engine::EngineOptions options = Opzioni();
      int attese = 0;
      options.wait = [&](std::chrono::milliseconds) {
        // The first call's lock goes after its first wait, the second's
        // after its second.
        if (++attese == 1) altri[0]->Rollback();
        if (attese == 3) altri[1]->Rollback();
      };
      engine::clsChiamate b;
      PreparaCartella(b, std::move(options), sul_server, file, tipo);
      ASSERT_EQ(b.Errore(), "");
      b.Process();
      EXPECT_EQ(b.Errore(), "");
      EXPECT_EQ(b.RigheNonSalvate(), 0);
      EXPECT_EQ(attese, sul_server ? 3 : 0);
    };
    esegui(true);
    esegui(false);
    // The directory rows by what they hold: on the server an insert rolled
    // back at a wait moves the key sequence on all the same.
    auto server = db::Open(testo_);
    auto mdb = db::OpenSqliteFile(file.string());
    const db::Value n{numero};
    EXPECT_EQ(
        server->QueryScalar("SELECT count(*) FROM Swing WHERE sNumero = ?", {&n, 1})->AsInt(), 1);
    EXPECT_EQ(testing::PrimaDifferenza(testing::Righe(*mdb, "Chiamate", "lPKId"),
                                       testing::Righe(*server, "Chiamate", "lPKId")),
              "");
    for (const char* tabella : {"Derivati", "Swing"}) {  // no contact
      SCOPED_TRACE(tabella);
      EXPECT_EQ(
          testing::PrimaDifferenza(testing::Righe(*mdb, tabella, "sNumero, sSito", {"lPKId"}),
                                   testing::Righe(*server, tabella, "sNumero, sSito", {"lPKId"})),
          "");
    }
  }
}

// On the server as on the file, the listener's progress event comes as each
// call is done: the batch then shows that call's values, and a stop given
// there keeps the calls reported and no other.
TEST_F(MotoreSulServer, EachProgressEventShowsItsCallAndAStopThereKeepsTheCallsReported) {
  SQLSETUP_REQUIRE_CLUSTER();
  OgniEventoMostraLaSuaChiamata(/*batch=*/false);
}

// The same in batch update mode, where the calls' writes and events are
// held to the chunk's commit: each event, told once its call is written,
// shows that call's values, and a stop given there keeps the calls
// reported and no other.
TEST_F(MotoreSulServer, InBatchModeEachProgressEventShowsItsCallAndAStopThereKeepsTheCallsReported) {
  SQLSETUP_REQUIRE_CLUSTER();
  OgniEventoMostraLaSuaChiamata(/*batch=*/true);
}

// A pause asked for at a call's progress event, in batch update mode,
// where the events are told only once their calls are written: at the end
// of the run (the fifth of eight, the calls after it costed already), and
// at the last call of the first 2048 written out while the run goes on.
// The run pauses before it costs another call, as it does where each event
// is told at once: while paused, the calls written are those reported, and
// the batch shows the call of that event; on restart the run costs the
// rest, each event showing its call.
TEST_F(MotoreSulServer, InBatchModeAPauseAskedForAtAnEventHoldsTheRunBeforeTheNextCall) {
  SQLSETUP_REQUIRE_CLUSTER();
  struct Caso {
    int chiamate;
    int pausa_a;
  };
  for (const Caso caso : {Caso{8, 5}, Caso{2100, 2048}}) {
    Carica(caso.chiamate);
    for (const int32_t tipo : {engine::utImmediate, engine::utBatch}) {
      SCOPED_TRACE(std::to_string(caso.pausa_a) + " of " + std::to_string(caso.chiamate) +
                   (tipo == engine::utBatch ? ", batch" : ", immediate"));
      db::Open(testo_)->Execute("UPDATE Chiamate SET sSito = ' S' || lPKId || ' '");
      engine::clsChiamate b;
      Prepara(b, Opzioni());
      b.TipoAggiornamento(tipo);
      std::vector<std::string> visti;
      rec_ = engine::testing::Registratore();
      commit_ = 0;
      int commit_alla_pausa = -1;
      rec_.on_progress = [&](int32_t n) {
        visti.push_back(b.sSito());
        if (n != caso.pausa_a) return;
        b.PauseIt();
        commit_alla_pausa = commit_;
      };
      // Paused (the run commits before it waits): the calls written, and
      // the call the batch shows.
      int64_t scritte_in_pausa = -1;
      std::string mostrata_in_pausa;
      b.ImpostaLasciaPassareEventi([&] {
        if (!b.mbPause || commit_ <= commit_alla_pausa) return;
        scritte_in_pausa =
            db::Open(testo_)
                ->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito NOT LIKE ' %'")
                ->AsInt();
        mostrata_in_pausa = b.sSito();
        b.RestartIt();
      });
      b.Process();
      EXPECT_EQ(scritte_in_pausa, caso.pausa_a);
      EXPECT_EQ(mostrata_in_pausa, "S" + std::to_string(Chiave(caso.pausa_a)));
      std::vector<std::string> attesi;
      for (int n = 1; n <= caso.chiamate; ++n) attesi.push_back("S" + std::to_string(Chiave(n)));
      EXPECT_EQ(visti, attesi);
      EXPECT_EQ(db::Open(testo_)
                    ->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito LIKE ' %'")
                    ->AsInt(),
                0);
    }
  }
}

// In batch update mode a call that adds an extension (unknown to the
// directory) first writes the calls held before it and tells their events;
// a pause asked for at one of those events takes that call back, and the
// run pauses before it costs it again, as on the file: while paused, the
// calls written and the call the batch shows are the file's, and the run
// ends with the file's events and rows.
TEST_F(MotoreSulServer, InBatchModeAPauseAskedForBeforeACallsOwnWriteHoldsTheRunBeforeThatCall) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = CartellaGenerata(40);
  const std::string nuovo = "UPDATE Chiamate SET sDerivato = '9917' WHERE lPKId = " +
                            std::to_string(Chiave(20));
  db::Open(testo_)->Execute(nuovo);
  db::OpenSqliteFile(file.string())->Execute(nuovo);
  auto esegui = [&](bool sul_server) {
    auto apri = [&] { return sul_server ? db::Open(testo_) : db::OpenSqliteFile(file.string()); };
    engine::clsChiamate b;
    rec_ = engine::testing::Registratore();
    PreparaCartella(b, Opzioni(), sul_server, file, engine::utBatch);
    EXPECT_EQ(b.Errore(), "");
    rec_.eventi.clear();
    commit_ = 0;
    int commit_alla_pausa = -1;
    rec_.on_progress = [&](int32_t n) {
      if (n != 19) return;
      b.PauseIt();
      commit_alla_pausa = commit_;
    };
    b.ImpostaLasciaPassareEventi([&] {
      if (!b.mbPause || commit_ <= commit_alla_pausa) return;
      const int64_t costate =
          apri()->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt();
      rec_.eventi.push_back("paused: " + std::to_string(costate) + " costed, showing " +
                            b.sNumero());
      b.RestartIt();
    });
    b.Process();
    return SenzaTesti(rec_.eventi);
  };
  const std::vector<std::string> attesi = esegui(false);
  const std::vector<std::string> avuti = esegui(true);
  ASSERT_GT(attesi.size(), 40u);
  EXPECT_NE(std::find_if(attesi.begin(), attesi.end(),
                         [](const std::string& e) { return e.rfind("paused: 19 ", 0) == 0; }),
            attesi.end());
  EXPECT_EQ(testing::PrimaDifferenza(attesi, avuti), "");
  ConfrontaConIlFile(file);
  EXPECT_EQ(db::Open(testo_)
                ->QueryScalar("SELECT count(*) FROM Derivati WHERE sNumero = '9917'")
                ->AsInt(),
            1);
}

// A selection that gives each call twice: each call is costed once, on the
// server as on the file.
TEST_F(MotoreSulServer, ACallSelectedTwiceIsCostedOnceOnTheServerAsOnTheFile) {
  SQLSETUP_REQUIRE_CLUSTER();
  const fs::path file = CartellaGenerata(40);
  std::vector<int64_t> non_salvate;
  for (const bool sul_server : {false, true}) {
    engine::EngineOptions options = Opzioni();
    options.chunk_rows = 25;
    engine::clsChiamate b;
    PreparaCartella(b, std::move(options), sul_server, file, engine::utBatch);
    ASSERT_EQ(b.Errore(), "");
    b.Filter("SELECT c.* FROM Chiamate c, Chiamate d WHERE d.lPKId IN (" +
             std::to_string(Chiave(1)) + ", " + std::to_string(Chiave(2)) +
             ") ORDER BY c.lPKId");
    rec_ = engine::testing::Registratore();
    b.Process();
    EXPECT_EQ(rec_.progressi.size(), 40u);
    non_salvate.push_back(b.RigheNonSalvate());
  }
  EXPECT_EQ(non_salvate[0], non_salvate[1]);
  ConfrontaConIlFile(file);
}

// A progress handler that throws at the third call of a batch run: the run
// ends with that failure, as it does when the event is told at once, with
// the calls up to the third written and the calls after it left as they
// were, in one commit.
TEST_F(MotoreSulServer, InBatchModeAHandlerThatThrowsEndsTheRunKeepingTheCallsUpToItsEvent) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(6);
  for (const int32_t tipo : {engine::utImmediate, engine::utBatch}) {
    SCOPED_TRACE(tipo);
    db::Open(testo_)->Execute("UPDATE Chiamate SET sSito = ' S1 '");
    commit_ = 0;
    engine::clsChiamate b;
    Prepara(b, Opzioni());
    b.TipoAggiornamento(tipo);
    std::vector<int32_t> visti;
    rec_ = engine::testing::Registratore();
    rec_.on_progress = [&](int32_t n) {
      visti.push_back(n);
      if (n == 3) throw std::runtime_error("gestore fallito");
    };
    try {
      b.Process();
      ADD_FAILURE() << "the run went on";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "gestore fallito");
    }
    EXPECT_EQ(visti, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Costate(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(commit_, 1);
  }
}

// The contacts' and tallies' look-up ahead on the server: over more numbers
// than one statement's set, letter case aside, the first row of a number
// winning, the same rows found as one look-up per number finds.
TEST_F(MotoreSulServer, ContactsAndTalliesLookedUpAheadAreThoseFoundOneByOne) {
  SQLSETUP_REQUIRE_CLUSTER();
  Carica(0);
  auto conn = db::Open(testo_);
  engine::testing::ProvaCercaInAnticipo(*conn);
}

// A batch run and then an immediate run over a generated folder whose
// contacts and tallies are looked up ahead on the server and one by one on
// the file: numbers stored in another letter case than the calls give them,
// numbers with two contacts or two tallies (the first row wins), calls
// through interconnection prefixes, tallies the run adds for a number that a
// later call of the same look-up ahead reaches again, and chunks that end
// inside a look-up ahead. Every call, contact and tally ends as on the file,
// and on the server almost every look-up was made ahead.
TEST_F(MotoreSulServer, ContactsAndTalliesLookedUpAheadEndAsOnTheFile) {
  SQLSETUP_REQUIRE_CLUSTER();
  fixtures::FixturePlan plan = fixtures::FixturePlan::Small();
  plan.calls = 700;
  const fixtures::ProgramFolder folder = fixtures::BuildProgramFolder(dir_.path() / "prog", plan);
  {
    auto conn = db::OpenSqliteFile(folder.product_db.string());
    // Contacts in capitals whose calls give the number in small letters,
    // some with a second contact (a later key) in small letters.
    conn->Execute(
        "UPDATE Chiamate SET sNumero = sNumero || 'x' WHERE sNumero IN "
        "(SELECT sNumero FROM Rubrica WHERE lPKId % 2 = 0)");
    conn->Execute("UPDATE Rubrica SET sNumero = sNumero || 'X' WHERE lPKId % 2 = 0");
    conn->Execute(
        "INSERT INTO Rubrica (sNome, sNumero) SELECT 'Doppio', sNumero || 'x' FROM Rubrica "
        "WHERE lPKId % 3 = 0 AND lPKId % 2 = 0");
    // Tallies of unlisted numbers in another case than their calls', some twice.
    conn->Execute(
        "UPDATE Chiamate SET sNumero = sNumero || 'y' WHERE lPKId % 5 = 0 AND sNumero NOT IN "
        "(SELECT sNumero FROM Rubrica) AND sNumero NOT LIKE '%x'");
    conn->Execute(
        "INSERT INTO Swing (sNumero, sSito, lNumeroChiamateO) SELECT DISTINCT "
        "substr(sNumero, 1, length(sNumero) - 1) || 'Y', '01', 5 FROM Chiamate "
        "WHERE sNumero LIKE '%y'");
    conn->Execute(
        "INSERT INTO Swing (sNumero, sSito, lNumeroChiamateO) SELECT sNumero, '02', 9 "
        "FROM Swing WHERE lPKId % 2 = 0");
    ASSERT_GT(conn->QueryScalar("SELECT count(*) FROM Swing")->AsInt(), 10);
  }
  const fs::path file = dir_.path() / "file.mdb";
  fs::copy_file(folder.product_db, file);
  CaricaFile(folder.product_db);

  for (const int32_t tipo : {engine::utBatch, engine::utImmediate}) {
    SCOPED_TRACE(tipo);
    int64_t una_per_numero = 0, restate = 0, in_anticipo = 0;
    for (const bool sul_server : {false, true}) {
      engine::EngineOptions options = Opzioni();
      options.chunk_rows = sul_server ? 97 : 1000;
      engine::clsChiamate b;
      PreparaCartella(b, std::move(options), sul_server, file, tipo);
      ASSERT_EQ(b.Errore(), "");
      b.Process();
      EXPECT_EQ(b.RigheNonSalvate(), 0);
      ASSERT_NE(b.Nominativi(), nullptr);
      ASSERT_NE(b.Swings(), nullptr);
      (sul_server ? restate : una_per_numero) =
          b.Nominativi()->Interrogazioni() + b.Swings()->Interrogazioni();
      if (sul_server) in_anticipo = b.Nominativi()->InterrogazioniInAnticipo();
    }
    EXPECT_GT(in_anticipo, 0);
    EXPECT_LE(restate * 20, una_per_numero) << restate << " of " << una_per_numero;
    auto server = db::Open(testo_);
    auto mdb = db::OpenSqliteFile(file.string());
    for (const char* tabella : {"Chiamate", "Rubrica", "Swing"}) {
      SCOPED_TRACE(tabella);
      EXPECT_EQ(testing::PrimaDifferenza(testing::Righe(*mdb, tabella, "lPKId"),
                                         testing::Righe(*server, tabella, "lPKId")),
                "");
    }
  }
}

}  // namespace
}  // namespace narvos::sqlsetup

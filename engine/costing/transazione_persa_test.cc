// A write that fails inside a chunk on a file so that SQLite rolls back the
// chunk's whole transaction (a statement the query time-out interrupts, a
// disk that fills): the chunk's rows are taken back with their
// contributions and costed again, nothing is written outside a
// transaction, and the directory totals hold the calls saved, no more.
// The faults are SQLite's own: a slow trigger that the query time-out
// interrupts, a page limit on the run's connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/callengine.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/testing/confronto_database.h"
#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::engine {
namespace {

using testing::Apri;
using testing::CartellaTemp;
using testing::OpzioniProva;
using testing::Registratore;

constexpr const char* kOperazioni = "111111111111111101";
constexpr int kRigheChunk = 20;

struct Modo {
  const char* nome;
  int32_t tipo_aggiornamento;
};

void PrintTo(const Modo& m, std::ostream* os) { *os << m.nome; }

const Modo kModi[] = {{"batch", utBatch}, {"immediate", utImmediate}};

std::string NomeModo(const ::testing::TestParamInfo<Modo>& i) { return i.param.nome; }

// The keys of the calls in key order.
std::vector<int64_t> Chiavi(db::Connection& c, const std::string& dove = "1 = 1") {
  std::vector<int64_t> chiavi;
  for (auto cur = c.Query("SELECT lPKId FROM Chiamate WHERE " + dove + " ORDER BY lPKId");
       !cur->Eof(); cur->MoveNext()) {
    chiavi.push_back(cur->Get(0).AsInt());
  }
  return chiavi;
}

// A batch object over `path` in update mode `modo`, chunks of kRigheChunk
// rows, its events to `rec`; not loaded yet.
std::unique_ptr<clsChiamate> NuovoBatch(const std::string& path, EngineOptions o,
                                        Registratore& rec, int32_t modo,
                                        const std::string& filtro) {
  o.chunk_rows = kRigheChunk;
  auto b = std::make_unique<clsChiamate>();
  b->ImpostaOpzioniMotore(std::move(o));
  b->ImpostaListener(&rec);
  b->Filter(filtro);
  b->UsoRiproc(true);
  b->TipoDb(dbAccess);
  b->Database(path);
  b->Operation(kOperazioni);
  b->TipoAggiornamento(modo);
  return b;
}

class TransazionePersa : public ::testing::TestWithParam<Modo> {
 protected:
  void SetUp() override {
    const auto folder =
        fixtures::BuildProgramFolder(dir_ / "prog", fixtures::FixturePlan::Small());
    path_ = folder.product_db.string();
    riferimento_ = (dir_ / "riferimento.mdb").string();
    ASSERT_FALSE(db::CopyFile(folder.product_db, riferimento_));
  }

  // A batch object over `path` for the run's update mode, chunks of
  // kRigheChunk rows, its events to `rec`.
  std::unique_ptr<clsChiamate> Batch(const std::string& path, EngineOptions o, Registratore& rec,
                                     const std::string& filtro = "SELECT * FROM Chiamate") {
    auto b = NuovoBatch(path, std::move(o), rec, GetParam().tipo_aggiornamento, filtro);
    b->Cache();
    EXPECT_EQ(b->Errore(), "");
    return b;
  }

  // Costs the calls `chiavi` of the reference copy, uninterrupted.
  void CostaRiferimento(const std::vector<int64_t>& chiavi) {
    std::string filtro = "SELECT * FROM Chiamate";
    if (!chiavi.empty()) {
      filtro += " WHERE lPKId IN (";
      for (size_t i = 0; i < chiavi.size(); ++i) {
        filtro += (i == 0 ? "" : ", ") + std::to_string(chiavi[i]);
      }
      filtro += ")";
    }
    Registratore rec;
    auto b = Batch(riferimento_, OpzioniProva(), rec, filtro);
    b->Process();
    EXPECT_EQ(b->Errore(), "");
  }

  // The write of call `chiave` runs until the query time-out ends it, as
  // long as the switch `Interruttore.acceso` is on (it is at first).
  static void Rallenta(db::Connection& c, int64_t chiave) {
    c.Execute("CREATE TABLE Interruttore (acceso INTEGER)");
    c.Execute("INSERT INTO Interruttore (acceso) VALUES (1)");
    c.Execute("CREATE TABLE Lenta (x INTEGER)");
    c.Execute("CREATE TRIGGER lento AFTER UPDATE ON Chiamate WHEN new.lPKId = " +
              std::to_string(chiave) +
              " AND (SELECT acceso FROM Interruttore) = 1 BEGIN "
              "INSERT INTO Lenta WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
              "FROM r) SELECT count(*) FROM r; END");
  }

  // The database, the trigger and its tables taken away, holds what an
  // uninterrupted run over every call leaves.
  void UgualeAUnaCorsaSenzaInterruzioni(db::Connection& c) {
    c.Execute("DROP TRIGGER lento");
    c.Execute("DROP TABLE Interruttore");
    c.Execute("DROP TABLE Lenta");
    CostaRiferimento({});
    auto a = Apri(path_);
    auto r = Apri(riferimento_);
    testing::Uguali(*a, *r);
  }

  CartellaTemp dir_;
  std::string path_, riferimento_;
};

// The query time-out interrupts the write of one call, the tenth of its
// chunk, once (a trigger that runs until the time-out while a switch is
// on; the handler of the failed attempt's report turns it off, SQLite
// having let go of the write lock with the transaction). The run costs
// every call, the database ends as an uninterrupted run leaves it, and no
// directory row was written outside a transaction.
TEST_P(TransazionePersa, AWriteInterruptedInsideAChunkTakesTheChunkBackAndCostsItAgain) {
  auto altro = Apri(path_);
  const std::vector<int64_t> tutte = Chiavi(*altro);
  ASSERT_GT(tutte.size(), 60u);
  const int64_t interrotta = tutte[kRigheChunk + 9];
  Rallenta(*altro, interrotta);

  EngineOptions o = OpzioniProva();
  o.query_timeout_seconds = 1;
  testing::ScrittureVigilate::Conteggio fuori;
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
    return std::make_unique<testing::ScrittureVigilate>(
        std::move(c), std::vector<std::string>{"Derivati", "Rubrica", "Swing"}, fuori);
  };
  std::vector<std::string> passi;
  o.chunk_trace = [&](std::string_view p) {
    if (p == "AnnullaContributiChunk" || p == "Commit") passi.emplace_back(p);
  };
  Registratore rec;
  rec.legge_la_chiamata = false;
  rec.on_save_error = [&](int16_t) { altro->Execute("UPDATE Interruttore SET acceso = 0"); };
  auto b = Batch(path_, o, rec);
  b->Process();

  EXPECT_EQ(rec.tentativi, std::vector<int16_t>{1});
  EXPECT_EQ(std::count(passi.begin(), passi.end(), "AnnullaContributiChunk"), 1);
  // The chunk was taken back before any commit of it.
  const auto tolto = std::find(passi.begin(), passi.end(), "AnnullaContributiChunk");
  EXPECT_EQ(std::count(passi.begin(), tolto, "Commit"), 1);
  EXPECT_EQ(b->Errore(), "");
  EXPECT_EQ(b->RigheNonSalvate(), 0);
  EXPECT_EQ(b->RigheSalvate(), static_cast<int64_t>(tutte.size()));
  ASSERT_FALSE(rec.progressi.empty());
  EXPECT_EQ(rec.progressi.back().first, static_cast<int32_t>(tutte.size()));
  EXPECT_EQ(fuori.righe, 0);
  EXPECT_GT(fuori.dentro, 0);
  b.reset();

  EXPECT_EQ(altro->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")->AsInt(),
            0);
  UgualeAUnaCorsaSenzaInterruzioni(*altro);
}

// A row that waited for a lock (its save failed once, the rows before it
// committed, the row applied again in a chunk of its own) is taken back
// with the rows after it when a write those make is interrupted: nothing
// of it is counted twice.
TEST_P(TransazionePersa, ARowThatWaitedIsTakenBackWithTheRowsAfterIt) {
  auto altro = Apri(path_);
  const std::vector<int64_t> tutte = Chiavi(*altro);
  const int64_t attesa = tutte[kRigheChunk + 5], interrotta = tutte[kRigheChunk + 9];
  Rallenta(*altro, interrotta);
  EngineOptions o = OpzioniProva();
  o.query_timeout_seconds = 1;
  bool bloccata = false;
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
    return std::make_unique<testing::ConnessioneGuasta>(std::move(c), [&](int64_t chiave) {
      if (chiave != attesa || bloccata) return;
      bloccata = true;
      throw db::DbError(db::ErrorCode::kBusy, "database is locked", 5);
    });
  };
  std::vector<std::string> passi;
  o.chunk_trace = [&](std::string_view p) {
    if (p == "AnnullaContributiChunk" || p == "RipristinaContributiRiga") passi.emplace_back(p);
  };
  Registratore rec;
  rec.legge_la_chiamata = false;
  // The second report is the interrupted write's.
  int rapporti = 0;
  rec.on_save_error = [&](int16_t) {
    if (++rapporti == 2) altro->Execute("UPDATE Interruttore SET acceso = 0");
  };
  auto b = Batch(path_, o, rec);
  b->Process();
  EXPECT_EQ(passi, (std::vector<std::string>{"RipristinaContributiRiga", "AnnullaContributiChunk"}));
  EXPECT_EQ(rec.tentativi, (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(b->Errore(), "");
  EXPECT_EQ(b->RigheSalvate(), static_cast<int64_t>(tutte.size()));
  b.reset();

  UgualeAUnaCorsaSenzaInterruzioni(*altro);
}

// The run's connection may take a few pages more than the database holds:
// the disk fills part way through the run. Every call is saved whole or left
// as it was; the run counts as saved the calls the database holds costed,
// and the directory totals are those of those calls, as a run over those
// calls alone leaves them.
TEST_P(TransazionePersa, ADiskThatFillsLeavesTheTotalsOfTheCallsSaved) {
  auto altro = Apri(path_);
  const std::vector<int64_t> tutte = Chiavi(*altro);
  const int64_t pagine = altro->QueryScalar("PRAGMA page_count")->AsInt();
  EngineOptions o = OpzioniProva();
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) {
    c->Query("PRAGMA max_page_count = " + std::to_string(pagine + 6));
    return c;
  };
  int tolti = 0;
  o.chunk_trace = [&](std::string_view p) { tolti += p == "AnnullaContributiChunk"; };
  Registratore rec;
  rec.legge_la_chiamata = false;
  auto b = Batch(path_, o, rec);
  // The run ends with the failure (the disk filled at a commit), or goes on
  // and counts the calls it could not write.
  std::string errore;
  bool fallita = false;
  try {
    b->Process();
  } catch (const std::exception& e) {
    fallita = true;
    errore = e.what();
  }
  const std::vector<int64_t> salvate = Chiavi(*altro, "sGiorno_c IS NOT NULL");
  EXPECT_GT(salvate.size(), 0u);
  EXPECT_LT(salvate.size(), tutte.size());
  EXPECT_EQ(b->RigheSalvate(), static_cast<int64_t>(salvate.size()));
  EXPECT_GT(tolti, 0);  // the disk filled with rows saved in the chunk
  if (fallita) {
    EXPECT_NE(errore.find("database or disk is full"), std::string::npos) << errore;
  } else {
    EXPECT_EQ(b->Errore().rfind("Chiamate non salvate: " +
                                    std::to_string(tutte.size() - salvate.size()),
                                0),
              0u)
        << b->Errore();
    EXPECT_FALSE(rec.tentativi.empty());
  }
  b.reset();

  CostaRiferimento(salvate);
  auto a = Apri(path_);
  auto r = Apri(riferimento_);
  // A contact a call left unsaved looked up stays loaded, and the end of
  // the run writes it back whole as every loaded contact (a date it never
  // held as the zero date), with its totals as they were.
  testing::Confronto come;
  come.senza_contatori = true;
  testing::Uguali(*a, *r, come);
}

INSTANTIATE_TEST_SUITE_P(Modi, TransazionePersa, ::testing::ValuesIn(kModi), NomeModo);

// ---------------------------------------------------------------- directory writes

// Where a directory write is interrupted: inside the row that makes it, at
// a chunk's commit, at the end-of-run save.
enum class Punto { kRiga, kCommit, kFine };

// One interrupted directory write: the update mode, where, and the SQL that
// sets it up (the same in the run and in the uninterrupted one, but for the
// switch of the slow trigger). In the texts {E} stands for "a chunk's
// commit before the last" (calls still uncosted), {Q} for "every call
// costed", {X}/{XN}/{XS} for an extension with outgoing calls (key, number,
// site), {C}/{CN} for a contact of two calls or more (number, name),
// {TD}/{TDN}/{TDS}, {TR} and {TS} for an extension, a contact and a tally
// that no call of the last chunks touches, {ULTIMA} for the last call.
struct ScritturaInterrotta {
  const char* nome;
  int32_t modo;
  Punto punto;
  const char* prima_della_cache;  // run before Cache ("" none)
  const char* dopo_la_cache;      // run after Cache, before Process
  const char* ausiliario;         // a trigger of the setup ("" none)
  const char* lenta;              // when the slow trigger runs: "AFTER ... ON ... [WHEN ...]"
};

// The combinations that exist. In batch mode a directory row is written at
// a chunk's commit and at the end-of-run save, and inside a row only an
// extension added on the fly is. In immediate mode every directory row is
// written inside the row that changes it: a chunk's commit has none left
// to write and there is no end-of-run save. An extension added on the fly
// is inserted inside its row in both modes, never at a commit or at the
// end; an extension, contact or tally whose row is missing is inserted
// where its update would be written.
const ScritturaInterrotta kScrittureInterrotte[] = {
    // Derivati
    {"DerivatiAggiornaCommit", utBatch, Punto::kCommit, "", "", "",
     "AFTER UPDATE ON Derivati WHEN {E}"},
    {"DerivatiAggiornaFine", utBatch, Punto::kFine, "", "", "",
     "AFTER UPDATE ON Derivati WHEN {Q} AND new.lTotChiamate = old.lTotChiamate"},
    {"DerivatiAggiornaRiga", utImmediate, Punto::kRiga, "", "", "", "AFTER UPDATE ON Derivati"},
    {"DerivatiInserisceAlSalvataggioCommit", utBatch, Punto::kCommit, "",
     "DELETE FROM Derivati WHERE lPKId = {X}", "",
     "AFTER INSERT ON Derivati WHEN {E} AND new.sNumero = '{XN}' AND new.sSito = '{XS}'"},
    {"DerivatiInserisceAlSalvataggioFine", utBatch, Punto::kFine, "", "",
     "AFTER UPDATE ON Chiamate WHEN new.lPKId = {ULTIMA} BEGIN "
     "DELETE FROM Derivati WHERE lPKId = {TD}; END",
     "AFTER INSERT ON Derivati WHEN {Q} AND new.sNumero = '{TDN}' AND new.sSito = '{TDS}'"},
    {"DerivatiInserisceAlSalvataggioRiga", utImmediate, Punto::kRiga, "",
     "DELETE FROM Derivati WHERE lPKId = {X}", "",
     "AFTER INSERT ON Derivati WHEN new.sNumero = '{XN}' AND new.sSito = '{XS}'"},
    {"DerivatiAggiuntoAlVoloRigaBatch", utBatch, Punto::kRiga,
     "DELETE FROM Derivati WHERE lPKId = {X}", "", "",
     "AFTER INSERT ON Derivati WHEN new.sNome = '?'"},
    {"DerivatiAggiuntoAlVoloRigaImmediata", utImmediate, Punto::kRiga,
     "DELETE FROM Derivati WHERE lPKId = {X}", "", "",
     "AFTER INSERT ON Derivati WHEN new.sNome = '?'"},
    // Rubrica
    {"RubricaAggiornaCommit", utBatch, Punto::kCommit, "", "", "",
     "AFTER UPDATE ON Rubrica WHEN {E}"},
    {"RubricaAggiornaFine", utBatch, Punto::kFine, "", "", "",
     "AFTER UPDATE ON Rubrica WHEN {Q} AND new.lTotaleSelezioniO = old.lTotaleSelezioniO "
     "AND new.lTotaleSelezioniI = old.lTotaleSelezioniI"},
    {"RubricaAggiornaRiga", utImmediate, Punto::kRiga, "", "", "", "AFTER UPDATE ON Rubrica"},
    {"RubricaInserisceCommit", utBatch, Punto::kCommit, "", "",
     "AFTER UPDATE ON Chiamate WHEN new.sNome_c = '{CN}' BEGIN "
     "DELETE FROM Rubrica WHERE sNumero = '{C}'; END",
     "AFTER INSERT ON Rubrica WHEN {E} AND new.sNumero = '{C}'"},
    {"RubricaInserisceFine", utBatch, Punto::kFine, "", "",
     "AFTER UPDATE ON Chiamate WHEN new.lPKId = {ULTIMA} BEGIN "
     "DELETE FROM Rubrica WHERE sNumero = '{TR}'; END",
     "AFTER INSERT ON Rubrica WHEN {Q} AND new.sNumero = '{TR}'"},
    {"RubricaInserisceRiga", utImmediate, Punto::kRiga, "", "",
     "AFTER UPDATE ON Chiamate WHEN new.sNome_c = '{CN}' BEGIN "
     "DELETE FROM Rubrica WHERE sNumero = '{C}'; END",
     "AFTER INSERT ON Rubrica WHEN new.sNumero = '{C}'"},
    // Swing
    {"SwingAggiornaCommit", utBatch, Punto::kCommit, "", "", "", "AFTER UPDATE ON Swing WHEN {E}"},
    {"SwingAggiornaFine", utBatch, Punto::kFine, "", "", "",
     "AFTER UPDATE ON Swing WHEN {Q} AND new.lNumeroChiamateO = old.lNumeroChiamateO "
     "AND new.lNumeroChiamateI = old.lNumeroChiamateI"},
    {"SwingAggiornaRiga", utImmediate, Punto::kRiga, "", "", "", "AFTER UPDATE ON Swing"},
    {"SwingInserisceCommit", utBatch, Punto::kCommit, "", "", "", "AFTER INSERT ON Swing WHEN {E}"},
    {"SwingInserisceFine", utBatch, Punto::kFine, "", "",
     "AFTER UPDATE ON Chiamate WHEN new.lPKId = {ULTIMA} BEGIN "
     "DELETE FROM Swing WHERE sNumero = '{TS}'; END",
     "AFTER INSERT ON Swing WHEN {Q} AND new.sNumero = '{TS}'"},
    {"SwingInserisceRiga", utImmediate, Punto::kRiga, "", "", "", "AFTER INSERT ON Swing"},
};

void PrintTo(const ScritturaInterrotta& c, std::ostream* os) { *os << c.nome; }

std::string Sostituisci(std::string testo,
                        const std::vector<std::pair<std::string, std::string>>& valori) {
  for (const auto& [chiave, valore] : valori) {
    for (size_t at = testo.find(chiave); at != std::string::npos;
         at = testo.find(chiave, at + valore.size())) {
      testo.replace(at, chiave.size(), valore);
    }
  }
  return testo;
}

class DirectoryInterrotta : public ::testing::TestWithParam<ScritturaInterrotta> {
 protected:
  static constexpr int kUltimeRighe = 3 * kRigheChunk;

  void SetUp() override {
    const auto folder =
        fixtures::BuildProgramFolder(dir_ / "prog", fixtures::FixturePlan::Small());
    const std::filesystem::path cartella = folder.product_db.parent_path();
    path_ = (cartella / "interrotta.mdb").string();
    riferimento_ = (cartella / "riferimento.mdb").string();
    prova_ = (cartella / "prova.mdb").string();
    ASSERT_FALSE(db::CopyFile(folder.product_db, path_));
    ASSERT_FALSE(db::CopyFile(folder.product_db, riferimento_));
    ASSERT_FALSE(db::CopyFile(folder.product_db, prova_));
    Segnaposti();
  }

  std::unique_ptr<clsChiamate> Batch(const std::string& path, EngineOptions o, Registratore& rec,
                                     int32_t modo, const std::string& filtro) {
    return NuovoBatch(path, std::move(o), rec, modo, filtro);
  }

  // The values of the placeholders, found by costing a copy of the calls in
  // two runs, the calls of the last chunks in the second: the rows whose
  // totals the second leaves as they were are touched by no call of those.
  void Segnaposti() {
    auto c = Apri(prova_);
    const std::vector<int64_t> tutte = Chiavi(*c);
    ASSERT_GT(tutte.size(), static_cast<size_t>(2 * kUltimeRighe));
    const int64_t taglio = tutte[tutte.size() - kUltimeRighe];
    auto costa = [&](const std::string& dove) {
      Registratore rec;
      rec.legge_la_chiamata = false;
      auto b = Batch(prova_, OpzioniProva(), rec, utBatch, "SELECT * FROM Chiamate WHERE " + dove);
      b->Cache();
      EXPECT_EQ(b->Errore(), "");
      b->Process();
      EXPECT_EQ(b->Errore(), "");
    };
    // Each row's totals as text, by its key.
    auto totali = [&](const std::string& sql) {
      std::map<std::string, std::string> righe;
      for (auto cur = c->Query(sql); !cur->Eof(); cur->MoveNext()) {
        righe[cur->Get(0).AsText()] = cur->Get(1).AsText();
      }
      return righe;
    };
    const std::string derivati =
        "SELECT lPKId, lTotChiamate || ' ' || lTotMinuti || ' ' || cTotCosto FROM Derivati";
    const std::string rubrica =
        "SELECT sNumero, lTotaleSelezioniO || ' ' || lTotaleSelezioniI FROM Rubrica "
        "WHERE lTotaleSelezioniO + lTotaleSelezioniI > 0";
    const std::string swing =
        "SELECT sNumero, lNumeroChiamateO || ' ' || lNumeroChiamateI FROM Swing";
    costa("lPKId < " + std::to_string(taglio));
    const auto d1 = totali(derivati), r1 = totali(rubrica), s1 = totali(swing);
    costa("lPKId >= " + std::to_string(taglio));
    const auto d2 = totali(derivati), r2 = totali(rubrica), s2 = totali(swing);
    auto ferma = [](const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b) {
      for (const auto& [chiave, valore] : a) {
        auto it = b.find(chiave);
        if (it != b.end() && it->second == valore) return chiave;
      }
      return std::string();
    };
    const std::string td = ferma(d1, d2), tr = ferma(r1, r2), ts = ferma(s1, s2);
    EXPECT_FALSE(td.empty());
    EXPECT_FALSE(tr.empty());
    // Tallies: numbers the phone book does not hold, looked up in it (and
    // found missing) by the calls of every chunk.
    EXPECT_FALSE(ts.empty());
    auto testo = [&](const std::string& sql) {
      auto v = c->QueryScalar(sql);
      EXPECT_TRUE(v && !v->IsNull()) << sql;
      return v && !v->IsNull() ? v->AsText() : std::string();
    };
    const std::string x = testo("SELECT min(lPKId) FROM Derivati WHERE lTotChiamate >= 2");
    const std::string contatto =
        testo("SELECT min(r.sNumero) FROM Rubrica r WHERE r.lTotaleSelezioniO + "
              "r.lTotaleSelezioniI >= 2 AND (SELECT count(*) FROM Rubrica q WHERE q.sNome = "
              "r.sNome) = 1 AND instr(r.sNome, char(39)) = 0");
    segnaposti_ = {
        {"{E}", "EXISTS (SELECT 1 FROM Chiamate WHERE sGiorno_c IS NULL)"},
        {"{Q}", "NOT EXISTS (SELECT 1 FROM Chiamate WHERE sGiorno_c IS NULL)"},
        {"{ULTIMA}", std::to_string(tutte.back())},
        {"{XN}", testo("SELECT sNumero FROM Derivati WHERE lPKId = " + x)},
        {"{XS}", testo("SELECT sSito FROM Derivati WHERE lPKId = " + x)},
        {"{X}", x},
        {"{CN}", testo("SELECT sNome FROM Rubrica WHERE sNumero = '" + contatto + "'")},
        {"{C}", contatto},
        {"{TDN}", testo("SELECT sNumero FROM Derivati WHERE lPKId = " + td)},
        {"{TDS}", testo("SELECT sSito FROM Derivati WHERE lPKId = " + td)},
        {"{TD}", td},
        {"{TR}", tr},
        {"{TS}", ts},
    };
  }

  // The case's tables, triggers and setup, the slow trigger's switch on or
  // off.
  void Prepara(db::Connection& c, bool acceso) {
    const ScritturaInterrotta& caso = GetParam();
    c.Execute("CREATE TABLE Interruttore (acceso INTEGER)");
    c.Execute(std::string("INSERT INTO Interruttore (acceso) VALUES (") + (acceso ? "1" : "0") +
              ")");
    c.Execute("CREATE TABLE Lenta (x INTEGER)");
    if (*caso.ausiliario != '\0') {
      c.Execute("CREATE TRIGGER ausiliario " + Sostituisci(caso.ausiliario, segnaposti_));
    }
    // Runs until the query time-out ends it, while the switch is on.
    std::string lenta = Sostituisci(caso.lenta, segnaposti_);
    lenta += lenta.find(" WHEN ") == std::string::npos ? " WHEN " : " AND ";
    c.Execute("CREATE TRIGGER lento " + lenta +
              "(SELECT acceso FROM Interruttore) = 1 BEGIN "
              "INSERT INTO Lenta WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
              "FROM r) SELECT count(*) FROM r; END");
    if (*caso.prima_della_cache != '\0') {
      c.Execute(Sostituisci(caso.prima_della_cache, segnaposti_));
    }
  }

  // Costs every call of `path`; through `altro` the handler of the first
  // failed attempt reported turns the switch off.
  std::unique_ptr<clsChiamate> Costa(const std::string& path, EngineOptions o, Registratore& rec,
                                     db::Connection& altro) {
    const ScritturaInterrotta& caso = GetParam();
    rec.legge_la_chiamata = false;
    rec.on_save_error = [&altro](int16_t) {
      altro.Execute("UPDATE Interruttore SET acceso = 0");
    };
    auto b = Batch(path, std::move(o), rec, caso.modo, "SELECT * FROM Chiamate");
    b->Cache();
    EXPECT_EQ(b->Errore(), "");
    if (*caso.dopo_la_cache != '\0') altro.Execute(Sostituisci(caso.dopo_la_cache, segnaposti_));
    b->Process();
    return b;
  }

  CartellaTemp dir_;
  std::string path_, riferimento_, prova_;
  std::vector<std::pair<std::string, std::string>> segnaposti_;
};

// A directory write interrupted once by the query time-out (a trigger that
// runs until it), among calls whose numbers the phone book does not all
// hold, is reported as a failed save, waited for and made again: the run
// costs every call with nothing left unsaved, and every table ends as an
// uninterrupted run leaves it, no total lost or counted twice.
TEST_P(DirectoryInterrotta, AnInterruptedDirectoryWriteIsRetriedAndLosesNothing) {
  const ScritturaInterrotta& caso = GetParam();
  auto altro = Apri(path_);
  auto rif = Apri(riferimento_);
  const std::vector<int64_t> tutte = Chiavi(*altro);
  Prepara(*altro, /*acceso=*/true);
  Prepara(*rif, /*acceso=*/false);
  {
    Registratore rec;
    auto b = Costa(riferimento_, OpzioniProva(), rec, *rif);
    EXPECT_EQ(b->Errore(), "");
    EXPECT_TRUE(rec.tentativi.empty());
  }

  EngineOptions o = OpzioniProva();
  o.query_timeout_seconds = 1;
  int tolti = 0;
  o.chunk_trace = [&](std::string_view p) { tolti += p == "AnnullaContributiChunk"; };
  Registratore rec;
  auto b = Costa(path_, o, rec, *altro);
  EXPECT_EQ(rec.tentativi, std::vector<int16_t>{1});
  EXPECT_EQ(b->Errore(), "");
  EXPECT_EQ(b->RigheNonSalvate(), 0);
  EXPECT_EQ(b->RigheSalvate(), static_cast<int64_t>(tutte.size()));
  // At a commit the chunk was taken back; the end-of-run save takes back
  // no chunk.
  if (caso.punto == Punto::kCommit) {
    EXPECT_EQ(tolti, 1);
  } else if (caso.punto == Punto::kFine) {
    EXPECT_EQ(tolti, 0);
  }
  b.reset();
  // The slow trigger ran, once, in a transaction that was taken back.
  EXPECT_EQ(altro->QueryScalar("SELECT acceso FROM Interruttore")->AsInt(), 0);
  EXPECT_EQ(altro->QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL")->AsInt(),
            0);
  testing::Uguali(*altro, *rif);
}

std::string NomeScrittura(const ::testing::TestParamInfo<ScritturaInterrotta>& i) {
  return i.param.nome;
}

INSTANTIATE_TEST_SUITE_P(Scritture, DirectoryInterrotta,
                         ::testing::ValuesIn(kScrittureInterrotte), NomeScrittura);

// A failure right after a chunk's transaction has begun (its look at
// whether another program wrote meanwhile) rolls that transaction back
// before it goes on: a transient one is reported and the row tried again
// after the wait, and the run costs every call; any other ends the run with
// the rows of the chunks before committed, and no transaction is left open
// (another program gets the write lock at once).
TEST(TransazionePersaAllInizio, AFailureRightAfterAChunksBeginLeavesNoTransactionOpen) {
  struct Caso {
    const char* nome;
    db::ErrorCode codice;
    bool finisce;
  };
  const Caso kCasi[] = {{"transitoria", db::ErrorCode::kBusy, false},
                        {"permanente", db::ErrorCode::kGeneric, true}};
  for (const Caso& caso : kCasi) {
    SCOPED_TRACE(caso.nome);
    CartellaTemp dir;
    const std::string path = testing::CreaDatabase(dir);
    auto altro = Apri(path);
    for (int i = 0; i < 6; ++i) testing::InserisciRiga(*altro, {{"sSito", " S1 "}});
    EngineOptions o = OpzioniProva();
    o.chunk_rows = 3;
    int inizi = 0;
    o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
      return std::make_unique<testing::ConnessioneGuastaAllInizio>(std::move(c), [&] {
        // The second chunk's start.
        if (++inizi == 2) throw db::DbError(caso.codice, "guasto all'inizio del blocco");
      });
    };
    Registratore rec;
    clsChiamate b;
    b.ImpostaOpzioniMotore(o);
    b.ImpostaListener(&rec);
    b.Filter("SELECT * FROM Chiamate ORDER BY lPKId");
    b.UsoRiproc(true);
    b.TipoDb(dbAccess);
    b.Database(path);
    b.Operation("0000000000000000000");
    bool finita = false;
    try {
      b.Process();
    } catch (const db::DbError& e) {
      finita = true;
      EXPECT_NE(std::string(e.what()).find("guasto"), std::string::npos);
      ASSERT_NE(b.Connection(), nullptr);
      EXPECT_FALSE(b.Connection()->InTransaction());
    }
    EXPECT_EQ(finita, caso.finisce);
    altro->Begin();  // the write lock at once
    altro->Rollback();
    const int64_t costate =
        altro->QueryScalar("SELECT count(*) FROM Chiamate WHERE sSito = 'S1'")->AsInt();
    if (caso.finisce) {
      EXPECT_EQ(costate, 3);
      EXPECT_EQ(b.RigheSalvate(), 3);
    } else {
      EXPECT_EQ(rec.tentativi, std::vector<int16_t>{1});
      EXPECT_EQ(costate, 6);
      EXPECT_EQ(b.RigheSalvate(), 6);
    }
  }
}

}  // namespace
}  // namespace narvos::engine

// The directory steps end to end: Cache and Process on a generated program
// folder, extension totals and thresholds, contacts and tallies, privacy
// masking, job codes, re-processing, failed directory writes and runs killed
// midway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/testing/anagrafica_prova.h"
#include "engine/callengine.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/core/modulo.h"
#include "shared/test_key_store.h"

namespace narvos::engine {
namespace {

using testing::CopiaDatabase;

constexpr const char* kTutte = "SELECT * FROM Chiamate ORDER BY lPKId";
constexpr const char* kDaFare = "SELECT * FROM Chiamate WHERE sGiorno_c IS NULL ORDER BY lPKId";

struct Esito {
  int64_t non_salvate = 0;
  std::string errore;
  int progressi = 0;
};

class Contatore : public ChiamateListener {
 public:
  int progressi = 0;
  std::function<void(int32_t)> on_progress;
  void ProgressChange(int32_t& fatte, int32_t&) override {
    ++progressi;
    if (on_progress) on_progress(fatte);
  }
};

// Cache + Process on the database, as the front-end drives the engine.
// Points `b` at the file `path`, with the steps `operation`, in
// `tipo_aggiornamento` mode.
void SulFile(clsChiamate& b, const std::string& path, int32_t tipo_aggiornamento,
             const std::string& operation = std::string(kOperationFrontEnd)) {
  b.UsoRiproc(true);
  b.TipoDb(dbAccess);
  b.Database(path);
  b.Operation(operation);
  b.TipoAggiornamento(tipo_aggiornamento);
}

Esito Elabora(const std::string& path, int32_t tipo_aggiornamento,
              const std::string& filter = kTutte, bool no_undo = false,
              const std::string& operation = std::string(kOperationFrontEnd),
              int chunk_rows = 4000, std::function<void(int32_t)> on_progress = nullptr,
              std::function<void()> on_yield = nullptr) {
  clsChiamate b;
  if (on_yield) b.ImpostaLasciaPassareEventi(on_yield);
  auto o = testing::OpzioniProva();
  o.chunk_rows = chunk_rows;
  o.chunk_time = std::chrono::hours(1);
  b.ImpostaOpzioniMotore(o);
  Contatore c;
  c.on_progress = std::move(on_progress);
  b.ImpostaListener(&c);
  b.Filter(filter);
  SulFile(b, path, tipo_aggiornamento, operation);
  b.NoUndo(no_undo);
  b.Cache();
  b.Process();
  b.UnCache();
  return Esito{b.RigheNonSalvate(), b.Errore(), c.progressi};
}

// Every row of a query as text (Null shown as <null>), in query order.
std::vector<std::string> Righe(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  for (auto cur = conn.Query(sql); !cur->Eof(); cur->MoveNext()) {
    std::string r;
    for (int i = 0; i < cur->ColumnCount(); ++i) {
      db::Value v = cur->Get(i);
      r += v.IsNull() ? std::string("<null>") : v.AsText();
      r += '|';
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> Ordinate(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The state a run leaves: call rows, extension totals, contacts and tallies
// (row keys of the directory tables left out: inserts rolled back by a kill
// leave gaps in them).
struct Stato {
  std::vector<std::string> chiamate, derivati, rubrica, swing;
  bool operator==(const Stato&) const = default;
};

Stato Leggi(const std::string& path, bool con_soglie = false) {
  db::OpenOptions o;
  o.wal = true;
  auto conn = db::OpenSqliteFile(path, o);
  Stato s;
  s.chiamate = Righe(*conn, "SELECT * FROM Chiamate ORDER BY lPKId");
  std::string der =
      "SELECT sNumero, sSito, sNome, lTotMinuti, lTotChiamate, cTotCosto, lSogliaMinuti, "
      "lSogliaChiamate, cSogliaCosto";
  if (con_soglie) der += ", sSogliaSuperata";
  s.derivati = Ordinate(Righe(*conn, der + " FROM Derivati"));
  s.rubrica = Ordinate(Righe(
      *conn,
      "SELECT sNome, sNumero, sLocalita, dDataUltimaChiamataO, dDataUltimaChiamataI, "
      "dOraUltimaChiamataI, dOraUltimaChiamataO, lTotaleSelezioniO, lTotaleSelezioniI FROM Rubrica"));
  s.swing = Ordinate(Righe(
      *conn,
      "SELECT sNumero, sNome, cCostoConversazioni, dDataUltimaChiamataO, dDataUltimaChiamataI, "
      "dOraUltimaChiamataI, dOraUltimaChiamataO, sDerivato, dMinutiConversazione, "
      "lNumeroChiamateI, lNumeroChiamateO, sSito, bVideotel FROM Swing"));
  return s;
}

int64_t Scalare(const std::string& path, const std::string& sql) {
  auto conn = db::OpenSqliteFile(path);
  auto v = conn->QueryScalar(sql);
  return (v && !v->IsNull()) ? v->AsInt() : 0;
}

void Esegui(const std::string& path, const std::string& sql) {
  db::OpenOptions o;
  o.wal = true;
  db::OpenSqliteFile(path, o)->Execute(sql);
}

// ---------------------------------------------------------------- end to end

TEST(Anagrafica, ProcessFillsEveryComputedColumnAndTheTotals) {
  CopiaDatabase db;
  Esito e = Elabora(db.path(), utBatch);
  EXPECT_EQ(e.non_salvate, 0);
  EXPECT_EQ(e.errore, "");
  auto conn = db.Apri();
  const int64_t righe = Scalare(db.path(), "SELECT count(*) FROM Chiamate");
  ASSERT_GT(righe, 0);
  EXPECT_EQ(e.progressi, righe);
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
  // Every call's extension is listed or added: department, cost centre, name.
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sReparto_c IS NULL OR "
                               "sCentroDiCosto_c IS NULL OR sNomeDerivato_c IS NULL"),
            0);
  // Priced calls have their band, outcome and destination.
  const int64_t prezzate =
      Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sCarrier1_c IS NOT NULL");
  EXPECT_GT(prezzate, 0);
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sCarrier1_c IS NOT NULL AND "
                               "(sFasciaOraria_c IS NULL OR sTipoDestinazione_c IS NULL OR "
                               "sNazione_c IS NULL OR sArea_c IS NULL OR "
                               "sEsitoChiamata_c IS NULL)"),
            0);
  // Some calls reach contacts, some are tallied.
  EXPECT_GT(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sNome_c IS NOT NULL"), 0);
  EXPECT_GT(Scalare(db.path(), "SELECT count(*) FROM Swing"), 0);

  // Extension totals agree with the saved rows: outgoing calls, cost 1 and
  // whole minutes of each extension at its site.
  std::map<std::string, std::tuple<int64_t, double, int64_t>> attesi;
  for (auto cur = conn->Query("SELECT sDerivato, sSito, cCosto1_c, dDurata, sTipo FROM Chiamate");
       !cur->Eof(); cur->MoveNext()) {
    if (!EqualsNoCase(cur->Get(4).AsText(), "O")) continue;
    auto& t = attesi[cur->Get(0).AsText() + "|" + cur->Get(1).AsText()];
    std::get<0>(t) += 1;
    std::get<1>(t) += cur->Get(2).AsDouble();
    double secondi = std::nearbyint(cur->Get(3).AsDouble() * 86400);
    std::get<2>(t) += static_cast<int64_t>(RoundHalfEven(secondi / 60.0));
  }
  int controllati = 0;
  for (auto cur = conn->Query("SELECT sNumero, sSito, lTotChiamate, cTotCosto, lTotMinuti, "
                              "lSogliaChiamate, cSogliaCosto, lSogliaMinuti, sSogliaSuperata "
                              "FROM Derivati");
       !cur->Eof(); cur->MoveNext()) {
    const std::string k = cur->Get(0).AsText() + "|" + cur->Get(1).AsText();
    SCOPED_TRACE(k);
    auto it = attesi.find(k);
    if (it == attesi.end()) {
      EXPECT_EQ(cur->Get(2).AsInt(), 0);
      continue;
    }
    ++controllati;
    EXPECT_EQ(cur->Get(2).AsInt(), std::get<0>(it->second));
    EXPECT_NEAR(cur->Get(3).AsDouble(), std::get<1>(it->second), 1e-6);
    EXPECT_EQ(cur->Get(4).AsInt(), std::get<2>(it->second));
    std::string lettere;
    if (cur->Get(2).AsInt() > cur->Get(5).AsInt()) lettere += 'N';
    if (cur->Get(4).AsInt() > cur->Get(7).AsInt()) lettere += 'M';
    if (cur->Get(3).AsCurrency() > cur->Get(6).AsCurrency()) lettere += 'C';
    std::string soglia = cur->Get(8).AsText();
    ASSERT_FALSE(soglia.empty());
    EXPECT_EQ(soglia[0], '-');
    std::string presenti = soglia.substr(1);
    std::sort(presenti.begin(), presenti.end());
    std::sort(lettere.begin(), lettere.end());
    EXPECT_EQ(presenti, lettere);
  }
  EXPECT_EQ(controllati, static_cast<int>(attesi.size()));

  // Contacts: every named call counted once in its direction.
  EXPECT_EQ(Scalare(db.path(), "SELECT sum(lTotaleSelezioniO) + sum(lTotaleSelezioniI) FROM "
                               "Rubrica"),
            Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sNome_c IS NOT NULL"));
  // Tallies: the calls counted are calls that named no contact.
  EXPECT_LE(Scalare(db.path(), "SELECT sum(lNumeroChiamateO) + sum(lNumeroChiamateI) FROM Swing"),
            Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sNome_c IS NULL"));
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Swing WHERE sNome IS NOT NULL OR "
                               "bVideotel = 0"),
            0);
}

// Batch mode on a file costs each row under the write lock its chunk
// holds. A row whose extension is added on the fly adds it inside the
// chunk's transaction: the chunk goes on past it.
TEST(Anagrafica, RowsAfterAnExtensionAddedOnTheFlyGoOnInTheSameChunk) {
  CopiaDatabase db;
  Esegui(db.path(), "DELETE FROM Derivati WHERE lPKId % 4 = 0");  // their calls add them again
  const int64_t prima = Scalare(db.path(), "SELECT count(*) FROM Derivati");
  db::OpenOptions oo;
  oo.wal = true;
  oo.busy_timeout_ms = 0;
  auto altro = db::OpenSqliteFile(db.path(), oo);
  testing::RigheSenzaLock senza_lock;
  clsChiamate b;
  auto o = testing::OpzioniProva();
  o.chunk_time = std::chrono::hours(1);
  int commit = 0;
  o.chunk_trace = [&, traccia = senza_lock.Traccia(*altro)](std::string_view passo) {
    if (passo == "Commit") ++commit;
    traccia(passo);
  };
  b.ImpostaOpzioniMotore(o);
  b.Filter(kTutte);
  SulFile(b, db.path(), utBatch);
  b.Cache();
  b.Process();
  b.UnCache();
  EXPECT_EQ(b.RigheNonSalvate(), 0);
  EXPECT_GT(Scalare(db.path(), "SELECT count(*) FROM Derivati WHERE sNote = '<Aggiunto automaticamente>'"),
            0);
  EXPECT_EQ(senza_lock.righe, Scalare(db.path(), "SELECT count(*) FROM Chiamate"));
  EXPECT_EQ(senza_lock.libere, 0);
  // An added extension does not end its chunk.
  const int64_t aggiunte = Scalare(db.path(), "SELECT count(*) FROM Derivati") - prima;
  ASSERT_GE(aggiunte, 2);
  EXPECT_EQ(commit, 1);
}

// Another program keeps the database open all day: the run's close is not
// the last, and the log would stay at the size the run made it.
TEST(Anagrafica, ARunEmptiesTheLogAtItsEnd) {
  for (int tipo : {utImmediate, utBatch}) {
    SCOPED_TRACE(tipo);
    CopiaDatabase db;
    auto altra = db.Apri();
    altra->QueryScalar("SELECT count(*) FROM Chiamate");
    ASSERT_EQ(Elabora(db.path(), tipo).non_salvate, 0);
    EXPECT_EQ(std::filesystem::file_size(db.path() + "-wal"), 0u);
    EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), 0);
  }
}

TEST(Anagrafica, ImmediateBatchAndOtherUpdateTypesLeaveTheSameState) {
  CopiaDatabase a, b, c;
  ASSERT_EQ(Elabora(a.path(), utBatch).non_salvate, 0);
  ASSERT_EQ(Elabora(b.path(), utImmediate).non_salvate, 0);
  ASSERT_EQ(Elabora(c.path(), 2).non_salvate, 0);  // any non-zero value saves as batch
  Stato sa = Leggi(a.path(), true), sb = Leggi(b.path(), true), sc = Leggi(c.path(), true);
  EXPECT_EQ(sa.chiamate, sb.chiamate);
  EXPECT_EQ(sa.derivati, sb.derivati);
  EXPECT_EQ(sa.rubrica, sb.rubrica);
  EXPECT_EQ(sa.swing, sb.swing);
  EXPECT_TRUE(sa == sc);
}

// ---------------------------------------------------------------- tallies

// Copies a costed call as new, unprocessed rows with other dates, times and
// directions; returns the first new key.
int64_t CopiaChiamata(const std::string& path, int64_t id,
                      const std::vector<std::tuple<double, double, const char*>>& righe) {
  db::OpenOptions o;
  o.wal = true;
  auto conn = db::OpenSqliteFile(path, o);
  int64_t primo = 0;
  for (const auto& [data, ora, tipo] : righe) {
    const db::Value p[] = {db::Value(Date(data)), db::Value(Date(ora)), db::Value(tipo),
                           db::Value(id)};
    conn->Execute(
        "INSERT INTO Chiamate (dData, dOra, sTipo, dRisposta, dDurata, lScatti, sCommessa, sSito, "
        "sDerivato, sLinea, iStato, sNumero) SELECT ?, ?, ?, dRisposta, dDurata, lScatti, "
        "sCommessa, sSito, sDerivato, sLinea, iStato, sNumero FROM Chiamate WHERE lPKId = ?",
        p);
    if (primo == 0) primo = conn->LastInsertId();
  }
  return primo;
}

TEST(Anagrafica, TallyKeepsTheLatestDateAndTheLastProcessedTime) {
  CopiaDatabase db;
  Esegui(db.path(), "UPDATE Derivati SET iPrivacy = 0, bSwing = -1");
  Esegui(db.path(), "UPDATE Commesse SET iPrivacy = 0");
  ASSERT_EQ(Elabora(db.path(), utBatch).non_salvate, 0);
  auto conn = db.Apri();
  auto cur = conn->Query(
      "SELECT c.lPKId, c.sNumero FROM Chiamate c JOIN Swing s ON s.sNumero = c.sNumero "
      "WHERE c.sTipo = 'O' ORDER BY c.lPKId LIMIT 1");
  ASSERT_FALSE(cur->Eof());
  const int64_t id = cur->Get(0).AsInt();
  const std::string numero = cur->Get(1).AsText();
  cur.reset();
  const std::string sql_swing =
      "SELECT lNumeroChiamateO, lNumeroChiamateI, dDataUltimaChiamataO, dOraUltimaChiamataO, "
      "dDataUltimaChiamataI, dOraUltimaChiamataI, sNome, bVideotel FROM Swing WHERE sNumero = '" +
      numero + "'";
  auto prima = Righe(*conn, sql_swing);
  ASSERT_EQ(prima.size(), 1u);
  conn.reset();
  const int64_t o_prima = Scalare(db.path(), "SELECT lNumeroChiamateO FROM Swing WHERE sNumero = '" +
                                                 numero + "'");
  const int64_t i_prima = Scalare(db.path(), "SELECT lNumeroChiamateI FROM Swing WHERE sNumero = '" +
                                                 numero + "'");
  // A newer call, then an older one, then an incoming one written "o" is outgoing.
  const int64_t primo = CopiaChiamata(
      db.path(), id, {{60000.0, 0.75, "O"}, {59000.0, 0.25, "O"}, {59500.0, 0.5, "o"},
                      {58000.0, 0.125, "I"}});
  ASSERT_EQ(Elabora(db.path(), utBatch,
                    "SELECT * FROM Chiamate WHERE lPKId >= " + std::to_string(primo) +
                        " ORDER BY lPKId")
                .non_salvate,
            0);
  auto dopo = db.Apri();
  auto r = dopo->Query(sql_swing);
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->Get(0).AsInt(), o_prima + 3);
  EXPECT_EQ(r->Get(1).AsInt(), i_prima + 1);
  EXPECT_EQ(r->Get(2).AsDate(), Date(60000.0));
  EXPECT_EQ(r->Get(3).AsDate(), Date(0.5));
  EXPECT_GE(r->Get(4).AsDate(), Date(58000.0));
  EXPECT_EQ(r->Get(5).AsDate(), Date(0.125));
  EXPECT_TRUE(r->Get(6).IsNull());
  EXPECT_TRUE(r->Get(7).AsBool());
}

TEST(Anagrafica, ExtensionWithoutSwingLeavesTheTalliesAlone) {
  CopiaDatabase db;
  Esegui(db.path(), "UPDATE Derivati SET bSwing = 0");
  ASSERT_EQ(Elabora(db.path(), utBatch).non_salvate, 0);
  // Only extensions added during the run (swing on) have tallies.
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Swing s WHERE NOT EXISTS (SELECT 1 FROM "
                               "Derivati d WHERE d.sNumero = s.sDerivato AND d.sSito = s.sSito "
                               "AND d.sNote = '<Aggiunto automaticamente>')"),
            0);
  EXPECT_GT(Scalare(db.path(), "SELECT sum(lTotaleSelezioniO) FROM Rubrica"), 0);
}

// ---------------------------------------------------------------- re-processing

TEST(Anagrafica, ReprocessingWithUndoLeavesTheTotalsOfOnePass) {
  for (int32_t modo : {utBatch, utImmediate}) {
    SCOPED_TRACE(modo);
    CopiaDatabase db, doppio;
    for (const auto* d : {&db, &doppio}) {
      Esegui(d->path(), "UPDATE Derivati SET iPrivacy = 0");
      Esegui(d->path(), "UPDATE Commesse SET iPrivacy = 0");
    }
    ASSERT_EQ(Elabora(db.path(), modo).non_salvate, 0);
    Stato uno = Leggi(db.path());
    ASSERT_EQ(Elabora(db.path(), modo).non_salvate, 0);
    Stato due = Leggi(db.path());
    EXPECT_EQ(uno.chiamate, due.chiamate);
    EXPECT_EQ(uno.derivati, due.derivati);
    EXPECT_EQ(uno.rubrica, due.rubrica);
    EXPECT_EQ(uno.swing, due.swing);

    // With NoUndo the second pass counts every call again.
    ASSERT_EQ(Elabora(doppio.path(), modo).non_salvate, 0);
    const int64_t chiamate = Scalare(doppio.path(), "SELECT sum(lTotChiamate) FROM Derivati");
    const int64_t contatti =
        Scalare(doppio.path(), "SELECT sum(lTotaleSelezioniO + lTotaleSelezioniI) FROM Rubrica");
    const int64_t tally =
        Scalare(doppio.path(), "SELECT sum(lNumeroChiamateO + lNumeroChiamateI) FROM Swing");
    ASSERT_EQ(Elabora(doppio.path(), modo, kTutte, /*no_undo=*/true).non_salvate, 0);
    EXPECT_EQ(Scalare(doppio.path(), "SELECT sum(lTotChiamate) FROM Derivati"), 2 * chiamate);
    EXPECT_EQ(Scalare(doppio.path(),
                      "SELECT sum(lTotaleSelezioniO + lTotaleSelezioniI) FROM Rubrica"),
              2 * contatti);
    EXPECT_EQ(
        Scalare(doppio.path(), "SELECT sum(lNumeroChiamateO + lNumeroChiamateI) FROM Swing"),
        2 * tally);
  }
}

TEST(Anagrafica, ACallSelectedTwiceCountsAsOnce) {
  // An administrator's selection with a join can return a call twice; the
  // run costs it once, as the selection without the join does.
  const std::string doppia =
      "SELECT Chiamate.* FROM Chiamate, (SELECT 1 AS n UNION ALL SELECT 2) AS volte "
      "ORDER BY lPKId";
  for (int32_t modo : {utBatch, utImmediate}) {
    SCOPED_TRACE(modo);
    CopiaDatabase una, due;
    for (const auto* d : {&una, &due}) {
      Esegui(d->path(), "UPDATE Derivati SET iPrivacy = 0");
      Esegui(d->path(), "UPDATE Commesse SET iPrivacy = 0");
    }
    ASSERT_EQ(Elabora(una.path(), modo).non_salvate, 0);
    Esito e = Elabora(due.path(), modo, doppia);
    ASSERT_EQ(e.non_salvate, 0) << e.errore;
    EXPECT_EQ(e.progressi, Scalare(due.path(), "SELECT count(*) FROM Chiamate"));
    Stato a = Leggi(una.path(), true), b = Leggi(due.path(), true);
    EXPECT_EQ(a.chiamate, b.chiamate);
    EXPECT_EQ(a.derivati, b.derivati);
    EXPECT_EQ(a.rubrica, b.rubrica);
    EXPECT_EQ(a.swing, b.swing);
  }
}

// A called number that is in no contact row, with three calls to it.
struct NumeroSconosciuto {
  std::string numero;
  std::vector<int64_t> chiamate;
};

NumeroSconosciuto TreChiamateSconosciute(const std::string& path) {
  // The tallies name numbers as the number lookup gives them.
  CopiaDatabase rif;
  EXPECT_EQ(Elabora(rif.path(), utBatch).non_salvate, 0);
  auto conn = rif.Apri();
  auto cur = conn->Query(
      "SELECT c.lPKId, c.sNumero FROM Chiamate c JOIN Swing s ON s.sNumero = c.sNumero "
      "ORDER BY c.lPKId LIMIT 1");
  EXPECT_FALSE(cur->Eof());
  NumeroSconosciuto n{cur->Get(1).AsText(), {}};
  const int64_t id = cur->Get(0).AsInt();
  cur.reset();
  const int64_t primo =
      CopiaChiamata(path, id, {{45000.0, 0.5, "O"}, {45001.0, 0.5, "O"}, {45002.0, 0.5, "O"}});
  n.chiamate = {primo, primo + 1, primo + 2};
  return n;
}

std::string NomeDi(const std::string& path, int64_t id) {
  auto v = db::OpenSqliteFile(path)->QueryScalar("SELECT sNome_c FROM Chiamate WHERE lPKId = " +
                                                 std::to_string(id));
  return (!v || v->IsNull()) ? std::string("<null>") : v->AsText();
}

TEST(Anagrafica, ANumberAddedToThePhoneBookIsSeenByTheNextRunOfTheSameObject) {
  CopiaDatabase db;
  const NumeroSconosciuto n = TreChiamateSconosciute(db.path());
  clsChiamate b;
  b.ImpostaOpzioniMotore(testing::OpzioniProva());
  SulFile(b, db.path(), utBatch);
  b.Cache();
  auto sola = [&](int64_t id) { return "SELECT * FROM Chiamate WHERE lPKId = " + std::to_string(id); };
  b.Filter(sola(n.chiamate[0]));
  b.Process();
  EXPECT_EQ(NomeDi(db.path(), n.chiamate[0]), "<null>");
  // Another program edits a contact's number; loop mode runs again.
  Esegui(db.path(), "UPDATE Rubrica SET sNome = 'Nuovo', sNumero = '" + n.numero +
                        "' WHERE lPKId = (SELECT max(lPKId) FROM Rubrica)");
  b.Filter(sola(n.chiamate[1]));
  b.Process();
  EXPECT_EQ(NomeDi(db.path(), n.chiamate[1]), "Nuovo");
}

TEST(Anagrafica, ANumberAddedToThePhoneBookDuringARunIsSeenAfterTheNextCommit) {
  CopiaDatabase db;
  const NumeroSconosciuto n = TreChiamateSconosciute(db.path());
  std::string filtro = "SELECT * FROM Chiamate WHERE lPKId >= " +
                       std::to_string(n.chiamate[0]) + " ORDER BY lPKId";
  // One row per chunk: after the first call's commit another program lists
  // the number; the next commit notices it.
  Elabora(db.path(), utBatch, filtro, false, std::string(kOperationFrontEnd), 1,
          [&](int32_t fatte) {
            if (fatte == 1) {
              Esegui(db.path(), "UPDATE Rubrica SET sNome = 'Nuovo', sNumero = '" + n.numero +
                                    "' WHERE lPKId = (SELECT max(lPKId) FROM Rubrica)");
            }
          });
  EXPECT_EQ(NomeDi(db.path(), n.chiamate[0]), "<null>");
  EXPECT_EQ(NomeDi(db.path(), n.chiamate[2]), "Nuovo");
}

// In immediate mode each save reads the contact's name and the extension's
// settings back from their rows: what another program edits between two
// chunks is shown from the call after the next save on.
TEST(Anagrafica, ImmediateSavesReadBackWhatAnotherProgramEditedBetweenChunks) {
  CopiaDatabase rif, db;
  for (const auto* d : {&rif, &db}) {
    Esegui(d->path(), "UPDATE Derivati SET iPrivacy = 0");
    Esegui(d->path(), "UPDATE Commesse SET iPrivacy = 0");
  }
  ASSERT_EQ(Elabora(rif.path(), utBatch).non_salvate, 0);
  // An outgoing call with a contact, from an extension with a department.
  int64_t id = 0;
  std::string nome, derivato, sito;
  {
    auto conn = rif.Apri();
    auto cur = conn->Query(
        "SELECT lPKId, sNome_c, sDerivato, sSito FROM Chiamate WHERE sTipo = 'O' AND "
        "sNome_c IS NOT NULL AND sNome_c <> '' AND sReparto_c IS NOT NULL ORDER BY lPKId "
        "LIMIT 1");
    ASSERT_FALSE(cur->Eof());
    id = cur->Get(0).AsInt();
    nome = cur->Get(1).AsText();
    derivato = cur->Get(2).AsText();
    sito = cur->Get(3).AsText();
  }
  const int64_t primo =
      CopiaChiamata(db.path(), id, {{45000.0, 0.5, "O"}, {45001.0, 0.5, "O"}, {45002.0, 0.5, "O"}});
  const std::string filtro =
      "SELECT * FROM Chiamate WHERE lPKId >= " + std::to_string(primo) + " ORDER BY lPKId";
  const db::Value nome_v(nome), derivato_v(derivato), sito_v(sito);
  // One row per chunk: after the first call's commit another program
  // renames the contact and moves the extension to another department.
  const Esito e = Elabora(db.path(), utImmediate, filtro, false,
                          std::string(kOperationFrontEnd), 1, [&](int32_t fatte) {
                            if (fatte != 1) return;
                            auto conn = db.Apri();
                            conn->Execute("UPDATE Rubrica SET sNome = 'Nuovo' WHERE sNome = ?",
                                          {&nome_v, 1});
                            conn->Execute(
                                "UPDATE Derivati SET sReparto = 'Altro' WHERE sNumero = ? AND "
                                "sSito = ?",
                                std::vector<db::Value>{derivato_v, sito_v});
                          });
  ASSERT_EQ(e.non_salvate, 0) << e.errore;
  auto campo = [&](const char* colonna, int64_t riga) {
    auto v = db::OpenSqliteFile(db.path())
                 ->QueryScalar(std::string("SELECT ") + colonna +
                               " FROM Chiamate WHERE lPKId = " + std::to_string(riga));
    return (!v || v->IsNull()) ? std::string("<null>") : v->AsText();
  };
  EXPECT_EQ(campo("sNome_c", primo), nome);
  EXPECT_NE(campo("sReparto_c", primo), "Altro");
  EXPECT_EQ(campo("sNome_c", primo + 2), "Nuovo");
  EXPECT_EQ(campo("sReparto_c", primo + 2), "Altro");
}

// ---------------------------------------------------------------- hostile numbers

// Copies of the folder's price lists for one product database copy, which
// its Carrier rows then name.
class ListiniCopiati {
 public:
  explicit ListiniCopiati(const CopiaDatabase& db) {
    auto conn = db.Apri();
    std::vector<std::pair<int64_t, std::string>> righe;
    for (auto cur = conn->Query("SELECT lPKId, sDbTariffe FROM Carrier"); !cur->Eof();
         cur->MoveNext()) {
      righe.emplace_back(cur->Get(0).AsInt(), cur->Get(1).AsText());
    }
    for (const auto& [id, file] : righe) {
      std::filesystem::path copia = dir_.path() / std::filesystem::path(file).filename();
      std::filesystem::copy_file(file, copia);
      file_.push_back(copia.string());
      db::Value p[] = {db::Value(copia.string()), db::Value(id)};
      conn->Execute("UPDATE Carrier SET sDbTariffe = ? WHERE lPKId = ?", p);
    }
  }
  void Esegui(const std::string& sql, std::span<const db::Value> p = {}) {
    for (const auto& f : file_) db::OpenSqliteFile(f)->Execute(sql, p);
  }

 private:
  testing::CartellaTemp dir_;
  std::vector<std::string> file_;
};

// The first outgoing call that a run costs above zero (by time: no routing
// rule of the folder charges pulses): its extension is listed, it has a
// tariff and its charged duration is above 0.
int64_t ChiamataCostata() {
  static const int64_t id = [] {
    CopiaDatabase rif;
    Elabora(rif.path(), utBatch);
    return Scalare(rif.path(), "SELECT min(c.lPKId) FROM Chiamate c WHERE c.sTipo = 'O' AND "
                               "c.cCosto1_c > 0 AND EXISTS (SELECT 1 FROM "
                               "Derivati d WHERE d.sNumero = c.sDerivato AND d.sSito = c.sSito)");
  }();
  return id;
}

// Every column of the call row `id`, as text.
std::vector<std::string> Riga(const std::string& path, int64_t id) {
  auto conn = db::OpenSqliteFile(path);
  const db::Value p[] = {db::Value(id)};
  auto cur = conn->Query("SELECT * FROM Chiamate WHERE lPKId = ?", p);
  std::vector<std::string> out;
  for (int i = 0; !cur->Eof() && i < cur->ColumnCount(); ++i) out.push_back(cur->Get(i).AsText());
  return out;
}

// A value beyond what its field holds, or a result beyond the range of
// money, leaves that call unsaved, as it was, with a message naming table,
// column and row; every other call is costed and no total saturates.
TEST(NumeriOstili, AValueOrResultBeyondItsFieldLeavesExactlyItsCallUnsavedNamingIt) {
  // `sql` runs with the call's key as its only parameter; "<pk>" in
  // `nominata` stands for the key of the Derivati row the case adds.
  struct Caso {
    const char* what;
    std::string sql;
    std::string nominata;  // "" : the call is costed
  };
  const std::string derivato =
      "INSERT INTO Derivati (sNumero, sSito, sNome, iPrivacy, bSwing, rRicaricoCosto, lTotMinuti, "
      "lTotChiamate, cTotCosto, lSogliaMinuti, lSogliaChiamate, cSogliaCosto) SELECT '99999', "
      "sSito, 'Prova', 0, 0, ";
  const std::string della_chiamata = " FROM Chiamate WHERE lPKId = ?";
  const Caso casi[] = {
      {"a costed call's cost 1 beyond the range of money",
       "UPDATE Chiamate SET sGiorno_c = 'Lun', cCosto1_c = 9e15 WHERE lPKId = ?",
       "colonna cCosto1_c della tabella Chiamate"},
      {"a stored tariff figure beyond it", "UPDATE Chiamate SET cTariffa_c = 1e15 WHERE lPKId = ?",
       "colonna cTariffa_c della tabella Chiamate"},
      {"a difference in percent beyond a single",
       "UPDATE Chiamate SET rDifferenzaPerc_c = 1e300 WHERE lPKId = ?",
       "colonna rDifferenzaPerc_c della tabella Chiamate"},
      {"a duration of minus five days", "UPDATE Chiamate SET dDurata = -5 WHERE lPKId = ?",
       "colonna dDurata della tabella Chiamate"},
      {"an infinite duration", "UPDATE Chiamate SET dDurata = 9e999 WHERE lPKId = ?",
       "colonna dDurata della tabella Chiamate"},
      {"a duration of 1E300 days", "UPDATE Chiamate SET dDurata = 1e300 WHERE lPKId = ?",
       "colonna dDurata della tabella Chiamate"},
      {"a date of 1E300", "UPDATE Chiamate SET dData = 1e300 WHERE lPKId = ?",
       "colonna dData della tabella Chiamate"},
      {"a date before the year 100", "UPDATE Chiamate SET dData = -657435 WHERE lPKId = ?",
       "colonna dData della tabella Chiamate"},
      {"the first day of the calendar", "UPDATE Chiamate SET dData = -657434.5 WHERE lPKId = ?",
       ""},
      {"the last moment of the calendar", "UPDATE Chiamate SET dData = 2958465.9 WHERE lPKId = ?",
       ""},
      {"an answer time of 1E300", "UPDATE Chiamate SET dRisposta = 1e300 WHERE lPKId = ?",
       "colonna dRisposta della tabella Chiamate"},
      {"pulses beyond a long", "UPDATE Chiamate SET lScatti = 1000000000000000 WHERE lPKId = ?",
       "colonna lScatti della tabella Chiamate"},
      {"a time of day that is no number (stored as Null)",
       "UPDATE Chiamate SET dOra = 0.0/0.0 WHERE lPKId = ?", ""},
      {"its extension's mark-up of 1E300 %",
       derivato + "1e300, 0, 0, 0, 0, 0, 0" + della_chiamata +
           "; UPDATE Chiamate SET sDerivato = '99999' WHERE lPKId = ?",
       "colonna rRicaricoCosto della tabella Derivati (riga <pk>)"},
      {"its extension's cost total at the top of the range",
       derivato + "0, 0, 0, 922337203685477.5, 0, 0, 0" + della_chiamata +
           "; UPDATE Chiamate SET sDerivato = '99999', dDurata = 1 WHERE lPKId = ?",
       "colonna cTotCosto della tabella Derivati (riga <pk>)"},
  };
  const int64_t id = ChiamataCostata();
  ASSERT_GT(id, 0);
  for (const auto& c : casi) {
    SCOPED_TRACE(c.what);
    CopiaDatabase db;
    {
      auto conn = db.Apri();
      size_t inizio = 0;
      while (inizio < c.sql.size()) {
        const size_t fine = std::min(c.sql.find("; ", inizio), c.sql.size());
        const db::Value p[] = {db::Value(id)};
        conn->Execute(c.sql.substr(inizio, fine - inizio), p);
        inizio = fine + 2;
      }
    }
    const std::string pk = std::to_string(Scalare(db.path(), "SELECT max(lPKId) FROM Derivati"));
    const std::vector<std::string> prima = Riga(db.path(), id);
    for (int tipo : {utImmediate, utBatch}) {
      SCOPED_TRACE(tipo == utImmediate ? "immediate" : "batch");
      Esito e = Elabora(db.path(), tipo,
                        "SELECT * FROM Chiamate WHERE sGiorno_c IS NULL OR lPKId = " +
                            std::to_string(id) + " ORDER BY lPKId");
      const int64_t non_costate = Scalare(
          db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL AND lPKId <> " +
                         std::to_string(id));
      EXPECT_EQ(non_costate, 0);
      if (!c.nominata.empty()) {
        std::string nominata = c.nominata;
        if (const size_t at = nominata.find("<pk>"); at != std::string::npos) {
          nominata.replace(at, 4, pk);
        } else {
          nominata += " (riga " + std::to_string(id) + ")";
        }
        EXPECT_EQ(e.non_salvate, 1);
        EXPECT_NE(e.errore.find("Overflow nella " + nominata), std::string::npos) << e.errore;
        EXPECT_EQ(Riga(db.path(), id), prima);  // left as it was
      } else {
        EXPECT_EQ(e.non_salvate, 0) << e.errore;
        EXPECT_NE(Riga(db.path(), id), prima);
      }
    }
    // Totals stay in their range and never wrap round.
    EXPECT_GE(Scalare(db.path(), "SELECT min(lTotMinuti) FROM Derivati"), 0);
    EXPECT_GE(Scalare(db.path(), "SELECT min(cTotCosto) FROM Derivati"), 0);
    EXPECT_LT(Scalare(db.path(), "SELECT max(cTotCosto) FROM Derivati WHERE sNumero <> '99999'"),
              int64_t{1000000000000});
    EXPECT_GE(Scalare(db.path(), "SELECT min(cCosto1_c) FROM Chiamate"), 0);
    EXPECT_GE(Scalare(db.path(), "SELECT min(cCostoConversazioni) FROM Swing"), 0);
  }
}

TEST(NumeriOstili, APriceListValueBeyondItsFieldFailsTheLoadNamingColumnAndRow) {
  struct Caso {
    const char* colonna;
    db::Value valore;
  };
  const Caso casi[] = {
      {"cCostoMinuto", int64_t{1000000000000000}},
      {"cCostoRisposta", std::numeric_limits<double>::infinity()},
      {"iTempoComposizione", 1e300},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.colonna);
    CopiaDatabase db;
    ListiniCopiati listini(db);
    db::Value p[] = {c.valore};
    listini.Esegui("UPDATE Listino SET " + std::string(c.colonna) +
                       " = ? WHERE PKID = (SELECT min(PKID) FROM Listino)",
                   p);
    try {
      Elabora(db.path(), utBatch);
      ADD_FAILURE() << "loaded";
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), 6);
      EXPECT_NE(e.Description().find(c.colonna), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find("riga 1"), std::string::npos) << e.Description();
    }
    EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL"), 0);
  }
}

// Prices so high that most calls' costs go beyond the range of money:
// those calls are left unsaved naming their cost, the others are costed, and
// no cost or total is a saturated figure.
TEST(NumeriOstili, PricesBeyondTheRangeOfMoneyLeaveTheirCallsUnsavedAndTheOthersCosted) {
  CopiaDatabase db;
  ListiniCopiati listini(db);
  // 1E14 a minute: every call charged 10 seconds or more goes beyond.
  listini.Esegui("UPDATE Listino SET cCostoMinuto = 1e14");
  const Esito e = Elabora(db.path(), utBatch);
  const int64_t non_costate =
      Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL");
  EXPECT_GT(non_costate, 0);
  EXPECT_EQ(e.non_salvate, non_costate);
  EXPECT_NE(e.errore.find("Overflow nella colonna cCosto"), std::string::npos) << e.errore;
  EXPECT_GT(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL"), 0);
  EXPECT_LT(Scalare(db.path(), "SELECT max(cCosto1_c) FROM Chiamate"), int64_t{922337203685477});
  EXPECT_LT(Scalare(db.path(), "SELECT max(cCosto2_c) FROM Chiamate"), int64_t{922337203685477});
  EXPECT_GE(Scalare(db.path(), "SELECT min(cCosto1_c) FROM Chiamate"), 0);
  EXPECT_GE(Scalare(db.path(), "SELECT min(cTotCosto) FROM Derivati"), 0);
  EXPECT_LT(Scalare(db.path(), "SELECT max(cTotCosto) FROM Derivati"), int64_t{922337203685477});
  EXPECT_GE(Scalare(db.path(), "SELECT min(cCostoConversazioni) FROM Swing"), 0);
}

// ---------------------------------------------------------------- killed runs

TEST(Anagrafica, RunKilledAtRandomPointsAndRunAgainMatchesAnUninterruptedRun) {
  std::mt19937 rng(20261214);
  for (int32_t modo : {utBatch, utImmediate}) {
    SCOPED_TRACE(modo);
    CopiaDatabase riferimento;
    ASSERT_EQ(Elabora(riferimento.path(), modo, kDaFare, false,
                      std::string(kOperationFrontEnd), 16)
                  .non_salvate,
              0);
    const Stato atteso = Leggi(riferimento.path());
    // Yields happen after every step of every row: count them once.
    int64_t yields = 0;
    {
      CopiaDatabase conta;
      Elabora(conta.path(), modo, kDaFare, false, std::string(kOperationFrontEnd), 16, nullptr,
              [&yields] { ++yields; });
    }
    ASSERT_GT(yields, 100);
    std::uniform_int_distribution<int64_t> punto(1, yields - 1);
    for (int prova = 0; prova < 3; ++prova) {
      const int64_t k = punto(rng);
      SCOPED_TRACE(k);
      CopiaDatabase db;
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int64_t n = 0;
        try {
          Elabora(db.path(), modo, kDaFare, false, std::string(kOperationFrontEnd), 16, nullptr,
                  [&n, k] {
                    if (++n == k) raise(SIGKILL);
                  });
        } catch (...) {
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      const int64_t fatte =
          Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL");
      EXPECT_LT(fatte, Scalare(db.path(), "SELECT count(*) FROM Chiamate"));
      ASSERT_EQ(Elabora(db.path(), modo, kDaFare, false, std::string(kOperationFrontEnd), 16)
                    .non_salvate,
                0);
      const Stato ottenuto = Leggi(db.path());
      EXPECT_EQ(ottenuto.chiamate, atteso.chiamate);
      EXPECT_EQ(ottenuto.derivati, atteso.derivati);
      EXPECT_EQ(ottenuto.rubrica, atteso.rubrica);
      EXPECT_EQ(ottenuto.swing, atteso.swing);
    }
  }
}

// ---------------------------------------------------------------- failed directory writes

// The first outgoing call's extension and site.
std::pair<std::string, std::string> PrimoDerivatoUscente(const std::string& path) {
  auto conn = db::OpenSqliteFile(path);
  auto cur = conn->Query(
      "SELECT sDerivato, sSito FROM Chiamate WHERE sTipo = 'O' ORDER BY lPKId LIMIT 1");
  return {cur->Get(0).AsText(), cur->Get(1).AsText()};
}

TEST(Anagrafica, FailedExtensionWriteLeavesTheCallUnsavedAndUncounted) {
  CopiaDatabase db;
  auto [derivato, sito] = PrimoDerivatoUscente(db.path());
  Esegui(db.path(), "CREATE TRIGGER blocca BEFORE UPDATE ON Derivati WHEN OLD.sNumero = '" +
                        derivato + "' AND OLD.sSito = '" + sito +
                        "' BEGIN SELECT RAISE(ABORT, 'bloccato'); END");
  const int64_t sue = Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sTipo = 'O' AND "
                                         "sDerivato = '" + derivato + "' AND sSito = '" + sito +
                                         "'");
  ASSERT_GT(sue, 0);
  Esito e = Elabora(db.path(), utImmediate);
  EXPECT_EQ(e.non_salvate, sue);
  EXPECT_NE(e.errore, "");
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL"), sue);
  EXPECT_EQ(Scalare(db.path(), "SELECT lTotChiamate FROM Derivati WHERE sNumero = '" + derivato +
                                   "' AND sSito = '" + sito + "'"),
            0);
  // Contacts and tallies count only the saved calls.
  EXPECT_EQ(Scalare(db.path(), "SELECT sum(lTotaleSelezioniO) + sum(lTotaleSelezioniI) FROM "
                               "Rubrica"),
            Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sNome_c IS NOT NULL"));
  EXPECT_EQ(Scalare(db.path(), "SELECT sum(lTotChiamate) FROM Derivati"),
            Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sTipo = 'O' AND "
                               "sGiorno_c IS NOT NULL"));
}

// A contact number that the calls of the folder name, with the calls it
// counts after a whole run.
std::pair<std::string, int64_t> ContattoChiamato() {
  CopiaDatabase rif;
  EXPECT_EQ(Elabora(rif.path(), utBatch).non_salvate, 0);
  auto conn = rif.Apri();
  auto cur = conn->Query(
      "SELECT sNumero, lTotaleSelezioniO + lTotaleSelezioniI FROM Rubrica WHERE "
      "lTotaleSelezioniO + lTotaleSelezioniI > 1 ORDER BY lPKId LIMIT 1");
  EXPECT_FALSE(cur->Eof());
  return {cur->Get(0).AsText(), cur->Get(1).AsInt()};
}

TEST(Anagrafica, RefusedContactRowLeavesEveryOtherCallCostedAndIsReported) {
  const auto [numero, sue] = ContattoChiamato();
  const std::string somma_altri =
      "SELECT sum(lTotaleSelezioniO + lTotaleSelezioniI) FROM Rubrica WHERE sNumero <> '" +
      numero + "'";
  for (int32_t modo : {utBatch, utImmediate}) {
    SCOPED_TRACE(modo);
    CopiaDatabase db;
    const int64_t prima =
        Scalare(db.path(), "SELECT lTotaleSelezioniO + lTotaleSelezioniI FROM Rubrica WHERE "
                           "sNumero = '" + numero + "'");
    Esegui(db.path(), "CREATE TRIGGER blocca BEFORE UPDATE ON Rubrica WHEN OLD.sNumero = '" +
                          numero + "' BEGIN SELECT RAISE(ABORT, 'bloccato'); END");
    Esito e = Elabora(db.path(), modo);
    const int64_t non_costate =
        Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL");
    if (modo == utBatch) {
      // Every call is costed; the contact's row is reported.
      EXPECT_EQ(non_costate, 0);
      EXPECT_EQ(e.non_salvate, 1);
      EXPECT_NE(e.errore.find("Rubrica " + numero), std::string::npos) << e.errore;
    } else {
      // Its calls are left unsaved; every other call is costed.
      EXPECT_EQ(non_costate, sue);
      EXPECT_EQ(e.non_salvate, sue);
      EXPECT_NE(e.errore.find("Chiamate non salvate: " + std::to_string(sue)), std::string::npos)
          << e.errore;
    }
    EXPECT_EQ(Scalare(db.path(), "SELECT lTotaleSelezioniO + lTotaleSelezioniI FROM Rubrica "
                                 "WHERE sNumero = '" + numero + "'"),
              prima);
    // The other contacts count their saved calls.
    EXPECT_EQ(Scalare(db.path(), somma_altri),
              Scalare(db.path(), "SELECT count(*) FROM Chiamate WHERE sNome_c IS NOT NULL AND "
                                 "sGiorno_c IS NOT NULL") -
                  (modo == utBatch ? sue : 0));
  }
}

TEST(Anagrafica, DirectoryRowRefusedAtOneCommitIsWrittenAtALaterOne) {
  const auto [numero, sue] = ContattoChiamato();
  CopiaDatabase rif, db;
  ASSERT_EQ(Elabora(rif.path(), utBatch, kTutte, false, std::string(kOperationFrontEnd), 16)
                .non_salvate,
            0);
  // The row is refused while more than half the calls are still to be costed.
  const int64_t righe = Scalare(db.path(), "SELECT count(*) FROM Chiamate");
  Esegui(db.path(), "CREATE TRIGGER blocca BEFORE UPDATE ON Rubrica WHEN OLD.sNumero = '" +
                        numero +
                        "' AND (SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NULL) > " +
                        std::to_string(righe / 2) + " BEGIN SELECT RAISE(ABORT, 'bloccato'); END");
  Esito e = Elabora(db.path(), utBatch, kTutte, false, std::string(kOperationFrontEnd), 16);
  EXPECT_EQ(e.non_salvate, 0);
  EXPECT_EQ(e.errore, "");
  EXPECT_EQ(Leggi(db.path()).rubrica, Leggi(rif.path()).rubrica);
  EXPECT_GT(sue, 0);
}

// Cache + Process on `path` in `tipo` mode with each call row written as
// it is costed (also in batch mode, as on the server after a block that
// could not be written at once), the save of each call of `attese` failing
// on a busy file as often as it says. Returns the calls left unsaved.
int64_t ElaboraConAttese(const std::string& path, int32_t tipo,
                         const std::map<int64_t, int>& attese) {
  clsChiamate b;
  auto o = testing::OpzioniProva();
  o.chunk_rows = 4000;
  o.chunk_time = std::chrono::hours(1);
  o.row_savepoints = true;
  std::map<int64_t, int> fatte;
  o.connection_filter = [&](std::unique_ptr<db::Connection> c) -> std::unique_ptr<db::Connection> {
    return std::make_unique<testing::ConnessioneGuasta>(std::move(c), [&](int64_t chiave) {
      const auto it = attese.find(chiave);
      if (it != attese.end() && fatte[chiave]++ < it->second) {
        throw db::DbError(db::ErrorCode::kBusy, "database is locked", 5);
      }
    });
  };
  b.ImpostaOpzioniMotore(o);
  b.Filter(kTutte);
  SulFile(b, path, tipo);
  b.Cache();
  b.Process();
  b.UnCache();
  return b.RigheNonSalvate();
}

// A call whose save fails with a passing error (a lock another program
// holds; here a busy file) is let go of before each wait: its contributions
// are taken back, the chunk commits the calls before it with the directory
// rows they changed, and after the wait the call is taken up again. Two
// outgoing calls of one chunk reach a number with no tally: the first
// brings the tally in and leaves it changed (in batch mode until a commit;
// in immediate mode given back after a wait of its own), the second adds
// to it and waits. The commit before that wait writes the tally and what
// else the first call changed, as the chunk's own; waiting again, the
// second call is taken back to what that commit wrote, the tally keeping
// the row it got. The run goes on, and every call, extension, contact and
// tally ends as a run with no wait leaves them.
TEST(Anagrafica, ACallLetGoOfForAWaitLeavesTheRowsOfARunWithoutWaits) {
  struct Caso {
    const char* nome;
    int32_t tipo;
    int prima;    // waits of the first call
    int seconda;  // waits of the second
  };
  const Caso casi[] = {
      {"batch, the second call waiting once", utBatch, 0, 1},
      {"batch, the second call waiting twice", utBatch, 0, 2},
      {"batch, the second call waiting three times", utBatch, 0, 3},
      {"immediate, each call waiting once", utImmediate, 1, 1},
      {"immediate, the first call waiting once and the second twice", utImmediate, 1, 2},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    CopiaDatabase rif, db;
    std::vector<int64_t> chiavi;
    std::string numero;
    for (const std::string& path : {rif.path(), db.path()}) {
      // Every extension counts the tallies of whole numbers; no contact, no
      // tally yet; the first two outgoing calls to national numbers call one.
      Esegui(path, "UPDATE Derivati SET bSwing = -1, iPrivacy = 0");
      Esegui(path, "DELETE FROM Rubrica");
      Esegui(path, "DELETE FROM Swing");
      auto conn = db::OpenSqliteFile(path);
      chiavi.clear();
      for (auto cur = conn->Query("SELECT lPKId, sNumero FROM Chiamate WHERE sTipo = 'O' AND "
                                  "sNumero LIKE '0%' AND sNumero NOT LIKE '00%' "
                                  "ORDER BY lPKId LIMIT 2");
           !cur->Eof(); cur->MoveNext()) {
        chiavi.push_back(cur->Get(0).AsInt());
        if (chiavi.size() == 1) numero = cur->Get(1).AsText();
      }
      ASSERT_EQ(chiavi.size(), 2u);
      const db::Value p[] = {db::Value(numero), db::Value(chiavi[1])};
      conn->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?", p);
    }
    EXPECT_EQ(ElaboraConAttese(rif.path(), c.tipo, {}), 0);
    EXPECT_EQ(ElaboraConAttese(db.path(), c.tipo, {{chiavi[0], c.prima}, {chiavi[1], c.seconda}}),
              0);
    EXPECT_GE(Scalare(rif.path(), "SELECT lNumeroChiamateO FROM Swing WHERE sNumero = '" +
                                      numero + "'"),
              2);
    EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Swing WHERE sNumero = '" + numero + "'"),
              1);
    const Stato atteso = Leggi(rif.path()), avuto = Leggi(db.path());
    EXPECT_EQ(avuto.swing, atteso.swing);
    EXPECT_TRUE(avuto == atteso);
  }
}

// ---------------------------------------------------------------- masking and job codes

struct Chiamata1 {
  int64_t id;
  std::string numero, derivato, sito;
};

// The first outgoing call to a number of at least `min_len` characters.
Chiamata1 PrimaChiamata(const std::string& path, int min_len = 8) {
  auto conn = db::OpenSqliteFile(path);
  const db::Value p[] = {db::Value(static_cast<int64_t>(min_len))};
  auto cur = conn->Query(
      "SELECT lPKId, sNumero, sDerivato, sSito FROM Chiamate WHERE sTipo = 'O' AND "
      "length(sNumero) >= ? ORDER BY lPKId LIMIT 1",
      p);
  return {cur->Get(0).AsInt(), cur->Get(1).AsText(), cur->Get(2).AsText(), cur->Get(3).AsText()};
}

std::string Testo(const std::string& path, const std::string& sql) {
  auto conn = db::OpenSqliteFile(path);
  auto v = conn->QueryScalar(sql);
  return (v && !v->IsNull()) ? v->AsText() : std::string("<null>");
}

std::string Mascherato(const std::string& numero, size_t n) {
  n = std::min(n, numero.size());
  return numero.substr(0, numero.size() - n) + std::string(n, '*');
}

TEST(Anagrafica, ExtensionPrivacyMasksTheNumberOnlyOnTheFirstProcessing) {
  struct Caso {
    const char* name;
    int privacy;
    size_t nascosti;  // 0: the whole number
  };
  const Caso casi[] = {{"three digits", 3, 3}, {"more than the number", 40, 0}, {"none", 0, 0}};
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    CopiaDatabase db;
    Chiamata1 ch = PrimaChiamata(db.path());
    Esegui(db.path(), "UPDATE Derivati SET iPrivacy = " + std::to_string(c.privacy) +
                          " WHERE sNumero = '" + ch.derivato + "' AND sSito = '" + ch.sito + "'");
    const std::string filtro = "SELECT * FROM Chiamate WHERE lPKId = " + std::to_string(ch.id);
    ASSERT_EQ(Elabora(db.path(), utBatch, filtro).non_salvate, 0);
    const std::string atteso =
        c.privacy == 0 ? ch.numero
                       : Mascherato(ch.numero, c.nascosti == 0 ? ch.numero.size() : c.nascosti);
    const std::string sql = "SELECT sNumero FROM Chiamate WHERE lPKId = " + std::to_string(ch.id);
    EXPECT_EQ(Testo(db.path(), sql), atteso);
    EXPECT_NE(Testo(db.path(), "SELECT sNomeDerivato_c FROM Chiamate WHERE lPKId = " +
                                   std::to_string(ch.id)),
              "<null>");
    // A second processing masks nothing more.
    Esegui(db.path(), "UPDATE Derivati SET iPrivacy = 40");
    ASSERT_EQ(Elabora(db.path(), utBatch, filtro).non_salvate, 0);
    EXPECT_EQ(Testo(db.path(), sql), atteso);
  }
}

TEST(Anagrafica, QuillmarshLooksEveryExtensionUpAtTheReferenceSite) {
  CopiaDatabase db;
  // A call at the site "MI" of an extension listed only there; with the
  // partner's ordering (E, T, I, S read as 0) the reference site is "TO".
  auto conn = db.Apri();
  auto cur = conn->Query(
      "SELECT c.lPKId, c.sDerivato, c.sSito FROM Chiamate c WHERE c.sSito = 'MI' AND EXISTS "
      "(SELECT 1 FROM Derivati d WHERE d.sNumero = c.sDerivato AND d.sSito = c.sSito) AND NOT "
      "EXISTS (SELECT 1 FROM Derivati d WHERE d.sNumero = c.sDerivato AND d.sSito <> c.sSito) "
      "ORDER BY c.lPKId LIMIT 1");
  ASSERT_FALSE(cur->Eof());
  const int64_t id = cur->Get(0).AsInt();
  const std::string derivato = cur->Get(1).AsText();
  const std::string sito = cur->Get(2).AsText();
  cur.reset();
  conn.reset();
  const std::string filtro = "SELECT * FROM Chiamate WHERE lPKId = " + std::to_string(id);
  {
    TestKeyStore ks;
    ks.SetOem({{"Name", "Quillmarsh"}});
    ASSERT_EQ(Elabora(db.path(), utBatch, filtro).non_salvate, 0);
  }
  // Not listed at the reference site: added there.
  EXPECT_EQ(Testo(db.path(), "SELECT sNomeDerivato_c FROM Chiamate WHERE lPKId = " +
                                 std::to_string(id)),
            "?");
  EXPECT_EQ(Scalare(db.path(), "SELECT count(*) FROM Derivati WHERE sNumero = '" + derivato +
                                   "' AND sSito = 'TO' AND sNote = '<Aggiunto automaticamente>'"),
            1);
  // Without the partner the extension is found at its own site.
  Esegui(db.path(), "UPDATE Chiamate SET sGiorno_c = NULL");
  {
    TestKeyStore ks;
    ASSERT_EQ(Elabora(db.path(), utBatch, filtro).non_salvate, 0);
  }
  EXPECT_EQ(Testo(db.path(), "SELECT sNomeDerivato_c FROM Chiamate WHERE lPKId = " +
                                 std::to_string(id)),
            Testo(db.path(), "SELECT sNome FROM Derivati WHERE sNumero = '" + derivato +
                                 "' AND sSito = '" + sito + "'"));
}

class CommesseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ch_ = PrimaChiamata(db_.path(), 10);
    Esegui(db_.path(), "DELETE FROM Commesse");
    Esegui(db_.path(), "UPDATE Derivati SET iPrivacy = 0");
    ImpostaPercorsoFileCommesseEstese(std::filesystem::path(db_.path()).parent_path() /
                                      "process.log");
  }
  void TearDown() override {
    ImpostaLettoreCommesseEstese(nullptr);
    bCommesseEstese = false;
  }
  void Codice(const std::string& codice) {
    Esegui(db_.path(), "UPDATE Chiamate SET sCommessa = '" + codice +
                           "' WHERE lPKId = " + std::to_string(ch_.id));
  }
  void Elabora1() {
    ASSERT_EQ(Elabora(db_.path(), utBatch,
                      "SELECT * FROM Chiamate WHERE lPKId = " + std::to_string(ch_.id), false,
                      std::string(kOperationLibreria))
                  .non_salvate,
              0);
  }
  std::string Colonna(const std::string& col) {
    return Testo(db_.path(),
                 "SELECT " + col + " FROM Chiamate WHERE lPKId = " + std::to_string(ch_.id));
  }

  CopiaDatabase db_;
  Chiamata1 ch_;
};

TEST_F(CommesseTest, FoundCodeGivesItsDescriptionAndTheLongerMask) {
  Esegui(db_.path(), "UPDATE Derivati SET iPrivacy = 2 WHERE sNumero = '" + ch_.derivato +
                         "' AND sSito = '" + ch_.sito + "'");
  Esegui(db_.path(), "INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES "
                     "('123', 'Progetto Alfa', '" + ch_.sito + "', 5)");
  Codice("123");
  Elabora1();
  EXPECT_EQ(Colonna("sCommessa"), "Progetto Alfa");
  EXPECT_EQ(Colonna("sNumero"), Mascherato(ch_.numero, 5));
  // Processed again: looked up by its description, not found, kept.
  Elabora1();
  EXPECT_EQ(Colonna("sCommessa"), "Progetto Alfa");
  EXPECT_EQ(Colonna("sNumero"), Mascherato(ch_.numero, 5));
}

TEST_F(CommesseTest, CodeOfAnotherSiteIsFoundOnlyWithExtendedJobCodes) {
  Esegui(db_.path(), "INSERT INTO Commesse (sCodice, sDescrizione, sSito, iPrivacy) VALUES "
                     "('77', 'Altrove', 'ZZ', 0)");
  Codice("77");
  Elabora1();
  EXPECT_EQ(Colonna("sCommessa"), "77");
  EXPECT_EQ(Colonna("sNumero"), ch_.numero);

  Esegui(db_.path(), "UPDATE Chiamate SET sGiorno_c = NULL");
  ImpostaLettoreCommesseEstese([] { return std::optional<std::string>("1"); });
  Elabora1();
  EXPECT_EQ(Colonna("sCommessa"), "Altrove");
}

}  // namespace
}  // namespace narvos::engine

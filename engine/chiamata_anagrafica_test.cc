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
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/anagrafica_prova.h"
#include "engine/callengine.h"
#include "engine/chiamate_test_util.h"
#include "engine/modulo.h"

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
Esito Elabora(const std::string& path, int32_t tipo_aggiornamento,
              const std::string& filter = kTutte, bool no_undo = false,
              const std::string& operation = std::string(kOperationFrontEnd),
              int chunk_rows = 4000, std::function<void(int32_t)> on_progress = nullptr) {
  clsChiamate b;
  auto o = testing::OpzioniProva();
  o.chunk_rows = chunk_rows;
  o.chunk_time = std::chrono::hours(1);
  b.SetEngineOptions(o);
  Contatore c;
  c.on_progress = std::move(on_progress);
  b.SetListener(&c);
  b.Filter(filter);
  b.UsoRiproc(true);
  b.TipoDb(dbAccess);
  b.Database(path);
  b.Operation(operation);
  b.TipoAggiornamento(tipo_aggiornamento);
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

[[maybe_unused]] void Esegui(const std::string& path, const std::string& sql) {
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

}  // namespace
}  // namespace narvos::engine

// The reference loading (Cache, UnCache): events, blocks by step flags,
// settings read from Opzioni, failures and memory figures.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/testing/anagrafica_prova.h"
#include "engine/callengine.h"
#include "engine/testing/chiamate_test_util.h"
#include "engine/directory/commesse.h"
#include "engine/directory/derivati.h"
#include "engine/core/memoria_stato.h"
#include "engine/core/modulo.h"
#include "engine/directory/nominativi.h"
#include "engine/directory/swings.h"

namespace narvos::engine {
namespace {

using testing::CopiaDatabase;
using testing::RegistratoreCache;

// These are the block labels in block order, as the test database supplies them for the progress
// events.
const std::vector<std::string> kNomi = {
    "Calendario", "Destinazioni", "Siti",     "Gruppi di destinazione",
    "Carriers",   "Lcr",          "Nominativi", "Swing",
    "Derivati",   "Commesse",     "Statistiche"};

// A full run produces CacheStart, then the changes 1/12 to 11/12 with each block's label, then
// CacheDone.
std::vector<std::string> EventiNormali() {
  std::vector<std::string> e = {"CacheStart 12"};
  for (int i = 0; i < 11; ++i) {
    e.push_back("CacheChange " + std::to_string(i + 1) + "/12 " + kNomi[static_cast<size_t>(i)]);
  }
  e.push_back("CacheDone");
  return e;
}

class CacheTest : public ::testing::Test {
 protected:
  // Each test works on its own copy of the database. The `operation` string sets the step
  // positions, and the test names read the p-th character as position p.
  void Prepara(const std::string& operation, bool uso_riproc = false) {
    b_.ImpostaOpzioniMotore(testing::OpzioniProva());
    b_.ImpostaListener(&rec_);
    b_.UsoRiproc(uso_riproc);
    b_.TipoDb(dbAccess);
    b_.Database(db_.path());
    b_.Operation(operation);
  }
  // The SQL runs on a separate connection to the copy, before Cache.
  void Esegui(const std::string& sql) {
    auto c = db_.Apri();
    c->Execute(sql);
  }

  CopiaDatabase db_;
  clsChiamate b_;
  RegistratoreCache rec_;
};

// No list for blocks 2 to 10 contains position 1, so only the calendar loads. The prefix
// collection is created anyway.
TEST_F(CacheTest, OnlyTheCalendarLoadsWithPositionOne) {
  Prepara("1");
  b_.Cache();
  EXPECT_EQ(rec_.eventi, EventiNormali());
  EXPECT_TRUE(b_.Cached());
  EXPECT_EQ(b_.Errore(), "");
  EXPECT_NE(b_.Calendario(), nullptr);
  EXPECT_EQ(b_.Destinazioni(), nullptr);
  EXPECT_EQ(b_.Siti(), nullptr);
  EXPECT_EQ(b_.Derivati(), nullptr);
  EXPECT_EQ(b_.Nominativi(), nullptr);
  EXPECT_NE(b_.PrefissiInterconn(), nullptr);
}

// Position 14 appears in the lists for blocks 2 to 9 but not in block 10's list.
TEST_F(CacheTest, PositionFourteenLoadsAllButTheJobCodes) {
  Prepara("00000000000001");
  b_.Cache();
  EXPECT_EQ(rec_.eventi, EventiNormali());
  EXPECT_EQ(b_.Errore(), "");
  EXPECT_NE(b_.Calendario(), nullptr);
  EXPECT_NE(b_.Destinazioni(), nullptr);
  EXPECT_NE(b_.Siti(), nullptr);
  EXPECT_NE(b_.GruppiDest(), nullptr);
  EXPECT_NE(b_.Carriers(), nullptr);
  EXPECT_NE(b_.Lcrs(), nullptr);
  EXPECT_NE(b_.Nominativi(), nullptr);
  EXPECT_NE(b_.Swings(), nullptr);
  EXPECT_NE(b_.Derivati(), nullptr);
  EXPECT_EQ(b_.Commesse(), nullptr);
  // Contacts and tallies are read on demand.
  EXPECT_EQ(b_.Nominativi()->Nominativi().Count(), 0);
  // The extensions preload, so they already hold rows, unlike the on-demand contacts.
  EXPECT_GT(b_.Derivati()->Derivati().Count(), 0);
}

TEST_F(CacheTest, LibraryDefaultFlagsLoadEveryBlock) {
  Prepara(std::string(kOperationLibreria));
  b_.TipoAggiornamento(utBatch);
  b_.Cache();
  EXPECT_EQ(rec_.eventi, EventiNormali());
  EXPECT_EQ(b_.Errore(), "");
  ASSERT_NE(b_.Commesse(), nullptr);
  EXPECT_NE(b_.Commesse()->Commesse(), nullptr);
  // The update type set on the engine reaches each of the three directory blocks.
  EXPECT_EQ(b_.Derivati()->TipoAggiornamento(), utBatch);
  EXPECT_EQ(b_.Nominativi()->TipoAggiornamento(), utBatch);
  EXPECT_EQ(b_.Swings()->TipoAggiornamento(), utBatch);
}

struct OpzioneCaso {
  const char* name;
  const char* setup;  // SQL run before Cache
  const char* nazione;
  const char* prefisso;
  bool inserimento;
};

// Each case runs on a fresh copy. An empty `setup` string means no SQL runs.
const OpzioneCaso kOpzioni[] = {
    {"installation rows", "", "39", "00", true},
    {"no Nazione row", "DELETE FROM Opzioni WHERE sEntry = 'Nazione'", "39", "00", true},
    {"sValue Null, sDefault 41",
     "UPDATE Opzioni SET sValue = NULL, sDefault = '41' WHERE sEntry = 'Nazione'", "41", "00",
     true},
    {"sValue wins", "UPDATE Opzioni SET sValue = '44', sDefault = '41' WHERE sEntry = 'Nazione'",
     "44", "00", true},
    {"both Null take the built-in default",
     "UPDATE Opzioni SET sValue = NULL, sDefault = NULL WHERE sEntry IN ('Nazione', "
     "'PrefissoInternazionale')",
     "39", "00", true},
    {"prefix from sDefault",
     "UPDATE Opzioni SET sValue = NULL, sDefault = '011' WHERE sEntry = 'PrefissoInternazionale'",
     "39", "011", true},
    {"DisableExtAutoLoad sDefault 1 is not read",
     "UPDATE Opzioni SET sValue = NULL, sDefault = '1' WHERE sEntry = 'DisableExtAutoLoad'", "39",
     "00", true},
    {"DisableExtAutoLoad sValue 1",
     "UPDATE Opzioni SET sValue = '1' WHERE sEntry = 'DisableExtAutoLoad'", "39", "00", false},
    {"DisableExtAutoLoad sValue 0",
     "UPDATE Opzioni SET sValue = '0' WHERE sEntry = 'DisableExtAutoLoad'", "39", "00", true},
};

TEST(CacheOpzioni, SettingsComeFromValueThenDefaultThenBuiltIn) {
  for (const auto& c : kOpzioni) {
    SCOPED_TRACE(c.name);
    CopiaDatabase db;
    if (*c.setup) db.Apri()->Execute(c.setup);
    // The globals are seeded with values no case expects, so each check proves that Cache actually
    // wrote them.
    sNazioneLocale = "x";
    sPrefissoInternazionale = "x";
    bInserimentoDerivati = !c.inserimento;
    clsChiamate b;
    b.ImpostaOpzioniMotore(testing::OpzioniProva());
    b.TipoDb(dbAccess);
    b.Database(db.path());
    b.Operation("1");
    b.Cache();
    EXPECT_EQ(b.Errore(), "");
    EXPECT_EQ(sNazioneLocale, c.nazione);
    EXPECT_EQ(sPrefissoInternazionale, c.prefisso);
    EXPECT_EQ(bInserimentoDerivati, c.inserimento);
    // This value comes from TestoAnagrafica(2) on the test data.
    EXPECT_EQ(sVersioneLingua, "1");
  }
}

TEST_F(CacheTest, StoppedBeforeStartLoadsNothingButRaisesTheEvents) {
  Prepara(std::string(kOperationLibreria));
  b_.CacheStopped(true);
  b_.Cache();
  std::vector<std::string> atteso = {"CacheStart 12", "CacheChange 1/12 Calendario"};
  // The calendar is skipped, so the counter lags from the second event on: "2/12" carries the
  // sites' label.
  for (int i = 2; i < 11; ++i) {
    atteso.push_back("CacheChange " + std::to_string(i) + "/12 " + kNomi[static_cast<size_t>(i)]);
  }
  atteso.push_back("CacheDone");
  EXPECT_EQ(rec_.eventi, atteso);
  EXPECT_TRUE(b_.Cached());
  EXPECT_EQ(b_.Calendario(), nullptr);
  EXPECT_EQ(b_.Destinazioni(), nullptr);
  EXPECT_EQ(b_.Derivati(), nullptr);
}

// Empty destinations go through the error rule, which stops the later blocks. The events and
// CacheDone still come, and the destinations object is kept.
TEST_F(CacheTest, EmptyDestinationsStopTheLaterBlocksButNotTheEvents) {
  Esegui("DELETE FROM Destinazioni");
  Prepara(std::string(kOperationFrontEnd));
  b_.Cache();
  EXPECT_EQ(rec_.eventi, EventiNormali());
  EXPECT_TRUE(b_.Cached());
  EXPECT_TRUE(b_.CacheStopped());
  EXPECT_EQ(b_.Errore(), "Non esistono destinazioni");
  EXPECT_NE(b_.Destinazioni(), nullptr);
  EXPECT_EQ(b_.Siti(), nullptr);
  EXPECT_EQ(b_.Derivati(), nullptr);
}

// The query on `Eventi` throws before the calendar is built. The DbError is caught, so only the
// first change event has been sent.
TEST_F(CacheTest, MissingEventTableEndsTheLoadWithoutCacheDone) {
  Esegui("DROP TABLE Eventi");
  Prepara(std::string(kOperationFrontEnd));
  b_.Cache();
  EXPECT_EQ(rec_.eventi,
            (std::vector<std::string>{"CacheStart 12", "CacheChange 1/12 Calendario"}));
  EXPECT_FALSE(b_.Cached());
  EXPECT_TRUE(b_.CacheStopped());
  EXPECT_EQ(b_.Errore().rfind("clsChiamate.Cache-", 0), 0u) << b_.Errore();
  EXPECT_EQ(b_.Calendario(), nullptr);
}

TEST_F(CacheTest, MissingEventTableReachesTheCallerWithUsoRiproc) {
  Esegui("DROP TABLE Eventi");
  Prepara(std::string(kOperationFrontEnd), /*uso_riproc=*/true);
  EXPECT_THROW(b_.Cache(), db::DbError);
  EXPECT_FALSE(b_.Cached());
}

// Position 12 turns on the sites but not the destinations. The sites fail after their "3/12" event
// has been sent.
TEST_F(CacheTest, SitesWithoutDestinationsFailAndEndTheLoad) {
  Prepara("000000000001");
  b_.Cache();
  EXPECT_FALSE(b_.Cached());
  EXPECT_TRUE(b_.CacheStopped());
  EXPECT_NE(b_.Errore().find("-"), std::string::npos);
  EXPECT_EQ(rec_.eventi.back(), "CacheChange 3/12 Siti");
}

TEST(CacheSenzaConnessione, NoOpenConnectionFollowsTheErrorRule) {
  clsChiamate b;
  RegistratoreCache rec;
  b.ImpostaListener(&rec);
  b.Cache();
  EXPECT_EQ(b.Errore(), "Nessuna connessione aperta");
  EXPECT_TRUE(b.CacheStopped());
  // The connection check comes before CacheStart.
  EXPECT_TRUE(rec.eventi.empty());
  // With UsoRiproc set, the same missing connection throws ErroreMotore instead of being recorded.
  clsChiamate r;
  r.UsoRiproc(true);
  try {
    r.Cache();
    FAIL() << "no error";
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrNessunaConnessione);
  }
}

TEST_F(CacheTest, NoReadTransactionIsLeftOpenOnTheEventTable) {
  Prepara(std::string(kOperationFrontEnd));
  b_.Cache();
  ASSERT_TRUE(b_.Cached());
  auto other = db_.Apri();
  other->Execute("INSERT INTO Eventi (sTipo) VALUES ('x')");
  // The checkpoint can truncate the log only if no reader holds a snapshot. A leftover cursor on
  // `Eventi` would make it busy.
  auto cur = other->Query("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_FALSE(cur->Eof());
  EXPECT_EQ(cur->Get(0).AsInt(), 0);  // not busy: no reader pins the log
}

TEST_F(CacheTest, UnCacheDropsEveryCollectionAndKeepsCached) {
  Prepara(std::string(kOperationLibreria));
  b_.Cache();
  b_.UnCache();
  // UnCache releases the collections but leaves `Cached()` and the connection as they were.
  EXPECT_TRUE(b_.Cached());
  EXPECT_EQ(b_.Calendario(), nullptr);
  EXPECT_EQ(b_.Derivati(), nullptr);
  EXPECT_EQ(b_.Commesse(), nullptr);
  EXPECT_EQ(b_.PrefissiInterconn(), nullptr);
  EXPECT_NE(b_.Connection(), nullptr);
}

TEST(MemoriaFigure, SumsInSixtyFourBitsAndSaturates) {
  struct Caso {
    const char* name;
    StatoMemoria prima, dopo;
    int32_t atteso;
  };
  const int64_t g = int64_t{1} << 30;
  // The figure is the sum of the first state minus the second, clamped to int32. For "small", 6000
  // − 5700 = 300. 9 GiB goes past the int32 maximum and clamps to it.
  const Caso casi[] = {
      {"small", {1000, 2000, 3000}, {900, 1900, 2900}, 300},
      {"negative", {900, 0, 0}, {1000, 0, 0}, -100},
      {"sum beyond 32 bits saturates", {3 * g, 3 * g, 3 * g}, {0, 0, 0},
       std::numeric_limits<int32_t>::max()},
      {"negative beyond 32 bits saturates", {0, 0, 0}, {3 * g, 0, 0},
       std::numeric_limits<int32_t>::min()},
      {"virtual space of 128 TiB", {0, 0, int64_t{1} << 47}, {0, 0, 0},
       std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemoriaPresa(c.prima, c.dopo), c.atteso);
  }
}

}  // namespace
}  // namespace narvos::engine

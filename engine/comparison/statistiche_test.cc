/*
 * Exercises the statistics store against a fresh product database made in a temporary directory
 * for each test. The fixture opens the batch connection; each test seeds StatTipiValore,
 * StatPeriodiRaggr and Statistiche with SQL, builds a clsTipiValore owned by the batch, hands it
 * that connection and calls Cache(ctPreload) before checking keys and values. The save tests read
 * the table back with scalar queries. The last group checks the period functions and the joining
 * of field values on a clsChiamata, with no database.
 */
#include "engine/comparison/statistiche.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "platform/db/db.h"
#include "schema/schema.h"

namespace narvos::engine {
namespace {

namespace fs = std::filesystem;

class StatisticheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the directory name keep concurrent runs and tests apart;
    // remove_all clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() /
           ("stat_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "Narvos2000.mdb").string();
    // The returned handle is closed at once so that only the batch's own connection holds the
    // file.
    schema::CreateProductDatabase(path_)->Close();
    chiamate_.TipoDb(dbAccess);
    chiamate_.Database(path_);
    // A failed open leaves the connection null, so the batch's Errore is printed to explain why.
    ASSERT_NE(chiamate_.Connection(), nullptr) << chiamate_.Errore();
  }
  void TearDown() override {
    // The connection is closed before the directory holding its database file is removed.
    chiamate_.CloseConnection();
    fs::remove_all(dir_);
  }
  db::Connection& Conn() { return *chiamate_.Connection(); }
  void Esegui(const std::string& sql) { Conn().Execute(sql); }
  int64_t Conta(const std::string& sql) { return Conn().QueryScalar(sql)->AsInt(); }

  fs::path dir_;
  std::string path_;
  clsChiamate chiamate_;
};

TEST_F(StatisticheTest, LoadsTypesPeriodsAndRowsUnderTheirKeys) {
  // 'Conv' has bConversione true (-1), so it is skipped; 'a' differs from 'A' only in case, so the
  // first one wins.
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) "
         "VALUES ('A', 'sDerivato', 0), ('Conv', 'sSito', -1), ('a', 'sSito', 0), ('B', 'sSito', 0)");
  // lFKTipoValore 1 refers to the first type inserted, 'A'; 'mese' repeats 'Mese' once case is
  // ignored.
  Esegui("INSERT INTO StatPeriodiRaggr (lFKTipoValore, sTipoPeriodo, iQuantita) "
         "VALUES (1, 'Mese', 3), (1, 'Giorno', 10), (1, 'mese', 1)");
  // The second row is all Null, to check that missing values load as zero.
  Esegui("INSERT INTO Statistiche (sTipoValore, sValore, sTipoPeriodo, sPeriodo, dInizio, dFine,"
         " lTotChiamate, lTotScatti, cTotCosto1, cCosto1Medio, cTotCosto2, cCosto2Medio,"
         " cDifferenza, rDifferenzaPerc, dTotDurata, dDurataMedia, dTotDurataSquillo,"
         " dDurataSquilloMedia) VALUES "
         "('A', '204', 'Mese', '05', 45413, 45443, 7, 12, 1.5, 0.2143, 2.25, 0.3214, 0.75, 50,"
         " 0.01, 0.001, 0.002, 0.0003),"
         "('A', '205', 'Mese', '05', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
         " NULL, NULL, NULL, NULL)");

  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  store.Cache(ctPreload);

  ASSERT_TRUE(store.TipiValore());
  // 'Conv' is a conversion type (not loaded); 'a' repeats 'A' (first stays).
  ASSERT_EQ(store.TipiValore()->Count(), 2);
  // The lookup with "a" finds "A" because keys fold case, while Key keeps the spelling of the row
  // that was filed.
  auto tipo = store.TipiValore()->Item("a");
  EXPECT_EQ(tipo->TipoValore, "A");
  EXPECT_EQ(tipo->NomeCampo, "sDerivato");
  EXPECT_EQ(tipo->Key, "A");
  EXPECT_FALSE(tipo->Conversione);
  // A type without period rows keeps a null Periodi rather than an empty collection.
  EXPECT_FALSE(store.TipiValore()->Item("B")->Periodi);  // no period rows

  ASSERT_TRUE(tipo->Periodi);
  ASSERT_EQ(tipo->Periodi->Count(), 2);  // 'mese' repeats 'Mese'
  auto mese = tipo->Periodi->Item("MESE");
  EXPECT_EQ(mese->Quantita, 3);
  EXPECT_EQ(mese->FKTipoValore, 1);
  EXPECT_FALSE(tipo->Periodi->Item("Giorno")->Statistiche);  // no rows

  ASSERT_TRUE(mese->Statistiche);
  ASSERT_EQ(mese->Statistiche->Count(), 2);
  auto riga = mese->Statistiche->Item(ChiaveStatistica("A", "204", "Mese", "05"));
  // The separator is the UTF-8 pair C2 A6. The literal is split so that the hex escape does not
  // swallow the hex digits that follow ('2' of "204", '0' of "05").
  EXPECT_EQ(riga->Key, "A\xC2\xA6" "204\xC2\xA6Mese\xC2\xA6" "05");
  EXPECT_EQ(riga->NumChiamate, 7);
  EXPECT_EQ(riga->NumScatti, 12);
  // The database values 1.5 and 0.3214 load as raw 15000 and 3214, which is four decimal places.
  EXPECT_EQ(riga->TotCosto1, Currency::FromRaw(15000));
  EXPECT_EQ(riga->Costo2Medio, Currency::FromRaw(3214));
  EXPECT_FLOAT_EQ(riga->DifferenzaPerc, 50.0f);
  EXPECT_DOUBLE_EQ(riga->Inizio.value, 45413);
  EXPECT_DOUBLE_EQ(riga->DurataSquilloMedia.value, 0.0003);
  // Nulls load as zero and the zero date.
  auto vuota = mese->Statistiche->Item(ChiaveStatistica("A", "205", "Mese", "05"));
  EXPECT_EQ(vuota->NumChiamate, 0);
  EXPECT_EQ(vuota->TotCosto1, Currency());
  EXPECT_EQ(vuota->Inizio.value, 0.0);
}

// When every type is a conversion type, no collection is made at all, rather than an empty one.
TEST_F(StatisticheTest, OnlyConversionTypesLeaveTheStoreAbsent) {
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) VALUES ('C', 'x', -1)");
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  store.Cache(ctPreload);
  EXPECT_FALSE(store.TipiValore());
}

TEST_F(StatisticheTest, CacheReadsOnlyWithPreload) {
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) VALUES ('A', 'x', 0)");
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  // ctNone and ctPerUse read nothing, so the store stays null after each of them.
  for (int32_t tipo : {ctNone, ctPerUse}) {
    store.Cache(tipo);
    EXPECT_FALSE(store.TipiValore());
  }
}

// With CacheStopped already set, the collection is created but nothing is added to it.
TEST_F(StatisticheTest, StoppedCacheGivesAnEmptyCollection) {
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) VALUES ('A', 'x', 0)");
  chiamate_.SetCacheStopped(true);
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  store.Cache(ctPreload);
  ASSERT_TRUE(store.TipiValore());
  EXPECT_EQ(store.TipiValore()->Count(), 0);
}

// The quote is doubled only in the SQL literal; the test shows the loader still finds the rows of
// a period type that holds a quote.
TEST_F(StatisticheTest, PeriodTypeWithAQuoteFindsItsRows) {
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) VALUES ('A', 'x', 0)");
  Esegui("INSERT INTO StatPeriodiRaggr (lFKTipoValore, sTipoPeriodo, iQuantita) "
         "VALUES (1, 'l''anno', 1)");
  Esegui("INSERT INTO Statistiche (sTipoValore, sValore, sTipoPeriodo, sPeriodo, lTotChiamate) "
         "VALUES ('A', 'v', 'l''anno', '24', 4)");
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  store.Cache(ctPreload);
  auto periodo = store.TipiValore()->Item("A")->Periodi->Item("l'anno");
  ASSERT_TRUE(periodo->Statistiche);
  EXPECT_EQ(periodo->Statistiche->Item(ChiaveStatistica("A", "v", "l'anno", "24"))->NumChiamate, 4);
}

// Save works without Cache. The first call inserts and sets PKId; the second call updates that
// same row.
TEST_F(StatisticheTest, SaveInsertsOnceThenUpdatesTheSameRow) {
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  clsStatistica s;
  s.TipoValore = "A";
  s.Valore = "";
  s.TipoPeriodo = "Anno";
  s.Periodo = "24";
  s.NumChiamate = 1;
  s.TotCosto1 = Currency::FromRaw(12345);
  store.Save(s);
  ASSERT_GT(s.PKId, 0);
  const int32_t id = s.PKId;
  s.NumChiamate = 2;
  store.Save(s);
  EXPECT_EQ(s.PKId, id);
  EXPECT_EQ(Conta("SELECT count(*) FROM Statistiche"), 1);
  EXPECT_EQ(Conta("SELECT lTotChiamate FROM Statistiche"), 2);
  // An empty text is written as an empty text, not Null; a zero date as 0.
  EXPECT_EQ(Conta("SELECT count(*) FROM Statistiche WHERE sValore = ''"), 1);
  // Inizio was never set, so it is the zero date and is stored as 0.
  EXPECT_EQ(Conta("SELECT count(*) FROM Statistiche WHERE dInizio = 0"), 1);

  // An id that is not in the table inserts a new row and takes its id.
  clsStatistica altra = s;
  // An id with no row behind it makes the update find nothing, so Save falls back to an insert.
  altra.PKId = 9999;
  store.Save(altra);
  EXPECT_NE(altra.PKId, 9999);
  EXPECT_NE(altra.PKId, id);
  EXPECT_EQ(Conta("SELECT count(*) FROM Statistiche"), 2);
}

TEST_F(StatisticheTest, SaveAllWritesEveryLoadedRowAndSkipsAbsentLevels) {
  Esegui("INSERT INTO StatTipiValore (sTipoValore, sNomeCampo, bConversione) "
         "VALUES ('A', 'x', 0), ('B', 'y', 0)");
  Esegui("INSERT INTO StatPeriodiRaggr (lFKTipoValore, sTipoPeriodo, iQuantita) "
         "VALUES (1, 'Mese', 1), (1, 'Anno', 1)");
  Esegui("INSERT INTO Statistiche (sTipoValore, sValore, sTipoPeriodo, sPeriodo, lTotChiamate) "
         "VALUES ('A', 'v', 'Mese', '01', 1)");
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  store.Cache(ctPreload);
  auto periodo = store.TipiValore()->Item("A")->Periodi->Item("Mese");
  // Item(1) is a 1-based position, the only row loaded.
  periodo->Statistiche->Item(1)->NumChiamate = 5;
  auto nuova = std::make_shared<clsStatistica>();
  nuova->TipoValore = "A";
  nuova->Valore = "w";
  nuova->TipoPeriodo = "Mese";
  nuova->Periodo = "02";
  nuova->NumChiamate = 3;
  // The new row has PKId 0, so SaveAll inserts it. Type 'B' (no periods) and period 'Anno' (no
  // rows) have nothing to walk.
  periodo->Statistiche->Add(nuova, ChiaveStatistica("A", "w", "Mese", "02"));
  store.SaveAll();
  EXPECT_EQ(Conta("SELECT lTotChiamate FROM Statistiche WHERE sPeriodo = '01'"), 5);
  EXPECT_EQ(Conta("SELECT lTotChiamate FROM Statistiche WHERE sPeriodo = '02'"), 3);
  EXPECT_GT(nuova->PKId, 0);
}

TEST_F(StatisticheTest, SaveOfARowThatTheTableRefusesEndsSilently) {
  // With the table gone every write fails. Save swallows the failure and leaves Errore and
  // CacheStopped alone, unlike the collection error rule.
  Esegui("DROP TABLE Statistiche");
  clsTipiValore store(&chiamate_);
  store.Connection(chiamate_.Connection());
  clsStatistica s;
  s.PKId = 0;
  EXPECT_NO_THROW(store.Save(s));
  EXPECT_EQ(s.PKId, 0);
  EXPECT_EQ(chiamate_.Errore(), "");
  EXPECT_FALSE(chiamate_.CacheStopped());
}

// ---------------------------------------------------------------- period functions

Date Momento(int y, int m, int d, int h = 0, int mi = 0) {
  // Seconds are always zero.
  return DateTimeSerial(CivilDateTime{y, m, d, h, mi, 0});
}

TEST(PeriodiStatistiche, KeysAndBoundsOfTheCallsPeriod) {
  struct Caso {
    const char* tipo;
    const char* chiave;
    Date inizio, fine;
  };
  // Example date: 15 Feb 2024 at 14:30. 2024 is a leap year, so the month ends on the 29th. An
  // unknown type ('Settimana') gives "" and the zero date. Type names are matched without regard
  // to case.
  const Date data = Momento(2024, 2, 15, 14, 30);
  const Caso casi[] = {
      {"Giorno", "15/02/24", Momento(2024, 2, 15), Momento(2024, 2, 15)},
      {"mese", "02", Momento(2024, 2, 1), Momento(2024, 2, 29)},
      {"ANNO", "24", Momento(2024, 1, 1), Momento(2024, 12, 31)},
      {"Settimana", "", Date(), Date()},
  };
  clsChiamata c;
  c.dData(data);
  for (const auto& k : casi) {
    SCOPED_TRACE(k.tipo);
    EXPECT_EQ(c.ChiavePeriodo(k.tipo), k.chiave);
    EXPECT_EQ(c.InizioPeriodo(k.tipo), k.inizio);
    EXPECT_EQ(c.FinePeriodo(k.tipo), k.fine);
  }
  // The free function drops the time, so 23:59 on 31 Dec maps to midnight of that same day.
  EXPECT_EQ(FinePeriodo("Mese", Momento(2023, 12, 31, 23, 59)), Momento(2023, 12, 31));
}

TEST(PeriodiStatistiche, WindowStartGoesBackByTheQuantity) {
  struct Caso {
    const char* tipo;
    int16_t quantita;
    Date adesso, atteso;
  };
  // Mese 1 from 31 Mar gives 29 Feb, because the day is cut to the month's end. 14 months from 15
  // Mar 2024 gives 15 Jan 2023. Anno 1 from 29 Feb gives 28 Feb 2023. The time of day is kept, and
  // Quantita 0 changes nothing.
  const Caso casi[] = {
      {"Giorno", 1, Momento(2024, 3, 31, 10), Momento(2024, 3, 30, 10)},
      {"Giorno", 0, Momento(2024, 3, 31, 10), Momento(2024, 3, 31, 10)},
      {"Mese", 1, Momento(2024, 3, 31, 10), Momento(2024, 2, 29, 10)},
      {"mese", 14, Momento(2024, 3, 15), Momento(2023, 1, 15)},
      {"Anno", 1, Momento(2024, 2, 29, 8), Momento(2023, 2, 28, 8)},
      {"Altro", 3, Momento(2024, 3, 31), Date()},
  };
  for (const auto& k : casi) {
    SCOPED_TRACE(std::string(k.tipo) + " " + std::to_string(k.quantita));
    clsPeriodoRaggr p;
    p.TipoPeriodo = k.tipo;
    p.Quantita = k.quantita;
    EXPECT_EQ(AggiungiPeriodo(p, k.adesso), k.atteso);
  }
}

TEST(PeriodiStatistiche, FieldValuesJoinTheNamedColumns) {
  clsChiamata c;
  c.sSito("MI");
  c.sDerivato("201");
  c.sTipo("O");
  c.sLinea("L1");
  c.iStato(3);
  c.sCommessa("J7");
  struct Caso {
    const char* nomi;
    const char* valore;
  };
  // Names match regardless of case and are joined with "/". An unknown name gives an empty part,
  // so "STIPO/XYZ/SLINEA" yields "O//L1". The numeric iStato comes back as text.
  const Caso casi[] = {
      {"SSITO", "MI"},          {"ssito/SDERIVATO", "MI/201"}, {"ISTATO", "3"},
      {"SNONESISTE", ""},       {"STIPO/XYZ/SLINEA", "O//L1"}, {"SCOMMESSA", "J7"},
  };
  for (const auto& k : casi) {
    SCOPED_TRACE(k.nomi);
    EXPECT_EQ(c.ValoreCampo(k.nomi), k.valore);
  }
}

}  // namespace
}  // namespace narvos::engine

// Settings, figures and call-field properties of the batch object.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"

namespace narvos::engine {
namespace {

// A batch object built by default reads as zero, false, empty text or null for every setting
// checked here, including both memory slots 0 and 1, before any database or call is set.
TEST(BatchSettings, NewObjectStartsEmpty) {
  clsChiamate b;
  int16_t zero = 0, uno = 1;
  EXPECT_EQ(b.Memoria(zero), 0);
  EXPECT_EQ(b.Memoria(uno), 0);
  EXPECT_FALSE(b.Cached());
  EXPECT_EQ(b.TipoCache(), 0);
  EXPECT_EQ(b.TipoAggiornamento(), 0);
  EXPECT_EQ(b.TipoDb(), 0);
  EXPECT_EQ(b.User(), "");
  EXPECT_EQ(b.Pwd(), "");
  EXPECT_EQ(b.PrefissiInterconn(), nullptr);
  EXPECT_EQ(b.Operation(), "");
  EXPECT_EQ(b.Errore(), "");
  EXPECT_FALSE(b.mbStop);
  EXPECT_FALSE(b.mbPause);
  EXPECT_EQ(b.colCarrier(), nullptr);
  EXPECT_EQ(b.PrefissiMDB(), "");
}

TEST(BatchSettings, LetsStoreWhatTheyAreGiven) {
  clsChiamate b;
  b.TipoCache(2);
  b.TipoAggiornamento(7);
  b.TipoDb(1);
  b.NoUndo(true);
  b.NoCount(true);
  b.UsoRiproc(true);
  b.CacheStopped(true);
  b.User("sa");
  b.Pwd("x");
  b.Errore("e");
  b.Filter("SELECT * FROM Chiamate");
  b.Operation("0101");
  EXPECT_EQ(b.TipoCache(), 2);
  EXPECT_EQ(b.TipoAggiornamento(), 7);
  EXPECT_EQ(b.TipoDb(), 1);
  EXPECT_TRUE(b.NoUndo());
  EXPECT_TRUE(b.NoCount());
  EXPECT_TRUE(b.UsoRiproc());
  EXPECT_TRUE(b.CacheStopped());
  EXPECT_EQ(b.User(), "sa");
  EXPECT_EQ(b.Pwd(), "x");
  EXPECT_EQ(b.Errore(), "e");
  EXPECT_EQ(b.Filter(), "SELECT * FROM Chiamate");
  // With Operation "0101", these three results match a 1-based look at that text: position 2 holds
  // '1', position 1 holds '0', and position 5 lies past its four characters.
  EXPECT_TRUE(b.Posizione(2));
  EXPECT_FALSE(b.Posizione(1));
  EXPECT_FALSE(b.Posizione(5));
  // Test() is only required to return without throwing; gtest fails the test on an uncaught
  // exception.
  b.Test();
}

// Only kinds 0 and 1 map to the memoria_ slots; any other kind, such as 2 or -1, reads as 0 rather
// than failing.
TEST(BatchSettings, MemoriaAnswersZeroForOtherKinds) {
  clsChiamate b;
  b.memoria_[0] = 123;
  b.memoria_[1] = -7;
  struct Case { int16_t tipo; int32_t want; };
  const Case cases[] = {{0, 123}, {1, -7}, {2, 0}, {-1, 0}};
  for (const auto& c : cases) {
    // Each failure is labelled with the kind that produced it, so one failing row in the table can
    // be told from the others.
    SCOPED_TRACE(c.tipo);
    int16_t t = c.tipo;
    EXPECT_EQ(b.Memoria(t), c.want);
  }
}

TEST(BatchSettings, VersionIsMajorMinorRevision) {
  clsChiamate b;
  EXPECT_EQ(b.Version(), "5.0.3");
}

// The pause, restart and stop calls only flip mbPause and mbStop: restarting clears the pause
// flag, and stopping sets the stop flag without touching the pause flag.
TEST(BatchSettings, RunControlsOnlySetFlags) {
  clsChiamate b;
  b.PauseIt();
  EXPECT_TRUE(b.mbPause);
  b.RestartIt();
  EXPECT_FALSE(b.mbPause);
  b.StopIt();
  EXPECT_TRUE(b.mbStop);
}

TEST(BatchSettings, SendErrorMsgRaisesSaveDataError) {
  struct L : ChiamateListener {
    // The starting values (0, -1, "x") differ from what is sent (3, 0, ""), so each assertion
    // proves that the listener overwrote that field.
    int16_t t = 0, c = -1;
    std::string d = "x";
    void SaveDataError(int16_t& a, std::string& b, int16_t& e) override { t = a, d = b, c = e; }
  } l;
  clsChiamate b;
  b.ImpostaListener(&l);
  int16_t a = 3, e = 0;
  std::string d;
  b.SendErrorMsg(a, d, e);
  EXPECT_EQ(l.t, 3);
  EXPECT_EQ(l.d, "");
  EXPECT_EQ(l.c, 0);
}

// Until ImpostaChiamata has given the batch a current call, call-field getters and setters throw
// ErroreMotore, whether the field is read or written and whether the setter takes text or a Date.
TEST(CallFields, WithoutCurrentCallFailWithError91) {
  clsChiamate b;
  try {
    (void)b.dData();
    // This line is reached only if dData() returned instead of throwing.
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrOggettoNonImpostato);
  }
  EXPECT_THROW(b.sSito("x"), ErroreMotore);
  EXPECT_THROW(b.Data("01/02/2024"), ErroreMotore);
  EXPECT_THROW(b.TempoComposizione(Date(0.5)), ErroreMotore);
}

// Each test gets a batch whose current call points back to it, so the call-field accessors reach a
// real clsChiamata.
class CallFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_shared<clsChiamata>();
    c->Chiamate(&b);
    b.ImpostaChiamata(c);
  }
  clsChiamate b;
};

TEST_F(CallFieldsTest, MoneyRoundsToFourDecimals) {
  b.cCosto1_c(2.345678);
  // 2.345678 cut at four decimals is 2.3456|78; the remainder is above half, so the value rounds
  // up to 2.3457.
  EXPECT_DOUBLE_EQ(b.cCosto1_c(), 2.3457);
  b.cTariffa_c(0.00005);  // half goes to even
  EXPECT_DOUBLE_EQ(b.cTariffa_c(), 0.0);
  b.cCosto2_c(-1.5);
  EXPECT_DOUBLE_EQ(b.cCosto2_c(), -1.5);
  b.cDifferenza_c(3);
  EXPECT_DOUBLE_EQ(b.cDifferenza_c(), 3.0);
}

TEST_F(CallFieldsTest, MoneyOutOfRangeFailsWithOverflowAndKeepsValue) {
  b.cCosto1_c(1.25);
  try {
    // 1e18 is past the range that a money field accepts, so the setter fails, and the 1.25 set
    // just before must survive the failed write.
    b.cCosto1_c(1e18);
    FAIL();
  } catch (const ErroreMotore& e) {
    EXPECT_EQ(e.Number(), kErrOverflow);
  }
  EXPECT_DOUBLE_EQ(b.cCosto1_c(), 1.25);
}

// Only sSito trims blanks: its value loses the two leading spaces and the trailing one, while
// sNumero and sCampo4 keep theirs.
TEST_F(CallFieldsTest, SitoLosesOuterBlanksOtherTextsKeepThem) {
  b.sSito("  S01 ");
  EXPECT_EQ(b.sSito(), "S01");
  b.sNumero(" 0612345 ");
  EXPECT_EQ(b.sNumero(), " 0612345 ");
  b.sCampo4(" x ");
  EXPECT_EQ(b.sCampo4(), " x ");
}

TEST_F(CallFieldsTest, EveryFieldRoundTrips) {
  b.dData(Date(45000));
  b.dOra(Date(0.5));
  b.dRisposta(Date(0.001));
  b.dDurata(Date(0.002));
  b.lScatti(17);
  b.rDifferenzaPerc_c(25.0f);
  b.iStato(-3);
  b.sGiorno_c("Lun");
  b.sFasciaOraria_c("Piena");
  b.sCarrier1_c("A");
  b.sCarrier2_c("B");
  b.sCommessa("C");
  b.sReparto_c("R");
  b.sCentroDiCosto_c("CC");
  b.sDerivato("201");
  b.sNomeDerivato_c("N");
  b.sTipo("O");
  b.sLinea("L1");
  b.sTipoDestinazione_c("Locali");
  b.sNome_c("Rossi");
  b.sNazione_c("Italia");
  b.sArea_c("Roma");
  b.sEsitoChiamata_c("-");
  b.sCampo1("1");
  b.sCampo2("2");
  b.sCampo3("3");
  EXPECT_EQ(b.dData(), Date(45000));
  EXPECT_EQ(b.dOra(), Date(0.5));
  EXPECT_EQ(b.dRisposta(), Date(0.001));
  EXPECT_EQ(b.dDurata(), Date(0.002));
  EXPECT_EQ(b.lScatti(), 17);
  EXPECT_EQ(b.rDifferenzaPerc_c(), 25.0f);
  EXPECT_EQ(b.iStato(), -3);
  EXPECT_EQ(b.sGiorno_c(), "Lun");
  EXPECT_EQ(b.sFasciaOraria_c(), "Piena");
  EXPECT_EQ(b.sCarrier1_c(), "A");
  EXPECT_EQ(b.sCarrier2_c(), "B");
  EXPECT_EQ(b.sCommessa(), "C");
  EXPECT_EQ(b.sReparto_c(), "R");
  EXPECT_EQ(b.sCentroDiCosto_c(), "CC");
  EXPECT_EQ(b.sDerivato(), "201");
  EXPECT_EQ(b.sNomeDerivato_c(), "N");
  EXPECT_EQ(b.sTipo(), "O");
  EXPECT_EQ(b.sLinea(), "L1");
  EXPECT_EQ(b.sTipoDestinazione_c(), "Locali");
  EXPECT_EQ(b.sNome_c(), "Rossi");
  EXPECT_EQ(b.sNazione_c(), "Italia");
  EXPECT_EQ(b.sArea_c(), "Roma");
  EXPECT_EQ(b.sEsitoChiamata_c(), "-");
  EXPECT_EQ(b.sCampo1(), "1");
  EXPECT_EQ(b.sCampo2(), "2");
  EXPECT_EQ(b.sCampo3(), "3");
  // Dates are fractions of a day, so 5.0 / 86400 is five seconds; the batch's TempoComposizione is
  // read back from the call's TempoComp.
  b.TempoComposizione(Date(5.0 / 86400));
  EXPECT_EQ(b.TempoComposizione(), Date(5.0 / 86400));
  EXPECT_EQ(b.Chiamata()->TempoComp(), Date(5.0 / 86400));
}

struct TextCase {
  const char* name;
  const char* text;
  double want;
};

// Text input accepts both the day/month/year form and the ISO form. A time alone becomes a day
// fraction, for example 10:30:00 = 10.5 / 24 = 0.4375, and a date with a time adds the two.
TEST_F(CallFieldsTest, TextFormsReadRegionalDatesAndTimes) {
  const TextCase cases[] = {
      {"date", "15/03/2024", DateSerial(2024, 3, 15).value},
      {"iso date", "2024-03-15", DateSerial(2024, 3, 15).value},
      {"time", "10:30:00", 10.5 / 24},
      {"minute and a half", "00:01:30", 90.0 / 86400},
      {"date and time", "15/03/2024 10:30:00", DateSerial(2024, 3, 15).value + 10.5 / 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.Data(c.text);
    // A tolerance is used because a value parsed from text as a fraction of a day need not equal
    // the computed double exactly.
    EXPECT_NEAR(b.dData().value, c.want, 1e-9);
  }
  b.Durata("00:01:30");
  EXPECT_NEAR(b.dDurata().value, 90.0 / 86400, 1e-9);
  b.Ora("08:00:00");
  EXPECT_NEAR(b.dOra().value, 8.0 / 24, 1e-9);
  b.Risposta("00:00:12");
  EXPECT_NEAR(b.dRisposta().value, 12.0 / 86400, 1e-9);
}

TEST_F(CallFieldsTest, TextThatIsNoDateFailsWithTypeMismatchAndKeepsValue) {
  b.dDurata(Date(0.25));
  // Empty text, letters, and an impossible day and month all fail, and after each failure the
  // earlier 0.25 must still be stored.
  const char* bad[] = {"abc", "", "32/13/2024"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    try {
      b.Durata(t);
      FAIL();
    } catch (const ErroreMotore& e) {
      EXPECT_EQ(e.Number(), kErrTipoNonCorrispondente);
    }
    EXPECT_EQ(b.dDurata(), Date(0.25));
  }
}

// A call built on its own has no linked derivato or second and third tariffs, its number state
// starts at stDaIndividuare, and its Tutte member holds the text "Tutte".
TEST(SingleCall, NewObjectIsEmpty) {
  clsChiamata c;
  EXPECT_EQ(c.dData(), Date());
  EXPECT_EQ(c.sSito(), "");
  EXPECT_EQ(c.StatoNumero(), stDaIndividuare);
  EXPECT_FALSE(c.PrimoProc());
  EXPECT_FALSE(c.NoUndo());
  EXPECT_EQ(c.Derivato(), nullptr);
  EXPECT_EQ(c.Tariffa2(), nullptr);
  EXPECT_EQ(c.Tariffa3(), nullptr);
  EXPECT_EQ(c.cCosto3_c(), Currency());
  EXPECT_EQ(c.Tutte, "Tutte");
}

// AzzeraStati resets five of the six states to 0; StatoTariffa3 keeps its value of 1.
TEST(SingleCall, AzzeraStatiLeavesTariffa3Alone) {
  clsChiamata c;
  c.StatoTariffa1(1);
  c.StatoTariffa2(2);
  c.StatoTariffa3(1);
  c.StatoNumero(1);
  c.StatoSito(2);
  c.StatoDerivato(1);
  c.AzzeraStati();
  EXPECT_EQ(c.StatoTariffa1(), 0);
  EXPECT_EQ(c.StatoTariffa2(), 0);
  EXPECT_EQ(c.StatoNumero(), 0);
  EXPECT_EQ(c.StatoSito(), 0);
  EXPECT_EQ(c.StatoDerivato(), 0);
  EXPECT_EQ(c.StatoTariffa3(), 1);
}

}  // namespace
}  // namespace narvos::engine

// Jet's functions and operators as each form gives them: the functions
// registered on a file and the server's own expressions give one value, or
// both fail at the run, for each case; and a table of texts shows Jet's
// rules for texts, LIKE's patterns and Format's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/jet/jet_format.h"
#include "platform/db/jet/jet_selection.h"
#include "platform/db/jet/jet_text.h"
#include "platform/test_support.h"

namespace narvos::db::jet {
namespace {

struct Case {
  const char* expr;
  // 'n' a number, 't' a text, 'd' a date ("yyyy-mm-dd hh:nn:ss"), '0' Null,
  // 'x' a failure at the run naming `want`.
  char kind;
  const char* want;
};

constexpr Case kCases[] = {
    {"7 / 2", 'n', "3.5"},
    {"7 \\ 2", 'n', "3"},
    {"7.5 \\ 2", 'n', "4"},
    {"-7 Mod 3", 'n', "-1"},
    {"5.5 Mod 2", 'n', "0"},
    {"2 ^ 10", 'n', "1024"},
    {"CInt(2.5) + CInt(3.5) + CLng(-2.5)", 'n', "4"},
    {"Round(2.5) + Round(0.125, 2) + Round(1.005, 2)", 'n', "3.12"},
    {"Int(-1.5) + Fix(-1.5)", 'n', "-3"},
    {"Sgn(-4) + Abs(-4)", 'n', "3"},
    {"Val(' 1 2.5e1x') + Val('&HFF') + Val('&HFFFF') + Val('&O17') + Val('abc')", 'n', "394"},
    {"Len('città') + InStr('CITTÀ', 'tà') + InStr(3, 'abcabc', 'A') + InStr('a', '')", 'n', "14"},
    {"InStr(1, 'abcABC', 'B', 0)", 'n', "5"},
    {"Left('città', 4) & '|' & Right('città', 2) & '|' & Mid('città', 2, 3) & '|' & Mid('abc', 5)",
     't', "citt|tà|itt|"},
    {"UCase('àbÿ') & LCase('ÀBŸ')", 't', "ÀBŸàbÿ"},
    {"Trim('  a  ') & '|' & LTrim('  a ') & '|' & RTrim(' a  ')", 't', "a|a | a"},
    {"Str(5) & Str(-5)", 't', " 5-5"},
    {"Nz(Null, 'x') & Nz(t, 'y')", 't', "xy"},
    {"IIf(n > 1, 'sì', 'no')", 't', "sì"},
    // IIf works out only the branch it gives: the other may fail.
    {"IIf(n > 1, 1, CLng(1e10)) + IIf(n < 1, CInt(40000), 2) + IIf(n > 1, 4, Val('1e400')) + "
     "IIf(n > 1, 8, (SELECT n FROM Uno UNION ALL SELECT n FROM Uno))",
     'n', "15"},
    {"Null & Null", '0', ""},
    {"Null + 'a'", '0', ""},
    {"'a' + 'b' & Null & 1", 't', "ab1"},
    {"Format(#3/5/2024 07:08:09#, 'yyyy-mm-dd hh:nn:ss')", 't', "2024-03-05 07:08:09"},
    {"Format(#3/5/2024 07:08:09#, \"d/m/yy h:mm\")", 't', "5/3/24 7:08"},
    {"Format(7, '000') & Format(1234, '0') & Format(0, '#') & Format(-5, '#00')", 't',
     "0071234-05"},
    {"Year(d) * 10000 + Month(d) * 100 + Day(d)", 'n', "20240229"},
    {"Hour(d) * 10000 + Minute(d) * 100 + Second(d)", 'n', "183005"},
    {"Weekday(d) * 10 + Weekday(d, 2)", 'n', "54"},
    {"DateAdd('m', 1, #1/31/2024#)", 'd', "2024-02-29 00:00:00"},
    {"DateAdd('yyyy', -1, d)", 'd', "2023-02-28 18:30:05"},
    {"DateAdd('h', 30, #1/1/2024#)", 'd', "2024-01-02 06:00:00"},
    {"DateSerial(24, 14, 0)", 'd', "2025-01-31 00:00:00"},
    {"DateValue(d)", 'd', "2024-02-29 00:00:00"},
    {"DateDiff('d', #1/1/2024#, d) + DateDiff('m', #12/31/2023#, #1/1/2024#) * 1000", 'n', "1059"},
    {"DateDiff('yyyy', #12/31/2023#, #1/1/2024#) + DateDiff('h', #1/1/2024 10:59:59#, #1/1/2024 "
     "11:00:00#) * 10",
     'n', "11"},
    {"DateDiff('ww', #1/6/2024#, #1/7/2024#) + DateDiff('w', #1/1/2024#, #1/20/2024#) * 10", 'n',
     "21"},
    {"d - #2/28/2024#", 'n', "1.7708912037037037"},
    {"d + #06:00:00#", 'd', "2024-03-01 00:30:05"},
    {"(c + 1e10) - 1e10", 'n', "0.14999961853027344"},
    {"CDbl(#1/1/1900#)", 'n', "2"},
    {"CCur(1.23455)", 'n', "1.2346"},
    {"c + c", 'n', "0.3"},
    {"CInt(40000)", 'x', "overflow: CInt( è fuori dall'intervallo da -32768 a 32767"},
    {"CLng(-1e300)", 'x', "overflow: CLng( è fuori dall'intervallo da -2147483648 a 2147483647"},
    {"CInt(Null)", 'x', "uso non valido di Null"},
    {"cdbl(Null)", 'x', "uso non valido di Null: CDbl( di un valore Null"},
    {"CCur(1e20)", 'x', "overflow: CCur( è fuori dall'intervallo della valuta"},
    {"Val(Null)", 'x', "uso non valido di Null"},
    {"1 / 0", 'x', "zero"},
    {"5 Mod 0", 'x', "zero"},
    {"Left('abc', -1)", 'x', "argomento non valido"},
    // Before 30 December 1899 a day number's time is its fraction's
    // absolute value: -1.25 is 29 December 1899 at 06:00. Arithmetic and
    // comparisons are made on day numbers, DateAdd and DateDiff on the
    // line of time.
    {"Hour(#0:30:00# - 1)", 'n', "23"},
    {"CDbl(#0:30:00# - 1)", 'n', "-0.97916666666666663"},
    {"Hour(DateAdd('h', -1, #00:30:00#))", 'n', "23"},
    {"DateAdd('h', -1, #00:30:00#)", 'd', "1899-12-29 23:30:00"},
    {"CDbl(DateAdd('h', -1, #00:30:00#))", 'n', "-1.9791666666666667"},
    {"DateAdd('d', -1, #12/30/1899 06:00:00#)", 'd', "1899-12-29 06:00:00"},
    {"DateAdd('m', -1, #14:48:49#)", 'd', "1899-11-30 14:48:49"},
    {"IIf(DateAdd('m', -1, #14:48:49#) + 30 BETWEEN #00:02:59# AND #2/2/2025#, 1, 0)", 'n', "0"},
    {"IIf(DateAdd('m', -1, #14:48:49#) + 30 < 0, 1, 0)", 'n', "1"},
    {"Hour(DateAdd('m', -1, #14:48:49#) + 30) * 100 + Day(DateAdd('m', -1, #14:48:49#) + 30)", 'n',
     "1430"},
    {"IIf(#0:30:00# - 1 = #23:30:00#, 1, 0) + IIf(#0:30:00# - 1 < #0:10:00#, 10, 0)", 'n', "10"},
    {"(#0:30:00# - 1) + 1", 'd', "1899-12-30 00:30:00"},
    {"#12/29/1899 06:00:00# - #12/29/1899 18:00:00#", 'n', "0.5"},
    {"IIf(#12/29/1899 06:00:00# > #12/29/1899 18:00:00#, 1, 0)", 'n', "1"},
    {"IIf(-1.25 IN (#12/29/1899 06:00:00#), 1, 0) + IIf(-0.75 IN (#12/30/1899 18:00:00#), 10, 0)",
     'n', "1"},
    {"DateDiff('h', #12/29/1899 06:00:00#, #12/30/1899#)", 'n', "18"},
    // DateAdd by hours, minutes, seconds or days of a moment on a whole
    // second gives that moment as Jet holds it, equal to the same moment
    // written.
    {"IIf(DateAdd('n', -1, #00:02:30#) = #00:01:30#, 1, 0) + "
     "IIf(DateAdd('s', 1, #1/1/2024 10:59:59#) = #1/1/2024 11:00:00#, 10, 0) + "
     "IIf(DateAdd('h', -25, #1/2/2024 00:00:01#) = #12/31/2023 23:00:01#, 100, 0) + "
     "IIf(DateAdd('s', -30, #00:00:00#) = #12/29/1899 23:59:30#, 1000, 0) + "
     "IIf(DateAdd('d', 2, #12/29/1899 23:59:30#) = #12/31/1899 23:59:30#, 10000, 0)",
     'n', "11111"},
    {"DateDiff('n', #0:30:00# - 1, #0:10:00#)", 'n', "-1400"},
    {"Format(Int(#12/29/1899 06:00:00#), 'dd/mm/yyyy') & '|' & "
     "Format(Fix(#12/29/1899 06:00:00#), 'dd/mm/yyyy')",
     't', "28/12/1899|29/12/1899"},
    {"Weekday(#0:30:00# - 1) * 100 + Year(#0:30:00# - 1) - 1800", 'n', "799"},
    // A date outside Jet's calendar (years 100 to 9999) is refused alike.
    {"DateDiff('d', 1e300, d)", 'x', "overflow: una data fuori dal calendario"},
    {"Weekday(1e300)", 'x', "overflow: una data fuori dal calendario"},
    {"Year(d + 3000000)", 'x', "overflow: una data fuori dal calendario"},
    {"Hour(-657435)", 'x', "overflow: una data fuori dal calendario"},
    {"DateAdd('d', 1, 2958466)", 'x', "overflow: una data fuori dal calendario"},
    {"Format(-1e300, 'yyyy')", 'x', "overflow: una data fuori dal calendario"},
    {"Year(-657434) * 10000 + Year(2958465.99)", 'n', "1009999"},
    {"IIf(d > 1e300, 1, 0) + IIf(d + 1e300 > d, 10, 0)", 'n', "10"},
    // Val beyond a Double fails, as VB's; too small for one it is 0.
    {"Val('1e400')", 'x', "overflow: Val( legge un numero oltre il campo di un Double"},
    {"Val('-1.8e308')", 'x', "overflow: Val( legge un numero oltre il campo di un Double"},
    {"Val('1e99999999999')", 'x', "overflow: Val( legge un numero oltre il campo di un Double"},
    {"Val('1.7976931348623157e308') / 1e308", 'n', "1.7976931348623157"},
    {"Val('1e-400') + Val('0e99999') + Val('1e-99999999') + Val('2d3')", 'n', "2000"},
    // Blanks are stripped from the whole text first, the exponent included.
    {"Val('1e3 3') / 1e30 + Val('& H F F') + Val('1 e -1')", 'n', "1255.1"},
    {"Val('1e3 3 4')", 'x', "overflow: Val( legge un numero oltre il campo di un Double"},
    {"IIf(Val('0.0000000001e-300') > 0, 1, 0) + IIf(Val('-1e-330') = 0, 10, 0)", 'n', "11"},
};

class JetFunctions : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      conn_ = CreateSqliteFile((dir_.path() / "uno.mdb").string());
    } else {
      const char* pg = std::getenv("NARVOS_PG_CONN");
      if (pg == nullptr || *pg == '\0') {
        if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
        GTEST_SKIP() << "no test server (scripts/pg-env)";
      }
      schema_ = "jet" + std::to_string(std::random_device{}());
      Open(pg)->Execute("CREATE SCHEMA " + schema_);
      conn_ = Open(pg);
      conn_->Execute("SET search_path TO " + schema_ + ", public");
      pg_ = pg;
    }
    RunScript(*conn_,
              "CREATE TABLE Uno (lPKId COUNTER, n LONG, c CURRENCY, d DATETIME, t TEXT(20));"
              "INSERT INTO Uno (n, c, d) VALUES (2, 0.15, {ts '2024-02-29 18:30:05'});");
  }
  void TearDown() override {
    conn_.reset();
    if (!schema_.empty()) Open(pg_)->Execute("DROP SCHEMA " + schema_ + " CASCADE");
  }

  narvos::testing::TempDir dir_;
  // The first value of "SELECT expr AS v FROM table" as the case wants it.
  void ExpectCase(const Case& c, const char* table) {
    SCOPED_TRACE(c.expr);
    const Written w =
        ReadSelection(*conn_, std::string("SELECT ") + c.expr + " AS v FROM " + table);
    KeySetOptions read;
    read.reading = w.reading;
    Value v;
    try {
      v = conn_->OpenKeySet(w.sql, read)->Get(0);
    } catch (const DbError& e) {
      EXPECT_EQ(c.kind, 'x') << e.what() << "\n" << w.sql;
      EXPECT_NE(FailureCause(e, w).find(c.want), std::string::npos) << e.what();
      return;
    }
    switch (c.kind) {
      case 'n':
        EXPECT_NEAR(v.AsDouble(), std::strtod(c.want, nullptr), 1e-9) << w.sql;
        break;
      case 't':
        EXPECT_EQ(v.AsText(), c.want) << w.sql;
        break;
      case 'd':
        EXPECT_EQ(FormatDateTimeIso(v.AsDate()), c.want) << w.sql;
        break;
      case '0':
        EXPECT_TRUE(v.IsNull()) << v.AsText() << "\n" << w.sql;
        break;
      default:
        ADD_FAILURE() << "ran: " << v.AsText() << "\n" << w.sql;
    }
  }

  std::unique_ptr<Connection> conn_;
  std::string schema_, pg_;
};

TEST_P(JetFunctions, EachFormGivesJetsValueOrFailsAtTheRun) {
  for (const Case& c : kCases) ExpectCase(c, "Uno");
}

// Whole numbers as Jet works them out, alike on both forms: a result
// beyond 32 bits (which Jet makes a Double) kept whole and exact within 64
// bits, whatever the operands' own types (the server would fail past 32
// bits, or 16, the file go on in reals past 64); beyond 64 bits the run
// fails with the cause. A whole number of more than 18 digits is a real,
// as Jet reads one beyond a Long.
TEST_P(JetFunctions, WholeArithmeticIsExactTo64BitsAndFailsBeyondAlike) {
  constexpr Case kWhole[] = {
      {"CLng(2147483647) + 1", 't', "2147483648"},
      {"-CLng(-2147483647 - 1)", 't', "2147483648"},
      {"CInt(32767) * CInt(32767) + CInt(-32768) * 2", 't', "1073610753"},
      {"CLng(2147483647) * CLng(2147483647)", 't', "4611686014132420609"},
      {"n * 2147483647 - 2147483647 * 2", 't', "0"},
      {"n * 461168601842738790 + 1", 't', "922337203685477581"},
      {"922337203685477580 * 10 + n * 3 + 1", 't', "9223372036854775807"},
      {"-(922337203685477580 * -10 - n * 3) - 1", 't', "9223372036854775805"},
      {"IIf(n * 2147483647 > 4294967292, 'sì', 'no')", 't', "sì"},
      {"Max(n) * 2147483647 + Count(*)", 't', "4294967295"},
      {"9223372036854775807 + n", 'n', "9223372036854775808"},
      {"n * 922337203685477580 * 6", 'x',
       "overflow: il risultato di * è fuori dall'intervallo da -9223372036854775808 a "
       "9223372036854775807"},
      {"922337203685477580 * 10 + n * 4", 'x', "overflow: il risultato di + è fuori"},
      {"n - 2 - 922337203685477580 * 10 - 9", 'x', "overflow: il risultato di - è fuori"},
      {"-(n - 2 - 922337203685477580 * 10 - 8)", 'x', "overflow: il risultato di - è fuori"},
  };
  for (const Case& c : kWhole) ExpectCase(c, "Uno");
}

// CAST to a type both forms read alike, Jet's names among them: a whole
// type cuts a number to its whole part within its range, DOUBLE gives a
// real, TEXT a whole number's digits, DATETIME the date of a day number.
// Any other type, or a value the type would read by the computer's
// regional settings, is refused alike before anything runs, with the
// cause and the place. A query after FROM needs no name.
TEST_P(JetFunctions, CastGivesEachTypeOneMeaningOrIsRefusedAlike) {
  constexpr Case kCasts[] = {
      {"CAST(2.5 AS LONG) + CAST(-2.5 AS SHORT) * 10 + CAST(n AS BIGINT)", 't', "-16"},
      {"CAST(n AS DOUBLE) / 4 + CAST(#1/1/1900# AS FLOAT)", 'n', "2.5"},
      {"CAST(n AS TEXT) & CAST(t AS VARCHAR) & CAST('a' AS CHARACTER VARYING)", 't', "2a"},
      {"CAST(45351.5 AS DATETIME)", 'd', "2024-02-29 12:00:00"},
      {"CAST(d AS TIMESTAMP)", 'd', "2024-02-29 18:30:05"},
      {"CAST(Null AS LONG)", '0', ""},
      {"CAST(40000.9 AS SHORT)", 'x',
       "overflow: CAST( AS SHORT è fuori dall'intervallo da -32768 a 32767"},
  };
  for (const Case& c : kCasts) ExpectCase(c, "Uno");
  ExpectCase({"n * 2147483647 + 1", 't', "4294967295"}, "(SELECT n FROM Uno)");

  struct Refusal {
    const char* expr;
    const char* cause;
  };
  constexpr Refusal kRefused[] = {
      {"CAST(2.5 AS BYTE)",
       "CAST( AS BYTE: il Byte di Jet (da 0 a 255) non c'è sul server: usare SHORT al carattere 8"},
      {"CAST(c AS SINGLE)", "CAST( AS SINGLE: il database in file non ha numeri a precisione"},
      {"CAST(n AS REAL)", "CAST( AS REAL: il database in file non ha numeri a precisione"},
      {"CAST(n AS CURRENCY)", "CAST( AS CURRENCY: usare CCur("},
      {"CAST(n AS BIT)", "CAST( AS BIT: usare CBool("},
      {"CAST(d AS DATE)", "CAST( AS DATE: il server toglie l'ora"},
      {"CAST(c AS NUMERIC(10,2))", "CAST( AS NUMERIC(10,2): il server lo tiene esatto"},
      {"CAST(t AS TEXT(3))", "CAST( AS TEXT(3): il server taglia il testo alla misura data"},
      {"CAST(t AS CHAR)", "CAST( AS CHAR: il server taglia il testo a un carattere"},
      {"CAST(n AS INTERVAL)", "CAST( AS INTERVAL: tipo che non ha lo stesso significato"},
      {"CAST(t AS LONG)",
       "CAST( AS LONG di un testo: un testo si legge con Val( al carattere 13 del testo"},
      {"CAST(c AS TEXT)", "CAST( AS TEXT scriverebbe un numero secondo le impostazioni"},
      {"CAST('1/2/2024' AS DATETIME)",
       "CAST( AS DATETIME di un testo leggerebbe la data secondo le impostazioni internazionali "
       "del computer: scrivere la data tra # o usare DateValue('…') al carattere 13 del testo"},
  };
  for (const Refusal& r : kRefused) {
    SCOPED_TRACE(r.expr);
    try {
      ReadSelection(*conn_, std::string("SELECT ") + r.expr + " AS v FROM Uno");
      ADD_FAILURE() << "accepted";
    } catch (const Refused& e) {
      EXPECT_NE(std::string(e.what()).find(r.cause), std::string::npos) << e.what();
    }
  }
}

// A statement SQLite cannot prepare is refused before it runs, with
// SQLite's own text and the place of its most nested part, never with the
// file's name alone.
TEST_P(JetFunctions, AStatementTheFileCannotPrepareIsRefusedWithAPlace) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "SQLite's own limits";
  std::string query = "SELECT Abs(Abs(n))";
  for (int i = 0; i < 2000; ++i) query += ", n";
  try {
    ReadSelection(*conn_, query + " FROM Uno");
    ADD_FAILURE() << "accepted";
  } catch (const Refused& e) {
    EXPECT_EQ(std::string(e.what()),
              "il database in file non può preparare la query, la cui parte più annidata è al "
              "carattere 8 del testo — testo originale: too many columns in result set");
  }
}

// The same functions in the system's own SQL, translated token by token
// (and in diaginfo's export of a query): clng and cint round halves to even
// and fail beyond Jet's ranges, never wrapping round; left and right run on
// a file too.
TEST_P(JetFunctions, TheSystemsOwnSqlGivesThemJetsRangesToo) {
  for (const char* overflow : {"clng(1e19)", "clng(-1e300)", "cint(40000)"}) {
    SCOPED_TRACE(overflow);
    EXPECT_THROW(conn_->QueryScalar(std::string("SELECT ") + overflow + " FROM Uno"), DbError);
  }
  EXPECT_EQ(conn_->QueryScalar("SELECT cint(2.5) + clng(-2147483648.4) FROM Uno")->AsInt(),
            -2147483646);
  EXPECT_EQ(conn_->QueryScalar("SELECT left('abcd', 2) || right('abcd', 1) FROM Uno")->AsText(),
            "abd");
}

// Sum and Avg as Jet gives them on both forms, over a few rows: money
// summed exactly and averaged half to even at its fourth decimal (four
// costs whose average is 0.34525, which a sum in doubles reads as above
// it), whole numbers summed within 64 bits and averaged as their sum over
// the count, dates (durations) summed and averaged as day numbers, a
// window kept; a CAST of a number to a whole type cut to its whole part
// within the type's range.
TEST_P(JetFunctions, AggregatesAndWholeCastsGiveJetsValueOrFailAlike) {
  RunScript(*conn_,
            "CREATE TABLE Somme (lPKId COUNTER, n LONG, c CURRENCY, d DATETIME, g TEXT(5));"
            "INSERT INTO Somme (n, c, d, g) VALUES (2, 0.306, {ts '1899-12-30 06:00:00'}, 'a');"
            "INSERT INTO Somme (n, c, d, g) VALUES (2, 0.5963, {ts '1899-12-30 12:00:00'}, 'a');"
            "INSERT INTO Somme (n, c, d, g) VALUES (2, 0.2738, {ts '1899-12-30 18:00:00'}, 'a');"
            "INSERT INTO Somme (n, c, d, g) VALUES (1, 0.2049, {ts '1899-12-30 12:00:00'}, 'a');");
  constexpr Case kAggregates[] = {
      {"Avg(c)", 'n', "0.3452"},
      {"Sum(c)", 'n', "1.381"},
      {"Avg(c) OVER (PARTITION BY g)", 'n', "0.3452"},
      {"Sum(n) OVER (ORDER BY lPKId)", 'n', "2"},
      {"Count(*) OVER ()", 'n', "4"},
      {"Avg(n)", 'n', "1.75"},
      {"CAST(Avg(n) AS BIGINT) * 10 + CAST(-Avg(n) AS INTEGER)", 'n', "9"},
      {"CAST(Avg(c) * 7 AS SMALLINT)", 'n', "2"},
      {"Sum(n * 999999999999999999 + n * 999999999999999999)", 'x',
       "overflow: la somma di Sum( è fuori dall'intervallo da -9223372036854775808 a "
       "9223372036854775807"},
      {"Avg(n * 999999999999999999 + n * 999999999999999999)", 'x', "overflow: la somma di Avg("},
      {"CAST(Sum(c) * 10000000000 AS INTEGER)", 'x',
       "overflow: CAST( AS INTEGER è fuori dall'intervallo da -2147483648 a 2147483647"},
      {"Sum(d)", 'd', "1900-01-01 00:00:00"},
      {"Avg(d)", 'd', "1899-12-30 12:00:00"},
      {"Min(d) + 1", 'd', "1899-12-31 06:00:00"},
      // Dates worked out of a window, each over its window.
      {"Avg(d) OVER (PARTITION BY g)", 'd', "1899-12-30 12:00:00"},
      {"Min(d) OVER (PARTITION BY g) + 1", 'd', "1899-12-31 06:00:00"},
      {"CDbl(Max(d) OVER ()) + Hour(Max(d) OVER () - 1)", 'n', "6.75"},
      {"DateDiff('h', Min(d) OVER (), Max(d) OVER ())", 'n', "12"},
      {"Str(Sum(n) OVER ()) & Left(Max(g) OVER (), 1)", 't', " 7a"},
      {"CLng(Avg(n) OVER ()) * 10 + CInt(Sum(n) OVER ())", 'n', "27"},
  };
  for (const Case& c : kAggregates) ExpectCase(c, "Somme");
  // An average of durations that no whole number of microseconds holds,
  // taken as a number: the day number as it is averaged.
  RunScript(*conn_,
            "CREATE TABLE Durate (lPKId COUNTER, d DATETIME);"
            "INSERT INTO Durate (d) VALUES ({ts '1899-12-30 00:00:01'});"
            "INSERT INTO Durate (d) VALUES ({ts '1899-12-30 00:00:01'});"
            "INSERT INTO Durate (d) VALUES ({ts '1899-12-30 00:00:02'});");
  ExpectCase({"Avg(d) * 86400", 'n', "1.3333333333333333"}, "Durate");
}

// TOP n of an ordered query gives the rows equal to the n-th as well, as
// Jet's, with its own columns under their own names and no other.
TEST_P(JetFunctions, TopGivesTheRowsEqualToTheLastWithItsOwnColumns) {
  // Beside the row of n 2 and no text.
  RunScript(*conn_,
            "INSERT INTO Uno (n, t) VALUES (5, 'a');"
            "INSERT INTO Uno (n, t) VALUES (5, 'b');"
            "INSERT INTO Uno (n, t) VALUES (1, 'c');");
  struct Top {
    const char* query;
    std::vector<std::string> columns;
    int rows;
  };
  const Top tops[] = {
      {"SELECT TOP 1 n, t AS nome FROM Uno ORDER BY n DESC", {"n", "nome"}, 2},
      {"SELECT TOP 1 * FROM Uno u ORDER BY u.n DESC", {"lPKId", "n", "c", "d", "t"}, 2},
      {"SELECT TOP 3 n + 1, u.* FROM Uno u ORDER BY 1", {"", "lPKId", "n", "c", "d", "t"}, 4},
      {"SELECT TOP 1 t FROM Uno ORDER BY t", {"t"}, 1},
  };
  for (const Top& top : tops) {
    SCOPED_TRACE(top.query);
    const Written w = ReadSelection(*conn_, top.query);
    auto cursor = conn_->Query(w.sql);
    ASSERT_EQ(cursor->ColumnCount(), static_cast<int>(top.columns.size())) << w.sql;
    for (size_t i = 0; i < top.columns.size(); ++i) {
      if (!top.columns[i].empty()) {
        EXPECT_TRUE(EqualsNoCase(cursor->ColumnName(static_cast<int>(i)), top.columns[i]))
            << cursor->ColumnName(static_cast<int>(i));
      }
    }
    int rows = 0;
    for (; !cursor->Eof(); cursor->MoveNext()) ++rows;
    EXPECT_EQ(rows, top.rows) << w.sql;
  }
}

// The functions a file registers, called with arguments the writer never
// gives them: each fails with its cause, never working out a value from an
// argument beyond what it takes (a shift by a width no whole type has, a
// day number or a first day of the week beyond a whole number's range).
TEST(JetFunctionsOnAFile, ArgumentsBeyondWhatTheWriterGivesFailWithTheirCause) {
  narvos::testing::TempDir dir;
  const std::unique_ptr<Connection> conn = CreateSqliteFile((dir.path() / "f.mdb").string());
  struct Call {
    const char* sql;
    const char* want;  // in the cause; null: it runs
  };
  const Call calls[] = {
      {"jet_cast_whole(5, 16, 'SMALLINT')", nullptr},
      {"jet_cast_whole(5, 32, 'INTEGER')", nullptr},
      {"jet_cast_whole(5.5, 64, 'BIGINT')", nullptr},
      {"jet_cast_whole(5, 0, 'X')", "CAST( a un tipo intero di 0 bit"},
      {"jet_cast_whole(5, 65, 'X')", "CAST( a un tipo intero di 65 bit"},
      {"jet_cast_whole(5, -1, 'X')", "CAST( a un tipo intero di -1 bit"},
      {"jet_cast_whole(5.5, 8, 'X')", "CAST( a un tipo intero di 8 bit"},
      {"jet_weekday(45000, 1)", nullptr},
      {"jet_weekday(45000, 1e300)", "Weekday( con un primo giorno della settimana fuori da 1 a 7"},
      {"jet_weekday(45000, 0)", "Weekday( con un primo giorno della settimana fuori da 1 a 7"},
      {"jet_datediff('d', 0, 1, 1e300)", "DateDiff( con un primo giorno della settimana"},
      {"jet_datediff('d', 0, 1e300, 1)", "overflow: una data fuori dal calendario"},
      {"jet_datediff('s', -1e300, 1, 1)", "overflow: una data fuori dal calendario"},
      {"jet_div(6, 3)", nullptr},
      {"jet_div(6)", "/ vuole almeno due operandi"},
      {"jet_div()", "/ vuole almeno due operandi"},
      {"jet_intdiv(1e30)", "\\ vuole almeno due operandi"},
      {"jet_mod(7)", "Mod vuole almeno due operandi"},
      {"jet_pow(2)", "^ vuole almeno due operandi"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.sql);
    try {
      conn->QueryScalar(std::string("SELECT ") + c.sql);
      EXPECT_EQ(c.want, nullptr) << "ran";
    } catch (const DbError& e) {
      ASSERT_NE(c.want, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
    }
  }
}

// What the README allows runs on both forms: runs of 390 operators of one
// kind (written flat on a file), functions, IIf, NOT and queries nested as
// deep as the file's SQL reads them; one level deeper, both forms refuse
// alike, with the place of the deepest node.
TEST_P(JetFunctions, RunsAndNestingWithinTheReadmesLimitsRunAlike) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Run {
    std::string expr;
    char kind;
    const char* want;
  };
  const Run runs[] = {
      {"n" + times(" + 1", 390), 'n', "392"},
      {"n" + times(" - 1 + 1", 195), 'n', "2"},
      {"n" + times(" * 1", 390), 'n', "2"},
      {"c" + times(" + c", 390), 'n', "58.65"},
      {"n" + times(" / 1", 390), 'n', "2"},
      {"n" + times(" \\ 1", 390), 'n', "2"},
      {"n" + times(" Mod 7", 390), 'n', "2"},
      {"n" + times(" ^ 1", 390), 'n', "2"},
      {"Len('a'" + times(" & 'a'", 390) + ")", 'n', "391"},
      {"Format(d" + times(" + 1", 390) + ", 'yyyy-mm-dd')", 't', "2025-03-25"},
      {times("NOT ", 96) + "n > 1", 'n', "-1"},
      {times("Abs(", 29) + "n" + times(")", 29), 'n', "2"},
      {times("Trim(", 28) + "'a'" + times(")", 28), 't', "a"},
      {times("IIf(n > 1, ", 17) + "1" + times(", 0)", 17), 'n', "1"},
      {times("(SELECT ", 7) + "n" + times(" FROM Uno)", 7), 'n', "2"},
  };
  for (const Run& r : runs) ExpectCase({r.expr.c_str(), r.kind, r.want}, "Uno");
  struct Deep {
    std::string where;
    size_t at;  // the character of the deepest node
  };
  const Deep deep[] = {
      {times("Abs(", 40) + "n" + times(")", 40) + " = 2", 160},
      {times("IIf(n > 1, ", 30) + "1" + times(", 0)", 30) + " = 1", 323},
      {times("Trim(", 30) + "t" + times(")", 30) + " = 'a'", 150},
      {times("(SELECT ", 10) + "n" + times(" FROM Uno)", 10) + " = 2", 80},
  };
  for (const Deep& d : deep) {
    SCOPED_TRACE(d.where.substr(0, 40));
    const std::string where = "lPKId > 0 AND " + d.where;
    const Place places[] = {{28, 28 + where.size(), "Where"}};
    try {
      ReadSelection(*conn_, "SELECT lPKId FROM Uno WHERE " + where, places);
      ADD_FAILURE() << "read";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()),
                "annidamento troppo profondo per il database in file (più funzioni, IIf, CASE o "
                "query una dentro l'altra di quante il suo SQL ne legga) in Where, al carattere " +
                    std::to_string(d.at + 15));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, JetFunctions, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(JetText, FoldsLettersAndMatchesPatternsAsJetDoes) {
  EXPECT_EQ(FoldText("CITTÀ Ÿ Ž ß"), "città ÿ ž ß");
  EXPECT_EQ(UpperText("città ÿ"), "CITTÀ Ÿ");
  EXPECT_TRUE(HasFoldingBeyondAscii("Città"));
  EXPECT_FALSE(HasFoldingBeyondAscii("Citta 1*"));
  EXPECT_EQ(CaseVariants("cÀè", 16), (std::vector<std::string>{"cÀè", "càè", "cÀÈ", "càÈ"}));
  EXPECT_TRUE(CaseVariants("àèìòùé", 16).empty());

  struct Like {
    const char* pattern;
    const char* text;
    bool matches;
  };
  constexpr Like kLikes[] = {
      {"a*", "ABC", true},        {"a?c", "abc", true},
      {"a#c", "a5c", true},       {"a#c", "abc", false},
      {"[a-c]x", "Bx", true},     {"[!a-c]x", "bx", false},
      {"[*]?", "*z", true},       {"%b_", "aabc", true},
      {"CITT?", "città", true},   {"*", "", true},
      {"?", "", false},           {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false}, {"[[]*", "[x", true},
  };
  for (const Like& l : kLikes) {
    SCOPED_TRACE(std::string(l.pattern) + " ~ " + l.text);
    EXPECT_EQ(LikeMatches(l.pattern, l.text), l.matches);
  }
  EXPECT_EQ(LikeToRegex("a.[!x-z]*#?%_"), "^a\\.[^x-z].*[0-9]..*.$");
  for (const char* bad : {"[a", "[]", "a[z-a]"}) EXPECT_TRUE(LikePatternError(bad)) << bad;
}

TEST(JetFormat, ReadsTheDateAndNumberPatternsItCanGiveEverywhere) {
  std::string why;
  const std::optional<FormatPattern> p = ReadFormat("dd/mm/yyyy hh:nn \"ore\" \\h", &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(FormatDate(*p, DateSerial(2024, 3, 5)), "05/03/2024 00:00 ore h");
  EXPECT_EQ(PostgresDateTemplate(*p), "DD\"/\"MM\"/\"YYYY\" \"HH24\":\"MI\" \"\"ore\"\" \"\"h\"");
  for (const char* refused : {"mmmm", "dddd", "General Number", "0.00", "#,##0", "AM/PM", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ReadFormat(refused, &why));
  }
}

}  // namespace
}  // namespace narvos::db::jet

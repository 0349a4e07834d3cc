// The data-access layer's tests, written once and run against every backend:
// a SQLite file directly, the same kind of file through unixODBC with the
// SQLite ODBC driver, and PostgreSQL through psqlODBC (NARVOS_PG_CONN, set by
// scripts/pg-env; in CI a missing server fails the PostgreSQL tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "platform/db/db.h"

namespace narvos::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

constexpr std::string_view kSchema = R"(
-- test schema in the Jet vocabulary
CREATE TABLE Chiamate (
  lPKId COUNTER CONSTRAINT ChiavePrimaria PRIMARY KEY,
  dData DATETIME,
  sNumero TEXT(20),
  sFasciaOraria_c TEXT (5),
  cCosto1_c CURRENCY,
  lScatti LONG,
  iStato SHORT,
  rPerc SINGLE,
  dVal DOUBLE,
  bFlag BIT,
  mNote MEMO
);
CREATE INDEX ix_Chiamate_dData ON Chiamate (dData);
CREATE TABLE Opzioni (sSection TEXT(50) NOT NULL, sEntry TEXT(50) NOT NULL, sValue TEXT(255),
  CONSTRAINT pk_Opzioni PRIMARY KEY (sSection, sEntry));
INSERT INTO Opzioni (sSection, sEntry, sValue) VALUES ('Configurazione', 'Valuta', 'Euro');
)";

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string TempDir() {
  static std::mt19937_64 rng(std::random_device{}());
  fs::path p = fs::temp_directory_path() / ("narvos-db-" + std::to_string(rng()));
  fs::create_directories(p);
  return p.string();
}

// A selection written outside the program, as the costing engine opens it:
// its keys read from the one table its rows are written back to, each once.
KeySetOptions SelectionOfCalls() {
  KeySetOptions o;
  o.key_column = "lPKId";
  o.table_of_key = true;
  o.refuse_writes = true;
  o.each_key_once = true;
  return o;
}

class DbTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    path_ = (fs::path(dir_) / "Narvos2000.mdb").string();
    const std::string& b = GetParam();
    if (b == "sqlite") {
      CreateSqliteFile(path_)->Close();
      conn_text_ = AccessConnectionText(path_);
    } else if (b == "sqlite-odbc") {
      if (!fs::exists(kSqliteOdbcDriver)) GTEST_SKIP() << "SQLite ODBC driver missing";
      CreateSqliteFile(path_)->Close();
      conn_text_ = std::string("Driver=") + kSqliteOdbcDriver + ";Database=" + path_;
    } else {
      const char* pg = std::getenv("NARVOS_PG_CONN");
      if (!pg || !*pg) {
        if (InCi()) FAIL() << "PostgreSQL is required in CI: NARVOS_PG_CONN is not set";
        GTEST_SKIP() << "PostgreSQL not configured (source scripts/pg-env)";
      }
      conn_text_ = pg;
      schema_ = "t" + fs::path(dir_).filename().string().substr(10);
      auto admin = Open(conn_text_);
      admin->Execute("CREATE SCHEMA " + schema_);
    }
    conn_ = Connect();
    RunScript(*conn_, kSchema);
  }

  void TearDown() override {
    conn_.reset();
    if (!schema_.empty()) {
      try {
        Open(conn_text_)->Execute("DROP SCHEMA " + schema_ + " CASCADE");
      } catch (...) {
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<Connection> Connect(OpenOptions opt = {}) {
    std::string text = conn_text_;
    // The SQLite driver waits on a lock for the time its connection text gives.
    if (GetParam() == "sqlite-odbc") text += ";Timeout=" + std::to_string(std::max(1, opt.busy_timeout_ms));
    auto c = Open(text, opt);
    if (!schema_.empty()) c->Execute("SET search_path TO " + schema_ + ", public");
    return c;
  }
  bool IsPg() const { return GetParam() == "postgres"; }
  bool IsSqliteFile() const { return GetParam() == "sqlite"; }

  int64_t Count(std::string_view where, std::span<const Value> params = {}) {
    return conn_->QueryScalar("SELECT count(*) FROM Chiamate WHERE " + std::string(where), params)->AsInt();
  }

  // `holder` takes the lock of table Chiamate (on the server the table in
  // EXCLUSIVE mode, on a file the write lock) and keeps it; `waiter` then
  // writes the table in a transaction, `basta` being set `dopo` later. The
  // write must fail as a transient failure (a time-out on the server, a
  // busy file elsewhere): how long it waited.
  std::chrono::steady_clock::duration WriteThroughAHeldLock(Connection& holder, Connection& waiter,
                                                            std::atomic<bool>& basta,
                                                            std::chrono::milliseconds dopo) {
    holder.Begin();
    if (IsPg()) {
      holder.Execute("LOCK TABLE Chiamate IN EXCLUSIVE MODE");
    } else {
      holder.Execute("UPDATE Chiamate SET sNumero = '2'");
    }
    std::thread risposta([&] {
      std::this_thread::sleep_for(dopo);
      basta = true;
    });
    const auto inizio = std::chrono::steady_clock::now();
    try {
      waiter.Begin();
      waiter.Execute("UPDATE Chiamate SET sNumero = '3'");
      ADD_FAILURE() << "the write went through a held lock";
    } catch (const DbError& e) {
      EXPECT_EQ(e.error_class(), ErrorClass::kTransient) << e.what();
      EXPECT_EQ(e.code(), IsPg() ? ErrorCode::kTimeout : ErrorCode::kBusy) << e.what();
    }
    const auto attesa = std::chrono::steady_clock::now() - inizio;
    risposta.join();
    return attesa;
  }

  std::string dir_, path_, conn_text_, schema_;
  std::unique_ptr<Connection> conn_;
};

// ---------------------------------------------------------------- values

TEST_P(DbTest, NullAndEmptyRoundTripPerColumnKind) {
  struct Case {
    const char* column;
    Value stored;
  };
  const Case cases[] = {
      {"dData", Value()},           {"dData", Value(Date(0))},          {"dData", Value(Date(45366.5))},
      {"sNumero", Value()},         {"sNumero", Value("")},             {"sNumero", Value("0612345")},
      {"cCosto1_c", Value()},       {"cCosto1_c", Value(Currency())},   {"cCosto1_c", Value(Currency::FromRaw(12345))},
      {"lScatti", Value()},         {"lScatti", Value(0)},              {"lScatti", Value(-7)},
      {"iStato", Value()},          {"iStato", Value(0)},               {"iStato", Value(3)},
      {"rPerc", Value()},           {"rPerc", Value(0.0)},              {"rPerc", Value(0.5)},
      {"dVal", Value()},            {"dVal", Value(0.0)},               {"dVal", Value(2.25)},
      {"bFlag", Value()},           {"bFlag", Value::Bool(false)},      {"bFlag", Value::Bool(true)},
      {"mNote", Value()},           {"mNote", Value("")},               {"mNote", Value("città ¦ 'x'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored.AsText() + (c.stored.IsNull() ? "(Null)" : ""));
    conn_->Execute("DELETE FROM Chiamate");
    Value params[] = {c.stored};
    EXPECT_EQ(conn_->Execute("INSERT INTO Chiamate (" + std::string(c.column) + ") VALUES (?)", params), 1);
    auto got = conn_->QueryScalar("SELECT " + std::string(c.column) + " FROM Chiamate");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->IsNull(), c.stored.IsNull());
    if (!c.stored.IsNull()) {
      EXPECT_EQ(got->AsText(), c.stored.AsText());
      EXPECT_EQ(got->kind(), c.stored.kind());
    }
    // The same through an editable key set.
    auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate", {"Chiamate", "lPKId"});
    ASSERT_FALSE(ks->Eof());
    EXPECT_EQ(ks->Get(c.column).IsNull(), c.stored.IsNull());
    ks->Edit();
    ks->Set(c.column, c.stored);
    ks->Update();
    ks->Requery();
    EXPECT_EQ(ks->Get(c.column), got);
  }
}

// One statement run again and again, each run's parameters of other kinds
// and lengths than the last (a Null where a number was, a text far longer
// than the one before, a whole number into a floating column), and the rows
// read back in one pass: every run writes its own values, every row reads
// its own (a Null in a column between two values included).
TEST_P(DbTest, AStatementRunAgainWithParametersOfOtherKindsAndLengthsWritesEachRunsValues) {
  const std::string long_text(3000, 'x');
  const std::string longer_text = "città " + std::string(9000, 'y');
  struct Run {
    Value data, numero, costo, scatti, val, note;
  };
  const Run runs[] = {
      {Value(Date(45366.25)), Value("0612345"), Value(Currency::FromRaw(12345)), Value(7), Value(2), Value("a")},
      {Value(), Value(), Value(), Value(), Value(), Value()},
      {Value(Date(45000)), Value(""), Value(Currency::FromRaw(-5)), Value(-2147483647 - 1), Value(2.25), Value(long_text)},
      {Value(Date(0)), Value("+39 06 1"), Value(Currency()), Value(0), Value(), Value("b")},
      {Value(), Value("x"), Value(Currency::FromRaw(12345678901234)), Value(2147483647), Value(-1), Value(longer_text)},
      {Value(Date(45366.999988426)), Value(), Value(), Value(42), Value(0.5), Value("")},
  };
  conn_->Execute("DELETE FROM Chiamate");
  for (size_t r = 0; r < std::size(runs); ++r) {
    const Run& run = runs[r];
    const Value params[] = {Value(static_cast<int64_t>(r + 1)), run.data, run.numero, run.costo,
                            run.scatti, run.val, run.note};
    EXPECT_EQ(conn_->Execute("INSERT INTO Chiamate (lPKId, dData, sNumero, cCosto1_c, lScatti, dVal, "
                             "mNote) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             params),
              1);
  }
  auto same = [](const Value& got, const Value& want) {
    if (want.IsNull()) return got.IsNull();
    if (want.kind() == Value::Kind::kInteger && got.kind() == Value::Kind::kReal) {
      return got.AsDouble() == want.AsDouble();
    }
    return !got.IsNull() && got.AsText() == want.AsText();
  };
  auto cursor = conn_->Query(
      "SELECT lPKId, dData, sNumero, cCosto1_c, lScatti, dVal, mNote FROM Chiamate ORDER BY lPKId");
  size_t r = 0;
  for (; !cursor->Eof(); cursor->MoveNext(), ++r) {
    ASSERT_LT(r, std::size(runs));
    const Run& run = runs[r];
    SCOPED_TRACE("run " + std::to_string(r + 1));
    EXPECT_EQ(cursor->Get(0).AsInt(), static_cast<int64_t>(r + 1));
    EXPECT_TRUE(same(cursor->Get(1), run.data)) << cursor->Get(1).AsText();
    EXPECT_TRUE(same(cursor->Get(2), run.numero)) << cursor->Get(2).AsText();
    EXPECT_TRUE(same(cursor->Get(3), run.costo)) << cursor->Get(3).AsText();
    EXPECT_TRUE(same(cursor->Get(4), run.scatti)) << cursor->Get(4).AsText();
    EXPECT_TRUE(same(cursor->Get(5), run.val)) << cursor->Get(5).AsText();
    EXPECT_TRUE(same(cursor->Get(6), run.note)) << cursor->Get(6).AsText().substr(0, 40);
  }
  EXPECT_EQ(r, std::size(runs));
}

TEST_P(DbTest, AStatementTextMetAgainFindsItsStatementWhateverHappenedToTheCacheMeanwhile) {
  conn_->Execute("DELETE FROM Chiamate");
  for (int64_t k = 1; k <= 3; ++k) {
    const Value row[] = {Value(k), Value(k * 10)};
    conn_->Execute("INSERT INTO Chiamate (lPKId, lScatti) VALUES (?, ?)", row);
  }
  const std::string scrivi = "UPDATE Chiamate SET lScatti = ? WHERE lPKId = ?";
  const std::string leggi = "SELECT lScatti FROM Chiamate WHERE lPKId = ?";
  auto scatti = [&](int64_t k) {
    const Value key[] = {Value(k)};
    return conn_->QueryScalar(leggi, key)->AsInt();
  };
  auto write = [&](int64_t k, int64_t v) {
    const Value params[] = {Value(v), Value(k)};
    return conn_->Execute(scrivi, params);
  };
  struct Step {
    const char* what;
    std::function<void()> meanwhile;
  };
  const Step steps[] = {
      {"nothing", [] {}},
      {"the table changed", [&] { conn_->AddColumn("Chiamate", {"sAltro", ColumnType::kText, 10}); }},
      {"many other texts",
       [&] {
         for (int i = 0; i < 600; ++i) {
           const Value key[] = {Value(static_cast<int64_t>(i))};
           conn_->QueryScalar("SELECT count(*) FROM Chiamate WHERE lPKId > ? - " + std::to_string(i), key);
         }
       }},
      {"a DDL statement", [&] { conn_->Execute("CREATE INDEX ix_Chiamate_lScatti ON Chiamate (lScatti)"); }},
  };
  int64_t v = 100;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.meanwhile();
    for (int64_t k = 1; k <= 3; ++k) EXPECT_EQ(write(k, v + k), 1);
    // The same text read again while its first cursor is still open.
    const Value key[] = {Value(int64_t{2})};
    auto open = conn_->Query(leggi, key);
    ASSERT_FALSE(open->Eof());
    EXPECT_EQ(scatti(3), v + 3);
    EXPECT_EQ(open->Get(0).AsInt(), v + 2);
    open.reset();
    EXPECT_EQ(scatti(1), v + 1);
    v += 100;
  }
}

TEST_P(DbTest, TextComparesWithoutRegardToCase) {
  Value rows[] = {Value("Roma"), Value("milano"), Value("TORINO")};
  for (const Value& v : rows) conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES (?)", std::span(&v, 1));
  EXPECT_EQ(Count("sNumero = 'ROMA'"), 1);
  EXPECT_EQ(Count("sNumero = 'Milano'"), 1);
  EXPECT_EQ(Count("sNumero LIKE 'tor%'"), 1);
  EXPECT_EQ(Count("sNumero <> 'roma'"), 2);
  Value p[] = {Value("TORINO")};
  EXPECT_EQ(Count("sNumero = ?", p), 1);
  auto cur = conn_->Query("SELECT sNumero FROM Chiamate ORDER BY sNumero");
  std::vector<std::string> order;
  for (; !cur->Eof(); cur->MoveNext()) order.push_back(cur->Get(0).AsText());
  EXPECT_EQ(order, (std::vector<std::string>{"milano", "Roma", "TORINO"}));
}

TEST_P(DbTest, CatalogueGivesJetTypesAndDefinedSizes) {
  auto cols = conn_->Columns("chiamate");
  ASSERT_EQ(cols.size(), 11u);
  struct Want {
    const char* name;
    ColumnType type;
    int size;
  };
  const Want want[] = {
      {"lPKId", ColumnType::kCounter, 4},   {"dData", ColumnType::kDateTime, 8},
      {"sNumero", ColumnType::kText, 20},   {"sFasciaOraria_c", ColumnType::kText, 5},
      {"cCosto1_c", ColumnType::kCurrency, 8}, {"lScatti", ColumnType::kLong, 4},
      {"iStato", ColumnType::kShort, 2},    {"rPerc", ColumnType::kSingle, 4},
      {"dVal", ColumnType::kDouble, 8},     {"bFlag", ColumnType::kBit, 1},
      {"mNote", ColumnType::kMemo, 0},
  };
  for (size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(cols[i].name, want[i].name);
    EXPECT_EQ(cols[i].type, want[i].type);
    EXPECT_EQ(cols[i].size, want[i].size);
  }
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_EQ(JetTypeCode(cols[2].type), 10);
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate", {"Chiamate", "lPKId"});
  EXPECT_EQ(ks->Column(ks->ColumnIndex("SFASCIAORARIA_C")).size, 5);
  EXPECT_EQ(conn_->Tables(), (std::vector<std::string>{"Chiamate", "Opzioni"}));
  EXPECT_TRUE(conn_->TableExists("OPZIONI"));
  EXPECT_FALSE(conn_->TableExists("Nessuna"));
}

TEST_P(DbTest, OdbcDateEscapesSelectByDay) {
  Value rows[][2] = {{Value(DateTimeSerial({2024, 3, 14, 23, 59, 59})), Value("a")},
                     {Value(DateSerial(2024, 3, 15)), Value("b")},
                     {Value(DateTimeSerial({2024, 3, 15, 12, 0, 0})), Value("c")},
                     {Value(DateSerial(2024, 3, 16)), Value("d")}};
  for (auto& r : rows) conn_->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (?, ?)", r);
  EXPECT_EQ(Count("dData = {d '2024-03-15'}"), 1);
  EXPECT_EQ(Count("dData BETWEEN {d '2024-03-15'} AND {d '2024-03-16'}"), 3);
  EXPECT_EQ(Count("dData >= {ts '2024-03-15 12:00:00'}"), 2);
  EXPECT_EQ(Count("dData <  {d '2024-03-15'}"), 1);
  auto d = conn_->QueryScalar("SELECT dData FROM Chiamate WHERE sNumero = 'c'");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind(), Value::Kind::kDate);
  EXPECT_EQ(FormatDateTimeIso(d->AsDate()), "2024-03-15 12:00:00");
}

// A date the database works out to a part of a second (an average of
// times) reads with that part on every form, as a file keeps it: never cut
// to the second.
TEST_P(DbTest, ADateWorkedOutToAPartOfASecondReadsWithThatPart) {
  const Value row[] = {Value(DateTimeSerial({2024, 3, 15, 12, 0, 0})), Value("a")};
  conn_->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (?, ?)", row);
  const std::string piu_mezzo = IsPg() ? "dData + interval '500 milliseconds'"
                                       : "dData + 0.5 / 86400.0";
  auto d = conn_->QueryScalar("SELECT " + piu_mezzo + " FROM Chiamate WHERE sNumero = 'a'");
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->AsDouble(), DateTimeSerial({2024, 3, 15, 12, 0, 0}).value + 0.5 / kSecondsPerDay,
              1e-9);
}

TEST_P(DbTest, JetFunctionsAndLiterals) {
  Value rows[][2] = {{Value("0039"), Value::Bool(true)}, {Value("39"), Value::Bool(false)}, {Value(), Value()}};
  for (auto& r : rows) conn_->Execute("INSERT INTO Chiamate (sNumero, bFlag) VALUES (?, ?)", r);
  EXPECT_EQ(Count("bFlag = True"), 1);
  EXPECT_EQ(Count("bFlag = False"), 1);
  // True and False are the stored truth in a list, a value and beside any
  // operand; after IS and beside a condition in parentheses the database's own.
  for (const char* where :
       {"bFlag IN (True)", "(bFlag) = True", "nz(bFlag, 0) = True", "True = nz(bFlag, 0)",
        "bFlag IN (False)", "(bFlag = True) IS TRUE", "(bFlag = True) = TRUE",
        "(bFlag <> True) IS NOT TRUE AND bFlag IS NOT NULL", "(bFlag < False) <> FALSE"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Count(where), 1);
  }
  conn_->Execute("INSERT INTO Chiamate (sNumero, bFlag) VALUES ('x', True)");
  EXPECT_EQ(Count("bFlag = True"), 2);
  conn_->Execute("DELETE FROM Chiamate WHERE sNumero = 'x'");
  EXPECT_EQ(Count("isnull(sNumero)"), 1);
  auto cur = conn_->Query("SELECT sNumero FROM Chiamate WHERE sNumero IS NOT NULL ORDER BY len(sNumero) DESC");
  ASSERT_FALSE(cur->Eof());
  EXPECT_EQ(cur->Get(0).AsText(), "0039");
  EXPECT_EQ(conn_->QueryScalar("SELECT cdbl(lScatti) FROM Chiamate WHERE sNumero = '39'")->IsNull(), true);
  conn_->Execute("UPDATE Chiamate SET lScatti = 3");
  EXPECT_EQ(conn_->QueryScalar("SELECT cdbl(lScatti) / 2 FROM Chiamate WHERE [sNumero] = '39'")->AsDouble(), 1.5);
  auto top = conn_->Query("SELECT TOP 2 * FROM Chiamate ORDER BY lPKId DESC");
  int n = 0;
  for (; !top->Eof(); top->MoveNext()) ++n;
  EXPECT_EQ(n, 2);
}

TEST_P(DbTest, JetStyleQueriesOfTheSystemRun) {
  RunScript(*conn_, R"(
    CREATE TABLE Listino (PKID COUNTER, sGruppoDest_e TEXT(50), iArrotCosto LONG);
    CREATE TABLE GruppoDiDestinazioni (lPKId COUNTER, sDenominazione TEXT(50), sNazione TEXT(10), sArea TEXT(10));
    CREATE TABLE Destinazioni (lPKId COUNTER, sNazione TEXT(10), sArea TEXT(10), sTipo TEXT(20));
    INSERT INTO Listino (sGruppoDest_e, iArrotCosto) VALUES ('Nord', 1);
    INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES ('Nord', '39', '02');
    INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES ('Nord', '39', '011');
    INSERT INTO GruppoDiDestinazioni (sDenominazione, sNazione, sArea) VALUES ('Francia', '33', '');
    INSERT INTO Destinazioni (sNazione, sArea, sTipo) VALUES ('39', '02', 'Nazionali');
    INSERT INTO Destinazioni (sNazione, sArea, sTipo) VALUES ('39', '011', 'Nazionali');
  )");
  struct Case {
    const char* sql;
    const char* first_value;
    int rows;
  };
  const Case cases[] = {
      {"Select count ( sDenominazione ) as NUMERO FROM ( GruppoDiDestinazioni ) where sDenominazione='NORD'", "2", 1},
      {"Select sGruppoDest_e, count (Destinazioni.sArea) FROM ( Listino INNER JOIN GruppoDiDestinazioni ON "
       "Listino.sGruppoDest_e = GruppoDiDestinazioni.sDenominazione) INNER JOIN Destinazioni ON ( "
       "GruppoDiDestinazioni.sNazione = Destinazioni.sNazione) AND ( GruppoDiDestinazioni.sArea = "
       "Destinazioni.sArea) WHERE (sTipo)='Nazionali' group by sGruppoDest_e order by count (Destinazioni.sArea)  DESC",
       "Nord", 1},
      {"SELECT sNazione FROM GruppoDiDestinazioni WHERE sNazione<>'39' ORDER BY len(sNazione) DESC", "33", 1},
      {"SELECT DISTINCT sDenominazione from GruppoDiDestinazioni ORDER BY sDenominazione", "Francia", 2},
      {"select * from GruppoDiDestinazioni where sDenominazione Like 'fr%'", "3", 1},
      {"SELECT * FROM Opzioni WHERE sSection ='configurazione' and sEntry='VALUTA'", "Configurazione", 1},
      {"select PKID, cdbl(iArrotCosto) as iArrotCosto2 from Listino", "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ks = conn_->OpenKeySet(c.sql, {});
    EXPECT_EQ(ks->RowCount(), c.rows);
    ASSERT_FALSE(ks->Eof());
    EXPECT_EQ(ks->Get(0).AsText(), c.first_value);
  }
}

// ---------------------------------------------------------------- key sets

TEST_P(DbTest, KeySetEditAfterRequeryUpdatesTheRowItLoaded) {
  Value rows[] = {Value("0200"), Value("0300"), Value("0400")};
  for (const Value& v : rows) conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES (?)", std::span(&v, 1));
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate WHERE sNumero LIKE '0%' ORDER BY sNumero", {"Chiamate", "lPKId"});
  ASSERT_EQ(ks->RowCount(), 3);
  ks->MoveNext();
  ASSERT_EQ(ks->Get("sNumero").AsText(), "0300");
  int64_t key = ks->CurrentKey();
  // Another writer adds a row that sorts first: the positions shift.
  auto other = Connect();
  other->Execute("INSERT INTO Chiamate (sNumero) VALUES ('0100')");
  ks->Requery();
  EXPECT_EQ(ks->RowCount(), 4);
  EXPECT_EQ(ks->CurrentKey(), key);
  ks->Edit();
  ks->Set("sFasciaOraria_c", Value("Picco"));
  ks->Update();
  Value k[] = {Value(key)};
  EXPECT_EQ(conn_->QueryScalar("SELECT sFasciaOraria_c FROM Chiamate WHERE lPKId = ?", k)->AsText(), "Picco");
  EXPECT_EQ(Count("sFasciaOraria_c IS NOT NULL"), 1);
}

TEST_P(DbTest, KeySetWalksEditsAddsAndDeletes) {
  {
    Transaction t(*conn_);
    for (int i = 0; i < 600; ++i) {
      Value r[] = {Value(i), Value(DateSerial(2024, 1, 1 + i % 28))};
      conn_->Execute("INSERT INTO Chiamate (lScatti, dData) VALUES (?, ?)", r);
    }
    t.Commit();
  }
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate WHERE lScatti >= ? ORDER BY lScatti DESC",
                              {"Chiamate", "lPKId"}, std::vector<Value>{Value(100)});
  EXPECT_EQ(ks->RowCount(), 500);
  EXPECT_TRUE(!ks->Bof() && !ks->Eof());
  int64_t expect = 599;
  {
    Transaction t(*conn_);
    for (; !ks->Eof(); ks->MoveNext()) {
      ASSERT_EQ(ks->Get("lScatti").AsInt(), expect--);
      ks->Edit();
      ks->Set("cCosto1_c", Value(0.123456));  // rounded to four decimals
      ks->Set("sNumero", Value(std::to_string(expect)));
      ks->Update();
    }
    t.Commit();
  }
  EXPECT_TRUE(ks->Eof());
  EXPECT_EQ(Count("cCosto1_c = 0.1235"), 500);
  ks->MoveLast();
  EXPECT_EQ(ks->Get("lScatti").AsInt(), 100);
  ks->AddNew();
  ks->Set("lScatti", Value(1000));
  ks->Update();
  EXPECT_EQ(ks->RowCount(), 501);
  EXPECT_EQ(ks->CurrentKey(), conn_->LastInsertId());
  EXPECT_EQ(ks->Get("lScatti").AsInt(), 1000);
  ks->Delete();
  EXPECT_EQ(ks->RowCount(), 500);
  EXPECT_EQ(Count("lScatti = 1000"), 0);
  ks->MoveFirst();
  ks->Edit();
  ks->Set("lScatti", Value(5));
  ks->CancelUpdate();
  EXPECT_EQ(ks->Get("lScatti").AsInt(), 599);
  EXPECT_THROW(ks->Set("iStato", Value("x")), DbError);  // not editing
  ks->Edit();
  try {
    ks->Set("iStato", Value("abc"));
    FAIL() << "a text that is no number went into a SHORT column";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTypeMismatch);
  }
}

TEST_P(DbTest, KeySetOverAViewEditsTheTableRowByKey) {
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('06', 1)");
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('02', 2)");
  conn_->Execute("CREATE VIEW vChiamate AS SELECT lPKId, sNumero, lScatti, lScatti * 10 AS lDieci FROM Chiamate");
  EXPECT_EQ(conn_->Tables(), (std::vector<std::string>{"Chiamate", "Opzioni"}));
  auto ks = conn_->OpenKeySet("SELECT * FROM vChiamate WHERE sNumero = '02'", {"Chiamate", "lPKId"});
  ASSERT_EQ(ks->RowCount(), 1);
  EXPECT_EQ(ks->Get("lDieci").AsInt(), 20);
  EXPECT_EQ(ks->Column(ks->ColumnIndex("sNumero")).size, 20);
  ks->Edit();
  ks->Set("lScatti", Value(5));
  EXPECT_EQ(ks->Get("lScatti").AsInt(), 5);  // the pending value while editing
  EXPECT_THROW(ks->Set("lDieci", Value(1)), DbError);
  ks->Update();
  EXPECT_EQ(Count("lScatti = 5 AND sNumero = '02'"), 1);
  EXPECT_EQ(Count("lScatti = 1 AND sNumero = '06'"), 1);
}

TEST_P(DbTest, KeySetWritesTheTableItsKeyIsReadFrom) {
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('06', 1)");
  RunScript(*conn_, "CREATE TABLE Archivio (lPKId COUNTER CONSTRAINT pk_Archivio PRIMARY KEY, "
                    "sNumero TEXT(20), lScatti LONG);\n");
  conn_->Execute("INSERT INTO Archivio (sNumero, lScatti) VALUES ('02', 2)");
  conn_->Execute("CREATE VIEW vChiamate AS SELECT lPKId, sNumero, lScatti FROM Chiamate");
  KeySetOptions of_key;
  of_key.key_column = "lPKId";
  of_key.table_of_key = true;
  of_key.table = "Chiamate";  // ignored
  {
    auto ks = conn_->OpenKeySet("SELECT * FROM Archivio", of_key);
    ASSERT_EQ(ks->RowCount(), 1);
    ks->Edit();
    ks->Set("lScatti", Value(20));
    ks->Update();
  }
  EXPECT_EQ(conn_->QueryScalar("SELECT lScatti FROM Archivio")->AsInt(), 20);
  EXPECT_EQ(Count("lScatti = 1"), 1);
  {
    auto ks = conn_->OpenKeySet("SELECT * FROM vChiamate", of_key);
    ASSERT_EQ(ks->RowCount(), 1);
    ks->Edit();
    ks->Set("lScatti", Value(10));
    ks->Update();
  }
  EXPECT_EQ(Count("lScatti = 10"), 1);
  // A compound SELECT is reported as reading its first arm's table, whose
  // rows it need not be; one in a condition's subquery reads no key.
  conn_->Execute(
      "CREATE VIEW vUnione AS SELECT lPKId, sNumero, lScatti FROM Chiamate "
      "UNION ALL SELECT lPKId, sNumero, lScatti FROM Archivio");
  {
    auto ks = conn_->OpenKeySet(
        "SELECT * FROM Chiamate WHERE lPKId NOT IN (SELECT lPKId + 100 FROM Archivio "
        "UNION SELECT 0 AS lPKId) ORDER BY lPKId",
        of_key);
    EXPECT_EQ(ks->RowCount(), 1);
  }
  // The rows of one table, chosen by conditions that read other tables, by
  // joins with them, or read through a view or a common table expression.
  conn_->Execute("CREATE VIEW vDistinta AS SELECT DISTINCT lPKId, sNumero, lScatti FROM Chiamate");
  conn_->Execute(
      "CREATE VIEW vUnita AS SELECT c.* FROM Chiamate c JOIN Archivio a ON a.lScatti > c.lScatti");
  conn_->Execute("CREATE VIEW vSopra AS SELECT * FROM vUnita WHERE sNumero IS NOT NULL");
  std::vector<std::string> one_table = {
      "SELECT * FROM Chiamate WHERE sNumero IN (SELECT sNumero FROM Archivio) "
      "OR lPKId IN (SELECT lPKId FROM Archivio)",
      "SELECT * FROM Chiamate c WHERE EXISTS (SELECT 1 FROM Archivio a WHERE a.lScatti > c.lScatti) "
      "AND lScatti < (SELECT max(lScatti) FROM Archivio)",
      "WITH x AS (SELECT * FROM Chiamate) SELECT * FROM x WHERE lPKId IN (SELECT lPKId FROM x)",
      "SELECT * FROM vDistinta",
      "WITH x AS MATERIALIZED (SELECT * FROM Chiamate) SELECT * FROM x",
      "SELECT * FROM (SELECT *, row_number() OVER (ORDER BY sNumero) AS n FROM Chiamate) AS w",
      "SELECT * FROM Chiamate WHERE sNumero = '06' OR lScatti = 1",
      "SELECT c.* FROM Chiamate c JOIN Archivio a ON a.sNumero <> c.sNumero",
      "SELECT * FROM Chiamate c JOIN Archivio a ON a.lScatti > c.lScatti",
      "SELECT * FROM vUnita",
      "SELECT * FROM vSopra ORDER BY sNumero",
      // Rows given twice, by the table itself or by constant rows.
      "SELECT c.* FROM Chiamate c, Chiamate d WHERE d.lPKId IN (1, 2)",
      "SELECT Chiamate.* FROM Chiamate, (SELECT 1 AS n UNION ALL SELECT 2) AS u",
      "SELECT * FROM Chiamate WHERE lScatti IN (SELECT lScatti FROM Archivio UNION SELECT 10)",
      // A recursive expression that reads no table only chooses the calls.
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) "
      "SELECT c.* FROM Chiamate c JOIN n ON c.lPKId = n.x ORDER BY c.sNumero",
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) "
      "SELECT * FROM Chiamate WHERE lPKId IN (SELECT x FROM n)",
      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 2) "
      "SELECT Chiamate.* FROM n, Chiamate",
      // One that reads tables, the calls among them, joined to the calls
      // whose rows are the result: it only chooses them.
      "WITH RECURSIVE r(k, n) AS (SELECT lPKId, 1 FROM Chiamate -- ( the calls\n UNION ALL "
      "SELECT a.lPKId, r.n + 1 FROM Archivio a JOIN r ON a.lPKId >= r.k WHERE r.n < 3) "
      "SELECT c.* FROM Chiamate c JOIN r ON c.lPKId = r.k ORDER BY c.sNumero",
      "WITH RECURSIVE \"r s\"(lPKId) AS (SELECT lPKId FROM Archivio UNION "
      "SELECT lPKId - 1 FROM \"r s\" WHERE lPKId > 0), "
      "u AS (SELECT lPKId FROM Chiamate UNION SELECT lPKId FROM Archivio) "
      "SELECT Chiamate.* FROM Chiamate JOIN \"r s\" USING (lPKId) "
      "WHERE lPKId IN (SELECT lPKId FROM u)",
  };
  if (!IsPg()) {
    // Two names alike in the plan.
    one_table.push_back(
        "WITH r AS MATERIALIZED (SELECT * FROM Chiamate) SELECT r.* FROM r, Archivio AS r");
  }
  for (const std::string& sql : one_table) {
    SCOPED_TRACE(sql);
    auto ks = conn_->OpenKeySet(sql, of_key);
    EXPECT_GE(ks->RowCount(), 1);
    EXPECT_TRUE(EqualsNoCase(ks->WrittenTable(), "Chiamate")) << ks->WrittenTable();
  }
  // A recursive expression that goes on from the calls to the archive's
  // rows, directly and in a view.
  const std::string recursive =
      "WITH RECURSIVE r AS (SELECT lPKId, sNumero, lScatti FROM Chiamate UNION ALL "
      "SELECT a.lPKId, a.sNumero, a.lScatti FROM Archivio a JOIN r ON a.lPKId > r.lPKId "
      "WHERE r.lPKId < 10) SELECT * FROM r";
  conn_->Execute("CREATE VIEW vRicorsiva AS " + recursive);
  conn_->Execute("CREATE VIEW vSpostata AS SELECT lPKId + 1 AS lPKId, sNumero FROM Chiamate");
  conn_->Execute("CREATE VIEW vScatti AS SELECT lScatti AS lPKId, sNumero FROM Chiamate");
  // Each with the words its reason holds.
  const char* const kUnione = "unisce le righe di più query";
  const char* const kCalcolata = "è calcolata";
  std::vector<std::pair<std::string, const char*>> refused = {
      {recursive, kUnione},
      {"SELECT * FROM vRicorsiva", kUnione},
      {"SELECT * FROM (" + recursive + ") AS rr WHERE sNumero IS NOT NULL ORDER BY lPKId",
       kUnione},
      // Joined to the calls, but the key read through the expression, also
      // under the calls' own name.
      {recursive.substr(0, recursive.rfind(" SELECT ")) +
           " SELECT r.* FROM Chiamate c JOIN r ON c.sNumero = r.sNumero",
       kUnione},
      {recursive.substr(0, recursive.rfind(" SELECT ")) +
           " SELECT Chiamate.* FROM r AS Chiamate, Archivio",
       kUnione},
      {recursive.substr(0, recursive.rfind(" SELECT ")) +
           " SELECT * FROM (SELECT r.* FROM r, Chiamate c WHERE c.lPKId = r.lPKId) AS w",
       kUnione},
      // Keys computed, shifted, read from another column, or from two tables.
      {"SELECT lPKId + 0 AS lPKId, sNumero FROM Chiamate", kCalcolata},
      {"SELECT 1 AS lPKId, sNumero FROM Chiamate", kCalcolata},
      {"SELECT * FROM vSpostata", kCalcolata},
      {"SELECT * FROM vUnione ORDER BY lPKId", kUnione},
      {"SELECT * FROM vUnione WHERE sNumero LIKE '0%'", kUnione},
      {"SELECT lPKId, sNumero FROM Chiamate UNION ALL SELECT lPKId, sNumero FROM Archivio",
       kUnione},
      {"SELECT lPKId, sNumero FROM Chiamate EXCEPT SELECT lPKId, sNumero FROM Archivio ORDER BY 1",
       kUnione},
      {"SELECT u.* FROM (SELECT lPKId, sNumero FROM Archivio UNION "
       "SELECT lPKId, sNumero FROM Chiamate) u",
       kUnione},
      // The table with itself: the second arm's keys may be anything.
      {"SELECT * FROM Chiamate UNION ALL SELECT * FROM Chiamate WHERE lScatti = 1", kUnione},
      {"SELECT lPKId, sNumero FROM Chiamate UNION ALL SELECT lPKId + 1, sNumero FROM Chiamate",
       kUnione},
  };
  if (GetParam() != "sqlite-odbc") {
    // The SQLite driver names a column's label as its base column.
    refused.emplace_back("SELECT lScatti AS lPKId, sNumero FROM Chiamate",
                         "è la colonna lScatti della tabella Chiamate");
    refused.emplace_back("SELECT * FROM vScatti WHERE sNumero IS NOT NULL",
                         "è la colonna lScatti della tabella Chiamate");
  }
  for (const auto& [sql, reason] : refused) {
    SCOPED_TRACE(sql);
    try {
      conn_->OpenKeySet(sql, of_key);
      ADD_FAILURE() << "a key not read as it stands from its table was accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kReadOnly) << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

// A key set of each key once: a key the selection gives again is left out,
// the first of its rows kept in the selection's order (key order without an
// ORDER BY), with the computed columns read with it; a row an outer join
// adds without a key is no row.
TEST_P(DbTest, KeySetOfEachKeyOnceKeepsTheFirstRowOfEachKey) {
  for (const char* numero : {"06", "02", "03"}) {
    Value v[] = {Value(numero)};
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES (?)", v);
  }
  KeySetOptions once;
  once.key_column = "lPKId";
  once.table_of_key = true;
  once.each_key_once = true;
  auto keys = [&](const std::string& sql, const std::string& extra = {}) {
    std::vector<int64_t> out;
    auto ks = conn_->OpenKeySet(sql, once);
    for (; !ks->Eof(); ks->MoveNext()) {
      out.push_back(ks->CurrentKey());
      if (!extra.empty()) {
        EXPECT_EQ(ks->Get(extra).AsInt(), ks->CurrentKey()) << sql;
      }
    }
    EXPECT_EQ(ks->RowCount(), static_cast<int64_t>(out.size())) << sql;
    return out;
  };
  const std::string twice = "SELECT c.* FROM Chiamate c, Chiamate d";
  EXPECT_EQ(keys(twice), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(keys(twice + " ORDER BY c.sNumero DESC, d.lPKId"), (std::vector<int64_t>{1, 3, 2}));
  // The key is the first column of its name.
  EXPECT_EQ(keys("SELECT * FROM Chiamate c JOIN Chiamate d ON d.lPKId = 1"),
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(keys("SELECT c.*, d.lPKId AS lPrimo FROM Chiamate c JOIN Chiamate d "
                 "ON d.lPKId >= c.lPKId ORDER BY c.lPKId, d.lPKId",
                 "lPrimo"),
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(keys("SELECT c.* FROM (SELECT '06' AS n UNION ALL SELECT 'xx') v "
                 "LEFT JOIN Chiamate c ON c.sNumero = v.n"),
            (std::vector<int64_t>{1}));
  // Written by key, the row read through the join is the table's.
  auto ks = conn_->OpenKeySet(twice + " ORDER BY c.lPKId DESC", once);
  ASSERT_EQ(ks->RowCount(), 3);
  ks->Edit();
  ks->Set("lScatti", Value(9));
  ks->Update();
  EXPECT_EQ(Count("lScatti = 9 AND lPKId = 3"), 1);
  EXPECT_EQ(Count("lScatti = 9"), 1);
}

// The keys are those of the selection as written, read from its own
// result: a LIMIT keeps the rows the statement gives (not those another
// plan of the same table would give first), an ORDER BY by position orders
// them, and a key named by a quoted alias in another case is read through
// its view; the rows stay writable by key.
TEST_P(DbTest, KeySetReadsTheKeysOfTheSelectionAsWritten) {
  // Keys 1 to 4 whose days run against them: the index on dData holds them
  // in another order than the table.
  const std::pair<double, const char*> rows[] = {
      {45300, "06"}, {45200, "02"}, {45100, "03"}, {45000, "05"}};
  for (const auto& [day, number] : rows) {
    Value v[] = {Value(Date(day)), Value(number)};
    conn_->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (?, ?)", v);
  }
  conn_->Execute(
      "CREATE VIEW vMaiuscola AS SELECT lPKId AS \"LPKID\", sNumero, lScatti FROM Chiamate");
  const KeySetOptions written = SelectionOfCalls();
  struct Case {
    const char* name;
    std::string sql;
    std::vector<int64_t> keys;  // in the order the key set gives them
  };
  std::vector<Case> cases = {
      // Ordered by the third column (sNumero), then the first.
      {"position", "SELECT * FROM Chiamate ORDER BY 3 DESC, 1", {1, 4, 3, 2}},
      {"position and limit", "SELECT * FROM Chiamate ORDER BY 3 DESC, 1 LIMIT 2", {1, 4}},
      {"day and limit", "SELECT * FROM Chiamate ORDER BY dData LIMIT 3", {4, 3, 2}},
      {"quoted alias", "SELECT * FROM vMaiuscola WHERE sNumero <> '02' ORDER BY sNumero",
       {3, 4, 1}},
      {"quoted alias by position", "SELECT * FROM vMaiuscola ORDER BY 2", {2, 3, 4, 1}},
  };
  if (IsPg()) {
    conn_->Execute("CREATE VIEW vPrime AS SELECT * FROM Chiamate ORDER BY dData LIMIT 2");
    cases.push_back({"view with a limit", "SELECT * FROM vPrime", {3, 4}});
  } else {
    // On a file a LIMIT alone gives the table's first rows (in key order),
    // in a view too.
    conn_->Execute("CREATE VIEW vPrime AS SELECT * FROM Chiamate LIMIT 2");
    cases.push_back({"limit", "SELECT * FROM Chiamate LIMIT 2", {1, 2}});
    cases.push_back({"view with a limit", "SELECT * FROM vPrime", {1, 2}});
    // SQLite takes a number in parentheses or after a sign as a position
    // too.
    cases.push_back({"position in parentheses", "SELECT * FROM Chiamate ORDER BY (3) DESC, 1",
                     {1, 4, 3, 2}});
    cases.push_back(
        {"position after a sign", "SELECT * FROM Chiamate ORDER BY (+3) DESC", {1, 4, 3, 2}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ks = conn_->OpenKeySet(c.sql, written);
    std::vector<int64_t> keys;
    for (; !ks->Eof(); ks->MoveNext()) keys.push_back(ks->CurrentKey());
    EXPECT_EQ(keys, c.keys);
    EXPECT_TRUE(EqualsNoCase(ks->WrittenTable(), "Chiamate")) << ks->WrittenTable();
  }
  // Through the view, each row is written to the table by its key.
  auto ks = conn_->OpenKeySet("SELECT * FROM vMaiuscola ORDER BY 2 DESC", written);
  for (int64_t n = 1; !ks->Eof(); ks->MoveNext(), ++n) {
    ks->Edit();
    ks->Set("lScatti", Value(n));
    ks->Update();
  }
  EXPECT_EQ(Count("lPKId = 1 AND lScatti = 1"), 1);
  EXPECT_EQ(Count("lPKId = 4 AND lScatti = 2"), 1);
  EXPECT_EQ(Count("lPKId = 3 AND lScatti = 3"), 1);
  EXPECT_EQ(Count("lPKId = 2 AND lScatti = 4"), 1);
}

// Texts the reading by tokens does not read whole (a file's backtick name
// holding a quote, the server's dollar-quoted and E'' texts, "--" inside a
// dollar quote) run as written: their rows, in the order they give them.
TEST_P(DbTest, KeySetReadsTheKeysOfATextTheTokensCannotReadAsWritten) {
  // Keys 1 to 4 whose days run against them.
  const std::pair<double, const char*> rows[] = {
      {45300, "06"}, {45200, "02"}, {45100, "03"}, {45000, "05"}};
  for (const auto& [day, number] : rows) {
    Value v[] = {Value(Date(day)), Value(number)};
    conn_->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (?, ?)", v);
  }
  const KeySetOptions written = SelectionOfCalls();
  struct Case {
    std::string sql;
    std::vector<int64_t> keys;  // in the order the key set gives them
  };
  std::vector<Case> cases;
  if (IsPg()) {
    for (const std::string where : {"sNumero <> $$x'y$$", "sNumero <> E'x\\'y'",
                                    "sNumero <> $q$ -- ' $q$", "sNumero <> $$x'y$$ --'"}) {
      cases.push_back({"SELECT * FROM Chiamate WHERE " + where + "\nORDER BY dData", {4, 3, 2, 1}});
      cases.push_back({"SELECT * FROM Chiamate WHERE " + where + "\nORDER BY 3 DESC, 1",
                       {1, 4, 3, 2}});
      cases.push_back({"SELECT * FROM Chiamate WHERE " + where + "\nORDER BY dData LIMIT 3",
                       {4, 3, 2}});
    }
  } else {
    const std::string where = "lPKId NOT IN (SELECT 0 FROM Chiamate AS `q'`)";
    cases.push_back({"SELECT * FROM Chiamate WHERE " + where + " ORDER BY dData --')", {4, 3, 2, 1}});
    cases.push_back({"SELECT * FROM Chiamate WHERE " + where + " ORDER BY 3 DESC, 1 --')",
                     {1, 4, 3, 2}});
    cases.push_back({"SELECT * FROM Chiamate WHERE " + where + " ORDER BY dData LIMIT 3 --')",
                     {4, 3, 2}});
    cases.push_back({"SELECT * FROM `Chiamate` ORDER BY dDATA DESC", {1, 2, 3, 4}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<int64_t> keys;
    try {
      auto ks = conn_->OpenKeySet(c.sql, written);
      for (; !ks->Eof(); ks->MoveNext()) keys.push_back(ks->CurrentKey());
      EXPECT_TRUE(EqualsNoCase(ks->WrittenTable(), "Chiamate")) << ks->WrittenTable();
    } catch (const DbError& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// Selections that hold comments, truth values, keywords in brackets and
// arrays give the rows the database gives for them as written, in its
// order, or are refused with nothing written: a comment is read as the
// backend reads it (a block comment nests on the server; a "--" comment ends
// there at a carriage return too) and nothing inside it is translated.
TEST_P(DbTest, KeySetGivesTheRowsOfASelectionWithCommentsAsTheDatabaseReadsIt) {
  // Keys 1 to 12 whose days run against them; the numbers begin with the
  // digits 7 4 1 8 5 2 9 6 3 0 7 4.
  for (int k = 1; k <= 12; ++k) {
    Value v[] = {Value(Date(45000 + 13 - k)), Value(std::to_string(k * 7 % 10) + "5551234")};
    conn_->Execute("INSERT INTO Chiamate (dData, sNumero) VALUES (?, ?)", v);
  }
  const KeySetOptions written = SelectionOfCalls();
  using Keys = std::vector<int64_t>;
  const std::optional<Keys> refused;
  const Keys all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string sel = "SELECT * FROM Chiamate  WHERE ";
  // A pattern of the numbers that begin with 0 to 3, in each one's words.
  const std::string pattern = IsPg() ? "sNumero SIMILAR TO '[0-3]%'" : "sNumero GLOB '[0-3]*'";
  struct Case {
    std::string sql;
    std::optional<Keys> keys;  // in the order the key set gives them; none: refused
  };
  std::vector<Case> cases = {
      {sel + "lPKId < 12 /* prefissi dell'area */ AND " + pattern, Keys{3, 6, 9, 10}},
      {sel + "lPKId < 12 /* prefissi dell'area */ AND " + pattern + " ORDER BY dData",
       Keys{10, 9, 6, 3}},
      {sel + "lPKId < 12 /* l'area */ AND sNumero LIKE '0%' AND 'FALSE' <> 'F' || 'ALSE'", Keys{}},
      {sel + "lPKId < 3 /* l'interno */ OR 'TRUE' = 'T' || 'RUE'", all},
      {sel + "lPKId < 5 /* [x \"y -- ' */ AND sNumero <> '[z]' ORDER BY dData", Keys{4, 3, 2, 1}},
      {sel + "lPKId < 5 -- l'area [x \"y /* \nAND sNumero <> '[z]' ORDER BY dData",
       Keys{4, 3, 2, 1}},
      {sel + "lPKId > 9 /* ORDER BY dData */", Keys{10, 11, 12}},
      {sel + "(lPKId <= 5) IS TRUE AND (lPKId > 2) IS NOT FALSE", Keys{3, 4, 5}},
      {sel + "(lPKId <= 5) = TRUE ORDER BY dData", Keys{5, 4, 3, 2, 1}},
      {"SELECT *, lPKId % 4 AS [Order] FROM Chiamate ORDER BY [Order], lPKId DESC",
       Keys{12, 8, 4, 9, 5, 1, 10, 6, 2, 11, 7, 3}},
      {"SELECT *, 1 AS [LIMIT] FROM Chiamate  WHERE lPKId IN (SELECT c.lPKId AS [Order] FROM "
       "Chiamate c ORDER BY [Order] DESC LIMIT 3) ORDER BY [LIMIT], dData",
       Keys{12, 11, 10}},
      {sel + "lPKId < 3 ORDER BY row_number() OVER (ORDER BY dData)", Keys{2, 1}},
      // A block comment left open: refused.
      {sel + "lPKId < 3 /* l'area", refused},
  };
  if (IsPg()) {
    cases.push_back({sel + "lPKId < 12 /* l'area */ AND sNumero ~ '^[0-3]' ORDER BY dData",
                     Keys{10, 9, 6, 3}});
    // Comments nest; "--" ends at a carriage return.
    cases.push_back({sel + "lPKId < 3 /* a /* b */ OR lPKId > 0 */ ORDER BY dData", Keys{2, 1}});
    cases.push_back({sel + "lPKId < 10 -- x\rAND lPKId > 6 ORDER BY dData", Keys{9, 8, 7}});
    cases.push_back(
        {sel + "lPKId < 10 -- x\r; COMMIT; DELETE FROM Chiamate; SELECT * FROM Chiamate", refused});
    cases.push_back({sel + "lPKId = ANY(ARRAY[1,2,3]) AND [lPKId] = (ARRAY[3,2])[2] OR "
                           "lPKId = ANY('{7}'::int[])",
                     Keys{2, 7}});
  } else {
    // The file's comment ends at the first "*/" and a "--" comment at a line
    // feed only.
    cases.push_back({sel + "lPKId < 3 /* a /* b */ OR lPKId > 0 */ ORDER BY dData", refused});
    cases.push_back({sel + "lPKId < 10 -- x\rAND lPKId > 6 ORDER BY dData", Keys{1, 2, 3, 4, 5, 6, 7, 8, 9}});
    cases.push_back({sel + "lPKId < 10 -- x\r; COMMIT; DELETE FROM Chiamate; SELECT * FROM Chiamate",
                     Keys{1, 2, 3, 4, 5, 6, 7, 8, 9}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::optional<Keys> keys;
    try {
      auto ks = conn_->OpenKeySet(c.sql, written);
      keys.emplace();
      for (; !ks->Eof(); ks->MoveNext()) keys->push_back(ks->CurrentKey());
    } catch (const DbError& e) {
      if (c.keys) ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(Count("1 = 1"), 12);
  }
}

// On the server a table whose name holds capitals, made with its name in
// quotes, beside the calls' own table (whose name the server folds) and
// alone: its rows are read and written, none of the other's.
TEST_P(DbTest, KeySetOverAQuotedServerNameWithCapitalsIsThatTables) {
  if (!IsPg()) GTEST_SKIP() << "a file's names are the same in any letter case";
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('01', 1)");
  for (const char* name : {"\"Chiamate\"", "\"ChiamateArch\""}) {
    // As the administrator writes it, past the layer's reading of a table
    // definition.
    conn_->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + name +
                   " (LIKE chiamate INCLUDING ALL)");
    conn_->Execute(std::string("INSERT INTO ") + name +
                   " (lPKId, sNumero, lScatti) VALUES (7, '07', 0), (8, '08', 0)");
  }
  const KeySetOptions of_key = SelectionOfCalls();
  for (const std::string name : {"\"Chiamate\"", "\"ChiamateArch\""}) {
    SCOPED_TRACE(name);
    auto ks = conn_->OpenKeySet("SELECT * FROM " + name + "  ORDER BY sNumero DESC", of_key);
    EXPECT_EQ(ks->WrittenTable(), name);
    std::vector<int64_t> keys;
    for (; !ks->Eof(); ks->MoveNext()) {
      keys.push_back(ks->CurrentKey());
      ks->Edit();
      ks->Set("lScatti", Value(5));
      ks->Update();
    }
    EXPECT_EQ(keys, (std::vector<int64_t>{8, 7}));
    EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM " + name + " WHERE lScatti = 5")->AsInt(), 2);
  }
  EXPECT_EQ(Count("lScatti = 1"), 1);
  EXPECT_EQ(Count("lScatti = 5"), 0);
}

TEST_P(DbTest, KeySetOverAnOutsideSelectionChangesNothing) {
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('06', 1)");
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('02', 2)");
  KeySetOptions outside;
  outside.key_column = "lPKId";
  outside.table_of_key = true;
  outside.refuse_writes = true;
  {
    auto ks = conn_->OpenKeySet("SELECT *, 1 AS release FROM Chiamate ORDER BY lPKId", outside);
    EXPECT_EQ(ks->RowCount(), 2);
    ks->Edit();
    ks->Set("lScatti", Value(7));
    ks->Update();  // the rows themselves stay writable
  }
  EXPECT_EQ(Count("lScatti = 7"), 1);
  std::vector<std::string> writing = {"SELECT * FROM Chiamate; DELETE FROM Chiamate",
                                      "DELETE FROM Chiamate"};
  if (IsPg()) {
    // Functions with side effects in the condition.
    writing.push_back(
        "SELECT * FROM Chiamate WHERE setval(pg_get_serial_sequence('chiamate', 'lpkid'), 1000) > 0");
    writing.push_back(
        "SELECT * FROM Chiamate WHERE set_config('narvos.prova', 'scritto', false) IS NOT NULL "
        "AND nextval(pg_get_serial_sequence('chiamate', 'lpkid')) > 0");
  }
  for (const auto& sql : writing) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(conn_->OpenKeySet(sql, outside), DbError);
    EXPECT_EQ(Count("1 = 1"), 2);
  }
  if (IsPg()) {
    EXPECT_EQ(conn_->QueryScalar("SELECT coalesce(current_setting('narvos.prova', 't'), '')")
                  ->AsText(),
              "");
  }
  // The sequence was not moved: the next key follows the rows.
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('03')");
  EXPECT_EQ(conn_->QueryScalar("SELECT max(lPKId) FROM Chiamate")->AsInt(), 3);
  // The connection is usable afterwards, in and out of a transaction.
  Transaction t(*conn_);
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('04')");
  t.Commit();
  EXPECT_EQ(Count("1 = 1"), 4);
}

// A text from outside the program (an export's query) is checked, then read
// so that it can change nothing.
TEST_P(DbTest, ATextFromOutsideMustBeOneStatementThatReads) {
  conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('06', 1)");
  auto leggi = [&](const std::string& sql) {
    int64_t righe = 0;
    conn_->RequireOneReadingStatement(sql);
    conn_->RunReadOnly([&] {
      for (auto cur = conn_->Query(sql); !cur->Eof(); cur->MoveNext()) ++righe;
    });
    return righe;
  };
  const std::pair<const char*, int64_t> letti[] = {
      {"SELECT * FROM Chiamate", 1},
      {"select sNumero from Chiamate where sNumero <> 'a;b';", 1},
      {"WITH x AS (SELECT 1 AS a) SELECT * FROM x", 1},
      {"SELECT 1 AS a -- ; DELETE FROM Chiamate", 1},
  };
  for (const auto& [sql, righe] : letti) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(leggi(sql), righe);
  }
  const std::string copia = (fs::path(dir_) / "copia.db").string();
  const std::string rifiutati[] = {
      "",
      " ; -- nothing",
      "SELECT 1; SELECT 2",
      "SELECT * FROM Chiamate; COMMIT; DELETE FROM Chiamate",
      "SELECT * FROM Chiamate WHERE 1=1; ROLLBACK; UPDATE Chiamate SET lScatti = 9",
      "DELETE FROM Chiamate",
      "INSERT INTO Chiamate (sNumero) VALUES ('x')",
      "VACUUM INTO '" + copia + "'",
      "ATTACH DATABASE '" + copia + "' AS a",
      "PRAGMA journal_mode=DELETE",
      "SET TRANSACTION READ WRITE",
      "COMMIT",
      "EXPLAIN SELECT 1",
      "SELECT * FROM Chiamate WHERE sNumero = 'open",
  };
  for (const std::string& sql : rifiutati) {
    SCOPED_TRACE(sql);
    try {
      conn_->RequireOneReadingStatement(sql);
      ADD_FAILURE() << "accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kReadOnly) << e.what();
    }
  }
  // A query that writes through a common table expression: the library
  // refuses it on a file, the read-only pass on the server.
  EXPECT_THROW(leggi("WITH x AS (SELECT 1) DELETE FROM Chiamate"), DbError);
  EXPECT_THROW(leggi("WITH x AS (SELECT 1) UPDATE Chiamate SET lScatti = 9"), DbError);
  EXPECT_EQ(Count("lScatti = 1"), 1);
  EXPECT_FALSE(fs::exists(copia));
}

TEST_P(DbTest, KeySetLoadsRowsInAnyKeyOrder) {
  {
    Transaction t(*conn_);
    for (int i = 0; i < 1200; ++i) {
      Value r[] = {Value((i * 37) % 1200), Value("n" + std::to_string(i))};
      conn_->Execute("INSERT INTO Chiamate (lScatti, sNumero) VALUES (?, ?)", r);
    }
    t.Commit();
  }
  // Keys far apart within each block of rows.
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lScatti", {"Chiamate", "lPKId"});
  ASSERT_EQ(ks->RowCount(), 1200);
  int64_t want = 0;
  for (; !ks->Eof(); ks->MoveNext()) {
    ASSERT_EQ(ks->Get("lScatti").AsInt(), want);
    ASSERT_EQ(ks->Get("sNumero").AsText(), "n" + std::to_string(ks->CurrentKey() - 1));
    ++want;
  }
  ks->MoveTo(700);
  EXPECT_EQ(ks->Get("lScatti").AsInt(), 700);
}

// Looking ahead over the rows held with the current one and coming back
// gives every row's own values, whatever the position, and the rows held
// cover the selection without gaps.
TEST_P(DbTest, RowsHeldAheadCanBeReadAndLeftWithoutMovingTheSet) {
  {
    Transaction t(*conn_);
    for (int i = 0; i < 700; ++i) {
      Value r[] = {Value(i), Value("n" + std::to_string(i))};
      conn_->Execute("INSERT INTO Chiamate (lScatti, sNumero) VALUES (?, ?)", r);
    }
    t.Commit();
  }
  for (const bool editable : {true, false}) {
    auto ks = editable ? conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId",
                                           {"Chiamate", "lPKId"})
                       : conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId", {});
    int64_t held_until = 0;
    for (; !ks->Eof(); ks->MoveNext()) {
      const int64_t p = ks->Position();
      if (p >= held_until) {
        ASSERT_EQ(p, held_until) << editable;
        const int64_t n = ks->RowsHeldAhead();
        ASSERT_GE(n, 1);
        ASSERT_LE(p + n, ks->RowCount());
        for (int64_t q = p; q < p + n; ++q) {
          ks->MoveTo(q);
          ASSERT_EQ(ks->Get("sNumero").AsText(), "n" + std::to_string(q));
        }
        ks->MoveTo(p);
        held_until = p + n;
      }
      ASSERT_EQ(ks->Get("lScatti").AsInt(), p) << editable;
      ASSERT_EQ(ks->RowsHeldAhead(), held_until - p) << editable;
    }
    EXPECT_EQ(held_until, 700);
    EXPECT_EQ(ks->RowsHeldAhead(), 0);
  }
}

// A row read in one go holds what GetRef gives column by column: as read, as
// its edit began while it is edited, as written after the update; a key set
// with no current row or whose row is gone fails as GetRef does.
TEST_P(DbTest, RowAsReadHoldsWhatGetRefGivesColumnByColumn) {
  for (int i = 0; i < 3; ++i) {
    Value r[] = {Value(i), Value("n" + std::to_string(i))};
    conn_->Execute("INSERT INTO Chiamate (lScatti, sNumero) VALUES (?, ?)", r);
  }
  for (const bool editable : {true, false}) {
    auto ks = editable ? conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId",
                                           {"Chiamate", "lPKId"})
                       : conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId", {});
    const int numero = ks->ColumnIndex("sNumero");
    auto same_as_get_ref = [&](std::span<const Value> row) {
      ASSERT_EQ(static_cast<int>(row.size()), ks->ColumnCount()) << editable;
      for (int c = 0; c < ks->ColumnCount(); ++c) {
        EXPECT_TRUE(row[static_cast<size_t>(c)] == ks->GetRef(c)) << editable << " " << c;
      }
    };
    for (; !ks->Eof(); ks->MoveNext()) same_as_get_ref(ks->RowAsRead());
    if (!editable) continue;
    ks->MoveTo(1);
    ks->Edit();
    ks->Set(numero, Value("nuovo"));
    EXPECT_EQ(ks->RowAsRead()[static_cast<size_t>(numero)].AsText(), "n1");
    EXPECT_EQ(ks->GetRef(numero).AsText(), "nuovo");
    ks->Update();
    EXPECT_EQ(ks->RowAsRead()[static_cast<size_t>(numero)].AsText(), "nuovo");
    same_as_get_ref(ks->RowAsRead());
    const Value key(ks->CurrentKey());
    conn_->Execute("DELETE FROM Chiamate WHERE lPKId = ?", {&key, 1});
    ks->Requery();
    ks->MoveLast();
    ks->MoveNext();
    EXPECT_THROW(ks->RowAsRead(), DbError);
  }
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId", {"Chiamate", "lPKId"});
  const Value first(ks->CurrentKey());
  conn_->Execute("DELETE FROM Chiamate WHERE lPKId = ?", {&first, 1});
  EXPECT_THROW(ks->GetRef(0), DbError);
  EXPECT_THROW(ks->RowAsRead(), DbError);
}

// A key set of more columns than one word of bits holds: each edit writes
// the columns it changed, in any set of them (those past the 64th
// included), a set written again reuses its statement, and every other
// column keeps its value.
TEST_P(DbTest, AKeySetOfManyColumnsWritesTheColumnsEachEditChanged) {
  constexpr int kColonne = 70;
  std::string ddl = "CREATE TABLE Larga (lPKId COUNTER CONSTRAINT pk_Larga PRIMARY KEY";
  for (int c = 0; c < kColonne; ++c) ddl += ", l" + std::to_string(c) + " LONG";
  ddl += ")";
  conn_->Execute(ddl);
  for (int r = 0; r < 4; ++r) {
    std::string sql = "INSERT INTO Larga (l0) VALUES (" + std::to_string(r) + ")";
    conn_->Execute(sql);
  }
  // The model: row r, column c holds r in column 0 and Null elsewhere.
  std::vector<std::vector<Value>> attesi(4, std::vector<Value>(kColonne));
  for (int r = 0; r < 4; ++r) attesi[static_cast<size_t>(r)][0] = Value(r);
  auto ks = conn_->OpenKeySet("SELECT * FROM Larga ORDER BY lPKId", {"Larga", "lPKId"});
  ASSERT_EQ(ks->ColumnCount(), kColonne + 1);
  auto colonna = [&](int c) { return ks->ColumnIndex("l" + std::to_string(c)); };
  struct Modifica {
    int riga;
    std::vector<int> colonne;
  };
  const Modifica modifiche[] = {
      {0, {0, 63, 64, 69}},  // across the 64th column
      {1, {3, 65}},
      {2, {0, 63, 64, 69}},  // the first set again
      {3, {69}},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
           47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}},
      {0, {5}},
  };
  int valore = 1000;
  for (const Modifica& m : modifiche) {
    ks->MoveTo(m.riga);
    ks->Edit();
    for (int c : m.colonne) {
      ks->Set(colonna(c), Value(valore));
      attesi[static_cast<size_t>(m.riga)][static_cast<size_t>(c)] = Value(valore);
      ++valore;
    }
    // A column set to the value it holds is no change.
    ks->Set(colonna(0), attesi[static_cast<size_t>(m.riga)][0]);
    ks->Update();
    for (int c = 0; c < kColonne; ++c) {
      EXPECT_EQ(ks->Get(colonna(c)), attesi[static_cast<size_t>(m.riga)][static_cast<size_t>(c)])
          << "row " << m.riga << " column " << c;
    }
  }
  int r = 0;
  for (auto cur = conn_->Query("SELECT * FROM Larga ORDER BY lPKId"); !cur->Eof(); cur->MoveNext(), ++r) {
    ASSERT_LT(r, 4);
    for (int c = 0; c < kColonne; ++c) {
      const Value got = cur->Get(cur->ColumnIndex("l" + std::to_string(c)));
      const Value& want = attesi[static_cast<size_t>(r)][static_cast<size_t>(c)];
      EXPECT_EQ(got.IsNull(), want.IsNull()) << "row " << r << " column " << c;
      if (!want.IsNull()) {
        EXPECT_EQ(got.AsInt(), want.AsInt()) << "row " << r << " column " << c;
      }
    }
  }
  EXPECT_EQ(r, 4);
}

// Without an ORDER BY of its own an editable key set gives its rows in key
// order, whatever order the database stores or finds them in: here the server
// stores the rows updated last at the end, and the file finds them through an
// index. An order the SELECT gives is kept.
TEST_P(DbTest, KeySetWithoutAnOrderOfItsOwnGivesItsRowsInKeyOrder) {
  for (int i = 0; i < 6; ++i) {
    const Value scatti(6 - i);
    conn_->Execute("INSERT INTO Chiamate (lScatti) VALUES (?)", {&scatti, 1});
  }
  conn_->Execute("CREATE INDEX ixScatti ON Chiamate (lScatti)");
  for (int scatti = 1; scatti <= 6; ++scatti) {
    const Value v(scatti);
    conn_->Execute("UPDATE Chiamate SET sNumero = 'x' WHERE lScatti = ?", {&v, 1});
  }
  auto chiavi = [&](const std::string& sql) {
    std::vector<int64_t> keys;
    auto ks = conn_->OpenKeySet(sql, {"Chiamate", "lPKId"});
    for (; !ks->Eof(); ks->MoveNext()) {
      EXPECT_EQ(ks->Get("lScatti").AsInt(), 7 - ks->CurrentKey()) << sql;
      if (ks->ColumnIndex("doppi") >= 0) {
        EXPECT_EQ(ks->Get("doppi").AsInt(), 2 * (7 - ks->CurrentKey())) << sql;
      }
      keys.push_back(ks->CurrentKey());
    }
    return keys;
  };
  if (IsPg()) {
    std::vector<int64_t> stored;
    for (auto cur = conn_->Query("SELECT lPKId FROM Chiamate"); !cur->Eof(); cur->MoveNext()) {
      stored.push_back(cur->Get(0).AsInt());
    }
    ASSERT_EQ(stored, (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));  // as the server stores them
  }
  const std::vector<int64_t> in_key_order = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(chiavi("SELECT * FROM Chiamate"), in_key_order);
  EXPECT_EQ(chiavi("SELECT * FROM Chiamate WHERE lScatti > 0"), in_key_order);
  EXPECT_EQ(chiavi("SELECT *, lScatti * 2 AS doppi FROM Chiamate WHERE lScatti > 0"), in_key_order);
  EXPECT_EQ(chiavi("SELECT * FROM Chiamate ORDER BY lScatti"),
            (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
}

TEST_P(DbTest, RowDeletedByAnotherWriterIsNoCurrentRow) {
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')");
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('2')");
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId", {"Chiamate", "lPKId"});
  auto other = Connect();
  other->Execute("DELETE FROM Chiamate WHERE sNumero = '2'");
  ks->MoveNext();
  try {
    ks->Edit();
    FAIL() << "edited a deleted row";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoCurrentRow);
  }
  ks->Requery();
  EXPECT_EQ(ks->RowCount(), 1);
  EXPECT_EQ(ks->Get("sNumero").AsText(), "1");
}

TEST_P(DbTest, ReadOnlyKeySetKeepsRowsAndReportsEmptiness) {
  auto empty = conn_->OpenKeySet("SELECT sValue FROM Opzioni WHERE sEntry = 'Nessuna'", {});
  EXPECT_TRUE(empty->Bof());
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(empty->RowCount(), 0);
  auto ks = conn_->OpenKeySet("SELECT sValue FROM Opzioni WHERE sSection = 'configurazione'", {});
  ASSERT_FALSE(ks->Eof());
  EXPECT_EQ(ks->Get(0).AsText(), "Euro");
  EXPECT_THROW(ks->Edit(), DbError);
}

TEST_P(DbTest, CursorGivesTheJetKindOfEachColumn) {
  auto cur = conn_->Query(
      "SELECT lScatti, iStato, rPerc, dVal, cCosto1_c, dData, bFlag, sNumero, mNote, "
      "sNumero || 'x' AS sCalcolato, lScatti * 2 AS lDoppio FROM Chiamate");
  const ColumnType want[] = {ColumnType::kLong,    ColumnType::kShort,    ColumnType::kSingle,
                             ColumnType::kDouble,  ColumnType::kCurrency, ColumnType::kDateTime,
                             ColumnType::kBit,     ColumnType::kText,     ColumnType::kMemo,
                             ColumnType::kUnknown, ColumnType::kUnknown};
  ASSERT_EQ(cur->ColumnCount(), static_cast<int>(std::size(want)));
  for (int i = 0; i < cur->ColumnCount(); ++i) {
    SCOPED_TRACE(cur->ColumnName(i));
    EXPECT_EQ(cur->ColumnKind(i), want[i]);
  }
}

TEST_P(DbTest, ReadOnlyConnectionRefusesEveryWrite) {
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')");
  OpenOptions opt;
  opt.read_only = true;
  auto ro = Connect(opt);
  EXPECT_EQ(ro->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 1);
  EXPECT_THROW(ro->Execute("DELETE FROM Chiamate"), DbError);
  EXPECT_THROW(ro->Query("DELETE FROM Chiamate"), DbError);
  try {
    // A write after a query in one text is refused too, where the backend
    // runs such a text at all.
    ro->Query("SELECT 1; DELETE FROM Chiamate");
  } catch (const DbError&) {
  }
  EXPECT_EQ(Count("1=1"), 1);
}

TEST_P(DbTest, CursorIsBeforeItsFirstRowOnlyWhenEmpty) {
  auto empty = conn_->Query("SELECT sValue FROM Opzioni WHERE sEntry = 'Nessuna'");
  EXPECT_TRUE(empty->Bof());
  EXPECT_TRUE(empty->Eof());
  auto cur = conn_->Query("SELECT sValue FROM Opzioni WHERE sSection = 'configurazione'");
  EXPECT_FALSE(cur->Bof());
  while (!cur->Eof()) cur->MoveNext();
  EXPECT_FALSE(cur->Bof()) << "read to its end, a result is not empty";
}

// ---------------------------------------------------------------- transactions

TEST_P(DbTest, TransactionRolledBackOnError) {
  try {
    Transaction t(*conn_);
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')");
    // The key (sSection, sEntry) exists: the statement fails.
    conn_->Execute("INSERT INTO Opzioni (sSection, sEntry) VALUES ('Configurazione', 'Valuta')");
    t.Commit();
    FAIL() << "duplicate key accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kConstraint);
    EXPECT_EQ(e.error_class(), ErrorClass::kPermanent);
  }
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(Count("1 = 1"), 0);
}

TEST_P(DbTest, SavepointRolledBackInsideCommittedTransaction) {
  {
    Transaction t(*conn_);
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('kept')");
    {
      Savepoint sp(*conn_, "riga");
      conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('dropped')");
      sp.RollbackTo();
    }
    {
      Savepoint sp(*conn_, "riga2");
      conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('released')");
      sp.Release();
    }
    t.Commit();
  }
  EXPECT_EQ(Count("sNumero = 'kept'"), 1);
  EXPECT_EQ(Count("sNumero = 'dropped'"), 0);
  EXPECT_EQ(Count("sNumero = 'released'"), 1);
}

TEST_P(DbTest, TransactionsNestAndSavepointsOpenTheirOwn) {
  {
    Transaction outer(*conn_);
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('a')");
    {
      Transaction inner(*conn_);
      conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('b')");
    }  // rolled back alone
    {
      Savepoint sp(*conn_, "riga");
      conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('c')");
      sp.Release();
    }
    EXPECT_TRUE(conn_->InTransaction());
    outer.Commit();
  }
  EXPECT_FALSE(conn_->InTransaction());
  {
    Savepoint sp(*conn_, "riga");
    EXPECT_TRUE(conn_->InTransaction());
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('d')");
    sp.Release();
  }
  EXPECT_FALSE(conn_->InTransaction());
  {
    Savepoint sp(*conn_, "riga");
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('e')");
  }
  EXPECT_FALSE(conn_->InTransaction());
  auto other = Connect();
  auto cur = other->Query("SELECT sNumero FROM Chiamate ORDER BY sNumero");
  std::string seen;
  for (; !cur->Eof(); cur->MoveNext()) seen += cur->Get(0).AsText();
  EXPECT_EQ(seen, "acd");
}

// Rows written by key from values worked out a while after they were read
// (held back, then written together): a row another connection has changed
// meanwhile is left as that connection wrote it, the others are written.
TEST_P(DbTest, RowsWrittenByKeyLaterAreWrittenOnlyWhileStillAsRead) {
  for (const char* numero : {"01", "02", "03", "04"}) {
    const Value v(numero);
    conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES (?, 0)", {&v, 1});
  }
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId",
                              KeySetOptions{"Chiamate", "lPKId"});
  const int scatti = ks->ColumnIndex("lScatti");
  std::vector<int64_t> keys;
  std::vector<RowVersion> versions;
  for (ks->MoveFirst(); !ks->Eof(); ks->MoveNext()) {
    keys.push_back(ks->CurrentKey());
    versions.push_back(ks->VersionAsRead());
    EXPECT_TRUE(versions.back().Known());
  }
  ASSERT_EQ(keys.size(), 4u);
  // Unchanged, every row is as it was read.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(ks->StillAsRead(keys[i], versions[i]));

  auto other = Connect();
  other->Execute("UPDATE Chiamate SET sNumero = '99' WHERE sNumero IN ('02', '04')");
  EXPECT_TRUE(ks->StillAsRead(keys[0], versions[0]));
  EXPECT_FALSE(ks->StillAsRead(keys[1], versions[1]));
  {
    Transaction t(*conn_);
    std::vector<Value> values(4, Value(5));
    EXPECT_EQ(ks->RewriteByKey(keys, std::vector<int>{scatti}, values, versions), 2);
    try {
      ks->Rewrite(keys[3], std::vector<int>{scatti}, std::vector<Value>{Value(6)}, versions[3]);
      ADD_FAILURE() << "a row changed since it was read was written";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kRowChanged) << e.what();
    }
    // Without a version the write goes through, as before.
    ks->Rewrite(keys[3], std::vector<int>{scatti}, std::vector<Value>{Value(7)}, {});
    t.Commit();
  }
  EXPECT_EQ(Count("lScatti = 5 AND sNumero IN ('01', '03')"), 2);
  EXPECT_EQ(Count("lScatti = 0 AND sNumero = '99'"), 1);
  EXPECT_EQ(Count("lScatti = 7 AND sNumero = '99'"), 1);

  // Read again, the row is as it is now; a row deleted is no longer. A file
  // reads again what another connection may have changed; the server keeps
  // its rows read, each write looking at the row's version.
  if (GetParam() == "postgres") {
    ks->ForgetRowsReadIfChanged();
    ks->MoveTo(1);
    EXPECT_EQ(ks->Get(ks->ColumnIndex("sNumero")).AsText(), "02");
    ks->ForgetRowsRead();
  } else {
    ks->ForgetRowsReadIfChanged();
  }
  ks->MoveTo(1);
  EXPECT_EQ(ks->Get(ks->ColumnIndex("sNumero")).AsText(), "99");
  const RowVersion now = ks->VersionAsRead();
  EXPECT_TRUE(ks->StillAsRead(keys[1], now));
  other->Execute("DELETE FROM Chiamate WHERE sNumero = '01'");
  EXPECT_FALSE(ks->StillAsRead(keys[0], versions[0]));
}

// A writer that moves its point of rollback forward row by row, and writes
// rows again by key after rolling back to it: what was written before the
// replaced savepoint stays, what came after goes, and the rewritten rows
// hold the values given.
TEST_P(DbTest, AReplacedSavepointKeepsWhatCameBeforeAndRowsAreWrittenAgainByKey) {
  for (const char* numero : {"01", "02", "03"}) {
    const Value v(numero);
    conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES (?, 0)", {&v, 1});
  }
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId",
                              KeySetOptions{"Chiamate", "lPKId"});
  const int scatti = ks->ColumnIndex("lScatti"), fascia = ks->ColumnIndex("sFasciaOraria_c");
  std::vector<int64_t> keys;
  for (ks->MoveFirst(); !ks->Eof(); ks->MoveNext()) keys.push_back(ks->CurrentKey());
  ASSERT_EQ(keys.size(), 3u);
  Transaction t(*conn_);
  conn_->CreateSavepoint("chunk");
  conn_->Execute("UPDATE Chiamate SET lScatti = 1 WHERE sNumero = '01'");
  conn_->ReplaceSavepoint("chunk");
  EXPECT_TRUE(conn_->InTransaction());
  conn_->Execute("UPDATE Chiamate SET lScatti = 2 WHERE sNumero = '02'");
  conn_->RollbackToSavepoint("chunk");
  EXPECT_EQ(Count("lScatti = 1"), 1);
  EXPECT_EQ(Count("lScatti = 2"), 0);
  // Written again by key, in any column order, with values the columns
  // convert; the key set stays where it was.
  ks->MoveTo(0);
  const std::vector<int> columns = {fascia, scatti};
  const std::vector<Value> values = {Value("F1"), Value("7")};
  ks->Rewrite(keys[1], columns, values, {});
  ks->Rewrite(keys[2], std::vector<int>{scatti}, std::vector<Value>{Value(8)}, {});
  EXPECT_EQ(ks->Position(), 0);
  EXPECT_FALSE(ks->Editing());
  conn_->ReleaseSavepoint("chunk");
  t.Commit();
  EXPECT_EQ(Count("lScatti = 7 AND sFasciaOraria_c = 'F1' AND sNumero = '02'"), 1);
  EXPECT_EQ(Count("lScatti = 8 AND sNumero = '03'"), 1);
  conn_->Execute("DELETE FROM Chiamate WHERE sNumero = '03'");
  try {
    ks->Rewrite(keys[2], std::vector<int>{scatti}, std::vector<Value>{Value(9)}, {});
    ADD_FAILURE() << "a deleted row was written";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoCurrentRow) << e.what();
  }
}

// Rows written by key one call at a time, each with its own list of
// columns, the lists coming back in turn: the same columns in another order,
// a column given twice (its last value stays), a list that shares a column
// set with one before. Each row ends as that list's UPDATE leaves it.
TEST_P(DbTest, RowsWrittenByKeyWithChangingColumnsEachEndAsTheirColumnsSay) {
  constexpr int kRighe = 12;
  for (int i = 0; i < kRighe; ++i) {
    conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES ('0', 0)");
  }
  auto ks = conn_->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId",
                              KeySetOptions{"Chiamate", "lPKId"});
  const int numero = ks->ColumnIndex("sNumero");
  const int scatti = ks->ColumnIndex("lScatti");
  struct Caso {
    std::vector<int> colonne;
    std::vector<Value> valori;
    const char* numero;  // as the row ends
    int64_t scatti;
  };
  const std::vector<Caso> casi = {
      {{scatti}, {Value(1)}, "0", 1},
      {{numero, scatti}, {Value("a"), Value(2)}, "a", 2},
      {{scatti, numero}, {Value(3), Value("b")}, "b", 3},
      {{scatti, scatti}, {Value(4), Value(5)}, "0", 5},
      {{numero}, {Value("c")}, "c", 0},
      {{scatti, numero, scatti}, {Value(6), Value("d"), Value(7)}, "d", 7},
  };
  std::vector<int64_t> keys;
  for (ks->MoveFirst(); !ks->Eof(); ks->MoveNext()) keys.push_back(ks->CurrentKey());
  ASSERT_EQ(keys.size(), static_cast<size_t>(kRighe));
  {
    Transaction t(*conn_);
    for (int i = 0; i < kRighe; ++i) {
      const Caso& c = casi[static_cast<size_t>(i) % casi.size()];
      std::vector<Value> valori = c.valori;
      EXPECT_EQ(ks->RewriteByKey(std::span(&keys[static_cast<size_t>(i)], 1), c.colonne, valori, {}),
                1);
    }
    t.Commit();
  }
  auto cur = conn_->Query("SELECT sNumero, lScatti FROM Chiamate ORDER BY lPKId");
  for (int i = 0; i < kRighe; ++i, cur->MoveNext()) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(cur->Eof());
    const Caso& c = casi[static_cast<size_t>(i) % casi.size()];
    EXPECT_EQ(cur->Get(0).AsText(), c.numero);
    EXPECT_EQ(cur->Get(1).AsInt(), c.scatti);
  }
}

// Rows written by key as one set of writes: the outcome of one UPDATE per
// row in order, for every column kind, Null throughout a column, a key given
// twice (its last values stay), a key no row has (not counted), and more
// rows than one statement of the server takes.
TEST_P(DbTest, RowsWrittenByKeyEndAsOneUpdatePerRowWould) {
  constexpr int kRighe = 600;
  {
    Transaction t(*conn_);
    for (int i = 0; i < kRighe; ++i) {
      const Value v(std::to_string(i));
      conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti, mNote) VALUES (?, 0, 'x')", {&v, 1});
    }
    t.Commit();
  }
  std::vector<int64_t> keys;
  for (auto cur = conn_->Query("SELECT lPKId FROM Chiamate ORDER BY lPKId"); !cur->Eof();
       cur->MoveNext()) {
    keys.push_back(cur->Get(0).AsInt());
  }
  ASSERT_EQ(keys.size(), static_cast<size_t>(kRighe));
  const std::vector<std::string> columns = {"dData",   "sFasciaOraria_c", "cCosto1_c",
                                            "lScatti", "iStato",          "rPerc",
                                            "dVal",    "bFlag",           "mNote"};
  std::vector<int64_t> rows;
  std::vector<Value> values;
  auto add = [&](int64_t key, int i) {
    rows.push_back(key);
    values.insert(values.end(),
                  {Value(Date(45366.5 + i)), Value("F" + std::to_string(i % 7)),
                   Value(Currency::FromRaw(10001 * i)), Value(i), Value(i % 3), Value(0.5 * i),
                   Value(1.25 * i), Value::Bool(i % 2 == 0), Value()});
  };
  for (int i = 0; i < kRighe; ++i) add(keys[static_cast<size_t>(i)], i);
  add(keys[5], 1005);          // a second write of a key: its last values stay
  add(keys.back() + 1000, 7);  // no such row
  Transaction t(*conn_);
  EXPECT_EQ(conn_->UpdateByKey("Chiamate", "lPKId", columns, rows, values, {}), kRighe + 1);
  t.Commit();
  auto cur = conn_->Query(
      "SELECT lPKId, dData, sFasciaOraria_c, cCosto1_c, lScatti, iStato, rPerc, dVal, bFlag, "
      "mNote FROM Chiamate ORDER BY lPKId");
  for (int i = 0; i < kRighe; ++i, cur->MoveNext()) {
    ASSERT_FALSE(cur->Eof());
    const int w = i == 5 ? 1005 : i;
    SCOPED_TRACE(i);
    EXPECT_EQ(cur->Get(0).AsInt(), keys[static_cast<size_t>(i)]);
    EXPECT_EQ(cur->Get(1).AsDate(), Date(45366.5 + w));
    EXPECT_EQ(cur->Get(2).AsText(), "F" + std::to_string(w % 7));
    EXPECT_EQ(cur->Get(3).AsCurrency(), Currency::FromRaw(10001 * w));
    EXPECT_EQ(cur->Get(4).AsInt(), w);
    EXPECT_EQ(cur->Get(5).AsInt(), w % 3);
    EXPECT_EQ(cur->Get(6).AsDouble(), 0.5 * w);
    EXPECT_EQ(cur->Get(7).AsDouble(), 1.25 * w);
    EXPECT_EQ(cur->Get(8).AsBool(), w % 2 == 0);
    EXPECT_TRUE(cur->Get(9).IsNull());
  }
  EXPECT_TRUE(cur->Eof());
  EXPECT_EQ(conn_->UpdateByKey("Chiamate", "lPKId", columns, {}, {}, {}), 0);
}

// A row written by key reads as written in every copy of it the key set
// holds (a key the selection gives twice, at either visit), texts and
// numbers alike, and the rows around it keep their own values.
TEST_P(DbTest, ARowWrittenByKeyReadsAsWrittenAtEachVisit) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "a key given twice is a file's selection";
  for (int i = 1; i <= 3; ++i) {
    const Value p[] = {Value("0" + std::to_string(i)), Value(i)};
    conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti) VALUES (?, ?)", p);
  }
  KeySetOptions of_key;
  of_key.key_column = "lPKId";
  of_key.table_of_key = true;
  // A join that gives the call with lScatti 2 twice.
  auto ks = conn_->OpenKeySet(
      "SELECT c.* FROM Chiamate c JOIN Chiamate d ON d.lPKId = c.lPKId OR "
      "(c.lScatti = 2 AND d.lPKId = 1) ORDER BY c.lPKId",
      of_key);
  ASSERT_EQ(ks->RowCount(), 4);  // keys 1, 2, 2, 3
  const int numero = ks->ColumnIndex("sNumero"), scatti = ks->ColumnIndex("lScatti");
  Transaction t(*conn_);
  for (int volta = 0; volta < 2; ++volta) {
    SCOPED_TRACE(volta);
    ks->MoveTo(1 + volta);
    ASSERT_EQ(ks->CurrentKey(), 2);
    const std::string testo = "un numero più lungo di una stringa breve " + std::to_string(volta);
    std::vector<Value> values = {Value(testo), Value(20 + volta)};
    const int cols[] = {numero, scatti};
    const int64_t key = 2;
    EXPECT_EQ(ks->RewriteByKey({&key, 1}, cols, values, {}), 1);
    for (const int64_t pos : {1, 2}) {
      ks->MoveTo(pos);
      EXPECT_EQ(ks->GetRef(numero).AsText(), testo);
      EXPECT_EQ(ks->GetRef(scatti).AsInt(), 20 + volta);
    }
    for (const int64_t pos : {0, 3}) {
      ks->MoveTo(pos);
      EXPECT_EQ(ks->GetRef(numero).AsText(), "0" + std::to_string(pos == 0 ? 1 : 3));
      EXPECT_EQ(ks->GetRef(scatti).AsInt(), pos == 0 ? 1 : 3);
    }
  }
  t.Commit();
  EXPECT_EQ(conn_->QueryScalar("SELECT lScatti FROM Chiamate WHERE lPKId = 2")->AsInt(), 21);
}

// Rows too wide for a full batch in one statement (41 parameters a row; the
// server form's client library refuses the description of more than about
// 7 500 parameters, and the connection is lost): they go in smaller
// batches, every row written.
TEST_P(DbTest, RowsWrittenByKeyTooWideForAFullBatchGoInSmallerOnes) {
  constexpr int kColonne = 40, kRighe = 600;
  std::string ddl = "CREATE TABLE Larga (lPKId INTEGER PRIMARY KEY";
  std::vector<std::string> columns;
  for (int c = 0; c < kColonne; ++c) {
    columns.push_back("c" + std::to_string(c));
    ddl += ", c" + std::to_string(c) + " INTEGER";
  }
  conn_->Execute(ddl + ")");
  std::vector<int64_t> rows;
  std::vector<Value> values;
  Transaction t(*conn_);
  for (int i = 1; i <= kRighe; ++i) {
    const Value v(i);
    conn_->Execute("INSERT INTO Larga (lPKId) VALUES (?)", {&v, 1});
    rows.push_back(i);
    for (int c = 0; c < kColonne; ++c) values.emplace_back(i * 100 + c);
  }
  EXPECT_EQ(conn_->UpdateByKey("Larga", "lPKId", columns, rows, values, {}), kRighe);
  t.Commit();
  auto somma = conn_->QueryScalar("SELECT sum(c0) + sum(c39) FROM Larga");
  EXPECT_EQ(somma->AsInt(), 2LL * 100 * kRighe * (kRighe + 1) / 2 + 39LL * kRighe);
}

// Rows written by key as a set and the same values written one UPDATE per
// row end the same, value for value: texts with every character that means
// something in a list of values (quotes, backslashes, commas, braces,
// blanks, the word NULL, empty texts), long, accented and four-byte
// characters, Nulls mixed into every column,
// money with four decimals, negative and extreme numbers, whole numbers
// into floating and money columns, a text into a whole-number column,
// dates from the year 100 to 9999. More rows than one statement of the
// server takes, and a key no row has (not counted). Then a few of the rows
// again, with dates that a list cannot carry as the server would read them
// alone (before the year 1 and past 9999) among others. Last, texts that
// are no UTF-8 (a lead byte before a quote, a stray byte, a surrogate, a
// byte no character begins with): on the server a set holding one fails
// where a single write of it fails, writing nothing; a file takes them.
TEST_P(DbTest, RowsWrittenByKeyHoldWhatOneUpdatePerRowWrites) {
  const std::vector<Value> testi = {
      Value(""),        Value("NULL"),       Value("null"),          Value("\""),
      Value("\\"),      Value("\\\""),       Value("a,b"),           Value("{x}"),
      Value("}"),       Value("{"),          Value(" davanti"),      Value("dietro "),
      Value("  "),      Value("è à ù €"),    Value("😀 faccina"),     Value("tab\there"),
      Value("a\nb"),    Value("'x'"),        Value("?"),             Value("x\\\\y\"z,{}\" "),
      Value(std::string(5000, 'q') + "\",\\"), Value(),             Value("NULL "),
  };
  const std::vector<Value> interi = {Value(0),          Value(-1),  Value(2147483647),
                                     Value(-2147483647 - 1), Value(42), Value(),
                                     Value("  17 ")};
  const std::vector<Value> brevi = {Value(0), Value(-32768), Value(32767), Value(1), Value()};
  const std::vector<Value> singoli = {Value(0.5),     Value(1 + 1.0 / (1 << 24)), Value(-1e-7),
                                      Value(3.4e38),  Value(0.1),                 Value(),
                                      Value(7)};
  const std::vector<Value> doppi = {Value(0.1 + 0.2), Value(-1.0 / 3),
                                    Value(int64_t{9007199254740993}), Value(1e300),
                                    Value(),          Value(5e-324),
                                    Value(-123456789.125)};
  const std::vector<Value> valute = {Value(Currency::FromRaw(-12345)),
                                     Value(Currency::FromRaw(1)),
                                     Value(Currency::FromRaw(9223372036854775807LL)),
                                     Value(),
                                     Value(Currency::FromRaw(-5000000)),
                                     Value(3)};
  const std::vector<Value> date = {Value(Date(45366.5)),
                                   Value(DateSerial(100, 1, 1)),
                                   Value(Date(2958465 + 86399 / 86400.0)),
                                   Value(Date(0.75)),
                                   Value(),
                                   Value(Date(45366.123456789))};
  const std::vector<Value> flag = {Value::Bool(true), Value::Bool(false), Value()};
  const std::vector<Value> rare_date = {Value(Date(3000000)), Value(Date(-700000))};
  const std::vector<std::string> columns = {"dData",   "sNumero", "sFasciaOraria_c", "cCosto1_c",
                                            "lScatti", "iStato",  "rPerc",           "dVal",
                                            "bFlag",   "mNote"};
  const std::vector<const std::vector<Value>*> sources = {&date,    &testi, &testi,   &valute,
                                                          &interi,  &brevi, &singoli, &doppi,
                                                          &flag,    &testi};
  constexpr int kRighe = 9000;  // written both ways
  constexpr int kRare = 6;      // written again, the last rows
  {
    Transaction t(*conn_);
    for (int i = 0; i < 2 * kRighe; ++i) {
      const Value k(i + 1);
      conn_->Execute("INSERT INTO Chiamate (lPKId, lScatti) VALUES (?, 0)", {&k, 1});
    }
    t.Commit();
  }
  // Row i's value of column c, in the first write and the second.
  auto value_of = [&](int i, size_t c, bool again) {
    if (again && c == 0 && i % 3 == 0) return rare_date[static_cast<size_t>(i / 3) % 2];
    const std::vector<Value>& s = *sources[c];
    return s[static_cast<size_t>(i * 7 + i / 13 + static_cast<int>(c) * 3 + again) % s.size()];
  };
  std::string update = "UPDATE Chiamate SET ";
  for (size_t c = 0; c < columns.size(); ++c) update += (c > 0 ? ", " : "") + columns[c] + " = ?";
  update += " WHERE lPKId = ?";
  auto write = [&](int first, bool again) {
    std::vector<int64_t> keys;
    std::vector<Value> values;
    for (int i = first; i < kRighe; ++i) {
      keys.push_back(i + 1);
      for (size_t c = 0; c < columns.size(); ++c) values.push_back(value_of(i, c, again));
    }
    keys.push_back(3 * kRighe);  // no such row
    for (size_t c = 0; c < columns.size(); ++c) values.push_back(value_of(0, c, again));
    Transaction t(*conn_);
    EXPECT_EQ(conn_->UpdateByKey("Chiamate", "lPKId", columns, keys, values, {}), kRighe - first);
    std::vector<Value> params(columns.size() + 1);
    for (int i = first; i < kRighe; ++i) {
      for (size_t c = 0; c < columns.size(); ++c) params[c] = value_of(i, c, again);
      params.back() = Value(kRighe + i + 1);
      ASSERT_EQ(conn_->Execute(update, params), 1);
    }
    t.Commit();
  };
  write(0, false);
  write(kRighe - kRare, true);

  std::string select = "SELECT lPKId";
  for (const std::string& c : columns) select += ", " + c;
  select += " FROM Chiamate ORDER BY lPKId";
  std::vector<std::vector<Value>> rows;
  for (auto cur = conn_->Query(select); !cur->Eof(); cur->MoveNext()) {
    std::vector<Value> row;
    for (int c = 0; c <= static_cast<int>(columns.size()); ++c) row.push_back(cur->Get(c));
    rows.push_back(std::move(row));
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(2 * kRighe));
  for (int i = 0; i < kRighe; ++i) {
    const std::vector<Value>& set = rows[static_cast<size_t>(i)];
    const std::vector<Value>& single = rows[static_cast<size_t>(kRighe + i)];
    for (size_t c = 0; c < columns.size(); ++c) {
      const Value written = value_of(i, c, i >= kRighe - kRare);
      SCOPED_TRACE("row " + std::to_string(i) + ", " + columns[c] + " = " +
                   written.AsText().substr(0, 40));
      ASSERT_EQ(set[c + 1], single[c + 1]) << set[c + 1].AsText().substr(0, 40) << " against "
                                           << single[c + 1].AsText().substr(0, 40);
      // Texts come back as they were written.
      if (sources[c] == &testi && written.kind() == Value::Kind::kText) {
        ASSERT_EQ(set[c + 1].TextRef(), written.TextRef());
      }
    }
  }

  int64_t key = 0;
  for (const Value& text : {Value("\xED\xA0\x80\""), Value("\xF7\xBF\xBF\xBF,"), Value("\xC3"),
                            Value("\xC3\""), Value("a\xFF" "b\\")}) {
    SCOPED_TRACE(text.AsText());
    const Value single_key(key + 1);
    const std::vector<int64_t> set_keys = {key + 2, key + 3};
    key += 3;
    const std::vector<std::string> numero = {"sNumero"};
    Transaction t(*conn_);
    bool single_fails = false, set_fails = false;
    {
      Savepoint sp(*conn_, "uno");
      try {
        conn_->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = ?",
                       std::vector<Value>{text, single_key});
        sp.Release();
      } catch (const DbError&) {
        single_fails = true;
      }
    }
    {
      Savepoint sp(*conn_, "insieme");
      try {
        conn_->UpdateByKey("Chiamate", "lPKId", numero, set_keys,
                           std::vector<Value>{text, Value("scritto")}, {});
        sp.Release();
      } catch (const DbError&) {
        set_fails = true;
      }
    }
    t.Commit();
    EXPECT_EQ(set_fails, single_fails);
    EXPECT_EQ(set_fails, IsPg());
    auto numero_of = [&](int64_t k) {
      return *conn_->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = ?",
                                 std::vector<Value>{Value(k)});
    };
    EXPECT_EQ(numero_of(set_keys[1]).AsText() == "scritto", !set_fails);
    if (!set_fails && !single_fails) {
      EXPECT_EQ(numero_of(set_keys[0]), numero_of(single_key.AsInt()));
    }
  }
}

// A text reaches the database byte for byte, or is refused before it is
// sent: every byte from 0x80 to 0xFF (none of which begins a character
// when an ASCII letter or a quote follows), and truncated or overlong
// forms, before a quote, as a bound value and inside the statement's own
// text. A file takes each as it is and gives it back; the server, which
// holds UTF-8 only, refuses each naming the parameter or the byte, and
// nothing after the byte becomes SQL (' OR 1=1 -- ' stays a text). Texts
// that are UTF-8 go and come back as they are on every form, and a refusal
// leaves the transaction usable.
TEST_P(DbTest, ATextReachesTheDatabaseByteForByteOrIsRefused) {
  std::vector<std::string> bad;
  for (int b = 0x80; b <= 0xFF; ++b) bad.push_back(std::string(1, static_cast<char>(b)));
  for (const char* form : {"\xE0\xA0", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\xAF",
                           "\xF4\x90\x80\x80", "\xED\xB0\x80", "\x80\x80"}) {
    bad.push_back(form);
  }
  const std::vector<std::string> good = {"\xC3\xAC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                         "\xC2\xA6", "\xEF\xBF\xBF"};
  conn_->Execute("INSERT INTO Chiamate (lPKId, lScatti) VALUES (1, 0)");
  Transaction t(*conn_);
  auto check = [&](const std::string& piece, bool utf8) {
    SCOPED_TRACE(testing::PrintToString(piece));
    const std::string text = "Forl" + piece + "abc'x";
    // Bound.
    try {
      conn_->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = 1",
                     std::vector<Value>{Value(text)});
      EXPECT_TRUE(utf8 || !IsPg()) << "sent";
      EXPECT_EQ(conn_->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = 1")->AsText(),
                text);
    } catch (const DbError& e) {
      EXPECT_TRUE(IsPg() && !utf8) << e.what();
      EXPECT_EQ(e.code(), ErrorCode::kTypeMismatch) << e.what();
      EXPECT_NE(std::string(e.what()).find("parametro 1 (UPDATE Chiamate SET sNumero = ?)"),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(" al byte 5 del testo "), std::string::npos) << e.what();
    }
    // In the statement, the byte before a quote.
    const std::string sql = "SELECT 'x" + piece + "' || ' OR 1=1 -- ' FROM Chiamate";
    try {
      const std::optional<Value> v = conn_->QueryScalar(sql);
      EXPECT_TRUE(utf8 || !IsPg()) << "sent";
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->AsText(), "x" + piece + " OR 1=1 -- ");
    } catch (const DbError& e) {
      EXPECT_TRUE(IsPg() && !utf8) << e.what();
      EXPECT_EQ(e.code(), ErrorCode::kSyntax) << e.what();
      EXPECT_NE(std::string(e.what()).find(" al byte 10 del testo "), std::string::npos)
          << e.what();
    }
  };
  for (const std::string& piece : bad) check(piece, false);
  for (const std::string& piece : good) check(piece, true);
  if (IsPg()) {
    // A NUL: never on the server, whose texts cannot hold it.
    EXPECT_THROW(conn_->Execute("UPDATE Chiamate SET sNumero = ? WHERE lPKId = 1",
                                std::vector<Value>{Value(std::string("a\0b\xC3\xAC", 5))}),
                 DbError);
    // An INSERT of several rows names the column.
    try {
      conn_->Execute("INSERT INTO Chiamate (lPKId, sNumero, sSito) VALUES (?, ?, ?), (?, ?, ?)",
                     std::vector<Value>{Value(8), Value("a"), Value("b"), Value(9),
                                        Value("\xC3\xAC"), Value("Forl\xEC")});
      ADD_FAILURE() << "sent";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("parametro 6 (colonna sSito)"), std::string::npos)
          << e.what();
    }
  }
  t.Commit();
  EXPECT_EQ(Count("lScatti = 0"), 1);
}

// One set of rows after another of other sizes (one row, a few, hundreds,
// two) through the same columns: each writes its own rows and counts them;
// on the server form they all run one prepared statement.
TEST_P(DbTest, RowsWrittenByKeyInSetsOfOtherSizesEachWriteTheirOwn) {
  {
    Transaction t(*conn_);
    for (int i = 1; i <= 400; ++i) {
      const Value k(i);
      conn_->Execute("INSERT INTO Chiamate (lPKId, lScatti) VALUES (?, 0)", {&k, 1});
    }
    t.Commit();
  }
  const std::vector<std::string> columns = {"lScatti", "sNumero", "cCosto1_c"};
  const std::vector<std::pair<int, int>> sets = {{1, 1}, {2, 6}, {7, 400}, {5, 6}, {1, 1}};
  int round = 0;
  std::map<int, int> last_round;
  Transaction t(*conn_);
  for (const auto& [first, last] : sets) {
    ++round;
    std::vector<int64_t> keys;
    std::vector<Value> values;
    for (int k = first; k <= last; ++k) {
      keys.push_back(k);
      values.insert(values.end(), {Value(round * 1000 + k), Value("r" + std::to_string(round)),
                                   Value(Currency::FromRaw(round * 10001))});
      last_round[k] = round;
    }
    keys.push_back(1000 + round);  // no such row
    values.insert(values.end(), {Value(1), Value("x"), Value()});
    EXPECT_EQ(conn_->UpdateByKey("Chiamate", "lPKId", columns, keys, values, {}), last - first + 1);
  }
  t.Commit();
  auto cur = conn_->Query("SELECT lPKId, lScatti, sNumero, cCosto1_c FROM Chiamate ORDER BY lPKId");
  for (int k = 1; k <= 400; ++k, cur->MoveNext()) {
    ASSERT_FALSE(cur->Eof());
    SCOPED_TRACE(k);
    const int r = last_round[k];
    EXPECT_EQ(cur->Get(1).AsInt(), r * 1000 + k);
    EXPECT_EQ(cur->Get(2).AsText(), "r" + std::to_string(r));
    EXPECT_EQ(cur->Get(3).AsCurrency(), Currency::FromRaw(r * 10001));
  }
  if (IsPg()) {
    EXPECT_EQ(conn_
                  ->QueryScalar("SELECT count(*) FROM pg_prepared_statements "
                                "WHERE statement LIKE 'UPDATE %unnest%'")
                  ->AsInt(),
              1);
  }
}

// An INSERT that returns the key the database gave its row: the key the
// row has, in and out of a transaction, after a row with an explicit key.
TEST_P(DbTest, AnInsertReturnsTheKeyItsRowGot) {
  const std::string insert = "INSERT INTO Chiamate (sNumero) VALUES (?)";
  const Value uno("uno"), due("due");
  const int64_t primo = conn_->InsertReturningKey(insert, {&uno, 1}, "lPKId");
  conn_->Execute("INSERT INTO Chiamate (lPKId, sNumero) VALUES (?, 'tre')",
                 std::vector<Value>{Value(primo + 100)});
  Transaction t(*conn_);
  const int64_t secondo = conn_->InsertReturningKey(insert, {&due, 1}, "lPKId");
  t.Commit();
  EXPECT_EQ(conn_
                ->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = ?",
                              std::vector<Value>{Value(primo)})
                ->AsText(),
            "uno");
  EXPECT_EQ(conn_
                ->QueryScalar("SELECT sNumero FROM Chiamate WHERE lPKId = ?",
                              std::vector<Value>{Value(secondo)})
                ->AsText(),
            "due");
  EXPECT_NE(secondo, primo);
}

// An UPDATE that reads back columns it does not write, of the rows it
// changed: the rows a key, a text or nothing selects, with parameters in
// SET and WHERE (a "?" inside quotes is no parameter), a WHERE with a
// subquery, in and out of a transaction; the rows are written as a plain
// UPDATE writes them, the values read back are the rows' own.
TEST_P(DbTest, AnUpdateReadsBackTheRowsItChanged) {
  for (const char* n : {"uno", "due", "due", "tre"}) {
    const Value v(n);
    conn_->Execute("INSERT INTO Chiamate (sNumero, lScatti, mNote) VALUES (?, 1, 'nota ' || ?)",
                   std::vector<Value>{v, v});
  }
  struct Caso {
    const char* nome;
    const char* set;
    const char* where;
    std::vector<Value> params;
    bool in_transazione;
    std::vector<std::string> letti;  // sNumero/mNote of each row read back, in lPKId order
    int64_t scatti;                  // lScatti of the rows changed afterwards
  };
  const std::vector<Caso> casi = {
      {"by key", "lScatti = ?", "lPKId = ?", {Value(7), Value(1)}, false, {"uno/nota uno"}, 7},
      {"two rows by text", "lScatti = lScatti + ?, iStato = 2", "sNumero = ?",
       {Value(10), Value("due")}, true, {"due/nota due", "due/nota due"}, 11},
      {"a quoted ? is no parameter", "lScatti = ?, sFasciaOraria_c = '?'", "sNumero = ?",
       {Value(5), Value("tre")}, false, {"tre/nota tre"}, 5},
      {"first row of a text (subquery)", "lScatti = ?",
       "lPKId = (SELECT min(lPKId) FROM Chiamate WHERE sNumero = ?)", {Value(3), Value("due")},
       true, {"due/nota due"}, 3},
      {"no row", "lScatti = ?", "sNumero = ?", {Value(9), Value("nessuno")}, false, {}, 0},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::optional<Transaction> t;
    if (c.in_transazione) t.emplace(*conn_);
    std::vector<std::string> letti;
    std::vector<int64_t> chiavi;
    const int64_t cambiate = conn_->UpdateReturning(
        "Chiamate", c.set, c.where, c.params, "lPKId, sNumero, mNote", [&](const Cursor& cur) {
          chiavi.push_back(cur.Get(0).AsInt());
          letti.push_back(cur.Get(1).AsText() + "/" + cur.Get(2).AsText());
        });
    if (t) t->Commit();
    EXPECT_EQ(cambiate, static_cast<int64_t>(c.letti.size()));
    EXPECT_EQ(letti, c.letti);
    for (const int64_t k : chiavi) {
      EXPECT_EQ(conn_->QueryScalar("SELECT lScatti FROM Chiamate WHERE lPKId = ?",
                                   std::vector<Value>{Value(k)})
                    ->AsInt(),
                c.scatti);
    }
  }
  EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Chiamate WHERE iStato = 2")->AsInt(), 2);
  EXPECT_EQ(conn_->QueryScalar("SELECT sFasciaOraria_c FROM Chiamate WHERE sNumero = 'tre'")
                ->AsText(),
            "?");
  // A failure reaches the caller and changes nothing.
  EXPECT_THROW(conn_->UpdateReturning("Chiamate", "lScatti = ?", "nessuna_colonna = 1",
                                      std::vector<Value>{Value(1)}, "lPKId",
                                      [](const Cursor&) {}),
               DbError);
}

// A file's transaction holds the write lock from its start: the rows read
// in it stay as read, which the serial tells. It holds through statements
// and savepoints, changes with each transaction and each rollback, and is 0
// outside a transaction; meanwhile no other connection writes. The other
// backends never claim it.
TEST_P(DbTest, ReadsHoldWithinAFileTransactionUntilARollback) {
  EXPECT_EQ(conn_->ReadsStableSerial(), 0u);
  conn_->Begin();
  const uint64_t primo = conn_->ReadsStableSerial();
  if (!IsSqliteFile()) {
    EXPECT_EQ(primo, 0u);
    conn_->Rollback();
    return;
  }
  ASSERT_NE(primo, 0u);
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('uno')");
  conn_->CreateSavepoint("p");
  conn_->Execute("UPDATE Chiamate SET sNumero = 'due'");
  conn_->ReleaseSavepoint("p");
  EXPECT_EQ(conn_->ReadsStableSerial(), primo);
  OpenOptions subito;
  subito.busy_timeout_ms = 0;
  auto altra = Connect(subito);
  EXPECT_THROW(altra->Execute("INSERT INTO Chiamate (sNumero) VALUES ('tre')"), DbError);
  conn_->CreateSavepoint("q");
  conn_->RollbackToSavepoint("q");
  conn_->ReleaseSavepoint("q");
  const uint64_t dopo_rollback = conn_->ReadsStableSerial();
  EXPECT_NE(dopo_rollback, primo);
  EXPECT_NE(dopo_rollback, 0u);
  conn_->Commit();
  EXPECT_EQ(conn_->ReadsStableSerial(), 0u);
  std::vector<uint64_t> visti = {primo, dopo_rollback};
  for (const bool annulla : {false, true}) {
    Transaction t(*conn_);
    const uint64_t s = conn_->ReadsStableSerial();
    EXPECT_EQ(std::count(visti.begin(), visti.end(), s), 0);
    visti.push_back(s);
    if (!annulla) t.Commit();
  }
  // A savepoint outside a transaction opens one.
  conn_->CreateSavepoint("fuori");
  EXPECT_EQ(std::count(visti.begin(), visti.end(), conn_->ReadsStableSerial()), 0);
  EXPECT_NE(conn_->ReadsStableSerial(), 0u);
  conn_->ReleaseSavepoint("fuori");
  EXPECT_EQ(conn_->ReadsStableSerial(), 0u);
}

TEST_P(DbTest, LockHeldByAnotherConnectionIsTransient) {
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')");
  OpenOptions opt;
  opt.busy_timeout_ms = 0;
  auto holder = Connect();
  auto waiter = Connect(opt);
  if (IsPg()) waiter->Execute("SET lock_timeout = '50ms'");
  holder->Begin();
  holder->Execute("UPDATE Chiamate SET sNumero = '2'");
  try {
    waiter->Execute("UPDATE Chiamate SET sNumero = '3'");
    FAIL() << "write went through a held lock";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kBusy) << e.what();
    EXPECT_EQ(e.error_class(), ErrorClass::kTransient);
  }
  holder->Rollback();
  waiter->Rollback();
  EXPECT_EQ(waiter->Execute("UPDATE Chiamate SET sNumero = '3'"), 1);
}

// A failure that nobody rolled back to a savepoint: on the server the
// transaction is aborted, every later statement fails at once naming the
// failure, and the commit rolls back and says so. The files undo the failed
// statement alone.
TEST_P(DbTest, AStatementAfterAnUnhandledFailureFailsAtOnceAndTheCommitThrows) {
  auto duplicate = [&] {
    try {
      conn_->Execute("INSERT INTO Opzioni (sSection, sEntry) VALUES ('Configurazione', 'Valuta')");
      ADD_FAILURE() << "duplicate key accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kConstraint) << e.what();
    }
  };
  conn_->Begin();
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('earlier')");
  duplicate();
  if (!IsPg()) {
    EXPECT_FALSE(conn_->TransactionAborted());
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('later')");
    conn_->Commit();
    EXPECT_EQ(Count("1 = 1"), 2);
    return;
  }
  EXPECT_TRUE(conn_->TransactionAborted());
  const std::string first = "(Configurazione, Valuta)";
  for (const auto& statement : std::vector<std::function<void()>>{
           [&] { conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('later')"); },
           [&] { conn_->Query("SELECT count(*) FROM Chiamate"); },
           [&] { conn_->CreateSavepoint("late"); },
           [&] { conn_->Execute("SELECT 1 FROM Nessuna"); }}) {
    try {
      statement();
      ADD_FAILURE() << "a statement ran in an aborted transaction";
    } catch (const DbError& e) {
      EXPECT_EQ(e.error_class(), ErrorClass::kPermanent) << e.what();
      EXPECT_EQ(e.sqlstate(), "25P02");
      EXPECT_NE(std::string(e.what()).find(first), std::string::npos) << e.what();
    }
  }
  // The commit throws the same and leaves no transaction; nothing of it
  // reached the table.
  try {
    conn_->Commit();
    ADD_FAILURE() << "the commit of an aborted transaction reported success";
  } catch (const DbError& e) {
    EXPECT_EQ(e.error_class(), ErrorClass::kPermanent);
    EXPECT_NE(std::string(e.what()).find(first), std::string::npos) << e.what();
  }
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_FALSE(conn_->TransactionAborted());
  EXPECT_EQ(Count("1 = 1"), 0);
  EXPECT_EQ(Connect()->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 0);

  // The same through the guard: Commit throws, the destructor has nothing
  // left to undo, and the connection works on.
  try {
    Transaction t(*conn_);
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('earlier')");
    duplicate();
    t.Commit();
    ADD_FAILURE() << "committed";
  } catch (const DbError& e) {
    EXPECT_EQ(e.sqlstate(), "25P02");
  }
  EXPECT_EQ(Count("1 = 1"), 0);
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('autocommit')");
  EXPECT_EQ(Count("1 = 1"), 1);

  // A nested transaction's commit is refused too; its rollback clears.
  {
    Transaction outer(*conn_);
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('outer')");
    {
      Transaction inner(*conn_);
      duplicate();
      EXPECT_THROW(inner.Commit(), DbError);
    }
    EXPECT_FALSE(conn_->TransactionAborted());
    outer.Commit();
  }
  EXPECT_EQ(Count("sNumero = 'outer'"), 1);
}

// Whoever goes on after a failure holds a savepoint set before it: rolled
// back to explicitly, or by the guard's Release when its scope saw the
// failure; the transaction then commits what it kept, on every backend.
TEST_P(DbTest, ASavepointSetBeforeAFailureLetsTheTransactionGoOn) {
  Transaction t(*conn_);
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('kept')");
  conn_->CreateSavepoint("passo");
  EXPECT_THROW(conn_->Execute("INSERT INTO Opzioni (sSection) VALUES ('senza chiave')"), DbError);
  conn_->RollbackToSavepoint("passo");
  EXPECT_FALSE(conn_->TransactionAborted());
  conn_->ReleaseSavepoint("passo");
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('explicit')");
  {
    Savepoint guard(*conn_, "guard");
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('in scope')");
    EXPECT_THROW(conn_->Execute("SELECT 1 FROM Nessuna"), DbError);
    EXPECT_EQ(conn_->TransactionAborted(), IsPg());
    guard.Release();  // on the server the scope is rolled back first
  }
  EXPECT_FALSE(conn_->TransactionAborted());
  {
    Savepoint guard(*conn_, "guard");
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('released')");
    guard.Release();
  }
  // A write whose failure the caller passes over, isolated.
  EXPECT_THROW(Isolated(*conn_, [&] { conn_->Execute("SELECT 1 FROM Nessuna"); }), DbError);
  EXPECT_FALSE(conn_->TransactionAborted());
  EXPECT_EQ(Isolated(*conn_,
                     [&] { return conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('after')"); }),
            1);
  t.Commit();
  EXPECT_EQ(Count("sNumero IN ('kept', 'explicit', 'released', 'after')"), 4);
  // The files keep what the scope wrote before the failure; the server
  // cannot.
  EXPECT_EQ(Count("sNumero = 'in scope'"), IsPg() ? 0 : 1);
}

// A lock time-out is transient but aborts the transaction like any other
// failure: the retry rolls back to a savepoint set before the statement and
// runs again from there.
TEST_P(DbTest, ARetryAfterALockTimeOutRollsBackToASavepointFirst) {
  if (!IsPg()) GTEST_SKIP() << "the files' busy wait is covered by LockHeldByAnotherConnection";
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')");
  auto holder = Connect();
  conn_->Execute("SET lock_timeout = '50ms'");
  holder->Begin();
  holder->Execute("UPDATE Chiamate SET lScatti = 7");
  conn_->Begin();
  conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES ('before')");
  for (int attempt = 1;; ++attempt) {
    Savepoint sp(*conn_, "tentativo");
    try {
      conn_->Execute("UPDATE Chiamate SET lScatti = 9 WHERE sNumero = '1'");
      sp.Release();
      break;
    } catch (const DbError& e) {
      ASSERT_EQ(attempt, 1) << e.what();
      EXPECT_EQ(e.code(), ErrorCode::kBusy) << e.what() << " " << e.sqlstate();
      EXPECT_EQ(e.sqlstate(), "55P03");
      EXPECT_EQ(e.error_class(), ErrorClass::kTransient);
      EXPECT_TRUE(conn_->TransactionAborted());
      EXPECT_THROW(conn_->Execute("UPDATE Chiamate SET lScatti = 9 WHERE sNumero = '1'"),
                   DbError);
      sp.RollbackTo();
      holder->Rollback();
    }
  }
  conn_->Commit();
  EXPECT_EQ(Count("sNumero = 'before'"), 1);
  EXPECT_EQ(Count("lScatti = 9"), 1);
}

// No data source turns the driver's own rollback on error back on: with a
// whole-transaction rollback ("-1") the savepoint below would be gone.
TEST_P(DbTest, TheDriversRollbackOnErrorStaysOffWhateverTheTextSays) {
  if (!IsPg()) GTEST_SKIP() << "a psqlODBC setting";
  const std::string text = conn_text_;
  conn_text_ += ";Protocol=7.4-1";
  auto c = Connect();
  conn_text_ = text;
  c->Begin();
  c->Execute("INSERT INTO Chiamate (sNumero) VALUES ('kept')");
  c->CreateSavepoint("passo");
  EXPECT_THROW(c->Execute("SELECT 1 FROM Nessuna"), DbError);
  c->RollbackToSavepoint("passo");
  c->ReleaseSavepoint("passo");
  c->Commit();
  EXPECT_EQ(Count("sNumero = 'kept'"), 1);
}

// ---------------------------------------------------------------- tables

TEST_P(DbTest, MakeTableKeepsDeclaredTypesAndTheKey) {
  Value r[] = {Value("06"), Value(Currency::FromRaw(15000)), Value(DateSerial(2024, 5, 1))};
  conn_->Execute("INSERT INTO Chiamate (sNumero, cCosto1_c, dData) VALUES (?, ?, ?)", r);
  EXPECT_EQ(conn_->Execute("SELECT lPKId, sNumero, cdbl(lScatti) as lScatti2, cCosto1_c, dData INTO Copia FROM Chiamate"), 1);
  auto cols = conn_->Columns("Copia");
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].type, ColumnType::kCounter);
  EXPECT_TRUE(cols[0].primary_key);
  EXPECT_EQ(cols[1].type, ColumnType::kText);
  EXPECT_EQ(cols[1].size, 20);
  EXPECT_EQ(cols[2].type, ColumnType::kDouble);
  EXPECT_EQ(cols[3].type, ColumnType::kCurrency);
  EXPECT_EQ(cols[4].type, ColumnType::kDateTime);
  // The counter goes on after the copied keys.
  conn_->Execute("INSERT INTO Copia (sNumero) VALUES ('02')");
  EXPECT_EQ(conn_->QueryScalar("SELECT count(*) FROM Copia WHERE lPKId > 1")->AsInt(), 1);
  conn_->RenameTable("Copia", "CopiaOld");
  EXPECT_TRUE(conn_->TableExists("CopiaOld"));
  EXPECT_FALSE(conn_->TableExists("Copia"));
  conn_->AddColumn("CopiaOld", {"sExtra", ColumnType::kText, 10});
  EXPECT_EQ(conn_->Columns("CopiaOld").back().size, 10);
  conn_->DropColumn("CopiaOld", "sExtra");
  EXPECT_EQ(conn_->Columns("CopiaOld").size(), 5u);
  conn_->DropTable("CopiaOld");
  EXPECT_EQ(conn_->Tables(), (std::vector<std::string>{"Chiamate", "Opzioni"}));
  ColumnInfo defs[] = {{"PKID", ColumnType::kCounter, 4, false, true}, {"sNome", ColumnType::kText, 30, false, false}};
  conn_->CreateTable("Nuova", defs);
  auto nc = conn_->Columns("nuova");
  EXPECT_EQ(nc[0].type, ColumnType::kCounter);
  EXPECT_FALSE(nc[1].nullable);
  conn_->Compact();
}

TEST_P(DbTest, MakeTableIntoAnotherDatabaseFile) {
  if (IsPg()) GTEST_SKIP() << "make-table into a file is for the file databases";
  for (int i = 1; i <= 5; ++i) {
    Value r[] = {Value(i)};
    conn_->Execute("INSERT INTO Chiamate (lScatti) VALUES (?)", r);
  }
  std::string copy = (fs::path(dir_) / "copia.mdb").string();
  std::string missing = (fs::path(dir_) / "manca.mdb").string();
  try {
    conn_->Execute("select * into [Opzioni] in \"" + missing + "\" from [Opzioni]");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kFileNotFound);
  }
  EXPECT_FALSE(fs::exists(missing));
  CreateSqliteFile(copy)->Close();
  EXPECT_EQ(conn_->Execute("select * into [Opzioni] in \"" + copy + "\" from [Opzioni]"), 1);
  EXPECT_EQ(conn_->Execute("select top 2 * into chiamate in \"" + copy + "\" from chiamate order by lpkid desc"), 2);
  auto c = OpenSqliteFile(copy);
  EXPECT_EQ(c->Tables(), (std::vector<std::string>{"chiamate", "Opzioni"}));
  EXPECT_EQ(c->QueryScalar("SELECT min(lScatti) FROM Chiamate")->AsInt(), 4);
  auto cols = c->Columns("Chiamate");
  EXPECT_EQ(cols[0].type, ColumnType::kCounter);
  EXPECT_EQ(cols[2].size, 20);
}

TEST_P(DbTest, ErrorsCarryTheirCodes) {
  try {
    conn_->Query("SELECT * FROM Nessuna");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.error_class(), ErrorClass::kPermanent);
    if (IsSqliteFile()) {
      EXPECT_EQ(e.code(), ErrorCode::kNoSuchTable);
    } else {
      EXPECT_FALSE(e.sqlstate().empty());
    }
  }
}

TEST_P(DbTest, LostServerConnectionIsClassedAsSuch) {
  if (!IsPg()) GTEST_SKIP() << "a file cannot lose its server";
  int64_t pid = conn_->QueryScalar("SELECT pg_backend_pid()")->AsInt();
  auto killer = Connect();
  Value p[] = {Value(pid)};
  killer->Query("SELECT pg_terminate_backend(?)", p);
  try {
    conn_->Query("SELECT count(*) FROM Chiamate");
    FAIL() << "a terminated connection still answered";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kLostConnection) << e.what() << " " << e.sqlstate();
    EXPECT_EQ(e.error_class(), ErrorClass::kLostConnection);
  }
}

// A key set and a cursor released after their connection (closed, lost on
// the server, or destroyed), in any order, free nothing twice; on ODBC a
// statement used after its connection closed fails as a lost connection.
TEST_P(DbTest, KeySetsAndCursorsReleasedAfterTheirConnectionFreeNothingTwice) {
  for (const Value& v : {Value("0200"), Value("0300"), Value("0400")}) {
    conn_->Execute("INSERT INTO Chiamate (sNumero) VALUES (?)", std::span(&v, 1));
  }
  enum class Fine { kChiusa, kPersa, kDistrutta };
  for (const Fine fine : {Fine::kChiusa, Fine::kPersa, Fine::kDistrutta}) {
    SCOPED_TRACE(static_cast<int>(fine));
    if (fine == Fine::kPersa && !IsPg()) continue;
    auto c = Connect();
    auto ks = c->OpenKeySet("SELECT * FROM Chiamate ORDER BY lPKId", {"Chiamate", "lPKId"});
    ks->Edit();  // the key set keeps the statement of its write
    ks->Set("sFasciaOraria_c", Value("Picco"));
    ks->Update();
    auto cur = c->Query("SELECT lPKId FROM Chiamate ORDER BY lPKId");
    ASSERT_FALSE(cur->Eof());
    if (fine == Fine::kPersa) {
      const Value pid[] = {Value(c->QueryScalar("SELECT pg_backend_pid()")->AsInt())};
      Connect()->Query("SELECT pg_terminate_backend(?)", pid);
      EXPECT_THROW(c->Query("SELECT 1"), DbError);
    }
    if (fine == Fine::kDistrutta) {
      c.reset();
    } else {
      c->Close();
      if (GetParam() != "sqlite") {
        try {
          cur->MoveNext();
          cur->MoveNext();
          cur->MoveNext();
          ADD_FAILURE() << "a cursor read on after its connection closed";
        } catch (const DbError& e) {
          EXPECT_EQ(e.error_class(), ErrorClass::kLostConnection) << e.what();
        }
      }
    }
    ks.reset();
    cur.reset();
  }
  EXPECT_EQ(Count("sFasciaOraria_c = 'Picco'"), 1);
}

TEST_P(DbTest, QueryTimeoutEndsAStatementOnTheServer) {
  if (!IsPg()) GTEST_SKIP() << "the file backends are covered by DbFileTest";
  OpenOptions opt;
  opt.query_timeout_seconds = 1;
  auto c = Connect(opt);
  try {
    c->Query("SELECT pg_sleep(5)");
    FAIL() << "the statement outlived its time-out";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTimeout) << e.what() << " " << e.sqlstate();
    EXPECT_EQ(e.error_class(), ErrorClass::kTransient);
  }
}

TEST_P(DbTest, CompactedCopyIntoANewFileLeavesTheDatabaseAsItIs) {
  const std::string copy = (fs::path(dir_) / "compatta.mdb").string();
  if (!IsSqliteFile()) {
    EXPECT_THROW(conn_->CompactInto(copy), DbError);
    EXPECT_FALSE(fs::exists(copy));
    return;
  }
  for (int i = 1; i <= 50; ++i) {
    Value r[] = {Value(i)};
    conn_->Execute("INSERT INTO Chiamate (lScatti) VALUES (?)", r);
  }
  conn_->Execute("DELETE FROM Chiamate WHERE lScatti > 3");
  conn_.reset();
  OpenOptions read_only;
  read_only.read_only = true;
  auto ro = OpenSqliteFile(path_, read_only);
  ro->CompactInto(copy);
  EXPECT_THROW(ro->CompactInto(copy), DbError);  // never over an existing file
  ro->Close();
  auto c = OpenSqliteFile(copy);
  EXPECT_EQ(c->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 3);
  EXPECT_EQ(c->Columns("Chiamate")[0].type, ColumnType::kCounter);
  EXPECT_EQ(OpenSqliteFile(path_)->QueryScalar("SELECT count(*) FROM Chiamate")->AsInt(), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbTest, ::testing::Values("sqlite", "sqlite-odbc", "postgres"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

// ---------------------------------------------------------------- files and texts

TEST(DbFileTest, MissingFileIsReportedAndNeverCreated) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Prefissi.mdb").string();
  for (const std::string& text : {AccessConnectionText(path), EngineAccessConnectionText(path)}) {
    SCOPED_TRACE(text);
    try {
      Open(text);
      FAIL() << "opened a missing file";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kFileNotFound);
    }
    EXPECT_FALSE(fs::exists(path));
  }
  fs::remove_all(dir);
}

TEST(DbFileTest, FileThatIsNoDatabaseIsReported) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "listino.mdb").string();
  std::ofstream(path) << "Standard Jet DB, not really";
  try {
    OpenSqliteFile(path);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNotADatabase);
  }
  std::ofstream(path, std::ios::trunc).close();  // empty file
  EXPECT_THROW(OpenSqliteFile(path), DbError);
  fs::remove_all(dir);
}

// Every value a file stores, of any storage class, in a column of any kind,
// reads the same through a key set (which reads its rows in blocks) as
// through a cursor, and as the kind's rules give it: numbers into the
// column's kind (money rounded half to even at the fourth decimal, a whole
// number's range ends saturating, a fraction rounded half to even into a
// whole-number kind), texts that are no number kept as texts, Null as Null.
TEST(DbFileTest, AKeySetReadsEveryStoredValueAsACursorDoes) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
  CreateSqliteFile(path)->Close();
  auto conn = OpenSqliteFile(path);
  RunScript(*conn, kSchema);
  struct Case {
    const char* column;
    const char* literal;  // as the SQL text stores it
    Value expected;
  };
  const Value kNull;
  const Case cases[] = {
      {"dData", "NULL", kNull},
      {"dData", "45366", Value(Date(45366))},
      {"dData", "45366.5", Value(Date(45366.5))},
      {"dData", "-657434", Value(Date(-657434))},                 // 1 January 100
      {"dData", "2958465.99998843", Value(Date(2958465.99998843))},  // 31 December 9999 23:59:59
      {"dData", "9e999", Value(Date(std::numeric_limits<double>::infinity()))},
      {"dData", "'2024-03-15'", Value(DateSerial(2024, 3, 15))},
      {"dData", "'nessuna'", Value("nessuna")},
      {"cCosto1_c", "NULL", kNull},
      {"cCosto1_c", "5", Value(Currency::FromRaw(50000))},
      {"cCosto1_c", "0.00005", Value(Currency::FromRaw(0))},
      {"cCosto1_c", "0.00015", Value(Currency::FromRaw(2))},
      {"cCosto1_c", "-0.00025", Value(Currency::FromRaw(-2))},
      {"cCosto1_c", "1.23455", Value(Currency::FromRaw(12346))},
      {"cCosto1_c", "922337203685477", Value(Currency::FromRaw(9223372036854770000))},
      {"cCosto1_c", "922337203685478", Value(Currency::FromRaw(Currency::kMaxRaw))},
      {"cCosto1_c", "-922337203685478", Value(Currency::FromRaw(Currency::kMinRaw))},
      {"cCosto1_c", "1e300", Value(Currency::FromRaw(Currency::kMaxRaw))},
      {"cCosto1_c", "'abc'", Value("abc")},
      {"lScatti", "NULL", kNull},
      {"lScatti", "2147483648", Value(int64_t{2147483648})},
      {"lScatti", "2.5", Value(2)},
      {"lScatti", "3.5", Value(4)},
      {"lScatti", "-2.5", Value(-2)},
      {"lScatti", "1e300", Value(std::numeric_limits<int64_t>::max())},
      {"lScatti", "'x'", Value("x")},
      {"iStato", "70000", Value(70000)},
      {"iStato", "-0.5", Value(0)},
      {"rPerc", "3", Value(3.0)},
      {"rPerc", "0.1", Value(0.1)},
      {"dVal", "3", Value(3.0)},
      {"dVal", "'abc'", Value("abc")},
      {"bFlag", "-1", Value(-1)},
      {"bFlag", "0.5", Value(0)},
      {"sNumero", "NULL", kNull},
      {"sNumero", "''", Value("")},
      {"sNumero", "12", Value("12")},
      {"sNumero", "'0612345678901234567890'", Value("0612345678901234567890")},
      {"mNote", "'123'", Value("123")},
      {"mNote", "'1.50'", Value("1.50")},
      {"mNote", "'città ¦'", Value("città ¦")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
    conn->Execute("DELETE FROM Chiamate");
    // Two rows, so that the block holds a row before the one looked at.
    conn->Execute("INSERT INTO Chiamate (sNumero) VALUES ('primo')");
    conn->Execute("INSERT INTO Chiamate (" + std::string(c.column) + ") VALUES (" + c.literal + ")");
    auto cur = conn->Query("SELECT * FROM Chiamate ORDER BY lPKId");
    cur->MoveNext();
    const Value by_cursor = cur->Get(c.column);
    auto ks = conn->OpenKeySet("SELECT * FROM Chiamate", {"Chiamate", "lPKId"});
    ks->MoveNext();
    const int idx = ks->ColumnIndex(c.column);
    const Value& by_key_set = ks->GetRef(idx);
    EXPECT_EQ(by_key_set.kind(), c.expected.kind());
    EXPECT_TRUE(by_key_set == c.expected);
    EXPECT_TRUE(by_cursor == c.expected);
    EXPECT_TRUE(ks->RowAsRead()[static_cast<size_t>(idx)] == c.expected);
    // Every other column of the row is Null, whatever the block held there
    // for the row before.
    for (int k = 0; k < ks->ColumnCount(); ++k) {
      if (k == idx || k == ks->ColumnIndex("lPKId")) continue;
      EXPECT_TRUE(ks->GetRef(k).IsNull()) << ks->Column(k).name;
    }
  }
  conn.reset();
  fs::remove_all(dir);
}

TEST(DbFileTest, ProductDatabaseRunsInWalMode) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
  OpenOptions opt;
  opt.wal = true;
  CreateSqliteFile(path)->Close();
  auto c = OpenSqliteFile(path, opt);
  EXPECT_EQ(c->QueryScalar("PRAGMA journal_mode")->AsText(), "wal");
  auto plain = OpenSqliteFile((fs::path(dir) / "Narvos2000.mdb").string());
  c.reset();
  plain.reset();
  std::string other = (fs::path(dir) / "Prefissi.mdb").string();
  CreateSqliteFile(other)->Close();
  EXPECT_EQ(OpenSqliteFile(other)->QueryScalar("PRAGMA journal_mode")->AsText(), "delete");
  fs::remove_all(dir);
}

// A connection names the file it opened by its device and inode, also
// after another file took its path (a restore renamed over it), and also
// when SQLite gave it a descriptor of the file that an earlier connection
// of the process left open (it keeps one while another connection holds a
// lock on the file).
TEST(DbFileTest, AConnectionNamesTheFileItOpenedWhateverLiesAtItsPathNow) {
  std::string dir = TempDir();
  const fs::path path = fs::path(dir) / "Narvos2000.mdb";
  const fs::path nuovo = fs::path(dir) / "nuovo.mdb";
  CreateSqliteFile(path.string())->Execute("CREATE TABLE t (k LONG)");
  OpenOptions opt;
  opt.wal = true;
  const std::optional<FileIdentity> primo = paths::IdentityOf(path);
  ASSERT_TRUE(primo);
  auto a = OpenSqliteFile(path.string(), opt);
  ASSERT_EQ(a->OpenedFile(), primo);
  {
    // `a` holds a read: the descriptor of `b` stays open in SQLite when it
    // closes, and the next connection to the file is given it.
    Transaction lettura(*a);
    auto cur = a->Query("SELECT count(*) FROM t");
    OpenSqliteFile(path.string(), opt).reset();
    EXPECT_EQ(OpenSqliteFile(path.string(), opt)->OpenedFile(), primo);
  }
  ASSERT_FALSE(CopyFile(path, nuovo));
  fs::rename(nuovo, path);
  const std::optional<FileIdentity> secondo = paths::IdentityOf(path);
  ASSERT_TRUE(secondo);
  ASSERT_NE(secondo, primo);
  EXPECT_EQ(a->OpenedFile(), primo);
  EXPECT_EQ(OpenSqliteFile(path.string(), opt)->OpenedFile(), secondo);
  a.reset();
  fs::remove_all(dir);
}

// Background checkpoints copy the log back into the file while a writer
// commits, whether its commits are one small row each (as directory saves
// outside a run are) or many rows: the log never grows past its bound by
// more than the commits made while a checkpoint ran, and every row stays
// readable to another connection.
TEST(DbFileTest, BackgroundCheckpointsKeepTheLogBounded) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
  CreateSqliteFile(path)->Execute("CREATE TABLE t (k COUNTER PRIMARY KEY, s TEXT(255))");
  OpenOptions opt;
  opt.wal = true;
  auto writer = OpenSqliteFile(path, opt);
  const int64_t page = writer->QueryScalar("PRAGMA page_size")->AsInt();
  constexpr int kBound = 8;
  auto checkpoints = StartBackgroundCheckpoints(*writer, kBound);
  ASSERT_NE(checkpoints, nullptr);
  const Value row[] = {Value(std::string(200, 'x'))};
  int64_t rows = 0;
  for (int i = 0; i < 1500; ++i, ++rows) writer->Execute("INSERT INTO t (s) VALUES (?)", row);
  for (int i = 0; i < 30; ++i) {
    writer->Begin();
    for (int j = 0; j < 50; ++j, ++rows) writer->Execute("INSERT INTO t (s) VALUES (?)", row);
    writer->Commit();
  }
  // Sixteen times the bound, plus the largest commit and the commits made
  // while the last checkpoint ran.
  const auto wal = static_cast<int64_t>(fs::file_size(path + "-wal"));
  EXPECT_LT(wal, (20 * kBound + 16) * (page + 24)) << "the log was not copied back";
  auto reader = OpenSqliteFile(path, opt);
  EXPECT_EQ(reader->QueryScalar("SELECT count(*) FROM t")->AsInt(), rows);
  checkpoints.reset();
  reader.reset();
  writer.reset();
  fs::remove_all(dir);
}

TEST(DbFileTest, ExclusiveTransactionKeepsOtherConnectionsOut) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Listino.mdb").string();
  CreateSqliteFile(path)->Execute("CREATE TABLE t (x LONG)");
  OpenOptions quick;
  quick.busy_timeout_ms = 20;
  OpenOptions exclusive = quick;
  exclusive.exclusive = true;

  auto holder = OpenSqliteFile(path, exclusive);
  auto other = OpenSqliteFile(path, quick);
  auto second = OpenSqliteFile(path, exclusive);
  holder->Begin();
  EXPECT_THROW(OpenSqliteFile(path, quick), DbError);
  try {
    other->Query("SELECT count(*) FROM t");
    FAIL() << "read a file another connection holds";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kBusy);
  }
  EXPECT_THROW(second->Begin(), DbError);
  EXPECT_FALSE(second->InTransaction());

  holder->Rollback();
  second->Begin();
  second->Execute("INSERT INTO t (x) VALUES (1)");
  second->Commit();
  EXPECT_EQ(other->QueryScalar("SELECT count(*) FROM t")->AsInt(), 1);
  fs::remove_all(dir);
}

// A connection's first statement reads the schema: while another connection
// writes, it waits for the lock as long as any statement would, instead of
// failing at once (an engine opening beside the import program did).
TEST(DbFileTest, FirstStatementWaitsForTheSchemaLikeAnyStatement) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Listino.mdb").string();
  CreateSqliteFile(path)->Execute("CREATE TABLE t (x LONG)");
  OpenOptions exclusive;
  exclusive.exclusive = true;
  auto holder = OpenSqliteFile(path, exclusive);
  holder->Begin();
  holder->Execute("INSERT INTO t (x) VALUES (1)");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder->Commit();
  });
  OpenOptions patient;
  patient.busy_timeout_ms = 10000;
  std::unique_ptr<Connection> late;
  EXPECT_NO_THROW(late = OpenSqliteFile(path, patient));
  release.join();
  if (late) {
    EXPECT_EQ(late->QueryScalar("SELECT count(*) FROM t")->AsInt(), 1);
  }
  fs::remove_all(dir);
}

// A lock wait set in milliseconds: a try of a held lock gives up long
// before the holder lets it go, however long the query time-out; set back
// to 0, the statement waits for the lock as before and gets it. On a file
// the lock is the write lock; on the server a table's.
TEST_P(DbTest, ALockWaitInMillisecondsEndsATryOfAHeldLock) {
  if (GetParam() == "sqlite-odbc") GTEST_SKIP() << "the driver's own wait governs";
  OpenOptions paziente;
  paziente.query_timeout_seconds = 60;
  auto holder = Connect();
  auto waiter = Connect(paziente);
  holder->Begin();
  if (IsPg()) holder->Execute("LOCK TABLE Chiamate IN EXCLUSIVE MODE");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    holder->Rollback();
  });
  auto prova = [&] {
    waiter->Begin();
    waiter->Execute("DELETE FROM Chiamate WHERE 1 = 0");
    waiter->Rollback();
  };
  waiter->SetLockWaitMs(20);
  try {
    prova();
    ADD_FAILURE() << "the lock was waited for until its holder let it go";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kBusy) << e.what();
    EXPECT_EQ(e.error_class(), ErrorClass::kTransient);
  }
  if (waiter->InTransaction()) waiter->Rollback();
  EXPECT_EQ(waiter->QueryTimeout(), 60);
  waiter->SetLockWaitMs(0);
  EXPECT_NO_THROW(prova());
  release.join();
  if (waiter->InTransaction()) waiter->Rollback();
}

// A statement waiting for a lock another connection holds answers to the
// connection's watch: on a file its busy wait asks on the connection's own
// thread whether to go on waiting; on the server a thread of the layer's
// asks whether to give a running write up, and cancels it. With a query
// time-out of a minute, the wait ends within a moment of the answer, as a
// transient failure, the server's transaction aborted.
TEST_P(DbTest, AWaitForALockEndsWhenTheConnectionsWatchGivesItUp) {
  if (GetParam() == "sqlite-odbc") GTEST_SKIP() << "the driver's own wait governs";
  OpenOptions paziente;
  paziente.query_timeout_seconds = 60;
  auto holder = Connect();
  auto waiter = Connect(paziente);
  std::atomic<bool> basta{false};
  std::atomic<int> sul_filo{0}, altrove{0};
  const std::thread::id filo = std::this_thread::get_id();
  auto conta = [&] { ++(std::this_thread::get_id() == filo ? sul_filo : altrove); };
  waiter->SetWaitWatch(WaitWatch{[&] {
                                   conta();
                                   return !basta.load();
                                 },
                                 [&] {
                                   conta();
                                   return basta.load();
                                 }});
  EXPECT_EQ(waiter->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')"), 1);

  const auto attesa =
      WriteThroughAHeldLock(*holder, *waiter, basta, std::chrono::milliseconds(600));
  EXPECT_GE(attesa, std::chrono::milliseconds(500));
  EXPECT_LT(attesa, std::chrono::seconds(10));
  if (IsPg()) {
    EXPECT_TRUE(waiter->TransactionAborted());
    EXPECT_GT(altrove.load(), 0);
    EXPECT_EQ(sul_filo.load(), 0);
  } else {
    EXPECT_GT(sul_filo.load(), 0);
    EXPECT_EQ(altrove.load(), 0);
  }
  if (waiter->InTransaction()) waiter->Rollback();
  holder->Rollback();

  // The watch asks again for every wait: with the lock let go, and the
  // answer taken back, the write goes through.
  basta = false;
  EXPECT_EQ(waiter->Execute("UPDATE Chiamate SET sNumero = '4'"), 1);
  EXPECT_EQ(Count("sNumero = '4'"), 1);
}

// On the server, a watch whose keep_waiting serves the server too (a
// window's run): a write waiting for a lock another session holds runs on
// the layer's thread while the connection's own thread is asked, many
// times a second, whether to go on; the first "no" cancels the write, which
// fails as a time-out, the transaction aborted, within a moment and with a
// query time-out of a minute. A statement of the connection started from
// keep_waiting meanwhile is refused; writes that wait for nothing go
// through as before, and the connection serves on after a rollback.
TEST_P(DbTest, AServerWriteHandedOverKeepsAskingTheConnectionsThreadAndEndsAtItsAnswer) {
  if (!IsPg()) GTEST_SKIP() << "the server's writes alone are handed over";
  OpenOptions paziente;
  paziente.query_timeout_seconds = 60;
  auto holder = Connect();
  auto waiter = Connect(paziente);
  std::atomic<bool> basta{false};
  std::atomic<int> sul_filo{0}, altrove{0};
  std::optional<std::string> rifiuto;
  const std::thread::id filo = std::this_thread::get_id();
  std::vector<std::chrono::steady_clock::time_point> chiamate;
  waiter->SetWaitWatch(WaitWatch{[&] {
                                   if (std::this_thread::get_id() != filo) {
                                     ++altrove;
                                     return true;
                                   }
                                   ++sul_filo;
                                   chiamate.push_back(std::chrono::steady_clock::now());
                                   if (!rifiuto) {
                                     try {
                                       waiter->QueryScalar("SELECT 1");
                                       rifiuto = "";
                                     } catch (const DbError& e) {
                                       rifiuto = e.what();
                                     }
                                   }
                                   return !basta.load();
                                 },
                                 [&] { return false; }, /*keep_waiting_on_server=*/true});
  EXPECT_EQ(waiter->Execute("INSERT INTO Chiamate (sNumero) VALUES ('1')"), 1);
  EXPECT_EQ(waiter->Execute("UPDATE Chiamate SET sNumero = '2'"), 1);

  const auto inizio = std::chrono::steady_clock::now();
  const auto attesa =
      WriteThroughAHeldLock(*holder, *waiter, basta, std::chrono::milliseconds(800));
  const auto fine = inizio + attesa;
  EXPECT_GE(attesa, std::chrono::milliseconds(750));
  EXPECT_LT(attesa, std::chrono::seconds(3));
  EXPECT_TRUE(waiter->TransactionAborted());
  EXPECT_EQ(altrove.load(), 0);
  // Asked all along the wait, a few times a second at least (every 25 ms
  // on a quiet machine).
  ASSERT_FALSE(chiamate.empty());
  EXPECT_LT(chiamate.front() - inizio, std::chrono::milliseconds(250));
  for (size_t i = 1; i < chiamate.size(); ++i) {
    EXPECT_LT(chiamate[i] - chiamate[i - 1], std::chrono::milliseconds(250)) << i;
  }
  EXPECT_LT(fine - chiamate.back(), std::chrono::milliseconds(250));
  ASSERT_TRUE(rifiuto.has_value());
  EXPECT_NE(rifiuto->find("occupata da un'istruzione in attesa di un blocco"), std::string::npos)
      << *rifiuto;
  waiter->Rollback();
  holder->Rollback();

  // With the lock let go and the answer taken back, writes and reads go
  // through, in a transaction and outside one.
  basta = false;
  waiter->Begin();
  EXPECT_EQ(waiter->Execute("UPDATE Chiamate SET sNumero = '4'"), 1);
  waiter->Commit();
  EXPECT_EQ(waiter->Execute("UPDATE Chiamate SET sNumero = '5'"), 1);
  EXPECT_EQ(waiter->QueryScalar("SELECT count(*) FROM Chiamate WHERE sNumero = '5'")->AsInt(), 1);
  EXPECT_EQ(Count("sNumero = '5'"), 1);
}

// On the server a statement described before it runs (the first pass of a
// selection's key set asks for its columns) is parsed there, and so waits
// for a lock that keeps readers out (LOCK TABLE in ACCESS EXCLUSIVE mode)
// as its run would. That wait answers to the connection's watch as a run's
// does, on the connection's own thread and handed over alike: with a query
// time-out of a minute it ends within a moment of the answer, as a
// statement given up. Without a watch it ends at the query time-out, its
// cause said once: the server's, not the driver's line that nothing ran.
TEST_P(DbTest, AWaitInTheDescriptionBeforeARunEndsWhenTheWatchGivesItUp) {
  if (!IsPg()) GTEST_SKIP() << "a statement is described before it runs on the server alone";
  struct Caso {
    const char* nome;
    bool watch;
    bool handed_over;
  };
  const Caso casi[] = {{"watched", true, false}, {"handed_over", true, true}, {"time_out", false, false}};
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    OpenOptions opzioni;
    opzioni.query_timeout_seconds = caso.watch ? 60 : 2;
    auto holder = Connect();
    auto waiter = Connect(opzioni);
    std::atomic<bool> basta{false};
    if (caso.watch) {
      waiter->SetWaitWatch(WaitWatch{[&] { return !basta.load(); }, [&] { return basta.load(); },
                                     caso.handed_over});
    }
    holder->Begin();
    holder->Execute("LOCK TABLE Chiamate IN ACCESS EXCLUSIVE MODE");
    std::thread risposta([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      basta = true;
    });
    const auto inizio = std::chrono::steady_clock::now();
    try {
      waiter->OpenKeySet("SELECT * FROM Chiamate", SelectionOfCalls());
      ADD_FAILURE() << "the selection was read through a held lock";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kTimeout) << e.what();
      EXPECT_EQ(e.error_class(), ErrorClass::kTransient) << e.what();
      const std::string testo = e.what();
      EXPECT_EQ(testo.find("No query has been executed"), std::string::npos) << testo;
      const size_t causa = testo.find("istruzione annullata");
      EXPECT_NE(causa, std::string::npos) << testo;
      EXPECT_EQ(testo.find("istruzione annullata", causa + 1), std::string::npos) << testo;
      if (!caso.watch) {
        EXPECT_EQ(e.sqlstate(), "57014") << testo;
      }
    }
    const auto attesa = std::chrono::steady_clock::now() - inizio;
    risposta.join();
    if (caso.watch) {
      EXPECT_GE(attesa, std::chrono::milliseconds(500));
      EXPECT_LT(attesa, std::chrono::seconds(30));
    }
    holder->Rollback();
    // With the lock let go and the answer taken back, the selection is read.
    basta = false;
    EXPECT_EQ(waiter->OpenKeySet("SELECT * FROM Chiamate", SelectionOfCalls())->RowCount(),
              Count("1 = 1"));
  }
}

TEST(DbTextTest, ConnectionTextsQuoteValuesAndHidePasswords) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {AccessConnectionText("/srv/a.mdb"), "Driver=Microsoft Access Driver (*.mdb);DBQ=/srv/a.mdb"},
      {AccessConnectionText("/srv/a;b.mdb"), "Driver=Microsoft Access Driver (*.mdb);DBQ={/srv/a;b.mdb}"},
      {EngineAccessConnectionText("/x.mdb"), "UID=admin;driver={Microsoft Access Driver (*.mdb)};DBQ=/x.mdb;"},
      {DsnConnectionText("NarvosPro", "", "secret"), "DSN=NarvosPro"},
      {DsnConnectionText("NarvosPro", "sa", "p;w}d"), "DSN=NarvosPro;UID=sa;PWD={p;w}}d}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.want);
  auto attrs = ParseConnectionText(DsnConnectionText("NarvosPro", "sa", "p;w}d"));
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[2].second, "p;w}d");
  std::string red = RedactConnectionText(DsnConnectionText("NarvosPro", "sa", "p;w}d"));
  EXPECT_EQ(red, "DSN=NarvosPro;UID=sa;PWD=***");
  EXPECT_EQ(red.find("p;w"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> attrs2 = {
      {"Driver", "PostgreSQL Unicode"}, {"UID", "postgres"}, {"PWD", "a;b}c"}, {"Port", ""}};
  EXPECT_EQ(JoinConnectionText(attrs2), "Driver=PostgreSQL Unicode;UID=postgres;PWD={a;b}}c};Port=");
  EXPECT_EQ(ParseConnectionText(JoinConnectionText(attrs2)), attrs2);
  EXPECT_EQ(QuoteSql("O'Hara"), "'O''Hara'");
  EXPECT_EQ(QuoteIdentifier("Chiamate"), "Chiamate");
  EXPECT_EQ(QuoteIdentifier("Nome campo"), "\"Nome campo\"");
}

TEST(DbTextTest, FailedOdbcOpenNeverShowsThePassword) {
  try {
    Open(DsnConnectionText("NessunaFonte", "sa", "segreto;42"));
    FAIL() << "opened a data source that does not exist";
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()).find("segreto"), std::string::npos) << e.what();
    EXPECT_FALSE(e.sqlstate().empty());
  }
}

// Writes, lists and opens a data source in a private unixODBC folder; the
// empty text when all went as expected, else what did not.
std::string DataSourceScenario(const std::string& dir) {
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (fs::path(dir) / "user.ini").c_str(), 1);
  std::ofstream(fs::path(dir) / "odbcinst.ini") << "[SQLite3]\nDriver=" << kSqliteOdbcDriver << "\n";
  const auto drivers = ListDrivers();
  const auto driver = std::find_if(drivers.begin(), drivers.end(),
                                   [](const DriverInfo& d) { return d.name == "SQLite3"; });
  if (driver == drivers.end()) return "the driver is not listed";
  if (std::find(driver->attributes.begin(), driver->attributes.end(),
                std::pair<std::string, std::string>("Driver", kSqliteOdbcDriver)) ==
      driver->attributes.end()) {
    return "the driver's library is not among its attributes";
  }
  std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
  CreateSqliteFile(path)->Execute("CREATE TABLE Prova (n LONG)");
  std::vector<std::pair<std::string, std::string>> attrs = {{"Description", "vecchia"}, {"Database", "/nessuno"}};
  WriteDataSource("NarvosProva", "SQLite3", attrs);
  attrs = {{"Database", path}};
  WriteDataSource("NarvosProva", "SQLite3", attrs);
  auto sources = ListDataSources();
  auto it = std::find_if(sources.begin(), sources.end(), [](const auto& d) { return d.name == "NarvosProva"; });
  if (it == sources.end()) return "the source is not listed";
  if (it->driver != "SQLite3") return "listed with driver " + it->driver;
  std::ifstream in(fs::path(dir) / "odbc.ini");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("vecchia") != std::string::npos) return "an old value stayed: " + text;
  if (text.find("[ODBC Data Sources]\nNarvosProva=SQLite3\n") == std::string::npos) {
    return "the source is not listed once with its driver: " + text;
  }
  if (text.find("NarvosProva=SQLite3", text.find("NarvosProva=SQLite3") + 1) != std::string::npos) {
    return "the source is listed twice: " + text;
  }
  // A value that would add a line to the file is refused before anything is written.
  try {
    DataSourceWriter().Set("NarvosProva", "Database", "x\nDriver=/tmp/evil.so");
    return "a value with a line break was written";
  } catch (const DbError&) {
  }
  std::ifstream again(fs::path(dir) / "odbc.ini");
  if (std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) != text) {
    return "a refused value changed the file";
  }
  auto c = Open(DsnConnectionText("NarvosProva", "", ""));
  if (c->Tables() != std::vector<std::string>{"Prova"}) return "the source opened another database";
  return {};
}

TEST(DbOdbcDeathTest, DataSourceIsWrittenListedAndOpened) {
  if (!fs::exists(kSqliteOdbcDriver)) GTEST_SKIP() << "SQLite ODBC driver missing";
  std::string dir = TempDir();
  // A child process: unixODBC keeps what it read of its files for the
  // process's lifetime.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string why;
        try {
          why = DataSourceScenario(dir);
        } catch (const std::exception& e) {
          why = e.what();
        }
        std::fprintf(stderr, "%s", why.c_str());
        std::exit(why.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

TEST(DbTextTest, ValuesConvertAsVbDoes) {
  struct Case {
    Value v;
    const char* text;
    int64_t whole;
  };
  const Case cases[] = {
      {Value(0.1 + 0.2), "0.3", 0},          {Value(2.5), "2.5", 2},
      {Value(3.5), "3.5", 4},                {Value(1e20), "1E+20", 100000000000000000},
      {Value(Currency::FromRaw(-5)), "-0.0005", 0}, {Value(DateSerial(2024, 3, 15)), "2024-03-15", 45366},
      {Value(DateTimeSerial({2024, 3, 15, 12, 0, 0})), "2024-03-15 12:00:00", 45366},
      {Value(" 12abc"), " 12abc", 12},       {Value(), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.AsText(), c.text);
    if (c.whole < 100000000000) {
      EXPECT_EQ(c.v.AsInt(), c.whole);
    }
  }
  EXPECT_TRUE(Value().IsNull());
  EXPECT_FALSE(Value("").IsNull());
  EXPECT_EQ(Value("2024-03-15").AsDate().value, 45366.0);
  EXPECT_TRUE(Value::Bool(true).AsBool());
  EXPECT_EQ(Value::Bool(true).AsInt(), -1);
}

// Values copied, moved and assigned over values of other kinds take the
// new kind and value, a text's storage kept where a text replaces a text;
// equality asks for the same kind and value (a floating NaN equals nothing,
// -0 equals 0).
TEST(DbTextTest, ValuesCopyMoveAndCompareAcrossKinds) {
  const std::string lungo(100, 'x');
  const Value samples[] = {Value(),
                           Value(int64_t{-5}),
                           Value(2.5),
                           Value(Currency::FromRaw(25000)),
                           Value(Date(2.5)),
                           Value(""),
                           Value("breve"),
                           Value(lungo)};
  for (const Value& a : samples) {
    for (const Value& b : samples) {
      SCOPED_TRACE(a.AsText() + " <- " + b.AsText());
      Value copy = a;
      copy = b;
      EXPECT_EQ(copy.kind(), b.kind());
      EXPECT_EQ(copy.AsText(), b.AsText());
      EXPECT_TRUE(copy == b);
      Value moved = a;
      Value source = b;
      moved = std::move(source);
      EXPECT_TRUE(moved == b);
      Value constructed(std::move(moved));
      EXPECT_TRUE(constructed == b);
      EXPECT_EQ(&a == &b, a == b);
    }
    // Assigned to itself, by copy or by move, a value stays as it was.
    Value self = a;
    Value& alias = self;
    self = alias;
    EXPECT_TRUE(self == a) << a.AsText();
    self = std::move(alias);
    EXPECT_EQ(self.kind(), a.kind());
    if (a.kind() != Value::Kind::kText) {
      EXPECT_TRUE(self == a) << a.AsText();
    }
  }
  // 2.5 as a floating number, as money and as a date are three values.
  EXPECT_FALSE(Value(2.5) == Value(Date(2.5)));
  EXPECT_FALSE(Value(int64_t{0}) == Value(0.0));
  EXPECT_FALSE(Value(Currency()) == Value());
  EXPECT_FALSE(Value("") == Value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Value(nan) == Value(nan));
  EXPECT_FALSE(Value(Date(nan)) == Value(Date(nan)));
  EXPECT_TRUE(Value(-0.0) == Value(0.0));
  Value t(lungo);
  t = Value(lungo.substr(1));
  t.AssignText(lungo.substr(2));
  EXPECT_EQ(t.TextRef(), lungo.substr(2));
  t = Value(3);
  EXPECT_EQ(t.TextRef(), "");
  EXPECT_EQ(t.AsInt(), 3);
  t.AssignText("di nuovo");
  EXPECT_EQ(t.kind(), Value::Kind::kText);
  EXPECT_EQ(t.TextRef(), "di nuovo");
}

TEST(DbTextTest, DeclaredTypeNames) {
  struct Case {
    const char* declared;
    ColumnType type;
    int size;
    int code;
  };
  const Case cases[] = {
      {"COUNTER", ColumnType::kCounter, 4, 4}, {"long", ColumnType::kLong, 4, 4},
      {"SHORT", ColumnType::kShort, 2, 3},     {"BYTE", ColumnType::kByte, 1, 2},
      {"SINGLE", ColumnType::kSingle, 4, 6},   {"DOUBLE", ColumnType::kDouble, 8, 7},
      {"CURRENCY", ColumnType::kCurrency, 8, 5}, {"DATETIME", ColumnType::kDateTime, 8, 8},
      {"BIT", ColumnType::kBit, 1, 1},         {"TEXT(50)", ColumnType::kText, 50, 10},
      {"TEXT (5)", ColumnType::kText, 5, 10},  {"TEXT", ColumnType::kText, 255, 10},
      {"MEMO", ColumnType::kMemo, 0, 12},      {"LONGTEXT", ColumnType::kMemo, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    int size = -1;
    EXPECT_EQ(ParseDeclaredType(c.declared, &size), c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(JetTypeCode(c.type), c.code);
  }
  EXPECT_EQ(DeclaredTypeName(ColumnType::kText, 50), "TEXT(50)");
}

TEST(DbFileTest, QueryTimeoutInterruptsALongStatement) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "t.mdb").string();
  OpenOptions opt;
  opt.query_timeout_seconds = 1;
  CreateSqliteFile(path)->Close();
  auto c = OpenSqliteFile(path, opt);
  try {
    c->QueryScalar("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTimeout);
    EXPECT_EQ(e.error_class(), ErrorClass::kTransient);
  }
  c->SetQueryTimeout(0);
  EXPECT_EQ(c->QueryScalar("SELECT 1")->AsInt(), 1);
  fs::remove_all(dir);
}

// Inside a transaction on a file, a write SQLite interrupts (the query
// time-out ending a slow trigger) or that finds the disk full (a page
// limit) makes SQLite roll back the whole transaction, its savepoints with
// it: the connection reports the transaction ended by that failure, and no
// statement runs until the caller ends it, so nothing is written outside
// the transaction it believes open. The commit throws and ends it; a
// rollback ends it quietly. A failure that undoes itself alone (a duplicate
// key) leaves the transaction going on.
TEST(DbFileTest, ATransactionSqliteEndsAfterAFailedWriteIsReportedAndNothingRunsOutsideIt) {
  struct Case {
    const char* name;
    const char* failing;  // the write that fails
    ErrorCode code;
    const char* driver_text;
    bool ends;         // SQLite ends the transaction
    bool by_commit;    // the caller ends it with Commit (else Rollback)
  };
  const Case kCases[] = {
      {"interrotta dal tempo massimo", "UPDATE t SET n = 1 WHERE k = 2", ErrorCode::kTimeout,
       "interrupted", true, true},
      {"interrotta, chiusa con un rollback", "UPDATE t SET n = 1 WHERE k = 2",
       ErrorCode::kTimeout, "interrupted", true, false},
      {"disco pieno", "UPDATE t SET s = printf('%.*c', 60000, 'x') WHERE k = 3",
       ErrorCode::kGeneric, "database or disk is full", true, true},
      {"chiave doppia", "INSERT INTO t (k, s, n) VALUES (1, 'doppia', 0)",
       ErrorCode::kConstraint, "UNIQUE constraint failed", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TempDir();
    const std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
    {
      auto setup = CreateSqliteFile(path);
      setup->Execute("CREATE TABLE t (k COUNTER PRIMARY KEY, s TEXT(255), n INTEGER NOT NULL)");
      setup->Execute("CREATE TABLE lenta (x INTEGER)");
      for (int i = 0; i < 3; ++i) setup->Execute("INSERT INTO t (s, n) VALUES ('r', 0)");
      setup->Execute(
          "CREATE TRIGGER lento AFTER UPDATE OF n ON t WHEN new.k = 2 BEGIN "
          "INSERT INTO lenta WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
          "SELECT count(*) FROM r; END");
    }
    OpenOptions opt;
    opt.wal = true;
    opt.query_timeout_seconds = 1;
    auto conn = OpenSqliteFile(path, opt);
    conn->Query("PRAGMA max_page_count = " +
                conn->QueryScalar("PRAGMA page_count")->AsText());
    conn->Begin();
    conn->Execute("UPDATE t SET s = 'prima' WHERE k = 1");
    conn->CreateSavepoint("riga");
    try {
      conn->Execute(c.failing);
      ADD_FAILURE() << "the write ran";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.driver_text), std::string::npos) << e.what();
    }
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_EQ(conn->TransactionAborted(), c.ends);
    if (!c.ends) {
      EXPECT_EQ(conn->TransactionFailure(), nullptr);
      conn->Execute("INSERT INTO t (s, n) VALUES ('dopo', 0)");
      conn->ReleaseSavepoint("riga");
      conn->Commit();
      EXPECT_EQ(conn->QueryScalar("SELECT count(*) FROM t WHERE s IN ('prima', 'dopo')")->AsInt(),
                2);
      conn.reset();
      fs::remove_all(dir);
      continue;
    }
    ASSERT_NE(conn->TransactionFailure(), nullptr);
    EXPECT_EQ(conn->TransactionFailure()->code(), c.code);
    // Every statement fails at once, naming the failure; none is written.
    for (const auto& statement : std::vector<std::function<void()>>{
             [&] { conn->Execute("INSERT INTO t (s, n) VALUES ('dopo', 0)"); },
             [&] { conn->Query("SELECT count(*) FROM t"); },
             [&] { conn->RollbackToSavepoint("riga"); },
             [&] { conn->ReleaseSavepoint("riga"); },
             [&] { conn->CreateSavepoint("altro"); }}) {
      try {
        statement();
        ADD_FAILURE() << "a statement ran in a transaction SQLite ended";
      } catch (const DbError& e) {
        EXPECT_EQ(e.error_class(), ErrorClass::kPermanent) << e.what();
        EXPECT_NE(std::string(e.what()).find("annullata dal database"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(c.driver_text), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(conn->TransactionAborted());
    if (c.by_commit) {
      try {
        conn->Commit();
        ADD_FAILURE() << "the commit of a transaction SQLite ended reported success";
      } catch (const DbError& e) {
        EXPECT_EQ(e.error_class(), ErrorClass::kPermanent);
        EXPECT_NE(std::string(e.what()).find(c.driver_text), std::string::npos) << e.what();
      }
    } else {
      conn->Rollback();
    }
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_FALSE(conn->TransactionAborted());
    EXPECT_EQ(conn->TransactionFailure(), nullptr);
    auto other = OpenSqliteFile(path, opt);
    EXPECT_EQ(other->QueryScalar("SELECT count(*) FROM t WHERE s <> 'r' OR n <> 0")->AsInt(), 0);
    EXPECT_EQ(other->QueryScalar("SELECT count(*) FROM t")->AsInt(), 3);
    // The connection goes on.
    Transaction t(*conn);
    conn->Execute("UPDATE t SET s = 'poi' WHERE k = 1");
    t.Commit();
    EXPECT_EQ(other->QueryScalar("SELECT s FROM t WHERE k = 1")->AsText(), "poi");
    other.reset();
    conn.reset();
    fs::remove_all(dir);
  }
}

// On the product database, inside a transaction, one statement that
// changes many pages and a savepoint held over many pages (both well past
// the journal a savepoint keeps in memory) write, roll back and commit.
TEST(DbFileTest, AStatementOrASavepointOverManyPagesCommits) {
  std::string dir = TempDir();
  std::string path = (fs::path(dir) / "Narvos2000.mdb").string();
  CreateSqliteFile(path)->Execute(
      "CREATE TABLE t (k COUNTER PRIMARY KEY, s TEXT(255), n INTEGER NOT NULL)");
  OpenOptions opt;
  opt.wal = true;
  auto c = OpenSqliteFile(path, opt);
  constexpr int kRighe = 20000;  // about 4 MB of pages
  const Value testo[] = {Value(std::string(200, 'x'))};
  c->Begin();
  for (int i = 0; i < kRighe; ++i) c->Execute("INSERT INTO t (s, n) VALUES (?, 0)", testo);
  c->Commit();
  c->Execute("CREATE UNIQUE INDEX ix_t ON t (s, k)");  // the UPDATE may fail half way
  c->Begin();
  c->Execute("UPDATE t SET n = n + 1, s = s || 'y'");
  c->Commit();
  EXPECT_EQ(c->QueryScalar("SELECT sum(n) FROM t")->AsInt(), kRighe);
  // A savepoint moved on every 5000 rows, every second span rolled back.
  c->Begin();
  c->CreateSavepoint("blocco");
  for (int k = 1; k <= kRighe; ++k) {
    const Value p[] = {Value(int64_t{k})};
    c->Execute("UPDATE t SET n = n + 1 WHERE k = ?", p);
    if (k % 5000 != 0) continue;
    if (k % 10000 == 0) c->RollbackToSavepoint("blocco");
    c->ReplaceSavepoint("blocco");
  }
  c->ReleaseSavepoint("blocco");
  c->Commit();
  EXPECT_EQ(c->QueryScalar("SELECT sum(n) FROM t")->AsInt(), kRighe + kRighe / 2);
  c.reset();
  fs::remove_all(dir);
}


}  // namespace
}  // namespace narvos::db

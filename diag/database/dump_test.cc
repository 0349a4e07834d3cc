/*
 * Tests the dump's text form: FormatoDump's Italian rendering of each value against a column kind,
 * and DumpTable and DumpRecordset over a small SQLite table, covering a named table, an aliased
 * query, an empty result, a query that cannot be opened and a column that cannot be read.
 * UnreadableColumn wraps a real cursor so that one column fails on every read while the others
 * read normally.
 */
#include "diag/database/dump.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_support.h"
#include "platform/db/values.h"

namespace narvos::diag {
namespace {

using db::ColumnType;
using db::Value;

TEST(FormatoDump, ValuesTakeTheItalianForms) {
  struct Case {
    const char* name;
    Value value;
    ColumnType kind;
    const char* want;
  };
  // Adding the values of this day and this time of day gives the combined date and time used
  // below.
  const Date day = DateSerial(2024, 3, 5);
  const Date time = TimeSerial(8, 5, 3);
  // Null wins over every kind, memo included, and a memo shows its fixed text even when empty. For
  // the numbers, 0.1 + 0.2 is 0.30000000000000004, which 15 significant digits round to 0,3; a
  // single keeps 7 digits, so 123456789 falls into exponent form. Currency raw 12345000 is 1234,5,
  // since money keeps four decimals. Date(0) is the 30/12/1899 day, so it shows as a time alone.
  // Text in a number column comes out bare.
  const Case cases[] = {
      {"Null text", Value(), ColumnType::kText, "NULL"},
      {"Null number", Value(), ColumnType::kLong, "NULL"},
      {"Null memo", Value(), ColumnType::kMemo, "NULL"},
      {"text with quotes, kept", Value("Sala \"Blu\" città"), ColumnType::kText,
       "\"Sala \"Blu\" città\""},
      {"empty text", Value(""), ColumnType::kText, "\"\""},
      {"memo", Value("note"), ColumnType::kMemo, "Field too long..."},
      {"empty memo", Value(""), ColumnType::kMemo, "Field too long..."},
      {"long", Value(42), ColumnType::kLong, "42"},
      {"negative short", Value(-7), ColumnType::kShort, "-7"},
      {"counter", Value(int64_t{3000000000}), ColumnType::kCounter, "3000000000"},
      {"true", Value::Bool(true), ColumnType::kBit, "Vero"},
      {"one is true", Value(1), ColumnType::kBit, "Vero"},
      {"false", Value::Bool(false), ColumnType::kBit, "Falso"},
      {"double sum", Value(0.1 + 0.2), ColumnType::kDouble, "0,3"},
      {"double third", Value(1.0 / 3), ColumnType::kDouble, "0,333333333333333"},
      {"single third", Value(1.0 / 3), ColumnType::kSingle, "0,3333333"},
      {"single from float", Value(static_cast<double>(1.0f / 3)), ColumnType::kSingle, "0,3333333"},
      {"negative half", Value(-2.5), ColumnType::kDouble, "-2,5"},
      {"whole double", Value(4.0), ColumnType::kDouble, "4"},
      {"negative zero", Value(-0.0), ColumnType::kDouble, "0"},
      {"fifteen digits", Value(123456789012345.0), ColumnType::kDouble, "123456789012345"},
      {"large", Value(1e20), ColumnType::kDouble, "1E+20"},
      {"small", Value(0.00001), ColumnType::kDouble, "1E-05"},
      {"large single", Value(123456789.0), ColumnType::kSingle, "1,234568E+08"},
      {"money", Value(Currency::FromRaw(12345000)), ColumnType::kCurrency, "1234,5"},
      {"money to four decimals", Value(Currency::FromRaw(-1)), ColumnType::kCurrency, "-0,0001"},
      {"whole money", Value(Currency::FromInt(3)), ColumnType::kCurrency, "3"},
      {"date", Value(day), ColumnType::kDateTime, "05/03/2024"},
      {"time alone", Value(time), ColumnType::kDateTime, "08:05:03"},
      {"date and time", Value(Date(day.value + time.value)), ColumnType::kDateTime,
       "05/03/2024 08:05:03"},
      {"zero date", Value(Date(0)), ColumnType::kDateTime, "00:00:00"},
      {"computed text", Value("x"), ColumnType::kUnknown, "\"x\""},
      {"computed whole number", Value(5), ColumnType::kUnknown, "5"},
      {"computed real", Value(0.1 + 0.2), ColumnType::kUnknown, "0,3"},
      {"computed money", Value(Currency::FromRaw(5)), ColumnType::kUnknown, "0,0005"},
      {"text a number column could not take", Value("abc"), ColumnType::kLong, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatoDump(c.value, c.kind), c.want);
  }
}

class DumpTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is SQLite despite its .mdb name; the expected dumps below rely on the cursor
    // reporting the declared kinds, which make mNote a memo and bFlag a bit.
    conn = db::CreateSqliteFile((dir / "prova.mdb").string());
    // bFlag -1 and 0 become Vero and Falso; the second row's Nulls show as NULL, in the memo
    // column too.
    db::RunScript(*conn,
                  "CREATE TABLE Prova (lPKId COUNTER, sTesto TEXT(20), mNote MEMO, bFlag BIT);\n"
                  "INSERT INTO Prova (sTesto, mNote, bFlag) VALUES ('a', 'lunga', -1);\n"
                  "INSERT INTO Prova (sTesto, mNote, bFlag) VALUES (NULL, NULL, 0);\n");
  }
  testing::TempDir dir;
  std::unique_ptr<db::Connection> conn;
};

TEST_F(DumpTableTest, NamedTableQueryAndEmptyResult) {
  // A name with an empty query dumps SELECT * FROM that table: name line, header, rows, then the
  // closing empty line.
  EXPECT_EQ(DumpTable(*conn, "Prova", ""),
            "[Prova]\r\n"
            "\"lPKId\";\"sTesto\";\"mNote\";\"bFlag\"\r\n"
            "1;\"a\";Field too long...;Vero\r\n"
            "2;NULL;NULL;Falso\r\n"
            "\r\n");
  // With no name there is no name line; the header takes the aliases, and the computed text comes
  // out quoted.
  EXPECT_EQ(DumpTable(*conn, "",
                      "SELECT sTesto || '!' AS sGrido, lPKId * 2 AS lDoppio FROM Prova "
                      "WHERE sTesto IS NOT NULL"),
            "\"sGrido\";\"lDoppio\"\r\n"
            "\"a!\";2\r\n"
            "\r\n");
  // A query with no rows still writes its header, then (Empty).
  EXPECT_EQ(DumpTable(*conn, "Vuota", "SELECT sTesto FROM Prova WHERE 1 = 0"),
            "[Vuota]\r\n\"sTesto\"\r\n(Empty)\r\n\r\n");
}

TEST_F(DumpTableTest, QueryThatCannotBeOpenedLeavesTheNameLineAlone) {
  // A missing table makes the query fail: DumpTable catches the DbError and keeps only the name
  // line, or nothing at all without a name, while ScriviDump lets the error through.
  EXPECT_EQ(DumpTable(*conn, "Manca", ""), "[Manca]\r\n");
  EXPECT_EQ(DumpTable(*conn, "", "SELEZIONA tutto"), "");
  EXPECT_THROW(ScriviDump(*conn, "", "SELECT * FROM Manca", [](std::string_view) {}), db::DbError);
}

// A cursor whose second column cannot be read.
class UnreadableColumn : public db::Cursor {
 public:
  explicit UnreadableColumn(std::unique_ptr<db::Cursor> inner) : inner_(std::move(inner)) {}
  bool Eof() const override { return inner_->Eof(); }
  bool Bof() const override { return inner_->Bof(); }
  void MoveNext() override { inner_->MoveNext(); }
  int ColumnCount() const override { return inner_->ColumnCount(); }
  const std::string& ColumnName(int i) const override { return inner_->ColumnName(i); }
  int ColumnIndex(std::string_view name) const override { return inner_->ColumnIndex(name); }
  // Column 1 throws DbError with native code 21 on every read.
  Value Get(int i) const override {
    if (i == 1) throw db::DbError(db::ErrorCode::kGeneric, "unreadable", 21);
    return inner_->Get(i);
  }
  db::ColumnType ColumnKind(int i) const override { return inner_->ColumnKind(i); }

 private:
  std::unique_ptr<db::Cursor> inner_;
};

TEST_F(DumpTableTest, UnreadableValueGivesTheErrorCodeInItsPlace) {
  // Column 1 fails on each row, and CampoDump puts "DumpField Error:21" in its place while the
  // other fields and later rows still dump; with header false, no header line is written.
  UnreadableColumn cursor(conn->Query("SELECT lPKId, sTesto, bFlag FROM Prova"));
  EXPECT_EQ(DumpRecordset(cursor, false),
            "1;\"DumpField Error:21\";Vero\r\n"
            "2;\"DumpField Error:21\";Falso\r\n");
}

}  // namespace
}  // namespace narvos::diag

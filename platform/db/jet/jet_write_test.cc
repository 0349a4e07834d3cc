// The writers: the same tree in each backend's SQL with Jet's meaning, a
// column compared with a written value left plain for its index, and what a
// key set takes from the tree.
#include "platform/db/jet/jet_write.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/db/jet/testing/fake_catalogue.h"

namespace narvos::db::jet {
namespace {

using internal::Dialect;
using testing::WrittenFor;

// One row of the table below: a Jet condition and the exact text each writer must give for it,
// each compared in full after the same prefix.
struct Case {
  // Passed to SCOPED_TRACE, so a failing expectation names the row it came from.
  const char* name;
  // Appended to the prefix, since WrittenFor parses and resolves a whole statement, not a bare
  // condition.
  const char* where;     // after "SELECT * FROM Chiamate WHERE "
  const char* sqlite;    // what follows WHERE on a file
  // Expected for the PostgreSQL dialect, where WrittenFor builds its catalogue with names folded
  // to small letters, so every column appears that way here.
  const char* postgres;  // and on the server
};

// Each row pins one rule on both forms. For instance, lScatti BETWEEN 9 AND 2 comes out as BETWEEN
// 2 AND 9. With lPKId as a bound, the order is known only at the run, so SQLite takes the min and
// max of the two bounds and the server uses BETWEEN SYMMETRIC. A bare numeric column used as a
// condition becomes a comparison with 0.
constexpr Case kCases[] = {
    {"a column and a written value stay plain", "sNumero = '0612' AND dData = #3/15/2024#",
     "((sNumero = '0612') AND (dData = 45366.0))",
     "((snumero = '0612') AND (ddata = TIMESTAMP '2024-03-15 00:00:00'))"},
    {"an accented capital: the spellings of the column's value",
     "sCampo2 = 'CITTÀ' AND sSito <> 'à'",
     "((sCampo2 IN ('CITTÀ', 'CITTà')) AND (sSito NOT IN ('à', 'À')))",
     "((scampo2 IN ('CITTÀ', 'CITTà')) AND (ssito NOT IN ('à', 'À')))"},
    {"a computed text is folded, a written one folded here", "UCase(sTipo) >= 'Ò'",
     "(jet_fold(jet_ucase(sTipo)) >= 'ò')",
     "(translate(lower(CAST(translate(upper(CAST(stipo AS text)), "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "', "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "') AS text)), "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "', "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "') >= 'ò')"},
    {"two columns compare without case, a join's as the database compares them",
     "sSito = sDerivato AND EXISTS (SELECT 1 FROM Siti s JOIN Derivati d ON d.sSito = s.sCodice)",
     "((jet_fold(sSito) = jet_fold(sDerivato)) AND (EXISTS (SELECT 1 FROM Siti AS s JOIN Derivati "
     "AS d ON (d.sSito = s.sCodice))))",
     "((translate(lower(CAST(ssito AS text)), "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "', "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "') = "
     "translate(lower(CAST(sderivato AS text)), "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "', "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "')) "
     "AND (EXISTS (SELECT 1 FROM siti AS s JOIN derivati AS d ON (d.ssito = s.scodice))))"},
    {"a truth is -1 as a value, the database's own as a condition", "(lPKId > 3) = True AND True",
     "(((-((lPKId > 3))) = -1) AND 1)", "(((-CAST((lpkid > 3) AS integer)) = -1) AND TRUE)"},
    {"a number as a condition is one that is not 0", "lScatti", "(lScatti <> 0)", "(lscatti <> 0)"},
    {"a truth written beside a condition", "False OR IsNull(sTipo)", "(0 OR (sTipo IS NULL))",
     "(FALSE OR (stipo IS NULL))"},
    {"/ divides as reals and fails at zero", "lScatti / 2 = 1.5", "(jet_div(lScatti, 2) = 1.5)",
     "((CAST(lscatti AS double precision) / 2) = 1.5)"},
    {"a date and a number", "dData - 1 > #1/1/2024# AND dData > 45000",
     "(((dData - 1) > 45292.0) AND (dData > 45000))",
     "(((((CAST(ddata AS date) - DATE '1899-12-30') + (CASE WHEN ddata >= TIMESTAMP '1899-12-30 "
     "00:00:00' THEN 1 ELSE -1 END) * (CAST(EXTRACT(EPOCH FROM CAST(ddata AS time)) AS double "
     "precision) / 86400)) - CAST(1 AS double precision)) > CAST(45292 AS double precision)) AND "
     "(ddata > (TIMESTAMP '1899-12-30 00:00:00' + CAST(45000 AS double precision) * INTERVAL '1 "
     "day')))"},
    {"BETWEEN with its bounds in order, as written or not", "lScatti BETWEEN 9 AND 2",
     "(lScatti BETWEEN 2 AND 9)", "(lscatti BETWEEN 2 AND 9)"},
    {"BETWEEN with bounds known at the run", "lScatti BETWEEN lPKId AND 2",
     "(lScatti BETWEEN min(lPKId, 2) AND max(lPKId, 2))",
     "(lscatti BETWEEN SYMMETRIC lpkid AND 2)"},
    {"LIKE", "sNumero LIKE '0[1-3]#*'", "jet_like(sNumero, '0[1-3]#*')",
     "(translate(lower(CAST(snumero AS text)), "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "', "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "') ~ '^0[1-3][0-9].*$')"},
    {"a name the server holds in capitals is quoted", "[lPKId] = 1", "(lPKId = 1)", "(lpkid = 1)"},
    {"Mod and \\ on whole numbers", "lScatti Mod 3 = lScatti \\ 2",
     "(jet_mod(lScatti, 3) = jet_intdiv(lScatti, 2))",
     "(mod(CAST(CAST(lscatti AS double precision) AS bigint), CAST(CAST(3 AS double precision) AS "
     "bigint)) = (CAST(CAST(lscatti AS double precision) AS bigint) / CAST(CAST(2 AS double "
     "precision) AS bigint)))"},
    {"a value worked out once on the server, never written into its uses",
     "sSito & Left(sNumero, 2) = 'MI06'",
     "(jet_fold(jet_concat(sSito, jet_left(sNumero, 2))) = 'mi06')",
     "(translate(lower(CAST((SELECT (CASE WHEN ssito IS NULL AND jet_l1.v1 IS NULL THEN NULL ELSE "
     "concat(ssito, jet_l1.v1) END) FROM (SELECT (CASE WHEN 2 < 0 THEN CAST(CAST((SELECT "
     "'argomento non valido: Left( con una lunghezza negativa') AS integer) AS text) ELSE "
     "left(CAST(snumero AS text), CAST(CAST(CAST(2 AS double "
     "precision) AS bigint) AS integer)) END) AS v1 OFFSET 0) AS jet_l1) AS text)), "
     "'ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŸŹŻŽ"
     "', "
     "'àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþāăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷÿźżž"
     "') "
     "= 'mi06')"},
};

TEST(JetWrite, GivesEachNodeJetsMeaningOnEachBackend) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string where = std::string("SELECT * FROM Chiamate WHERE ") + c.where;
    // On a file the table keeps its spelling, so the expected prefix is the input's own.
    EXPECT_EQ(WrittenFor(where, Dialect::kSqlite).sql,
              std::string("SELECT * FROM Chiamate WHERE ") + c.sqlite);
    // The whole statement is compared, so on the server the prefix's table name is expected in
    // small letters too.
    EXPECT_EQ(WrittenFor(where, Dialect::kPostgres).sql,
              std::string("SELECT * FROM chiamate WHERE ") + c.postgres);
  }
}

// What a key set takes from the tree: the order, the keys-only form where
// the statement reads one table of the database, its compounds and the
// queries of its WITH where they lie in the text.
TEST(JetWrite, TellsTheKeySetWhatTheTreeHolds) {
  {
    // A query that reads one table with an order: the case where the key set gets a keys-only form
    // of the statement.
    const Written w = WrittenFor("SELECT * FROM Chiamate c WHERE c.sTipo = 'O' ORDER BY dData DESC",
                                 Dialect::kSqlite);
    EXPECT_TRUE(w.reading.ordered);
    EXPECT_FALSE(w.reading.compound);
    EXPECT_EQ(w.reading.key_table, "Chiamate");
    // The head and tail bracket the key column. Here the head must end in "SELECT c.", so the key
    // is qualified by the alias. The condition comes back parenthesized while ORDER BY keeps its
    // text.
    EXPECT_EQ(w.reading.key_only_head + "lPKId" + w.reading.key_only_tail,
              "SELECT c.lPKId FROM Chiamate AS c WHERE (c.sTipo = 'O') ORDER BY dData DESC");
    // SELECT * expands in the catalogue's column order, and Chiamate's first column is lPKId.
    EXPECT_EQ(w.columns.front(), "lPKId");
  }
  // Another order by position, a view, a join, a limit: run as written.
  for (const char* text : {"SELECT * FROM Chiamate ORDER BY 2", "SELECT * FROM vChiamate",
                           "SELECT * FROM Chiamate c JOIN Siti s ON s.sCodice = c.sSito",
                           "SELECT TOP 3 * FROM Chiamate ORDER BY dData",
                           "SELECT * FROM Chiamate ORDER BY row_number() OVER (ORDER BY dData)"}) {
    // Each of these statements leaves key_table empty, so the key set runs it as written.
    // vChiamate is a view in the catalogue; the others order by position or by a window, join, or
    // take TOP rows.
    SCOPED_TRACE(text);
    EXPECT_EQ(WrittenFor(text, Dialect::kSqlite).reading.key_table, "");
  }
  // A recursive WITH joined to the table, to check compound and where the WITH's body lies in the
  // written text.
  const Written w = WrittenFor(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) "
      "SELECT c.* FROM Chiamate c JOIN n ON c.lScatti = n.x",
      Dialect::kSqlite);
  // compound comes from Resolve's result, which WrittenFor copies in after Write; the writer does
  // not set it.
  EXPECT_TRUE(w.reading.compound);
  // No ORDER BY in the statement, so the reading is not ordered.
  EXPECT_FALSE(w.reading.ordered);
  // ASSERT so that with[0] below is never read from an empty list.
  ASSERT_EQ(w.reading.with.size(), 1u);
  EXPECT_EQ(w.reading.with[0].name, "n");
  // body_begin and body_end are offsets into w.sql. The text between them is the definition's body
  // with its parentheses, as the writer gives it, so x + 1 appears as (x + 1).
  EXPECT_EQ(w.sql.substr(w.reading.with[0].body_begin,
                         w.reading.with[0].body_end - w.reading.with[0].body_begin),
            "(SELECT 1 UNION ALL SELECT (x + 1) FROM n WHERE (x < 3))");
}

// Each column of the result carries the kind of its values; a union's, a
// kind every arm's value fits, or none where they are of other kinds.
TEST(JetWrite, GivesTheKindOfEachColumnAUnionsFitsEveryArm) {
  // Two arms whose columns differ in kind, to show the kind each union column takes.
  const Written w = WrittenFor(
      "SELECT 'a' AS k, COUNT(*) AS n, SUM(cCosto1_c) AS c, MIN(dData) AS d, NULL AS z "
      "FROM Chiamate UNION ALL SELECT 'b', SUM(cCosto1_c), AVG(lScatti), MAX(dOra), lScatti "
      "FROM Chiamate GROUP BY lScatti",
      Dialect::kSqlite);
  // Column names come from the first arm's aliases; the second arm gives none.
  EXPECT_EQ(w.columns, (std::vector<std::string>{"k", "n", "c", "d", "z"}));
  // Expected per column: k is text in both arms; n, a count beside a money sum, gives kCurrency;
  // c, a money sum beside an average of whole numbers, gives kReal; d, two dates, stays kDate; z,
  // a Null beside lScatti, takes lScatti's kInt.
  EXPECT_EQ(w.kinds, (std::vector<Type>{Type::kText, Type::kCurrency, Type::kReal, Type::kDate,
                                        Type::kInt}));
  // On the server, for one SELECT: an average of money stays kCurrency, and both a sum of a date
  // column and a date plus a date give kDate.
  EXPECT_EQ(WrittenFor("SELECT AVG(cCosto1_c), SUM(dDurata), MIN(dData) + MAX(dOra) FROM Chiamate",
                       Dialect::kPostgres)
                .kinds,
            (std::vector<Type>{Type::kCurrency, Type::kDate, Type::kDate}));
}

// SQLite renames a query's column called True or False: written with a mark
// after it, the same at every use.
TEST(JetWrite, AColumnCalledTrueOrFalseKeepsItsNameOnAFile) {
  // The alias [True] is defined in the inner query and read by the outer one, so a renamed column
  // has to match at both places.
  const char* text =
      "SELECT * FROM Chiamate WHERE lPKId IN (SELECT [True] FROM (SELECT lPKId AS [True] FROM "
      "Chiamate) AS t)";
  // On a file both places read True_.
  EXPECT_EQ(WrittenFor(text, Dialect::kSqlite).sql,
            "SELECT * FROM Chiamate WHERE (lPKId IN (SELECT True_ FROM (SELECT lPKId AS True_ FROM "
            "Chiamate) AS t))");
  // On the server the name keeps its spelling inside double quotes, while every other name is
  // folded to small letters.
  EXPECT_EQ(
      WrittenFor(text, Dialect::kPostgres).sql,
      "SELECT * FROM chiamate WHERE (lpkid IN (SELECT \"True\" FROM (SELECT lpkid AS \"True\" "
      "FROM chiamate) AS t))");
}

}  // namespace
}  // namespace narvos::db::jet

#include "platform/db/sql_dialect.h"

#include "platform/db/db.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace narvos::db::internal {
namespace {

struct Case {
  const char* sql;
  const char* sqlite;
  const char* sqlite_odbc;
  const char* postgres;
};

constexpr Case kCases[] = {
    {"SELECT * FROM Chiamate  WHERE dData BETWEEN {d '2024-03-14'} AND {d '2024-03-15'}",
     "SELECT * FROM Chiamate  WHERE dData BETWEEN 45365.0 AND 45366.0",
     "SELECT * FROM Chiamate  WHERE dData BETWEEN 45365.0 AND 45366.0",
     "SELECT * FROM Chiamate  WHERE dData BETWEEN TIMESTAMP '2024-03-14 00:00:00' AND TIMESTAMP "
     "'2024-03-15 00:00:00'"},
    {"SELECT 1 WHERE dOra = {t '12:00:00'} OR dData = {ts '2024-03-15 06:00:00'}",
     "SELECT 1 WHERE dOra = 0.5 OR dData = 45366.25", "SELECT 1 WHERE dOra = 0.5 OR dData = 45366.25",
     "SELECT 1 WHERE dOra = TIMESTAMP '1899-12-30 12:00:00' OR dData = TIMESTAMP '2024-03-15 06:00:00'"},
    {"SELECT * FROM x WHERE d = #3/15/2024#", "SELECT * FROM x WHERE d = 45366.0",
     "SELECT * FROM x WHERE d = 45366.0", "SELECT * FROM x WHERE d = TIMESTAMP '2024-03-15 00:00:00'"},
    {"UPDATE Derivati SET bSwing = True WHERE bSwing = false", "UPDATE Derivati SET bSwing = -1 WHERE bSwing = 0",
     "UPDATE Derivati SET bSwing = -1 WHERE bSwing = 0", "UPDATE Derivati SET bSwing = -1 WHERE bSwing = 0"},
    {"SELECT 'True {d ''x''}' FROM [Nome tabella]", "SELECT 'True {d ''x''}' FROM \"Nome tabella\"",
     "SELECT 'True {d ''x''}' FROM \"Nome tabella\"", "SELECT 'True {d ''x''}' FROM \"Nome tabella\""},
    {"SELECT * FROM Destinazioni ORDER BY len(sNazione) DESC",
     "SELECT * FROM Destinazioni ORDER BY len(sNazione) DESC",
     "SELECT * FROM Destinazioni ORDER BY length(sNazione) DESC",
     "SELECT * FROM Destinazioni ORDER BY length(sNazione) DESC"},
    {"select PKID, cdbl(iArrotCosto) as iArrotCosto2 from Listino",
     "select PKID, cdbl(iArrotCosto) as iArrotCosto2 from Listino",
     "select PKID, CAST((iArrotCosto) AS REAL) as iArrotCosto2 from Listino",
     "select PKID, CAST((iArrotCosto) AS double precision) as iArrotCosto2 from Listino"},
    {"SELECT * FROM Chiamate WHERE isnull(sGiorno_c)", "SELECT * FROM Chiamate WHERE (sGiorno_c IS NULL)",
     "SELECT * FROM Chiamate WHERE (sGiorno_c IS NULL)", "SELECT * FROM Chiamate WHERE (sGiorno_c IS NULL)"},
    {"SELECT TOP 100 * FROM CHIAMATE ORDER BY dData DESC, dOra DESC",
     "SELECT * FROM CHIAMATE ORDER BY dData DESC, dOra DESC LIMIT 100",
     "SELECT * FROM CHIAMATE ORDER BY dData DESC, dOra DESC LIMIT 100",
     "SELECT * FROM CHIAMATE ORDER BY dData DESC, dOra DESC LIMIT 100"},
    {"Select count ( sDenominazione ) as NUMERO FROM ( GruppoDiDestinazioni ) where sDenominazione='x'",
     "Select count ( sDenominazione ) as NUMERO FROM ( GruppoDiDestinazioni ) where sDenominazione='x'",
     "Select count ( sDenominazione ) as NUMERO FROM ( GruppoDiDestinazioni ) where sDenominazione='x'",
     "Select count ( sDenominazione ) as NUMERO FROM GruppoDiDestinazioni where sDenominazione='x'"},
    {"SELECT a FROM ( L INNER JOIN G ON L.x = G.y) INNER JOIN (D) ON ( G.n = D.n)",
     "SELECT a FROM ( L INNER JOIN G ON L.x = G.y) INNER JOIN (D) ON ( G.n = D.n)",
     "SELECT a FROM ( L INNER JOIN G ON L.x = G.y) INNER JOIN (D) ON ( G.n = D.n)",
     "SELECT a FROM ( L INNER JOIN G ON L.x = G.y) INNER JOIN D ON ( G.n = D.n)"},
    {"SELECT iif(a > 1, ucase(b), mid(c, 2))", "SELECT iif(a > 1, ucase(b), mid(c, 2))",
     "SELECT iif(a > 1, upper(b), substr(c, 2))",
     "SELECT (CASE WHEN (a > 1) THEN upper(b) ELSE substr(c, 2) END)"},
    // Texts and names of one backend pass whole, whatever they hold; what
    // follows them is translated.
    {"SELECT * FROM x WHERE a <> $q$ -- ' [b] $q$ AND c = True",
     "SELECT * FROM x WHERE a <> $q$ -- ' [b] $q$ AND c = -1",
     "SELECT * FROM x WHERE a <> $q$ -- ' [b] $q$ AND c = -1",
     "SELECT * FROM x WHERE a <> $q$ -- ' [b] $q$ AND c = -1"},
    {"SELECT * FROM x WHERE a <> E'\\' [b]' AND c = True",
     "SELECT * FROM x WHERE a <> E'\\' [b]' AND c = -1",
     "SELECT * FROM x WHERE a <> E'\\' [b]' AND c = -1",
     "SELECT * FROM x WHERE a <> E'\\' [b]' AND c = -1"},
    {"SELECT * FROM x AS `q' [b]` WHERE c = True", "SELECT * FROM x AS `q' [b]` WHERE c = -1",
     "SELECT * FROM x AS `q' [b]` WHERE c = -1", "SELECT * FROM x AS `q' [b]` WHERE c = -1"},
    {"SELECT $1, $a FROM x WHERE c = True", "SELECT $1, $a FROM x WHERE c = -1",
     "SELECT $1, $a FROM x WHERE c = -1", "SELECT $1, $a FROM x WHERE c = -1"},
    // A '#' whose would-be date holds a quote or a comment's start is the
    // server's operator: the text or comment after it is read as such.
    {"SELECT * FROM x WHERE a # 1 = 0 AND c = '#' AND [d] = True AND e = '[x]'",
     "SELECT * FROM x WHERE a # 1 = 0 AND c = '#' AND d = -1 AND e = '[x]'",
     "SELECT * FROM x WHERE a # 1 = 0 AND c = '#' AND d = -1 AND e = '[x]'",
     "SELECT * FROM x WHERE a # 1 = 0 AND c = '#' AND d = -1 AND e = '[x]'"},
    {"SELECT * FROM x WHERE a # 1 = 0 -- #'\nAND [d] = True",
     "SELECT * FROM x WHERE a # 1 = 0  \nAND d = -1", "SELECT * FROM x WHERE a # 1 = 0  \nAND d = -1",
     "SELECT * FROM x WHERE a # 1 = 0  \nAND d = -1"},
};

void ExpectTranslations(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(TranslateSql(c.sql, Dialect::kSqlite), c.sqlite);
    EXPECT_EQ(TranslateSql(c.sql, Dialect::kSqliteOdbc), c.sqlite_odbc);
    EXPECT_EQ(TranslateSql(c.sql, Dialect::kPostgres), c.postgres);
  }
}

TEST(SqlDialectTest, TranslatesTheSystemsSql) {
  ExpectTranslations(kCases);
}

// Comments are read as each backend reads them, and nothing inside one is
// translated: a block comment ends at the first "*/" on a file and nests on
// the server, a "--" comment ends at a line feed, and on the server at a
// carriage return too. A comment read whole becomes one blank; one left
// open stays as written, for the backend to refuse.
TEST(SqlDialectTest, CommentsAreReadAsTheBackendReadsThemAndNothingInThemIsTranslated) {
  const Case cases[] = {
      {"SELECT * FROM x WHERE a < 3 /* prefissi dell'area */ AND b GLOB '[0-3]*'",
       "SELECT * FROM x WHERE a < 3   AND b GLOB '[0-3]*'",
       "SELECT * FROM x WHERE a < 3   AND b GLOB '[0-3]*'",
       "SELECT * FROM x WHERE a < 3   AND b GLOB '[0-3]*'"},
      {"SELECT * FROM x WHERE a /* \"[y] -- {d '2024-01-01'} */ = 'True [z]' OR c = True",
       "SELECT * FROM x WHERE a   = 'True [z]' OR c = -1",
       "SELECT * FROM x WHERE a   = 'True [z]' OR c = -1",
       "SELECT * FROM x WHERE a   = 'True [z]' OR c = -1"},
      {"SELECT * FROM x WHERE a < 3 -- l'area\rAND [b] = True\nORDER BY [c]",
       "SELECT * FROM x WHERE a < 3  \nORDER BY c", "SELECT * FROM x WHERE a < 3  \nORDER BY c",
       "SELECT * FROM x WHERE a < 3  \rAND b = -1\nORDER BY c"},
      {"SELECT * FROM x WHERE /* a /* b */ [c] = True */ d = True",
       "SELECT * FROM x WHERE   c = -1 */ d = -1", "SELECT * FROM x WHERE   c = -1 */ d = -1",
       "SELECT * FROM x WHERE   d = -1"},
      {"SELECT * FROM x WHERE d = True /* l'area [c] = True", 
       "SELECT * FROM x WHERE d = -1 /* l'area [c] = True",
       "SELECT * FROM x WHERE d = -1 /* l'area [c] = True",
       "SELECT * FROM x WHERE d = -1 /* l'area [c] = True"},
      {"SELECT * FROM x WHERE d = True /* /* */", "SELECT * FROM x WHERE d = -1  ",
       "SELECT * FROM x WHERE d = -1  ", "SELECT * FROM x WHERE d = -1 /* /* */"},
  };
  ExpectTranslations(cases);
}

// True and False become Jet's -1 and 0 (a column's stored truth) wherever
// they stand, in a list, a value or beside any operand, except after IS
// [NOT] and compared with a condition in parentheses, where they stay the
// database's own. A name in brackets that is a keyword stays a name, quoted;
// on the server an array's or a subscript's brackets are no name.
TEST(SqlDialectTest, TruthValuesKeywordNamesAndArrays) {
  const Case cases[] = {
      {"SELECT * FROM x WHERE (a <= 5) IS TRUE AND b IS NOT False",
       "SELECT * FROM x WHERE (a <= 5) IS TRUE AND b IS NOT False",
       "SELECT * FROM x WHERE (a <= 5) IS TRUE AND b IS NOT False",
       "SELECT * FROM x WHERE (a <= 5) IS TRUE AND b IS NOT False"},
      {"SELECT TRUE, (a <= 5) = TRUE, abs(a) <> false FROM x",
       "SELECT -1, (a <= 5) = TRUE, abs(a) <> 0 FROM x",
       "SELECT -1, (a <= 5) = TRUE, abs(a) <> 0 FROM x",
       "SELECT -1, (a <= 5) = TRUE, abs(a) <> 0 FROM x"},
      {"SELECT * FROM x WHERE t.[b c] <> False AND True = bFlag AND \"d\"=true AND True = abs(e)",
       "SELECT * FROM x WHERE t.\"b c\" <> 0 AND -1 = bFlag AND \"d\"=-1 AND -1 = abs(e)",
       "SELECT * FROM x WHERE t.\"b c\" <> 0 AND -1 = bFlag AND \"d\"=-1 AND -1 = abs(e)",
       "SELECT * FROM x WHERE t.\"b c\" <> 0 AND -1 = bFlag AND \"d\"=-1 AND -1 = abs(e)"},
      {"SELECT * FROM x WHERE b IN (True, False) AND (b) = True AND nz(b, 0) = True",
       "SELECT * FROM x WHERE b IN (-1, 0) AND (b) = -1 AND nz(b, 0) = -1",
       "SELECT * FROM x WHERE b IN (-1, 0) AND (b) = -1 AND coalesce(b, 0) = -1",
       "SELECT * FROM x WHERE b IN (-1, 0) AND (b) = -1 AND coalesce(b, 0) = -1"},
      {"INSERT INTO x (a, b) VALUES (True, FALSE)", "INSERT INTO x (a, b) VALUES (-1, 0)",
       "INSERT INTO x (a, b) VALUES (-1, 0)", "INSERT INTO x (a, b) VALUES (-1, 0)"},
      // A condition in parentheses, on either side; a call's arguments, a
      // subquery or a CASE in parentheses is a value.
      {"SELECT * FROM x WHERE False <> (a > 1 OR b) AND (NOT b) = True AND (b IN (1)) = False",
       "SELECT * FROM x WHERE False <> (a > 1 OR b) AND (NOT b) = True AND (b IN (1)) = False",
       "SELECT * FROM x WHERE False <> (a > 1 OR b) AND (NOT b) = True AND (b IN (1)) = False",
       "SELECT * FROM x WHERE False <> (a > 1 OR b) AND (NOT b) = True AND (b IN (1)) = False"},
      {"SELECT * FROM x WHERE iif(a > 1, b, c) = True AND (SELECT b FROM y WHERE y.a = x.a) = True "
       "AND (CASE WHEN a > 1 THEN b END) = True",
       "SELECT * FROM x WHERE iif(a > 1, b, c) = -1 AND (SELECT b FROM y WHERE y.a = x.a) = -1 "
       "AND (CASE WHEN a > 1 THEN b END) = -1",
       "SELECT * FROM x WHERE iif(a > 1, b, c) = -1 AND (SELECT b FROM y WHERE y.a = x.a) = -1 "
       "AND (CASE WHEN a > 1 THEN b END) = -1",
       "SELECT * FROM x WHERE (CASE WHEN (a > 1) THEN b ELSE c END) = -1 "
       "AND (SELECT b FROM y WHERE y.a = x.a) = -1 AND (CASE WHEN a > 1 THEN b END) = -1"},
      {"SELECT a AS [LIMIT], b AS [Order], [c] FROM x ORDER BY [Order]",
       "SELECT a AS \"LIMIT\", b AS \"Order\", c FROM x ORDER BY \"Order\"",
       "SELECT a AS \"LIMIT\", b AS \"Order\", c FROM x ORDER BY \"Order\"",
       "SELECT a AS \"limit\", b AS \"order\", c FROM x ORDER BY \"order\""},
      // The server may read a backslash in a plain text as an escape: where
      // that reading parts the text otherwise, it runs as written there.
      {"SELECT * FROM x WHERE a = 'C:\\' AND [b] = True --'",
       "SELECT * FROM x WHERE a = 'C:\\' AND b = -1  ", "SELECT * FROM x WHERE a = 'C:\\' AND b = -1  ",
       "SELECT * FROM x WHERE a = 'C:\\' AND [b] = True --'"},
      {"SELECT * FROM x WHERE a = 'C:\\dir' AND [b] = True",
       "SELECT * FROM x WHERE a = 'C:\\dir' AND b = -1", "SELECT * FROM x WHERE a = 'C:\\dir' AND b = -1",
       "SELECT * FROM x WHERE a = 'C:\\dir' AND b = -1"},
  };
  ExpectTranslations(cases);
  const std::string arrays =
      "SELECT * FROM x WHERE a = ANY(ARRAY[1,2,3]) AND b = ARRAY [[1],[2]] AND "
      "(ARRAY[4])[1] = 4 AND c = '{1}'::int[] AND ";
  EXPECT_EQ(TranslateSql(arrays + "[d] = 1", Dialect::kPostgres), arrays + "d = 1");
}

// Deeply nested calls translate each token once: the text at depth 60 is
// what the pattern of depth 5 gives.
TEST(SqlDialectTest, NestedCallsAreTranslatedInLinearTime) {
  auto nested = [](const std::string& open, const std::string& inner, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += ")";
    return s;
  };
  struct Caso {
    const char* apre;          // opening of one level
    const char* interno;       // innermost argument
    const char* apre_pg;       // the level as PostgreSQL gets it
    const char* interno_pg;
  };
  const Caso casi[] = {
      {"abs(", "{d '2024-03-15'}", "abs(", "TIMESTAMP '2024-03-15 00:00:00'"},
      {"ucase(", "sNumero", "upper(", "sNumero"},
      {"left(", "sNumero", "left(", "sNumero"},  // a rewritable name with a wrong arity
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.apre);
    for (int depth : {5, 60}) {
      SCOPED_TRACE(depth);
      EXPECT_EQ(TranslateSql("SELECT " + nested(c.apre, c.interno, depth) + " FROM Chiamate",
                             Dialect::kPostgres),
                "SELECT " + nested(c.apre_pg, c.interno_pg, depth) + " FROM Chiamate");
    }
  }
}

TEST(SqlDialectTest, RecognisesMakeTableQueries) {
  auto a = ParseSelectInto("select PKID, x into Listino2 from Listino");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->target, "Listino2");
  EXPECT_EQ(a->external_db, "");
  EXPECT_EQ(a->select_sql, "select PKID, x from Listino");
  auto b = ParseSelectInto("select top 200 * into chiamate in \"/tmp/c.mdb\" from chiamate order by lpkid desc");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->target, "chiamate");
  EXPECT_EQ(b->external_db, "/tmp/c.mdb");
  EXPECT_EQ(b->select_sql, "select top 200 * from chiamate order by lpkid desc");
  auto c = ParseSelectInto("select * into [Siti] in \"/tmp/a \"\"b\"\".mdb\" from [Siti]");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->external_db, "/tmp/a \"b\".mdb");
  auto d = ParseSelectInto("select * into t in '/tmp/O''Hara.mdb' from t");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->external_db, "/tmp/O'Hara.mdb");
  EXPECT_FALSE(ParseSelectInto("SELECT * FROM x WHERE y IN (SELECT z INTO w FROM v)"));
  EXPECT_FALSE(ParseSelectInto("INSERT INTO x SELECT * FROM y"));
}

TEST(SqlDialectTest, LeadingKeywordIsTheFirstWordPastBlanksCommentsAndParentheses) {
  struct KeywordCase {
    const char* sql;
    const char* keyword;
  };
  const KeywordCase cases[] = {
      {"rollback to savepoint nv_1", "ROLLBACK"},
      {"  \n\t( (Select 1) UNION (SELECT 2)", "SELECT"},
      {"-- a note\n-- another\nUPDATE x SET y = 1", "UPDATE"},
      {"'ROLLBACK'", ""},
      {"[ROLLBACK]", ""},
      {"(", ""},
      {"", ""},
      {"   ", ""},
      {"INSERT", "INSERT"},
      {"RELEASE SAVEPOINT a; ROLLBACK", "RELEASE"},
  };
  for (const KeywordCase& c : cases) EXPECT_EQ(LeadingKeyword(c.sql), c.keyword) << c.sql;
  // A long statement's keyword comes from its start alone.
  std::string longer = "UPDATE t SET a = v.a FROM (VALUES ";
  for (int i = 0; i < 20000; ++i) longer += i ? ", (?, ?)" : "(?, ?)";
  longer += ") AS v(k, a) WHERE t.k = v.k";
  EXPECT_EQ(LeadingKeyword(longer), "UPDATE");
}

TEST(SqlDialectTest, ParametersAreCountedOutsideTextsNamesEscapesAndComments) {
  struct ParametersCase {
    const char* sql;
    size_t parameters;
  };
  const ParametersCase cases[] = {
      {"", 0},
      {"a = ?, b = ?", 2},
      {"a = '?', b = ?", 1},
      {"a = 'it''s ?', b = ?", 1},
      {"[a?] = ?, \"b?\" = ?", 2},
      {"-- is ? here\na = ?", 1},
      {"a = {fn UCASE('?')}, b = ?", 1},
      {"a=?,b=?", 2},
      {"a = #1/2/2003 ?#, b = ?", 1},
      {"a = b # 1, c = '#', d = ?", 1},
      {"a = b - ?, c = ?", 2},
      {"UPDATE t SET a = ? /* perché? */", 1},
      {"a = ? / ?, `b?` = ?", 3},
      {"a = ?, b = ?, c = ?, d = ?, e = ?, f = ?", 6},
  };
  for (const ParametersCase& c : cases) EXPECT_EQ(CountParameters(c.sql), c.parameters) << c.sql;
}

// Statements are counted as each backend reads the text: a ';' inside a
// text, a quoted name, a comment or (on the server) a dollar quote ends
// nothing; a backslash may escape a quote on the server, so a text that
// would hold more statements read either way counts as holding them.
TEST(SqlDialectTest, StatementsAreCountedAsTheBackendReadsTheText) {
  struct ShapeCase {
    const char* sql;
    size_t sqlite;    // statements read by SQLite
    size_t postgres;  // by PostgreSQL
    const char* keyword;
  };
  const ShapeCase cases[] = {
      {"", 0, 0, ""},
      {" -- nothing\n /* at all */ ;; ", 0, 0, ""},
      {"SELECT 1", 1, 1, "SELECT"},
      {"SELECT 1;", 1, 1, "SELECT"},
      {"SELECT 1; -- done\n", 1, 1, "SELECT"},
      {"((select 1))", 1, 1, "SELECT"},
      {"SELECT 1; SELECT 2", 2, 2, "SELECT"},
      {"SELECT * FROM t WHERE 1=1; COMMIT; UPDATE derivati SET snote='PWNED'", 3, 3, "SELECT"},
      {"SELECT ';' AS a, \"b;\" FROM t", 1, 1, "SELECT"},
      {"SELECT 'it''s; fine'", 1, 1, "SELECT"},
      {"SELECT 1 -- ; DELETE FROM t\n", 1, 1, "SELECT"},
      {"SELECT 1 /* ; DELETE FROM t */", 1, 1, "SELECT"},
      {"SELECT [a;b] FROM t", 1, 2, "SELECT"},
      {"SELECT `a;b` FROM t", 1, 2, "SELECT"},
      // Dollar quotes: SQLite reads $$ as a parameter name and the quote
      // that follows as a text.
      {"SELECT $$'$$; DELETE FROM t; SELECT $$'$$", 1, 3, "SELECT"},
      {"SELECT $tag$;$tag$ AS x", 2, 1, "SELECT"},
      {"SELECT $1; DELETE FROM t", 2, 2, "SELECT"},
      {"SELECT a$b FROM t", 1, 1, "SELECT"},
      // Backslashes: E'' escapes always; a plain text may escape too.
      {"SELECT E'\\'; DELETE FROM t; --'", 2, 1, "SELECT"},
      {"SELECT '\\'' ; DELETE FROM t; --'", 1, 2, "SELECT"},
      // Nested comments on the server.
      {"SELECT 1 /* a /* b */ ; DELETE FROM t */", 2, 1, "SELECT"},
      // The server ends a "--" comment at a carriage return too.
      {"SELECT 1 -- x\r; COMMIT; DELETE FROM t; SELECT 2", 1, 4, "SELECT"},
      {"/* a */ SELECT 1 -- x\r\n", 1, 1, "SELECT"},
      {"DELETE FROM t", 1, 1, "DELETE"},
      {"VACUUM INTO '/tmp/x.db'", 1, 1, "VACUUM"},
      {"'text' ; SELECT 1", 2, 2, ""},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementShape lite = ShapeOfStatements(c.sql, Dialect::kSqlite);
    const StatementShape pg = ShapeOfStatements(c.sql, Dialect::kPostgres);
    EXPECT_FALSE(lite.unterminated);
    EXPECT_EQ(lite.statements, c.sqlite);
    EXPECT_EQ(pg.statements, c.postgres);
    EXPECT_EQ(lite.leading_keyword, c.keyword);
    EXPECT_EQ(ShapeOfStatements(c.sql, Dialect::kSqliteOdbc).statements, c.sqlite);
  }
  for (const char* open : {"SELECT 'x", "SELECT \"x", "SELECT 1 /* x", "SELECT [x"}) {
    EXPECT_TRUE(ShapeOfStatements(open, Dialect::kSqlite).unterminated) << open;
  }
  for (const char* open : {"SELECT 'x", "SELECT $q$ x $", "SELECT 1 /* /* */", "SELECT E'\\'"}) {
    EXPECT_TRUE(ShapeOfStatements(open, Dialect::kPostgres).unterminated) << open;
  }
}

// The key pass reads the key alone only where that gives the statement's
// own rows in its own order; any other text is run as written.
TEST(SqlDialectTest, TheKeysAloneAreReadOnlyWhereTheyGiveTheSameRowsInTheSameOrder) {
  struct KeyOnlyCase {
    const char* sql;
    const char* key_only;  // empty: run as written
  };
  const KeyOnlyCase cases[] = {
      {"SELECT * FROM Chiamate", "SELECT lPKId FROM Chiamate"},
      {"SELECT * FROM Chiamate  WHERE dData BETWEEN 45365.0 AND 45366.0 AND sTipo='O' ORDER BY dData",
       "SELECT lPKId FROM Chiamate  WHERE dData BETWEEN 45365.0 AND 45366.0 AND sTipo='O' ORDER BY dData"},
      {"select * from [chiamate] where sNumero IN (SELECT sNumero FROM Rubrica LIMIT 3) order by "
       "substr(sNumero, 1, 2) DESC, lPKId",
       "select lPKId from [chiamate] where sNumero IN (SELECT sNumero FROM Rubrica LIMIT 3) order by "
       "substr(sNumero, 1, 2) DESC, lPKId"},
      {"SELECT * FROM \"Chiamate\" ORDER BY sSito -- LIMIT 3", "SELECT lPKId FROM \"Chiamate\" ORDER BY sSito  "},
      // Rows picked by their order, an order by position, groups, compounds.
      {"SELECT * FROM Chiamate  LIMIT 100", ""},
      {"SELECT * FROM Chiamate  WHERE sTipo='O' ORDER BY dData LIMIT 10 OFFSET 5", ""},
      {"SELECT * FROM Chiamate  ORDER BY dData FETCH FIRST 5 ROWS ONLY", ""},
      {"SELECT * FROM Chiamate  ORDER BY 2, 1", ""},
      {"SELECT * FROM Chiamate  ORDER BY dData DESC, 1", ""},
      // A position in parentheses or after a sign is one too.
      {"SELECT * FROM Chiamate  ORDER BY (2)", ""},
      {"SELECT * FROM Chiamate  ORDER BY dData, ((1)) DESC", ""},
      {"SELECT * FROM Chiamate  ORDER BY +(2) COLLATE NOCASE", ""},
      {"SELECT * FROM Chiamate  ORDER BY likely(2), lPKId",
       "SELECT lPKId FROM Chiamate  ORDER BY likely(2), lPKId"},
      {"SELECT * FROM Chiamate  ORDER BY (dDurata * 2), lPKId",
       "SELECT lPKId FROM Chiamate  ORDER BY (dDurata * 2), lPKId"},
      {"SELECT * FROM Chiamate  WHERE 1=1 GROUP BY sSito", ""},
      {"SELECT * FROM Chiamate  WHERE 1=1 UNION SELECT * FROM Chiamate", ""},
      // Another table or a view, a join, an alias, another list.
      {"SELECT * FROM vChiamate", ""},
      {"SELECT * FROM ChiamateArchivio", ""},
      {"SELECT * FROM Chiamate c WHERE c.sTipo='O'", ""},
      {"SELECT * FROM Chiamate, Derivati", ""},
      {"SELECT DISTINCT * FROM Chiamate", ""},
      {"SELECT lPKId, * FROM Chiamate", ""},
      // What a reading by tokens could misread.
      {"SELECT * FROM Chiamate  WHERE 1=1 /* ( */ LIMIT 5", ""},
      {"SELECT * FROM Chiamate  WHERE sSito = $$'$$ LIMIT 5", ""},
      {"SELECT * FROM Chiamate  WHERE sSito = E'\\'' LIMIT 5", ""},
      {"SELECT * FROM Chiamate  WHERE (sSito = 'a'", ""},
      {"SELECT * FROM Chiamate;", ""},
      {"SELECT * FROM Chiamate  WHERE lPKId NOT IN (SELECT 0 FROM Siti AS `q'`) LIMIT 7 --')", ""},
      {"SELECT * FROM Chiamate  WHERE sNumero <> $$x'y$$ ORDER BY 2 DESC, 1", ""},
      {"SELECT * FROM Chiamate  WHERE sNumero <> $t$ -- $t$ LIMIT 2", ""},
      {"SELECT * FROM Chiamate  WHERE sNumero <> E'x\\'y' ORDER BY dData", ""},
      {"SELECT * FROM Chiamate  WHERE sNumero <> 'x ORDER BY dData", ""},
      {"SELECT * FROM [Chiamate] WHERE [it's] = 1 --] LIMIT 3", ""},
      {"SELECT * FROM Chiamate  WHERE sNumero <> 'x' {fn x} LIMIT 3", ""},
      // Comments read whole become blanks; a "--" comment holding a
      // carriage return, or a block comment holding another, runs as written.
      {"SELECT * FROM Chiamate  WHERE lPKId < 9 /* l'area */ ORDER BY dData",
       "SELECT lPKId FROM Chiamate  WHERE lPKId < 9   ORDER BY dData"},
      {"SELECT * FROM Chiamate  WHERE lPKId < 9 -- x\rAND lPKId > 5 ORDER BY dData", ""},
      {"SELECT * FROM Chiamate  WHERE lPKId < 9 /* /* */ ORDER BY dData */", ""},
      // A window function's numbering follows the rows as they are read.
      {"SELECT * FROM Chiamate  ORDER BY row_number() OVER ()", ""},
      {"SELECT * FROM Chiamate  ORDER BY (rank() OVER (ORDER BY dData)), lPKId", ""},
  };
  for (const KeyOnlyCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(KeyOnlySelect(c.sql, "Chiamate", "lPKId"), c.key_only);
  }
}

TEST(SqlDialectTest, SplitsScriptsAndReadsTableDefinitions) {
  auto stmts = SplitScript(
      "-- schema\nCREATE TABLE T (a TEXT (5) NOT NULL, b COUNTER CONSTRAINT pk PRIMARY KEY);\n"
      "INSERT INTO T (a) VALUES ('x;y');\n\n");
  ASSERT_EQ(stmts.size(), 2u);
  EXPECT_EQ(stmts[1], "INSERT INTO T (a) VALUES ('x;y')");
  auto ct = ParseCreateTable(stmts[0]);
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->table, "T");
  ASSERT_EQ(ct->items.size(), 2u);
  EXPECT_EQ(ct->items[0].type, "TEXT(5)");
  EXPECT_EQ(ct->items[0].rest, "NOT NULL");
  EXPECT_EQ(ct->items[1].rest, "CONSTRAINT pk PRIMARY KEY");
  EXPECT_EQ(SelectExpressionFor("select PKID, cdbl(iArrotCosto2) as iArrotCosto from Listino2", "IARROTCOSTO"),
            "cdbl(iArrotCosto2)");
  EXPECT_EQ(FirstFromTable("SELECT a FROM ( Listino INNER JOIN G ON x = y)"), "Listino");
  EXPECT_TRUE(OrdersItsResult("SELECT * FROM Chiamate WHERE dData >= 1 order\n  by dData"));
  EXPECT_TRUE(OrdersItsResult("SELECT a FROM x UNION SELECT a FROM y ORDER BY 1"));
  EXPECT_FALSE(OrdersItsResult("SELECT * FROM Chiamate "));
  EXPECT_FALSE(OrdersItsResult(
      "SELECT * FROM Chiamate WHERE lPKId IN (SELECT lPKId FROM Chiamate ORDER BY dData LIMIT 9)"));
  EXPECT_FALSE(OrdersItsResult("SELECT * FROM Chiamate WHERE sNote = 'ORDER BY' -- order by x"));
  EXPECT_FALSE(OrdersItsResult("SELECT [order], \"by\" FROM [Order By]"));
}

// The common table expressions a query opens with, each by its name and
// the parentheses of its definition.
TEST(SqlDialectTest, ReadsTheCommonTablesAQueryOpensWith) {
  const struct {
    const char* sql;
    std::vector<std::string> tables;  // "name=definition"
  } cases[] = {
      {"WITH a AS (SELECT 1) SELECT * FROM a", {"a=(SELECT 1)"}},
      {"with recursive \"r s\"(x, y) as not materialized (select 1, ')' union all "
       "select x + 1, y from \"r s\" where (x < 3)), [b] AS MATERIALIZED (SELECT 2 -- )\n) "
       "SELECT * FROM \"r s\", b",
       {"r s=(select 1, ')' union all select x + 1, y from \"r s\" where (x < 3))",
        "b=(SELECT 2 -- )\n)"}},
      {"WITH /* ( */ a AS (SELECT 1 /* ) */) SELECT * FROM a", {"a=(SELECT 1 /* ) */)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto tables = LeadingCommonTables(c.sql);
    ASSERT_TRUE(tables);
    std::vector<std::string> got;
    for (const CommonTable& t : *tables) {
      got.push_back(t.name + "=" +
                    std::string(c.sql).substr(t.body_begin, t.body_end - t.body_begin));
    }
    EXPECT_EQ(got, c.tables);
  }
  // No WITH first, one not written whole, or text the tokens could misread.
  for (const char* sql : {"SELECT 1", "(WITH a AS (SELECT 1) SELECT * FROM a)",
                          "WITH a AS (SELECT 1 SELECT * FROM a", "WITH a (SELECT 1) SELECT 2",
                          "WITH a AS (SELECT `)`) SELECT * FROM a",
                          "WITH a AS (SELECT 1 /* /* ) */) SELECT * FROM a"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(LeadingCommonTables(sql));
  }
}

// A text read whole by tokens is told ordered or not as its ORDER BY says;
// any other is taken as ordered, its rows kept in the order it gives.
TEST(SqlDialectTest, WhatTheTokensDoNotReadWholeCountsAsOrdered) {
  struct Case {
    const char* sql;
    bool whole;
    bool ordered;
  };
  const Case cases[] = {
      {"SELECT * FROM Chiamate  WHERE sNote = 'it''s' AND \"a b\" = 1 -- it's", true, false},
      {"SELECT * FROM [Chiamate] WHERE sNote = 'ORDER BY' ORDER BY dData", true, true},
      {"SELECT * FROM Chiamate  WHERE sNote = E'x' ORDER BY dData", true, true},
      // A file's backtick name holding a quote.
      {"SELECT * FROM Chiamate  WHERE lPKId NOT IN (SELECT 0 FROM Siti AS `q'`) LIMIT 7 --')",
       false, true},
      {"SELECT * FROM `Chiamate`", false, true},
      // The server's dollar quotes and E'' texts.
      {"SELECT * FROM Chiamate  WHERE sNumero <> $$x'y$$ ORDER BY dData", false, true},
      {"SELECT * FROM Chiamate  WHERE sNumero <> $$ -- $$ AND sTipo = 'O'", false, true},
      {"SELECT * FROM Chiamate  WHERE sNumero <> E'x\\'y' ORDER BY dData", false, true},
      // Block comments the backends end alike are read whole; one that
      // holds another (the server nests them) or is left open, or a "--"
      // comment that holds a carriage return (the server ends it there), is
      // not. A text or name left open, a name in brackets that holds a quote
      // or a comment's start.
      {"SELECT * FROM Chiamate  /* ORDER BY */", true, false},
      {"SELECT * FROM Chiamate  /* l'area [ \" */ WHERE 1 = 1 ORDER /* x */ BY dData", true, true},
      {"SELECT * FROM Chiamate  /* /* */ ORDER BY dData */", false, true},
      {"SELECT * FROM Chiamate  /* ORDER BY dData", false, true},
      {"SELECT * FROM Chiamate  WHERE 1 = 1 -- x\rORDER BY dData", false, true},
      {"SELECT * FROM Chiamate  WHERE [a/*b] = 1", false, true},
      {"SELECT * FROM Chiamate  WHERE sNumero <> 'x", false, true},
      {"SELECT * FROM Chiamate  WHERE \"sNumero <> 1", false, true},
      {"SELECT * FROM Chiamate  WHERE [a'b] = 1", false, true},
      {"SELECT * FROM Chiamate  WHERE a # 1 = 0", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ReadWholeByTokens(c.sql), c.whole);
    EXPECT_EQ(OrdersItsResult(c.sql), c.ordered);
  }
}

// A nesting no one writes by hand (15 000 calls one inside the other, as a
// query for diaginfo's export might hold) is refused with its cause before
// it is read, never by running out of stack.
TEST(TranslateSql, RefusesANestingPastAHundredParentheses) {
  std::string deep = "SELECT 1 FROM Chiamate WHERE ";
  for (int i = 0; i < 15000; ++i) deep += "isnull(";
  deep += "sNumero" + std::string(15000, ')');
  for (const Dialect d : {Dialect::kSqlite, Dialect::kSqliteOdbc, Dialect::kPostgres}) {
    try {
      TranslateSql(deep, d);
      ADD_FAILURE() << "translated";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kSyntax);
      EXPECT_EQ(std::string(e.what()), "l'istruzione annida più di 100 parentesi una dentro l'altra");
    }
  }
  const std::string fine = "SELECT " + std::string(100, '(') + "1" + std::string(100, ')');
  EXPECT_EQ(TranslateSql(fine, Dialect::kSqlite), fine);
}

}  // namespace
}  // namespace narvos::db::internal

// The reader of selections: what it reads (shown by the tree written for a
// file, whose parentheses show the grouping) and what it refuses, each with
// its cause and its place, on each backend's reading of comments and quotes.
#include "platform/db/jet/jet_parser.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/db/jet/testing/fake_catalogue.h"

namespace narvos::db::jet {
namespace {

using internal::Dialect;
using testing::WrittenFor;

// One case of Jet's precedence: a WHERE text and the text that must follow WHERE once it is
// written for the file (Dialect::kSqlite), where each operator's operands appear in their own
// parentheses, so a wrong grouping shows as a wrong string.
struct Reading {
  const char* name;
  const char* where;   // after "SELECT * FROM Chiamate WHERE "
  const char* sqlite;  // what follows WHERE in the file's text
};

// Jet's precedence: ^, then the sign, then * /, \, Mod, + -, &, the
// comparisons (left to right), NOT, AND, OR, Xor, Eqv, Imp.
constexpr Reading kReadings[] = {
    {"AND before OR", "lPKId = 1 OR lPKId = 2 AND lScatti = 3",
     "((lPKId = 1) OR ((lPKId = 2) AND (lScatti = 3)))"},
    {"NOT below the comparison", "NOT lPKId = 1", "(NOT (lPKId = 1))"},
    {"comparisons left to right", "sTipo = 'O' = True", "((-((sTipo = 'O'))) = -1)"},
    {"the sign below the power", "-lScatti ^ 2 = -4", "((-jet_pow(lScatti, 2)) = (-4))"},
    {"\\ below * and Mod below \\", "lScatti Mod 7 \\ 2 * 3 = 1",
     "(jet_mod(lScatti, jet_intdiv(7, (2 * 3))) = 1)"},
    {"& below +", "sSito & lScatti + 1 = 'MI2'",
     "(jet_fold(jet_concat(sSito, (lScatti + 1))) = 'mi2')"},
    {"BETWEEN's AND is its own", "lScatti BETWEEN 1 AND 3 AND lPKId > 2",
     "((lScatti BETWEEN 1 AND 3) AND (lPKId > 2))"},
    {"IS NULL after a comparison", "lPKId = 1 IS NULL", "((lPKId = 1) IS NULL)"},
    {"NOT IN, NOT LIKE, NOT BETWEEN",
     "lPKId NOT IN (1, 2) AND sTipo NOT LIKE 'O*' AND lScatti NOT BETWEEN 5 AND 1",
     "((lPKId NOT IN (1, 2)) AND (NOT jet_like(sTipo, 'O*')) AND (NOT (lScatti BETWEEN 1 AND "
     "5)))"},
    {"Xor, Eqv, Imp", "lPKId = 1 Imp lScatti = 2 Eqv sTipo = 'O' Xor lPKId > 3",
     "(NOT (lPKId = 1) OR ((lScatti = 2) = ((sTipo = 'O') <> (lPKId > 3))))"},
    {"a comment is a blank, a name in brackets a name", "[lPKId] /* l'area [x] */ = 1 -- fine\n",
     "(lPKId = 1)"},
    {"Jet's dates and ODBC's escapes", "dData = #3/15/2024# OR dData = {d '2024-03-15'}",
     "((dData = 45366.0) OR (dData = 45366.0))"},
    {"a date with a time, and a time", "dData > #2024-03-15 06:00:00# AND dOra < #18:30#",
     "((dData > 45366.25) AND (dOra < 0.77083333333333337))"},
    {"a query's value in parentheses is a value", "((SELECT COUNT(*) FROM Siti) < 5) = True",
     "((-(((WITH jet_v(v) AS (SELECT count(*) FROM Siti) SELECT jet_one_row(jet_v.v) FROM jet_v) "
     "< 5))) = -1)"},
    {"Left and Right are functions, not joins", "Left(sNumero, 2) = Right(sSito, 2)",
     "(jet_fold(jet_left(sNumero, 2)) = jet_fold(jet_right(sSito, 2)))"},
};

// Each case is parsed and written for the file, and the whole SQL is compared, not just the WHERE
// part. For example, in "AND before OR" the AND must take "lPKId = 2" and "lScatti = 3" together
// inside the OR's right operand.
TEST(JetParser, ReadsJetsGrammarWithJetsPrecedence) {
  for (const Reading& r : kReadings) {
    // The case's name is attached to any failure in the loop, so a mismatch tells which reading
    // broke.
    SCOPED_TRACE(r.name);
    const Written w =
        WrittenFor(std::string("SELECT * FROM Chiamate WHERE ") + r.where, Dialect::kSqlite);
    EXPECT_EQ(w.sql, std::string("SELECT * FROM Chiamate WHERE ") + r.sqlite);
  }
}

// One text that must be refused, on the given backend, with exactly the given message.
struct Refusal {
  const char* name;
  // This is a std::string, not a const char*, because some texts hold an embedded NUL (built with
  // an explicit length) and others are built at run time, tens of thousands of characters long.
  std::string text;
  // Picks which backend's reading of comments, quotes and names is used when the text is read, and
  // so which texts are refused.
  Dialect dialect;
  const char* cause;  // the whole message
};

// The refusals are built once, as a function-local static, on the first call. They cannot be a
// constexpr array like kReadings, because they are built from std::string, concatenation and
// lambdas. Positions in the messages are 1-based characters of the whole text; in "a second
// statement", "SELECT * FROM Chiamate; " takes 24 characters, so DROP begins at character 25.
const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> refusals = {
      {"no statement", " -- nulla", Dialect::kSqlite,
       "il testo non contiene alcuna istruzione alla fine del testo"},
      {"a statement that writes", "DELETE FROM Chiamate", Dialect::kSqlite,
       "il testo non è una query (SELECT o WITH): comincia con DELETE al carattere 1 del testo"},
      {"a second statement", "SELECT * FROM Chiamate; DROP TABLE Siti", Dialect::kSqlite,
       "il testo contiene più di un'istruzione al carattere 25 del testo"},
      {"a text left open", "SELECT * FROM Chiamate WHERE sTipo = 'O", Dialect::kSqlite,
       "il testo finisce dentro un testo tra apici aperto da ' al carattere 38 del testo"},
      {"a comment left open", "SELECT * FROM Chiamate /* x", Dialect::kSqlite,
       "il testo finisce dentro un commento aperto da /* al carattere 24 del testo"},
      {"a comment inside another on the file", "SELECT * FROM Chiamate /* a /* b */ c */",
       Dialect::kSqlite, "si aspettava la fine della query e c'è * al carattere 39 del testo"},
      {"a comment inside another on the server, left open", "SELECT * FROM Chiamate /* a /* b */ c",
       Dialect::kPostgres,
       "il testo finisce dentro un commento aperto da /* al carattere 24 del testo"},
      {"a name left open", "SELECT * FROM [Chiamate", Dialect::kSqlite,
       "manca la ] che chiude il nome aperto da [ al carattere 15 del testo"},
      {"a date left open", "SELECT * FROM Chiamate WHERE dData = #3/15/2024", Dialect::kSqlite,
       "manca il # che chiude la data al carattere 38 del testo"},
      {"a date that is none", "SELECT * FROM Chiamate WHERE dData = #2/30/2024#", Dialect::kSqlite,
       "data non valida #2/30/2024# al carattere 38 del testo"},
      {"a parameter", "SELECT * FROM Chiamate WHERE lPKId = ?", Dialect::kSqlite,
       "un parametro ? non ha valore nella selezione al carattere 38 del testo"},
      {"a call left open before a clause",
       "SELECT * FROM Chiamate WHERE IsNull(sTipo ORDER BY dData", Dialect::kSqlite,
       "manca la parentesi chiusa di IsNull( al carattere 30 del testo"},
      {"a parenthesis left open", "SELECT * FROM Chiamate WHERE (lPKId = 1", Dialect::kSqlite,
       "manca la parentesi chiusa di ( al carattere 30 del testo"},
      {"a number run into letters", "SELECT * FROM Chiamate WHERE lPKId = 1a", Dialect::kSqlite,
       "numero seguito da lettere: 1a al carattere 38 del testo"},
      {"a character no token begins with", "SELECT * FROM Chiamate WHERE lPKId @ 1",
       Dialect::kSqlite, "carattere inatteso @ al carattere 36 del testo"},
      {"a backtick on the server", "SELECT * FROM `Chiamate`", Dialect::kPostgres,
       "carattere inatteso ` al carattere 15 del testo"},
      {"a dollar quote on the file", "SELECT * FROM Chiamate WHERE sTipo = $$O$$", Dialect::kSqlite,
       "carattere inatteso $ al carattere 38 del testo"},
      {"a text in a table's place", "SELECT * FROM \"Chiamate\"", Dialect::kSqlite,
       "\"Chiamate\" è un testo, non il nome di una tabella: scrivere [Chiamate] al carattere 15 "
       "del testo"},
      {"TOP beyond any number of rows",
       "SELECT * FROM Chiamate WHERE lPKId IN (SELECT TOP 99999999999999999999 lPKId FROM "
       "Chiamate)",
       Dialect::kSqlite,
       "il numero di righe di TOP è troppo grande: 99999999999999999999 al carattere 51 del "
       "testo"},
      {"a NUL inside a quoted text", std::string("SELECT * FROM Chiamate WHERE sTipo = 'O\0x'", 42),
       Dialect::kSqlite, "carattere NUL dentro un testo o un nome al carattere 40 del testo"},
      {"a NUL inside a bracketed name",
       std::string("SELECT * FROM Chiamate WHERE [sTi\0po] = 'O'", 44), Dialect::kPostgres,
       "carattere NUL dentro un testo o un nome al carattere 34 del testo"},
      {"a NUL inside a dollar-quoted text",
       std::string("SELECT * FROM Chiamate WHERE sTipo = $$\0$$", 43), Dialect::kPostgres,
       "carattere NUL dentro un testo o un nome al carattere 40 del testo"},
      {"a make-table", "SELECT * INTO Copia FROM Chiamate", Dialect::kSqlite,
       "SELECT … INTO scrive una tabella: la selezione può solo leggere al carattere 15 del testo"},
      {"nesting beyond the depth",
       "SELECT * FROM Chiamate WHERE " + std::string(15000, '(') + "1" + std::string(15000, ')'),
       Dialect::kSqlite,
       "annidamento troppo profondo (più di 100 livelli) al carattere 129 del testo"},
      {"calls nested beyond the depth",
       "SELECT * FROM Chiamate WHERE " +
           [] {
             // Builds 15000 nested calls, far past the depth limit, so the refusal must come
             // before the recursion gets that deep. The prefix before WHERE's text is 29
             // characters and each "isnull(" is 7, so call k begins at 30 + 7k. The message's 723
             // is 30 + 7 × 99, the hundredth call, just as 129 is 30 + 99, the hundredth
             // parenthesis, in the case above.
             std::string s;
             for (int i = 0; i < 15000; ++i) s += "isnull(";
             return s + "sTipo" + std::string(15000, ')');
           }(),
       Dialect::kSqlite,
       "annidamento troppo profondo (più di 100 livelli) al carattere 723 del testo"},
      {"a chain too long",
       "SELECT * FROM Chiamate WHERE lPKId = 1" +
           [] {
             // Appends 500 " OR lPKId = 1" to the first comparison: 501 comparisons joined by 500
             // ORs. That chain is taller than kMaxHeight (400), so it is refused at character 30,
             // where the WHERE expression begins.
             std::string s;
             for (int i = 0; i < 500; ++i) s += " OR lPKId = 1";
             return s;
           }(),
       Dialect::kSqlite,
       "espressione troppo lunga (più di 400 operatori uno dentro l'altro) al carattere 30 del "
       "testo"},
  };
  // A reference to the static is returned, so the vector is not copied on each call.
  return refusals;
}

// Calls ParseStatement directly rather than WrittenFor, so each refusal comes from reading alone.
// If nothing is thrown, the case fails with "read"; any exception other than Refused escapes and
// fails the whole test.
TEST(JetParser, RefusesWhatTheGrammarDoesNotCoverWithTheCauseAndThePlace) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    try {
      // The returned tree is discarded: only whether reading throws matters here.
      ParseStatement(Source(r.text, {}), r.dialect);
      ADD_FAILURE() << "read";
    } catch (const Refused& e) {
      // The message must match in full, cause and place together.
      EXPECT_EQ(std::string(e.what()), r.cause);
    }
  }
}

// A function Jet has whose name is also a word of the grammar (ASC,
// PARTITION) is read as the call it is, and refused by its name with the
// reason; the word keeps its place in the grammar.
TEST(JetParser, AFunctionRefusedByNameIsNamedWhereItsNameIsAlsoAKeyword) {
  struct Case {
    const char* where;
    const char* cause;
  };
  // Both calls begin at character 30, the first character after the 29-character prefix, so the
  // place named is the start of the function's name. The causes differ per function.
  constexpr Case kCases[] = {
      {"Asc(sCampo1) = 65",
       "la funzione Asc( non si può usare nella selezione: dipende dalla tabella dei caratteri "
       "del computer al carattere 30 del testo"},
      {"Partition(lPKId, 0, 100, 10) = '0:9'",
       "la funzione Partition( non si può usare nella selezione: non è prevista al carattere 30 "
       "del testo"},
  };
  for (const Case& c : kCases) {
    // Each case must be refused the same way on both backends.
    for (Dialect d : {Dialect::kSqlite, Dialect::kPostgres}) {
      SCOPED_TRACE(c.where);
      try {
        WrittenFor(std::string("SELECT * FROM Chiamate WHERE ") + c.where, d);
        ADD_FAILURE() << "read";
      } catch (const Refused& e) {
        EXPECT_EQ(std::string(e.what()), c.cause);
      }
    }
  }
  // After the refusals above, ASC and DESC must still be read as ordering words, including after a
  // parenthesised term.
  EXPECT_NO_THROW(WrittenFor("SELECT * FROM Chiamate ORDER BY sTipo ASC, (lPKId) DESC",
                             Dialect::kSqlite));
}

// Each backend's own texts and comments, read as it reads them.
TEST(JetParser, ReadsEachBackendsTextsAndCommentsAsItDoes) {
  struct Case {
    const char* name;
    const char* where;
    Dialect dialect;
    const char* written;
  };
  // In "not on the file", the file's reading does not end a -- comment at a carriage return. The
  // OR and its comparison therefore lie inside the comment, and only "(lPKId = 1)" is left. The
  // server ends the comment at the carriage return and reads both comparisons.
  constexpr Case kCases[] = {
      {"a carriage return ends a comment on the server", "lPKId = 1 -- x\rOR lPKId = 2",
       Dialect::kPostgres, "((lpkid = 1) OR (lpkid = 2))"},
      {"not on the file", "lPKId = 1 -- x\rOR lPKId = 2", Dialect::kSqlite, "(lPKId = 1)"},
      {"comments nest on the server", "lPKId = 1 /* a /* b */ c */", Dialect::kPostgres,
       "(lpkid = 1)"},
      {"E'' and dollar quotes on the server", "sTipo <> E'x\\'y' AND sTipo <> $q$ -- ' $q$",
       Dialect::kPostgres, "((stipo <> 'x''y') AND (stipo <> ' -- '' '))"},
      {"a backslash stays itself on the server", "sTipo = '\\'", Dialect::kPostgres,
       "(stipo = E'\\\\')"},
      {"a backtick name on the file", "`sTipo` = 'O'", Dialect::kSqlite, "(sTipo = 'O')"},
      {"a query's name in brackets after its parenthesis on the server",
       "lPKId IN (SELECT [q].lPKId FROM (SELECT lPKId FROM Chiamate) [q])", Dialect::kPostgres,
       "(lpkid IN (SELECT q.lpkid FROM (SELECT lpkid FROM chiamate) AS q))"},
      {"an array and a subscript on the server",
       "lPKId = ANY(ARRAY[1,2]) OR [lPKId] = (ARRAY[7,8])[2]", Dialect::kPostgres,
       "((lpkid = ANY (ARRAY[1, 2])) OR (lpkid = (ARRAY[7, 8])[2]))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Written w = WrittenFor(std::string("SELECT * FROM Chiamate WHERE ") + c.where, c.dialect);
    // On the server the written names come out in lower case, as the expected texts show. The
    // table name in the prefix follows the same rule, so the whole statement can be compared.
    const std::string table = c.dialect == Dialect::kPostgres ? "chiamate" : "Chiamate";
    EXPECT_EQ(w.sql, "SELECT * FROM " + table + " WHERE " + c.written);
  }
}

// A refusal names the setting a place lies in and the character it lies at
// there; what is missing at the end of one, that setting.
TEST(JetParser, APlaceInASettingIsNamedByTheSetting) {
  struct Case {
    const char* where;
    const char* cause;
  };
  constexpr Case kCases[] = {
      {"lPKId < 3 AND IsNull(sGiorno_c -- manca",
       "manca la parentesi chiusa di IsNull( in Where, al carattere 15"},
      {"lPKId < 3 AND", "si aspettava un valore e c'è ORDER alla fine di Where"},
      {"città = 'è' AND [Data finale]", "nome sconosciuto città in Where, al carattere 1"},
      {"sTipo = 'è /* x",
       "il testo finisce dentro un testo tra apici aperto da ' in Where, al carattere 9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    // The two spaces before WHERE belong to the text whose offsets the places below are computed
    // against. Any change to this string must keep them in step.
    const std::string where = c.where, order = "dData";
    const std::string text = "SELECT * FROM Chiamate  WHERE " + where + " ORDER BY " + order;
    // rfind takes the last "dData", the ORDER BY term, so an occurrence of the same word inside
    // the WHERE text could not be taken for it.
    const size_t w = text.find(where), o = text.rfind(order);
    // Each place is a half-open range of 0-based offsets into the text, with its setting's name.
    // {14, 22} covers "Chiamate". A refusal inside a range is reported 1-based from that range's
    // start. In the first case, IsNull begins at the where text's fifteenth character, so the
    // message says "in Where, al carattere 15".
    const Place places[] = {
        {14, 22, "Table"}, {w, w + where.size(), "Where"}, {o, o + order.size(), "Order"}};
    try {
      // The places are passed, so refusals are reported against settings rather than against the
      // whole text.
      WrittenFor(text, Dialect::kSqlite, places);
      ADD_FAILURE() << "read";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()), c.cause);
    }
  }
}

// A text refused on both backends, and the beginning its message must have.
struct Alike {
  const char* text;
  const char* cause;  // how the refusal begins
};

// Each of `read` read on both forms, each of `refused` refused on both with
// its cause.
void ReadOrRefusedAlike(std::span<const std::string> read, std::span<const Alike> refused) {
  // Every text in `read` must be read and written without throwing, on both backends.
  for (const std::string& text : read) {
    SCOPED_TRACE(text);
    for (Dialect d : {Dialect::kSqlite, Dialect::kPostgres}) EXPECT_NO_THROW(WrittenFor(text, d));
  }
  for (const Alike& c : refused) {
    SCOPED_TRACE(c.text);
    // Each refused text is tried on both backends. The helper's text is the whole statement, with
    // no prefix added.
    for (Dialect d : {Dialect::kSqlite, Dialect::kPostgres}) {
      try {
        WrittenFor(c.text, d);
        ADD_FAILURE() << "read";
      } catch (const Refused& e) {
        // Only the start of the message is compared, so short causes can stand for long messages.
        // The full message is printed when they differ.
        EXPECT_TRUE(std::string(e.what()).starts_with(c.cause)) << e.what();
      }
    }
  }
}

// A query that groups its rows reads a column of its tables only inside
// Count, Sum, Avg, Min or Max or as a term of its GROUP BY, as Jet: the
// file would give the column of any row of the group. Sum and Avg take
// numbers and dates. Both forms refuse alike, with the place.
TEST(JetParser, AGroupedQueryReadsAColumnOnlyInsideAnAggregateOrAsAGroupTerm) {
  // These must all be read. They cover an aggregate inside a window over grouped rows, a subquery
  // that reads its own table's columns inside an aggregate, a HAVING on a group term, aggregates
  // with no GROUP BY beside constants, and a window count with no grouping.
  constexpr const char* kRead[] = {
      "SELECT c.sSito, COUNT(*) FROM Chiamate c GROUP BY sSito ORDER BY c.sSito",
      "SELECT UCase(sSito) AS s, Len(sSito) + COUNT(*) FROM Chiamate GROUP BY sSito ORDER BY 1",
      "SELECT Format(dData, 'yyyy-mm') AS m, SUM(cCosto1_c) FROM Chiamate "
      "GROUP BY Format(dData, 'yyyy-mm') ORDER BY m DESC",
      "SELECT sSito, COUNT(*) AS n FROM Chiamate GROUP BY 1 ORDER BY n, COUNT(*)",
      "SELECT sSito, dData, SUM(SUM(cCosto1_c)) OVER (PARTITION BY sSito ORDER BY dData) "
      "FROM Chiamate GROUP BY sSito, dData",
      "SELECT c.sSito, (SELECT MAX(s.sNome) FROM Siti s WHERE s.sCodice = c.sSito) "
      "FROM Chiamate c GROUP BY c.sSito",
      "SELECT s.sCodice FROM Siti s WHERE 1 < (SELECT COUNT(*) FROM Chiamate c WHERE "
      "c.sSito = s.sCodice AND c.sTipo = s.sNome)",
      "SELECT sSito, sTipo FROM Chiamate GROUP BY sSito, sTipo HAVING sTipo = 'O'",
      "SELECT COUNT(*), 'tutte', #1/1/2025#, SUM(dDurata) * 24, AVG(bSwing) FROM Derivati, "
      "Chiamate",
      "SELECT sSito, COUNT(*) OVER (PARTITION BY sTipo) FROM Chiamate",
  };
  // The place is that of the column refused. In the first case, "SELECT " is 7 characters, so
  // sSito is at character 8. In the third case, grouping by d.sSito does not make c.sSito a term,
  // even though the join makes them equal.
  constexpr Alike kRefused[] = {
      {"SELECT sSito, SUM(cCosto1_c) FROM Chiamate",
       "sSito non è un termine di GROUP BY né sta dentro Count, Sum, Avg, Min o Max (Jet "
       "rifiuta la query) al carattere 8 del testo"},
      {"SELECT sSito, [sDerivato], COUNT(*) FROM Chiamate GROUP BY sSito",
       "[sDerivato] non è un termine di GROUP BY"},
      {"SELECT c.sSito FROM Chiamate c JOIN Derivati d ON d.sSito = c.sSito GROUP BY d.sSito",
       "c.sSito non è un termine di GROUP BY"},
      {"SELECT sSito FROM Chiamate GROUP BY sSito HAVING COUNT(*) > 1 ORDER BY sTipo",
       "sTipo non è un termine di GROUP BY né sta dentro Count, Sum, Avg, Min o Max (Jet "
       "rifiuta la query) al carattere 72 del testo"},
      {"SELECT sSito FROM Chiamate GROUP BY sSito HAVING lScatti > 1", "lScatti non è un termine"},
      {"SELECT sSito, RANK() OVER (ORDER BY dData) FROM Chiamate GROUP BY sSito",
       "dData non è un termine"},
      {"SELECT Format(dData, 'yyyy') FROM Chiamate GROUP BY Format(dData, 'yyyy-mm')",
       "dData non è un termine"},
      {"SELECT * FROM Siti GROUP BY sCodice",
       "* in una query che raggruppa le righe (GROUP BY, Count, Sum, Avg, Min, Max): nominare "
       "le colonne (Jet la rifiuta) al carattere 8 del testo"},
      {"SELECT SUM(sSito) FROM Chiamate",
       "SUM( vuole un numero o una data, e qui ha un testo al carattere 12 del testo"},
      {"SELECT sTipo, Avg(sNumero) FROM Chiamate GROUP BY sTipo",
       "Avg( vuole un numero o una data"},
  };
  // The helper takes a span of std::string, so the array of C strings is copied into a vector
  // first. kRefused converts to its span directly.
  ReadOrRefusedAlike(std::vector<std::string>(std::begin(kRead), std::end(kRead)), kRefused);
}

// A function of texts reads a text or a whole number (its digits, as Jet
// writes it); a number with decimals, money, a date or a truth would be
// written by the computer's regional settings, and is refused on both
// forms, as & and CStr refuse it. A union whose arms give one column
// values of kinds no column holds together is refused alike.
TEST(JetParser, FunctionsOfTextsTakeTextsAndWholeNumbersAlike) {
  // Each argument here is a text or a whole number: a column, an integer division with \, or a
  // CLng.
  constexpr const char* kRead[] = {
      "Left(lPKId, 1) = '1'",
      "Len(lPKId) = 2",
      "InStr(lPKId, '1') = 1",
      "InStr(2, sNumero, lScatti) > 0",
      "UCase(lScatti \\ 2) = '1'",
      "Trim(CLng(lScatti)) = '3'",
      "Mid(lPKId, 2) = Right(lPKId, 1)",
      "Val(lScatti) = 3",
  };
  // "/" and "* 1.0" give numbers with decimals even from whole-number columns, so they are refused
  // like the other kinds of value. The place is the offending argument: Left begins at character
  // 30, and its argument at 35. In the UNION case, character 41 is lPKId, the second arm's column.
  constexpr Alike kRefused[] = {
      {"SELECT * FROM Chiamate WHERE Left(lPKId / 2, 3) = '2'",
       "Left( leggerebbe un numero come testo secondo le impostazioni internazionali del "
       "computer, che la selezione non conosce: usare Format al carattere 35 del testo"},
      {"SELECT * FROM Chiamate WHERE Len(rDifferenzaPerc_c) = 4", "Len( leggerebbe un numero"},
      {"SELECT * FROM Chiamate WHERE Right(cCosto1_c, 1) = '0'", "Right( leggerebbe un numero"},
      {"SELECT * FROM Chiamate WHERE Mid(lPKId * 1.0, 1) = '1'", "Mid( leggerebbe un numero"},
      {"SELECT * FROM Chiamate WHERE UCase(dData) = 'X'", "UCase( leggerebbe una data"},
      {"SELECT * FROM Chiamate WHERE Trim(lPKId > 1) = 'X'", "Trim( leggerebbe un valore vero"},
      {"SELECT * FROM Chiamate WHERE InStr(sNumero, lPKId / 4) = 1", "InStr( leggerebbe un numero"},
      {"SELECT * FROM Chiamate WHERE Val(rDifferenzaPerc_c) = 1", "Val( leggerebbe un numero"},
      {"SELECT dData FROM Chiamate UNION SELECT lPKId FROM Chiamate",
       "le query unite da UNION danno nella colonna 1 una data e un numero (Jet lo rifiuta: tipo "
       "non corrispondente) al carattere 41 del testo"},
      {"SELECT lPKId, sTipo FROM Chiamate UNION ALL SELECT lPKId, lScatti FROM Chiamate",
       "le query unite da UNION ALL danno nella colonna 2 un testo e un numero"},
  };
  // Each WHERE text is wrapped into a whole statement, because the helper reads whole statements.
  std::vector<std::string> read;
  for (const char* where : kRead)
    read.push_back(std::string("SELECT * FROM Chiamate WHERE ") + where);
  ReadOrRefusedAlike(read, kRefused);
}

}  // namespace
}  // namespace narvos::db::jet

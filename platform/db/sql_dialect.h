// Translation of the SQL the system writes (Jet / SQL Server dialect, as the
// programs build it by concatenation) into the dialect of each backend.
//
// The text is read as the backend reads it: on the server a block comment
// nests and a "--" comment ends at a carriage return as well as at a line
// feed; a file ends a block comment at its first "*/" and a "--" comment at
// a line feed. Nothing inside a text, a quoted name or a comment is
// translated; a comment read whole becomes one blank, one left open stays as
// written. A text the server could read otherwise (a backslash in a plain
// text, which it reads as an escape when standard_conforming_strings is
// off) is given to it as written wherever the two readings part it
// differently.
//
// Covered, outside quoted text and comments:
//   ODBC escapes   {d 'yyyy-mm-dd'}, {t 'hh:mm:ss'}, {ts 'yyyy-mm-dd hh:mm:ss'}
//                  -> SQLite: the day number (REAL); PostgreSQL: TIMESTAMP '…'
//   Jet dates      #yyyy-mm-dd[ hh:mm:ss]#, #m/d/yyyy[ hh:mm:ss]# (US order, as Jet)
//                  -> as the escapes
//   Booleans       True / False -> -1 / 0, a column's stored truth (Jet's),
//                  wherever they stand ("x = True", "IN (True)", "VALUES
//                  (False)"), except right after IS [NOT] and compared with
//                  a condition in parentheses ("(a <= 5) = True"): as written
//   Identifiers    [name] -> name, or "name" when it is no plain identifier
//                  or a keyword (lower-cased on the server, as it folds
//                  plain names); on the server a '[' after ARRAY, inside an
//                  array, right after ')' or ']', or in "[]" is no name
//   TOP n          SELECT [DISTINCT] TOP n … -> SELECT [DISTINCT] … LIMIT n
//   Functions      SQLite file: registered as SQL functions (see
//                  sqlite_functions.cc): len, cdbl, clng, cint, ccur, cstr, ucase,
//                  lcase, mid, nz, now, date (clng and cint round halves to
//                  even and fail beyond Jet's Long and Integer); iif and trim
//                  are SQLite's own; isnull(x) -> (x IS NULL) (ISNULL is a
//                  keyword); left and right -> substr (LEFT and RIGHT are
//                  words of SQLite's joins).
//                  SQLite through ODBC and PostgreSQL: rewritten —
//                  len->length, cdbl/clng/cint/ccur/cstr->CAST, ucase->upper,
//                  lcase->lower, mid->substr, left/right (substr on SQLite),
//                  nz->coalesce, isnull(x)->(x IS NULL), iif->CASE (PostgreSQL),
//                  now()->the local date and time, date()->today.
//   FROM ( t )     PostgreSQL: a lone table in parentheses loses them (Jet
//                  writes "FROM ( GruppoDiDestinazioni )").
//   SELECT … INTO  recognised by ParseSelectInto (run as a make-table; "IN
//                  'file'" attaches another SQLite file).
// Each backend's own functions (SQLite's substr, PostgreSQL's…) pass through,
// and so do a file's backtick names and the server's dollar-quoted and E''
// texts, each read whole.
// Not covered: Format() and other VBA functions in SQL, '&' as concatenation,
// double-quoted text literals, Jet's '*' and '?' LIKE wildcards (the system
// writes '%'), a LIKE pattern or comparison on a date column given as text.
// An administrator's selection and diaginfo's export query are not
// translated here: a parser reads them (platform/db/jet/).
//
// The reading by tokens these share is in sql_tokens.{h,cc} (with the count
// of statements); the reading of statements (make-table, CREATE TABLE,
// keys-only SELECT, leading WITH) in sql_statements.cc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/values.h"

namespace narvos::db::internal {

enum class Dialect { kSqlite, kSqliteOdbc, kPostgres };

// The deepest nesting of parentheses (and of the parser's expressions and
// queries, platform/db/jet/) read: far beyond what anyone writes by hand,
// well within what both backends parse.
inline constexpr int kMaxNesting = 100;

// Rewrites one statement for the dialect. A text that nests parentheses
// deeper than kMaxNesting is refused with DbError kSyntax.
std::string TranslateSql(std::string_view sql, Dialect dialect);

// "SELECT list INTO target [IN 'file'] FROM …" split into its target, the
// external database (empty when none) and the SELECT without INTO.
struct SelectInto {
  std::string target;
  std::string external_db;
  std::string select_sql;
};
std::optional<SelectInto> ParseSelectInto(std::string_view sql);

// Splits a script into statements at ';' outside quotes; "--" comments and
// blank statements are dropped.
std::vector<std::string> SplitScript(std::string_view script);

// Parsed "CREATE TABLE name ( … )": each item is a column definition
// (name, declared type text, rest) or a table constraint (whole text).
struct CreateTableItem {
  bool is_constraint = false;
  std::string name;
  std::string type;  // "TEXT(50)", "COUNTER", "LONG", …
  std::string rest;  // "NOT NULL", "CONSTRAINT x PRIMARY KEY", …
  std::string text;  // the whole item for a constraint
};
struct CreateTableStmt {
  std::string table;
  std::vector<CreateTableItem> items;
};
std::optional<CreateTableStmt> ParseCreateTable(std::string_view sql);

// Leading keyword of a statement, upper-cased ("SELECT", "CREATE", …).
std::string LeadingKeyword(std::string_view sql);

// The parameters ("?") of a piece of SQL; those inside texts, quoted
// names, ODBC escapes and comments are not counted.
size_t CountParameters(std::string_view sql);

// What a text in a backend's own dialect holds, read as that backend reads
// it: how many statements (a ';' ends one; blanks and comments alone make
// none), the leading keyword of the first (upper-cased, after any "(";
// empty when it begins with no word), and whether the text ends inside a
// quoted text, a quoted name or a comment. PostgreSQL's dollar quotes, E''
// texts and nested comments count there; a plain text is read both with
// and without backslash escapes (the server's standard_conforming_strings
// may be either), and the reading with more statements is given. Also
// whether a word UNION, INTERSECT or EXCEPT stands in it, outside texts,
// quoted names and comments.
struct StatementShape {
  size_t statements = 0;
  std::string leading_keyword;
  bool unterminated = false;
  bool set_operator = false;
};
StatementShape ShapeOfStatements(std::string_view native_sql, Dialect dialect);

// Whether a backend reads `word` as part of its grammar (SQLite's keywords,
// PostgreSQL's reserved words, TRUE and FALSE): as a name it needs quotes.
bool IsSqlKeyword(std::string_view word);
// A date as a literal of the dialect: the day number on a file, a
// TIMESTAMP on the server.
std::string DateLiteralFor(Date date, Dialect dialect);

// Identifier as written ([x], "x" and plain names), without its quotes.
std::string UnquoteIdentifier(std::string_view name);

// The expression of the result column called `alias` ("cdbl(x) as alias")
// in a SELECT list, or empty.
std::string SelectExpressionFor(std::string_view select_sql, std::string_view alias);
// Whether a reading of the native text `sql` token by token sees it as
// every backend reads it: texts in single quotes, names in double quotes
// or brackets, comments, each closed. Anything else (a backtick name, a
// dollar-quoted text, a backslash, so an E'' text that escapes, an ODBC
// escape or a '#', a bracketed name holding a quote or a comment's start, a
// block comment holding another "/*" (the server nests them) or a "--"
// comment holding a carriage return (the server ends it there)) it does not
// claim to read.
bool ReadWholeByTokens(std::string_view sql);
// "SELECT * FROM table [WHERE …] [ORDER BY …]" over `table` itself with
// `key_column` in place of '*': a statement that gives the same rows in the
// same order as the one given, read without the other columns. Empty for
// any other text: another table, a view, a join, an alias, a LIMIT, OFFSET
// or FETCH, a GROUP BY or HAVING, a compound, a number in the ORDER BY (a
// position), a window function (OVER), or a text not read whole by tokens
// (ReadWholeByTokens).
std::string KeyOnlySelect(std::string_view select_sql, std::string_view table,
                          std::string_view key_column);
// The first table named after FROM in a SELECT, or empty.
std::string FirstFromTable(std::string_view select_sql);
// Whether a SELECT orders its result itself: an ORDER BY outside every
// parenthesis (a subquery's order says nothing of the result's). A text
// that is not read whole by tokens counts as ordered: its rows are kept in
// the order it gives them.
bool OrdersItsResult(std::string_view select_sql);

// One common table expression of a query's leading WITH: its name (without
// its quotes) and where its definition's parentheses lie in the text (the
// offset of its "(" and one past its ")").
struct CommonTable {
  std::string name;
  size_t body_begin = 0;
  size_t body_end = 0;
};
// The common table expressions of the WITH [RECURSIVE] that opens a query,
// in the order written; nullopt when the query opens with none, or for
// what a reading by tokens could misread (ReadWholeByTokens).
std::optional<std::vector<CommonTable>> LeadingCommonTables(std::string_view select_sql);

}  // namespace narvos::db::internal

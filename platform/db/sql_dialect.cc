#include "platform/db/sql_dialect.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/db/values.h"

namespace narvos::db::internal {

namespace {

enum class Tok { kWord, kNumber, kString, kIdent, kEscape, kHash, kPunct, kSpace };

// A comment is a blank token that keeps its text; `open` marks a text,
// name or block comment left open to the end of the text.
struct Token {
  Tok type;
  std::string text;
  bool open = false;
};

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80);
}

// How a text is read where the backends read it differently. The plain
// reading is a file's (SQLite's): a block comment ends at the first "*/",
// a "--" comment at a line feed, and "[…]" is a name. The server's
// (PostgreSQL's) nests block comments, ends a "--" comment at a carriage
// return as well, and reads a '[' that opens an array (after ARRAY, or
// inside one), a subscript (right after ')' or ']') or an empty "[]" as a
// bracket, not as a name; with `backslash`, a backslash also escapes the
// next character in a plain text (standard_conforming_strings off).
struct Reading {
  bool server = false;
  bool backslash = false;
};

Reading ReadingOf(Dialect dialect) { return {dialect == Dialect::kPostgres, false}; }

bool IsComment(const Token& t) {
  return t.type == Tok::kSpace && t.text.size() >= 2 &&
         ((t.text[0] == '-' && t.text[1] == '-') || (t.text[0] == '/' && t.text[1] == '*'));
}

// A token as a text rebuilt from tokens holds it: a comment read whole is one
// blank.
std::string_view Written(const Token& t) {
  return IsComment(t) && !t.open ? std::string_view(" ") : std::string_view(t.text);
}

// Whether the last token other than blanks is the word ARRAY.
bool AfterArray(const std::vector<Token>& out) {
  for (size_t k = out.size(); k-- > 0;) {
    if (out[k].type == Tok::kSpace) continue;
    const std::string& w = out[k].text;
    return out[k].type == Tok::kWord && w.size() == 5 &&
           std::equal(w.begin(), w.end(), "ARRAY",
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  }
  return false;
}

// The readings of comments and quotes that the tokens and the statement
// count share. Each starts at the character that opens what it reads and
// moves `i` past it, to the end of the text where it is left open.

// A "--" comment, to the line end: a line feed, and on the server a carriage
// return too.
void SkipLineComment(std::string_view s, size_t& i, bool server) {
  while (i < s.size() && s[i] != '\n' && !(server && s[i] == '\r')) ++i;
}

// A block comment, to its "*/"; on the server block comments nest. Whether
// it was left open.
bool SkipBlockComment(std::string_view s, size_t& i, bool server) {
  int depth = 1;
  i += 2;
  while (i < s.size() && depth > 0) {
    if (server && s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return depth > 0;
}

// A text or name quoted by `q`: `q` twice is the quote itself; with
// `escapes`, a backslash escapes the next character. Whether it was left
// open.
bool SkipQuoted(std::string_view s, size_t& i, char q, bool escapes) {
  ++i;
  while (i < s.size()) {
    if (escapes && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      ++i;
      return false;
    }
    ++i;
  }
  i = s.size();
  return true;
}

// The length of the server's dollar quote tag at `i` ("$tag$", the tag may
// be empty; "$1" is a parameter), 0 where none opens there (after a word
// character, or no closing '$'). `scanned`, where given, is set where the
// reading of the would-be tag stopped.
size_t DollarTagAt(std::string_view s, size_t i, size_t* scanned = nullptr) {
  size_t j = i + 1;
  if (s[i] != '$' || (i > 0 && IsWordChar(s[i - 1]))) {
    if (scanned != nullptr) *scanned = j;
    return 0;
  }
  if (j < s.size() && !std::isdigit(static_cast<unsigned char>(s[j]))) {
    while (j < s.size() && s[j] != '$' && IsWordChar(s[j])) ++j;
  }
  if (scanned != nullptr) *scanned = j;
  return j < s.size() && s[j] == '$' ? j - i + 1 : 0;
}

// A dollar quote whose tag, `tag` characters long, opens at `i`, to the same
// tag. Whether it was left open.
bool SkipDollarQuoted(std::string_view s, size_t& i, size_t tag) {
  const size_t e = s.find(s.substr(i, tag), i + tag);
  i = e == std::string_view::npos ? s.size() : e + tag;
  return e == std::string_view::npos;
}

// Splits `s` into tokens as `reading` reads it; with `significant` set,
// stops once that many tokens other than blanks and "(" have been read (the
// rest of the text is not looked at).
std::vector<Token> Tokenize(std::string_view s, size_t significant = SIZE_MAX, Reading reading = {}) {
  std::vector<Token> out;
  size_t i = 0;
  size_t seen = 0;
  int brackets = 0;  // the server's array brackets open
  while (i < s.size()) {
    if (!out.empty() && out.back().type != Tok::kSpace &&
        !(out.back().type == Tok::kPunct && out.back().text == "(") && ++seen >= significant) {
      break;
    }
    char c = s[i];
    size_t start = i;
    // $tag$ … $tag$ (the server's dollar quotes; the tag may be empty, and
    // $1 is a parameter): one text, whatever it holds.
    if (c == '$') {
      if (const size_t tag = DollarTagAt(s, i)) {
        const bool open = SkipDollarQuoted(s, i, tag);
        out.push_back({Tok::kString, std::string(s.substr(start, i - start)), open});
        continue;
      }
    }
    if (c == '`') {
      // A backtick name (a file's), `` inside it being one backtick.
      const bool open = SkipQuoted(s, i, '`', false);
      out.push_back({Tok::kIdent, std::string(s.substr(start, i - start)), open});
    } else if (c == '\'') {
      const bool open = SkipQuoted(s, i, '\'', reading.backslash);
      out.push_back({Tok::kString, std::string(s.substr(start, i - start)), open});
    } else if (c == '"') {
      const bool open = SkipQuoted(s, i, '"', false);
      out.push_back({Tok::kIdent, std::string(s.substr(start, i - start)), open});
    } else if (reading.server && c == '[' &&
               (brackets > 0 || (i > 0 && (s[i - 1] == ')' || s[i - 1] == ']')) ||
                (i + 1 < s.size() && s[i + 1] == ']') || AfterArray(out))) {
      ++i;
      ++brackets;
      out.push_back({Tok::kPunct, "["});
    } else if (c == ']' && brackets > 0) {
      ++i;
      --brackets;
      out.push_back({Tok::kPunct, "]"});
    } else if (c == '[') {
      size_t e = s.find(']', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
      out.push_back({Tok::kIdent, std::string(s.substr(start, i - start)), e == std::string_view::npos});
    } else if (c == '{') {
      // An ODBC escape runs to the matching '}' outside quotes.
      ++i;
      bool in_q = false;
      while (i < s.size()) {
        if (s[i] == '\'') in_q = !in_q;
        else if (s[i] == '}' && !in_q) { ++i; break; }
        ++i;
      }
      out.push_back({Tok::kEscape, std::string(s.substr(start, i - start))});
    } else if (c == '#') {
      // Jet's "#…#" date, when nothing in it would open a text, a name or a
      // comment: a date holds none, and the server reads '#' as an operator,
      // a file as a parameter's mark, so the quote after it opens a text.
      const size_t e = s.find('#', i + 1);
      const std::string_view body =
          e == std::string_view::npos ? std::string_view() : s.substr(i + 1, e - i - 1);
      if (e != std::string_view::npos && e - i < 40 &&
          body.find_first_of("'\"`[{$") == std::string_view::npos &&
          body.find("--") == std::string_view::npos && body.find("/*") == std::string_view::npos) {
        i = e + 1;
        out.push_back({Tok::kHash, std::string(s.substr(start, i - start))});
      } else {
        ++i;
        out.push_back({Tok::kPunct, "#"});
      }
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Tok::kSpace, std::string(s.substr(start, i - start))});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // A comment to the line end counts as blank.
      SkipLineComment(s, i, reading.server);
      out.push_back({Tok::kSpace, std::string(s.substr(start, i - start))});
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // A block comment counts as blank too.
      const bool open = SkipBlockComment(s, i, reading.server);
      out.push_back({Tok::kSpace, std::string(s.substr(start, i - start)), open});
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && s[i + 1] == '\'' &&
               (i == 0 || !IsWordChar(s[i - 1]))) {
      // E'…' (the server's): a backslash escapes the next character.
      ++i;
      const bool open = SkipQuoted(s, i, '\'', true);
      out.push_back({Tok::kString, std::string(s.substr(start, i - start)), open});
    } else if (IsWordStart(c)) {
      while (i < s.size() && IsWordChar(s[i])) ++i;
      out.push_back({Tok::kWord, std::string(s.substr(start, i - start))});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({Tok::kNumber, std::string(s.substr(start, i - start))});
    } else {
      ++i;
      // Two-character operators stay together.
      if (i < s.size() && ((c == '<' && (s[i] == '>' || s[i] == '=')) || (c == '>' && s[i] == '=') ||
                           (c == '!' && s[i] == '=') || (c == '|' && s[i] == '|'))) {
        ++i;
      }
      out.push_back({Tok::kPunct, std::string(s.substr(start, i - start))});
    }
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string StringContent(std::string_view quoted) {
  // 'it''s' -> it's
  std::string out;
  if (quoted.size() < 2) return out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    out += quoted[i];
    if (quoted[i] == '\'' && quoted[i + 1] == '\'') ++i;
  }
  return out;
}

std::string DayNumberLiteral(Date d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d.value);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string PgTimestampLiteral(Date d) {
  CivilDateTime c = ToCivil(d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d'", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::string DateLiteral(Date d, Dialect dialect) {
  return dialect == Dialect::kPostgres ? PgTimestampLiteral(d) : DayNumberLiteral(d);
}

// "{d '2024-03-15'}" etc.; nullopt when it is no date escape.
std::optional<Date> ParseEscape(std::string_view esc) {
  std::string_view body = esc.substr(1, esc.size() >= 2 ? esc.size() - 2 : 0);
  body = Trim(body);
  size_t sp = body.find_first_of(" \t'");
  if (sp == std::string_view::npos) return std::nullopt;
  std::string kind = FoldCase(Trim(body.substr(0, sp)));
  std::string_view rest = Trim(body.substr(sp));
  if (rest.size() < 2 || rest.front() != '\'' || rest.back() != '\'') return std::nullopt;
  std::string content = StringContent(rest);
  if (kind == "d" || kind == "ts") return ParseDateTime(content);
  if (kind == "t") {
    auto t = ParseDateTime(content);
    if (!t) return std::nullopt;
    return TimePart(*t);
  }
  return std::nullopt;
}

// "#3/15/2024#", "#2024-03-15 10:00:00#" (Jet reads slashes as month/day/year).
std::optional<Date> ParseHashDate(std::string_view tok) {
  std::string body(Trim(tok.substr(1, tok.size() - 2)));
  if (body.empty()) return std::nullopt;
  int m, d, y;
  char rest[32] = {0};
  int n = 0;
  if (std::sscanf(body.c_str(), "%d/%d/%d%n", &m, &d, &y, &n) == 3) {
    if (y < 100) y += y < 30 ? 2000 : 1900;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d%s", y, m, d, body.c_str() + n);
    return ParseDateTime(iso);
  }
  (void)rest;
  return ParseDateTime(body);
}

bool IsPlainIdentifier(std::string_view s) {
  if (s.empty() || !IsWordStart(s[0])) return false;
  for (char c : s) {
    if (!IsWordChar(c)) return false;
  }
  return true;
}

// Words that a backend reads as part of its grammar, not as a name: a name
// in brackets that is one of them is kept in quotes. SQLite's keywords and
// PostgreSQL's reserved ones (and those it takes for no function or type
// name), with TRUE and FALSE.
bool IsKeyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {
      "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYSE", "ANALYZE", "AND",
      "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "ATTACH", "AUTHORIZATION", "AUTOINCREMENT",
      "BEFORE", "BEGIN", "BETWEEN", "BINARY", "BOTH", "BY", "CASCADE", "CASE", "CAST", "CHECK",
      "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONCURRENTLY", "CONFLICT", "CONSTRAINT",
      "CREATE", "CROSS", "CURRENT", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE",
      "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE",
      "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP",
      "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE", "EXISTS", "EXPLAIN",
      "FAIL", "FALSE", "FETCH", "FILTER", "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FREEZE",
      "FROM", "FULL", "GENERATED", "GLOB", "GRANT", "GROUP", "GROUPS", "HAVING", "IF", "IGNORE",
      "ILIKE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD",
      "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY", "LAST", "LATERAL", "LEADING", "LEFT",
      "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "MATCH", "MATERIALIZED", "NATURAL", "NO",
      "NOT", "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "ONLY", "OR", "ORDER",
      "OTHERS", "OUTER", "OVER", "OVERLAPS", "PARTITION", "PLACING", "PLAN", "PRAGMA",
      "PRECEDING", "PRIMARY", "QUERY", "RAISE", "RANGE", "RECURSIVE", "REFERENCES", "REGEXP",
      "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RETURNING", "RIGHT", "ROLLBACK",
      "ROW", "ROWS", "SAVEPOINT", "SELECT", "SESSION_USER", "SET", "SIMILAR", "SOME",
      "SYMMETRIC", "TABLE", "TABLESAMPLE", "TEMP", "TEMPORARY", "THEN", "TIES", "TO",
      "TRAILING", "TRANSACTION", "TRIGGER", "TRUE", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE",
      "USER", "USING", "VACUUM", "VALUES", "VARIADIC", "VERBOSE", "VIEW", "VIRTUAL", "WHEN",
      "WHERE", "WINDOW", "WITH", "WITHOUT"};
  const std::string upper = Upper(word);
  return std::binary_search(std::begin(kKeywords), std::end(kKeywords), upper);
}

bool IsPunct(const Token& t, std::string_view text) {
  return t.type == Tok::kPunct && t.text == text;
}
bool IsWord(const Token& t, std::string_view upper) {
  return t.type == Tok::kWord && Upper(t.text) == upper;
}

bool Compares(const Token& t) {
  return t.type == Tok::kPunct && (t.text == "=" || t.text == "<>" || t.text == "!=" ||
                                   t.text == "<" || t.text == ">" || t.text == "<=" ||
                                   t.text == ">=");
}

struct Translator {
  Dialect dialect;
  const std::vector<Token>& toks;

  size_t SkipSpace(size_t i, size_t end) const {
    while (i < end && toks[i].type == Tok::kSpace) ++i;
    return i;
  }
  // The index just past the last token before `i` (from `begin` on) that is
  // no blank; `begin` when there is none.
  size_t SkipSpaceBack(size_t i, size_t begin) const {
    while (i > begin && toks[i - 1].type == Tok::kSpace) --i;
    return i;
  }

  // Whether TRUE or FALSE at `i` stays the database's own rather than Jet's
  // -1 or 0: right after IS [NOT], and compared with a parenthesised
  // condition, "(a <= 5) = TRUE" (whose truth is the database's 1 or true,
  // never -1). Anywhere else it is Jet's stored truth.
  bool KeepsItsTruth(size_t i, size_t begin, size_t end) const {
    const size_t prev = SkipSpaceBack(i, begin);
    if (prev > begin && IsWord(toks[prev - 1], "NOT")) {
      const size_t k = SkipSpaceBack(prev - 1, begin);
      if (k > begin && IsWord(toks[k - 1], "IS")) return true;
    }
    if (prev > begin && IsWord(toks[prev - 1], "IS")) return true;
    if (prev > begin && Compares(toks[prev - 1])) {
      const size_t k = SkipSpaceBack(prev - 1, begin);
      if (k > begin && IsPunct(toks[k - 1], ")")) {
        const size_t open = OpeningParen(k - 1, begin);
        if (open < k - 1 && HoldsACondition(open, k, begin)) return true;
      }
    }
    const size_t after = SkipSpace(i + 1, end);
    if (after < end && Compares(toks[after])) {
      const size_t k = SkipSpace(after + 1, end);
      if (k < end && IsPunct(toks[k], "(") && HoldsACondition(k, MatchParen(k, end), begin)) {
        return true;
      }
    }
    return false;
  }

  // Index of the '(' matching the ')' at `close`; `close` itself when there
  // is none.
  size_t OpeningParen(size_t close, size_t begin) const {
    int depth = 0;
    for (size_t k = close + 1; k-- > begin;) {
      if (toks[k].type != Tok::kPunct) continue;
      if (toks[k].text == ")") {
        ++depth;
      } else if (toks[k].text == "(" && --depth == 0) {
        return k;
      }
    }
    return close;
  }

  // Whether the parentheses from `open` to just past `close_end` group a
  // condition: a comparison, AND, OR, NOT, IS, LIKE, IN, BETWEEN, EXISTS…
  // at their own level, outside a CASE. A call's arguments ("nz(b, 0)") and
  // a subquery are no condition.
  bool HoldsACondition(size_t open, size_t close_end, size_t begin) const {
    const size_t prev = SkipSpaceBack(open, begin);
    if (prev > begin && (toks[prev - 1].type == Tok::kIdent ||
                         (toks[prev - 1].type == Tok::kWord && !IsKeyword(toks[prev - 1].text)))) {
      return false;
    }
    const size_t first = SkipSpace(open + 1, close_end);
    if (first < close_end && (IsWord(toks[first], "SELECT") || IsWord(toks[first], "WITH") ||
                              IsWord(toks[first], "VALUES"))) {
      return false;
    }
    static constexpr std::string_view kConditions[] = {
        "AND",  "BETWEEN", "EXISTS", "GLOB",    "ILIKE", "IN",     "IS",     "ISNULL",
        "LIKE", "MATCH",   "NOT",    "NOTNULL", "OR",    "REGEXP", "SIMILAR"};
    int depth = 0;
    int cases = 0;
    for (size_t k = open + 1; k + 1 < close_end; ++k) {
      const Token& t = toks[k];
      if (t.type == Tok::kPunct) {
        if (t.text == "(") {
          ++depth;
        } else if (t.text == ")") {
          --depth;
        } else if (depth == 0 && cases == 0 && (Compares(t) || t.text == "~")) {
          return true;
        }
      } else if (t.type == Tok::kWord && depth == 0) {
        const std::string upper = Upper(t.text);
        if (upper == "CASE") {
          ++cases;
        } else if (upper == "END" && cases > 0) {
          --cases;
        } else if (cases == 0 &&
                   std::binary_search(std::begin(kConditions), std::end(kConditions), upper)) {
          return true;
        }
      }
    }
    return false;
  }

  // Index just past the ')' matching the '(' at `open`.
  size_t MatchParen(size_t open, size_t end) const {
    int depth = 0;
    for (size_t i = open; i < end; ++i) {
      if (toks[i].type != Tok::kPunct) continue;
      if (toks[i].text == "(") ++depth;
      else if (toks[i].text == ")" && --depth == 0) return i + 1;
    }
    return end;
  }

  std::vector<std::string> Args(size_t open, size_t close_end) const {
    std::vector<std::string> args;
    size_t start = open + 1;
    int depth = 0;
    size_t last = close_end - 1;  // the ')'
    for (size_t i = open + 1; i < last; ++i) {
      if (toks[i].type != Tok::kPunct) continue;
      if (toks[i].text == "(") ++depth;
      else if (toks[i].text == ")") --depth;
      else if (toks[i].text == "," && depth == 0) {
        args.push_back(Run(start, i));
        start = i + 1;
      }
    }
    std::string lastarg = Run(start, last);
    if (!args.empty() || !std::string(Trim(lastarg)).empty()) args.push_back(lastarg);
    // Arguments keep inner blanks, not the ones around them.
    for (auto& a : args) a = std::string(Trim(a));
    return args;
  }

  // The number of arguments of the call whose '(' is at `open`, counted as
  // Args counts them, without translating them.
  size_t ArgCount(size_t open, size_t close_end) const {
    size_t commas = 0;
    bool last_has_text = false;
    int depth = 0;
    const size_t last = close_end - 1;
    for (size_t i = open + 1; i < last; ++i) {
      const Token& t = toks[i];
      if (t.type == Tok::kPunct && t.text == "(") ++depth;
      else if (t.type == Tok::kPunct && t.text == ")") --depth;
      if (t.type == Tok::kPunct && t.text == "," && depth == 0) {
        ++commas;
        last_has_text = false;
      } else if (t.type != Tok::kSpace) {
        last_has_text = true;
      }
    }
    return commas > 0 || last_has_text ? commas + 1 : 0;
  }

  // Whether Function rewrites a call of `fname` with `n` arguments in this
  // dialect; a call it keeps is not worth translating its arguments for.
  bool Rewrites(const std::string& fname, size_t n) const {
    if (fname == "isnull" && n == 1) return true;
    if (dialect == Dialect::kSqlite) return false;
    const bool pg = dialect == Dialect::kPostgres;
    if (n == 1 && (fname == "len" || fname == "cdbl" || fname == "clng" || fname == "cint" ||
                   fname == "ccur" || fname == "cstr" || fname == "ucase" || fname == "lcase")) {
      return true;
    }
    if (fname == "mid" && (n == 2 || n == 3)) return true;
    if (!pg && (fname == "left" || fname == "right") && n == 2) return true;
    if (fname == "nz" && (n == 1 || n == 2)) return true;
    if (pg && fname == "iif" && n == 3) return true;
    return (fname == "now" || fname == "date") && n == 0;
  }

  // Rewrites a function call; nullopt leaves it as written.
  std::optional<std::string> Function(const std::string& fname, const std::vector<std::string>& a) const {
    size_t n = a.size();
    // ISNULL is an operator keyword in SQLite, so the call is rewritten there too.
    if (fname == "isnull" && n == 1) return "(" + std::string(Trim(a[0])) + " IS NULL)";
    if (dialect == Dialect::kSqlite) return std::nullopt;
    bool pg = dialect == Dialect::kPostgres;
    auto arg = [&](size_t i) { return "(" + std::string(Trim(a[i])) + ")"; };
    if (fname == "len" && n == 1) return "length(" + a[0] + ")";
    if (fname == "cdbl" && n == 1) return "CAST(" + arg(0) + (pg ? " AS double precision)" : " AS REAL)");
    if (fname == "clng" && n == 1) return "CAST(round" + arg(0) + (pg ? " AS integer)" : " AS INTEGER)");
    if (fname == "cint" && n == 1) return "CAST(round" + arg(0) + (pg ? " AS smallint)" : " AS INTEGER)");
    if (fname == "ccur" && n == 1)
      return pg ? "CAST(" + arg(0) + " AS numeric(19,4))" : "round(" + arg(0) + ", 4)";
    if (fname == "cstr" && n == 1) return "CAST(" + arg(0) + " AS " + (pg ? "text)" : "TEXT)");
    if (fname == "ucase" && n == 1) return "upper(" + a[0] + ")";
    if (fname == "lcase" && n == 1) return "lower(" + a[0] + ")";
    if (fname == "mid" && (n == 2 || n == 3))
      return "substr(" + a[0] + ", " + a[1] + (n == 3 ? ", " + a[2] : "") + ")";
    if (!pg && fname == "left" && n == 2) return "substr(" + a[0] + ", 1, " + a[1] + ")";
    if (!pg && fname == "right" && n == 2)
      return "CASE WHEN " + arg(1) + " <= 0 THEN '' ELSE substr(" + a[0] + ", -" + arg(1) + ") END";
    if (fname == "nz" && (n == 1 || n == 2)) return "coalesce(" + a[0] + ", " + (n == 2 ? a[1] : "''") + ")";
    if (pg && fname == "iif" && n == 3)
      return "(CASE WHEN " + arg(0) + " THEN " + a[1] + " ELSE " + a[2] + " END)";
    if (fname == "now" && n == 0)
      return pg ? "LOCALTIMESTAMP(0)" : "(julianday('now', 'localtime') - 2415018.5)";
    if (fname == "date" && n == 0)
      return pg ? "CAST(CURRENT_DATE AS timestamp)"
                : "(julianday('now', 'localtime', 'start of day') - 2415018.5)";
    return std::nullopt;
  }

  std::string Run(size_t begin, size_t end) const {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
      const Token& t = toks[i];
      switch (t.type) {
        case Tok::kEscape: {
          auto d = ParseEscape(t.text);
          out += d ? DateLiteral(*d, dialect) : t.text;
          break;
        }
        case Tok::kHash: {
          auto d = ParseHashDate(t.text);
          out += d ? DateLiteral(*d, dialect) : t.text;
          break;
        }
        case Tok::kIdent:
          if (t.text[0] == '[') {
            std::string name = t.text.substr(1, t.text.size() >= 2 ? t.text.size() - 2 : 0);
            const bool keyword = IsKeyword(name);
            if (IsPlainIdentifier(name) && !keyword) {
              out += name;
            } else {
              // A keyword in quotes is a name; on the server, in the letters
              // the name has unquoted.
              if (keyword && dialect == Dialect::kPostgres) name = FoldCase(name);
              out += '"';
              for (char c : name) {
                out += c;
                if (c == '"') out += '"';
              }
              out += '"';
            }
          } else {
            out += t.text;
          }
          break;
        case Tok::kSpace:
          // One left open stays, for the backend to refuse or read as it does.
          out += Written(t);
          break;
        case Tok::kWord: {
          std::string low = FoldCase(t.text);
          bool qualified = (i > begin && toks[i - 1].type == Tok::kPunct && toks[i - 1].text == ".") ||
                           (i + 1 < end && toks[i + 1].type == Tok::kPunct && toks[i + 1].text == ".");
          if (!qualified && (low == "true" || low == "false") && !KeepsItsTruth(i, begin, end)) {
            out += low == "true" ? "-1" : "0";
            break;
          }
          size_t j = SkipSpace(i + 1, end);
          if (!qualified && j < end && toks[j].type == Tok::kPunct && toks[j].text == "(") {
            size_t close = MatchParen(j, end);
            if (Rewrites(low, ArgCount(j, close))) {
              if (auto rewritten = Function(low, Args(j, close))) {
                out += *rewritten;
                i = close - 1;
                break;
              }
            }
            // Not rewritten: kept as written, its arguments translated in turn
            // (each token once).
            out += t.text;
            break;
          }
          out += t.text;
          break;
        }
        case Tok::kPunct:
          if (dialect == Dialect::kPostgres && t.text == "(") {
            // Jet's "FROM ( Tabella )": PostgreSQL takes no parentheses around
            // a lone table.
            const size_t prev = SkipSpaceBack(i, begin);
            size_t name = SkipSpace(i + 1, end);
            size_t close = name < end ? SkipSpace(name + 1, end) : end;
            if (prev > begin && toks[prev - 1].type == Tok::kWord &&
                (EqualsNoCase(toks[prev - 1].text, "FROM") || EqualsNoCase(toks[prev - 1].text, "JOIN")) &&
                name < end && (toks[name].type == Tok::kWord || toks[name].type == Tok::kIdent) && close < end &&
                toks[close].type == Tok::kPunct && toks[close].text == ")") {
              out += Run(name, name + 1);
              i = close;
              break;
            }
          }
          out += t.text;
          break;
        default:
          out += t.text;
      }
    }
    return out;
  }
};

// Moves "TOP n" of a leading SELECT to a LIMIT at the end.
std::string MoveTop(std::vector<Token>& toks) {
  size_t i = 0;
  while (i < toks.size() && toks[i].type == Tok::kSpace) ++i;
  if (i >= toks.size() || toks[i].type != Tok::kWord || Upper(toks[i].text) != "SELECT") return {};
  size_t j = i + 1;
  while (j < toks.size() && toks[j].type == Tok::kSpace) ++j;
  if (j < toks.size() && toks[j].type == Tok::kWord &&
      (Upper(toks[j].text) == "DISTINCT" || Upper(toks[j].text) == "DISTINCTROW")) {
    ++j;
    while (j < toks.size() && toks[j].type == Tok::kSpace) ++j;
  }
  if (j >= toks.size() || toks[j].type != Tok::kWord || Upper(toks[j].text) != "TOP") return {};
  size_t k = j + 1;
  while (k < toks.size() && toks[k].type == Tok::kSpace) ++k;
  if (k >= toks.size() || toks[k].type != Tok::kNumber) return {};
  std::string n = toks[k].text;
  size_t e = k + 1;
  if (e < toks.size() && toks[e].type == Tok::kSpace) ++e;
  toks.erase(toks.begin() + static_cast<long>(j), toks.begin() + static_cast<long>(e));
  return n;
}

}  // namespace

bool IsSqlKeyword(std::string_view word) { return IsKeyword(word); }

std::string DateLiteralFor(Date date, Dialect dialect) { return DateLiteral(date, dialect); }

std::string TranslateSql(std::string_view sql, Dialect dialect) {
  const Reading reading = ReadingOf(dialect);
  std::vector<Token> toks = Tokenize(sql, SIZE_MAX, reading);
  if (reading.server && sql.find('\\') != std::string_view::npos) {
    // The server may read a backslash in a plain text as an escape
    // (standard_conforming_strings off): where that reading parts the text
    // otherwise, the text is not read as surely as the server reads it,
    // and it runs as written.
    Reading escaped = reading;
    escaped.backslash = true;
    const std::vector<Token> other = Tokenize(sql, SIZE_MAX, escaped);
    if (other.size() != toks.size() ||
        !std::equal(toks.begin(), toks.end(), other.begin(),
                    [](const Token& a, const Token& b) { return a.text == b.text; })) {
      return std::string(sql);
    }
  }
  std::string limit = MoveTop(toks);
  Translator tr{dialect, toks};
  std::string out = tr.Run(0, toks.size());
  if (!limit.empty()) {
    // Before a trailing ';' and blanks.
    size_t e = out.size();
    while (e > 0 && (std::isspace(static_cast<unsigned char>(out[e - 1])) || out[e - 1] == ';')) --e;
    out = out.substr(0, e) + " LIMIT " + limit;
  }
  return out;
}

std::optional<SelectInto> ParseSelectInto(std::string_view sql) {
  std::vector<Token> toks = Tokenize(sql);
  size_t i = 0;
  while (i < toks.size() && toks[i].type == Tok::kSpace) ++i;
  if (i >= toks.size() || toks[i].type != Tok::kWord || Upper(toks[i].text) != "SELECT") return std::nullopt;
  int depth = 0;
  for (size_t j = i + 1; j < toks.size(); ++j) {
    const Token& t = toks[j];
    if (t.type == Tok::kPunct && t.text == "(") ++depth;
    if (t.type == Tok::kPunct && t.text == ")") --depth;
    if (depth != 0 || t.type != Tok::kWord) continue;
    std::string up = Upper(t.text);
    if (up == "FROM") return std::nullopt;
    if (up != "INTO") continue;
    SelectInto r;
    size_t k = j + 1;
    while (k < toks.size() && toks[k].type == Tok::kSpace) ++k;
    if (k >= toks.size()) return std::nullopt;
    r.target = UnquoteIdentifier(toks[k].text);
    size_t after = k + 1;
    size_t m = after;
    while (m < toks.size() && toks[m].type == Tok::kSpace) ++m;
    if (m < toks.size() && toks[m].type == Tok::kWord && Upper(toks[m].text) == "IN") {
      size_t p = m + 1;
      while (p < toks.size() && toks[p].type == Tok::kSpace) ++p;
      if (p < toks.size()) {
        const std::string& q = toks[p].text;
        if (q.size() >= 2 && (q[0] == '\'' || q[0] == '"')) {
          // A quote inside the quoted name is written twice.
          const char quote = q[0];
          for (size_t x = 1; x + 1 < q.size(); ++x) {
            r.external_db += q[x];
            if (q[x] == quote && q[x + 1] == quote) ++x;
          }
        } else {
          r.external_db = q;
        }
        after = p + 1;
      }
    }
    std::string sel;
    for (size_t x = 0; x < j; ++x) sel += Written(toks[x]);
    size_t rest = after;
    if (!sel.empty() && sel.back() == ' ') {
      while (rest < toks.size() && toks[rest].type == Tok::kSpace) ++rest;
    }
    for (size_t x = rest; x < toks.size(); ++x) sel += Written(toks[x]);
    r.select_sql = sel;
    return r;
  }
  return std::nullopt;
}

std::vector<std::string> SplitScript(std::string_view script) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    size_t b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      size_t e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (c == '\'' || c == '"') {
      const size_t start = i;
      SkipQuoted(script, i, c, false);
      cur.append(script.substr(start, i - start));
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      SkipLineComment(script, i, false);
    } else if (c == ';') {
      flush();
      ++i;
    } else {
      cur += c;
      ++i;
    }
  }
  flush();
  return out;
}

size_t CountParameters(std::string_view sql) {
  // With no text, name, escape, date or comment in it, every "?" is one.
  size_t n = 0;
  bool plain = true;
  for (const char c : sql) {
    if (c == '?') {
      ++n;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[' || c == '{' || c == '#' || c == '$' ||
               c == '-' || c == '/') {
      plain = false;
      break;
    }
  }
  if (plain) return n;
  n = 0;
  for (const Token& t : Tokenize(sql)) {
    if (t.type == Tok::kPunct && t.text == "?") ++n;
  }
  return n;
}

std::string LeadingKeyword(std::string_view sql) {
  auto toks = Tokenize(sql, 1);
  for (const auto& t : toks) {
    if (t.type == Tok::kSpace) continue;
    if (t.type == Tok::kPunct && t.text == "(") continue;
    return t.type == Tok::kWord ? Upper(t.text) : std::string();
  }
  return {};
}

std::string UnquoteIdentifier(std::string_view name) {
  name = Trim(name);
  if (name.size() >= 2 && ((name.front() == '[' && name.back() == ']') ||
                           (name.front() == '"' && name.back() == '"') ||
                           (name.front() == '`' && name.back() == '`'))) {
    std::string out;
    char q = name.front() == '[' ? ']' : name.front();
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      out += name[i];
      if (name[i] == q && name[i + 1] == q) ++i;
    }
    return out;
  }
  return std::string(name);
}

std::optional<CreateTableStmt> ParseCreateTable(std::string_view sql) {
  std::vector<Token> toks = Tokenize(sql);
  std::vector<size_t> words;
  size_t i = 0;
  auto next = [&](size_t from) {
    while (from < toks.size() && toks[from].type == Tok::kSpace) ++from;
    return from;
  };
  i = next(0);
  if (i >= toks.size() || Upper(toks[i].text) != "CREATE") return std::nullopt;
  i = next(i + 1);
  if (i >= toks.size() || Upper(toks[i].text) != "TABLE") return std::nullopt;
  i = next(i + 1);
  if (i >= toks.size()) return std::nullopt;
  CreateTableStmt ct;
  ct.table = UnquoteIdentifier(toks[i].text);
  i = next(i + 1);
  // "owner.table": keep the last part.
  while (i < toks.size() && toks[i].text == ".") {
    i = next(i + 1);
    if (i < toks.size()) ct.table = UnquoteIdentifier(toks[i].text);
    i = next(i + 1);
  }
  if (i >= toks.size() || toks[i].text != "(") return std::nullopt;
  // Split items at top-level commas up to the matching ')'.
  std::vector<std::vector<Token>> items(1);
  int depth = 0;
  for (size_t j = i + 1; j < toks.size(); ++j) {
    const Token& t = toks[j];
    if (t.type == Tok::kPunct && t.text == "(") ++depth;
    if (t.type == Tok::kPunct && t.text == ")") {
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && t.type == Tok::kPunct && t.text == ",") {
      items.emplace_back();
      continue;
    }
    items.back().push_back(t);
  }
  for (auto& it : items) {
    while (!it.empty() && it.front().type == Tok::kSpace) it.erase(it.begin());
    while (!it.empty() && it.back().type == Tok::kSpace) it.pop_back();
    if (it.empty()) continue;
    CreateTableItem item;
    std::string first = Upper(it[0].text);
    if (it[0].type == Tok::kWord &&
        (first == "CONSTRAINT" || first == "PRIMARY" || first == "UNIQUE" || first == "FOREIGN" ||
         first == "CHECK")) {
      item.is_constraint = true;
      for (auto& t : it) item.text += Written(t);
      ct.items.push_back(item);
      continue;
    }
    item.name = UnquoteIdentifier(it[0].text);
    size_t k = 1;
    while (k < it.size() && it[k].type == Tok::kSpace) ++k;
    if (k < it.size()) {
      item.type = it[k].text;
      ++k;
      // "TEXT (50)", "TEXT(50)", "DOUBLE PRECISION"
      size_t m = k;
      while (m < it.size() && it[m].type == Tok::kSpace) ++m;
      if (m < it.size() && it[m].text == "(") {
        while (m < it.size() && it[m].text != ")") {
          if (it[m].type != Tok::kSpace) item.type += it[m].text;
          ++m;
        }
        if (m < it.size()) item.type += ")";
        k = m + 1;
      }
    }
    for (; k < it.size(); ++k) item.rest += Written(it[k]);
    item.rest = std::string(Trim(item.rest));
    ct.items.push_back(item);
  }
  return ct;
}

std::string SelectExpressionFor(std::string_view select_sql, std::string_view alias) {
  std::vector<Token> toks = Tokenize(select_sql);
  size_t i = 0;
  while (i < toks.size() && toks[i].type == Tok::kSpace) ++i;
  if (i >= toks.size() || Upper(toks[i].text) != "SELECT") return {};
  // Items of the select list up to FROM.
  std::vector<std::vector<Token>> items(1);
  int depth = 0;
  for (size_t j = i + 1; j < toks.size(); ++j) {
    const Token& t = toks[j];
    if (t.type == Tok::kPunct && t.text == "(") ++depth;
    if (t.type == Tok::kPunct && t.text == ")") --depth;
    if (depth == 0 && t.type == Tok::kWord && Upper(t.text) == "FROM") break;
    if (depth == 0 && t.type == Tok::kPunct && t.text == ",") {
      items.emplace_back();
      continue;
    }
    if (t.type != Tok::kSpace) items.back().push_back(t);
  }
  for (const auto& it : items) {
    if (it.size() >= 3 && Upper(it[it.size() - 2].text) == "AS" &&
        EqualsNoCase(UnquoteIdentifier(it.back().text), alias)) {
      std::string expr;
      for (size_t k = 0; k + 2 < it.size(); ++k) expr += it[k].text;
      return expr;
    }
  }
  return {};
}

namespace {

// The index of the first word `upper` (upper-cased) outside every
// parenthesis from token `from` on (itself outside them), or toks.size().
size_t TopLevelWord(const std::vector<Token>& toks, std::string_view upper, size_t from = 0) {
  int depth = 0;
  for (size_t j = from; j < toks.size(); ++j) {
    const Token& t = toks[j];
    if (t.type == Tok::kPunct && t.text == "(") ++depth;
    if (t.type == Tok::kPunct && t.text == ")") --depth;
    if (depth == 0 && t.type == Tok::kWord && Upper(t.text) == upper) return j;
  }
  return toks.size();
}

}  // namespace

namespace {

// Where a query's outermost result list lies in its tokens: `items` holds,
// for each item, the indexes of its tokens other than blanks.
struct ResultListTokens {
  std::vector<Token> toks;
  std::vector<std::vector<size_t>> items;
};

bool Misreadable(std::string_view sql) { return !ReadWholeByTokens(sql); }

std::optional<ResultListTokens> ResultListOf(std::string_view sql) {
  if (Misreadable(sql)) return std::nullopt;
  ResultListTokens r;
  r.toks = Tokenize(sql);
  const std::vector<Token>& toks = r.toks;
  size_t k = TopLevelWord(toks, "SELECT");
  if (k == toks.size()) return std::nullopt;
  auto next = [&](size_t from) {
    while (from < toks.size() && toks[from].type == Tok::kSpace) ++from;
    return from;
  };
  k = next(k + 1);
  if (k < toks.size() && toks[k].type == Tok::kWord &&
      (Upper(toks[k].text) == "DISTINCT" || Upper(toks[k].text) == "ALL")) {
    k = next(k + 1);
  }
  if (k < toks.size() && toks[k].type == Tok::kWord && Upper(toks[k].text) == "TOP") {
    k = next(next(k + 1) + 1);
  }
  static const char* const kEnd[] = {"FROM",      "WHERE",  "GROUP", "HAVING", "ORDER",
                                     "LIMIT",     "UNION",  "INTERSECT", "EXCEPT", "WINDOW",
                                     "INTO",      "OFFSET", "FETCH", "FOR"};
  r.items.emplace_back();
  int depth = 0;
  for (; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.type == Tok::kSpace) continue;
    if (t.type == Tok::kPunct && t.text == "(") ++depth;
    if (t.type == Tok::kPunct && t.text == ")" && --depth < 0) break;
    if (depth == 0) {
      if (t.type == Tok::kPunct && t.text == ";") break;
      if (t.type == Tok::kWord) {
        const std::string w = Upper(t.text);
        bool end = false;
        for (const char* e : kEnd) end = end || w == e;
        if (end) break;
      }
      if (t.type == Tok::kPunct && t.text == ",") {
        r.items.emplace_back();
        continue;
      }
    }
    r.items.back().push_back(k);
  }
  for (const auto& item : r.items) {
    if (item.empty()) return std::nullopt;
  }
  return r;
}

// Words that end an expression without naming it.
bool EndsAnExpression(const std::string& upper) {
  return upper == "END" || upper == "NULL" || upper == "TRUE" || upper == "FALSE" ||
         upper == "CURRENT_DATE" || upper == "CURRENT_TIME" || upper == "CURRENT_TIMESTAMP" ||
         upper == "ASC" || upper == "DESC";
}

// Words after which a name is an operand, not an alias.
bool TakesAnOperand(const std::string& upper) {
  return upper == "AS" || upper == "IS" || upper == "NOT" || upper == "AND" || upper == "OR" ||
         upper == "COLLATE" || upper == "LIKE" || upper == "GLOB" || upper == "IN" ||
         upper == "BETWEEN" || upper == "THEN" || upper == "ELSE" || upper == "WHEN" ||
         upper == "CASE" || upper == "DISTINCT" || upper == "ESCAPE";
}

}  // namespace

namespace {

// How many of an item's last tokens give its alias: 2 for "AS name", 1 for a
// name that follows the expression directly, 0 for none.
size_t AliasLength(const std::vector<Token>& toks, const std::vector<size_t>& item) {
  if (item.size() < 2) return 0;
  const Token& last = toks[item.back()];
  if (last.type != Tok::kWord && last.type != Tok::kIdent && last.type != Tok::kString) return 0;
  const Token& before = toks[item[item.size() - 2]];
  const std::string up = before.type == Tok::kWord ? Upper(before.text) : "";
  if (up == "AS") return 2;
  if (last.type != Tok::kString &&
      !(last.type == Tok::kWord && EndsAnExpression(Upper(last.text))) &&
      ((before.type == Tok::kWord && !TakesAnOperand(up)) || before.type == Tok::kIdent ||
       before.type == Tok::kNumber || before.type == Tok::kString ||
       (before.type == Tok::kPunct && before.text == ")"))) {
    return 1;
  }
  return 0;
}

// Reads what carries the value of one result item (its tokens without the
// alias, blanks left out).
class ValueReader {
 public:
  ValueReader(const std::vector<Token>& toks, std::vector<size_t> expr)
      : toks_(toks), expr_(std::move(expr)), skip_(expr_.size(), false) {}

  ValueSource Read() {
    Scan(0, expr_.size());
    ValueSource out;
    if (opaque_) return out;
    const size_t kinds = (columns_.empty() ? 0 : 1) + (casts_.empty() ? 0 : 1) + (counts_ ? 1 : 0);
    if (kinds != 1 || columns_.size() > 1 || casts_.size() > 1) return out;
    if (!columns_.empty()) {
      out.kind = ValueSource::Kind::kColumn;
      out.column = columns_.front();
    } else if (!casts_.empty()) {
      out.kind = ValueSource::Kind::kCast;
      out.cast_type = casts_.front();
    } else {
      out.kind = ValueSource::Kind::kCount;
    }
    out.averaged = averaged_;
    out.summed = summed_;
    out.arithmetic = arithmetic_;
    return out;
  }

 private:
  const Token& At(size_t p) const { return toks_[expr_[p]]; }
  // The position of the ")" that closes the "(" at `open`, or `end`.
  size_t Close(size_t open, size_t end) const {
    int depth = 0;
    for (size_t p = open; p < end; ++p) {
      if (IsPunct(At(p), "(")) ++depth;
      if (IsPunct(At(p), ")") && --depth == 0) return p;
    }
    return end;
  }
  // The END that closes the CASE at `p`, or `end`.
  size_t EndOfCase(size_t p, size_t end) const {
    int depth = 0;
    for (; p < end; ++p) {
      if (IsWord(At(p), "CASE")) ++depth;
      if (IsWord(At(p), "END") && --depth == 0) return p;
    }
    return end;
  }
  void Skip(size_t from, size_t to) {
    for (size_t p = from; p <= to && p < skip_.size(); ++p) skip_[p] = true;
  }
  // A window or a filter after a call that closes at `close`: it chooses
  // rows, and carries no value.
  void SkipWindow(size_t close, size_t end) {
    size_t p = close + 1;
    if (p + 1 < end && IsWord(At(p), "FILTER") && IsPunct(At(p + 1), "(")) {
      const size_t c = Close(p + 1, end);
      Skip(p, c);
      p = c + 1;
    }
    if (p < end && IsWord(At(p), "OVER")) {
      if (p + 1 < end && IsPunct(At(p + 1), "(")) {
        Skip(p, Close(p + 1, end));
      } else {
        Skip(p, p + 1);
      }
    }
  }
  void AddColumn(const std::string& name) {
    for (const std::string& c : columns_) {
      if (EqualsNoCase(c, name)) return;
    }
    columns_.push_back(name);
  }
  // A CASE from `p` to its END: the operand and each WHEN's condition choose
  // a branch; the THEN and ELSE branches carry the value.
  void ScanCase(size_t p, size_t end_of_case) {
    size_t branch = SIZE_MAX;  // where the branch being read began
    int depth = 0;
    for (size_t q = p + 1; q < end_of_case; ++q) {
      const Token& t = At(q);
      if (IsWord(t, "CASE")) ++depth;
      if (IsWord(t, "END")) --depth;
      if (depth > 0 || t.type != Tok::kWord) continue;
      const std::string up = Upper(t.text);
      if (up == "WHEN" || up == "ELSE") {
        if (branch != SIZE_MAX) Scan(branch, q);
        branch = up == "ELSE" ? q + 1 : SIZE_MAX;
      } else if (up == "THEN") {
        branch = q + 1;
      }
    }
    if (branch != SIZE_MAX) Scan(branch, end_of_case);
  }

  void Scan(size_t from, size_t end) {
    for (size_t p = from; p < end && !opaque_; ++p) {
      if (skip_[p]) continue;
      const Token& t = At(p);
      const bool call = p + 1 < end && IsPunct(At(p + 1), "(");
      if (t.type == Tok::kWord && call) {
        const std::string f = Upper(t.text);
        const size_t close = Close(p + 1, end);
        SkipWindow(close, end);
        if (f == "COUNT") {
          ++counts_;
          p = close;
        } else if (f == "CAST") {
          // The type after the AS inside it, its words one blank apart
          // ("double precision").
          std::string type;
          int depth = 0;
          bool after_as = false;
          bool after_word = false;
          for (size_t q = p + 2; q < close; ++q) {
            if (IsPunct(At(q), "(")) ++depth;
            if (IsPunct(At(q), ")")) --depth;
            if (after_as) {
              const bool word = At(q).type == Tok::kWord || At(q).type == Tok::kIdent ||
                                At(q).type == Tok::kNumber;
              if (word && after_word) type += ' ';
              type += At(q).text;
              after_word = word;
            } else if (depth == 0 && IsWord(At(q), "AS")) {
              after_as = true;
            }
          }
          if (type.empty()) opaque_ = true;
          bool known = false;
          for (const std::string& c : casts_) known = known || EqualsNoCase(c, type);
          if (!known) casts_.push_back(type);
          p = close;
        } else if (f == "SUM" || f == "TOTAL") {
          summed_ = true;
        } else if (f == "AVG") {
          averaged_ = true;
        } else if (f != "MIN" && f != "MAX" && f != "COALESCE" && f != "IFNULL" && f != "NZ" &&
                   f != "ABS") {
          // Any other function makes a value of its own.
          opaque_ = true;
        }
        continue;
      }
      if (IsWord(t, "CASE")) {
        const size_t e = EndOfCase(p, end);
        ScanCase(p, e);
        p = e;
        continue;
      }
      if (t.type == Tok::kWord || t.type == Tok::kIdent) {
        if (t.type == Tok::kWord) {
          const std::string up = Upper(t.text);
          if (up == "DISTINCT" || up == "ALL" || up == "NULL" || up == "TRUE" || up == "FALSE" ||
              up == "ASC" || up == "DESC") {
            continue;
          }
          // A condition, a subquery or a construct not read here: its
          // value is not one column's.
          if (TakesAnOperand(up) || EndsAnExpression(up) || up == "SELECT" || up == "EXISTS") {
            opaque_ = true;
            continue;
          }
        }
        // A qualifier names no column: the name after its "." does.
        if (p + 1 < end && IsPunct(At(p + 1), ".")) continue;
        AddColumn(UnquoteIdentifier(t.text));
        continue;
      }
      if (t.type == Tok::kPunct) {
        if (t.text == "+" || t.text == "-" || t.text == "*" || t.text == "/" || t.text == "%") {
          arithmetic_ = true;
        } else if (t.text != "(" && t.text != ")" && t.text != "," && t.text != "." &&
                   t.text != "?") {
          // A comparison, a concatenation: a value of another kind.
          opaque_ = true;
        }
      }
      // Numbers, texts and other constants carry no kind of their own.
    }
  }

  const std::vector<Token>& toks_;
  std::vector<size_t> expr_;
  std::vector<bool> skip_;
  std::vector<std::string> columns_, casts_;
  int counts_ = 0;
  bool opaque_ = false, averaged_ = false, summed_ = false, arithmetic_ = false;
};

}  // namespace

std::optional<std::vector<ResultItem>> ReadResultList(std::string_view select_sql) {
  const std::optional<ResultListTokens> list = ResultListOf(select_sql);
  if (!list) return std::nullopt;
  const std::vector<Token>& toks = list->toks;
  std::vector<ResultItem> out;
  for (const auto& item : list->items) {
    ResultItem r;
    const Token& last = toks[item.back()];
    r.star = last.type == Tok::kPunct && last.text == "*" &&
             (item.size() == 1 || (item.size() == 3 && toks[item[1]].text == "."));
    const size_t alias = r.star ? 0 : AliasLength(toks, item);
    if (alias == 2 && last.type == Tok::kString) {
      r.alias = StringContent(last.text);
    } else if (alias > 0) {
      r.alias = UnquoteIdentifier(last.text);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::vector<ValueSource>> ValueSources(std::string_view select_sql) {
  const std::optional<ResultListTokens> list = ResultListOf(select_sql);
  if (!list) return std::nullopt;
  std::vector<ValueSource> out;
  for (const auto& item : list->items) {
    const Token& last = list->toks[item.back()];
    if (last.type == Tok::kPunct && last.text == "*") {
      out.emplace_back();
      continue;
    }
    std::vector<size_t> expr(
        item.begin(), item.end() - static_cast<std::ptrdiff_t>(AliasLength(list->toks, item)));
    out.push_back(ValueReader(list->toks, std::move(expr)).Read());
  }
  return out;
}

bool ReadWholeByTokens(std::string_view sql) {
  // Texts and names only some backends read, and whatever the reading by
  // tokens would take for another thing: backtick names (a file's), dollar
  // quotes and E'' texts (the server's), backslash escapes, an ODBC escape
  // or a Jet date left in the native text ('#' is an operator on the
  // server).
  if (sql.find_first_of("`$\\{}#") != std::string_view::npos) return false;
  for (const Token& t : Tokenize(sql)) {
    if (t.open) return false;
    if (IsComment(t)) {
      // A comment the backends end alike: a block comment holding no other
      // opening (the server nests them, a file does not), a "--" comment
      // with no carriage return (the server ends it there, a file does not).
      const std::string_view inside = std::string_view(t.text).substr(2);
      if (t.text[0] == '/' ? inside.find("/*") != std::string_view::npos
                           : inside.find('\r') != std::string_view::npos) {
        return false;
      }
      continue;
    }
    if (t.type != Tok::kString && t.type != Tok::kIdent) continue;
    if (t.text.front() == '[') {
      // A name in brackets runs to the first ']' whatever it holds; one
      // that holds a quote or a comment's start may be read otherwise (the
      // server has no such names: a '[' there is a subscript).
      const std::string_view inside = std::string_view(t.text).substr(1, t.text.size() - 2);
      if (inside.find_first_of("'\"[") != std::string_view::npos ||
          inside.find("--") != std::string_view::npos || inside.find("/*") != std::string_view::npos) {
        return false;
      }
    }
  }
  // An E'…' text without a backslash reads as a plain one.
  return true;
}

std::string FirstFromTable(std::string_view select_sql) {
  std::vector<Token> toks = Tokenize(select_sql);
  for (size_t k = TopLevelWord(toks, "FROM") + 1; k < toks.size(); ++k) {
    if (toks[k].type == Tok::kSpace || toks[k].text == "(") continue;
    if (toks[k].type == Tok::kWord || toks[k].type == Tok::kIdent) return UnquoteIdentifier(toks[k].text);
    return {};
  }
  return {};
}

std::string KeyOnlySelect(std::string_view select_sql, std::string_view table,
                          std::string_view key_column) {
  // A text that a reading token by token could misread runs as written.
  if (!ReadWholeByTokens(select_sql)) return {};
  const std::vector<Token> toks = Tokenize(select_sql);
  std::vector<size_t> at;  // the tokens other than blanks
  for (size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].type != Tok::kSpace) at.push_back(k);
  }
  auto word = [&](size_t n, std::string_view upper) {
    return n < at.size() && toks[at[n]].type == Tok::kWord && Upper(toks[at[n]].text) == upper;
  };
  if (at.size() < 4 || !word(0, "SELECT") || toks[at[1]].text != "*" || !word(2, "FROM")) return {};
  const Token& name = toks[at[3]];
  if ((name.type != Tok::kWord && name.type != Tok::kIdent) ||
      !EqualsNoCase(UnquoteIdentifier(name.text), table)) {
    return {};
  }
  if (at.size() > 4 && !word(4, "WHERE") && !word(4, "ORDER")) return {};
  // The rest: a condition and an order, nothing that picks rows by the
  // order they come in (LIMIT, OFFSET, FETCH), groups them or joins other
  // queries' rows, and no order by a result column's position.
  int depth = 0;
  bool in_order = false;
  // Before the first operand of an ORDER BY term: SQLite takes a number
  // there as a position also inside parentheses or after a sign.
  bool term_start = false;
  for (size_t n = 4; n < at.size(); ++n) {
    const Token& t = toks[at[n]];
    if (term_start) {
      if (t.type == Tok::kNumber) return {};
      term_start = t.type == Tok::kPunct && (t.text == "(" || t.text == "+" || t.text == "-");
    }
    if (t.type == Tok::kPunct && t.text == "(") {
      ++depth;
      continue;
    }
    if (t.type == Tok::kPunct && t.text == ")") {
      if (--depth < 0) return {};
      continue;
    }
    if (t.type == Tok::kPunct && t.text == ";") return {};
    // A window function numbers or ranks the rows the statement reads: read
    // without their other columns, they may come in another order.
    if (IsWord(t, "OVER")) return {};
    if (depth > 0) continue;
    if (t.type == Tok::kNumber && in_order) return {};
    if (in_order && t.type == Tok::kPunct && t.text == ",") term_start = true;
    if (t.type != Tok::kWord) continue;
    const std::string w = Upper(t.text);
    if (w == "BY" && in_order) term_start = true;
    if (w == "ORDER") in_order = true;
    if (w == "LIMIT" || w == "OFFSET" || w == "FETCH" || w == "TOP" || w == "GROUP" ||
        w == "HAVING" || w == "WINDOW" || w == "UNION" || w == "INTERSECT" || w == "EXCEPT" ||
        w == "FOR") {
      return {};
    }
  }
  if (depth != 0) return {};
  std::string out;
  for (size_t k = 0; k < toks.size(); ++k) {
    out += k == at[1] ? std::string(key_column) : std::string(Written(toks[k]));
  }
  return out;
}

std::optional<std::vector<CommonTable>> LeadingCommonTables(std::string_view select_sql) {
  if (!ReadWholeByTokens(select_sql)) return std::nullopt;
  const std::vector<Token> toks = Tokenize(select_sql);
  // Offsets of the tokens other than blanks and comments.
  std::vector<size_t> at, offset;
  size_t pos = 0;
  for (size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].type != Tok::kSpace) {
      at.push_back(k);
      offset.push_back(pos);
    }
    pos += toks[k].text.size();
  }
  auto word = [&](size_t n, std::string_view upper) {
    return n < at.size() && toks[at[n]].type == Tok::kWord && Upper(toks[at[n]].text) == upper;
  };
  auto punct = [&](size_t n, std::string_view p) {
    return n < at.size() && toks[at[n]].type == Tok::kPunct && toks[at[n]].text == p;
  };
  // The index one past the ")" that closes the "(" at `n`, or 0.
  auto closing = [&](size_t n) -> size_t {
    int depth = 0;
    for (size_t m = n; m < at.size(); ++m) {
      if (punct(m, "(")) ++depth;
      if (punct(m, ")") && --depth == 0) return m + 1;
    }
    return 0;
  };
  size_t n = 0;
  if (!word(n++, "WITH")) return std::nullopt;
  if (word(n, "RECURSIVE")) ++n;
  std::vector<CommonTable> out;
  for (;;) {
    if (n >= at.size() || (toks[at[n]].type != Tok::kWord && toks[at[n]].type != Tok::kIdent)) {
      return std::nullopt;
    }
    CommonTable t;
    t.name = UnquoteIdentifier(toks[at[n++]].text);
    if (punct(n, "(") && (n = closing(n)) == 0) return std::nullopt;
    if (!word(n++, "AS")) return std::nullopt;
    if (word(n, "NOT")) ++n;
    if (word(n, "MATERIALIZED")) ++n;
    if (!punct(n, "(")) return std::nullopt;
    const size_t end = closing(n);
    if (end == 0) return std::nullopt;
    t.body_begin = offset[n];
    t.body_end = offset[end - 1] + 1;
    out.push_back(std::move(t));
    n = end;
    if (!punct(n, ",")) break;
    ++n;
  }
  return out;
}

bool OrdersItsResult(std::string_view select_sql) {
  // What the reading by tokens cannot tell keeps the order the statement
  // gives: it may have one of its own.
  if (!ReadWholeByTokens(select_sql)) return true;
  std::vector<Token> toks = Tokenize(select_sql);
  for (size_t j = TopLevelWord(toks, "ORDER"); j < toks.size(); j = TopLevelWord(toks, "ORDER", j + 1)) {
    size_t k = j + 1;
    while (k < toks.size() && toks[k].type == Tok::kSpace) ++k;
    if (k < toks.size() && toks[k].type == Tok::kWord && Upper(toks[k].text) == "BY") return true;
  }
  return false;
}

}  // namespace narvos::db::internal

namespace narvos::db::internal {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A text's statements as one reading of it sees them (see ShapeOfStatements).
StatementShape ScanStatements(std::string_view s, bool postgres, bool backslash_in_plain_texts) {
  StatementShape out;
  const size_t n = s.size();
  bool in_statement = false;  // the current statement has a token
  bool keyword_known = false;
  auto at = [&](size_t k) { return k < n ? s[k] : '\0'; };
  auto begin_token = [&](std::string_view word) {
    if (!in_statement && out.statements == 0 && !keyword_known) {
      keyword_known = true;
      out.leading_keyword = Upper(word);
    }
    in_statement = true;
  };
  size_t i = 0;
  while (i < n && !out.unterminated) {
    const char c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '-' && at(i + 1) == '-') {
      SkipLineComment(s, i, postgres);
    } else if (c == '/' && at(i + 1) == '*') {
      if (SkipBlockComment(s, i, postgres)) out.unterminated = true;
    } else if (c == ';') {
      if (in_statement) ++out.statements;
      in_statement = false;
      ++i;
    } else if (c == '\'') {
      begin_token({});
      if (SkipQuoted(s, i, '\'', backslash_in_plain_texts)) out.unterminated = true;
    } else if (c == '"' || (!postgres && c == '`')) {
      begin_token({});
      if (SkipQuoted(s, i, c, false)) out.unterminated = true;
    } else if (!postgres && c == '[') {
      begin_token({});
      const size_t e = s.find(']', i);
      if (e == std::string_view::npos) out.unterminated = true;
      i = e == std::string_view::npos ? n : e + 1;
    } else if (postgres && c == '$') {
      // $tag$ … $tag$; what is no tag is passed as far as it was read.
      size_t scanned = i;
      const size_t tag = DollarTagAt(s, i, &scanned);
      begin_token({});
      if (tag == 0) {
        i = scanned;
      } else if (SkipDollarQuoted(s, i, tag)) {
        out.unterminated = true;
      }
    } else if (IsWordStart(c)) {
      const size_t start = i;
      while (i < n && IsWordChar(s[i])) ++i;
      const std::string_view word = s.substr(start, i - start);
      begin_token(word);
      if (EqualsNoCase(word, "UNION") || EqualsNoCase(word, "INTERSECT") ||
          EqualsNoCase(word, "EXCEPT")) {
        out.set_operator = true;
      }
      // E'…' reads backslash escapes whatever the setting.
      if (postgres && at(i) == '\'' && word.size() == 1 && (word[0] == 'E' || word[0] == 'e')) {
        if (SkipQuoted(s, i, '\'', true)) out.unterminated = true;
      }
    } else {
      if (c != '(') begin_token({});
      ++i;
    }
  }
  if (in_statement) ++out.statements;
  return out;
}

}  // namespace

StatementShape ShapeOfStatements(std::string_view native_sql, Dialect dialect) {
  if (dialect != Dialect::kPostgres) return ScanStatements(native_sql, false, false);
  StatementShape standard = ScanStatements(native_sql, true, false);
  StatementShape escaped = ScanStatements(native_sql, true, true);
  if (escaped.unterminated && !standard.unterminated) return escaped;
  return escaped.statements > standard.statements ? escaped : standard;
}

}  // namespace narvos::db::internal

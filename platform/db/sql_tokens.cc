// Reading SQL text as each backend reads it (sql_tokens.h), and what the
// reading tells of a text as a whole: its statements, its parameters, its
// leading word, whether a reading by tokens reads it whole.
#include "platform/db/sql_tokens.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/db/values.h"

namespace narvos::db::internal {

namespace tokens {

namespace {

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

}  // namespace

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80);
}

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
size_t DollarTagAt(std::string_view s, size_t i, size_t* scanned) {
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
std::vector<Token> Tokenize(std::string_view s, size_t significant, Reading reading) {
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

}  // namespace tokens

using namespace tokens;

bool IsSqlKeyword(std::string_view word) { return IsKeyword(word); }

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

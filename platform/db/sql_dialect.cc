// The translation of the system's SQL (Jet / SQL Server, as the programs
// build it) into each backend's: the writing side of sql_dialect.h.
#include "platform/db/sql_dialect.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/db/db.h"
#include "platform/db/sql_tokens.h"
#include "platform/db/values.h"

namespace narvos::db::internal {

using namespace tokens;

namespace {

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
    // LEFT and RIGHT are words of SQLite's joins: its registered left() and
    // right() cannot be called by their names.
    if ((fname == "left" || fname == "right") && n == 2) return dialect != Dialect::kPostgres;
    if (dialect == Dialect::kSqlite) return false;
    const bool pg = dialect == Dialect::kPostgres;
    if (n == 1 && (fname == "len" || fname == "cdbl" || fname == "clng" || fname == "cint" ||
                   fname == "ccur" || fname == "cstr" || fname == "ucase" || fname == "lcase")) {
      return true;
    }
    if (fname == "mid" && (n == 2 || n == 3)) return true;
    if (fname == "nz" && (n == 1 || n == 2)) return true;
    if (pg && fname == "iif" && n == 3) return true;
    return (fname == "now" || fname == "date") && n == 0;
  }

  // Rewrites a function call; nullopt leaves it as written.
  std::optional<std::string> Function(const std::string& fname, const std::vector<std::string>& a) const {
    size_t n = a.size();
    // ISNULL is an operator keyword in SQLite, so the call is rewritten there too.
    if (fname == "isnull" && n == 1) return "(" + std::string(Trim(a[0])) + " IS NULL)";
    bool pg = dialect == Dialect::kPostgres;
    auto arg = [&](size_t i) { return "(" + std::string(Trim(a[i])) + ")"; };
    if (!pg && fname == "left" && n == 2) return "substr(" + a[0] + ", 1, " + a[1] + ")";
    if (!pg && fname == "right" && n == 2)
      return "CASE WHEN " + arg(1) + " <= 0 THEN '' ELSE substr(" + a[0] + ", -" + arg(1) + ") END";
    if (dialect == Dialect::kSqlite) return std::nullopt;
    if (fname == "len" && n == 1) return "length(" + a[0] + ")";
    if (fname == "cdbl" && n == 1) return "CAST(" + arg(0) + (pg ? " AS double precision)" : " AS REAL)");
    // The server casts a double to a whole number rounding halves to even,
    // as Jet does, and fails beyond the type's range.
    if (fname == "clng" && n == 1) {
      return pg ? "CAST(CAST(" + arg(0) + " AS double precision) AS integer)"
                : "CAST(round" + arg(0) + " AS INTEGER)";
    }
    if (fname == "cint" && n == 1) {
      return pg ? "CAST(CAST(" + arg(0) + " AS double precision) AS smallint)"
                : "CAST(round" + arg(0) + " AS INTEGER)";
    }
    if (fname == "ccur" && n == 1)
      return pg ? "CAST(" + arg(0) + " AS numeric(19,4))" : "round(" + arg(0) + ", 4)";
    if (fname == "cstr" && n == 1) return "CAST(" + arg(0) + " AS " + (pg ? "text)" : "TEXT)");
    if (fname == "ucase" && n == 1) return "upper(" + a[0] + ")";
    if (fname == "lcase" && n == 1) return "lower(" + a[0] + ")";
    if (fname == "mid" && (n == 2 || n == 3))
      return "substr(" + a[0] + ", " + a[1] + (n == 3 ? ", " + a[2] : "") + ")";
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

std::string DateLiteralFor(Date date, Dialect dialect) { return DateLiteral(date, dialect); }

std::string TranslateSql(std::string_view sql, Dialect dialect) {
  const Reading reading = ReadingOf(dialect);
  std::vector<Token> toks = Tokenize(sql, SIZE_MAX, reading);
  // The translation of a call goes as deep as the call: a nesting beyond
  // any written by hand is refused before it is read.
  int depth = 0;
  for (const Token& t : toks) {
    if (t.type == Tok::kPunct && t.text == "(" && ++depth > kMaxNesting) {
      throw DbError(ErrorCode::kSyntax, "l'istruzione annida più di " +
                                            std::to_string(kMaxNesting) +
                                            " parentesi una dentro l'altra");
    }
    if (t.type == Tok::kPunct && t.text == ")") --depth;
  }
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

}  // namespace narvos::db::internal

// The reading of statements by tokens (sql_dialect.h): a make-table's
// parts, a CREATE TABLE's columns, a SELECT's first table, its leading
// WITH, whether it orders its result, and the same SELECT reading its key
// alone.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/db/sql_dialect.h"
#include "platform/db/sql_tokens.h"
#include "platform/db/values.h"

namespace narvos::db::internal {

using namespace tokens;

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

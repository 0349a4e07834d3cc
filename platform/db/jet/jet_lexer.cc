/*
 * Splits a query's text into tokens, reading comments and quotes as the chosen dialect reads them.
 * Run repeatedly skips blanks and comments, then has Next take one token starting at i_; Next
 * picks a scanner by the first character and pushes the token with its byte span. No token or
 * comment runs past the limit the source gives for the stretch where it starts. Every malformed
 * token is refused through the source's Refuse, which throws. Lexer keeps state across tokens:
 * open parentheses, array depth and whether the last ')' closed a query, so that a '[' on the
 * server can be told from a bracketed name.
 */
#include "platform/db/jet/jet_lexer.h"

#include <cctype>
#include <string_view>

#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

// Any byte with the high bit set starts a word, so the bytes of a UTF-8 letter are read as part of
// a name.
bool IsWordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80);
}
bool IsWordChar(char c) {
  // '$' may continue a word but never start one.
  return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  // server_ is true only for the Postgres dialect; every other dialect is read as the file's SQL.
  Lexer(const Source& source, Dialect dialect)
      : src_(source), s_(source.text()), server_(dialect == Dialect::kPostgres) {}

  // Each Next either consumes at least one byte or throws, so the loop ends; the kEnd token begins
  // and ends at the text's size.
  std::vector<Token> Run() {
    while (true) {
      SkipBlanks();
      if (i_ >= s_.size()) break;
      Next();
    }
    out_.push_back({Tok::kEnd, "", s_.size(), s_.size()});
    return std::move(out_);
  }

 private:
  // Blanks and comments; a comment is a blank.
  void SkipBlanks() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '-' && At(i_ + 1) == '-') {
        // The comment also stops at its stretch's end; on the server a carriage return ends it too
        // and is then skipped as a blank.
        const size_t limit = src_.LimitAt(i_);
        while (i_ < limit && s_[i_] != '\n' && !(server_ && s_[i_] == '\r')) ++i_;
      } else if (c == '/' && At(i_ + 1) == '*') {
        BlockComment();
      } else {
        break;
      }
    }
  }

  // Returns NUL past the end, so a one-byte lookahead needs no bounds check.
  char At(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  // Whether `k` lies in the same stretch as the token that starts at `from`.
  bool Within(size_t from, size_t k) const { return k < src_.LimitAt(from); }

  void BlockComment() {
    const size_t start = i_;
    const size_t limit = src_.LimitAt(start);
    int depth = 0;
    while (i_ < limit) {
      if (s_[i_] == '/' && i_ + 1 < limit && s_[i_ + 1] == '*') {
        if (depth == 0 || server_) ++depth;
        i_ += 2;
      } else if (s_[i_] == '*' && i_ + 1 < limit && s_[i_ + 1] == '/') {
        i_ += 2;
        if (--depth == 0) return;
      } else {
        ++i_;
      }
    }
    src_.Refuse("il testo finisce dentro un commento aperto da /*", start);
  }

  void Push(Tok kind, std::string value, size_t begin) {
    // A token ends at i_, so each scanner moves i_ past its text before pushing.
    out_.push_back({kind, std::move(value), begin, i_});
  }

  void Next() {
    const size_t start = i_;
    const char c = s_[i_];
    // i_ steps over the E so that Quoted opens at the quote, while the token still begins at the
    // E.
    if (server_ && (c == 'E' || c == 'e') && At(i_ + 1) == '\'' && Within(start, i_ + 1)) {
      ++i_;
      return Push(Tok::kText, Quoted('\'', start, /*escapes=*/true), start);
    }
    if (IsWordStart(c)) {
      while (i_ < src_.LimitAt(start) && IsWordChar(s_[i_])) ++i_;
      return Push(Tok::kWord, std::string(s_.substr(start, i_ - start)), start);
    }
    // A dot starts a number only when a digit follows, as in ".5".
    if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)))) return Number(start);
    switch (c) {
      case '\'':
        return Push(Tok::kText, Quoted('\'', start, false), start);
      case '"':
        return Push(Tok::kDoubleQuoted, Quoted('"', start, false), start);
      case '`':
        // On the server a backtick reaches the operator table, which lacks it, and is refused.
        if (!server_) return Push(Tok::kName, Quoted('`', start, false), start);
        break;
      case '[':
        if (server_ && ArrayBracket()) {
          ++i_;
          ++array_depth_;
          return Push(Tok::kOp, "[", start);
        }
        return Push(Tok::kName, Bracketed(start), start);
      case '(':
        // Records out_.size(), which is the index this '(' will take when the operator table
        // pushes it below.
        opens_.push_back(out_.size());
        break;
      case ')':
        closed_query_ = false;
        if (!opens_.empty()) {
          // Skips a run of '(' after the matching one, so for "((SELECT 1))" the outer ')' also
          // counts as closing a query.
          size_t k = opens_.back() + 1;
          opens_.pop_back();
          while (k < out_.size() && out_[k].kind == Tok::kOp && out_[k].value == "(") ++k;
          closed_query_ =
              k < out_.size() && out_[k].kind == Tok::kWord &&
              (EqualsNoCase(out_[k].value, "SELECT") || EqualsNoCase(out_[k].value, "WITH"));
        }
        break;
      case ']':
        // A ']' outside any array is still pushed as an operator.
        if (array_depth_ > 0) --array_depth_;
        ++i_;
        return Push(Tok::kOp, "]", start);
      case '#':
        return Push(Tok::kDate, Delimited('#', start, "manca il # che chiude la data"), start);
      case '{':
        return Push(Tok::kEscape, Escape(start), start);
      case '?':
        ++i_;
        return Push(Tok::kParameter, "?", start);
      case '$':
        if (server_) {
          if (size_t tag = DollarTag(i_); tag > 0) return DollarQuoted(start, tag);
        }
        break;
      default:
        break;
    }
    // Longer operators come before their prefixes ("<>" before "<", "!~*" before "!~"), so the
    // first match is the longest; a lone '!' matches none and is refused.
    static constexpr std::string_view kOps[] = {
        "!~*", "<>", "<=", ">=", "!=", "||", "::", "!~", "~*", "=", "<", ">", "+",
        "-",   "*",  "/",  "\\", "&",  "^",  "%",  "(",  ")",  ",", ".", ";", "~"};
    const size_t limit = src_.LimitAt(start);
    for (std::string_view op : kOps) {
      if (start + op.size() <= limit && s_.substr(start, op.size()) == op) {
        i_ += op.size();
        return Push(Tok::kOp, std::string(op), start);
      }
    }
    // Shows the whole UTF-8 character, not just its first byte.
    src_.Refuse("carattere inatteso " + std::string(s_.substr(start, CharLength(start))), start);
  }

  size_t CharLength(size_t k) const {
    const unsigned char c = static_cast<unsigned char>(s_[k]);
    // A lead byte gives the sequence length, e.g. 0xC3 gives 2; a continuation byte counts as 1,
    // and min trims a sequence cut off by the text's end.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s_.size() - k);
  }

  void Number(size_t start) {
    const size_t limit = src_.LimitAt(start);
    while (i_ < limit && IsDigit(s_[i_])) ++i_;
    if (i_ < limit && s_[i_] == '.') {
      ++i_;
      while (i_ < limit && IsDigit(s_[i_])) ++i_;
    }
    // The exponent is taken only when a digit follows: "2.5E-3" is one number, while "1e" leaves
    // the e for the check below.
    if (i_ < limit && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t k = i_ + 1;
      if (k < limit && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < limit && IsDigit(s_[k])) {
        i_ = k;
        while (i_ < limit && IsDigit(s_[i_])) ++i_;
      }
    }
    // A letter right after the digits is refused, showing it: "12ab" reports "12a".
    if (i_ < limit && IsWordStart(s_[i_])) {
      src_.Refuse("numero seguito da lettere: " + std::string(s_.substr(start, i_ + 1 - start)),
                  start);
    }
    Push(Tok::kNumber, std::string(s_.substr(start, i_ - start)), start);
  }

  // A text or name between `q`s, `q` twice standing for itself; with
  // `escapes` (the server's E''), a backslash escapes what follows.
  std::string Quoted(char q, size_t start, bool escapes) {
    const size_t limit = src_.LimitAt(start);
    // open is where the quote stands; for E'' start is one byte earlier, at the E.
    const size_t open = i_;
    ++i_;
    std::string value;
    while (i_ < limit) {
      const char c = s_[i_];
      if (escapes && c == '\\' && i_ + 1 < limit) {
        value += Escaped(s_[i_ + 1]);
        i_ += 2;
        continue;
      }
      if (c == '\0') Nul(i_);
      if (c == q) {
        // A doubled quote stands for one: 'it''s' gives it's.
        if (i_ + 1 < limit && s_[i_ + 1] == q) {
          value += q;
          i_ += 2;
          continue;
        }
        ++i_;
        return value;
      }
      value += c;
      ++i_;
    }
    const char* what = q == '"'   ? "il testo finisce dentro un testo tra virgolette aperto da \""
                       : q == '`' ? "il testo finisce dentro un nome aperto da `"
                                  : "il testo finisce dentro un testo tra apici aperto da '";
    src_.Refuse(what, open);
  }

  // A NUL reaches neither database as written (SQLite's texts and the
  // server's end at it), so a text or a name holding one is refused.
  [[noreturn]] void Nul(size_t at) const {
    src_.Refuse("carattere NUL dentro un testo o un nome", at);
  }

  static std::string Escaped(char c) {
    switch (c) {
      case 'n':
        return "\n";
      case 't':
        return "\t";
      case 'r':
        return "\r";
      case 'b':
        return "\b";
      case 'f':
        return "\f";
      default:
        return std::string(1, c);
    }
  }

  // A name in brackets: Jet's names hold no ']'.
  std::string Bracketed(size_t start) {
    return Delimited(']', start, "manca la ] che chiude il nome aperto da [");
  }

  // Unlike Quoted there is no doubling: the first close ends it, and the value excludes both
  // delimiters.
  std::string Delimited(char close, size_t start, const char* missing) {
    const size_t limit = src_.LimitAt(start);
    size_t k = start + 1;
    while (k < limit && s_[k] != close) {
      if (s_[k] == '\0') Nul(k);
      ++k;
    }
    if (k >= limit) src_.Refuse(missing, start);
    i_ = k + 1;
    return std::string(s_.substr(start + 1, k - start - 1));
  }

  std::string Escape(size_t start) {
    const size_t limit = src_.LimitAt(start);
    size_t k = start + 1;
    bool in_text = false;
    // A '}' between apostrophes does not close the escape, so {d '}'} is read whole.
    while (k < limit && (in_text || s_[k] != '}')) {
      if (s_[k] == '\0') Nul(k);
      if (s_[k] == '\'') in_text = !in_text;
      ++k;
    }
    if (k >= limit) src_.Refuse("manca la } che chiude la sequenza aperta da {", start);
    i_ = k + 1;
    // Unlike the other scanners, the value keeps its braces.
    return std::string(s_.substr(start, i_ - start));
  }

  // On the server a '[' opens an array after ARRAY or inside an array, and
  // a subscript right after ']' or a ')' that closes no query (after a
  // query's parenthesis it is the query's name in brackets, as Jet reads
  // "(SELECT …) [q]").
  bool ArrayBracket() const {
    // Inside an array every '[' opens an array; the checks after this one apply only outside.
    if (array_depth_ > 0) return true;
    if (out_.empty()) return false;
    const Token& last = out_.back();
    if (last.kind == Tok::kWord && EqualsNoCase(last.value, "ARRAY")) return true;
    // A '[' right after a bracketed name opens another name, as in [a][b].
    if (last.kind == Tok::kName && last.end == i_) return false;
    // "f(x)[1]" subscripts, while "(SELECT 1) [q]" names the query.
    if (last.kind == Tok::kOp && last.value == ")") return !closed_query_;
    return last.kind == Tok::kOp && last.value == "]";
  }

  size_t DollarTag(size_t k) const {
    // Where a word ends exactly at k, the '$' gets no tag.
    if (!out_.empty() && out_.back().end == k && out_.back().kind == Tok::kWord) return 0;
    size_t j = k + 1;
    while (j < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_' || (s_[j] & 0x80))) {
      // A digit right after the opening '$' means there is no tag, so "$1" is not dollar-quoted.
      if (j == k + 1 && IsDigit(s_[j])) return 0;
      ++j;
    }
    // The length counts both '$': "$x$" gives 3, "$$" gives 2, and no closing '$' gives 0.
    return j < s_.size() && s_[j] == '$' ? j - k + 1 : 0;
  }

  void DollarQuoted(size_t start, size_t tag) {
    const std::string_view delimiter = s_.substr(start, tag);
    const size_t limit = src_.LimitAt(start);
    const size_t close = s_.find(delimiter, start + tag);
    // The closing delimiter must end within the opening's stretch.
    if (close == std::string_view::npos || close + tag > limit) {
      src_.Refuse("il testo finisce dentro un testo aperto da " + std::string(delimiter), start);
    }
    const std::string_view body = s_.substr(start + tag, close - start - tag);
    if (const size_t nul = body.find('\0'); nul != std::string_view::npos) Nul(start + tag + nul);
    i_ = close + tag;
    Push(Tok::kText, std::string(body), start);
  }

  const Source& src_;
  std::string_view s_;
  bool server_;
  // Byte offset of the next unread character.
  size_t i_ = 0;
  // Count of array brackets opened and not yet closed.
  int array_depth_ = 0;
  std::vector<size_t> opens_;  // the tokens of the '(' not yet closed
  bool closed_query_ = false;  // whether the last ')' closed a query
  std::vector<Token> out_;
};

}  // namespace

// Each call lexes with a fresh Lexer, so no state carries over between texts.
std::vector<Token> Lex(const Source& source, Dialect dialect) {
  return Lexer(source, dialect).Run();
}

}  // namespace narvos::db::jet

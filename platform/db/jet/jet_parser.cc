/*
 * Turns the text of one Jet-style SELECT statement into a Query tree by recursive descent, with
 * one member function per grammar rule and the rule written above it. The Parser lexes the whole
 * source first, then walks the token vector with a single cursor, pos_: Peek looks ahead without
 * moving and Take advances, so each rule decides by looking at the coming tokens and consumes only
 * what it recognizes. Every error goes through the Source's Refuse with a place in the text, and
 * Fail and Unexpected never return. Two guards bound the work: depth_ counts nested rules through
 * Deeper, and each expression node's height is checked as it is built. Dates between '#'s and ODBC
 * escapes are turned into Date values while parsing.
 */
#include "platform/db/jet/jet_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string_view>

#include "platform/db/jet/jet_functions.h"
#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

// Words that stand for the grammar, never for a name without brackets.
constexpr std::string_view kReserved[] = {
    "ALL",    "AND",       "ANY",       "ARRAY",  "AS",    "ASC",      "BETWEEN",     "BY",
    "CASE",   "CAST",      "COLLATE",   "CROSS",  "DESC",  "DISTINCT", "DISTINCTROW", "ELSE",
    "END",    "EQV",       "EXCEPT",    "EXISTS", "FALSE", "FETCH",    "FROM",        "FULL",
    "GLOB",   "GROUP",     "HAVING",    "ILIKE",  "IMP",   "IN",       "INNER",       "INTERSECT",
    "INTO",   "IS",        "JOIN",      "LEFT",   "LIKE",  "LIMIT",    "MOD",         "NATURAL",
    "NOT",    "NULL",      "NULLS",     "OFFSET", "ON",    "OR",       "ORDER",       "OUTER",
    "OVER",   "PARTITION", "RECURSIVE", "REGEXP", "RIGHT", "SELECT",   "SIMILAR",     "SOME",
    "THEN",   "TOP",       "TRUE",      "UNION",  "USING", "VALUES",   "WHEN",        "WHERE",
    "WINDOW", "WITH",      "XOR",
};

// The word is upper-cased before the linear search, so reserved words are recognized in any letter
// case.
bool IsReserved(std::string_view word) {
  const std::string upper = UpperCase(word);
  return std::find(std::begin(kReserved), std::end(kReserved), upper) != std::end(kReserved);
}

// Words the backends give a value of their own, called without parentheses.
bool IsValueKeyword(std::string_view word) {
  // Primary makes these kKeyword nodes only when no '(' follows; with a '(' they are parsed as
  // ordinary calls.
  for (std::string_view k :
       {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP"}) {
    if (EqualsNoCase(word, k)) return true;
  }
  return false;
}

// Reads at most max_digits decimal digits from i and moves i past them; returns -1 when there is
// not one digit, leaving i where it was. The cap keeps values small: with a cap of 4, "20241"
// gives 2024 and leaves i on the "1", which the caller's next check then rejects.
int ReadInt(std::string_view s, size_t& i, size_t max_digits) {
  int v = 0;
  size_t n = 0;
  while (i < s.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + (s[i++] - '0');
    ++n;
  }
  return n == 0 ? -1 : v;
}

// Only the space character is skipped; a tab stops it.
void SkipSpaces(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// "h:m[:s] [AM|PM]" from `i` on; nullopt when it is none.
std::optional<Date> ReadTime(std::string_view s, size_t& i) {
  // Hour and minute have at most two digits each; the hour must be followed by ':'.
  const int h = ReadInt(s, i, 2);
  if (h < 0 || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  const int m = ReadInt(s, i, 2);
  if (m < 0) return std::nullopt;
  // Seconds are optional and count as 0 when absent.
  int sec = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    sec = ReadInt(s, i, 2);
    if (sec < 0) return std::nullopt;
  }
  SkipSpaces(s, i);
  int hour = h;
  // An AM or PM marker needs both letters, and the hour must then be 1 to 12. 12 AM gives 12 % 12
  // + 0 = 0, 12 PM gives 0 + 12 = 12, and 3 PM gives 15.
  if (i + 1 < s.size() && (s[i + 1] == 'M' || s[i + 1] == 'm') &&
      (s[i] == 'A' || s[i] == 'a' || s[i] == 'P' || s[i] == 'p')) {
    if (h < 1 || h > 12) return std::nullopt;
    const bool pm = s[i] == 'P' || s[i] == 'p';
    hour = h % 12 + (pm ? 12 : 0);
    i += 2;
  }
  // Without a marker the hour must already be 0 to 23, so "24:00" is refused.
  if (hour > 23 || m > 59 || sec > 59) return std::nullopt;
  return TimeSerial(hour, m, sec);
}

// Years below 100 are refused, so a two-digit year must be expanded before this check. The day is
// valid only when turning it into a Date and back gives the same month and day, which rejects 30
// February without a table of month lengths.
bool ValidDay(int y, int m, int d) {
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const Date date = DateSerial(y, m, d);
  const CivilDateTime c = ToCivil(date);
  return c.month == m && c.day == d;
}

// Jet's date between '#'s: "m/d/yyyy" (the United States' order, whatever
// the workstation's), "yyyy-mm-dd" or "yyyy/mm/dd", each with an optional
// time; or a time alone. Two-digit years are 1930–2029.
std::optional<Date> ParseHashDate(std::string_view text) {
  std::string_view s = Trim(text);
  size_t i = 0;
  const size_t save = i;
  // The first number may be a month or a year, so up to four digits are read. digits_a then
  // records how many there were.
  int a = ReadInt(s, i, 4);
  // A colon after the first number means a time with no date. The cursor goes back to the start,
  // and the whole text must be that time.
  if (a >= 0 && i < s.size() && s[i] == ':') {
    i = save;
    std::optional<Date> t = ReadTime(s, i);
    if (!t || i != s.size()) return std::nullopt;
    return t;
  }
  if (a < 0 || i >= s.size() || (s[i] != '/' && s[i] != '-')) return std::nullopt;
  const size_t digits_a = i - save;
  const char sep = s[i++];
  const int b = ReadInt(s, i, 2);
  if (b < 0 || i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  const size_t at_c = i;
  const int c = ReadInt(s, i, 4);
  if (c < 0) return std::nullopt;
  int y, m, d;
  // Four leading digits mean year first, with either separator. Anything shorter means
  // month/day/year, which only '/' allows, so "1-2-2020" is refused.
  if (digits_a == 4) {
    y = a, m = b, d = c;
  } else {
    if (sep != '/') return std::nullopt;
    m = a, d = b, y = c;
    // Only a year written with at most two digits is expanded: "1/2/29" gives 2029 and "1/2/30"
    // gives 1930. "1/2/005" stays year 5, which ValidDay refuses.
    if (i - at_c <= 2) y += y < 30 ? 2000 : 1900;
  }
  if (!ValidDay(y, m, d)) return std::nullopt;
  Date day = DateSerial(y, m, d);
  SkipSpaces(s, i);
  // A date with nothing after it is the day itself; otherwise the rest must be exactly one time.
  if (i == s.size()) return day;
  std::optional<Date> t = ReadTime(s, i);
  if (!t || i != s.size()) return std::nullopt;
  return DateAndTime(day, *t);
}

// {d 'yyyy-mm-dd'}, {t 'hh:mm:ss'}, {ts 'yyyy-mm-dd hh:mm:ss[.fff]'}.
std::optional<Date> ParseEscape(std::string_view esc) {
  // esc still holds its braces. They are dropped, and the letters that follow give the kind in
  // lower case, so {TS '…'} and {ts '…'} are read alike.
  std::string_view s = Trim(esc.substr(1, esc.size() - 2));
  size_t k = 0;
  while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
  const std::string kind = FoldCase(s.substr(0, k));
  std::string_view rest = Trim(s.substr(k));
  // The value must be a single quoted stretch after the kind.
  if (rest.size() < 2 || rest.front() != '\'' || rest.back() != '\'') return std::nullopt;
  std::string_view v = rest.substr(1, rest.size() - 2);
  size_t i = 0;
  if (kind == "t") {
    std::optional<Date> t = ReadTime(v, i);
    if (!t || i != v.size()) return std::nullopt;
    return t;
  }
  if (kind != "d" && kind != "ts") return std::nullopt;
  const int y = ReadInt(v, i, 4);
  if (y < 0 || i >= v.size() || v[i++] != '-') return std::nullopt;
  const int m = ReadInt(v, i, 2);
  if (m < 0 || i >= v.size() || v[i++] != '-') return std::nullopt;
  const int d = ReadInt(v, i, 2);
  if (d < 0 || !ValidDay(y, m, d)) return std::nullopt;
  Date day = DateSerial(y, m, d);
  // {d …} must end right after the day, while {ts …} must go on to a time.
  if (kind == "d") return i == v.size() ? std::optional<Date>(day) : std::nullopt;
  SkipSpaces(v, i);
  std::optional<Date> t = ReadTime(v, i);
  if (!t) return std::nullopt;
  // Fractional seconds are accepted, but their digits are skipped, so the Date keeps whole seconds
  // only.
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  }
  if (i != v.size()) return std::nullopt;
  return DateAndTime(day, *t);
}

// Holds the whole token vector and one cursor, and every grammar rule is a member that reads from
// pos_. The Source is held by reference and must outlive the Parser.
class Parser {
 public:
  Parser(const Source& source, Dialect dialect)
      : src_(source), dialect_(dialect), toks_(Lex(source, dialect)) {}

  // statement := query [';'] END
  std::unique_ptr<Query> Statement() {
    // An empty text, or one that begins with anything other than SELECT, WITH or '(', is refused
    // before any rule runs, so the message can name the first word.
    if (Peek().kind == Tok::kEnd) Fail("il testo non contiene alcuna istruzione");
    if (!IsWord(Peek(), "SELECT") && !IsWord(Peek(), "WITH") && !IsOp(Peek(), "(")) {
      Fail("il testo non è una query (SELECT o WITH): comincia con " + Peek().value);
    }
    std::unique_ptr<Query> q = QueryRule();
    // Any number of trailing semicolons is allowed: "SELECT 1;;" passes, while "SELECT 1; SELECT
    // 2" is refused as a second statement.
    while (AcceptOp(";")) {
      if (Peek().kind != Tok::kEnd && !IsOp(Peek(), ";")) {
        Fail("il testo contiene più di un'istruzione");
      }
    }
    if (Peek().kind != Tok::kEnd) Unexpected("la fine della query");
    return q;
  }

 private:
  // ---------------------------------------------------------------- tokens
  const Token& Peek(size_t ahead = 0) const {
    // A look past the end is clamped to the last token, so lookahead of any distance can be asked
    // for. toks_ must hold at least one token.
    return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
  }
  const Token& Take() {
    const Token& t = Peek();
    // The cursor never moves past the last token, so repeated Takes at the end keep returning it.
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  static bool IsWord(const Token& t, std::string_view w) {
    return t.kind == Tok::kWord && EqualsNoCase(t.value, w);
  }
  static bool IsOp(const Token& t, std::string_view op) {
    return t.kind == Tok::kOp && t.value == op;
  }
  bool AcceptWord(std::string_view w) {
    if (!IsWord(Peek(), w)) return false;
    Take();
    return true;
  }
  bool AcceptOp(std::string_view op) {
    if (!IsOp(Peek(), op)) return false;
    Take();
    return true;
  }
  void ExpectWord(std::string_view w) {
    if (!AcceptWord(w)) Unexpected(std::string(w));
  }
  // A ')' that closes what opened at `open` (the '(' or the call's name).
  void Close(size_t open, const std::string& what) {
    // When the ')' is missing, the error points at the opening place if the parse has clearly left
    // the parenthesis: the text ended, a ';' or a clause word follows, or the next token lies past
    // the stretch of `open`. Otherwise it points at the token standing where the ')' should be.
    if (AcceptOp(")")) return;
    static constexpr std::string_view kClauses[] = {
        "EXCEPT", "FROM", "GROUP", "HAVING", "INTERSECT", "LIMIT", "ORDER", "UNION", "WHERE"};
    const bool clause = std::any_of(std::begin(kClauses), std::end(kClauses),
                                    [&](std::string_view w) { return IsWord(Peek(), w); });
    if (Peek().kind == Tok::kEnd || IsOp(Peek(), ";") || clause || Outside(open)) {
      src_.Refuse("manca la parentesi chiusa di " + what, open);
    }
    Unexpected(") per chiudere " + what);
  }
  // Whether the next token lies past the stretch where `open` stands.
  bool Outside(size_t open) const {
    // When PlaceAt gives null, the next token never counts as outside.
    const Place* p = src_.PlaceAt(open);
    return p != nullptr && Peek().begin >= p->end;
  }
  // The place reported is the next token, which is not yet consumed.
  [[noreturn]] void Fail(const std::string& cause) const { src_.Refuse(cause, Peek().begin); }
  [[noreturn]] void Unexpected(const std::string& wanted) const {
    const Token& t = Peek();
    // At the end of the text the message says the text ended, rather than quoting an empty token.
    if (t.kind == Tok::kEnd) src_.Refuse("il testo finisce dove si aspettava " + wanted, t.begin);
    src_.Refuse("si aspettava " + wanted + " e c'è " + Shown(t), t.begin);
  }
  std::string Shown(const Token& t) const {
    // Shows the token as it is written in the source, brackets and quotes included, rather than
    // its value.
    return std::string(src_.text().substr(t.begin, t.end - t.begin));
  }

  // Nesting beyond kMaxDepth is refused before it is read further.
  struct Deeper {
    // Each rule that can recurse makes one of these on entry. The count goes back down when it
    // leaves scope, and also while unwinding, so depth_ always gives the current nesting.
    explicit Deeper(Parser& p) : p_(p) {
      // The check follows the increment, so exactly kMaxDepth levels pass and the next one is
      // refused.
      if (++p_.depth_ > kMaxDepth) {
        p_.Fail("annidamento troppo profondo (più di " + std::to_string(kMaxDepth) + " livelli)");
      }
    }
    ~Deeper() { --p_.depth_; }
    Parser& p_;
  };

  // Gives a bare node with its op and place; arguments come later, through With or a direct push
  // followed by Measured.
  ExprPtr Node(Op op, size_t at) {
    auto e = std::make_unique<Expr>();
    e->op = op;
    e->at = at;
    return e;
  }
  ExprPtr With(ExprPtr e, std::initializer_list<ExprPtr*> args) {
    // Each argument is moved out through its pointer, leaving the caller's ExprPtr empty.
    for (ExprPtr* a : args) e->args.push_back(std::move(*a));
    return Measured(std::move(e));
  }
  ExprPtr Measured(ExprPtr e) {
    // A node's height is one more than that of its highest argument. Level loops instead of
    // recursing, so a chain like a+b+c+… never raises depth_; height is what bounds such chains.
    for (const ExprPtr& a : e->args) e->height = std::max(e->height, a->height + 1);
    if (e->height > kMaxHeight) {
      src_.Refuse("espressione troppo lunga (più di " + std::to_string(kMaxHeight) +
                      " operatori uno dentro l'altro)",
                  e->at);
    }
    return e;
  }
  ExprPtr Binary(Op op, std::string name, ExprPtr left, ExprPtr right) {
    // The binary node takes the left operand's place, so errors about "a + b" point at a. name
    // keeps the operator mark.
    ExprPtr e = Node(op, left->at);
    e->name = std::move(name);
    return With(std::move(e), {&left, &right});
  }

  // A name: a word that is no part of the grammar, or one in brackets or
  // backticks. `written` receives it as written.
  bool IsNameToken(const Token& t) const {
    // A kName token, written in brackets or backticks, is always a name. A plain word is a name
    // only when it is not reserved, so [Select] works as a column and SELECT does not.
    return t.kind == Tok::kName || (t.kind == Tok::kWord && !IsReserved(t.value));
  }
  std::string Name(const std::string& what, std::string* written = nullptr) {
    const Token& t = Peek();
    if (!IsNameToken(t)) Unexpected(what);
    // written receives the source spelling, while the returned value is the token's value.
    if (written) *written = Shown(t);
    return Take().value;
  }

  // ---------------------------------------------------------------- queries
  // query := [WITH [RECURSIVE] cte (',' cte)*] compound [ORDER BY order_list] [limit]
  std::unique_ptr<Query> QueryRule() {
    // A query counts as one level of nesting, since it can sit inside an expression inside another
    // query.
    Deeper deeper(*this);
    auto q = std::make_unique<Query>();
    q->at = Peek().begin;
    if (AcceptWord("WITH")) {
      // RECURSIVE is recognized only right after WITH.
      q->recursive = AcceptWord("RECURSIVE");
      do {
        q->with.push_back(CommonTable());
      } while (AcceptOp(","));
    }
    // ORDER BY and LIMIT attach to the whole compound, not to its last core.
    Compound(*q);
    if (AcceptWord("ORDER")) {
      ExpectWord("BY");
      q->order_by = OrderList();
    }
    Limit(*q);
    return q;
  }

  // cte := name ['(' name (',' name)* ')'] AS '(' query ')'
  CommonTableExpr CommonTable() {
    CommonTableExpr c;
    c.at = Peek().begin;
    c.name = Name("il nome di una query della WITH");
    if (IsOp(Peek(), "(")) {
      const size_t open = Take().begin;
      do {
        c.columns.push_back(Name("il nome di una colonna"));
      } while (AcceptOp(","));
      Close(open, "(");
    }
    ExpectWord("AS");
    // The place of the '(' is taken before it is accepted, so a missing ')' is reported there.
    const size_t open = Peek().begin;
    if (!AcceptOp("(")) Unexpected("( e la query di " + c.name);
    // The same start check as in Statement, with the query of the WITH named in the message.
    if (!IsWord(Peek(), "SELECT") && !IsWord(Peek(), "WITH") && !IsOp(Peek(), "(")) {
      Fail("la query " + c.name + " della WITH non è una query (SELECT): comincia con " +
           Peek().value);
    }
    c.query = QueryRule();
    Close(open, "(");
    return c;
  }

  // compound := core ((UNION [ALL] | INTERSECT | EXCEPT) core)*
  void Compound(Query& q) {
    // set_ops holds one operator for each gap between cores, so cores.size() is always
    // set_ops.size() + 1.
    q.cores.push_back(CoreRule());
    while (true) {
      std::string op;
      if (AcceptWord("UNION")) {
        // UNION ALL is kept as one string.
        op = AcceptWord("ALL") ? "UNION ALL" : "UNION";
      } else if (AcceptWord("INTERSECT")) {
        op = "INTERSECT";
      } else if (AcceptWord("EXCEPT")) {
        op = "EXCEPT";
      } else {
        return;
      }
      q.set_ops.push_back(op);
      q.cores.push_back(CoreRule());
    }
  }

  // core := SELECT [DISTINCT|DISTINCTROW|ALL] [TOP n] items [FROM from_list]
  //         [WHERE expr] [GROUP BY exprs] [HAVING expr]  |  '(' query ')'
  Core CoreRule() {
    Core c;
    c.at = Peek().begin;
    // A parenthesized query is a core by itself: only nested and at are set.
    if (IsOp(Peek(), "(")) {
      const size_t open = Take().begin;
      c.nested = QueryRule();
      Close(open, "(");
      return c;
    }
    if (IsWord(Peek(), "VALUES")) Fail("VALUES non è una query che si possa usare qui");
    ExpectWord("SELECT");
    // DISTINCTROW and ALL are consumed without being recorded; only DISTINCT sets distinct.
    if (AcceptWord("DISTINCT")) {
      c.distinct = true;
    } else if (!AcceptWord("DISTINCTROW")) {
      AcceptWord("ALL");
    }
    if (IsWord(Peek(), "TOP")) {
      Take();
      const Token& n = Peek();
      // TOP accepts digits only, so "TOP 1.5" and "TOP 1e3" are refused as row counts.
      if (n.kind != Tok::kNumber || n.value.find_first_not_of("0123456789") != std::string::npos) {
        Unexpected("il numero di righe di TOP");
      }
      // At most eighteen digits keeps std::stoll within range: 999999999999999999 fits in a 64-bit
      // long long, while nineteen digits might not.
      if (n.value.size() > 18) Fail("il numero di righe di TOP è troppo grande: " + n.value);
      c.top = std::stoll(Take().value);
      if (IsWord(Peek(), "PERCENT")) Fail("TOP … PERCENT non è previsto");
    }
    do {
      // There is at least one item. The clauses after the items come in a fixed order: FROM,
      // WHERE, GROUP BY, HAVING.
      c.items.push_back(Item());
    } while (AcceptOp(","));
    if (AcceptWord("INTO")) Fail("SELECT … INTO scrive una tabella: la selezione può solo leggere");
    if (AcceptWord("FROM")) {
      do {
        // From items are separated by commas, and each one may be a chain of joins.
        c.from.push_back(Join());
      } while (AcceptOp(","));
    }
    if (AcceptWord("WHERE")) c.where = Expression();
    if (AcceptWord("GROUP")) {
      ExpectWord("BY");
      do {
        c.group_by.push_back(Expression());
      } while (AcceptOp(","));
    }
    if (AcceptWord("HAVING")) c.having = Expression();
    if (IsWord(Peek(), "WINDOW")) Fail("WINDOW non è previsto: scrivere la finestra dopo OVER");
    return c;
  }

  // item := '*' | name '.' '*' | expr [[AS] alias]
  SelectItem Item() {
    SelectItem item;
    item.at = Peek().begin;
    if (AcceptOp("*")) {
      item.kind = SelectItem::Kind::kStar;
      return item;
    }
    // Three tokens of lookahead tell "t.*" from an expression that begins with the name t.
    if (IsNameToken(Peek()) && IsOp(Peek(1), ".") && IsOp(Peek(2), "*")) {
      item.kind = SelectItem::Kind::kTableStar;
      item.qualifier = Take().value;
      Take();
      Take();
      return item;
    }
    item.expr = Expression();
    item.alias = Alias();
    return item;
  }

  // [[AS] alias]
  std::string Alias() {
    if (AcceptWord("AS")) {
      // Only after AS may the alias be double-quoted text. Without AS a bare name is needed, and a
      // reserved word ends the item instead, so in "SELECT a FROM t" the FROM is not taken as an
      // alias.
      if (Peek().kind == Tok::kDoubleQuoted) return Take().value;
      return Name("un nome dopo AS");
    }
    if (IsNameToken(Peek())) return Take().value;
    return "";
  }

  // join := from_primary (join_op from_primary [ON expr | USING (names)])*
  std::unique_ptr<FromItem> Join() {
    // Joins fold to the left: "a JOIN b ON … JOIN c ON …" builds ((a JOIN b) JOIN c).
    std::unique_ptr<FromItem> left = FromPrimary();
    while (true) {
      // The join node's place is where its operator begins.
      const size_t at = Peek().begin;
      std::string join = JoinOperator();
      // An empty string from JoinOperator ends the chain.
      if (join.empty()) return left;
      auto j = std::make_unique<FromItem>();
      j->kind = FromItem::Kind::kJoin;
      j->at = at;
      j->join = join;
      j->left = std::move(left);
      j->right = FromPrimary();
      if (AcceptWord("ON")) {
        j->on = Expression();
      } else if (AcceptWord("USING")) {
        const size_t open = Peek().begin;
        if (!AcceptOp("(")) Unexpected("( dopo USING");
        do {
          j->using_columns.push_back(Name("il nome di una colonna"));
        } while (AcceptOp(","));
        Close(open, "USING (");
      } else if (join != "CROSS JOIN") {
        Unexpected("ON e la condizione di " + join);
      }
      left = std::move(j);
    }
  }

  std::string JoinOperator() {
    // NATURAL is refused before any join word is taken.
    if (IsWord(Peek(), "NATURAL"))
      Fail("NATURAL JOIN non è previsto: scrivere la condizione dopo ON");
    if (AcceptWord("JOIN")) return "JOIN";
    // INNER JOIN is stored as "JOIN", so both spellings give the same node.
    if (AcceptWord("INNER")) {
      ExpectWord("JOIN");
      return "JOIN";
    }
    if (AcceptWord("CROSS")) {
      ExpectWord("JOIN");
      return "CROSS JOIN";
    }
    for (const char* side : {"LEFT", "RIGHT", "FULL"}) {
      // LEFT, RIGHT or FULL followed by '(' is not read as a join, and the chain ends there.
      if (IsWord(Peek(), side) && !IsOp(Peek(1), "(")) {
        Take();
        // OUTER is optional, so LEFT OUTER JOIN and LEFT JOIN give the same string.
        AcceptWord("OUTER");
        ExpectWord("JOIN");
        return std::string(side) + " JOIN";
      }
    }
    return "";
  }

  // from_primary := name [[AS] alias] | '(' query ')' [AS] alias | '(' join ')'
  std::unique_ptr<FromItem> FromPrimary() {
    auto f = std::make_unique<FromItem>();
    f->at = Peek().begin;
    if (IsOp(Peek(), "(")) {
      const size_t open = Take().begin;
      // After the '(' the choice is between a derived table and a parenthesized join. StartsQuery
      // decides this by looking ahead without consuming.
      if (StartsQuery(0)) {
        f->kind = FromItem::Kind::kSubquery;
        f->query = QueryRule();
        Close(open, "(");
        f->alias = Alias();
        return f;
      }
      // A parenthesized join counts as a nesting level, since "((((a))))" recurses through here.
      Deeper deeper(*this);
      std::unique_ptr<FromItem> inner = Join();
      Close(open, "(");
      inner->parenthesized = true;
      // A lone table in parentheses may take its alias outside them, as in "(t) AS x". A
      // parenthesized join, or a table already aliased inside, takes none here.
      if (inner->kind == FromItem::Kind::kTable && inner->alias.empty()) inner->alias = Alias();
      return inner;
    }
    // Double-quoted text is a text literal in this grammar, so it cannot name a table; the message
    // suggests brackets.
    if (Peek().kind == Tok::kDoubleQuoted) {
      Fail("\"" + Peek().value + "\" è un testo, non il nome di una tabella: scrivere [" +
           Peek().value + "]");
    }
    f->kind = FromItem::Kind::kTable;
    f->name = Name("il nome di una tabella");
    // Schema-qualified names and table-valued calls are refused right after the name.
    if (IsOp(Peek(), ".")) Fail("una tabella si nomina senza il suo schema o database");
    if (IsOp(Peek(), "(")) Fail("una funzione che dà una tabella non è prevista dopo FROM");
    f->alias = Alias();
    return f;
  }

  // Whether the tokens from `ahead` on open a query: SELECT or WITH, or a
  // parenthesis that holds one and is followed by a set operator, an order,
  // a limit or the parenthesis that closes the query ("((SELECT …) UNION
  // …)"); anything else after it makes it a value ("((SELECT …) < 5)").
  // A run of parentheses is looked at in one pass, however long: each of
  // them holds a query only where every one inside it does.
  bool StartsQuery(size_t ahead) const {
    size_t open = 0;  // the parentheses of the run not yet closed
    while (IsOp(Peek(ahead + open), "(")) ++open;
    // Without SELECT or WITH right after the run, no parenthesis of the run can hold a query.
    if (!IsWord(Peek(ahead + open), "SELECT") && !IsWord(Peek(ahead + open), "WITH")) return false;
    // For example, after the caller's '(' the tokens "(SELECT 1) UNION SELECT 2)" give open = 1.
    // The ')' after 1 drops depth to 0, below open, and UNION follows, so open becomes 0 and the
    // answer is true. In "(SELECT 1) < 5)" a '<' follows, so the answer is false: an expression.
    size_t depth = open;
    for (size_t k = ahead + open; open > 0; ++k) {
      const Token& t = Peek(k);
      // A run left unclosed counts as a query, so that QueryRule, not this check, reports the
      // missing ')'.
      if (t.kind == Tok::kEnd) return true;  // left open: the query's rule says so
      if (IsOp(t, "(")) {
        ++depth;
      } else if (IsOp(t, ")") && --depth < open) {
        const Token& after = Peek(k + 1);
        if (!(IsOp(after, ")") || IsWord(after, "UNION") || IsWord(after, "INTERSECT") ||
              IsWord(after, "EXCEPT") || IsWord(after, "ORDER") || IsWord(after, "LIMIT") ||
              IsWord(after, "OFFSET"))) {
          return false;
        }
        // Each parenthesis of the run that closes lowers open, so the loop stops once all of them
        // have been judged.
        open = depth;
      }
    }
    return true;
  }

  // order_list := order_item (',' order_item)*
  std::vector<OrderItem> OrderList() {
    std::vector<OrderItem> items;
    do {
      OrderItem o;
      o.expr = Expression();
      // An empty direction means neither ASC nor DESC was written.
      if (AcceptWord("ASC")) {
        o.direction = "ASC";
      } else if (AcceptWord("DESC")) {
        o.direction = "DESC";
      }
      // NULLS must be followed by FIRST or LAST.
      if (AcceptWord("NULLS")) {
        if (AcceptWord("FIRST")) {
          o.nulls = "NULLS FIRST";
        } else if (AcceptWord("LAST")) {
          o.nulls = "NULLS LAST";
        } else {
          Unexpected("FIRST o LAST");
        }
      }
      items.push_back(std::move(o));
    } while (AcceptOp(","));
    return items;
  }

  // limit := LIMIT expr [OFFSET expr] | OFFSET expr
  void Limit(Query& q) {
    if (AcceptWord("LIMIT")) {
      q.limit = Expression();
      // Outside the Postgres dialect "LIMIT x, y" is read too, with y stored as the offset.
      if (AcceptWord("OFFSET") || (dialect_ != Dialect::kPostgres && AcceptOp(","))) {
        q.offset = Expression();
      }
    } else if (AcceptWord("OFFSET")) {
      q.offset = Expression();
      if (dialect_ == Dialect::kPostgres) AcceptWord("ROWS");
    }
    if (IsWord(Peek(), "FETCH")) Fail("FETCH non è previsto: scrivere LIMIT");
  }

  // ---------------------------------------------------------------- expressions
  // expr := imp
  ExprPtr Expression() {
    // Each full expression counts as a nesting level, so parentheses, arguments and subscripts all
    // add to depth_.
    Deeper deeper(*this);
    return Imp();
  }

  // A level of left-associative operators: `words` (or operator marks).
  template <class Next>
  ExprPtr Level(Op op, std::initializer_list<std::string_view> marks, Next next) {
    // Operands are parsed with the next, tighter level, then the loop runs while one of marks
    // follows, folding to the left: "a - b - c" gives ((a - b) - c). The chain from Imp down to
    // Multiplicative sets precedence, from the loosest to the tightest.
    ExprPtr left = (this->*next)();
    while (true) {
      std::string mark;
      for (std::string_view m : marks) {
        const Token& t = Peek();
        // A mark matches an operator token with that exact text, or a word with that spelling in
        // any case. The stored name is upper-cased, so "mod" becomes "MOD".
        if ((t.kind == Tok::kOp && t.value == m) || IsWord(t, m)) mark = std::string(m);
      }
      if (mark.empty()) return left;
      Take();
      ExprPtr right = (this->*next)();
      left = Binary(op, UpperCase(mark), std::move(left), std::move(right));
    }
  }

  // imp := eqv (IMP eqv)*;  eqv := xor (EQV xor)*;  xor := or (XOR or)*
  ExprPtr Imp() { return Level(Op::kImp, {"IMP"}, &Parser::Eqv); }
  // IMP is the loosest operator, then EQV, XOR, OR and AND, so "a OR b AND c" gives a OR (b AND
  // c).
  ExprPtr Eqv() { return Level(Op::kEqv, {"EQV"}, &Parser::Xor); }
  ExprPtr Xor() { return Level(Op::kXor, {"XOR"}, &Parser::Or); }
  // or := and (OR and)*;  and := not (AND not)*
  ExprPtr Or() { return Level(Op::kOr, {"OR"}, &Parser::And); }
  // AND's operands are NOT rules, so "NOT a AND b" gives (NOT a) AND b.
  ExprPtr And() { return Level(Op::kAnd, {"AND"}, &Parser::NotRule); }

  // not := NOT not | comparison
  ExprPtr NotRule() {
    // NOT recurses with one Deeper for each NOT, so a long run of them is bounded by kMaxDepth.
    if (IsWord(Peek(), "NOT")) {
      const size_t at = Take().begin;
      Deeper deeper(*this);
      ExprPtr operand = NotRule();
      // NOT EXISTS folds into the EXISTS node by setting negated. A second NOT, as in "NOT NOT
      // EXISTS", finds it already negated and wraps it in a kNot node instead.
      if (operand->op == Op::kExists && !operand->negated) {
        operand->negated = true;
        return operand;
      }
      return With(Node(Op::kNot, at), {&operand});
    }
    return Comparison();
  }

  // comparison := concat (comparison_tail)*
  ExprPtr Comparison() {
    // Comparison tails repeat and fold to the left, so "a < b = c" gives ((a < b) = c).
    ExprPtr left = Concat();
    while (true) {
      const Token& t = Peek();
      if (t.kind == Tok::kOp &&
          (t.value == "=" || t.value == "<>" || t.value == "!=" || t.value == "<" ||
           t.value == ">" || t.value == "<=" || t.value == ">=")) {
        // "!=" is stored as "<>", so both spellings give identical nodes.
        std::string op = Take().value == "!=" ? "<>" : t.value;
        // ANY, ALL or SOME right after the operator makes the comparison a quantified one.
        if (IsWord(Peek(), "ANY") || IsWord(Peek(), "ALL") || IsWord(Peek(), "SOME")) {
          left = Quantified(std::move(left), op);
          continue;
        }
        ExprPtr right = Concat();
        left = Binary(Op::kCompare, op, std::move(left), std::move(right));
        continue;
      }
      if (IsWord(t, "IS")) {
        left = IsTail(std::move(left));
        continue;
      }
      bool negated = false;
      size_t ahead = 0;
      // A NOT here is only looked at, not taken. pos_ moves past it only when BETWEEN, IN, LIKE or
      // a match word follows; otherwise the comparison ends with the NOT still next.
      if (IsWord(t, "NOT")) {
        negated = true;
        ahead = 1;
      }
      const Token& w = Peek(ahead);
      if (IsWord(w, "BETWEEN")) {
        // Skips the optional NOT and the keyword in one step.
        pos_ += ahead + 1;
        left = BetweenTail(std::move(left), negated);
      } else if (IsWord(w, "IN")) {
        pos_ += ahead + 1;
        left = InTail(std::move(left), negated);
      } else if (IsWord(w, "LIKE")) {
        pos_ += ahead + 1;
        // The pattern is read at the concat level, so in "a LIKE 'x' & b" the pattern is 'x' & b.
        ExprPtr pattern = Concat();
        left = Binary(Op::kLike, "LIKE", std::move(left), std::move(pattern));
        left->negated = negated;
      } else if (IsWord(w, "GLOB") || IsWord(w, "REGEXP") || IsWord(w, "ILIKE") ||
                 (IsWord(w, "SIMILAR") && IsWord(Peek(ahead + 1), "TO"))) {
        pos_ += ahead + 1;
        std::string op = UpperCase(w.value);
        if (op == "SIMILAR") {
          Take();
          op = "SIMILAR TO";
        }
        ExprPtr pattern = Concat();
        left = Binary(Op::kMatch, op, std::move(left), std::move(pattern));
        left->negated = negated;
      } else if (!negated && t.kind == Tok::kOp &&
                 (t.value == "~" || t.value == "~*" || t.value == "!~" || t.value == "!~*")) {
        std::string op = Take().value;
        ExprPtr pattern = Concat();
        left = Binary(Op::kMatch, op, std::move(left), std::move(pattern));
      } else {
        return left;
      }
    }
  }

  // IS [NOT] (NULL | TRUE | FALSE)
  ExprPtr IsTail(ExprPtr left) {
    // The node starts at the IS and is later moved to the left operand's place.
    const size_t at = Take().begin;
    const bool negated = AcceptWord("NOT");
    ExprPtr e;
    if (AcceptWord("NULL")) {
      e = Node(Op::kIsNull, at);
    } else if (IsWord(Peek(), "TRUE") || IsWord(Peek(), "FALSE")) {
      e = Node(Op::kIsTruth, at);
      e->name = UpperCase(Take().value);
    } else {
      Unexpected("NULL, TRUE o FALSE dopo IS");
    }
    e->negated = negated;
    e->at = left->at;
    return With(std::move(e), {&left});
  }

  // [NOT] BETWEEN concat AND concat
  ExprPtr BetweenTail(ExprPtr value, bool negated) {
    // The bounds are read at the concat level, so the AND between them belongs to BETWEEN and a
    // later AND takes the whole: "a BETWEEN 1 AND 2 AND b" gives (a BETWEEN 1 AND 2) AND b.
    ExprPtr low = Concat();
    ExpectWord("AND");
    ExprPtr high = Concat();
    ExprPtr e = Node(Op::kBetween, value->at);
    e->negated = negated;
    // The arguments are the value, the low bound and the high bound, in that order.
    return With(std::move(e), {&value, &low, &high});
  }

  // [NOT] IN '(' (query | expr (',' expr)*) ')'
  ExprPtr InTail(ExprPtr value, bool negated) {
    const size_t open = Peek().begin;
    if (!AcceptOp("(")) Unexpected("( dopo IN");
    // A query in the parentheses gives kInQuery, with the query beside its one argument. Otherwise
    // the result is kInList, whose first argument is the tested value and the rest are the list.
    if (StartsQuery(0)) {
      ExprPtr e = Node(Op::kInQuery, value->at);
      e->negated = negated;
      e->query = QueryRule();
      Close(open, "IN (");
      return With(std::move(e), {&value});
    }
    ExprPtr e = Node(Op::kInList, value->at);
    e->negated = negated;
    e->args.push_back(std::move(value));
    do {
      e->args.push_back(Expression());
    } while (AcceptOp(","));
    Close(open, "IN (");
    return Measured(std::move(e));
  }

  // op ANY|ALL|SOME '(' (query | expr) ')'
  ExprPtr Quantified(ExprPtr left, const std::string& op) {
    ExprPtr e = Node(Op::kQuantified, left->at);
    e->name = op;
    // The quantifier word goes in text, and the comparison operator in name.
    e->text = UpperCase(Take().value);
    const size_t open = Peek().begin;
    if (!AcceptOp("(")) Unexpected("( dopo " + e->text);
    e->args.push_back(std::move(left));
    // Here only SELECT or WITH right after the '(' starts a query. Anything else is read as one
    // expression, which becomes the second argument.
    if (IsWord(Peek(), "SELECT") || IsWord(Peek(), "WITH")) {
      e->query = QueryRule();
    } else {
      e->args.push_back(Expression());
    }
    Close(open, e->text + " (");
    return Measured(std::move(e));
  }

  // concat := additive (('&' | '||') additive)*
  ExprPtr Concat() { return Level(Op::kConcat, {"&", "||"}, &Parser::Additive); }
  // additive := modulo (('+' | '-') modulo)*
  ExprPtr Additive() { return Level(Op::kArith, {"+", "-"}, &Parser::Modulo); }
  // modulo := intdiv (MOD intdiv)*
  ExprPtr Modulo() { return Level(Op::kArith, {"MOD"}, &Parser::IntDiv); }
  // intdiv := multiplicative ('\' multiplicative)*
  ExprPtr IntDiv() { return Level(Op::kArith, {"\\"}, &Parser::Multiplicative); }
  // multiplicative := unary (('*' | '/' | '%') unary)*
  ExprPtr Multiplicative() { return Level(Op::kArith, {"*", "/", "%"}, &Parser::Unary); }

  // unary := ('-' | '+') unary | power
  ExprPtr Unary() {
    // A sign binds looser than '^', so "-2 ^ 2" gives -(2 ^ 2).
    if (IsOp(Peek(), "-") || IsOp(Peek(), "+")) {
      const Token& t = Take();
      Deeper deeper(*this);
      ExprPtr operand = Unary();
      return With(Node(t.value == "-" ? Op::kNeg : Op::kPlus, t.begin), {&operand});
    }
    return Power();
  }

  // power := postfix ('^' exponent)*;  exponent := '-' exponent | postfix
  ExprPtr Power() {
    ExprPtr left = Postfix();
    // '^' folds to the left, so "2 ^ 3 ^ 2" gives (2 ^ 3) ^ 2.
    while (AcceptOp("^")) {
      ExprPtr right = Exponent();
      left = Binary(Op::kArith, "^", std::move(left), std::move(right));
    }
    return left;
  }
  ExprPtr Exponent() {
    // The exponent may carry its own signs, so "2 ^ -1" parses; those signs bind only to the
    // postfix that follows.
    if (IsOp(Peek(), "-") || IsOp(Peek(), "+")) {
      const Token& t = Take();
      Deeper deeper(*this);
      ExprPtr operand = Exponent();
      return With(Node(t.value == "-" ? Op::kNeg : Op::kPlus, t.begin), {&operand});
    }
    return Postfix();
  }

  // postfix := primary ('::' type | '[' expr ']' | COLLATE name)*
  ExprPtr Postfix() {
    ExprPtr e = Primary();
    while (true) {
      // '::' casts and '[' subscripts are read only in the Postgres dialect, while COLLATE is read
      // in any.
      if (dialect_ == Dialect::kPostgres && IsOp(Peek(), "::")) {
        Take();
        ExprPtr cast = Node(Op::kPgCast, e->at);
        cast->text = TypeName();
        e = With(std::move(cast), {&e});
      } else if (dialect_ == Dialect::kPostgres && IsOp(Peek(), "[")) {
        const size_t open = Take().begin;
        ExprPtr index = Expression();
        // A missing ']' is reported at its '['.
        if (!AcceptOp("]")) src_.Refuse("manca la ] che chiude l'indice aperto da [", open);
        e = Binary(Op::kSubscript, "[", std::move(e), std::move(index));
      } else if (IsWord(Peek(), "COLLATE")) {
        Take();
        ExprPtr c = Node(Op::kCollate, e->at);
        c->text = Name("il nome di una collazione");
        e = With(std::move(c), {&e});
      } else {
        return e;
      }
    }
  }

  // A type as written after AS or '::': words, an optional "(n[, m])", and
  // on the server "[]".
  std::string TypeName() {
    std::string type;
    // Consecutive non-reserved words are joined by single spaces, so "double precision" stays two
    // words in the case they are written.
    while (Peek().kind == Tok::kWord && !IsReserved(Peek().value)) {
      if (!type.empty()) type += ' ';
      type += Take().value;
    }
    if (type.empty()) Unexpected("il nome di un tipo");
    if (IsOp(Peek(), "(")) {
      const size_t open = Take().begin;
      type += '(';
      do {
        // Each size must be a number token, with commas copied between them; "DECIMAL(10,2)" is
        // built this way.
        if (Peek().kind != Tok::kNumber) Unexpected("la misura del tipo");
        type += Take().value;
        if (IsOp(Peek(), ",")) type += ',';
      } while (AcceptOp(","));
      // Close gets the type built so far as the name in its message.
      Close(open, type);
      type += ')';
    }
    // Each "[]" needs a '[' immediately followed by a ']'.
    while (dialect_ == Dialect::kPostgres && IsOp(Peek(), "[") && IsOp(Peek(1), "]")) {
      Take();
      Take();
      type += "[]";
    }
    return type;
  }

  // The node keeps the token's value as text. The date kinds also fill in date.
  ExprPtr Literal(Op op, const Token& t) {
    ExprPtr e = Node(op, t.begin);
    e->text = t.value;
    return e;
  }

  // primary := literal | '(' expr ')' | '(' query ')' | EXISTS '(' query ')'
  //          | CASE … END | CAST '(' expr AS type ')' | EXTRACT '(' field FROM expr ')'
  //          | ARRAY '[' exprs ']' | name '(' args ')' [OVER window] | name ('.' name)*
  ExprPtr Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kNumber:
        return Literal(Op::kNumber, Take());
      case Tok::kText:
        return Literal(Op::kText, Take());
      case Tok::kDoubleQuoted: {
        // Double-quoted text becomes a text literal marked double_quoted, which tells it apart
        // from a single-quoted one.
        ExprPtr e = Literal(Op::kText, Take());
        e->double_quoted = true;
        return e;
      }
      case Tok::kDate: {
        // The date is checked before its token is taken, so an invalid one is reported at its
        // place.
        std::optional<Date> d = ParseHashDate(t.value);
        if (!d) src_.Refuse("data non valida #" + t.value + "#", t.begin);
        ExprPtr e = Literal(Op::kDate, Take());
        e->date = *d;
        return e;
      }
      case Tok::kEscape: {
        std::optional<Date> d = ParseEscape(t.value);
        if (!d) src_.Refuse("sequenza ODBC non prevista " + t.value, t.begin);
        ExprPtr e = Literal(Op::kDate, Take());
        e->date = *d;
        return e;
      }
      case Tok::kParameter:
        // A '?' parameter is refused, since the selection has no value to give it.
        Fail("un parametro ? non ha valore nella selezione");
      case Tok::kOp:
        // Of the operator tokens, only '(' begins a value.
        if (t.value == "(") return Parenthesized();
        Unexpected("un valore");
      case Tok::kEnd:
        Unexpected("un valore");
      case Tok::kWord:
      case Tok::kName:
        break;
    }
    if (t.kind == Tok::kWord) {
      const std::string upper = UpperCase(t.value);
      if (upper == "NULL") return Literal(Op::kNull, Take());
      if (upper == "TRUE") return Literal(Op::kTrue, Take());
      if (upper == "FALSE") return Literal(Op::kFalse, Take());
      if (upper == "EXISTS") return Exists();
      if (upper == "CASE") return Case();
      if (upper == "CAST") return Cast();
      if (upper == "ARRAY" && dialect_ == Dialect::kPostgres) return Array();
      // EXTRACT is special only when '(' follows it; otherwise it is an ordinary name.
      if (upper == "EXTRACT" && IsOp(Peek(1), "(")) return Extract();
      if (IsValueKeyword(t.value) && !IsOp(Peek(1), "(")) {
        ExprPtr e = Node(Op::kKeyword, t.begin);
        e->name = upper;
        Take();
        return e;
      }
      // LEFT and RIGHT are Jet's functions as well as the grammar's words,
      // and so is ASC, which Jet refuses by name.
      const bool callable = !IsReserved(t.value) || upper == "LEFT" || upper == "RIGHT" ||
                            IsJetFunctionName(t.value) || WhyRefused(t.value);
      // Without a following '(', a non-reserved word or a bracketed name falls through to a column
      // name.
      if (callable && IsOp(Peek(1), "(")) return Call();
      if (IsReserved(t.value)) Unexpected("un valore");
    }
    return ColumnName();
  }

  // '(' expr ')' | '(' query ')'
  ExprPtr Parenthesized() {
    const size_t open = Take().begin;
    // This is the same choice as in FROM: a query in the parentheses gives kSubquery, and anything
    // else is a grouped expression.
    if (StartsQuery(0)) {
      ExprPtr e = Node(Op::kSubquery, open);
      e->query = QueryRule();
      Close(open, "(");
      return e;
    }
    // A grouped expression adds no node of its own, so "(a)" and "a" give the same tree.
    ExprPtr e = Expression();
    Close(open, "(");
    return e;
  }

  // EXISTS '(' query ')'
  ExprPtr Exists() {
    // The node is placed at EXISTS. No StartsQuery check is made here; QueryRule refuses whatever
    // is not a query.
    ExprPtr e = Node(Op::kExists, Take().begin);
    const size_t open = Peek().begin;
    if (!AcceptOp("(")) Unexpected("( dopo EXISTS");
    e->query = QueryRule();
    Close(open, "EXISTS (");
    return e;
  }

  // CASE [operand] (WHEN expr THEN expr)+ [ELSE expr] END
  ExprPtr Case() {
    const size_t at = Take().begin;
    ExprPtr e = Node(Op::kCase, at);
    // When WHEN does not follow CASE at once, the expression before the first WHEN is the operand.
    if (!IsWord(Peek(), "WHEN")) {
      e->has_operand = true;
      // Arguments are laid out flat: the operand if has_operand is set, then a WHEN and a THEN for
      // each branch, then the ELSE value if has_else is set. "CASE x WHEN 1 THEN 'a' ELSE 'b' END"
      // gives x, 1, 'a', 'b'.
      e->args.push_back(Expression());
    }
    if (!IsWord(Peek(), "WHEN")) Unexpected("WHEN");
    while (AcceptWord("WHEN")) {
      e->args.push_back(Expression());
      ExpectWord("THEN");
      e->args.push_back(Expression());
    }
    if (AcceptWord("ELSE")) {
      e->has_else = true;
      e->args.push_back(Expression());
    }
    // A missing END is reported at the CASE.
    if (!AcceptWord("END")) src_.Refuse("manca END alla fine di CASE", at);
    return Measured(std::move(e));
  }

  // CAST '(' expr AS type ')'
  ExprPtr Cast() {
    const size_t at = Take().begin;
    const size_t open = Peek().begin;
    if (!AcceptOp("(")) Unexpected("( dopo CAST");
    ExprPtr value = Expression();
    ExpectWord("AS");
    ExprPtr e = Node(Op::kCast, at);
    // The type is kept as text and not interpreted here.
    e->text = TypeName();
    Close(open, "CAST(");
    return With(std::move(e), {&value});
  }

  // EXTRACT '(' field FROM expr ')'
  ExprPtr Extract() {
    const size_t at = Take().begin;
    // The second Take consumes the '(' that Primary has already seen.
    const size_t open = Take().begin;
    ExprPtr e = Node(Op::kExtract, at);
    // The field is read as a name, so a reserved word there is refused.
    e->text = Name("il nome di una parte della data");
    ExpectWord("FROM");
    ExprPtr value = Expression();
    Close(open, "EXTRACT(");
    return With(std::move(e), {&value});
  }

  // ARRAY '[' [expr (',' expr)*] ']'
  ExprPtr Array() {
    const size_t at = Take().begin;
    const size_t open = Peek().begin;
    if (!AcceptOp("[")) Unexpected("[ dopo ARRAY");
    ExprPtr e = Node(Op::kArray, at);
    // ARRAY[] with no elements gives a node with no arguments.
    if (!IsOp(Peek(), "]")) {
      do {
        e->args.push_back(Expression());
      } while (AcceptOp(","));
    }
    if (!AcceptOp("]")) src_.Refuse("manca la ] che chiude ARRAY[", open);
    return Measured(std::move(e));
  }

  // name '(' [DISTINCT] [args | '*'] ')' [OVER '(' window ')']
  ExprPtr Call() {
    const Token& name = Take();
    ExprPtr e = Node(Op::kCall, name.begin);
    e->name = name.value;
    const std::string shown = name.value + "(";
    Take();  // '('
    // A '*' as the whole argument list makes the node kCountStar, whatever the function's name.
    // DISTINCT is read only before a real argument list.
    if (AcceptOp("*")) {
      e->op = Op::kCountStar;
    } else if (!IsOp(Peek(), ")")) {
      e->distinct = AcceptWord("DISTINCT");
      do {
        e->args.push_back(Expression());
      } while (AcceptOp(","));
    }
    // The call's name serves as the opening place, so a missing ')' is reported at the function's
    // name.
    Close(name.begin, shown);
    if (AcceptWord("OVER")) {
      const size_t open = Peek().begin;
      if (!AcceptOp("(")) Unexpected("( dopo OVER");
      e->over = std::make_unique<Window>();
      if (AcceptWord("PARTITION")) {
        ExpectWord("BY");
        do {
          e->over->partition.push_back(Expression());
        } while (AcceptOp(","));
      }
      if (AcceptWord("ORDER")) {
        ExpectWord("BY");
        e->over->order = OrderList();
      }
      // Window frames are refused as soon as their word appears.
      if (IsWord(Peek(), "ROWS") || IsWord(Peek(), "RANGE") || IsWord(Peek(), "GROUPS")) {
        Fail("i limiti della finestra (ROWS, RANGE, GROUPS) non sono previsti");
      }
      Close(open, "OVER (");
    }
    return Measured(std::move(e));
  }

  // name ('.' name)*: a column, qualified or not.
  ExprPtr ColumnName() {
    ExprPtr e = Node(Op::kColumn, Peek().begin);
    do {
      std::string written;
      e->parts.push_back(Name("un nome", &written));
      e->written.push_back(written);
    } while (AcceptOp("."));
    // A name has at most two parts, table and column: "a.b.c" is refused, with the name shown as
    // written.
    if (e->parts.size() > 2) {
      src_.Refuse("nome con troppe parti " + Written(*e), e->at);
    }
    return e;
  }

  static std::string Written(const Expr& e) {
    std::string out;
    // Joins the written spellings with dots, as in "[t].[c]".
    for (const std::string& w : e.written) out += (out.empty() ? "" : ".") + w;
    return out;
  }

  // Tokens hold offsets into this source's text, which Shown reads back.
  const Source& src_;
  Dialect dialect_;
  std::vector<Token> toks_;
  // Index into toks_; Take keeps it below toks_.size().
  size_t pos_ = 0;
  // Current nesting, changed only by Deeper.
  int depth_ = 0;
};

}  // namespace

// Each call lexes and parses the source afresh. The Parser lives only for the call, and the
// returned tree owns all its nodes.
std::unique_ptr<Query> ParseStatement(const Source& source, Dialect dialect) {
  return Parser(source, dialect).Statement();
}

}  // namespace narvos::db::jet
